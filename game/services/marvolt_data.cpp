// MarvoltData: one CustomPrefs::Store over the reward-point cipher.
#include "game/services/marvolt_data.hpp"

namespace talvorine {

CustomPrefs::Store& MarvoltData::store() {
  // Built on first use, so it does not depend on the order in which other files' statics are set
  // up; the later calls share this one store.
  static CustomPrefs::Store shared(Enc(), "MarvoltData");
  return shared;
}

void MarvoltData::SetStore(tv::SettingsStore* settings) {
  store().SetSettings(settings);
}

void MarvoltData::SaveString(const std::string& key, const std::string& value) {
  store().SaveString(key, value);
}
void MarvoltData::SaveInt(const std::string& key, int value) {
  store().SaveInt(key, value);
}
void MarvoltData::SaveFloat(const std::string& key, float value) {
  store().SaveFloat(key, value);
}
void MarvoltData::SaveBool(const std::string& key, bool value) {
  store().SaveBool(key, value);
}

std::string MarvoltData::LoadString(const std::string& key, const std::string& defult) {
  // The store's result is optional; value_or turns an empty one into the caller's default. A
  // caller therefore cannot tell a missing key from one that was saved with the default as its
  // value.
  return store().LoadString(key, defult).value_or(defult);
}
int MarvoltData::LoadInt(const std::string& key, int defult) {
  return store().LoadInt(key, defult).value_or(defult);
}
float MarvoltData::LoadFloat(const std::string& key, float defult) {
  return store().LoadFloat(key, defult).value_or(defult);
}
bool MarvoltData::LoadBool(const std::string& key, bool defult) {
  return store().LoadBool(key, defult).value_or(defult);
}

}  // namespace talvorine
