#pragma once
// MarvoltData: the reward-point portal's own small store, the enciphered
// typed store of CustomPrefs (key and value enciphered, each save flushed)
// with the reward-point pass phrase and salt of the build. It keeps the
// signed-in user, the login token and the invitation pop-up's state.
//
// A value that cannot be deciphered reads as the default (the store logs
// one warning, never the value). There is no delete and no has-key: the
// portal signs out by saving empty texts.
#include <string>

#include "engine/settings/settings_store.hpp"
#include "game/data/custom_prefs.hpp"

namespace talvorine {

class MarvoltData {
 public:
  // The keys the portal keeps.
  static constexpr const char* kUserID = "UserID";
  static constexpr const char* kToken = "Token";
  static constexpr const char* kInfo = "Info";
  static constexpr const char* kPopup = "Popup";

  // The cipher: the CustomPrefs scheme with the reward-point secrets.
  class Enc : public CustomPrefs::Enc {
   public:
    Enc() : CustomPrefs::Enc(CustomPrefs::Secrets::RewardPoint) {}
  };

  // Tests point the store at their own settings; nullptr: the running app's.
  static void SetStore(tv::SettingsStore* settings);

  static void SaveString(const std::string& key, const std::string& value);
  static void SaveInt(const std::string& key, int value);
  static void SaveFloat(const std::string& key, float value);
  static void SaveBool(const std::string& key, bool value);
  // An absent key, or a value that cannot be read, gives `defult`.
  static std::string LoadString(const std::string& key, const std::string& defult);
  static int LoadInt(const std::string& key, int defult);
  static float LoadFloat(const std::string& key, float defult);
  static bool LoadBool(const std::string& key, bool defult);

 private:
  static CustomPrefs::Store& store();
};

}  // namespace talvorine
