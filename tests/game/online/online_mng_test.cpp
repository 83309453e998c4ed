// The online panel in the whole headless game (virtual time, a frozen wall
// clock), called back as the room connection would call it. The connection
// itself is a recording double, so these cases hold whatever the room
// service does: the random wait's cycles and its fallback, the cancel
// control, the friend views, the room's countdown and expiry, the failure
// texts, and what closing does to the connection.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game/data/data_mng.hpp"
#include "game/match/gm_mng.hpp"
#include "game/online/online_mng.hpp"
#include "game/shell/ui_mng.hpp"
#include "game/ui/modal_mng.hpp"
#include "tests/game/shell/shell_fixture.hpp"

namespace talvorine::testing {
namespace {

using namespace std::chrono_literals;

// What the panel asked of the room connection.
class RecordingRoom : public RoomLink {
 public:
  // The double's Init leaves `connected` untouched, so a test that needs a live connection sets
  // `room.connected = true` itself, at the point where the real link would have come up.
  void Init(const std::string& kind) override { calls.push_back("Init " + kind); }
  bool ConnectCheck() override { return connected; }
  // Lowering `connected` here makes a later ConnectCheck agree with the recorded call.
  // ChangePlayerState has no such effect: after "State cancel" the double still counts as
  // connected.
  void DisconnectServer() override {
    calls.push_back("Disconnect");
    connected = false;
  }
  void ChangePlayerState(const std::string& state) override { calls.push_back("State " + state); }
  bool WaitingAlone() override { return alone; }

  bool connected = false;
  // True lets a random wait run into its fallback; a test sets it to false to play an opponent who
  // has entered.
  bool alone = true;
  std::vector<std::string> calls;
};

// The fixture plays the connection's part: a test taps a control, reads the request in
// `room.calls`, then calls the panel's WaitingRoom... and ...Complete methods by hand in the order
// the connection would. Nothing moves on between these steps by itself except what frames and the
// two clocks drive.
class Panel : public ShellTest {
 protected:
  // Some tests open the panel several times, so the shared double is reset before it is attached
  // to the new panel; otherwise requests of an earlier opening would break the exact comparisons
  // of `calls`. An ASSERT failing in here returns from this helper but does not stop the calling
  // test.
  void openPanel(const std::string& lang = "en") {
    open(false, lang);
    toStartMenu();
    panel = OnlineMng::mng;
    ASSERT_NE(panel, nullptr);
    room.calls.clear();
    room.connected = false;
    room.alone = true;
    panel->net = &room;
    // A share picture of this test's own.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The panel deletes the file at this path when an expired room closes it, so the name carries
    // the test's name to keep tests that share the temporary directory apart.
    DataMng::imagePath = (std::filesystem::path(::testing::TempDir()) /
                          (std::string("online_panel_") + info->name() + ".png"))
                             .string();
  }
  // Virtual time, which advances with the frames. Fades and waits are measured on it, while the
  // room's ten minutes follow the wall clock that `shiftClock` moves.
  double now() const { return app->clock().time(); }
  // A random room of this device's, created as the connection reports it,
  // with `cycles` fade cycles before the fallback.
  void randomRoom(int cycles) {
    tap("OnlineMatchBtn");
    // The whole list is compared, so this helper must follow directly on `openPanel`, before
    // anything else is recorded.
    ASSERT_EQ(room.calls, std::vector<std::string>{"Init Online"});
    panel->WaitingRoomConnect();
    panel->WaitingRoomSearch();
    panel->WaitingRoomCreate();
    room.connected = true;
    panel->WaitingRoomComplete();
    // This has to come after WaitingRoomComplete, which draws a random count of its own and would
    // overwrite an earlier value.
    panel->waitCnt = cycles;
  }
  // Runs until `done`, at most `seconds`; the time it took, or -1.
  template <class Pred>
  double timeUntil(Pred done, float seconds) {
    const double t0 = now();
    // A timeout gives -1, which no elapsed time can equal, so a caller can tell the two apart by
    // the sign.
    return runUntil(done, seconds) ? now() - t0 : -1;
  }
  // The friend views, opened from the start menu.
  void friendIndex() {
    tap("FriendMatchBtn");
    ASSERT_TRUE(shown("FriendIndexContent"));
  }
  tv::TextEntry& entry() { return *dynamic_cast<tv::TextEntry*>(named("RoomIdInput")); }
  // A friend's room number typed and its start pressed, as the connection
  // then reports it.
  void joinTyped() {
    friendIndex();
    tap("FriendEnterBtn");
    // All twelve digits are needed: with fewer, the start button tapped next is not interactable.
    // `room.connected` is still false on return, and callers that go on into the room set it.
    entry().type("123456789012");
    tap("FriendStartBtn");
    panel->WaitingRoomConnect();
  }
  // A room created now, numbered `id`, as the connection reports it.
  void createdRoom(const std::string& id = "123456789012") {
    friendIndex();
    tap("FriendCreateBtn");
    panel->WaitingRoomConnect();
    panel->WaitingRoomCreate();
    room.connected = true;
    DataMng::UserData.NetRoomID = id;
    // This holds the moment the room's time began, not its deadline: now gives 10 : 00 left, and
    // now minus 25 s gives 09 : 35. It and the number must be set before CreateRoomComplete, which
    // shows both.
    OnlineMng::roomLimitTime = app->wallClock().now();
    panel->CreateRoomComplete();
  }
  // The panel sees the shift at its next frame, so a test runs one before it looks at the result.
  void shiftClock(std::chrono::milliseconds d) { app->wallClock().shift(d); }

  OnlineMng* panel = nullptr;
  RecordingRoom room;
};

// Times are checked to two frames, about 33 ms, since a change can be seen only at a frame's end.
constexpr double kFrame = 1.0 / 60.0;

// The k-th cycle ends 3 k s after the room was created; with n cycles the
// fallback starts at 3 n + 0.5 s, and the cancel control comes after the
// first cycle, except with a single cycle (the fallback comes first) and
// in an event match.
TEST_F(Panel, RandomWaitCountsCyclesToTheFallback) {
  struct Case {
    int cycles;
    bool event;
    double cancelAt;  // -1: never shown
  };
  // The fallbacks fall due at 3.5, 12.5 and 9.5 s. With one cycle the control could come at 3 s at
  // the earliest, half a second before the end, and is left out.
  for (const Case c : {Case{1, false, -1}, Case{4, false, 3.0}, Case{3, true, -1}}) {
    SCOPED_TRACE(::testing::Message() << c.cycles << " cycles, event " << c.event);
    openPanel();
    randomRoom(c.cycles);
    // Set before the first cycle ends, the moment at which the cancel control would otherwise
    // appear.
    GmMng::eventFlag = c.event;
    EXPECT_TRUE(OnlineMng::waitingFlag);
    EXPECT_EQ(text("WaitText")->text, "Waiting for player...");
    EXPECT_TRUE(CmnMng::processFlag) << "the panel holds the lock";
    double cancelAt = -1, fellBackAt = -1;
    const double t0 = now();
    // The bound lies 1.5 s past the due time, so a fallback that never comes leaves `fellBackAt`
    // at -1 and fails the check below instead of looping on.
    while (now() - t0 < 3.0 * c.cycles + 2) {
      app->frame();
      if (cancelAt < 0 && shown("WaitCancelBtn")) cancelAt = now() - t0;
      // The switch of the play mode from online to offline is the sign that the fallback has
      // begun.
      if (GmMng::playMode == mode::kOffline) {
        fellBackAt = now() - t0;
        break;
      }
      // The window spans about six frames of the first cycle, so even the single-cycle case, which
      // ends at 3.5 s, passes through it.
      if (now() - t0 > 2.2 && now() - t0 < 2.3) {
        // Mid-fade: an 8-bit step of the opacity.
        const float a = text("WaitText")->color.a;
        EXPECT_GT(a, 0.3f);
        EXPECT_LT(a, 0.7f);
        // An opacity of 128/255 gives a whole number here; a plain 0.5 would give 127.5 and fail.
        EXPECT_FLOAT_EQ(a * 255, std::round(a * 255));
      }
    }
    EXPECT_NEAR(fellBackAt, 3.0 * c.cycles + 0.5, 2 * kFrame);
    if (c.cancelAt < 0)
      EXPECT_EQ(cancelAt, -1);
    else
      EXPECT_NEAR(cancelAt, c.cancelAt, 2 * kFrame);
    EXPECT_FALSE(OnlineMng::waitingFlag);
    EXPECT_FALSE(panel->IsShown());
    EXPECT_EQ(room.calls.back(), "Disconnect") << "the fallback leaves the room";
    // The lock is released later than the match begins to be set up, so both flags are awaited
    // before the mode is read again.
    ASSERT_TRUE(runUntil([] { return GmMng::playFlag && !CmnMng::processFlag; }, 5));
    EXPECT_EQ(GmMng::playMode, mode::kOffline);
  }
}

TEST_F(Panel, WaitCountIsOneToNine) {
  openPanel();
  // Ten slots let the count serve as the index; slot 0 stays empty. The two ASSERTs stand before
  // the increment so that a count out of range cannot index outside the vector.
  std::vector<int> seen(10);
  // If the nine counts are equally likely, 300 draws miss a given one with odds of about 1 in
  // 10^15, so the checks on both ends do not fail by chance.
  for (int i = 0; i < 300; ++i) {
    panel->WaitingRoomComplete();
    ASSERT_GE(panel->waitCnt, 1);
    ASSERT_LE(panel->waitCnt, 9);
    ++seen[static_cast<size_t>(panel->waitCnt)];
  }
  EXPECT_GT(seen[1], 0);
  EXPECT_GT(seen[9], 0);
}

TEST_F(Panel, CancelOfARandomWaitDisconnectsAndCloses) {
  openPanel();
  // Six cycles put the fallback at 18.5 s. The cancel comes at about 3 s and the 20 s run after it
  // goes well past that time, so a count still running would show.
  randomRoom(6);
  ASSERT_GT(timeUntil([&] { return shown("WaitCancelBtn"); }, 4), 0);
  const int clicks0 = clicks();
  tap("WaitCancelBtn");
  EXPECT_EQ(clicks(), clicks0 + 1);
  EXPECT_EQ(room.calls.back(), "Disconnect");
  EXPECT_FALSE(panel->IsShown());
  EXPECT_FALSE(CmnMng::processFlag);
  run(20);
  EXPECT_EQ(GmMng::playMode, mode::kOnline) << "no fallback after the panel closed";
  EXPECT_FALSE(GmMng::playFlag);
}

// An opponent that entered stops the count (the connection stops the fade);
// a fallback already due then finds the device no longer alone.
TEST_F(Panel, FallbackNeverStartsOnceAnOpponentEntered) {
  openPanel();
  randomRoom(1);
  // The single cycle has ended at 3.0 s and the fallback is due at 3.5 s; the opponent enters
  // between the two.
  run(3.2f);
  room.alone = false;
  run(1);
  EXPECT_EQ(GmMng::playMode, mode::kOnline);
  EXPECT_TRUE(panel->IsShown());

  // The reopening sets `alone` back to true, so here the stopped fade is what holds back the
  // fallback due at 6.5 s. Stopping it must also bring the text back to full opacity.
  openPanel();
  randomRoom(2);
  run(1);
  panel->StopWaitingFade();
  run(10);
  EXPECT_EQ(GmMng::playMode, mode::kOnline);
  EXPECT_FLOAT_EQ(text("WaitText")->color.a, 1);
}

TEST_F(Panel, CloseFromTheWaitingViewDisconnects) {
  openPanel();
  tap("OnlineMatchBtn");
  panel->WaitingRoomConnect();
  room.connected = true;
  panel->CloseControl();
  // Comparing the whole list also shows that closing disconnects once, not twice.
  EXPECT_EQ(room.calls, (std::vector<std::string>{"Init Online", "Disconnect"}));
  EXPECT_FALSE(panel->IsShown());
  EXPECT_FALSE(CmnMng::processFlag);
}

// A wait the connection shows without Init (the start menu's random match,
// an event entry by video) holds the lock and finds no control or room time
// of an earlier wait.
TEST_F(Panel, WaitShownWithoutInitHasOnlyItsOwnControls) {
  auto directWait = [&] {
    panel->WaitingRoomConnect();
    EXPECT_TRUE(CmnMng::processFlag);
    EXPECT_FALSE(shown("FriendWaitCancelBtn"));
    EXPECT_FALSE(shown("LimitTexts[1]"));
    panel->WaitingRoomComplete();
    panel->waitCnt = 4;
    // This passes the first cycle's end at 3.0 s, when the cancel control appears, and stays far
    // from the fallback at 12.5 s.
    run(3.2f);
    EXPECT_TRUE(panel->IsShown());
    EXPECT_TRUE(shown("WaitCancelBtn"));
    panel->CloseControl();
  };
  openPanel();
  GmMng::playMode = mode::kOnline;
  directWait();

  // A guest's wait shows the friend cancel control and the room time, the two things the second
  // direct wait must not find left over.
  joinTyped();
  room.connected = true;
  OnlineMng::roomLimitTime = app->wallClock().now() - 25s;
  panel->EnterRoomWait();
  run(1);
  panel->CancelFriendRoom();
  // The notice holds the lock until it is closed. Without this tap the second direct wait would
  // start with the lock already taken, and its check would prove nothing.
  tap("NoticeCloseBtn");
  ASSERT_FALSE(panel->IsShown());
  ASSERT_FALSE(CmnMng::processFlag);
  // The friend views have set the friend mode, and no random match button is tapped here to change
  // it back.
  GmMng::playMode = mode::kOnline;
  directWait();
}

TEST_F(Panel, RoomNumberEntryStartsAtTwelveDigits) {
  openPanel();
  friendIndex();
  tap("FriendEnterBtn");
  EXPECT_EQ(GmMng::playMode, mode::kFriend);
  EXPECT_FALSE(shown("FriendIndexContent"));
  ASSERT_TRUE(shown("FriendEnterContent"));
  auto& start = button("FriendStartBtn");
  EXPECT_FALSE(start.interactable);
  entry().type("12345678901");
  EXPECT_FALSE(start.interactable) << "11 digits";
  entry().type("2");
  EXPECT_TRUE(start.interactable) << "12 digits";
  entry().type("3");
  EXPECT_EQ(entry().text(), "123456789012") << "12 at most";
  entry().backspace();
  EXPECT_FALSE(start.interactable);
  // Digits only: a grouped number pasted, letters typed.
  entry().backspace();
  // Two backspaces have left 1234567890, so the first two digits typed, 9 and 8, fill the entry
  // and the rest is dropped. From an empty entry the same text gives exactly twelve digits once
  // spaces, dash and letters are skipped.
  entry().type("9876 5432-10ab98");
  EXPECT_EQ(entry().text(), "123456789098");
  entry().setText("");
  entry().type("9876 5432-10ab98");
  EXPECT_EQ(entry().text(), "987654321098");
  EXPECT_TRUE(start.interactable);

  tap(start);
  EXPECT_EQ(DataMng::UserData.NetRoomID, "987654321098");
  EXPECT_EQ(room.calls.back(), "Init FriendJoin");
  EXPECT_EQ(text("WaitText")->text, "Connecting...");
}

TEST_F(Panel, FailedEntryShowsItsCautionAndKeepsTheEntry) {
  struct Case {
    std::string lang, reason, caution;
  };
  for (const Case& c :
       {Case{"en", "NotFound", "ROOM ID not found."},
        Case{"en", "MaxCCU", "Room enter failed.Please try again later."},
        Case{"ja", "NotFound", "ルームが見つかりませんでした。"},
        Case{"ja", "MaxCCU", "入室できませんでした。時間を置いて再度お試しください。"}}) {
    SCOPED_TRACE(c.lang + " " + c.reason);
    openPanel(c.lang);
    joinTyped();
    panel->WaitingRoomSearch();
    EXPECT_TRUE(shown("MatchingObj"));
    panel->EnterFriendRoomFailed(c.reason);
    EXPECT_FALSE(shown("MatchingObj"));
    EXPECT_TRUE(shown("FriendEnterContent"));
    EXPECT_TRUE(shown("EnterCautionText"));
    EXPECT_EQ(text("EnterCautionText")->text, c.caution);
    EXPECT_EQ(entry().text(), "123456789012");
    EXPECT_TRUE(button("FriendStartBtn").interactable) << "another try";
    // Any edit counts as the change, even one that leaves eleven digits and so disables the start
    // button again.
    entry().backspace();
    EXPECT_FALSE(shown("EnterCautionText")) << "hidden by the next change";
  }
}

TEST_F(Panel, FriendViewsTakeTheDeviceLanguage) {
  openPanel("ja");
  friendIndex();
  // A result of 0 from `rfind` with position 0 means the text starts with these words; the rest of
  // the description is left open.
  EXPECT_EQ(text("Discripts[0]")->text.rfind("フレンドと", 0), 0u);
  openPanel("en");
  friendIndex();
  EXPECT_EQ(text("Discripts[0]")->text.rfind("Play a friend", 0), 0u);
}

TEST_F(Panel, CreatedRoomShowsItsNumberAndCountsDown) {
  openPanel();
  friendIndex();
  tap("FriendCreateBtn");
  EXPECT_EQ(GmMng::playMode, mode::kFriend);
  EXPECT_EQ(room.calls.back(), "Init FriendCreate");
  panel->WaitingRoomConnect();
  EXPECT_TRUE(shown("FriendWaitCancelBtn"));
  EXPECT_EQ(text("WaitText")->text, "Connecting...");
  panel->WaitingRoomCreate();
  EXPECT_EQ(text("WaitText")->text, "Creating Room...");
  room.connected = true;
  DataMng::UserData.NetRoomID = "904117283652";
  OnlineMng::roomLimitTime = app->wallClock().now();
  panel->CreateRoomComplete();
  EXPECT_FALSE(shown("MatchingObj"));
  EXPECT_FALSE(shown("FriendIndexContent"));
  EXPECT_TRUE(shown("FriendCreateContent"));
  EXPECT_EQ(panel->contType, "FriendCreate");
  EXPECT_EQ(text("RoomIdText")->text, "9041 1728 3652");
  EXPECT_TRUE(shown("LimitTexts[0]"));
  EXPECT_EQ(text("LimitTexts[0]")->text, "Room Limit  10 : 00");
  // 600 - 55 = 545 s, shown as 9 minutes and a zero-padded 5.
  shiftClock(55s);
  app->frame();
  EXPECT_EQ(text("LimitTexts[0]")->text, "Room Limit  09 : 05");
  // 599 s have now passed in all. One second left is the last value at which the room still
  // stands.
  shiftClock(9min + 4s);
  app->frame();
  EXPECT_EQ(text("LimitTexts[0]")->text, "Room Limit  00 : 01");
  EXPECT_TRUE(panel->IsShown());
}

// The room expires once its whole seconds left reach zero or less: on time,
// and when the device comes back long after (the frames stood still).
TEST_F(Panel, ExpiredRoomIsLeftAndThePanelClosed) {
  // At 599500 ms half a second is left, which counts as 0 whole seconds, so the room expires
  // already. The last two cases are 3 and 50 minutes too late, with a negative rest.
  for (auto late : {600000ms, 599500ms, 780000ms, 3600000ms}) {
    SCOPED_TRACE(late.count());
    openPanel();
    const std::filesystem::path picture = DataMng::imagePath;
    createdRoom();
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // expiry that must delete it.
    std::ofstream(picture) << "png";
    shiftClock(late);
    app->frame();
    EXPECT_FALSE(panel->IsShown());
    EXPECT_FALSE(CmnMng::processFlag);
    EXPECT_EQ(room.calls.back(), "State cancel") << "the room is left";
    EXPECT_FALSE(std::filesystem::exists(picture)) << "the share picture goes with the panel";
    EXPECT_TRUE(game->state()["dialog"].is_null()) << "no message";
  }
}

TEST_F(Panel, RoomLeftBeforeItsEndNeverExpiresLater) {
  openPanel();
  createdRoom();
  tap("FriendCreateCancelBtn");
  EXPECT_EQ(room.calls.back(), "State cancel");
  EXPECT_TRUE(shown("FriendIndexContent"));
  EXPECT_EQ(panel->contType, "FriendIndex");
  // Eleven minutes is past the room's ten, so a countdown still running behind the index would
  // close the panel at the next frame.
  shiftClock(11min);
  app->frame();
  EXPECT_TRUE(panel->IsShown()) << "the index stays open";
}

TEST_F(Panel, GuestWaitsWithTheRoomTimeUntilCancelled) {
  openPanel();
  joinTyped();
  panel->WaitingRoomSearch();
  EXPECT_EQ(text("WaitText")->text, "Searching Room...");
  room.connected = true;
  // With 25 s gone, 575 s remain, hence 09 : 35: the guest counts from the room's start, not from
  // its own entry.
  OnlineMng::roomLimitTime = app->wallClock().now() - 25s;
  panel->EnterRoomWait();
  EXPECT_TRUE(shown("FriendWaitCancelBtn"));
  EXPECT_FALSE(shown("WaitCancelBtn"));
  EXPECT_EQ(text("WaitText")->text, "Waiting...");
  EXPECT_EQ(text("LimitTexts[1]")->text, "Room Limit  09 : 35");
  // The fade repeats with no count while the friend waits.
  run(30);
  // Thirty seconds is ten fade cycles with `alone` still true; a counted wait of up to nine would
  // have gone offline by then.
  EXPECT_EQ(GmMng::playMode, mode::kFriend);
  EXPECT_TRUE(shown("MatchingObj"));
  tap("FriendWaitCancelBtn");
  EXPECT_EQ(room.calls.back(), "State cancel");
  EXPECT_FALSE(shown("MatchingObj"));
  EXPECT_FALSE(shown("FriendEnterContent"));
  EXPECT_TRUE(shown("FriendIndexContent"));
  EXPECT_TRUE(panel->IsShown());
}

TEST_F(Panel, FriendCancelAndRefusedRoomEndInTheirDialogs) {
  openPanel();
  createdRoom();
  panel->CancelFriendRoom();
  // Here the connection reports the cancel and the panel disconnects outright, whereas the
  // player's own cancel buttons send the state "cancel".
  EXPECT_EQ(room.calls.back(), "Disconnect");
  EXPECT_FALSE(panel->IsShown());
  EXPECT_EQ(game->state()["dialog"], "Notice");
  EXPECT_EQ(ModalMng::NoticeType, "FriendCancel");
  EXPECT_TRUE(CmnMng::processFlag) << "the notice holds the lock";
  tap("NoticeCloseBtn");
  EXPECT_FALSE(CmnMng::processFlag);

  friendIndex();
  tap("FriendCreateBtn");
  panel->WaitingRoomConnect();
  room.connected = true;
  panel->CreateRoomFailed();
  EXPECT_EQ(room.calls.back(), "Disconnect");
  EXPECT_FALSE(panel->IsShown());
  EXPECT_EQ(game->state()["alertType"], "FriendRoomFailed");
  tap("AlertButton");
  EXPECT_TRUE(panel->IsShown()) << "the alert's button opens the friend views again";
  EXPECT_TRUE(shown("FriendIndexContent"));
}

TEST_F(Panel, MatchStartClosesThePanelUnderTheCover) {
  openPanel();
  createdRoom();
  panel->StartGmControl();
  EXPECT_FALSE(panel->IsShown());
  EXPECT_TRUE(CmnMng::processFlag) << "held until the cover opens onto the match";
  EXPECT_TRUE(UiMng::mng->CoverBusy()) << "the cover closes for the match";
  shiftClock(20min);
  run(2);
  // The last recorded call is still the one made on creation, so neither an expiry nor the closing
  // panel has told the connection to leave, which would end the match just starting.
  EXPECT_EQ(room.calls.back(), "Init FriendCreate") << "a started room never expires";
}

TEST_F(Panel, AppEventsWhileThePanelIsOpen) {
  // The frame after the push lets the game handle the event before the test looks at the result.
  auto push = [&](tv::InputEvent::Type type) {
    tv::InputEvent e;
    e.type = type;
    app->input().push(e);
    app->frame();
  };
  openPanel();
  tap("OnlineMatchBtn");
  panel->WaitingRoomConnect();
  room.connected = true;
  push(tv::InputEvent::Type::Pause);
  EXPECT_EQ(room.calls.back(), "Disconnect") << "a random wait ends in the background";
  EXPECT_FALSE(panel->IsShown());
  push(tv::InputEvent::Type::Resume);

  createdRoom();
  push(tv::InputEvent::Type::Pause);
  EXPECT_TRUE(panel->IsShown()) << "a friend room stays open";
  // Each Pause is paired with a Resume so that the next step meets a running game.
  push(tv::InputEvent::Type::Resume);
  push(tv::InputEvent::Type::Quit);
  EXPECT_EQ(room.calls.back(), "State cancel");

  // A fresh game is opened because the last one has been told to quit.
  openPanel();
  tap("OnlineMatchBtn");
  panel->WaitingRoomConnect();
  room.connected = true;
  push(tv::InputEvent::Type::Quit);
  EXPECT_EQ(room.calls.back(), "Disconnect");
}

TEST(OnlineTexts, GroupingRemainingTimeAndShareText) {
  EXPECT_EQ(OnlineMng::GroupRoomId("123456789012"), "1234 5678 9012");
  // Groups are cut from the left, so a length that is no multiple of four leaves a short last
  // group.
  EXPECT_EQ(OnlineMng::GroupRoomId("12345"), "1234 5");
  // A device that comes back late can find a negative rest; it is shown as zero, without a minus
  // sign.
  for (auto [s, text] : {std::pair{545, "Room Limit  09 : 05"},
                         {600, "Room Limit  10 : 00"},
                         {59, "Room Limit  00 : 59"},
                         {0, "Room Limit  00 : 00"},
                         {-30, "Room Limit  00 : 00"}})
    EXPECT_EQ(OnlineMng::LimitText(std::chrono::seconds(s)), text) << s;
  // The shared number stays ungrouped, unlike the one shown on the panel. The flag selects the
  // Japanese text.
  EXPECT_EQ(OnlineMng::ShareText("123456789012", false),
            "Created Battle Room.\nROOM ID : 123456789012\n#TALVORINE #boardgame #puzzle\n"
            "https://talvorine.invalid/get");
  EXPECT_EQ(OnlineMng::ShareText("123456789012", true),
            "対戦ルームを作成しました。\nルームID：123456789012\n#TALVORINE #boardgame #puzzle\n"
            "https://talvorine.invalid/get");
}

}  // namespace
}  // namespace talvorine::testing
