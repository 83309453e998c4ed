#pragma once
// PrefsUtility: the current preference store. Keys are plain, values are
// enciphered with AES-128-CBC (PKCS#7, fixed key and IV of the build) as Base64
// text. The player record lives here; lists and dictionaries are kept as
// enciphered JSON next to a plain marker key.
//
// Reading only ever gives the first line of a value. A value that cannot be
// deciphered or converted never throws: it logs one warning (never the value)
// and the loader returns its failure (an empty optional, or `failed` set).
// Values with no marker (an old binary form) are treated as absent.
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/settings/settings_store.hpp"
#include "game/data/prefs_codec.hpp"

namespace talvorine {

namespace prefs_json {

using Json = nlohmann::json;

// What reading a stored collection came to.
enum class Read { Absent, Failed, Value };

// How one element type of a collection is written as JSON and read back
// strictly: an element of another JSON type is an error.
template <class T>
struct Codec;

template <>
struct Codec<int> {
  static Json to(int v) { return v; }
  static std::optional<int> from(const Json& j) {
    if (j.is_number_unsigned()) {
      const auto v = j.get<std::uint64_t>();
      if (v <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
        return static_cast<int>(v);
    } else if (j.is_number_integer()) {
      const auto v = j.get<std::int64_t>();
      if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
        return static_cast<int>(v);
    }
    return std::nullopt;
  }
};

template <>
struct Codec<std::int64_t> {
  static Json to(std::int64_t v) { return v; }
  static std::optional<std::int64_t> from(const Json& j) {
    if (j.is_number_unsigned() &&
        j.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    if (j.is_number_integer()) return j.get<std::int64_t>();
    return std::nullopt;
  }
};

template <>
struct Codec<double> {
  static Json to(double v) { return v; }
  static std::optional<double> from(const Json& j) {
    if (j.is_number()) return j.get<double>();
    return std::nullopt;
  }
};

template <>
struct Codec<float> {
  // Through the float's shortest text, so 0.1f is written as 0.1.
  static Json to(float v) {
    return prefs_text::parseDouble(prefs_text::floatText(v)).value_or(static_cast<double>(v));
  }
  static std::optional<float> from(const Json& j) {
    if (!j.is_number()) return std::nullopt;
    // Out of float's range reads as infinity, as a float parse would.
    const double d = j.get<double>();
    constexpr double kMax = std::numeric_limits<float>::max();
    if (d > kMax) return std::numeric_limits<float>::infinity();
    if (d < -kMax) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
  }
};

template <>
struct Codec<bool> {
  static Json to(bool v) { return v; }
  static std::optional<bool> from(const Json& j) {
    if (j.is_boolean()) return j.get<bool>();
    return std::nullopt;
  }
};

template <>
struct Codec<std::string> {
  static Json to(const std::string& v) { return v; }
  static std::optional<std::string> from(const Json& j) {
    if (j.is_string()) return j.get<std::string>();
    return std::nullopt;
  }
};

// Date-times travel as their text.
template <>
struct Codec<prefs_text::DateTime> {
  static Json to(prefs_text::DateTime v) { return prefs_text::dateTimeText(v); }
  static std::optional<prefs_text::DateTime> from(const Json& j) {
    if (j.is_string()) return prefs_text::parseDateTime(j.get_ref<const std::string&>());
    return std::nullopt;
  }
};

template <class U>
struct Codec<std::vector<U>> {
  static Json to(const std::vector<U>& v) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(Codec<U>::to(e));
    return out;
  }
  static std::optional<std::vector<U>> from(const Json& j) {
    if (!j.is_array()) return std::nullopt;
    std::vector<U> out;
    out.reserve(j.size());
    for (const auto& e : j) {
      auto v = Codec<U>::from(e);
      if (!v) return std::nullopt;
      out.push_back(std::move(*v));
    }
    return out;
  }
};

template <class U>
struct Codec<std::map<std::string, U>> {
  static Json to(const std::map<std::string, U>& m) {
    Json out = Json::object();
    for (const auto& [k, e] : m) out[k] = Codec<U>::to(e);
    return out;
  }
  static std::optional<std::map<std::string, U>> from(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    std::map<std::string, U> out;
    for (const auto& [k, e] : j.items()) {
      auto v = Codec<U>::from(e);
      if (!v) return std::nullopt;
      out.emplace(k, std::move(*v));
    }
    return out;
  }
};

}  // namespace prefs_json

class PrefsUtility {
 public:
  using DateTime = prefs_text::DateTime;
  template <class T>
  using List = std::vector<T>;
  template <class T>
  using Dict = std::map<std::string, T>;

  // SaveList and SaveDict set this prefix + key to "true" beside the value.
  static constexpr const char* kMarkerPrefix = "setDataSpecify";

  // Tests point the store at their own settings; nullptr: the running app's.
  static void SetStore(tv::SettingsStore* settings);

  // Base64 of the AES-128 cipher text of the text's UTF-8 bytes.
  static std::string Encrypt(const std::string& text);
  // The first line of the plain text (up to CR, LF or CR LF). Null when the
  // plain text is empty, and when the value cannot be deciphered, which also
  // sets *failed and logs.
  static std::optional<std::string> Decrypt(const std::string& cipher, bool* failed = nullptr);

  // Does not flush the store.
  static void SaveString(const std::string& key, const std::string& value);
  // Null for a missing key; otherwise as Decrypt.
  static std::optional<std::string> LoadString(const std::string& key, bool* failed = nullptr);
  static bool HasKey(const std::string& key);
  static void DeleteData(const std::string& key);

  // Generic lists and dictionaries: elements of int, int64_t, float, double,
  // bool, std::string, DateTime, and vectors or maps of these. The loaders give
  // an empty collection for a missing (or unmarked) key, and no value when the
  // value cannot be deciphered or parsed or an element has another type.
  template <class T>
  static void SaveList(const std::string& key, const List<T>& value) {
    saveJson(key, prefs_json::Codec<List<T>>::to(value));
  }
  template <class T>
  static void SaveDict(const std::string& key, const Dict<T>& value) {
    saveJson(key, prefs_json::Codec<Dict<T>>::to(value));
  }
  template <class T>
  static std::optional<List<T>> LoadList(const std::string& key) {
    return loadMarked<List<T>>(key, false);
  }
  template <class T>
  static std::optional<Dict<T>> LoadDict(const std::string& key) {
    return loadMarked<Dict<T>>(key, true);
  }

  // Typed loaders: each element (member value) is taken as text and parsed.
  // They ignore the marker. A missing key gives an empty collection.
  static std::optional<List<int>> LoadListInt(const std::string& key);
  static std::optional<List<float>> LoadListFloat(const std::string& key);
  static std::optional<List<std::string>> LoadListString(const std::string& key);
  static std::optional<List<DateTime>> LoadListDateTime(const std::string& key);
  static std::optional<List<List<int>>> LoadListArrayInt(const std::string& key);
  static std::optional<List<List<float>>> LoadListArrayFloat(const std::string& key);
  static std::optional<List<List<std::string>>> LoadListArrayString(const std::string& key);
  static std::optional<List<List<DateTime>>> LoadListArrayDateTime(const std::string& key);
  static std::optional<Dict<int>> LoadDictInt(const std::string& key);
  static std::optional<Dict<float>> LoadDictFloat(const std::string& key);
  static std::optional<Dict<std::string>> LoadDictString(const std::string& key);
  static std::optional<Dict<DateTime>> LoadDictDateTime(const std::string& key);
  static std::optional<Dict<List<int>>> LoadDictListInt(const std::string& key);
  static std::optional<Dict<List<float>>> LoadDictListFloat(const std::string& key);
  static std::optional<Dict<List<std::string>>> LoadDictListString(const std::string& key);
  static std::optional<Dict<List<DateTime>>> LoadDictListDateTme(const std::string& key);

 private:
  static void saveJson(const std::string& key, const prefs_json::Json& value);
  // Reads the marked JSON under key: Absent when the key or its marker is missing.
  static prefs_json::Read readMarked(const std::string& key, bool object, prefs_json::Json& out);
  static void warnElements(const std::string& key);

  template <class C>
  static std::optional<C> loadMarked(const std::string& key, bool object) {
    prefs_json::Json json;
    switch (readMarked(key, object, json)) {
      case prefs_json::Read::Absent:
        return C{};
      case prefs_json::Read::Failed:
        return std::nullopt;
      case prefs_json::Read::Value:
        break;
    }
    auto value = prefs_json::Codec<C>::from(json);
    if (!value) warnElements(key);
    return value;
  }
};

}  // namespace talvorine
