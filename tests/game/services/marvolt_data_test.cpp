// The reward-point portal's store: the older store's scheme with the
// reward-point secrets of the build, typed values, a flush after every save,
// and values that cannot be read giving the default.
#include <gtest/gtest.h>

#include <string>

#include "build_secrets.hpp"
#include "engine/settings/settings_store.hpp"
#include "game/data/custom_prefs.hpp"
#include "game/services/marvolt_data.hpp"

namespace talvorine {
namespace {

class MarvoltStore : public ::testing::Test {
 protected:
  void SetUp() override { MarvoltData::SetStore(&settings); }
  void TearDown() override { MarvoltData::SetStore(nullptr); }
  tv::MemorySettingsStore settings;
};

TEST_F(MarvoltStore, KeysAndValuesAreEncipheredWithTheRewardPointSecrets) {
  MarvoltData::SaveString(MarvoltData::kToken, "tok&en");
  EXPECT_EQ(settings.flushes, 1);
  EXPECT_FALSE(settings.hasKey(MarvoltData::kToken));
  // The older store's cipher, keyed by the reward-point pass phrase and salt.
  const CustomPrefs::Enc enc(build_secrets::kMarvoltDataPass, build_secrets::kMarvoltDataSalt);
  const std::string stored = settings.getString(enc.EncryptString(MarvoltData::kToken));
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(enc.DecryptString(stored), "tok&en");
  EXPECT_EQ(MarvoltData::Enc().EncryptString("x"), enc.EncryptString("x"));
  EXPECT_NE(MarvoltData::Enc().EncryptString("x"),
            CustomPrefs::Enc(CustomPrefs::Secrets::Custom).EncryptString("x"))
      << "not the older store's own secrets";
  EXPECT_EQ(std::string(build_secrets::kMarvoltDataPass).size(), 20u);
  EXPECT_EQ(std::string(build_secrets::kMarvoltDataSalt).size(), 20u);
}

TEST_F(MarvoltStore, TypedValuesReadBackAndFlushEachSave) {
  MarvoltData::SaveString(MarvoltData::kUserID, "ユーザー42");
  MarvoltData::SaveInt("n", -17);
  MarvoltData::SaveFloat("f", 0.1f);
  MarvoltData::SaveBool("b", true);
  EXPECT_EQ(settings.flushes, 4);
  EXPECT_EQ(MarvoltData::LoadString(MarvoltData::kUserID, ""), "ユーザー42");
  EXPECT_EQ(MarvoltData::LoadInt("n", 0), -17);
  EXPECT_FLOAT_EQ(MarvoltData::LoadFloat("f", 0), 0.1f);
  EXPECT_TRUE(MarvoltData::LoadBool("b", false));
  EXPECT_EQ(MarvoltData::LoadString(MarvoltData::kPopup, "none"), "none") << "absent";
  MarvoltData::SaveString(MarvoltData::kToken, "");
  EXPECT_EQ(MarvoltData::LoadString(MarvoltData::kToken, "none"), "") << "signed out";
}

TEST_F(MarvoltStore, AValueThatCannotBeReadGivesTheDefault) {
  const MarvoltData::Enc enc;
  settings.setString(enc.EncryptString(MarvoltData::kUserID), "not base64!");
  settings.setString(enc.EncryptString("n"), enc.EncryptString("twelve"));
  EXPECT_EQ(MarvoltData::LoadString(MarvoltData::kUserID, ""), "");
  EXPECT_EQ(MarvoltData::LoadInt("n", 5), 5);
  EXPECT_TRUE(MarvoltData::LoadBool("n", true));
}

}  // namespace
}  // namespace talvorine
