#pragma once
// DataMng: the only owner of the player record and of the app-wide state that
// crosses subsystems (timestamps, the current opponent, the current event and
// past results, the constant tables). It prepares the record at start-up and
// is the one place that loads and saves it; the header on screen shows it.
//
// The work sits in small pieces behind these names:
// - record_store: the stored record, the older layout's keys, damaged data;
// - BackendMirror: the mirroring run of Save(true) and the event exchange;
// - DesignAssets (a base): the design tables, shared materials and sounds.
//
// All state is static (one copy for the app) and reset by resetStatics(),
// which the game calls whenever it is built. Scene references are handles
// that the scene builder may set; each use checks them.
#include <array>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "build_settings.hpp"
#include "engine/routine/routine.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/ui.hpp"
#include "game/data/backend_mirror.hpp"
#include "game/data/date_time.hpp"
#include "game/data/designs.hpp"
#include "game/data/record_store.hpp"
#include "game/data/user_data.hpp"

namespace talvorine {

class DataMng : public tv::RoutineOwner, public DesignAssets {
 public:
  // Stored keys.
  static constexpr const char* kUserDataKey = record_store::kUserDataKey;
  static constexpr const char* kRewardTimeKey = "recRewardTime";

  // Constants.
  static constexpr int RankUpExp = kRankUpExp;         // experience per level
  static constexpr int PresentTime = kPresentMinutes;  // minutes between free coin presents
  static constexpr int FreeStoneMax = kFreeStonesPerDay;

  // The shared instance (null until a DataMng is built).
  static inline DataMng* mng = nullptr;

  // App-wide state.
  static inline std::string Area = "EN";
  static inline bool PresentWaitFlag = false;
  static inline UserDataClass UserData;
  static inline DateTime FreeCoinGetTime = date_time::kZero;
  static inline DateTime FreeStoneGetTime = date_time::kZero;
  static inline DateTime LastPlayTime = date_time::kZero;
  static inline DateTime EventPlayTime = date_time::kZero;
  static inline std::string RivalName;
  static inline std::string RivalRank;
  static inline std::string RivalBall;
  static inline int RivalID = 0;
  static inline EventDataClass EventData;
  static inline PastEventDict PastEventDataDict;
  // While set, loading leaves the designs on screen alone (a match is set up).
  static inline bool DesignNotChangeFlag = false;

  // Names of the computer opponent posing as an online guest.
  static constexpr std::array<std::string_view, 50> dummyRivals = {
      "ALEX",     "Emily",     "NOAH",   "harry",   "ALICE",   "LEON",   "Liam",   "lucas",
      "MICHEL",   "charlotte", "RYO",    "Oliver",  "JACK",    "george", "OSCAR",  "Leonardo",
      "Raphael",  "adam",      "LOUIS",  "matthew", "judy",    "mary",   "MAX",    "Rachel",
      "ANDREW",   "james",     "HELLEN", "ana",     "aaaa",    "John",   "Edward", "aiko",
      "LOLA",     "YUKI",      "Eva",    "Mr. X",   "abcdefg", "test",   "john",   "REON",
      "Nicholas", "Leah",      "Lee",    "Vanessa", "Black",   "Robert", "Alan",   "ANNE",
      "SHOPIA",   "MAX"};

  // The share screenshot file, set when the manager starts.
  static inline std::string imagePath;
  // The contact mail: "mailto:" + contactAdress + "?subject=" + contactSubject
  // + "&body=" + contactBody (both percent-escaped, set at start). The
  // address is a setting of the build.
  static constexpr const char* contactAdress = build_settings::kContactAddress;
  static inline std::string contactSubject;
  static inline std::string contactBody;
  static std::string ContactMailLink();

  DataMng();
  ~DataMng() override;
  static void resetStatics();

  // Start of the manager, once when the app starts: imagePath, then Init.
  // Call it after the scene references below are set.
  void Start();
  // Load, migrate, prepare the record for this run, Save(true), contact texts.
  void Init();
  // Copies the data older versions kept in separate keys into the record,
  // stores it, then deletes those keys.
  void DataTransfer();
  // Reads the stored record (if any, and readable) and refreshes the header.
  void Load();
  // Level-up, live timestamps into the record, durable store; then mirror to
  // the backend (DBupdate) or reload.
  void Save(bool DBupdate);
  // The mirroring run started by Save(true): the user data, then a waiting
  // ranking score, then Load; one run at a time.
  tv::Routine ServerSave() { return mirror_.Run(); }
  bool ServerSaveRunning() const { return mirror_.Running(); }
  // Copies PastEventDataDict into the record and stores it (no reload, no backend).
  void SavePastEvent();
  // After the app-service checks: the reward-point start (for "JP") and the
  // start-up event exchange.
  void AdSetting();
  // Event search, kept score, the player's event score and leaderboard, the
  // missing past results; its end hands over to the title screen.
  tv::Routine GetEventData() { return mirror_.EventExchange(); }
  bool EventDataDone() const { return mirror_.EventExchangeDone(); }

  // Registers the three reminder channels (at start, once).
  void PushNotificationInit();
  // Replaces every scheduled reminder by those that still lie ahead.
  void SetPushNotifications();

  // The record as its stored JSON object.
  static nlohmann::ordered_json RecordJson();

  // Header and screen references (optional).
  std::array<tv::Handle<tv::Text>, 2> HoldCoinTexts;
  tv::Handle<tv::Text> UserNameText;
  tv::Handle<tv::Text> UserRankText;
  tv::Handle<tv::Image> UserRankMeter;
  tv::Handle<tv::Image> UserBallImage;
  tv::Handle<tv::Image> BackgroundImage;
  tv::Handle<tv::Button> FreeCoinBtn;

  // Plays an effect only while the player's sound setting is on.
  void PlayEffect(const tv::Sound& s) const;
  // Dresses the shared materials, the header ball and the background with the
  // record's chosen designs.
  void ApplyDesigns();
  // The background picture chosen by the record.
  std::shared_ptr<tv::Texture> CurrentBackground() const;

 private:
  // The record's timestamp texts into the live values, and back.
  static void TakeTimes();
  static void PutTimes();
  // Live timestamps into the record, then the record into the store.
  static void WriteRecord();
  // Init's preparation of the loaded record for this run.
  static void PrepareRecord();
  // The contact mail's subject and body for this device and player.
  static void SetContactTexts();
  void RefreshHeader();

  BackendMirror mirror_{*this};
};

}  // namespace talvorine
