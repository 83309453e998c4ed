#pragma once
// The whole headless game on an in-process room service, with the other
// device played by the test: a second client of the same hub that publishes
// what a device publishes and sends the calls a device sends. The game's
// client is polled by the App each frame; the other device's right after.
// Virtual time only: each frame is 1/60 s.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/app/app.hpp"
#include "engine/net/local_rooms.hpp"
#include "engine/net/room_event_log.hpp"
#include "game/ads/cmn_mng.hpp"
#include "game/data/data_mng.hpp"
#include "game/match/gm_mng.hpp"
#include "game/online/net_mng.hpp"
#include "game/online/online_mng.hpp"
#include "game/talvorine_game.hpp"
#include "game/ui/modal_mng.hpp"
#include "tests/game/game_fixture.hpp"

namespace talvorine::testing {

// The other device: its client, and every event it heard as a line.
struct Peer : tv::RoomEventLog {
  std::unique_ptr<tv::LocalRoomClient> client;

  void connect(const std::string& nickname, int id, const std::string& data) {
    client->setListener(this);
    client->setNickname(nickname);
    client->setLocalProperties(
        {{"ID", id}, {"State", std::string("wait")}, {"Data", data}, {"Limit", 300.0f}});
    client->connect({.url = "", .appVersion = "4", .region = ""});
  }
  void state(const std::string& s) { client->setLocalProperties({{"State", s}}); }
  void rpc(const std::string& name, std::vector<tv::RpcArg> args) { client->rpc(name, args); }
  int actor() const { return client->localPlayer().actor; }
  // The "State" the game's player last published, as this device heard it.
  std::string gameState() const {
    for (const auto& p : client->others())
      if (const auto* v = tv::findRoomProp(p.props, "State"))
        if (const auto* s = std::get_if<std::string>(v)) return *s;
    return "";
  }
};

class NetTest : public GameTest<TalvorineGame> {
 protected:
  // The game on the start menu, its player `Name` (id `id`) with rank 12,
  // ball 3, stage 6, background 7; the other device ready to connect.
  void open(int id = 501, const std::string& rooms = "ws://rooms.test/rooms") {
    fresh();
    // A case may open several games in turn on the one hub.
    hub.setMaxCcu(0);
    hub.setConnectsFail(false);
    peer.client = hub.client();
    peer.lines.clear();
    app->setRooms(hub.client());
    GameOptions options;
    options.rooms = rooms;
    launch(std::make_unique<TalvorineGame>(options));
    ASSERT_TRUE(runUntil([&] { return !shown("CvrImage"); }, 5));
    tap("StartButton");
    ASSERT_TRUE(runUntil([&] { return shown("StartMenus") && !CmnMng::processFlag; }, 5));
    auto& u = DataMng::UserData;
    u.Name = "Mika";
    u.ID = id;
    u.Rank = 12;
    u.BallNo = 3;
    u.StageNo = 6;
    u.BackNo = 7;
    DataMng::mng->Save(false);
  }
  // One frame of the game, then the other device hears what came.
  void frame() {
    app->frame();
    peer.client->poll();
  }
  template <class Pred>
  bool runUntil(Pred done, float seconds = 30.0f) {
    for (int i = 0; i < static_cast<int>(seconds * 60.0f) && !done(); ++i) frame();
    return done();
  }
  void run(float seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 60.0f + 0.5f); ++i) frame();
  }
  double now() const { return app->clock().time(); }
  GmMng& gm() { return game->gm(); }

  // The other device hosts a random room with first side `turn`, then the
  // game presses the online button and joins it.
  void gameJoins(int turn = 2, const std::string& nickname = "Rex", int id = 902,
                 const std::string& data = "40,5,9,11") {
    peer.connect(nickname, id, data);
    frame();
    peer.client->createRoom("", {.maxPlayers = 2, .visible = true, .props = {{"turn", turn}}});
    frame();
    tap("OnlineMatchBtn");
    ASSERT_TRUE(runUntil([&] { return !peer.starting("entered").empty(); }, 2));
  }
  // The game finds no room and (never falling back) creates one; the other
  // device joins it.
  void gameHosts(const std::string& nickname = "Rex", int id = 902,
                 const std::string& data = "40,5,9,11") {
    NetMng::mng->guestOfflineRate = 0;
    tap("OnlineMatchBtn");
    ASSERT_TRUE(runUntil([&] { return hub.rooms().size() == 1; }, 2));
    peer.connect(nickname, id, data);
    frame();
    peer.client->joinRandomRoom();
    ASSERT_TRUE(runUntil([&] { return peer.has("joined"); }, 2));
  }
  // Both devices "play": the start wait, then the match, ready for a tap.
  void startMatch() {
    ASSERT_TRUE(runUntil([&] { return peer.gameState() == "play"; }, 2));
    peer.state("play");
    ASSERT_TRUE(runUntil([] { return GmMng::playFlag && !CmnMng::processFlag; }, 5))
        << "the match did not start";
  }
  bool alertShown(const std::string& type) const {
    return ModalMng::mng->IsShown() && ModalMng::mng->contType == "Alert" &&
           ModalMng::AlertType == type;
  }

  tv::LocalRoomHub hub;
  Peer peer;
};

}  // namespace talvorine::testing
