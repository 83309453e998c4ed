#pragma once
// A listener that writes each room event as one short line, for tests and
// traces: "connected", "disconnected MaxCcu", "created", "create failed
// NameTaken", "joined", "join random failed NoMatch", "join failed NotFound",
// "entered 2 bob", "props 2 State=play", "left 2", "room turn=1",
// "rpc 1 PutBallRPC 5 1.5".
#include <string>
#include <vector>

#include "engine/net/room_client.hpp"

namespace tv {

class RoomEventLog : public RoomListener {
 public:
  std::vector<std::string> lines;

  // Whether a line equal to `line` was written.
  bool has(const std::string& line) const;
  // The lines that start with `prefix`, in order.
  std::vector<std::string> starting(const std::string& prefix) const;

  void OnConnectedToMaster() override;
  void OnDisconnected(DisconnectCause cause) override;
  void OnCreatedRoom() override;
  void OnCreateRoomFailed(const std::string& cause) override;
  void OnJoinedRoom() override;
  void OnJoinRandomFailed(const std::string& cause) override;
  void OnJoinRoomFailed(const std::string& cause) override;
  void OnPlayerEnteredRoom(const RoomPlayer& player) override;
  void OnPlayerPropertiesUpdate(const RoomPlayer& player, const RoomProps& changed) override;
  void OnPlayerLeftRoom(const RoomPlayer& player) override;
  void OnRoomPropertiesUpdate(const RoomProps& changed) override;
  void OnRpc(int sender, const std::string& name, const std::vector<RpcArg>& args) override;
};

// "k=v k2=v2" in the order of the set.
std::string describeProps(const RoomProps& props);

}  // namespace tv
