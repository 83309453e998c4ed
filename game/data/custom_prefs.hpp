#pragma once
// CustomPrefs: the older typed preference store, in which both the key and the
// value are enciphered (AES-256-CBC, PKCS#7, key and IV derived with
// PBKDF2-HMAC-SHA1 from a pass phrase and salt, Base64 text). The game only
// reads and deletes what earlier versions wrote with it. The same scheme with
// its own pass phrase and salt is the reward-point store: a CustomPrefs::Store
// built with Secrets::RewardPoint.
//
// The cipher is deterministic (fixed key and IV), which is what lets the store
// find an enciphered key again. A value that cannot be deciphered never throws:
// the loaders return an empty optional and log one warning (no key material,
// no deciphered data).
#include <optional>
#include <string>

#include "engine/settings/settings_store.hpp"
#include "game/data/prefs_codec.hpp"

namespace talvorine {

class CustomPrefs {
 public:
  // Which pass phrase and salt of the build a cipher uses.
  enum class Secrets { Custom, RewardPoint };

  class Enc {
   public:
    static constexpr int kIterations = 1000;
    Enc(std::string_view pass, std::string_view salt);
    explicit Enc(Secrets secrets);

    // Text -> UTF-8 bytes -> AES-256-CBC -> Base64.
    std::string EncryptString(const std::string& text) const;
    // The reverse; empty when the text is not Base64 or not whole blocks, the
    // padding is wrong or the plain bytes are not UTF-8 (logged once).
    std::optional<std::string> DecryptString(const std::string& cipher) const;
    // DecryptString without the warning, saying why it failed.
    std::optional<std::string> Decipher(const std::string& cipher,
                                        crypto::DecipherError* error) const;

   private:
    crypto::Bytes key_;  // 32 bytes
    crypto::Bytes iv_;   // 16 bytes
  };

  // The typed operations over one cipher and one settings store. Every load
  // gives an empty optional only when the stored value cannot be deciphered.
  class Store {
   public:
    // settings == nullptr: the running app's store. `name` only labels warnings.
    explicit Store(Enc enc, std::string name = "CustomPrefs", tv::SettingsStore* settings = nullptr)
        : enc_(std::move(enc)), name_(std::move(name)), settings_(settings) {}
    void SetSettings(tv::SettingsStore* settings) { settings_ = settings; }
    const Enc& enc() const { return enc_; }

    // Each save flushes the settings store.
    void SaveString(const std::string& key, const std::string& value);
    void SaveInt(const std::string& key, int value);
    void SaveFloat(const std::string& key, float value);
    void SaveBool(const std::string& key, bool value);
    // An absent key or an empty stored text gives `defult`.
    std::optional<std::string> LoadString(const std::string& key, const std::string& defult);
    // These also give `defult` when the deciphered text does not parse.
    std::optional<int> LoadInt(const std::string& key, int defult);
    std::optional<float> LoadFloat(const std::string& key, float defult);
    std::optional<bool> LoadBool(const std::string& key, bool defult);
    void DeleteData(const std::string& key);
    bool HasKey(const std::string& key);

   private:
    tv::SettingsStore& settings();
    Enc enc_;
    std::string name_;
    tv::SettingsStore* settings_;
  };

  // The shared cipher, built on first use from the build's PASS and SALT.
  static const Enc& enc();
  // Tests point the store at their own settings; nullptr: the running app's.
  static void SetStore(tv::SettingsStore* settings);

  static void SaveString(const std::string& key, const std::string& value);
  static void SaveInt(const std::string& key, int value);
  static void SaveFloat(const std::string& key, float value);
  static void SaveBool(const std::string& key, bool value);
  static std::optional<std::string> LoadString(const std::string& key, const std::string& defult);
  static std::optional<int> LoadInt(const std::string& key, int defult);
  static std::optional<float> LoadFloat(const std::string& key, float defult);
  static std::optional<bool> LoadBool(const std::string& key, bool defult);
  static void DeleteData(const std::string& key);
  static bool HasKey(const std::string& key);

 private:
  static Store& store();
};

namespace prefs_detail {
// The running app's settings store, or when no app runs a memory store (logged
// once), so a misplaced call cannot crash. Shared by both preference stores.
tv::SettingsStore& appSettings();
}  // namespace prefs_detail

}  // namespace talvorine
