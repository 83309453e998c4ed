// MessagePack encoding and checked decoding of the room service's messages.
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

#include <msgpack.hpp>

#include "protocol/rooms.hpp"

namespace tvp::rooms {

namespace {
// Sets or replaces `key` in `props`.
void setProp(Props& props, const std::string& key, Value value) {
  // A linear scan, as a set holds few entries. A known key is overwritten where it stands, so the
  // set keeps its written order and its keys stay unique; a new key goes to the end.
  for (auto& [k, v] : props)
    if (k == key) {
      v = std::move(value);
      return;
    }
  props.emplace_back(key, std::move(value));
}
}  // namespace

// The pointer leads into `props` itself, so it holds only until that vector is changed or
// destroyed.
const Value* findProp(const Props& props, std::string_view key) {
  for (const auto& [k, v] : props)
    if (k == key) return &v;
  return nullptr;
}

// Works in two passes so that a refused merge leaves `props` untouched: the first only counts the
// new keys, the second writes. Keys are added or replaced here, never removed.
bool mergeProps(Props& props, const Props& changes) {
  std::size_t added = 0;
  for (const auto& [k, v] : changes)
    if (!findProp(props, k)) ++added;
  // Replaced keys cost nothing. With 15 entries held, one known and one new key give 16 and pass;
  // two new keys would give 17 and nothing is merged.
  if (props.size() + added > kMaxProps) return false;
  for (const auto& [k, v] : changes) setProp(props, k, v);
  return true;
}

// Works on bytes with plain range tests, so the result doesn't depend on the locale and a byte of
// a multi-byte UTF-8 character is refused. The decoders below check only a name's length and don't
// call this.
bool validRoomName(std::string_view name) {
  if (name.empty() || name.size() > kMaxRoomName) return false;
  for (char c : name) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

namespace {

// msgpack's packer writes through `write`.
struct StringSink {
  // Held by reference: packing appends to the caller's string and keeps what is already there,
  // which is how several messages come to share one frame.
  std::string& out;
  void write(const char* data, std::size_t size) { out.append(data, size); }
};
// A packer that also lets us write raw bytes to its sink.
struct Packer : msgpack::packer<StringSink> {
  // The base and `sink` refer to the same StringSink, so bytes written directly land in order
  // between packed values. The sink must outlive the packer, hence its earlier declaration in the
  // functions below.
  explicit Packer(StringSink& s) : msgpack::packer<StringSink>(s), sink(s) {}
  StringSink& sink;
};

void packText(Packer& p, std::string_view s) {
  p.pack_str(static_cast<std::uint32_t>(s.size()));
  p.pack_str_body(s.data(), static_cast<std::uint32_t>(s.size()));
}

// MessagePack keeps binary and text apart, and readBin and readText each accept only their own
// type, so a payload must be written here and not by packText.
void packBin(Packer& p, std::string_view s) {
  p.pack_bin(static_cast<std::uint32_t>(s.size()));
  p.pack_bin_body(s.data(), static_cast<std::uint32_t>(s.size()));
}

// Always a float 32: msgpack's pack_float writes an integral value as an
// integer, and a property's type must survive the trip.
void packFloat(Packer& p, float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  // MessagePack is big-endian, so the shifts put the high byte first whatever the host's byte
  // order. 1.0f has the bits 0x3f800000 and goes out as ca 3f 80 00 00.
  char buf[5] = {static_cast<char>(0xca), static_cast<char>(bits >> 24),
                 static_cast<char>(bits >> 16), static_cast<char>(bits >> 8),
                 static_cast<char>(bits)};
  p.sink.write(buf, sizeof buf);
}

// The op code is an element of the array too, hence the one extra: Hello's 5 fields make an array
// of 6. `fields` must match both the values packed after this call and the count given to
// expectFields, or the peer refuses the message.
void packOp(Packer& p, Op op, std::uint32_t fields) {
  p.pack_array(fields + 1);
  p.pack_uint8(static_cast<std::uint8_t>(op));
}

void packProps(Packer& p, const Props& props) {
  p.pack_map(static_cast<std::uint32_t>(props.size()));
  for (const auto& [k, v] : props) {
    packText(p, k);
    // The wire type alone tells the reader which alternative to rebuild, so each one needs its own
    // encoding; readProps makes the same three-way choice in reverse.
    if (const auto* i = std::get_if<std::int32_t>(&v))
      p.pack_int32(*i);
    else if (const auto* f = std::get_if<float>(&v))
      packFloat(p, *f);
    else
      packText(p, std::get<std::string>(v));
  }
}

// Nil stands for "not given" and differs from an empty string, which is sent as text and comes
// back as a value that is set.
void packOptionalText(Packer& p, const std::optional<std::string>& s) {
  if (s)
    packText(p, *s);
  else
    p.pack_nil();
}

// A player is a nested array without an op code, so its size is exactly 3, the number readPlayer
// insists on.
void packPlayer(Packer& p, const PlayerInfo& player) {
  p.pack_array(3);
  p.pack_int32(player.actor);
  packText(p, player.nickname);
  packProps(p, player.props);
}

// One overload for each alternative of ClientMessage, picked by std::visit. The order of the pack
// calls is the wire order and must match the indices in readClient. No limits are applied on this
// side: an over-long text is still encoded, then refused when decoded.
struct ClientPacker {
  Packer& p;
  void operator()(const Hello& m) const {
    packOp(p, Op::Hello, 5);
    p.pack_int32(m.protocol);
    packText(p, m.appVersion);
    packText(p, m.region);
    packText(p, m.nickname);
    packProps(p, m.props);
  }
  void operator()(const SetPlayer& m) const {
    packOp(p, Op::SetPlayer, 2);
    packOptionalText(p, m.nickname);
    packProps(p, m.props);
  }
  void operator()(const JoinRandom&) const { packOp(p, Op::JoinRandom, 0); }
  void operator()(const CreateRoom& m) const {
    packOp(p, Op::CreateRoom, 4);
    packText(p, m.name);
    p.pack_int32(m.maxPlayers);
    if (m.visible)
      p.pack_true();
    else
      p.pack_false();
    packProps(p, m.props);
  }
  void operator()(const JoinRoom& m) const {
    packOp(p, Op::JoinRoom, 1);
    packText(p, m.name);
  }
  void operator()(const SetRoom& m) const {
    packOp(p, Op::SetRoom, 2);
    // Three states in one field: nil leaves the flag unmentioned, true and false set it. The
    // optional is tested before it is dereferenced.
    if (!m.open)
      p.pack_nil();
    else if (*m.open)
      p.pack_true();
    else
      p.pack_false();
    packProps(p, m.props);
  }
  void operator()(const Rpc& m) const {
    packOp(p, Op::Rpc, 1);
    packBin(p, m.payload);
  }
  void operator()(const Leave&) const { packOp(p, Op::Leave, 0); }
};

// The counterpart for ServerMessage, bound in the same way to the indices in readServer.
struct ServerPacker {
  Packer& p;
  void operator()(const Welcome& m) const {
    packOp(p, Op::Welcome, 2);
    p.pack_int32(m.actor);
    packText(p, m.region);
  }
  void operator()(const Bye& m) const {
    packOp(p, Op::Bye, 1);
    packText(p, m.cause);
  }
  void operator()(const Joined& m) const {
    packOp(p, Op::Joined, 6);
    packText(p, m.room);
    p.pack_int32(m.maxPlayers);
    p.pack(m.open);
    p.pack(m.visible);
    packProps(p, m.props);
    // The whole list counts as one of the 6 fields; its length travels in its own array header.
    p.pack_array(static_cast<std::uint32_t>(m.players.size()));
    for (const auto& player : m.players) packPlayer(p, player);
  }
  void operator()(const Created& m) const {
    packOp(p, Op::Created, 1);
    packText(p, m.room);
  }
  void operator()(const Failed& m) const {
    packOp(p, Op::Failed, 2);
    p.pack_uint8(static_cast<std::uint8_t>(m.op));
    packText(p, m.cause);
  }
  void operator()(const PlayerEntered& m) const {
    packOp(p, Op::PlayerEntered, 1);
    packPlayer(p, m.player);
  }
  void operator()(const PlayerChanged& m) const {
    packOp(p, Op::PlayerChanged, 3);
    p.pack_int32(m.actor);
    packOptionalText(p, m.nickname);
    packProps(p, m.changed);
  }
  void operator()(const PlayerLeft& m) const {
    packOp(p, Op::PlayerLeft, 2);
    p.pack_int32(m.actor);
    packText(p, m.cause);
  }
  void operator()(const RoomChanged& m) const {
    packOp(p, Op::RoomChanged, 2);
    if (!m.open)
      p.pack_nil();
    else
      p.pack(*m.open);
    packProps(p, m.changed);
  }
  void operator()(const RpcEvent& m) const {
    packOp(p, Op::RpcEvent, 2);
    p.pack_int32(m.sender);
    packBin(p, m.payload);
  }
  void operator()(const Left&) const { packOp(p, Op::Left, 0); }
};

// ---- decoding ----

// Thrown by the readers below; caught at the frame.
struct Malformed {
  // Points at a string literal, so it stays valid while the exception unwinds and nothing is
  // allocated to report a bad message.
  const char* what;
};

// Being noreturn, it lets the readers end in a call to it without a return value, as readInt and
// the default branches do.
[[noreturn]] void fail(const char* what) {
  throw Malformed{what};
}

// Slot 0 holds the op code, so a message's first field is at index 1. In a player's array, which
// has no op code, the fields start at 0.
const msgpack::object& at(const msgpack::object_array& a, std::uint32_t i) {
  if (i >= a.size) fail("missing field");
  return a.ptr[i];
}

// The length is compared with the limit before anything is copied. The result owns its bytes, so
// it outlives the parsed object. `what` becomes the error text.
std::string readText(const msgpack::object& o, std::size_t limit, const char* what) {
  if (o.type != msgpack::type::STR) fail(what);
  if (o.via.str.size > limit) fail(what);
  return std::string(o.via.str.ptr, o.via.str.size);
}

std::string readBin(const msgpack::object& o, std::size_t limit, const char* what) {
  if (o.type != msgpack::type::BIN) fail(what);
  if (o.via.bin.size > limit) fail(what);
  return std::string(o.via.bin.ptr, o.via.bin.size);
}

std::int32_t readInt(const msgpack::object& o, const char* what) {
  // The parser files integers by sign, so each branch has just one bound to check: 2147483647
  // passes and 2147483648 fails. Checking before the cast keeps a large value from wrapping into
  // another number.
  if (o.type == msgpack::type::POSITIVE_INTEGER) {
    if (o.via.u64 > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
      fail(what);
    return static_cast<std::int32_t>(o.via.u64);
  }
  if (o.type == msgpack::type::NEGATIVE_INTEGER) {
    if (o.via.i64 < std::numeric_limits<std::int32_t>::min()) fail(what);
    return static_cast<std::int32_t>(o.via.i64);
  }
  fail(what);
}

// Both widths are accepted, and the parser gives either as a double. Integers are refused, so the
// caller must look at the type first. NaN, infinities and doubles beyond float's range fail before
// the narrowing cast.
float readFloat(const msgpack::object& o, const char* what) {
  if (o.type != msgpack::type::FLOAT32 && o.type != msgpack::type::FLOAT64) fail(what);
  double d = o.via.f64;
  if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max()) fail(what);
  return static_cast<float>(d);
}

bool readBool(const msgpack::object& o, const char* what) {
  if (o.type != msgpack::type::BOOLEAN) fail(what);
  return o.via.boolean;
}

std::optional<bool> readOptionalBool(const msgpack::object& o, const char* what) {
  if (o.type == msgpack::type::NIL) return std::nullopt;
  return readBool(o, what);
}

std::optional<std::string> readOptionalText(const msgpack::object& o, std::size_t limit,
                                            const char* what) {
  if (o.type == msgpack::type::NIL) return std::nullopt;
  return readText(o, limit, what);
}

Props readProps(const msgpack::object& o) {
  if (o.type != msgpack::type::MAP) fail("properties");
  // Checked before the reserve, so that a sender's count can't decide how much memory is set
  // aside.
  if (o.via.map.size > kMaxProps) fail("too many properties");
  Props props;
  props.reserve(o.via.map.size);
  for (std::uint32_t i = 0; i < o.via.map.size; ++i) {
    const auto& kv = o.via.map.ptr[i];
    std::string key = readText(kv.key, kMaxKey, "property key");
    // Upholds the rule that keys are unique, on which findProp and mergeProps rely: an empty or
    // repeated key fails the whole message and doesn't overwrite the earlier entry.
    if (key.empty() || findProp(props, key)) fail("property key");
    Value value;
    if (kv.val.type == msgpack::type::STR)
      value = readText(kv.val, kMaxText, "property value");
    else if (kv.val.type == msgpack::type::FLOAT32 || kv.val.type == msgpack::type::FLOAT64)
      value = readFloat(kv.val, "property value");
    else
      value = readInt(kv.val, "property value");
    props.emplace_back(std::move(key), std::move(value));
  }
  return props;
}

PlayerInfo readPlayer(const msgpack::object& o) {
  if (o.type != msgpack::type::ARRAY || o.via.array.size != 3) fail("player");
  PlayerInfo p;
  p.actor = readInt(at(o.via.array, 0), "actor");
  p.nickname = readText(at(o.via.array, 1), kMaxNickname, "nickname");
  p.props = readProps(at(o.via.array, 2));
  return p;
}

// The count must match exactly, so a message with an additional trailing field is refused as well
// as a short one. Changing a message's fields therefore means changing both ends.
void expectFields(const msgpack::object_array& a, std::uint32_t fields) {
  if (a.size != fields + 1) fail("field count");
}

// Rebuilds one message by op code. Only types, lengths and the integer range are checked here: an
// empty room name or a maxPlayers of -1 decodes, and judging them is left to the receiver. Server
// ops fall to the default, so 101 in a client frame is an unknown op.
ClientMessage readClient(const msgpack::object_array& a, Op op) {
  switch (op) {
    case Op::Hello: {
      expectFields(a, 5);
      Hello m;
      m.protocol = readInt(at(a, 1), "protocol");
      m.appVersion = readText(at(a, 2), kMaxKey, "app version");
      m.region = readText(at(a, 3), kMaxKey, "region");
      m.nickname = readText(at(a, 4), kMaxNickname, "nickname");
      m.props = readProps(at(a, 5));
      return m;
    }
    case Op::SetPlayer: {
      expectFields(a, 2);
      SetPlayer m;
      m.nickname = readOptionalText(at(a, 1), kMaxNickname, "nickname");
      m.props = readProps(at(a, 2));
      return m;
    }
    case Op::JoinRandom:
      expectFields(a, 0);
      return JoinRandom{};
    case Op::CreateRoom: {
      expectFields(a, 4);
      CreateRoom m;
      m.name = readText(at(a, 1), kMaxRoomName, "room name");
      m.maxPlayers = readInt(at(a, 2), "max players");
      m.visible = readBool(at(a, 3), "visible");
      m.props = readProps(at(a, 4));
      return m;
    }
    case Op::JoinRoom: {
      expectFields(a, 1);
      return JoinRoom{readText(at(a, 1), kMaxRoomName, "room name")};
    }
    case Op::SetRoom: {
      expectFields(a, 2);
      SetRoom m;
      m.open = readOptionalBool(at(a, 1), "open");
      m.props = readProps(at(a, 2));
      return m;
    }
    case Op::Rpc:
      expectFields(a, 1);
      return Rpc{readBin(at(a, 1), kMaxPayload, "payload")};
    case Op::Leave:
      expectFields(a, 0);
      return Leave{};
    default:
      fail("unknown op");
  }
}

ServerMessage readServer(const msgpack::object_array& a, Op op) {
  switch (op) {
    case Op::Welcome:
      expectFields(a, 2);
      // Braced initialisers are evaluated left to right, so the first faulty field is the one
      // reported.
      return Welcome{readInt(at(a, 1), "actor"), readText(at(a, 2), kMaxKey, "region")};
    case Op::Bye:
      expectFields(a, 1);
      return Bye{readText(at(a, 1), kMaxKey, "cause")};
    case Op::Joined: {
      expectFields(a, 6);
      Joined m;
      m.room = readText(at(a, 1), kMaxRoomName, "room name");
      m.maxPlayers = readInt(at(a, 2), "max players");
      m.open = readBool(at(a, 3), "open");
      m.visible = readBool(at(a, 4), "visible");
      m.props = readProps(at(a, 5));
      const auto& list = at(a, 6);
      // Bounds the list before any player is read. Each entry then goes through readPlayer, with
      // the usual limits on its nickname and properties.
      if (list.type != msgpack::type::ARRAY || list.via.array.size > kMaxPlayers) fail("players");
      for (std::uint32_t i = 0; i < list.via.array.size; ++i)
        m.players.push_back(readPlayer(list.via.array.ptr[i]));
      return m;
    }
    case Op::Created:
      expectFields(a, 1);
      return Created{readText(at(a, 1), kMaxRoomName, "room name")};
    case Op::Failed: {
      expectFields(a, 2);
      auto failedOp = readInt(at(a, 1), "op");
      // Op is stored in one byte, and without this check 300 would become 44 in the cast. A value
      // in range that names no known op still passes.
      if (failedOp < 0 || failedOp > 255) fail("op");
      return Failed{static_cast<Op>(failedOp), readText(at(a, 2), kMaxKey, "cause")};
    }
    case Op::PlayerEntered:
      expectFields(a, 1);
      return PlayerEntered{readPlayer(at(a, 1))};
    case Op::PlayerChanged: {
      expectFields(a, 3);
      PlayerChanged m;
      m.actor = readInt(at(a, 1), "actor");
      m.nickname = readOptionalText(at(a, 2), kMaxNickname, "nickname");
      m.changed = readProps(at(a, 3));
      return m;
    }
    case Op::PlayerLeft:
      expectFields(a, 2);
      return PlayerLeft{readInt(at(a, 1), "actor"), readText(at(a, 2), kMaxKey, "cause")};
    case Op::RoomChanged: {
      expectFields(a, 2);
      RoomChanged m;
      m.open = readOptionalBool(at(a, 1), "open");
      m.changed = readProps(at(a, 2));
      return m;
    }
    case Op::RpcEvent:
      expectFields(a, 2);
      return RpcEvent{readInt(at(a, 1), "sender"), readBin(at(a, 2), kMaxPayload, "payload")};
    case Op::Left:
      expectFields(a, 0);
      return Left{};
    default:
      fail("unknown op");
  }
}

// Nesting and sizes that no valid message exceeds, checked while parsing.
msgpack::unpack_limit frameLimit() {
  // In order: array elements, map entries, text bytes, binary bytes, extension bytes and depth.
  // The deepest valid message is Joined, with four levels: message, player list, player, property
  // map. These are coarse bounds for the parser; the readers apply the tighter limit of each
  // field.
  return msgpack::unpack_limit(64, kMaxProps, kMaxFrame, kMaxFrame, 0, 5);
}

// Shared by both directions; `read` is readClient or readServer. Each pass parses one message,
// converts it and hands it over before the next is looked at, so `each` may already have run when
// a later message fails.
template <class Message, class Read>
bool decodeFrame(std::string_view frame, const std::function<void(Message&&)>& each,
                 std::string* error, Read read) {
  auto bad = [&](const char* what) {
    if (error) *error = what;
    return false;
  };
  if (frame.size() > kMaxFrame) return bad("frame too large");
  if (frame.empty()) return bad("empty frame");
  std::size_t offset = 0;
  while (offset < frame.size()) {
    Message message;
    try {
      // Moves `offset` past the message it parsed, which is what advances the loop. A message cut
      // off at the frame's end throws, so leftover bytes fail the frame.
      msgpack::object_handle handle =
          msgpack::unpack(frame.data(), frame.size(), offset, nullptr, nullptr, frameLimit());
      const msgpack::object& o = handle.get();
      if (o.type != msgpack::type::ARRAY || o.via.array.size == 0) return bad("not a message");
      auto op = readInt(o.via.array.ptr[0], "op");
      // Keeps the cast to the one-byte Op from wrapping: 257 would otherwise pass as 1, a Hello.
      if (op < 0 || op > 255) return bad("unknown op");
      message = read(o.via.array, static_cast<Op>(op));
    } catch (const Malformed& m) {
      // Malformed doesn't derive from std::exception, so it needs its own handler; the one after
      // it takes the parser's own errors, exceeded limits among them.
      return bad(m.what);
    } catch (const std::exception&) {
      return bad("does not parse");
    }
    // Called outside the try block, so an exception from the receiver reaches the caller and isn't
    // reported as a bad frame.
    each(std::move(message));
  }
  return true;
}

}  // namespace

void encode(const ClientMessage& message, std::string& out) {
  StringSink sink{out};
  Packer p(sink);
  std::visit(ClientPacker{p}, message);
}

void encode(const ServerMessage& message, std::string& out) {
  StringSink sink{out};
  Packer p(sink);
  std::visit(ServerPacker{p}, message);
}

// Must write the same bytes as ServerPacker does for an RpcEvent, without first copying the
// payload into a message. The size of `out` isn't checked: a full payload of 512 bytes takes up to
// 522, so seven such events fit in a frame and eight don't.
void encodeRpcEvent(int sender, std::string_view payload, std::string& out) {
  StringSink sink{out};
  Packer p(sink);
  packOp(p, Op::RpcEvent, 2);
  p.pack_int32(sender);
  packBin(p, payload);
}

std::string encode(const ClientMessage& message) {
  std::string out;
  encode(message, out);
  return out;
}

std::string encode(const ServerMessage& message) {
  std::string out;
  encode(message, out);
  return out;
}

bool decodeClientFrame(std::string_view frame, const std::function<void(ClientMessage&&)>& each,
                       std::string* error) {
  return decodeFrame<ClientMessage>(frame, each, error, readClient);
}

bool decodeServerFrame(std::string_view frame, const std::function<void(ServerMessage&&)>& each,
                       std::string* error) {
  return decodeFrame<ServerMessage>(frame, each, error, readServer);
}

// An array without an op code: the name, then the arguments. At the limits of 32 name bytes and 8
// arguments it takes at most 1 + 34 + 40 = 75 bytes, well within kMaxPayload.
std::string encodeCall(const Call& call) {
  std::string out;
  StringSink sink{out};
  Packer p(sink);
  p.pack_array(static_cast<std::uint32_t>(call.args.size() + 1));
  packText(p, call.name);
  for (const auto& arg : call.args) {
    if (const auto* i = std::get_if<std::int32_t>(&arg))
      p.pack_int32(*i);
    else
      packFloat(p, std::get<float>(arg));
  }
  return out;
}

// The receiving side of encodeCall. Whatever is wrong with the payload, the answer is null and no
// exception about its content gets out; an empty payload fails in the parser.
std::optional<Call> decodeCall(std::string_view payload) {
  if (payload.size() > kMaxPayload) return std::nullopt;
  try {
    std::size_t offset = 0;
    msgpack::object_handle handle =
        msgpack::unpack(payload.data(), payload.size(), offset, nullptr, nullptr, frameLimit());
    // A payload is exactly one call, unlike a frame, so bytes after it are an error.
    if (offset != payload.size()) return std::nullopt;
    const auto& o = handle.get();
    if (o.type != msgpack::type::ARRAY || o.via.array.size == 0 ||
        o.via.array.size > kMaxCallArgs + 1)
      return std::nullopt;
    Call call;
    call.name = readText(o.via.array.ptr[0], kMaxCallName, "call name");
    for (std::uint32_t i = 1; i < o.via.array.size; ++i) {
      const auto& a = o.via.array.ptr[i];
      // The type is looked at first because readFloat refuses integers. Anything else goes to
      // readInt, which turns away text, booleans and nil.
      if (a.type == msgpack::type::FLOAT32 || a.type == msgpack::type::FLOAT64)
        call.args.emplace_back(readFloat(a, "argument"));
      else
        call.args.emplace_back(readInt(a, "argument"));
    }
    return call;
  } catch (const Malformed&) {
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tvp::rooms
