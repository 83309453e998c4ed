// CustomPrefs: key derivation once per cipher, then typed values as text.
#include "game/data/custom_prefs.hpp"

#include "build_secrets.hpp"
#include "engine/app/app.hpp"
#include "engine/core/log.hpp"

namespace talvorine {

namespace prefs_detail {
// The choice is made on each call, so a caller moves to the app's own store once an app runs. What
// was written to the fallback before that stays in the fallback and is gone when the process ends.
tv::SettingsStore& appSettings() {
  if (tv::App::hasCurrent()) return tv::App::current().settings();
  static tv::MemorySettingsStore fallback;
  static bool warned = false;
  if (!warned) {
    warned = true;
    tv::log::warn("preference store used with no app running; values are kept in memory only");
  }
  return fallback;
}
}  // namespace prefs_detail

namespace {
// These sizes also fix where the derived stream is cut, so changing either one makes values
// already stored unreadable.
constexpr std::size_t kKeySize = 32;  // AES-256
constexpr std::size_t kIvSize = 16;   // one AES block
}  // namespace

CustomPrefs::Enc::Enc(std::string_view pass, std::string_view salt) {
  // Key first, then the IV, from one derived stream.
  const crypto::Bytes stream = crypto::pbkdf2HmacSha1(pass, salt, kIterations, kKeySize + kIvSize);
  // The cuts below need all 32 + 16 = 48 bytes; with a shorter stream their iterators would run
  // past its end.
  if (stream.size() != kKeySize + kIvSize) {
    tv::log::error("CustomPrefs: key derivation failed");
    key_.assign(kKeySize, 0);
    iv_.assign(kIvSize, 0);
    return;
  }
  // Bytes 0 to 31 become the key and bytes 32 to 47 the IV.
  key_.assign(stream.begin(), stream.begin() + kKeySize);
  iv_.assign(stream.begin() + kKeySize, stream.end());
}

// Pass and salt are picked by the same test and must stay a pair; any value other than Custom
// takes the second pair.
CustomPrefs::Enc::Enc(Secrets secrets)
    : Enc(secrets == Secrets::Custom ? build_secrets::kCustomPass : build_secrets::kMarvoltDataPass,
          secrets == Secrets::Custom ? build_secrets::kCustomSalt
                                     : build_secrets::kMarvoltDataSalt) {}

// Key and IV stay the same for the life of the cipher. Store looks entries up by their enciphered
// name, so equal text has to give equal output here.
std::string CustomPrefs::Enc::EncryptString(const std::string& text) const {
  if (!crypto::isUtf8(text))
    tv::log::warn("CustomPrefs: text is not UTF-8; bad bytes stored as U+FFFD");
  return crypto::encipherText(key_, iv_, text);
}

// Logs nothing and hands the reason back, so that Store can report it together with its own name
// and the key.
std::optional<std::string> CustomPrefs::Enc::Decipher(const std::string& cipher,
                                                      crypto::DecipherError* error) const {
  return crypto::decipherText(key_, iv_, cipher, error);
}

std::optional<std::string> CustomPrefs::Enc::DecryptString(const std::string& cipher) const {
  crypto::DecipherError error{};
  auto text = Decipher(cipher, &error);
  if (!text) tv::log::warn("CustomPrefs: cannot decipher a value: {}", crypto::describe(error));
  return text;
}

// Resolved at each use, not once: a store with no settings of its own follows whatever appSettings
// returns at that moment.
tv::SettingsStore& CustomPrefs::Store::settings() {
  return settings_ ? *settings_ : prefs_detail::appSettings();
}

// Name and value are both enciphered. The typed saves all end here as text, and each save is
// flushed at once.
void CustomPrefs::Store::SaveString(const std::string& key, const std::string& value) {
  tv::SettingsStore& s = settings();
  s.setString(enc_.EncryptString(key), enc_.EncryptString(value));
  s.flush();
}

void CustomPrefs::Store::SaveInt(const std::string& key, int value) {
  SaveString(key, std::to_string(value));
}

void CustomPrefs::Store::SaveFloat(const std::string& key, float value) {
  SaveString(key, prefs_text::floatText(value));
}

void CustomPrefs::Store::SaveBool(const std::string& key, bool value) {
  SaveString(key, prefs_text::boolText(value));
}

// Has three outcomes: the default when nothing is stored, the text when it deciphers, and nullopt
// when something is stored but cannot be read.
std::optional<std::string> CustomPrefs::Store::LoadString(const std::string& key,
                                                          const std::string& defult) {
  const std::string stored = settings().getString(enc_.EncryptString(key), "");
  if (stored.empty()) return defult;
  crypto::DecipherError error{};
  auto text = enc_.Decipher(stored, &error);
  // The key is a name from the program, not a secret; the value is never logged.
  if (!text)
    tv::log::warn("{}: stored value of \"{}\" cannot be deciphered: {}", name_, key,
                  crypto::describe(error));
  return text;
}

namespace {
// A deciphered text that does not parse gives the default; failing to
// decipher stays a failure.
template <class T, class Parse>
std::optional<T> loadParsed(std::optional<std::string> text, T defult, Parse parse) {
  // Must come before the parse: an empty optional cannot be dereferenced, and callers need to tell
  // an unreadable value from a missing one.
  if (!text) return std::nullopt;
  return parse(*text).value_or(defult);
}
}  // namespace

// The default is passed twice. With a default of 7, a missing entry comes back from LoadString as
// "7" and parses to 7; a stored "abc" does not parse and gives 7 through value_or.
std::optional<int> CustomPrefs::Store::LoadInt(const std::string& key, int defult) {
  return loadParsed(LoadString(key, std::to_string(defult)), defult,
                    [](const std::string& t) { return prefs_text::parseInt(t); });
}

// A missing entry's default makes a round trip through floatText and parseFloat, so those two must
// agree on the format.
std::optional<float> CustomPrefs::Store::LoadFloat(const std::string& key, float defult) {
  return loadParsed(LoadString(key, prefs_text::floatText(defult)), defult,
                    [](const std::string& t) { return prefs_text::parseFloat(t); });
}

std::optional<bool> CustomPrefs::Store::LoadBool(const std::string& key, bool defult) {
  return loadParsed(LoadString(key, prefs_text::boolText(defult)), defult,
                    [](const std::string& t) { return prefs_text::parseBool(t); });
}

void CustomPrefs::Store::DeleteData(const std::string& key) {
  settings().deleteKey(enc_.EncryptString(key));
}

// Tests presence only, so it can be true for a value that the loads then fail to decipher.
bool CustomPrefs::Store::HasKey(const std::string& key) {
  return settings().hasKey(enc_.EncryptString(key));
}

// Built on first use, so the costly key derivation runs once and only if preferences are needed.
// Every static function below works on this one store.
CustomPrefs::Store& CustomPrefs::store() {
  static Store shared(Enc(Secrets::Custom));
  return shared;
}

const CustomPrefs::Enc& CustomPrefs::enc() {
  return store().enc();
}
// Acts on the shared store, so it affects all the static saves and loads, not just the caller's.
void CustomPrefs::SetStore(tv::SettingsStore* settings) {
  store().SetSettings(settings);
}

void CustomPrefs::SaveString(const std::string& key, const std::string& value) {
  store().SaveString(key, value);
}
void CustomPrefs::SaveInt(const std::string& key, int value) {
  store().SaveInt(key, value);
}
void CustomPrefs::SaveFloat(const std::string& key, float value) {
  store().SaveFloat(key, value);
}
void CustomPrefs::SaveBool(const std::string& key, bool value) {
  store().SaveBool(key, value);
}
// As in Store, nullopt means a value exists but cannot be read; a caller that treats it as missing
// and saves again overwrites that value.
std::optional<std::string> CustomPrefs::LoadString(const std::string& key,
                                                   const std::string& defult) {
  return store().LoadString(key, defult);
}
std::optional<int> CustomPrefs::LoadInt(const std::string& key, int defult) {
  return store().LoadInt(key, defult);
}
std::optional<float> CustomPrefs::LoadFloat(const std::string& key, float defult) {
  return store().LoadFloat(key, defult);
}
std::optional<bool> CustomPrefs::LoadBool(const std::string& key, bool defult) {
  return store().LoadBool(key, defult);
}
void CustomPrefs::DeleteData(const std::string& key) {
  store().DeleteData(key);
}
bool CustomPrefs::HasKey(const std::string& key) {
  return store().HasKey(key);
}

}  // namespace talvorine
