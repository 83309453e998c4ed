// The protocol half of every room client: requests to messages, server
// messages to the local view and the listener (see protocol_room_client.hpp).
#include "engine/net/protocol_room_client.hpp"

#include <algorithm>

#include "engine/core/log.hpp"

namespace tv {

namespace rooms = tvp::rooms;

namespace {
// Runs the session logic that the transports share. Requests are checked and handed to send(),
// while what the transport receives waits in inbox_ until poll() takes it out, updates the local
// view and then calls the listener. The phase goes from Idle through Connecting to Connected, and
// reset() brings it back to Idle. room_ and members_ describe the joined room, and local_ is the
// player's own record, which outlives rooms and connections. Transports supply open(), send() and
// close(), with pump() and flush() around each delivery.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

bool ProtocolRoomClient::connect(const RoomConnectOptions& options) {
  if (busy()) {
    log::info("rooms: connect ignored, a connection is up or under way");
    return false;
  }
  // Stored before open(), because the transport builds its hello from these options.
  options_ = options;
  phase_ = Phase::Connecting;
  local_.actor = 0;
  // A transport that cannot start queues an Ended, so true only means that the attempt began; the
  // outcome comes through poll().
  open();
  return true;
}

void ProtocolRoomClient::disconnect() {
  if (!busy()) return;
  reset();
  // Added after reset(), which empties the inbox. It is a Notice and not an Ended, because
  // deliver() drops events once the phase is Idle.
  inbox_.push_back(Notice{DisconnectCause::ClientLeft});
}

// Shared by disconnect() and endSession(). The transport closes first, and local_ keeps its
// nickname and properties for the next hello.
void ProtocolRoomClient::reset() {
  close();
  leaveView();
  phase_ = Phase::Idle;
  local_.actor = 0;
  inbox_.clear();  // what the ended connection had sent is no longer news
}

bool ProtocolRoomClient::requireConnected(const char* what) const {
  if (connected()) return true;
  log::warn("rooms: {} dropped, not connected", what);
  return false;
}

bool ProtocolRoomClient::requireRoom(const char* what) const {
  if (connected() && room_) return true;
  log::warn("rooms: {} dropped, not in a room", what);
  return false;
}

void ProtocolRoomClient::joinRandomRoom() {
  if (requireConnected("random join")) send(rooms::JoinRandom{});
}

void ProtocolRoomClient::createRoom(const std::string& name, const RoomOptions& options) {
  if (!requireConnected("room creation")) return;
  // The server ends a connection that sends these; the caller hears a failure.
  if ((!name.empty() && !rooms::validRoomName(name)) || options.maxPlayers < 1 ||
      options.maxPlayers > rooms::kMaxPlayers)
    return refuse(rooms::Op::CreateRoom);
  send(rooms::CreateRoom{.name = name,
                         .maxPlayers = options.maxPlayers,
                         .visible = options.visible,
                         .props = options.props});
}

void ProtocolRoomClient::joinRoom(const std::string& name) {
  if (!requireConnected("room join")) return;
  if (!rooms::validRoomName(name)) return refuse(rooms::Op::JoinRoom);
  send(rooms::JoinRoom{.name = name});
}

// Queues the same Failed message a server would send, so the caller gets its usual failure
// callback from poll() and not from inside the request.
void ProtocolRoomClient::refuse(rooms::Op op) {
  log::warn("rooms: request {} refused here, its room name or size is not valid",
            static_cast<int>(op));
  queue(rooms::ServerMessage{rooms::Failed{.op = op, .cause = rooms::cause::kInvalid}});
}

void ProtocolRoomClient::leaveRoom() {
  if (!requireRoom("leave")) return;
  // Goes out before the view is cleared. From then on requireRoom() refuses a second leave, and
  // room events are ignored because room_ is empty.
  send(rooms::Leave{});
  // The room's messages still under way until Left are of no interest.
  leaveView();
}

void ProtocolRoomClient::setNickname(const std::string& nickname) {
  // Kept even without a connection; hello() then carries it to the server.
  local_.nickname = nickname;
  syncLocal();
  if (connected()) send(rooms::SetPlayer{.nickname = nickname, .props = {}});
}

void ProtocolRoomClient::setLocalProperties(const RoomProps& props) {
  // Merged into the local record first; if that is refused, nothing is sent.
  if (!rooms::mergeProps(local_.props, props)) {
    log::warn("rooms: player properties dropped, more than {} keys", rooms::kMaxProps);
    return;
  }
  syncLocal();
  if (connected()) send(rooms::SetPlayer{.nickname = std::nullopt, .props = props});
}

void ProtocolRoomClient::setRoomOpen(bool open) {
  // room_ is not touched here: the flag changes when the server's RoomChanged comes back.
  if (requireRoom("room open flag")) send(rooms::SetRoom{.open = open, .props = {}});
}

void ProtocolRoomClient::rpc(const std::string& name, const std::vector<RpcArg>& args) {
  if (!requireRoom("remote call")) return;
  // The log line shows at most 32 characters of the name, as it may be of any length.
  if (name.empty() || name.size() > rooms::kMaxCallName || args.size() > rooms::kMaxCallArgs) {
    log::warn("rooms: remote call {:.32} dropped, name or arguments out of bounds", name);
    return;
  }
  send(rooms::Rpc{.payload = rooms::encodeCall({.name = name, .args = args})});
}

std::vector<RoomPlayer> ProtocolRoomClient::others() const {
  std::vector<RoomPlayer> out;
  for (const auto& p : members_)
    if (!p.isLocal) out.push_back(p);
  return out;
}

std::vector<RoomPlayer> ProtocolRoomClient::players() const {
  return members_;
}

rooms::Hello ProtocolRoomClient::hello() const {
  return {.protocol = rooms::kProtocolVersion,
          .appVersion = options_.appVersion,
          .region = options_.region,
          .nickname = local_.nickname,
          .props = local_.props};
}

void ProtocolRoomClient::poll() {
  // Comes before the count below, so what the transport receives now is delivered in this same
  // poll().
  pump();
  // Only what had arrived: a reply to a request made in a callback waits for
  // the next poll, as it would on the network.
  for (std::size_t n = inbox_.size(); n > 0 && !inbox_.empty(); --n) {
    // Moved out before any callback runs, so clearing the inbox cannot destroy the item being
    // handled.
    auto item = std::move(inbox_.front());
    inbox_.pop_front();
    if (auto* notice = std::get_if<Notice>(&item)) {
      if (listener_) listener_->OnDisconnected(notice->cause);
    } else {
      deliver(std::get<Event>(item));
    }
  }
  // Sends the requests that the callbacks queued, together.
  flush();
}

void ProtocolRoomClient::deliver(Event& event) {
  if (phase_ == Phase::Idle) return;  // a straggler of an ended connection
  if (auto* ended = std::get_if<Ended>(&event)) {
    endSession(ended->cause);
    return;
  }
  handle(std::get<rooms::ServerMessage>(event));
}

void ProtocolRoomClient::endSession(DisconnectCause cause) {
  // Resets before the callback, so a listener may call connect() again from OnDisconnected.
  reset();
  if (listener_) listener_->OnDisconnected(cause);
}

void ProtocolRoomClient::handle(rooms::ServerMessage& message) {
  RoomListener* l = listener_;
  std::visit(Overload{
                 [&](rooms::Welcome& m) {
                   // A second Welcome changes nothing.
                   if (phase_ != Phase::Connecting) return;
                   // Set before the callback, so that a join requested in OnConnectedToMaster
                   // passes requireConnected().
                   phase_ = Phase::Connected;
                   local_.actor = m.actor;
                   syncLocal();
                   if (l) l->OnConnectedToMaster();
                 },
                 [&](rooms::Bye& m) {
                   log::info("rooms: the server ended the connection ({:.32})", m.cause);
                   // Only the user limit has a cause of its own; any other Bye, such as one for
                   // the protocol version, reads as ServerClosed.
                   endSession(m.cause == rooms::cause::kMaxCcu ? DisconnectCause::MaxCcu
                                                               : DisconnectCause::ServerClosed);
                 },
                 [&](rooms::Joined& m) { handle(m); },
                 [&](rooms::Created&) {
                   if (l) l->OnCreatedRoom();
                 },
                 [&](rooms::Failed& m) { handle(m); },
                 [&](rooms::PlayerEntered& m) {
                   // Skips events for a room already left, our own entry, and a player already
                   // listed, so each actor appears once.
                   if (!room_ || m.player.actor == local_.actor || findPlayer(m.player.actor))
                     return;
                   members_.push_back({.actor = m.player.actor,
                                       .nickname = std::move(m.player.nickname),
                                       .props = std::move(m.player.props),
                                       .isLocal = false});
                   room_->playerCount = static_cast<int>(members_.size());
                   if (l) l->OnPlayerEnteredRoom(members_.back());
                 },
                 [&](rooms::PlayerChanged& m) { handle(m); },
                 [&](rooms::PlayerLeft& m) {
                   auto it = std::find_if(members_.begin(), members_.end(),
                                          [&](const RoomPlayer& p) { return p.actor == m.actor; });
                   if (!room_ || it == members_.end() || it->isLocal) return;
                   // Kept for the callback, which runs when the list and the count no longer
                   // include this player.
                   RoomPlayer gone = std::move(*it);
                   members_.erase(it);
                   room_->playerCount = static_cast<int>(members_.size());
                   if (l) l->OnPlayerLeftRoom(gone);
                 },
                 [&](rooms::RoomChanged& m) {
                   if (!room_) return;
                   if (m.open) room_->open = *m.open;
                   rooms::mergeProps(room_->props, m.changed);
                   if (l) l->OnRoomPropertiesUpdate(m.changed);
                 },
                 [&](rooms::RpcEvent& m) { handle(m); },
                 [&](rooms::Left&) { leaveView(); },
             },
             message);
}

// Rebuilds the view from scratch. playerCount starts at 0 and is set from members_ once the list
// is complete, before the listener hears of the room.
void ProtocolRoomClient::handle(rooms::Joined& m) {
  room_ = RoomInfo{.name = m.room,
                   .playerCount = 0,
                   .maxPlayers = m.maxPlayers,
                   .open = m.open,
                   .visible = m.visible,
                   .props = std::move(m.props)};
  members_.clear();
  for (auto& p : m.players) {
    // The local player's own record stays the authority for its properties.
    if (p.actor == local_.actor) {
      local_.nickname = std::move(p.nickname);  // as the server cleaned it
      members_.push_back(local_);
    } else {
      members_.push_back({.actor = p.actor,
                          .nickname = std::move(p.nickname),
                          .props = std::move(p.props),
                          .isLocal = false});
    }
  }
  // Makes sure the local player is in the list even if the server's list left it out.
  if (!findPlayer(local_.actor)) members_.push_back(local_);
  room_->playerCount = static_cast<int>(members_.size());
  if (listener_) listener_->OnJoinedRoom();
}

void ProtocolRoomClient::handle(rooms::PlayerChanged& m) {
  if (!room_) return;
  RoomPlayer* p = findPlayer(m.actor);
  if (!p) return;
  // Our own properties are not merged from the echo. If a property is set to 1 and then to 2, the
  // echo of the 1 arrives when local_ already holds 2, and merging it would bring back the old
  // value.
  if (p->isLocal) {
    // The echo of our own change: the record holds it already, but the
    // nickname is the server's cleaned one.
    if (m.nickname) local_.nickname = std::move(*m.nickname);
    // Copies local_ over the entry that p points to, so the callback below gets the current
    // record.
    syncLocal();
  } else {
    if (m.nickname) p->nickname = std::move(*m.nickname);
    // Only the changed keys are sent, so they are merged into what is known of this player.
    if (!rooms::mergeProps(p->props, m.changed))
      log::warn("rooms: player {} has more than {} properties", m.actor, rooms::kMaxProps);
  }
  if (listener_) listener_->OnPlayerPropertiesUpdate(*p, m.changed);
}

void ProtocolRoomClient::handle(const rooms::RpcEvent& m) {
  if (!room_) return;
  // A call that does not decode is dropped alone; the connection and the room stay.
  auto call = rooms::decodeCall(m.payload);
  if (!call) {
    log::warn("rooms: a remote call from player {} does not decode; dropped", m.sender);
    return;
  }
  if (listener_) listener_->OnRpc(m.sender, call->name, call->args);
}

void ProtocolRoomClient::handle(const rooms::Failed& m) {
  log::info("rooms: request {} failed ({:.32})", static_cast<int>(m.op), m.cause);
  if (!listener_) return;
  switch (m.op) {
    case rooms::Op::JoinRandom:
      listener_->OnJoinRandomFailed(m.cause);
      break;
    case rooms::Op::JoinRoom:
      listener_->OnJoinRoomFailed(m.cause);
      break;
    case rooms::Op::CreateRoom:
      listener_->OnCreateRoomFailed(m.cause);
      break;
    // The other operations have no failure callback, so their refusal is only logged.
    default:
      break;
  }
}

void ProtocolRoomClient::leaveView() {
  room_.reset();
  members_.clear();
}

// The pointer holds only until members_ changes. Null means the actor is not in the view.
RoomPlayer* ProtocolRoomClient::findPlayer(int actor) {
  for (auto& p : members_)
    if (p.actor == actor) return &p;
  return nullptr;
}

// members_ holds a copy of local_, so every change to local_ needs this call. Outside a room there
// is no copy and nothing happens.
void ProtocolRoomClient::syncLocal() {
  for (auto& p : members_)
    if (p.isLocal) p = local_;
}

}  // namespace tv
