#pragma once
// The platform key-value settings store. Integers are kept as decimal text.
// Changes are durable once flush() returns. Two stores behind the interface:
// the memory store here (apps without a data folder, tests) and the SQLite
// file store (sqlite_settings.cpp, the only file that sees SQLite).
#include <map>
#include <memory>
#include <string>

namespace tv {

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual bool hasKey(const std::string& key) const = 0;
  virtual std::string getString(const std::string& key, const std::string& def = "") const = 0;
  virtual void setString(const std::string& key, const std::string& value) = 0;
  // A missing key or a value that is not a decimal integer gives def.
  int getInt(const std::string& key, int def = 0) const;
  void setInt(const std::string& key, int value) { setString(key, std::to_string(value)); }
  virtual void deleteKey(const std::string& key) = 0;
  virtual void flush() = 0;
};

class MemorySettingsStore : public SettingsStore {
 public:
  bool hasKey(const std::string& key) const override { return values_.count(key) != 0; }
  std::string getString(const std::string& key, const std::string& def = "") const override;
  void setString(const std::string& key, const std::string& value) override {
    values_[key] = value;
  }
  void deleteKey(const std::string& key) override { values_.erase(key); }
  void flush() override { ++flushes; }
  int flushes = 0;

 private:
  std::map<std::string, std::string> values_;
};

// SQLite file store. A file that cannot be read as a store is moved aside
// (renamed with a ".corrupt-<time>" suffix, never deleted) and a new one started;
// `notice` then says so. Returns none with error set when no store can be opened.
std::unique_ptr<SettingsStore> openSqliteSettings(const std::string& file, std::string& error,
                                                  std::string* notice = nullptr);

}  // namespace tv
