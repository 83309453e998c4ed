// Pole presses, slides and releases, and the orbiting camera.
#include <cmath>

#include "tests/game/match_fixture.hpp"

namespace talvorine::testing {
namespace {

// Drives poles and camera by touches and checks which gestures become moves. A press records the
// pole, a release on that same pole plays it, and a drag turns the camera instead. The tests read
// the move history and the static press, turn and lock flags that the input code shares with the
// match. Each gesture is followed by land() before the history is read, and the rotater is also
// tested alone for its angle limits and position.
TEST_F(MatchFixture, SlideToAnotherPoleAndReleaseMakesNoMove) {
  press(0);
  slide(1);
  release(1);
  land();
  EXPECT_TRUE(gm().PutHistory.empty());
  EXPECT_FALSE(UiMng::clickFlag);
  EXPECT_FALSE(CmnMng::processFlag);

  // Sliding back onto the pressed pole before releasing makes the move.
  press(0);
  slide(1);
  slide(0);
  release(0);
  land();
  EXPECT_EQ(gm().PutHistory, std::vector<int>{0});
}

TEST_F(MatchFixture, SecondPressWhilePressingIsIgnored) {
  press(0);
  ASSERT_TRUE(UiMng::clickFlag);
  // A second finger is not routed; the pole's own handler ignores it as well.
  tv::Object* pole1 = game->board().poles[1];
  // Calls the handler directly, since a touch sent through the App would not reach it. The pressed
  // pole must stay the first one, or the release on it would not count as a move.
  pole1->onPointer({tv::PointerEventType::Pressed, {}, 2});
  EXPECT_EQ(UiMng::tapObj.get(), game->board().poles[0]);
  release(0);
  land();
  EXPECT_EQ(gm().PutHistory, std::vector<int>{0});
}

TEST_F(MatchFixture, ReleaseOnAFullPoleMakesNoMoveAndLeavesTheLockFree) {
  for (int i = 0; i < 4; ++i) play(6);
  ASSERT_EQ(gm().PoleCnt[6], 4);
  // Kept for comparison, because a refused move must not pass the turn to the other side either.
  int turn = GmMng::turnNo;
  tap(6);
  land();
  EXPECT_EQ(gm().PutHistory.size(), 4u);
  EXPECT_EQ(GmMng::turnNo, turn);
  EXPECT_FALSE(CmnMng::processFlag);
}

TEST_F(MatchFixture, ReleaseOnTheOtherSidesTurnLocksWithoutSoundOrMove) {
  start("pvc");
  GmMng::playerTurn = 2;
  GmMng::rivalTurn = 1;
  GmMng::turnNo = 1;
  // Clears earlier sounds, so the empty list below speaks for this tap alone.
  audio().played.clear();
  tap(4);
  land();
  EXPECT_TRUE(gm().PutHistory.empty());
  EXPECT_TRUE(audio().played.empty());
  EXPECT_TRUE(CmnMng::processFlag);
  gm().ChangeTurn();  // the turn display releases the lock
  EXPECT_FALSE(CmnMng::processFlag);
}

TEST_F(MatchFixture, DragFromAPoleTurnsTheCameraAndMakesNoMove) {
  auto& cam = game->camera();
  tv::Vec3 before = game->board().camera->position;
  tv::Vec2 from = at(5);
  press(5);
  // Ten steps of 30 pixels make 300, which is 30 degrees. Dragging right lowers the azimuth, so it
  // goes from 90 to 60.
  for (int i = 1; i <= 10; ++i)
    touch(tv::InputEvent::Type::TouchMove, {from.x + 30.0f * static_cast<float>(i), from.y});
  touch(tv::InputEvent::Type::TouchUp, {from.x + 300, from.y});
  land();
  EXPECT_TRUE(gm().PutHistory.empty());
  // 300 pixels to the right at 0.1 degree a pixel.
  EXPECT_NEAR(cam.azimuthalAngle, 60.0f, 1e-3);
  EXPECT_FALSE(game->board().camera->position == before);
}

TEST(CameraRotater, ClampsPolarAndWrapsAzimuth) {
  tv::App app(tv::AppConfig::testing());
  tv::Camera camera;
  CameraRotater r(&camera);
  struct Case {
    float az, x, expectAz;
  } cases[] = {{90, 100, 80}, {5, 100, 355}, {355, -100, 5}, {0, 3600, 0}, {90, -2700, 0}};
  // The angle changes by -x / 10 and then wraps: 5 - 10 = -5 becomes 355, 355 + 10 = 365 becomes
  // 5, and 90 + 270 = 360 becomes 0.
  for (const auto& c : cases) {
    r.azimuthalAngle = c.az;
    r.updateAngle(c.x, 0);
    EXPECT_NEAR(r.azimuthalAngle, c.expectAz, 1e-3) << c.az << " moved by " << c.x;
    EXPECT_GE(r.azimuthalAngle, 0.0f);
    EXPECT_LE(r.azimuthalAngle, 360.0f);
  }
  r.init();
  r.updateAngle(0, 0);
  EXPECT_FLOAT_EQ(r.polarAngle, 100) << "the 90 of set-up is clamped at the first drag";
  // A negative y raises the polar angle. These drags are worth 1000 degrees each way, so the
  // results are the limits themselves, 170 and 100.
  r.updateAngle(0, -10000);
  EXPECT_FLOAT_EQ(r.polarAngle, 170);
  r.updateAngle(0, 10000);
  EXPECT_FLOAT_EQ(r.polarAngle, 100);
  EXPECT_TRUE(r.tap);
}

TEST(CameraRotater, PositionFollowsTheAngles) {
  tv::App app(tv::AppConfig::testing());
  tv::Camera camera;
  CameraRotater r(&camera);
  r.azimuthalAngle = 0;
  r.polarAngle = 120;
  r.updatePosition({1, 2, 3});
  // The camera lies 120 units from the target, on the negative side. With azimuth 0 the z offset
  // vanishes, x is 1 - 120 * 0.866 = -102.9 and y is 2 + 120 * 0.5 = 62.
  float d = -120, s = std::sin(tv::deg2rad(120)), c = std::cos(tv::deg2rad(120));
  EXPECT_NEAR(camera.position.x, 1 + d * s, 1e-3);
  EXPECT_NEAR(camera.position.y, 2 + d * c, 1e-3);
  EXPECT_NEAR(camera.position.z, 3, 1e-3);
}

TEST_F(MatchFixture, CameraIsFixedAfterTheMatchWhileLocked) {
  // The sides alternate, so the first one gets moves 1, 3, 5 and 7, stacks four on pole 0 and ends
  // the match.
  for (int pole : {0, 1, 0, 1, 0, 1, 0}) play(pole);
  ASSERT_FALSE(GmMng::playFlag);
  CmnMng::processFlag = true;
  auto& cam = game->camera();
  float az = cam.azimuthalAngle;
  touch(tv::InputEvent::Type::TouchDown, {300, 500});
  // These 100 pixels would turn the camera by 10 degrees if it were free.
  touch(tv::InputEvent::Type::TouchMove, {400, 500});
  touch(tv::InputEvent::Type::TouchUp, {400, 500});
  EXPECT_FLOAT_EQ(cam.azimuthalAngle, az);
}

}  // namespace
}  // namespace talvorine::testing
