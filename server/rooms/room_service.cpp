// The room service: each client message checked and handled, rooms made,
// found and deleted, the counts kept; and the HttpServer-facing shell.
#include "server/rooms/room_service.hpp"

#include <algorithm>
#include <random>

#include <spdlog/spdlog.h>

#include "protocol/text.hpp"
#include "server/rooms/service_impl.hpp"
#include "server/rooms/session.hpp"

namespace tvs::rooms {

namespace wire = tvp::rooms;
namespace cause = tvp::rooms::cause;
using Clock = std::chrono::steady_clock;

namespace {

// Takes each connection from `open` to `close`: `receiveFrame` decodes and rate-limits, `handle`
// insists on a Hello first and then dispatches by message type. A join claims a seat in the
// directory before `enter` puts the peer into the Room, and a request that cannot be met is
// answered through `fail`, while a breach of the protocol ends the peer. `mutex_` guards the maps
// of peers and rooms and is not held while a room is entered, left or summarised. `RoomService`
// forwards to the shared `Impl`, and `LocalRoomServer` wraps it in a small HTTP server.
const char* opName(wire::Op op) {
  switch (op) {
    case wire::Op::Hello:
      return "Hello";
    case wire::Op::SetPlayer:
      return "SetPlayer";
    case wire::Op::JoinRandom:
      return "JoinRandom";
    case wire::Op::CreateRoom:
      return "CreateRoom";
    case wire::Op::JoinRoom:
      return "JoinRoom";
    case wire::Op::SetRoom:
      return "SetRoom";
    case wire::Op::Rpc:
      return "Rpc";
    case wire::Op::Leave:
      return "Leave";
    default:
      return "other";
  }
}

// `Claim::Ok` would fall into the default and read as not found, so callers rule it out first.
const char* claimCause(Claim claim) {
  switch (claim) {
    case Claim::NoMatch:
      return cause::kNoMatch;
    case Claim::Full:
      return cause::kFull;
    case Claim::Closed:
      return cause::kClosed;
    default:
      return cause::kNotFound;
  }
}

// Printable ASCII without spaces: a key that names a namespace.
bool validKey(std::string_view s) {
  if (s.empty() || s.size() > wire::kMaxKey) return false;
  // Bytes from 0x80 up fail whether `char` is signed or not: they are negative in the one case and
  // above 0x7E in the other.
  return std::all_of(s.begin(), s.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

}  // namespace

// Reports the first fault found, in the order below. `maxUsers` 0 passes and makes `hello` turn
// every client away. `hello` relies on the default region being in the list, since it looks up the
// substituted region like any other.
std::optional<std::string> checkSettings(const RoomSettings& s) {
  if (s.maxUsers < 0) return "the most concurrent users cannot be negative";
  if (s.regions.empty()) return "no region is served";
  for (const auto& r : s.regions)
    if (!validKey(r)) return "region \"" + r + "\" is not 1 to 32 printable characters";
  if (std::find(s.regions.begin(), s.regions.end(), s.defaultRegion) == s.regions.end())
    return "the default region \"" + s.defaultRegion + "\" is not among the regions";
  // The burst is the cap of the token bucket, and a message costs a whole token. A burst of 0.5
  // would never let the bucket reach 1, so every message would be refused.
  if (s.messageRate > 0 && s.messageBurst < 1) return "the message burst must be 1 or more";
  if (s.queueBytes < 2 * wire::kMaxFrame) return "the queue must hold two frames (8192 bytes)";
  if (s.helloTimeout.count() <= 0 || s.idleTimeout.count() <= 0 || s.pingTimeout.count() <= 0 ||
      s.handshakeTimeout.count() <= 0 || s.closeTimeout.count() <= 0)
    return "time-outs must be positive";
  return std::nullopt;
}

// `relays` is obtained from the member `metrics`, so `metrics` must be declared before it in the
// class: members are initialised in the order of declaration, not of this list.
RoomService::Impl::Impl(RoomSettings s, std::shared_ptr<Metrics> m,
                        std::shared_ptr<RoomDirectory> d)
    : settings(std::move(s)),
      metrics(m ? std::move(m) : std::make_shared<Metrics>()),
      directory(d ? std::move(d) : std::make_shared<LocalRoomDirectory>()),
      relays(metrics->counter("rooms_relays_total")) {}

std::shared_ptr<Peer> RoomService::Impl::open(boost::asio::any_io_executor executor) {
  // The callback captures the shared metrics rather than `this`, so a peer can still count a
  // refusal without needing the `Impl`.
  auto peer = std::make_shared<Peer>(
      std::move(executor), settings.queueBytes, [m = metrics](std::string_view why) {
        m->count("rooms_refused_total{cause=\"" + std::string(why) + "\"}");
      });
  {
    std::lock_guard lock(mutex_);
    peers_.emplace(peer.get(), peer);
  }
  // Checked after the peer is registered. `stopping` sets the flag before it walks `peers_`, so a
  // peer that opens meanwhile is caught by the walk or by this check; testing the flag before
  // registering would leave a gap between the two.
  if (isStopping.load()) peer->end(cause::kShutdown);
  return peer;
}

void RoomService::Impl::stopping() {
  isStopping.store(true);
  std::lock_guard lock(mutex_);
  // The map holds weak pointers, so a peer that is already gone is skipped. `end` runs with
  // `mutex_` held and must not come back into a method that locks it.
  for (const auto& [raw, weak] : peers_)
    if (auto peer = weak.lock()) peer->end(cause::kShutdown);
}

void RoomService::Impl::cut() {
  std::lock_guard lock(mutex_);
  for (const auto& [raw, weak] : peers_)
    if (auto peer = weak.lock()) peer->cut();
}

void RoomService::Impl::close(const std::shared_ptr<Peer>& peer, std::string_view brokeBy) {
  // The slot and the count first: whoever hears of the departure sees them.
  if (peer->greeted) {
    users.fetch_sub(1);
    metrics->gaugeAdd("rooms_players", -1);
  }
  // A cause already recorded on the peer wins; `brokeBy` is counted only when there is none.
  if (peer->endCause().empty() && !brokeBy.empty())
    metrics->count("rooms_refused_total{cause=\"" + std::string(brokeBy) + "\"}");
  // `leave` may lock `mutex_` itself to drop the room, so the lock below is taken only afterwards.
  if (peer->room) leave(*peer, cause::kDisconnect, false);
  std::lock_guard lock(mutex_);
  peers_.erase(peer.get());
}

// A token bucket per peer, refilled by elapsed time when a message arrives, so no timer is needed.
// With rate 20 and burst 60, a peer left with 10 tokens that writes again after 0.25 s has 10 + 5
// = 15 and keeps 14. A long silence fills it to 60 and no further.
bool RoomService::Impl::takeToken(Peer& peer) {
  if (settings.messageRate <= 0) return true;
  const auto now = Clock::now();
  // The default time point marks a peer that has not sent anything yet; it starts with a full
  // bucket.
  if (peer.refilled == Clock::time_point{}) {
    peer.tokens = settings.messageBurst;
  } else {
    const double seconds = std::chrono::duration<double>(now - peer.refilled).count();
    peer.tokens = std::min(settings.messageBurst, peer.tokens + seconds * settings.messageRate);
  }
  // Moved forward even when the message is refused, so that the same stretch of time is not
  // credited twice.
  peer.refilled = now;
  if (peer.tokens < 1) return false;
  peer.tokens -= 1;
  return true;
}

void RoomService::Impl::receiveFrame(const std::shared_ptr<Peer>& peer, std::string_view frame) {
  std::string error;
  const bool ok = wire::decodeClientFrame(
      frame,
      [&](wire::ClientMessage&& message) {
        // If one frame yields several messages, those behind the one that ended the peer are
        // dropped here instead of being handled.
        if (peer->ending()) return;
        if (!takeToken(*peer)) {
          peer->end(cause::kRateLimited);
          return;
        }
        handle(peer, std::move(message));
      },
      &error);
  if (!ok && peer->end(cause::kProtocol))
    spdlog::debug("rooms: actor {} sent a bad frame: {}", peer->actor, error);
}

// Refuses one request and leaves the connection and its state as they are, unlike `end`. Operation
// and cause become metric labels, so both must come from fixed sets: text from a client would open
// a new series for each value.
void RoomService::Impl::fail(Peer& peer, wire::Op op, const char* why) {
  peer.send(encodeChunk(wire::Failed{op, why}));
  metrics->count(std::string("rooms_failed_total{op=\"") + opName(op) + "\",cause=\"" + why +
                 "\"}");
}

void RoomService::Impl::handle(const std::shared_ptr<Peer>& peer, wire::ClientMessage&& message) {
  if (!peer->greeted) {
    if (auto* hi = std::get_if<wire::Hello>(&message))
      hello(*peer, std::move(*hi));
    else
      peer->end(cause::kProtocol);
    return;
  }
  // The types are told apart at compile time, and the last two branches stand for Leave without
  // naming it. A message type added to the variant needs its own branch above them, or it would be
  // treated as a Leave.
  std::visit(
      [&](auto&& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, wire::Hello>)
          peer->end(cause::kProtocol);  // said twice
        else if constexpr (std::is_same_v<M, wire::SetPlayer>)
          setPlayer(*peer, std::move(m));
        else if constexpr (std::is_same_v<M, wire::JoinRandom>)
          joinRandom(peer);
        else if constexpr (std::is_same_v<M, wire::CreateRoom>)
          createRoom(peer, std::move(m));
        else if constexpr (std::is_same_v<M, wire::JoinRoom>)
          joinRoom(peer, m);
        else if constexpr (std::is_same_v<M, wire::SetRoom>)
          setRoom(*peer, std::move(m));
        else if constexpr (std::is_same_v<M, wire::Rpc>)
          rpc(*peer, m);
        else if (!peer->room)
          fail(*peer, wire::Op::Leave, cause::kNotInRoom);
        else
          leave(*peer, cause::kLeave, true);
      },
      std::move(message));
}

// Every check comes before the peer is changed. `greeted` is set only once a user slot is held,
// and `close` gives the slot back exactly when it is set, so the two must stay paired.
void RoomService::Impl::hello(Peer& peer, wire::Hello&& m) {
  if (isStopping.load()) {
    peer.end(cause::kShutdown);
    return;
  }
  if (m.protocol != wire::kProtocolVersion) {
    peer.end(cause::kVersion);
    return;
  }
  if (!validKey(m.appVersion) || !propsFit(m.props)) {
    peer.end(cause::kProtocol);
    return;
  }
  std::string region = m.region.empty() ? settings.defaultRegion : m.region;
  if (std::find(settings.regions.begin(), settings.regions.end(), region) ==
      settings.regions.end()) {
    peer.end(cause::kInvalid);
    return;
  }
  // Adding first and looking at the old value makes the claim atomic: with a limit of 2 and one
  // user, two Hellos at once read 1 and 2, and only the first gets in. `users` can therefore stand
  // above the limit for a moment.
  if (users.fetch_add(1) >= settings.maxUsers) {
    users.fetch_sub(1);
    peer.end(cause::kMaxCcu);
    return;
  }
  metrics->gaugeAdd("rooms_players", 1);
  peer.greeted = true;
  peer.actor = nextActor_.fetch_add(1);
  // `region` is copied here because the Welcome below moves it away.
  peer.ns = {std::move(m.appVersion), region};
  peer.nickname = tvp::text::cleanName(m.nickname);
  peer.props = std::move(m.props);
  peer.send(encodeChunk(wire::Welcome{peer.actor, std::move(region)}));
}

void RoomService::Impl::setPlayer(Peer& peer, wire::SetPlayer&& m) {
  // Merged into a copy, so that an update which is invalid or grows too large leaves the old
  // properties and the nickname untouched.
  wire::Props merged = peer.props;
  if (!wire::mergeProps(merged, m.props) || !propsFit(merged)) {
    fail(peer, wire::Op::SetPlayer, cause::kInvalid);
    return;
  }
  peer.props = std::move(merged);
  if (m.nickname) {
    m.nickname = tvp::text::cleanName(*m.nickname);
    peer.nickname = *m.nickname;
  }
  // The room gets the changes, not the merged whole, and the nickname in its cleaned form.
  if (peer.room) peer.room->playerChanged(peer, m.nickname, m.props);
}

// Returns an owning pointer, so the room stays alive for the caller even if it is erased once the
// lock is gone.
std::shared_ptr<Room> RoomService::Impl::find(RoomId id) const {
  std::lock_guard lock(mutex_);
  auto it = rooms_.find(id);
  return it == rooms_.end() ? nullptr : it->second;
}

// The caller must already hold a seat in room `id` for this peer, which must be in no room. If the
// room is missing the seat goes back to the directory, or it would stay taken with nobody in it.
void RoomService::Impl::enter(const std::shared_ptr<Peer>& peer, RoomId id, wire::Op op) {
  auto room = find(id);
  if (!room) {  // cannot happen while rooms are listed only once made
    directory->releaseSeat(id);
    fail(*peer, op, cause::kNotFound);
    return;
  }
  peer->room = room;
  const std::size_t replayed = room->enter(peer);
  metrics->count("rooms_joins_total");
  relays.fetch_add(replayed, std::memory_order_relaxed);
}

void RoomService::Impl::joinRandom(const std::shared_ptr<Peer>& peer) {
  // Tested before the claim, so that a refusal here has no seat to give back.
  if (peer->room) return fail(*peer, wire::Op::JoinRandom, cause::kInRoom);
  const SeatClaim claim = directory->claimRandomSeat(peer->ns);
  if (claim.result != Claim::Ok) return fail(*peer, wire::Op::JoinRandom, claimCause(claim.result));
  enter(peer, claim.room, wire::Op::JoinRandom);
}

void RoomService::Impl::joinRoom(const std::shared_ptr<Peer>& peer, const wire::JoinRoom& m) {
  // A malformed name ends the connection, while a well-formed one that cannot be joined only fails
  // the request.
  if (!wire::validRoomName(m.name)) return (void)peer->end(cause::kProtocol);
  if (peer->room) return fail(*peer, wire::Op::JoinRoom, cause::kInRoom);
  const SeatClaim claim = directory->claimNamedSeat(peer->ns, m.name);
  if (claim.result != Claim::Ok) return fail(*peer, wire::Op::JoinRoom, claimCause(claim.result));
  enter(peer, claim.room, wire::Op::JoinRoom);
}

std::string RoomService::Impl::freshName() {
  // A counter keeps names apart; the random part keeps them from being guessed
  // in order. Clients may pick such a name too: the directory has the last word.
  thread_local std::mt19937_64 random{std::random_device{}()};
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name = "_";
  // Writes the counter in base 36, lowest digit first: 38 gives '2' then '1', so the name starts
  // "_21_" and eight random digits follow. `createRoom` has already advanced the counter, so it is
  // not the id of the room being named.
  for (RoomId n = nextRoom_.load(); n > 0; n /= 36) name.push_back(digits[n % 36]);
  name.push_back('_');
  for (int i = 0; i < 8; ++i) name.push_back(digits[random() % 36]);
  return name;
}

void RoomService::Impl::createRoom(const std::shared_ptr<Peer>& peer, wire::CreateRoom&& m) {
  const bool named = !m.name.empty();
  if ((named && !wire::validRoomName(m.name)) || m.maxPlayers < 1 ||
      m.maxPlayers > wire::kMaxPlayers)
    return (void)peer->end(cause::kProtocol);
  if (peer->room) return fail(*peer, wire::Op::CreateRoom, cause::kInRoom);
  if (!propsFit(m.props)) return fail(*peer, wire::Op::CreateRoom, cause::kInvalid);

  RoomListing listing{nextRoom_.fetch_add(1), peer->ns, "", m.maxPlayers, m.visible, true, 1};
  // A name chosen by the client gets one attempt, since trying again would meet the same owner. A
  // generated one is drawn anew up to eight times, under the same room id.
  for (int attempt = 0; attempt < 8; ++attempt) {
    listing.name = named ? m.name : freshName();
    // Known before it is listed, so that a claimed seat always finds its room.
    auto room = std::make_shared<Room>(listing, m.props, *directory);
    {
      std::lock_guard lock(mutex_);
      rooms_[listing.id] = room;
    }
    if (directory->reserveName(listing)) {
      metrics->gaugeAdd("rooms_open", 1);
      metrics->count("rooms_created_total");
      // Sent before `enter`, so the creator knows the room's name before anything that entering
      // sends. `reserveName` has already claimed the creator's seat, so none is claimed here.
      peer->send(encodeChunk(wire::Created{listing.name}));
      enter(peer, listing.id, wire::Op::CreateRoom);
      return;
    }
    std::lock_guard lock(mutex_);
    rooms_.erase(listing.id);
    if (named) break;
  }
  fail(*peer, wire::Op::CreateRoom, cause::kNameTaken);
}

void RoomService::Impl::setRoom(Peer& peer, wire::SetRoom&& m) {
  if (!peer.room) return fail(peer, wire::Op::SetRoom, cause::kNotInRoom);
  if (!peer.room->setRoom(m.open, m.props)) fail(peer, wire::Op::SetRoom, cause::kInvalid);
}

void RoomService::Impl::rpc(Peer& peer, const wire::Rpc& m) {
  if (!peer.room) return fail(peer, wire::Op::Rpc, cause::kNotInRoom);
  relays.fetch_add(peer.room->rpc(peer.actor, m.payload), std::memory_order_relaxed);
}

// Needs a peer that is in a room. The local pointer keeps the Room alive through the call and its
// removal from the map. When the room's own `leave` returns true, the room is dropped from
// `rooms_` and from the gauge; otherwise it stays.
void RoomService::Impl::leave(Peer& peer, const char* why, bool tellLeaver) {
  auto room = std::move(peer.room);
  peer.room = nullptr;
  if (!room->leave(peer, why, tellLeaver)) return;
  metrics->gaugeAdd("rooms_open", -1);
  std::lock_guard lock(mutex_);
  rooms_.erase(room->id());
}

RoomsSnapshot RoomService::Impl::snapshot() const {
  // The pointers are copied under the lock and the rooms asked after it, so that summaries do not
  // hold up other connections. Each room is seen at its own moment, and `users` may not match the
  // players listed.
  std::vector<std::shared_ptr<Room>> rooms;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, room] : rooms_) rooms.push_back(room);
  }
  RoomsSnapshot out;
  out.users = users.load();
  for (const auto& room : rooms) {
    RoomSummary s = room->summary();
    // `createRoom` puts a room into the map before its name is reserved and its creator has
    // entered; such a room is left out.
    if (!s.players.empty()) out.rooms.push_back(std::move(s));
  }
  std::sort(out.rooms.begin(), out.rooms.end(), [](const RoomSummary& a, const RoomSummary& b) {
    return std::tie(a.ns, a.name) < std::tie(b.ns, b.name);
  });
  return out;
}

// ---- RoomService ----

RoomService::RoomService(RoomSettings settings, std::shared_ptr<Metrics> metrics,
                         std::shared_ptr<RoomDirectory> directory)
    : impl_(std::make_shared<Impl>(std::move(settings), std::move(metrics), std::move(directory))) {
  // Zero lines in /metrics from the start, so that a dashboard sees the series.
  impl_->metrics->gaugeAdd("rooms_open", 0);
  impl_->metrics->gaugeAdd("rooms_players", 0);
  impl_->metrics->count("rooms_joins_total", 0);
}

RoomService::~RoomService() = default;

void RoomService::adopt(boost::asio::ip::tcp::socket socket, Upgrade upgrade, std::string,
                        UpgradeTicket ticket) {
  serveWebSocket(impl_, std::move(socket), std::move(upgrade), std::move(ticket));
}

void RoomService::adopt(TlsStream stream, Upgrade upgrade, std::string, UpgradeTicket ticket) {
  serveWebSocket(impl_, std::move(stream), std::move(upgrade), std::move(ticket));
}

void RoomService::stopping() {
  impl_->stopping();
}

void RoomService::cut() {
  impl_->cut();
}

RoomsSnapshot RoomService::snapshot() const {
  return impl_->snapshot();
}

int RoomService::users() const {
  return impl_->users.load();
}

const RoomSettings& RoomService::settings() const {
  return impl_->settings;
}

// ---- LocalRoomServer ----

LocalRoomServer::LocalRoomServer(RoomSettings settings, int threads)
    : metrics_(std::make_shared<Metrics>()),
      service_(std::make_shared<RoomService>(std::move(settings), metrics_)) {
  ServerOptions options;
  options.host = "127.0.0.1";
  options.port = 0;
  options.threads = threads;
  options.workers = 0;
  options.addressRate = 0;  // every test client comes from one address
  // One second more than a connection has for its closing words, 3 s by default, so that these can
  // run out before the server's own grace does.
  options.shutdownGrace = service_->settings().closeTimeout + std::chrono::seconds(1);
  http_ = std::make_unique<HttpServer>(
      options,
      [](const HttpRequest&) {
        HttpResponse r;
        r.status = 404;
        r.body = "[{\"result\":\"NotFound\"}]";
        return r;
      },
      metrics_);
  http_->setUpgradeService(wire::kPath, service_);
}

LocalRoomServer::~LocalRoomServer() {
  stop();
}

// The constructor cannot report unusable settings, so they are checked here, before a port is
// opened.
bool LocalRoomServer::start(std::string& error) {
  if (auto why = checkSettings(service_->settings())) {
    error = *why;
    return false;
  }
  if (!http_->listen(error)) return false;
  http_->start();
  return true;
}

void LocalRoomServer::stop() {
  http_->stop();
}

unsigned short LocalRoomServer::port() const {
  return http_->port();
}

std::string LocalRoomServer::url() const {
  return "ws://127.0.0.1:" + std::to_string(port()) + wire::kPath;
}

}  // namespace tvs::rooms
