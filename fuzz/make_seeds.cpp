// Writes the generated starting corpora of the codec and framing targets (the
// other targets' seeds are hand-made, in fuzz/seeds): every room message and a few
// coalesced frames and call payloads for the codec; for the framing, the
// upgrade request and client frames of every kind (masked, fragmented,
// control frames, the long length forms, the cap and just past it).
// Usage: tv_fuzz_seeds DIR, which gets DIR/rooms_codec and DIR/ws_frame.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/rooms.hpp"

namespace {

namespace rooms = tvp::rooms;
namespace fs = std::filesystem;
using Seeds = std::vector<std::pair<std::string, std::string>>;  // name, bytes

// The result is a bare call payload, with no room message around it. The seeds use it both ways:
// inside Rpc and RpcEvent, and as an input of its own.
std::string call(const char* name, std::vector<rooms::Arg> args) {
  return rooms::encodeCall(rooms::Call{name, std::move(args)});
}

// One property of each kind, integer, float and string, with the string outside ASCII so that its
// byte length differs from its character count.
rooms::Props someProps() {
  return {{"rank", std::int32_t{12}}, {"time", 29.5f}, {"name", std::string("ボール")}};
}

Seeds codecSeeds() {
  const std::string put = call("PutBallRPC", {std::int32_t{5}, std::int32_t{1}, 271.25f});
  const rooms::PlayerInfo host{1, "host", someProps()};
  const rooms::PlayerInfo guest{2, "guest", {{"ball", std::int32_t{-3}}}};
  // The first of each pair becomes part of a file name, so it must be unique within its list:
  // writeAll truncates, and a repeated name would leave just the later seed.
  const std::vector<std::pair<std::string, rooms::ClientMessage>> client = {
      {"hello", rooms::Hello{1, "1.0.0", "jp", "player", someProps()}},
      {"set_player", rooms::SetPlayer{"renamed", {{"rank", std::int32_t{3}}}}},
      {"set_player_nil", rooms::SetPlayer{std::nullopt, {}}},
      {"join_random", rooms::JoinRandom{}},
      {"create_room", rooms::CreateRoom{"123456789012", 2, false, someProps()}},
      {"join_room", rooms::JoinRoom{"123456789012"}},
      {"set_room", rooms::SetRoom{false, {{"stage", std::int32_t{4}}}}},
      {"rpc", rooms::Rpc{put}},
      {"leave", rooms::Leave{}},
  };
  const std::vector<std::pair<std::string, rooms::ServerMessage>> server = {
      {"welcome", rooms::Welcome{7, "jp"}},
      {"bye", rooms::Bye{rooms::cause::kMaxCcu}},
      {"joined", rooms::Joined{"room-1", 2, true, true, someProps(), {host, guest}}},
      {"created", rooms::Created{"room-1"}},
      {"failed", rooms::Failed{rooms::Op::JoinRandom, rooms::cause::kNoMatch}},
      {"player_entered", rooms::PlayerEntered{guest}},
      {"player_changed", rooms::PlayerChanged{2, "guest2", {{"time", 1.0f}}}},
      {"player_left", rooms::PlayerLeft{2, rooms::cause::kDisconnect}},
      {"room_changed", rooms::RoomChanged{std::nullopt, {{"open", std::int32_t{0}}}}},
      {"rpc_event", rooms::RpcEvent{1, put}},
      {"left", rooms::Left{}},
  };
  Seeds seeds;
  // Each message is encoded twice: alone for its own seed, and onto the end of these strings,
  // which become one frame holding the whole list in order.
  std::string clientAll, serverAll;
  for (const auto& [name, m] : client) {
    seeds.emplace_back("client_" + name, rooms::encode(m));
    rooms::encode(m, clientAll);
  }
  for (const auto& [name, m] : server) {
    seeds.emplace_back("server_" + name, rooms::encode(m));
    rooms::encode(m, serverAll);
  }
  seeds.emplace_back("client_coalesced", clientAll);
  seeds.emplace_back("server_coalesced", serverAll);
  // Bare payloads, because the codec target also reads its whole input as a call.
  seeds.emplace_back("call_put", put);
  seeds.emplace_back("call_no_args", call("State", {}));
  // 0.0f and -0.0f compare equal but differ in their sign bit, so just a comparison of bytes tells
  // them apart; 2147483647 is the largest int32.
  seeds.emplace_back("call_many", call("SetLimitTimeRPC", {std::int32_t{-1}, 0.0f, -0.0f,
                                                           std::int32_t{2147483647}, 1e30f}));
  return seeds;
}

// A client's frame: masked unless asked not to be.
std::string frame(unsigned op, std::string_view payload, bool fin = true, bool mask = true) {
  // The top bit marks the last fragment and the low four hold the opcode: a whole text frame
  // starts with 0x81, an unfinished binary one with 0x02.
  std::string f(1, static_cast<char>((fin ? 0x80 : 0) | op));
  const std::uint64_t n = payload.size();
  const unsigned maskBit = mask ? 0x80 : 0;
  // Lengths below 126 fit in the second byte. Above that it holds 126 or 127, and the length
  // follows, high byte first, in two or eight bytes: 300 masked bytes give FE 01 2C.
  if (n < 126) {
    f.push_back(static_cast<char>(maskBit | n));
  } else {
    f.push_back(static_cast<char>(maskBit | (n <= 0xFFFF ? 126 : 127)));
    for (int shift = n <= 0xFFFF ? 8 : 56; shift >= 0; shift -= 8)
      f.push_back(static_cast<char>((n >> shift) & 0xFF));
  }
  // A constant key keeps the seeds identical from run to run. It goes before the payload, whose
  // byte i is XORed with key[i % 4]; unmasked, the XOR is with 0 and changes nothing.
  const unsigned char key[4] = {0x5c, 0x11, 0xa7, 0x80};
  if (mask) f.append(reinterpret_cast<const char*>(key), 4);
  for (std::size_t i = 0; i < payload.size(); ++i)
    f.push_back(static_cast<char>(payload[i] ^ (mask ? key[i % 4] : 0)));
  return f;
}

// The status code goes first, high byte leading: 1000 is 03 E8. Keep the reason to 123 bytes,
// since a control frame's payload may not exceed 125.
std::string closing(std::uint16_t code, std::string_view reason) {
  std::string p{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  return frame(8, p.append(reason));
}

Seeds wsSeeds() {
  enum : unsigned { kCont = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };
  const std::string upgrade =
      "GET /rooms HTTP/1.1\r\nHost: 127.0.0.1:8443\r\nConnection: Upgrade\r\n"
      "Upgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n\r\n";
  const std::string hello = rooms::encode(rooms::Hello{1, "1.0.0", "", "player", {}});
  // Nine characters, 27 bytes. The cuts at 4 and 11 fall after the first byte of the second
  // character and the second byte of the fourth, so no fragment is valid UTF-8 alone, though the
  // joined text is.
  const std::string japanese = "こんにちは、ボール";  // three-byte sequences, cut below
  // The fragments at the cap add up to exactly kMaxFrame, which must be at least 4000 or the
  // subtraction wraps. The bad UTF-8 is the surrogate U+D800, and the one-byte close is half a
  // status code.
  Seeds seeds = {
      {"upgrade", upgrade},
      {"upgrade_v8",
       "GET /rooms HTTP/1.1\r\nHost: h\r\nConnection: keep-alive, Upgrade\r\n"
       "Upgrade: websocket\r\nSec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAAAA==\r\n"
       "Sec-WebSocket-Version: 8\r\n\r\n"},
      {"upgrade_then_hello", upgrade + frame(kBinary, hello)},
      {"binary_hello", frame(kBinary, hello)},
      {"text", frame(kText, japanese)},
      {"fragmented_text", frame(kText, japanese.substr(0, 4), false) + frame(kPing, "p") +
                              frame(kCont, japanese.substr(4, 7), false) +
                              frame(kCont, japanese.substr(11))},
      {"fragmented_binary",
       frame(kBinary, hello.substr(0, 3), false) + frame(kCont, hello.substr(3))},
      {"ping_pong", frame(kPing, "are you there") + frame(kPong, "")},
      {"close", closing(1000, "bye") + frame(kBinary, hello)},
      {"close_empty", frame(kClose, "")},
      {"length_126", frame(kBinary, std::string(300, 'x'))},
      {"at_cap", frame(kBinary, std::string(rooms::kMaxFrame, 'y'))},
      {"fragments_at_cap", frame(kBinary, std::string(4000, 'z'), false) +
                               frame(kCont, std::string(rooms::kMaxFrame - 4000, 'z'))},
      {"past_cap", frame(kBinary, std::string(rooms::kMaxFrame + 1, 'w'))},
      {"unmasked", frame(kBinary, hello, true, false)},
      {"bad_utf8", frame(kText, "\xed\xa0\x80")},
      {"close_one_byte", frame(kClose, "\x03")},
  };
  // The 64-bit length form, which the reader refuses for a short payload.
  std::string longForm = frame(kBinary, "abc");
  // Swaps the short length byte for 0xFF (mask bit plus 127) and an eight-byte 3, leaving key and
  // payload alone. The explicit 9 matters: without it the string would end at the first NUL.
  longForm.replace(1, 1, std::string("\xff\0\0\0\0\0\0\0\x03", 9));
  seeds.emplace_back("length_127_short", longForm);
  return seeds;
}

bool writeAll(const fs::path& dir, const Seeds& seeds) {
  fs::create_directories(dir);
  for (const auto& [name, bytes] : seeds) {
    // Binary mode keeps newline bytes untranslated on every platform.
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open is caught here too, as the stream stays failed. Seeds already written remain.
    if (!out) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  // If the first corpus fails, the second is not attempted.
  if (!writeAll(root / "rooms_codec", codecSeeds()) || !writeAll(root / "ws_frame", wsSeeds())) {
    std::fprintf(stderr, "could not write the seeds under %s\n", argv[1]);
    return 1;
  }
  return 0;
}
