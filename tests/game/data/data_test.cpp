// The player record: its stored form, start-up preparation, saving, migration
// from the old layout, recovery from stored data that cannot be read, values
// held to sane ranges, and what the event exchange stores.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/http/scripted_http_client.hpp"
#include "engine/scene/ui.hpp"
#include "game/backend/database_mng.hpp"
#include "game/data/custom_prefs.hpp"
#include "game/data/data_mng.hpp"
#include "game/data/date_time.hpp"
#include "game/data/prefs_codec.hpp"
#include "game/data/prefs_utility.hpp"
#include "game/shell/functions.hpp"

namespace talvorine {
namespace {

using namespace std::chrono;
using Json = nlohmann::ordered_json;

// Adds the clock parts to midnight of the day as plain durations, so omitted parts count as zero:
// at(kToday, 9) is 2024-03-04 09:00:00. No time zone is applied.
DateTime at(year_month_day d, int h = 0, int m = 0, int s = 0) {
  return DateTime{sys_days{d} + hours{h} + minutes{m} + seconds{s}};
}

// Base fixture: one App with its clock and settings store, and one DataMng on top of it. The
// player record itself is static in DataMng, so it outlives the object and has to be reset
// separately. Members are destroyed in reverse order, which puts data before the app it works on.
class DataTest : public ::testing::Test {
 protected:
  explicit DataTest(tv::AppConfig config = tv::AppConfig::testing())
      : app(std::make_unique<tv::App>(config)) {
    // The clock is set first because a new record takes its default times from it; a record built
    // during the reset or by DataMng should see kNow.
    setNow(kNow);
    DataMng::resetStatics();
    data = std::make_unique<DataMng>();
  }
  ~DataTest() override {
    // The manager goes before the statics are reset, while app is still alive: members are
    // destroyed after this body has run. Without the reset, the record would carry over into the
    // next test of the same process.
    data.reset();
    DataMng::resetStatics();
  }

  static constexpr year_month_day kToday{2024y, March, 4d};
  // Expected texts further down are worked out from this moment; for example 07:20:30 is 10:20:30
  // less the 180 minutes of DataMng::PresentTime. Changing it means recalculating them, and the
  // suffix in backupKey too.
  static inline const DateTime kNow = at(kToday, 10, 20, 30);
  // What a backup made at kNow is named (the test clock stands still).
  static std::string backupKey(const std::string& key) { return key + ".damaged-20240304102030"; }

  void setNow(DateTime t) { app->wallClock().set(t); }
  tv::SettingsStore& store() { return app->settings(); }
  // Writes straight to the settings store and leaves the record in memory alone; a following Load,
  // Init or Start has to pick it up.
  void storeRecord(const std::string& json) {
    store().setString(DataMng::kUserDataKey, PrefsUtility::Encrypt(json));
  }
  // Dereferences the loaded text unchecked, so call it only once a readable record has been
  // stored. Json is the ordered variant, so comparing the result with RecordJson() compares member
  // order as well as values.
  Json stored() { return Json::parse(*PrefsUtility::LoadString(DataMng::kUserDataKey)); }
  // The next run on the same settings store.
  void restart() {
    // The old manager is gone before the new one is made, and the statics are cleared between
    // them, so whatever the new run knows must come from the store. The store and the clock belong
    // to app and carry over.
    data.reset();
    DataMng::resetStatics();
    data = std::make_unique<DataMng>();
    data->Start();
  }
  // Refers to the static record, so a reference kept by a test shows later changes, including
  // those made by a restart.
  UserDataClass& user() { return DataMng::UserData; }

  std::unique_ptr<tv::App> app;
  std::unique_ptr<DataMng> data;
};

TEST_F(DataTest, StoredRecordIsOneLineInDeclarationOrder) {
  // Line breaks and quotes inside a value must be escaped by the writer; a raw one would break the
  // one-line form checked below.
  user().Name = "line\nbreak\r\"quoted\"";
  user().PastEventData.emplace_back(4, "Spring Cup", "2024-03-01 00:00:00", "2024-03-02 00:00:00",
                                    12, 340);
  data->Save(false);

  // Decrypts the raw store value by hand, because the text has to be inspected before a parser
  // hides its line breaks.
  const std::string text = *PrefsUtility::Decrypt(store().getString(DataMng::kUserDataKey));
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);

  // The 33 members in stored order. A member added to, removed from or moved within the record has
  // to change here too, along with the count of 33 in the load test.
  const std::vector<std::string> order = {"ID",
                                          "UUID",
                                          "Name",
                                          "Rank",
                                          "Exp",
                                          "Coin",
                                          "Stone",
                                          "Ticket",
                                          "KeepCoin",
                                          "BallNo",
                                          "StageNo",
                                          "BackNo",
                                          "ClctBall",
                                          "ClctStage",
                                          "ClctBack",
                                          "PlayCnt",
                                          "WinCnt",
                                          "LastPlayTimeStr",
                                          "FreeCoinTimeStr",
                                          "FreeStone",
                                          "FreeStoneTimeStr",
                                          "NetRoomID",
                                          "EventID",
                                          "EventScore",
                                          "KeepScore",
                                          "EventAdPlay",
                                          "EventPlayTimeStr",
                                          "EventFinalRank",
                                          "PastEventData",
                                          "RankingKeepScore",
                                          "RankingPlayTimeStr",
                                          "Music",
                                          "Sound"};
  const Json j = Json::parse(text);
  std::vector<std::string> keys;
  // Iteration follows the order in the text because Json is ordered_json; the default nlohmann
  // type would sort the keys and make the comparison below meaningless.
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, order);
  EXPECT_EQ(j, DataMng::RecordJson());
  EXPECT_EQ(j["Name"], user().Name);
  // Comparing the dumped text fixes the order of the nested members too, and shows where the
  // constructor arguments land: 12 is Rank and 340 is Score.
  EXPECT_EQ(j["PastEventData"].dump(),
            R"([{"ID":4,"Title":"Spring Cup","StartTimeStr":"2024-03-01 00:00:00",)"
            R"("EndTimeStr":"2024-03-02 00:00:00","Rank":12,"Score":340}])");
  EXPECT_TRUE(j["Music"].is_boolean());
  EXPECT_TRUE(j["ClctBall"].is_array());
}

// The defaults come from different rules applied to 2024-03-04 10:20:30: 180 minutes back for the
// free coin, today's midnight for the free stone, yesterday's midnight for the event play, and one
// hour before today's midnight for the ranking fetch.
TEST_F(DataTest, NewRecordsTakeTheirDefaultsFromTheClock) {
  const UserDataClass u;
  EXPECT_EQ(u.LastPlayTimeStr, "0001-01-01 00:00:00");
  EXPECT_EQ(u.FreeCoinTimeStr, "2024-03-04 07:20:30");  // one present interval ago
  EXPECT_EQ(u.FreeStoneTimeStr, "2024-03-04 00:00:00");
  EXPECT_EQ(u.EventPlayTimeStr, "2024-03-03 00:00:00");
  const EventDataClass e;
  EXPECT_EQ(e.ID, 0);
  EXPECT_FALSE(e.EventTitle.has_value());
  EXPECT_FALSE(e.RankingIList.has_value());
  EXPECT_EQ(e.EndTime, date_time::kZero);
  EXPECT_EQ(date_time::format(e.RankingGetTime), "2024-03-03 23:00:00");
}

TEST_F(DataTest, FirstStartStoresAPreparedDefaultRecord) {
  data->Start();
  const UserDataClass& u = user();
  EXPECT_EQ(u.Rank, 1);
  EXPECT_EQ(u.Exp, 0);
  EXPECT_EQ(u.Name, "GUEST USER");
  EXPECT_EQ(u.BallNo, 0);
  EXPECT_EQ(u.StageNo, 0);
  EXPECT_EQ(u.BackNo, 0);
  EXPECT_EQ(u.ClctBall, std::vector<int>{0});
  // The default free coin time lies exactly 180 minutes back, and waiting requires less than 180,
  // so a new player does not wait.
  EXPECT_FALSE(DataMng::PresentWaitFlag);
  ASSERT_EQ(u.UUID.size(), 16u);
  EXPECT_EQ(u.UUID.find_first_not_of(Functions::kUuidAlphabet), std::string::npos);
  EXPECT_EQ(stored(), DataMng::RecordJson());
  // A bare new record has midnight here; the start-up replaced it with the current time before
  // storing.
  EXPECT_EQ(stored()["FreeStoneTimeStr"], "2024-03-04 10:20:30");  // counted now
  EXPECT_EQ(store().getString(DataMng::kRewardTimeKey),
            date_time::format(date_time::localMidnight(kNow) - days{1}));
  EXPECT_EQ(DataMng::Area, "EN");
  EXPECT_EQ(DataMng::mng, data.get());
  EXPECT_NE(DataMng::imagePath.find("screenshot.png"), std::string::npos);

  // The next run keeps the identifier.
  const std::string uuid = u.UUID;
  restart();
  EXPECT_EQ(user().UUID, uuid);
}

TEST_F(DataTest, LoadTakesKnownMembersAndKeepsDefaultsForTheRest) {
  // Mixes one usable value of several kinds with faulty ones. A faulty member costs just itself:
  // "12" is a string and 1e3 parses as a floating-point number, so Coin and Exp keep their default
  // 0 while Rank 7 and Name are taken.
  storeRecord(R"({"Rank":7,"Name":"Ann","Bogus":{"x":1},"Coin":"12","ClctBall":[0,"x"],)"
              R"("Exp":1e3,"Music":false,"PastEventData":[{"ID":2,"Score":9},5]})");
  data->Load();
  const UserDataClass& u = user();
  EXPECT_EQ(u.Rank, 7);
  EXPECT_EQ(u.Name, "Ann");
  EXPECT_FALSE(u.Music);
  EXPECT_EQ(u.Coin, 0);                        // wrong type
  EXPECT_EQ(u.Exp, 0);                         // not an integer
  EXPECT_EQ(u.ClctBall, std::vector<int>{0});  // an element of the wrong type
  EXPECT_TRUE(u.Sound);                        // missing
  // Load leaves the placeholder identifier as it is; replacing it belongs to the preparation done
  // by Init and Start.
  EXPECT_EQ(u.UUID, "default");
  ASSERT_EQ(u.PastEventData.size(), 1u);  // the non-object element is dropped
  EXPECT_EQ(u.PastEventData[0], PastEventDataClass(2, "", "", "", 0, 9));
  // Load also fills the dictionary of past events, keyed by ID, beside the list in the record.
  EXPECT_TRUE(DataMng::PastEventDataDict.contains(2));

  // Saving writes the record as the program knows it, so the unknown member disappears, missing
  // ones are added to make 33, and the string "12" gives way to the number 0.
  data->Save(false);
  const Json j = stored();
  EXPECT_FALSE(j.contains("Bogus"));
  EXPECT_EQ(j.size(), 33u);
  EXPECT_EQ(j["Coin"], 0);
}

// A level costs RankUpExp, 300. Starting at rank 1 with 650, the first save leaves 350 at rank 2
// and the second leaves 50 at rank 3; the third changes nothing because 50 is below 300.
TEST_F(DataTest, EachSaveGainsAtMostOneLevel) {
  user().Exp = 650;
  data->Save(false);
  EXPECT_EQ(user().Rank, 2);
  EXPECT_EQ(user().Exp, 350);
  data->Save(false);
  EXPECT_EQ(user().Rank, 3);
  EXPECT_EQ(user().Exp, 50);
  data->Save(true);
  EXPECT_EQ(user().Rank, 3);
  EXPECT_EQ(stored()["Rank"], 3);
}

TEST_F(DataTest, CountersAtTheirLimitsStayThere) {
  // The level's price is still paid at the top rank, 310 - 300 = 10, but the rank must not be
  // raised: adding one to INT_MAX overflows a signed int, which is undefined behaviour.
  user().Rank = INT_MAX;
  user().Exp = 310;
  data->Save(false);
  EXPECT_EQ(user().Rank, INT_MAX);
  EXPECT_EQ(user().Exp, 10);

  // Both amounts are INT_MAX, so a plain sum would overflow. The coins stop at the limit and the
  // pending amount is cleared to 0 instead of keeping the part that did not fit.
  storeRecord(R"({"UUID":"u","Coin":2147483647,"KeepCoin":2147483647})");
  data->Init();
  EXPECT_EQ(user().Coin, INT_MAX);
  EXPECT_EQ(user().KeepCoin, 0);
}

TEST_F(DataTest, LoadedValuesAreHeldToSaneRanges) {
  // Each want text lists just the members to compare. The highest accepted design numbers are 26
  // for balls, 14 for stages and 19 for backs. An invalid selected number becomes 0, while an
  // invalid entry in a collection list is removed. The experience cap is 10 * 300 = 3000.
  const struct {
    const char* what;
    const char* stored;
    const char* want;  // nullptr: as stored
  } cases[] = {
      {"below their ranges",
       R"({"Rank":-4,"Exp":-20,"Coin":-1,"Stone":-2,"Ticket":-3,"PlayCnt":-5,"WinCnt":-6,)"
       R"("FreeStone":-1,"EventID":-7,"EventAdPlay":-8,"EventFinalRank":-9,"StageNo":-1})",
       R"({"Rank":1,"Exp":0,"Coin":0,"Stone":0,"Ticket":0,"PlayCnt":0,"WinCnt":0,)"
       R"("FreeStone":0,"EventID":0,"EventAdPlay":0,"EventFinalRank":0,"StageNo":0})"},
      // Ten levels' worth of experience at most; a design number outside its
      // table names no design: the default one.
      {"above their ranges",
       R"({"Exp":2147483647,"FreeStone":9,"BallNo":27,"StageNo":15,"BackNo":99,)"
       R"("ClctBall":[0,26,27,-1,5],"ClctStage":[15,3],"ClctBack":[19,20]})",
       R"({"Exp":3000,"FreeStone":3,"BallNo":0,"StageNo":0,"BackNo":0,)"
       R"("ClctBall":[0,26,5],"ClctStage":[3],"ClctBack":[19]})"},
      // Pending changes may be negative, a level high, experience may wait
      // for the next save's level-up.
      {"what play leaves stands",
       R"({"Rank":2147483647,"Exp":356,"Coin":2147483647,"KeepCoin":-64,"EventScore":-5,)"
       R"("KeepScore":-30,"RankingKeepScore":-2147483648,"BallNo":26,"StageNo":14,)"
       R"("BackNo":19,"FreeStone":3,"PlayCnt":2147483647})",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    storeRecord(c.stored);
    // Load is used without a save, since a save would take a level's 300 out of the experience and
    // hide the value being checked.
    data->Load();
    const Json want = Json::parse(c.want ? c.want : c.stored);
    // The wanted members are looked up by key, so members the case leaves out, such as defaults,
    // do not matter.
    for (const auto& [k, v] : want.items()) EXPECT_EQ(DataMng::RecordJson()[k], v) << k;
  }

  // The older layout's values are held the same way.
  restart();
  // The items are rank, experience, coins, ball, stage, back and the free coin time. A current
  // record is already stored by the restart, yet the legacy state is still migrated: the rank ends
  // at 1, not at the INT_MAX of the last case.
  CustomPrefs::SaveString("recUserState", "0,-5,-100,27,-1,20,2024/03/04 00:00:00");
  data->Init();
  EXPECT_EQ(user().Rank, 1);
  EXPECT_EQ(user().Exp, 0);
  EXPECT_EQ(user().Coin, 0);
  EXPECT_EQ(user().BallNo, 0);
  EXPECT_EQ(user().StageNo, 0);
  EXPECT_EQ(user().BackNo, 0);
}

TEST_F(DataTest, SaveIsFlushedBeforeItReturns) {
  // The cast to a reference throws std::bad_cast if the test configuration ever uses another
  // store, so the test fails instead of reading a counter that is not there.
  auto& mem = dynamic_cast<tv::MemorySettingsStore&>(store());
  for (bool dbUpdate : {false, true}) {
    const int before = mem.flushes;
    user().Coin += 5;
    data->Save(dbUpdate);
    // Asks for at least one flush more than before, leaving Save free to flush several times. Both
    // values of dbUpdate must give this guarantee.
    EXPECT_GT(mem.flushes, before);
    EXPECT_EQ(stored()["Coin"], user().Coin);
  }
  // Live timestamps reach the record.
  DataMng::LastPlayTime = at(kToday, 9);
  data->Save(false);
  EXPECT_EQ(stored()["LastPlayTimeStr"], "2024-03-04 09:00:00");
}

// Uses plain TEST because the conversions need neither an App nor a record.
TEST(DateTimeText, FormatsAndParsesBackOneForm) {
  // Checked in both directions. The edges are the zero time, the last second before 1970, where
  // rounding towards zero would pick the wrong day, a leap day, and the last second of year 9999.
  const struct {
    DateTime value;
    const char* text;
  } cases[] = {
      {date_time::kZero, "0001-01-01 00:00:00"},
      {at(1970y / 1 / 1d), "1970-01-01 00:00:00"},
      {at(1969y / 12 / 31d, 23, 59, 59), "1969-12-31 23:59:59"},
      {at(2024y / 2 / 29d, 7, 5, 9), "2024-02-29 07:05:09"},
      {at(9999y / 12 / 31d, 23, 59, 59), "9999-12-31 23:59:59"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(date_time::format(c.value), c.text);
    EXPECT_EQ(date_time::parse(c.text), c.value) << c.text;
  }
  // parse refuses dates that do not exist, such as 29 February 2023 or year 0, and hour 24. The
  // whole text must match, so a trailing Z is refused as well.
  for (const char* bad : {"", "garbage", "2023-02-29 00:00:00", "0000-01-01 00:00:00",
                          "2024-01-01 24:00:00", "2024-01-01 10:00:00Z"})
    EXPECT_FALSE(date_time::parse(bad).has_value()) << bad;

  // Older versions wrote a culture's general form.
  EXPECT_EQ(date_time::parseLegacy("3/4/2019 1:02:03 PM"), at(2019y / 3 / 4d, 13, 2, 3));
  // 12 AM is hour 0, not 12. In the slash forms the month comes first unless the year leads, so
  // 03/04/2019 is 4 March, and 13/01/2019 is refused because there is no month 13.
  EXPECT_EQ(date_time::parseLegacy("12/31/2019 12:00:00 AM"), at(2019y / 12 / 31d));
  EXPECT_EQ(date_time::parseLegacy("03/04/2019 22:00:00"), at(2019y / 3 / 4d, 22));
  EXPECT_EQ(date_time::parseLegacy("2019/03/04 10:00:00"), at(2019y / 3 / 4d, 10));
  EXPECT_FALSE(date_time::parseLegacy("13/01/2019 10:00:00").has_value());
}

// --- migration ------------------------------------------------------------------------

TEST_F(DataTest, MigrationMovesEveryLegacyKeyAndDeletesThem) {
  // One hour after the free coin time stored below, so the migrated countdown is still within its
  // 180 minutes and PresentWaitFlag must come out true.
  setNow(at(2019y / 3 / 4d, 11));
  // The old layout is spread over two places: some keys go through CustomPrefs, which encrypts
  // them, and others lie in the settings store under their plain names. Migration has to read and
  // delete both kinds.
  CustomPrefs::SaveString("recUserState", "5,120,900,3,2,7,3/4/2019 10:00:00 AM");
  store().setString("setUUIDmock", "abcDEF0123456789");
  store().setString("setUserName", "Taro");
  store().setInt("recPlayCnt", 12);
  store().setInt("recWinCnt", 5);
  // The old lists hold one flag per design; the new ones hold the positions of the set flags. True
  // at positions 0, 2 and 3 gives {0, 2, 3}, whatever the letter case.
  CustomPrefs::SaveString("recBallClct", "True,False,true,TRUE");
  // Gives {2}: design 0 is not added to a list that could be read. The missing back list, in
  // contrast, falls back to {0}.
  CustomPrefs::SaveString("recStageClct", "False,False,True");
  // recBackClct is missing.
  data->Start();

  const UserDataClass& u = user();
  EXPECT_EQ(u.Rank, 5);
  EXPECT_EQ(u.Exp, 120);
  EXPECT_EQ(u.Coin, 900);
  EXPECT_EQ(u.BallNo, 3);
  EXPECT_EQ(u.StageNo, 2);
  EXPECT_EQ(u.BackNo, 7);
  EXPECT_EQ(u.UUID, "abcDEF0123456789");
  EXPECT_EQ(u.Name, "Taro");
  EXPECT_EQ(u.PlayCnt, 12);
  EXPECT_EQ(u.WinCnt, 5);
  EXPECT_EQ(u.ClctBall, (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(u.ClctStage, std::vector<int>{2});
  EXPECT_EQ(u.ClctBack, std::vector<int>{0});
  // The present countdown continues from the migrated time.
  EXPECT_EQ(u.FreeCoinTimeStr, "2019-03-04 10:00:00");
  EXPECT_TRUE(DataMng::PresentWaitFlag);

  for (const char* key : {"recUserState", "recBallClct", "recStageClct", "recBackClct"})
    EXPECT_FALSE(CustomPrefs::HasKey(key)) << key;
  for (const char* key : {"setUUIDmock", "setUserName", "recPlayCnt", "recWinCnt"})
    EXPECT_FALSE(store().hasKey(key)) << key;

  // The first start removed the legacy keys and stored the record, so this run reads the new
  // layout alone.
  restart();  // nothing left to migrate; the record stands
  EXPECT_EQ(user().Rank, 5);
  EXPECT_EQ(user().ClctBall, (std::vector<int>{0, 2, 3}));
}

TEST_F(DataTest, MigratedIdentifierIsPreparedLikeALoadedOne) {
  // Only the exact text "default" asks for a new identifier. An absent key migrates as an empty
  // text, not as "default", and so is not replaced either.
  const struct {
    const char* stored;  // nullptr: absent
    bool replaced;
  } cases[] = {{"default", true}, {nullptr, false}, {"", false}};
  for (const auto& c : cases) {
    restart();
    CustomPrefs::SaveString("recUserState", "1,0,0,0,0,0,2024/03/04 00:00:00");
    // A null pointer marks the absent key, so nothing is written for it; building a std::string
    // from null would be undefined.
    if (c.stored) store().setString("setUUIDmock", c.stored);
    data->Init();
    if (c.replaced)
      EXPECT_EQ(user().UUID.size(), 16u);
    else
      EXPECT_EQ(user().UUID, "");  // an empty identifier stays empty
  }
}

// --- stored data that cannot be read -------------------------------------------------

// Cipher texts that fail in each way the store can: not Base64, not whole
// blocks, wrong padding; and texts that decipher to something not a record.
std::vector<std::pair<const char*, std::string>> damagedRecordTexts() {
  // Sixteen characters fill a block exactly, so the padding needs a block of its own and the
  // cipher text is 32 bytes long.
  const std::string twoBlocks = PrefsUtility::Encrypt("xxxxxxxxxxxxxxxx");  // data + padding block
  const auto bytes = *crypto::base64Decode(twoBlocks);
  // Dropping the padding block leaves valid Base64 and a whole block, so the failure comes at the
  // last step: the final byte 'x' is 120, which cannot be a padding length for 16-byte blocks.
  const std::string firstBlock =
      crypto::base64Encode(std::span<const std::uint8_t>(bytes.data(), 16));  // ends in 'x'
  // Ordered by how far reading gets. The ten bytes decode but are not a multiple of 16; the last
  // two decrypt properly and fail at the JSON parser and at the check for an object.
  return {{"not Base64", "%%% not base64 %%%"},
          {"wrong length", crypto::base64Encode(std::string_view("ABCDEFGHIJ"))},
          {"wrong padding", firstBlock},
          {"bad JSON", PrefsUtility::Encrypt(R"({"Rank":9,)")},
          {"not an object", PrefsUtility::Encrypt("[1,2,3]")}};
}

TEST_F(DataTest, DamagedRecordIsKeptAsideAndStartUpGoesOn) {
  for (const auto& [what, raw] : damagedRecordTexts()) {
    SCOPED_TRACE(what);
    // The clock stands still, so the cases share one backup name. Deleting it first makes sure the
    // copy found below was made in this round.
    store().deleteKey(backupKey(DataMng::kUserDataKey));
    store().setString(DataMng::kUserDataKey, raw);
    restart();
    // The backup holds the stored text exactly as it was, still encrypted or garbled, so nothing
    // is lost by replacing the record.
    EXPECT_EQ(store().getString(backupKey(DataMng::kUserDataKey)), raw);
    // Checks for defaults throughout; the broken JSON contains rank 9, which must not slip through
    // from a half-read record.
    EXPECT_EQ(user().Rank, 1);
    EXPECT_EQ(user().Name, "GUEST USER");
    EXPECT_EQ(stored(), DataMng::RecordJson());  // a readable record replaces it
  }
}

TEST_F(DataTest, DamagedRecordGivesWayToLegacyData) {
  // Both sources are present at once: the unreadable record is set aside under its backup name,
  // and the legacy state then supplies the values.
  store().setString(DataMng::kUserDataKey, "%%%");
  CustomPrefs::SaveString("recUserState", "4,10,20,1,1,1,2024/03/04 00:00:00");
  data->Start();
  EXPECT_EQ(user().Rank, 4);
  EXPECT_EQ(user().Coin, 20);
  EXPECT_EQ(store().getString(backupKey(DataMng::kUserDataKey)), "%%%");
}

TEST_F(DataTest, DamagedLegacyKeysAreKeptAsideAndTheRestMigrates) {
  // CustomPrefs stores its entries under encrypted key names. To plant a faulty value below that
  // layer, the test has to work out the stored key itself; this relies on the same name encrypting
  // to the same text.
  const std::string stateKey = CustomPrefs::enc().EncryptString("recUserState");
  const std::string ballKey = CustomPrefs::enc().EncryptString("recBallClct");
  // write plants one faulty legacy value, backup names the key expected in the backup, and check
  // looks at what was still migrated. Where the fault is not in the state, a valid state with its
  // own rank is written as well, to show that the rest got through.
  const struct {
    const char* what;
    std::function<void(tv::SettingsStore&)> write;
    const char* backup;  // the plain key named in the backup
    std::function<void(const UserDataClass&)> check;
  } cases[] = {
      {"state not Base64", [&](auto& s) { s.setString(stateKey, "@@@"); }, "recUserState",
       [](const UserDataClass& u) { EXPECT_EQ(u.Rank, 1); }},
      {"state wrong padding",
       [&](auto& s) {
         const auto b = *crypto::base64Decode(CustomPrefs::enc().EncryptString("xxxxxxxxxxxxxxxx"));
         s.setString(stateKey, crypto::base64Encode(std::span<const std::uint8_t>(b.data(), 16)));
       },
       "recUserState", [](const UserDataClass& u) { EXPECT_EQ(u.Rank, 1); }},
      {"state too short", [](auto&) { CustomPrefs::SaveString("recUserState", "6,30"); },
       "recUserState",
       [](const UserDataClass& u) {
         // "6,30" stops after two items, so rank and experience are taken and coins keep their
         // default. The short text is still backed up as damaged.
         EXPECT_EQ(u.Rank, 6);  // the items that read are kept
         EXPECT_EQ(u.Exp, 30);
         EXPECT_EQ(u.Coin, 0);
       }},
      {"ball list wrong length",
       [&](auto& s) {
         CustomPrefs::SaveString("recUserState", "2,0,0,0,0,0,2024/03/04 00:00:00");
         s.setString(ballKey, crypto::base64Encode(std::string_view("0123456789")));
       },
       "recBallClct",
       [](const UserDataClass& u) {
         EXPECT_EQ(u.Rank, 2);
         EXPECT_EQ(u.ClctBall, std::vector<int>{0});
       }},
      {"play count not a number",
       [](auto& s) {
         CustomPrefs::SaveString("recUserState", "3,0,0,0,0,0,2024/03/04 00:00:00");
         // The count is read as an integer, so a text under its key is the damage here; it yields
         // 0 and is kept aside.
         s.setString("recPlayCnt", "lots");
       },
       "recPlayCnt",
       [](const UserDataClass& u) {
         EXPECT_EQ(u.Rank, 3);
         EXPECT_EQ(u.PlayCnt, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    // A healthy neighbour key in every round: the name has to arrive whichever key is damaged.
    store().setString("setUserName", "Hana");
    c.write(store());
    // Read before Init, because migration deletes the keys. Building a std::string makes the
    // comparison one of text; two const char pointers would compare addresses.
    std::string raw = c.backup == std::string("recPlayCnt")    ? store().getString("recPlayCnt")
                      : c.backup == std::string("recBallClct") ? store().getString(ballKey)
                                                               : store().getString(stateKey);
    data->Init();
    EXPECT_EQ(user().Name, "Hana");
    c.check(user());
    EXPECT_EQ(store().getString(backupKey(c.backup)), raw);
    // The state key goes in every case, damaged or not, so the next start does not try to migrate
    // it again.
    EXPECT_FALSE(store().hasKey(stateKey));
    // Three cases share the backup name of recUserState under a fixed clock, so it is removed
    // before the next round.
    store().deleteKey(backupKey(c.backup));
  }
}

// --- start-up preparation -------------------------------------------------------------

TEST_F(DataTest, StartUpPreparesTheLoadedRecord) {
  // A pending loss stops at zero: 30 - 50 gives 0, not -20, while a gain of 40 gives 70. On a new
  // day the date counts, not the hours: from 22:00 to 01:00 is three hours, yet FreeStone returns
  // to 0. A name of tabs and wide or non-breaking spaces counts as blank, but one with real
  // characters keeps its outer spaces.
  const struct {
    const char* what;
    const char* record;
    DateTime now;
    std::function<void(const UserDataClass&)> check;
  } cases[] = {
      {"loss pending", R"({"UUID":"u","Coin":30,"KeepCoin":-50})", kNow,
       [](const UserDataClass& u) {
         EXPECT_EQ(u.Coin, 0);
         EXPECT_EQ(u.KeepCoin, 0);
       }},
      {"gain pending", R"({"UUID":"u","Coin":30,"KeepCoin":40})", kNow,
       [](const UserDataClass& u) {
         EXPECT_EQ(u.Coin, 70);
         EXPECT_EQ(u.KeepCoin, 0);
       }},
      {"new day", R"({"FreeStone":3,"FreeStoneTimeStr":"2024-03-03 22:00:00"})",
       at(2024y / 3 / 4d, 1), [](const UserDataClass& u) { EXPECT_EQ(u.FreeStone, 0); }},
      {"same day of another month", R"({"FreeStone":2,"FreeStoneTimeStr":"2024-03-03 08:00:00"})",
       at(2024y / 4 / 3d, 9), [](const UserDataClass& u) { EXPECT_EQ(u.FreeStone, 2); }},
      {"blank name", R"({"Name":" \t\u3000\u00a0"})", kNow,
       [](const UserDataClass& u) { EXPECT_EQ(u.Name, "GUEST USER"); }},
      {"name kept", R"({"Name":" Mio "})", kNow,
       [](const UserDataClass& u) { EXPECT_EQ(u.Name, " Mio "); }},
      {"identifier made", R"({"UUID":"default","Rank":4})", kNow,
       [](const UserDataClass& u) {
         EXPECT_EQ(u.UUID.size(), 16u);
         EXPECT_EQ(u.Rank, 4);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same DataMng starts again for each case, so the static record and flags of the previous
    // case have to be cleared here.
    DataMng::resetStatics();
    setNow(c.now);
    storeRecord(c.record);
    data->Start();
    c.check(user());
    // The prepared record must also be the stored one, with the free stone time moved to now even
    // where the count was left alone.
    EXPECT_EQ(stored(), DataMng::RecordJson());
    EXPECT_EQ(stored()["FreeStoneTimeStr"], date_time::format(c.now));
  }
}

TEST_F(DataTest, PresentCountdownRunsOnlyWithinTheInterval) {
  // 179 and 180 sit on either side of the limit: waiting ends at exactly 180 minutes. The value 0
  // covers a present taken at this very moment.
  for (int minutesAgo : {0, 179, 180, 600}) {
    // Cleared so that a true left by the previous round cannot pass for the result of this Load.
    DataMng::PresentWaitFlag = false;
    // The inner pair of a string and a value makes the library build an object with one member,
    // not an array.
    storeRecord(Json{{"FreeCoinTimeStr", date_time::format(kNow - minutes{minutesAgo})}}.dump());
    data->Load();
    EXPECT_EQ(DataMng::PresentWaitFlag, minutesAgo < 180) << minutesAgo;
  }
}

TEST_F(DataTest, PastResultsKeepTheirOrderThroughLoadAndSave) {
  // The IDs are deliberately out of numeric order. The dictionary keeps the order of insertion, so
  // lastKey() is 3, the last entry, and not 5, the largest.
  storeRecord(R"({"PastEventData":[{"ID":5,"Title":"B"},{"ID":3,"Title":"A"}]})");
  data->Load();
  EXPECT_EQ(DataMng::PastEventDataDict.lastKey(), 3);
  DataMng::PastEventDataDict.set(7, PastEventDataClass(7, "C", "s", "e", 1, 2));
  // Copies the dictionary back into the record and stores it; the entry for 7 was added to the
  // dictionary alone, so its presence in the stored list proves the copy.
  data->SavePastEvent();
  const Json j = stored();
  std::vector<int> ids;
  for (const auto& p : j["PastEventData"]) ids.push_back(p["ID"]);
  EXPECT_EQ(ids, (std::vector<int>{5, 3, 7}));
}

// The record manager with the backend client over a scripted transport that
// answers every request at once: "search" with a running event 7, the rest
// with success.
class DataBackendTest : public DataTest {
 protected:
  DataBackendTest() {
    auto h = std::make_unique<tv::ScriptedHttpClient>();
    // The raw pointer is taken before ownership moves to app, and stays usable for as long as app
    // keeps this client.
    http = h.get();
    app->setHttp(std::move(h));
    db = std::make_unique<DatabaseMng>();
    db->SetServer("https://backend.test:8443");
    http->setHandler([this](const tv::HttpRequest& r) { return reply(r); });
  }
  ~DataBackendTest() override {
    // Runs before the base destructor, so the record manager and then the backend client are
    // released while app still exists. The base then finds data already empty, which reset()
    // allows.
    data.reset();
    db.reset();
    DatabaseMng::resetStatics();
  }

  // Chooses the answer by the form field "mode". A missing or unlisted mode falls through to plain
  // success, so a new request kind needs a branch here if it expects more fields.
  std::optional<tv::HttpResponse> reply(const tv::HttpRequest& r) {
    const std::string mode = tv::formField(r.form, "mode").value_or("");
    if (mode == "update") return tv::HttpResponse::Ok(R"([{"result":"UpdateSuccess"}])");
    if (mode == "search")
      return tv::HttpResponse::Ok(
          R"([{"result":"Success","EventID":7,"EventStartTime":"2024-03-01 00:00:00",)"
          R"("EventEndTime":"2024-03-08 00:00:00"}])");
    if (mode == "userScore") return tv::HttpResponse::Ok(R"([{"result":"Success","userScore":5}])");
    return tv::HttpResponse::Ok(R"([{"result":"Success"}])");
  }
  // Starts the exchange and runs frames until it reports completion. The limit of 60 frames turns
  // a stalled exchange into a failure instead of an endless loop. A failed ASSERT leaves just this
  // helper; the calling test goes on.
  void exchange() {
    data->AdSetting();
    for (int i = 0; i < 60 && !data->EventDataDone(); ++i) app->frame();
    ASSERT_TRUE(data->EventDataDone());
  }

  tv::ScriptedHttpClient* http = nullptr;
  std::unique_ptr<DatabaseMng> db;
};

TEST_F(DataBackendTest, RoomClearedByTheEventExchangeStaysCleared) {
  user().ID = 3;
  // Matches the event 7 that the scripted search reports as running from 1 to 8 March, so the
  // exchange deals with the player's current event.
  user().EventID = 7;
  user().NetRoomID = "room-9";
  DataMng::EventPlayTime = at(kToday);
  data->Save(false);
  exchange();
  EXPECT_EQ(user().NetRoomID, "");
  EXPECT_EQ(stored()["NetRoomID"], "");
  // Reloading would bring "room-9" back if the exchange had emptied the room in memory without
  // storing it; the restart below checks the same across runs.
  data->Load();  // as the end of a mirroring run does
  EXPECT_EQ(user().NetRoomID, "");
  restart();
  EXPECT_EQ(user().NetRoomID, "");
}

TEST_F(DataTest, HeaderShowsTheRecordAndSurvivesMissingObjects) {
  auto& root = app->scene().root();
  auto* name = root.add<tv::Text>("Name");
  auto* rank = root.add<tv::Text>("Rank");
  auto* meter = root.add<tv::Image>("Meter");
  auto* ball = root.add<tv::Image>("Ball");
  auto* coin = root.add<tv::Text>("Coin");
  auto* present = root.add<tv::Button>("Present");
  data->UserNameText = name;
  data->UserRankText = rank;
  data->UserRankMeter = meter;
  data->UserBallImage = ball;
  // Leaves the first slot without a text object, so Load has to skip an unset entry and still
  // update the second.
  data->HoldCoinTexts[1] = coin;  // [0] left unset
  data->FreeCoinBtn = present;

  storeRecord(R"({"Name":"Kei","Rank":8,"Exp":75,"BallNo":4,"Coin":12})");
  data->Load();
  EXPECT_EQ(name->text, "Kei");
  EXPECT_EQ(rank->text, "8");
  EXPECT_FLOAT_EQ(meter->fillAmount, 0.75f);
  EXPECT_EQ(ball->sprite, data->BallSprite[4]);
  EXPECT_EQ(ball->color, data->BallClrHome[4]);
  EXPECT_EQ(coin->text, "12");
  EXPECT_TRUE(present->interactable);  // no present taken yet: it is due
  EXPECT_FLOAT_EQ(present->color.a, 1.0f);

  // A match in progress keeps its designs.
  DataMng::DesignNotChangeFlag = true;
  storeRecord(R"({"BallNo":6})");
  data->Load();
  EXPECT_EQ(ball->sprite, data->BallSprite[4]);

  // Three of the objects go and the others stay, so the next Load meets both kinds. The casts give
  // the list one common element type.
  for (tv::Object* o : {static_cast<tv::Object*>(name), static_cast<tv::Object*>(meter),
                        static_cast<tv::Object*>(present)})
    o->destroy();
  // Carries out the pending destruction now; destroy() alone might leave the objects in place for
  // the Load that follows.
  app->scene().flushDestroyed();
  data->Load();  // no crash on objects that are gone
}

TEST_F(DataTest, MakeUuidDrawsEveryCharacterEvenly) {
  std::map<char, int> counts;
  constexpr int kIds = 2000;
  for (int i = 0; i < kIds; ++i) {
    const std::string id = Functions::makeUUID();
    ASSERT_EQ(id.size(), 16u);
    for (char ch : id) ++counts[ch];
  }
  // All 62 characters have to appear; a character that was not drawn would have no entry in the
  // map and so escape the bounds below.
  ASSERT_EQ(counts.size(), Functions::kUuidAlphabet.size());
  // 32000 draws over 62 characters give about 516 each, so the bounds are roughly 361 and 671. The
  // standard deviation is about 22, which puts them nearly seven deviations away: an even
  // generator practically does not fail here.
  const double expected = kIds * 16.0 / 62.0;
  for (const auto& [ch, n] : counts) {
    EXPECT_NE(Functions::kUuidAlphabet.find(ch), std::string_view::npos);
    EXPECT_GT(n, expected * 0.7) << ch;
    EXPECT_LT(n, expected * 1.3) << ch;
  }
  // The same seed must repeat the identifier, which shows that makeUUID draws from the app's
  // generator and from no other source of chance.
  app->random().seed(42);
  const std::string a = Functions::makeUUID();
  app->random().seed(42);
  EXPECT_EQ(Functions::makeUUID(), a);
}

TEST_F(DataTest, ConstantTables) {
  EXPECT_EQ(DataMng::RankUpExp, 300);
  EXPECT_EQ(DataMng::PresentTime, 180);
  EXPECT_EQ(DataMng::FreeStoneMax, 3);
  ASSERT_EQ(DataMng::dummyRivals.size(), 50u);
  EXPECT_EQ(DataMng::dummyRivals[0], "ALEX");
  EXPECT_EQ(DataMng::dummyRivals[22], "MAX");
  EXPECT_EQ(DataMng::dummyRivals[35], "Mr. X");
  EXPECT_EQ(DataMng::dummyRivals[49], "MAX");
  // "MAX" stands at both 22 and 49, so 50 entries make 49 distinct names. Code that looks a rival
  // up by name cannot tell those two apart.
  EXPECT_EQ(
      std::set<std::string_view>(DataMng::dummyRivals.begin(), DataMng::dummyRivals.end()).size(),
      49u);
}

TEST_F(DataTest, ContactMailCarriesTheIdentifier) {
  data->Start();
  const std::string& uuid = user().UUID;
  // The body is kept already escaped, %0A being a line break and %3A a colon, so the link can join
  // it in without escaping it again.
  EXPECT_EQ(DataMng::contactBody, "%0AUID%3A" + uuid);
  EXPECT_EQ(DataMng::contactSubject.rfind("TALVORINE_Android_", 0), 0u);
  // The address is a setting of the build.
  EXPECT_STREQ(DataMng::contactAdress, build_settings::kContactAddress);
  EXPECT_EQ(DataMng::ContactMailLink(), std::string("mailto:") + build_settings::kContactAddress +
                                            "?subject=" + DataMng::contactSubject +
                                            "&body=%0AUID%3A" + uuid);
  // Letters, digits and - _ . ~ stay as they are; other bytes become % and two upper-case hex
  // digits. A character outside ASCII is escaped byte by byte in UTF-8, here three bytes.
  EXPECT_EQ(Functions::escapeUriData("a-Z_0.9~ /&\xE8\xA1\xA8"), "a-Z_0.9~%20%2F%26%E8%A1%A8");
}

class JapaneseDataTest : public DataTest {
 protected:
  // Static because it is called for the base constructor's argument, before the fixture exists.
  // The language has to be in the configuration by then, since the base constructor creates the
  // App from it.
  static tv::AppConfig japanese() {
    auto c = tv::AppConfig::testing();
    c.lang = "ja";
    return c;
  }
  JapaneseDataTest() : DataTest(japanese()) {}
};

TEST_F(JapaneseDataTest, ContactMailAsksForAScreenshot) {
  data->Start();
  const std::string& body = DataMng::contactBody;
  EXPECT_EQ(body.rfind("%E8%A1%A8%E7%A4%BA", 0), 0u);  // "表示"
  // 28 is the 12 characters of "%0A%0AUID%3A" plus the 16 of the identifier. A body shorter than
  // that would make the subtraction wrap round and substr throw.
  EXPECT_EQ(body.substr(body.size() - 28), "%0A%0AUID%3A" + user().UUID);
}

}  // namespace
}  // namespace talvorine
