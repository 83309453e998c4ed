#pragma once
// The room service's wire format, shared by talvorine-server and the game's
// room client (docs/rooms-protocol.md). A WebSocket binary frame carries one
// or more MessagePack messages back to back, so that a sender may coalesce
// what it has queued into one write; each message is an array whose first
// element is its op code. A remote call's arguments travel as an opaque
// payload that the server relays without decoding. Decoding checks every
// field against the limits below and never trusts a length. No I/O here.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tvp::rooms {

inline constexpr const char* kPath = "/rooms";
inline constexpr int kProtocolVersion = 1;

// Limits both ends hold to.
inline constexpr std::size_t kMaxFrame = 4096;  // bytes of one WebSocket frame
inline constexpr int kMaxPlayers = 2;           // seats of a room
inline constexpr std::size_t kMaxRoomName = 32;
inline constexpr std::size_t kMaxNickname = 64;  // bytes (16 characters of UTF-8 and room to spare)
inline constexpr std::size_t kMaxKey = 32;
inline constexpr std::size_t kMaxText = 256;  // a text value or a short field
inline constexpr std::size_t kMaxProps = 16;  // entries of one property set
// Encoded bytes of one property set as the server keeps it (a player's, a
// room's), so that a Joined with the room's and both players' sets fits a frame.
inline constexpr std::size_t kMaxPropsBytes = 1024;
inline constexpr std::size_t kMaxPayload = 512;
inline constexpr std::size_t kMaxCallName = 32;
inline constexpr std::size_t kMaxCallArgs = 8;
inline constexpr std::size_t kMaxBufferedCalls = 256;  // kept per room for later joiners

// Why a connection ends or a request fails; the client shows none of them
// verbatim, it branches on them.
namespace cause {
inline constexpr const char* kMaxCcu = "MaxCcu";  // the service's limit of concurrent users
inline constexpr const char* kProtocol = "Protocol";
inline constexpr const char* kRateLimited = "RateLimited";
inline constexpr const char* kSlowReader = "SlowReader";
inline constexpr const char* kIdle = "Idle";
inline constexpr const char* kShutdown = "Shutdown";
inline constexpr const char* kVersion = "Version";  // the wire version is not spoken
inline constexpr const char* kNoMatch = "NoMatch";  // random join: no open room
inline constexpr const char* kNotFound = "NotFound";
inline constexpr const char* kFull = "Full";
inline constexpr const char* kClosed = "Closed";
inline constexpr const char* kNameTaken = "NameTaken";
inline constexpr const char* kInvalid = "Invalid";
inline constexpr const char* kNotInRoom = "NotInRoom";
inline constexpr const char* kInRoom = "InRoom";
inline constexpr const char* kLeave = "Leave";            // a player left on purpose
inline constexpr const char* kDisconnect = "Disconnect";  // a player's connection ended
}  // namespace cause

enum class Op : std::uint8_t {
  // client to server
  Hello = 1,
  SetPlayer = 2,
  JoinRandom = 3,
  CreateRoom = 4,
  JoinRoom = 5,
  SetRoom = 6,
  Rpc = 7,
  Leave = 8,
  // server to client
  Welcome = 101,
  Bye = 102,
  Joined = 103,
  Created = 104,
  Failed = 105,
  PlayerEntered = 106,
  PlayerChanged = 107,
  PlayerLeft = 108,
  RoomChanged = 109,
  RpcEvent = 110,
  Left = 111,
};

using Value = std::variant<std::int32_t, float, std::string>;
// A property set in the order it was written; keys are unique.
using Props = std::vector<std::pair<std::string, Value>>;

// The value of `key`, or null.
const Value* findProp(const Props& props, std::string_view key);
// Merges `changes` into `props`; false when the result would hold too many entries.
bool mergeProps(Props& props, const Props& changes);

// ---- client to server ----
struct Hello {
  int protocol = kProtocolVersion;
  std::string appVersion;
  std::string region;  // empty: the server's default
  std::string nickname;
  Props props;
};
struct SetPlayer {  // merges into the local player's properties
  std::optional<std::string> nickname;
  Props props;
};
struct JoinRandom {};
struct CreateRoom {
  std::string name;  // empty: the server names it
  int maxPlayers = kMaxPlayers;
  bool visible = true;  // offered to random joins
  Props props;
};
struct JoinRoom {
  std::string name;
};
struct SetRoom {
  std::optional<bool> open;
  Props props;
};
struct Rpc {
  std::string payload;  // an encoded Call, relayed as it is
};
struct Leave {};

// ---- server to client ----
struct Welcome {
  int actor = 0;  // this connection's player number on the server
  std::string region;
};
struct Bye {
  std::string cause;
};
struct PlayerInfo {
  int actor = 0;
  std::string nickname;
  Props props;
};
// The room this connection entered; its buffered calls follow as RpcEvents.
struct Joined {
  std::string room;
  int maxPlayers = kMaxPlayers;
  bool open = true;
  bool visible = true;
  Props props;
  std::vector<PlayerInfo> players;  // everyone in the room, this player included
};
struct Created {
  std::string room;
};
struct Failed {
  Op op = Op::JoinRandom;  // the request that failed
  std::string cause;
};
struct PlayerEntered {
  PlayerInfo player;
};
struct PlayerChanged {
  int actor = 0;
  std::optional<std::string> nickname;
  Props changed;
};
struct PlayerLeft {
  int actor = 0;
  std::string cause;
};
struct RoomChanged {
  std::optional<bool> open;
  Props changed;
};
struct RpcEvent {
  int sender = 0;
  std::string payload;
};
struct Left {};

using ClientMessage =
    std::variant<Hello, SetPlayer, JoinRandom, CreateRoom, JoinRoom, SetRoom, Rpc, Leave>;
using ServerMessage = std::variant<Welcome, Bye, Joined, Created, Failed, PlayerEntered,
                                   PlayerChanged, PlayerLeft, RoomChanged, RpcEvent, Left>;

// Appends one message to `out` (a frame under construction).
void encode(const ClientMessage& message, std::string& out);
void encode(const ServerMessage& message, std::string& out);
// An RpcEvent written straight from its parts, the relay's hot path.
void encodeRpcEvent(int sender, std::string_view payload, std::string& out);
std::string encode(const ClientMessage& message);
std::string encode(const ServerMessage& message);

// Decodes every message of a frame, in order. False, with `error` set, when
// the frame is larger than kMaxFrame, does not parse, or a message breaks a
// limit; messages before the faulty one have then been delivered.
bool decodeClientFrame(std::string_view frame, const std::function<void(ClientMessage&&)>& each,
                       std::string* error = nullptr);
bool decodeServerFrame(std::string_view frame, const std::function<void(ServerMessage&&)>& each,
                       std::string* error = nullptr);

// ---- remote calls ----
using Arg = std::variant<std::int32_t, float>;
struct Call {
  std::string name;
  std::vector<Arg> args;
};
std::string encodeCall(const Call& call);
std::optional<Call> decodeCall(std::string_view payload);

// A room service address, wss://HOST[:PORT][/PATH] or ws://…, taken apart:
// the port defaults to the scheme's, the path to kPath; null when it is not one.
struct Url {
  bool tls = true;
  std::string host;  // without the brackets of an IPv6 address
  std::string port;
  std::string target;
};
std::optional<Url> parseUrl(std::string_view url);

// A room name a client may choose: 1 to kMaxRoomName of [0-9A-Za-z_-].
bool validRoomName(std::string_view name);

}  // namespace tvp::rooms
