// Room events as lines of text (see room_event_log.hpp).
#include "engine/net/room_event_log.hpp"

#include <iterator>

#include <fmt/format.h>

namespace tv {
namespace {
// Appends one line to `lines` for each listener callback, so the order of the vector is the order
// in which events were delivered. Property sets go through describeProps(), which has text()
// format each value by the type it holds: integer, float, or otherwise string. has() and
// starting() then search the accumulated lines, which nothing here clears.
std::string text(const RoomValue& v) {
  if (const auto* i = std::get_if<std::int32_t>(&v)) return std::to_string(*i);
  if (const auto* f = std::get_if<float>(&v)) return fmt::format("{}", *f);
  return std::get<std::string>(v);
}
}  // namespace

std::string describeProps(const RoomProps& props) {
  std::string out;
  for (const auto& [k, v] : props) {
    // Each entry adds at least its "=", so `out` is empty just before the first one and no
    // separator leads or trails.
    if (!out.empty()) out += ' ';
    out.append(k).append("=").append(text(v));
  }
  return out;
}

bool RoomEventLog::has(const std::string& line) const {
  for (const auto& l : lines)
    if (l == line) return true;
  return false;
}

// Compares raw text, so "left 1" also finds "left 12", and an empty prefix returns every line.
std::vector<std::string> RoomEventLog::starting(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.starts_with(prefix)) out.push_back(l);
  return out;
}

void RoomEventLog::OnConnectedToMaster() {
  lines.push_back("connected");
}
void RoomEventLog::OnDisconnected(DisconnectCause cause) {
  lines.push_back(std::string("disconnected ") + toString(cause));
}
void RoomEventLog::OnCreatedRoom() {
  lines.push_back("created");
}
void RoomEventLog::OnCreateRoomFailed(const std::string& cause) {
  lines.push_back("create failed " + cause);
}
void RoomEventLog::OnJoinedRoom() {
  lines.push_back("joined");
}
void RoomEventLog::OnJoinRandomFailed(const std::string& cause) {
  lines.push_back("join random failed " + cause);
}
void RoomEventLog::OnJoinRoomFailed(const std::string& cause) {
  lines.push_back("join failed " + cause);
}
void RoomEventLog::OnPlayerEnteredRoom(const RoomPlayer& player) {
  lines.push_back(fmt::format("entered {} {}", player.actor, player.nickname));
}
void RoomEventLog::OnPlayerPropertiesUpdate(const RoomPlayer& player, const RoomProps& changed) {
  lines.push_back(fmt::format("props {} {}", player.actor, describeProps(changed)));
}
void RoomEventLog::OnPlayerLeftRoom(const RoomPlayer& player) {
  lines.push_back(fmt::format("left {}", player.actor));
}
void RoomEventLog::OnRoomPropertiesUpdate(const RoomProps& changed) {
  lines.push_back("room " + describeProps(changed));
}
void RoomEventLog::OnRpc(int sender, const std::string& name, const std::vector<RpcArg>& args) {
  // Arguments follow in call order, each formatted as the int or float it holds; without arguments
  // the line ends at the name.
  std::string line = fmt::format("rpc {} {}", sender, name);
  for (const auto& a : args)
    std::visit([&](auto v) { fmt::format_to(std::back_inserter(line), " {}", v); }, a);
  lines.push_back(std::move(line));
}

}  // namespace tv
