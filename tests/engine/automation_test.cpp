// The automation channel's command table on a headless app: error replies
// for bad requests, the built-ins that answer at once, the ones that need
// frames (reply after the right frame, channel busy until then), a command
// that a user of the channel registers, pending or not, and one replacing a
// built-in.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "engine/ads/promo_video.hpp"
#include "engine/ads/scripted_video.hpp"
#include "engine/app/app.hpp"
#include "engine/automation/automation.hpp"
#include "engine/scene/ui.hpp"

namespace tv {
namespace {

using Json = nlohmann::json;

// Drives the automation channel with JSON request lines against an in-process App and reads the
// replies that the channel's sink collects in lines_. The fixture's canvas holds one button, Go,
// whose clicks are counted, so a command's effect shows both in its reply and in the scene. send()
// returns a reply that came during handleLine, or nothing when the command is still pending. After
// an empty result a test calls finish(), which alternates a frame with afterFrame until the
// channel is free, then returns the one reply and the number of frames it took.
class AutomationTest : public ::testing::Test {
 protected:
  // The sink appends to lines_, which is declared before channel_, so the vector is built before
  // the channel and destroyed after it. Keep that order when adding members.
  AutomationTest()
      : channel_(Automation::withSink([this](const std::string& l) { lines_.push_back(l); })) {
    auto* canvas = app_.scene().root().add<Canvas>("Canvas");
    canvas->rect = RectLayout::fill();
    button_ = canvas->add<Button>("Go");
    button_->rect = RectLayout::at({0.5f, 0.5f}, {0, 0}, {200, 100});
    button_->onClick = [this] { ++clicks_; };
  }

  // Sends one request; returns its reply when it came at once.
  std::optional<Json> send(const Json& request) { return sendLine(request.dump()); }
  std::optional<Json> sendLine(const std::string& line) {
    // A reply is recognised by lines_ having grown during handleLine; an unchanged size means the
    // command is waiting for frames.
    size_t before = lines_.size();
    channel_->handleLine(line, app_);
    if (lines_.size() == before) return std::nullopt;
    return Json::parse(lines_.back());
  }
  // Runs frames until the pending command replies; counts the frames.
  Json finish(int& frames) {
    size_t before = lines_.size();
    frames = 0;
    // The bound of 10,000 frames turns a command that does not end into a failed test instead of a
    // hang. afterFrame follows the frame, so a pending command sees the state which that frame
    // produced.
    while (channel_->busy() && frames < 10'000) {
      app_.frame();
      channel_->afterFrame(app_);
      ++frames;
    }
    // Exactly one line may be added while the command is pending: a second reply fails here, and
    // so does a channel that is still busy at the bound.
    EXPECT_EQ(lines_.size(), before + 1);
    return Json::parse(lines_.back());
  }

  App app_{AppConfig::testing()};
  std::vector<std::string> lines_;
  std::unique_ptr<Automation> channel_;
  Button* button_ = nullptr;
  int clicks_ = 0;
};

TEST_F(AutomationTest, BadRequestsGetTheirErrorReply) {
  struct Case {
    const char* line;
    // The id must come back unchanged even in an error reply; for text that does not parse there
    // is no id to read, hence null.
    Json id;
    const char* error;  // the reply's error starts with this
  };
  // The rows go from text that is not JSON, through a missing or wrongly typed "cmd", to a known
  // command with a bad argument. The "Go" rows name an object that exists, so the complaint is
  // about the argument or the object's kind, not about the name.
  const Case cases[] = {
      {"{not json", nullptr, "malformed JSON: "},
      {R"({"id": 1})", 1, "a request is an object with a string \"cmd\""},
      {R"({"cmd": 5, "id": 2})", 2, "a request is an object with a string \"cmd\""},
      {R"({"cmd": "fly", "id": 3})", 3, "unknown command: fly"},
      {R"({"cmd": "find", "name": "Ghost", "id": 4})", 4, "unknown name: Ghost"},
      {R"({"cmd": "step", "frames": -1, "id": 5})", 5, "\"frames\" must be a whole number >= 0"},
      {R"({"cmd": "step", "id": 6})", 6, "give \"frames\" or \"seconds\""},
      {R"({"cmd": "wait", "name": "Go", "id": 7})", 7,
       "\"state\" must be an object of fields to match"},
      {R"({"cmd": "pointer", "action": "hover", "x": 1, "y": 1, "id": 8})", 8,
       "\"action\" must be down, move or up"},
      {R"({"cmd": "key", "name": "f1", "id": 9})", 9,
       "unknown key: f1 (back, enter, backspace, escape)"},
      {R"({"cmd": "app", "event": "sleep", "id": 10})", 10,
       "\"event\" must be pause, resume or quit"},
      {R"({"cmd": "clock", "set": "yesterday", "id": 11})", 11, "cannot read time: yesterday"},
      {R"({"cmd": "type", "name": "Go", "text": "x", "id": 12})", 12, "not a text entry: Go"},
      {R"({"cmd": "drag", "from": [1], "to": [2, 2], "id": 13})", 13, "\"from\" must be [x, y]"},
  };
  for (const Case& c : cases) {
    auto r = sendLine(c.line);
    ASSERT_TRUE(r) << c.line;
    EXPECT_EQ((*r)["id"], c.id) << c.line;
    EXPECT_EQ((*r)["ok"], false) << c.line;
    // rfind with position 0 is a prefix test: the match may start at index 0 and nowhere else. The
    // malformed JSON row stops after its colon, so the detail that follows may vary.
    EXPECT_EQ((*r)["error"].get<std::string>().rfind(c.error, 0), 0u)
        << c.line << " gave " << (*r)["error"];
    // The cases share one channel, so a refused request must not leave a pending command behind
    // for the next row.
    EXPECT_FALSE(channel_->busy()) << c.line;
  }
}

TEST_F(AutomationTest, OneGoCommandsReplyAtOnce) {
  auto found = send({{"cmd", "find"}, {"name", "Go"}, {"id", 1}});
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["ok"], true);
  EXPECT_EQ((*found)["exists"], true);
  EXPECT_EQ((*found)["interactable"], true);

  // A path that is not there yet is simply absent.
  auto absent = send({{"cmd", "find"}, {"path", "Canvas/Later"}, {"id", 2}});
  // An unknown path still gives ok true with exists false, unlike the unknown name Ghost above,
  // which is an error.
  ASSERT_TRUE(absent);
  EXPECT_EQ((*absent)["ok"], true);
  EXPECT_EQ((*absent)["exists"], false);

  // Depth 1 lists the root's children but not theirs. Canvas does hold the button, so its empty
  // list shows the cut-off at work.
  auto tree = send({{"cmd", "tree"}, {"depth", 1}, {"id", 3}});
  ASSERT_TRUE(tree);
  EXPECT_EQ((*tree)["tree"]["children"][0]["name"], "Canvas");
  EXPECT_TRUE((*tree)["tree"]["children"][0]["children"].empty());

  auto clock = send({{"cmd", "clock"}, {"set", "2024-03-04T10:00:00Z"}, {"id", 4}});
  ASSERT_TRUE(clock);
  EXPECT_EQ((*clock)["now"], "2024-03-04T10:00:00Z");
  // The advance is in seconds and adds to the time set just before: 10:00:00 plus 90 s is
  // 10:01:30. The exact match relies on the test app's wall clock being frozen.
  auto later = send({{"cmd", "clock"}, {"advance", 90}, {"id", 5}});
  ASSERT_TRUE(later);
  EXPECT_EQ((*later)["now"], "2024-03-04T10:01:30Z");

  // No game: an empty snapshot.
  auto state = send({{"cmd", "state"}, {"id", 6}});
  ASSERT_TRUE(state);
  // The whole object is compared, so an extra field in the reply would fail too.
  EXPECT_EQ(*state, (Json{{"id", 6}, {"ok", true}}));
}

TEST_F(AutomationTest, ScreenshotWithoutPicturesSaysHowToGetThem) {
  // The refusal comes at once, without waiting for a frame, and its text names the start option
  // that would help.
  auto r = send({{"cmd", "screenshot"}, {"file", "/tmp/tv_automation_test.png"}, {"id", 1}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["ok"], false);
  EXPECT_EQ((*r)["error"], "nothing is drawn: start with --render=offscreen or a window");
}

TEST_F(AutomationTest, StepRepliesAfterItsFrames) {
  // The frame count is taken relative to this start, so the test does not depend on the number a
  // new app begins with.
  uint64_t start = app_.clock().frame();
  EXPECT_FALSE(send({{"cmd", "step"}, {"frames", 3}, {"id", 1}}));
  EXPECT_TRUE(channel_->busy());
  int frames = 0;
  Json r = finish(frames);
  EXPECT_EQ(frames, 3);
  EXPECT_EQ(r["id"], 1);
  EXPECT_EQ(r["frame"], start + 3);

  // Seconds count in headless steps; none replies at once.
  EXPECT_FALSE(send({{"cmd", "step"}, {"seconds", 0.5}, {"id", 2}}));
  finish(frames);
  // Half a second at 60 steps a second is 30 frames.
  EXPECT_EQ(frames, 30);
  auto now = send({{"cmd", "step"}, {"frames", 0}, {"id", 3}});
  ASSERT_TRUE(now);
  // The earlier steps add up to 3 + 30 = 33 frames, and a step of zero frames reports the current
  // count without running one.
  EXPECT_EQ((*now)["frame"], start + 33);
}

TEST_F(AutomationTest, TapGoesThroughTheInputAndRepliesAfterTheLift) {
  app_.frame();  // lays the canvas out
  EXPECT_FALSE(send({{"cmd", "tap"}, {"name", "Go"}, {"id", 1}}));
  int frames = 0;
  Json r = finish(frames);
  // The reply comes after two frames, by which time the click has reached the button's handler and
  // been counted exactly once.
  EXPECT_EQ(frames, 2);
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(clicks_, 1);
  Rect box = button_->screenRect();
  // The reply's x is the middle of the button's box on screen: its left edge plus half its width.
  EXPECT_FLOAT_EQ(r["x"].get<float>(), box.x + box.w / 2);

  // An inactive target is refused at once, so no press is left half done and the channel stays
  // free.
  button_->setActive(false);
  auto refused = send({{"cmd", "tap"}, {"name", "Go"}, {"id", 2}});
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["error"], "object is not active: Go");
}

TEST_F(AutomationTest, WaitMatchesWhenTheObjectChangesOrTimesOut) {
  // The state must not match when the wait is sent, or the command could be answered without
  // showing that it watches for a change.
  button_->interactable = false;
  EXPECT_FALSE(send({{"cmd", "wait"},
                     {"name", "Go"},
                     {"state", {{"interactable", true}}},
                     {"timeout", 1},
                     {"id", 1}}));
  // One frame is run by hand to show that the wait survives a frame without a match; the
  // one-second limit, 60 frames, is still far off.
  app_.frame();
  channel_->afterFrame(app_);
  EXPECT_TRUE(channel_->busy());
  button_->interactable = true;
  int frames = 0;
  Json matched = finish(frames);
  // The change made between frames is noticed at the first check after it.
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(matched["object"]["interactable"], true);

  EXPECT_FALSE(send({{"cmd", "wait"},
                     {"name", "Go"},
                     {"state", {{"active", false}}},
                     {"timeout", 0.5},
                     {"id", 2}}));
  Json timedOut = finish(frames);
  // The button stays active, so this wait runs out: 0.5 s is 30 headless frames. The error carries
  // the object's last state, of which only the prefix is compared.
  EXPECT_EQ(frames, 30);
  EXPECT_EQ(timedOut["ok"], false);
  EXPECT_EQ(timedOut["error"].get<std::string>().rfind("timed out; last state: ", 0), 0u);
}

TEST_F(AutomationTest, RegisteredCommandsShareTheTable) {
  // One that needs frames: counts down, then answers.
  channel_->registerCommand("countdown", [](const Json& req, App&) {
    // A request without "n" counts from 1, which answers after the first frame.
    int n = req.value("n", 1);
    // The step keeps its own copy of n, and the lambda is mutable so that the count carries over
    // between calls. An empty result means "ask again after the next frame".
    return Automation::Reply::after([n](App& a) mutable -> std::optional<Json> {
      if (--n > 0) return std::nullopt;
      return Json{{"frame", a.clock().frame()}};
    });
  });
  EXPECT_FALSE(send({{"cmd", "countdown"}, {"n", 4}, {"id", 1}}));
  int frames = 0;
  EXPECT_EQ(finish(frames)["ok"], true);
  // With n = 4 the calls leave 3, 2 and 1, which return nothing, then 0, which answers: four
  // frames.
  EXPECT_EQ(frames, 4);

  // A step that throws fails the command and frees the channel.
  channel_->registerCommand("broken", [](const Json&, App&) {
    return Automation::Reply::after(
        [](App&) -> std::optional<Json> { throw AutomationError("fell over"); });
  });
  EXPECT_FALSE(send({{"cmd", "broken"}, {"id", 2}}));
  Json broken = finish(frames);
  EXPECT_EQ(broken["error"], "fell over");
  EXPECT_FALSE(channel_->busy());

  // One that answers in one go replaces the built-in of that name.
  channel_->registerCommand("state", [](const Json&, App&) { return Json{{"playMode", "pvc"}}; });
  // A handler that returns plain Json instead of Reply::after is answered within handleLine, so
  // send() has the reply. The last registration under a name wins.
  auto state = send({{"cmd", "state"}, {"id", 3}});
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["playMode"], "pvc");
}

TEST_F(AutomationTest, AdsHoldsAvailabilityAndFinishesClosesOrFailsTheClip) {
  std::vector<std::string> events;
  RewardedVideoEvents record;
  // Each callback adds one line of text, so a single vector comparison checks which events came,
  // how often and in what order.
  record.availabilityChanged = [&](bool a) { events.push_back(a ? "available" : "unavailable"); };
  record.opened = [&] { events.push_back("opened"); };
  record.rewarded = [&](const std::string& p) { events.push_back("rewarded " + p); };
  record.closed = [&] { events.push_back("closed"); };
  record.showFailed = [&](const std::string& e) { events.push_back("failed: " + e); };
  app_.ads().setEvents(record);
  auto status = send({{"cmd", "ads"}, {"id", 1}});
  ASSERT_TRUE(status);
  // Before init the provider has nothing to offer; "held" is null because availability has not
  // been forced either way.
  EXPECT_EQ(*status, (Json{{"id", 1},
                           {"ok", true},
                           {"available", false},
                           {"showing", false},
                           {"remaining", 0},
                           {"placement", nullptr},
                           {"initialized", false},
                           {"rewarded", false},
                           {"paused", false},
                           {"held", nullptr}}));
  // The two rows without a video on screen are refused at once instead of waiting for one to be
  // shown.
  const std::pair<Json, const char*> errors[] = {
      {{{"cmd", "ads"}, {"available", 3}}, "\"available\" must be true, false or null"},
      {{{"cmd", "ads"}, {"action", "skip"}}, "\"action\" must be finish, close or fail"},
      {{{"cmd", "ads"}, {"action", "finish"}}, "no video on screen"},
      {{{"cmd", "ads"}, {"action", "close"}}, "no video on screen"},
  };
  for (const auto& [request, error] : errors) {
    auto r = send(request);
    ASSERT_TRUE(r) << request;
    EXPECT_EQ((*r)["error"], error) << request;
  }
  // The 60 frames let the provider become available; the events of that start-up are then dropped
  // so that the checks below begin from a known point.
  app_.ads().init("0123456ab");
  app_.frames(60);
  events.clear();
  int frames = 0;

  // A hold answers after the frame that told the game.
  EXPECT_FALSE(send({{"cmd", "ads"}, {"available", false}, {"id", 2}}));
  EXPECT_EQ(finish(frames)["available"], false);
  EXPECT_EQ(events, std::vector<std::string>{"unavailable"});
  EXPECT_FALSE(send({{"cmd", "ads"}, {"available", true}, {"id", 3}}));
  // "held" is now true rather than null: availability stays forced on for the clips that follow.
  EXPECT_EQ(finish(frames)["held"], true);

  events.clear();
  app_.ads().show("DefaultRewardedVideo");
  EXPECT_FALSE(send({{"cmd", "ads"}, {"action", "finish"}, {"id", 4}}));
  Json finished = finish(frames);
  EXPECT_EQ(finished["rewarded"], true);
  // 900 frames are 15 s at 60 frames a second: finish lets the clip run and replies at the end,
  // where the reward comes before the closing.
  EXPECT_GE(frames, 900);  // played on screen to its end
  EXPECT_EQ(events,
            (std::vector<std::string>{"opened", "unavailable", "rewarded DefaultRewardedVideo",
                                      "closed", "available"}));

  events.clear();
  app_.ads().show("DefaultRewardedVideo");
  app_.frames(60);
  EXPECT_FALSE(send({{"cmd", "ads"}, {"action", "close"}, {"id", 5}}));
  EXPECT_EQ(finish(frames)["rewarded"], false);
  // After 60 frames of playing, close takes effect within one frame, and the event list lacks the
  // "rewarded" entry.
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(events, (std::vector<std::string>{"opened", "unavailable", "closed", "available"}));

  events.clear();
  app_.ads().show("DefaultRewardedVideo");
  // No frame has run since show(), so the first request fails that pending show. The second finds
  // it already taken and is kept for the next show, which gives the two equal failures compared
  // below.
  EXPECT_EQ((*send({{"cmd", "ads"}, {"action", "fail"}}))["failed"], "pending");
  EXPECT_EQ((*send({{"cmd", "ads"}, {"action", "fail"}}))["failed"], "next");
  app_.frame();
  app_.ads().show("DefaultRewardedVideo");
  app_.frame();
  const std::string failed = std::string("failed: ") + PromoVideo::kInjectedFailure;
  EXPECT_EQ(events, (std::vector<std::string>{failed, failed}));
  app_.ads().show("DefaultRewardedVideo");
  app_.frame();
  // With no injected failure left, this show reached the screen in one frame, and from then on
  // fail is refused.
  EXPECT_EQ((*send({{"cmd", "ads"}, {"action", "fail"}}))["error"],
            "a video is on screen and can no longer fail: finish or close it");

  // Swapping in another kind of provider shows that the command checks what is installed and
  // refuses instead of acting on it.
  app_.setAds(std::make_unique<ScriptedVideo>());
  EXPECT_EQ((*send({{"cmd", "ads"}}))["error"],
            "the ads command drives the promotional video provider only");
}

TEST_F(AutomationTest, OpenedListsTheAddressesHandedToTheSystem) {
  std::string error;
  EXPECT_TRUE(app_.openUrl("https://apps.example.com/appli/privacy/en/", error));
  // The refused address must not appear in the list below, which holds the two accepted ones in
  // the order they were opened.
  EXPECT_FALSE(app_.openUrl("file:///etc/passwd", error));
  EXPECT_TRUE(app_.openUrl("mailto:help@example.com?subject=Hello there", error));
  auto r = send({{"cmd", "opened"}, {"id", 1}});
  ASSERT_TRUE(r);
  // The list shows addresses as they were handed over, after cleaning: the space in the subject
  // has become %20.
  EXPECT_EQ((*r)["urls"], (Json{"https://apps.example.com/appli/privacy/en/",
                                "mailto:help@example.com?subject=Hello%20there"}));
}

TEST_F(AutomationTest, QuitRepliesThenEndsTheApp) {
  auto r = send({{"cmd", "quit"}, {"id", 1}});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["ok"], true);
  // The command only sets the request to quit, so the reply is already out while the app object is
  // still alive.
  EXPECT_TRUE(app_.quitRequested());
}

}  // namespace
}  // namespace tv
