#pragma once
// DataMng: the only owner of the player record and of the app-wide state that
// crosses subsystems (timestamps, the current opponent, the current event and
// past results, the constant tables), plus the design tables, the shared
// materials and the sounds that every screen uses.
//
// It loads, prepares, migrates and saves the record (enciphered under
// "userDataJson" in the settings store). A save is durable when it returns.
// Stored data that cannot be read never stops start-up: the damaged text is
// kept under "<key>.damaged-<utc time>" and the best readable record is used.
//
// All state is static (one copy for the app) and reset by resetStatics(),
// which the game calls whenever it is built. Scene references are handles
// that the scene builder may set; each use checks them.
#include <array>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/audio/audio.hpp"
#include "engine/core/math.hpp"
#include "engine/routine/routine.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/resources.hpp"
#include "engine/scene/ui.hpp"
#include "game/data/date_time.hpp"
#include "game/data/user_data.hpp"

namespace tv {
class SettingsStore;
}

namespace talvorine {

class CmnMng;
class UiMng;
class CvsMng;
class ModalMng;
class StartMng;
class GmMng;
class OnlineMng;
class DatabaseMng;

class DataMng : public tv::RoutineOwner {
 public:
  static constexpr int kBallDesigns = 27;
  static constexpr int kStageDesigns = 15;
  static constexpr int kBackgrounds = 20;

  // Stored keys.
  static constexpr const char* kUserDataKey = "userDataJson";
  static constexpr const char* kRewardTimeKey = "recRewardTime";
  static constexpr const char* kDamagedSuffix = ".damaged-";

  // Constants.
  static constexpr int RankUpExp = 300;                // experience per level
  static constexpr int PresentTime = kPresentMinutes;  // minutes between free coin presents
  static constexpr int FreeStoneMax = 3;               // free stones per day

  // The shared instance and the manager shortcuts (null until set).
  static inline DataMng* mng = nullptr;
  static inline CmnMng* cmnMng = nullptr;
  static inline UiMng* uiMng = nullptr;
  static inline CvsMng* cvsMng = nullptr;
  static inline ModalMng* modalMng = nullptr;
  static inline StartMng* startMng = nullptr;
  static inline GmMng* gmMng = nullptr;
  static inline OnlineMng* onlineMng = nullptr;
  DatabaseMng* dbMng = nullptr;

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
  // + "&body=" + contactBody (both percent-escaped, set at start).
  static constexpr const char* contactAdress = "support@talvorine.invalid";
  static inline std::string contactSubject;
  static inline std::string contactBody;
  static std::string ContactMailLink();

  DataMng();
  ~DataMng() override;
  static void resetStatics();

  // Start of the manager, once when the app starts: shortcuts, imagePath,
  // then Init. Call it after the scene references below are set.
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
  // ranking score, then Load. One run at a time: a Save(true) during a run
  // makes it run once more when it ends.
  tv::Routine ServerSave();
  bool ServerSaveRunning() const { return mirroring_; }
  // Copies PastEventDataDict into the record and stores it (no reload, no backend).
  void SavePastEvent();
  // After the app-service checks: the reward-point start (for "JP") and the
  // start-up event exchange.
  void AdSetting();
  // Event search, kept score, the player's event score and leaderboard, the
  // missing past results; its end hands over to the title screen.
  tv::Routine GetEventData();
  bool EventDataDone() const { return eventDataDone_; }

  // The record as its stored JSON object.
  static nlohmann::ordered_json RecordJson();

  // Design tables, indexed by design number.
  std::vector<std::shared_ptr<tv::Texture>> BallSprite;
  std::vector<std::shared_ptr<tv::Texture>> BallTexture;
  std::vector<tv::Color> BallClrHome, BallClrAway;
  std::vector<tv::Color> StgBottomClr, StgPoleClr;
  std::vector<std::shared_ptr<tv::Texture>> Backgrounds;

  // Shared materials of the board.
  std::shared_ptr<tv::Material> BallGmHome, BallGmAway, StgBottom, StgPole;

  // Sounds. The music is ready once Music() has returned it.
  tv::Sound MainBgm, ClickSound, PoleSound, PutSound;
  const tv::Sound& Music();
  bool MusicReady() const {
    return !MainBgm.samples.empty() ||
           (musicFuture_.valid() &&
            musicFuture_.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
  }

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
  // The board's ball materials: texture and home colour of design `home`,
  // texture and away colour of design `away`.
  void DressBalls(size_t home, size_t away);
  // The background picture chosen by the record.
  std::shared_ptr<tv::Texture> CurrentBackground() const;

 private:
  std::shared_future<tv::Sound> musicFuture_;
  bool mirroring_ = false;
  bool mirrorAgain_ = false;
  bool eventDataDone_ = false;
  static tv::SettingsStore& settings();
  // Live timestamps into the record, then the record into the store, flushed.
  static void WriteRecord();
  // Keeps a stored text that cannot be read under a backup key, logged once.
  static void KeepDamaged(const std::string& key, const std::string& raw, std::string_view why);
  // A key older versions wrote enciphered: empty when absent or damaged (kept).
  static std::optional<std::string> ReadLegacy(const std::string& key);
  void RefreshHeader();
};

}  // namespace talvorine
