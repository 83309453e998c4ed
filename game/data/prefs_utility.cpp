// PrefsUtility: plain keys, enciphered values, JSON collections.
#include "game/data/prefs_utility.hpp"

#include <string_view>

#include "build_secrets.hpp"
#include "engine/core/log.hpp"
#include "game/data/custom_prefs.hpp"

namespace talvorine {
namespace {

using prefs_json::Json;
using prefs_json::Read;

// Saves strings and JSON collections to a settings store with only the keys legible, and loads
// them back as typed values. saveJson writes a marker entry beside each collection; readMarked
// insists on it, while the typed Load functions go through readJson, which ignores it. A
// collection is deciphered, cut to its first line, parsed and converted element by element; a
// failure on the way is logged and gives no value, whereas an absent key gives an empty
// collection. All calls share one key, one IV and the store chosen by SetStore.
static_assert(std::char_traits<char>::length(build_secrets::kAesKey) == 16, "AES_Key: 16 bytes");
// An IV of another size would make every encryption come out empty at run time, so a wrong length
// stops the build instead.
static_assert(std::char_traits<char>::length(build_secrets::kAesIv) == 16, "AES_IV: 16 bytes");

const std::string_view kKey = build_secrets::kAesKey;
const std::string_view kIv = build_secrets::kAesIv;

// Not owned: a store given to SetStore must outlive its use here. Null selects the app's own
// settings.
tv::SettingsStore* g_settings = nullptr;

// Looked up on each call, so a change by SetStore takes effect at once.
tv::SettingsStore& settings() {
  return g_settings ? *g_settings : prefs_detail::appSettings();
}

// What a line reader gives: a leading byte-order mark is skipped; nothing at
// all is null; otherwise the text before the first CR or LF.
std::optional<std::string> firstLine(std::string text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (std::string_view(text).substr(0, kBom.size()) == kBom) text.erase(0, kBom.size());
  // Tested before the cut, so a text that starts with a line break gives an empty string and not
  // null.
  if (text.empty()) return std::nullopt;
  const auto end = text.find_first_of("\r\n");
  // "one\r\ntwo" gives "one".
  if (end != std::string::npos) text.resize(end);
  return text;
}

// `what` names the value for the warning; the value itself is never logged.
std::optional<std::string> decrypt(const std::string& cipher, const std::string& what,
                                   bool* failed) {
  // Stays false when the plain text is merely empty, so the caller can tell an empty value from
  // one that cannot be deciphered, although both return nullopt.
  if (failed) *failed = false;
  crypto::DecipherError error{};
  auto text = crypto::decipherText(crypto::bytesOf(kKey), crypto::bytesOf(kIv), cipher, &error);
  if (!text) {
    tv::log::warn("PrefsUtility: {} cannot be deciphered: {}", what, crypto::describe(error));
    if (failed) *failed = true;
    return std::nullopt;
  }
  return firstLine(std::move(*text));
}

std::string valueName(const std::string& key) {
  return "the value of \"" + key + "\"";
}

// The text an element reads as, the way the run time would print it.
std::optional<std::string> elementText(const Json& j) {
  if (j.is_string()) return j.get<std::string>();
  // Must come before the next test: is_number_integer holds for unsigned numbers too, and the
  // largest of them do not fit an int64_t.
  if (j.is_number_unsigned()) return std::to_string(j.get<std::uint64_t>());
  if (j.is_number_integer()) return std::to_string(j.get<std::int64_t>());
  // A whole float such as 2.0 prints as "2" and so still loads as an int; 2.5 does not.
  if (j.is_number_float()) return prefs_text::doubleText(j.get<double>());
  if (j.is_boolean()) return prefs_text::boolText(j.get<bool>());
  // Null, arrays and objects have no scalar text, which makes the enclosing load fail.
  return std::nullopt;
}

// The shape shared by the text parsers, through which the templates below work for every element
// type.
template <class T>
using Parse = std::optional<T> (*)(std::string_view);

// Gives strings the same shape as the parsers, so text needs no special case.
std::optional<std::string> textAsIs(std::string_view t) {
  return std::string(t);
}

// Goes by way of text even for numbers, so 5 and "5" both load as the int 5.
template <class T>
std::optional<T> scalarOf(const Json& j, Parse<T> parse) {
  auto text = elementText(j);
  if (!text) return std::nullopt;
  return parse(*text);
}

// All or nothing: ["1", "x"] read as ints gives no list at all, not a list with one element.
template <class T>
std::optional<std::vector<T>> listOf(const Json& j, Parse<T> parse) {
  if (!j.is_array()) return std::nullopt;
  std::vector<T> out;
  out.reserve(j.size());
  for (const auto& e : j) {
    auto v = scalarOf(e, parse);
    if (!v) return std::nullopt;
    out.push_back(std::move(*v));
  }
  return out;
}

// An inner element that is not an array fails the whole outer list.
template <class T>
std::optional<std::vector<std::vector<T>>> listOfLists(const Json& j, Parse<T> parse) {
  if (!j.is_array()) return std::nullopt;
  std::vector<std::vector<T>> out;
  out.reserve(j.size());
  for (const auto& e : j) {
    auto v = listOf(e, parse);
    if (!v) return std::nullopt;
    out.push_back(std::move(*v));
  }
  return out;
}

// `element` turns one member's value into an optional V, so the same loop serves scalars and
// lists. V appears only in the result and must be named by the caller.
template <class V, class Element>
std::optional<std::map<std::string, V>> dictOf(const Json& j, Element element) {
  if (!j.is_object()) return std::nullopt;
  std::map<std::string, V> out;
  for (const auto& [k, e] : j.items()) {
    auto v = element(e);
    if (!v) return std::nullopt;
    out.emplace(k, std::move(*v));
  }
  return out;
}

}  // namespace

// Passing null goes back to the app's own settings.
void PrefsUtility::SetStore(tv::SettingsStore* s) {
  g_settings = s;
}

std::string PrefsUtility::Encrypt(const std::string& text) {
  // Only warns; encipherText makes the replacement itself.
  if (!crypto::isUtf8(text))
    tv::log::warn("PrefsUtility: text is not UTF-8; bad bytes stored as U+FFFD");
  return crypto::encipherText(crypto::bytesOf(kKey), crypto::bytesOf(kIv), text);
}

std::optional<std::string> PrefsUtility::Decrypt(const std::string& cipher, bool* failed) {
  return decrypt(cipher, "a value", failed);
}

void PrefsUtility::SaveString(const std::string& key, const std::string& value) {
  settings().setString(key, Encrypt(value));
}

// nullopt with `failed` false means the key is absent or the saved text was empty. A text of
// several lines comes back as its first line.
std::optional<std::string> PrefsUtility::LoadString(const std::string& key, bool* failed) {
  if (failed) *failed = false;
  tv::SettingsStore& s = settings();
  if (!s.hasKey(key)) return std::nullopt;
  return decrypt(s.getString(key), valueName(key), failed);
}

bool PrefsUtility::HasKey(const std::string& key) {
  return settings().hasKey(key);
}

// Removes only the entry under this key; the marker of a collection is an entry of its own.
void PrefsUtility::DeleteData(const std::string& key) {
  tv::SettingsStore& s = settings();
  if (s.hasKey(key)) s.deleteKey(key);
}

void PrefsUtility::saveJson(const std::string& key, const Json& value) {
  // Bad UTF-8 in a string becomes U+FFFD rather than an exception.
  const std::string cipher = Encrypt(value.dump(-1, ' ', false, Json::error_handler_t::replace));
  tv::SettingsStore& s = settings();
  // The marker goes in before the value, so readMarked never meets a newly written value without
  // one and takes it for the legacy form.
  s.setString(kMarkerPrefix + key, "true");
  s.setString(key, cipher);
}

namespace {

// The JSON under key, of the kind asked for; the marker is not looked at.
Read readJson(const std::string& key, bool object, Json& out) {
  tv::SettingsStore& s = settings();
  if (!s.hasKey(key)) return Read::Absent;
  bool failed = false;
  const auto text = decrypt(s.getString(key), valueName(key), &failed);
  if (failed) return Read::Failed;
  // With exceptions off, malformed JSON comes back as a discarded value, which the next test
  // catches. An empty plain text leaves `text` without a value and counts as a failure too.
  if (text) out = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!text || out.is_discarded() || (object ? !out.is_object() : !out.is_array())) {
    tv::log::warn("PrefsUtility: the value of \"{}\" is not a JSON {}", key,
                  object ? "object" : "array");
    return Read::Failed;
  }
  return Read::Value;
}

// An absent key gives an empty C, so nullopt tells the caller that something is stored but could
// not be read.
template <class C, class Convert>
std::optional<C> loadTyped(const std::string& key, bool object, Convert convert) {
  Json json;
  switch (readJson(key, object, json)) {
    case Read::Absent:
      return C{};
    case Read::Failed:
      return std::nullopt;
    case Read::Value:
      break;
  }
  std::optional<C> value = convert(json);
  if (!value)
    tv::log::warn("PrefsUtility: an element of \"{}\" does not convert to the type asked for", key);
  return value;
}

}  // namespace

Read PrefsUtility::readMarked(const std::string& key, bool object, Json& out) {
  tv::SettingsStore& s = settings();
  // The value's own key decides whether there is data; a marker standing alone counts as absent.
  if (!s.hasKey(key)) return Read::Absent;
  if (!s.hasKey(kMarkerPrefix + key)) {
    // The unmarked form is an old run time's binary serialisation, which this
    // program never writes; it is read as no data.
    tv::log::warn("PrefsUtility: \"{}\" is in the unmarked legacy form; read as empty", key);
    return Read::Absent;
  }
  return readJson(key, object, out);
}

void PrefsUtility::warnElements(const std::string& key) {
  tv::log::warn("PrefsUtility: an element of \"{}\" is not of the type asked for", key);
}

namespace {

// Typed as Parse pointers so that the load helpers below can deduce T from the argument.
constexpr Parse<int> kInt = prefs_text::parseInt;
constexpr Parse<float> kFloat = prefs_text::parseFloat;
constexpr Parse<std::string> kText = textAsIs;
constexpr Parse<prefs_text::DateTime> kDate = prefs_text::parseDateTime;

template <class T>
std::optional<std::vector<T>> loadList(const std::string& key, Parse<T> p) {
  // The flag is the expected top-level kind: false for an array here, true for an object in the
  // dictionary helpers.
  return loadTyped<std::vector<T>>(key, false, [p](const Json& j) { return listOf(j, p); });
}
template <class T>
std::optional<std::vector<std::vector<T>>> loadListOfLists(const std::string& key, Parse<T> p) {
  return loadTyped<std::vector<std::vector<T>>>(key, false,
                                                [p](const Json& j) { return listOfLists(j, p); });
}
template <class T>
std::optional<std::map<std::string, T>> loadDict(const std::string& key, Parse<T> p) {
  return loadTyped<std::map<std::string, T>>(key, true, [p](const Json& j) {
    // T is both the map's value type and the parser's result, so each member must be a scalar.
    return dictOf<T>(j, [p](const Json& e) { return scalarOf(e, p); });
  });
}
template <class T>
std::optional<std::map<std::string, std::vector<T>>> loadDictOfLists(const std::string& key,
                                                                     Parse<T> p) {
  return loadTyped<std::map<std::string, std::vector<T>>>(key, true, [p](const Json& j) {
    // Each member must be an array, converted as strictly as a top-level list.
    return dictOf<std::vector<T>>(j, [p](const Json& e) { return listOf(e, p); });
  });
}

using D = PrefsUtility::DateTime;
template <class T>
using List = PrefsUtility::List<T>;
template <class T>
using Dict = PrefsUtility::Dict<T>;

}  // namespace

std::optional<List<int>> PrefsUtility::LoadListInt(const std::string& key) {
  return loadList(key, kInt);
}
std::optional<List<float>> PrefsUtility::LoadListFloat(const std::string& key) {
  return loadList(key, kFloat);
}
// Numbers and booleans load as their text: [1, true] gives "1" and "True".
std::optional<List<std::string>> PrefsUtility::LoadListString(const std::string& key) {
  return loadList(key, kText);
}
// Elements must be strings in a form that parseDateTime reads; a bare number fails the load.
std::optional<List<D>> PrefsUtility::LoadListDateTime(const std::string& key) {
  return loadList(key, kDate);
}
std::optional<List<List<int>>> PrefsUtility::LoadListArrayInt(const std::string& key) {
  return loadListOfLists(key, kInt);
}
std::optional<List<List<float>>> PrefsUtility::LoadListArrayFloat(const std::string& key) {
  return loadListOfLists(key, kFloat);
}
std::optional<List<List<std::string>>> PrefsUtility::LoadListArrayString(const std::string& key) {
  return loadListOfLists(key, kText);
}
std::optional<List<List<D>>> PrefsUtility::LoadListArrayDateTime(const std::string& key) {
  return loadListOfLists(key, kDate);
}
std::optional<Dict<int>> PrefsUtility::LoadDictInt(const std::string& key) {
  return loadDict(key, kInt);
}
std::optional<Dict<float>> PrefsUtility::LoadDictFloat(const std::string& key) {
  return loadDict(key, kFloat);
}
std::optional<Dict<std::string>> PrefsUtility::LoadDictString(const std::string& key) {
  return loadDict(key, kText);
}
std::optional<Dict<D>> PrefsUtility::LoadDictDateTime(const std::string& key) {
  return loadDict(key, kDate);
}
std::optional<Dict<List<int>>> PrefsUtility::LoadDictListInt(const std::string& key) {
  return loadDictOfLists(key, kInt);
}
std::optional<Dict<List<float>>> PrefsUtility::LoadDictListFloat(const std::string& key) {
  return loadDictOfLists(key, kFloat);
}
std::optional<Dict<List<std::string>>> PrefsUtility::LoadDictListString(const std::string& key) {
  return loadDictOfLists(key, kText);
}
// {"a": ["2024-01-02"]} gives one entry, "a", holding midnight of that day.
std::optional<Dict<List<D>>> PrefsUtility::LoadDictListDateTme(const std::string& key) {
  return loadDictOfLists(key, kDate);
}

}  // namespace talvorine
