// The room service's WebSocket framing over bytes: the handshake's answer,
// UTF-8, the client frame reader (frames cut anywhere, fragments, control
// frames, every fault and its close code) and the server frame writers.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <boost/beast/http/string_body.hpp>

#include "server/rooms/ws_frame.hpp"
#include "tests/server/rooms_client.hpp"

namespace {

namespace ws = tvs::rooms::ws;
namespace http = boost::beast::http;
using ws::Opcode;

// Cap on one message that the tests hand to the reader. A payload of exactly 4096 bytes must pass
// and 4097 must fail with kTooBig. Several cases also need the value to lie between 126 and 65535,
// so that a payload of this size takes the 16-bit length form.
constexpr std::size_t kCap = 4096;

// The defaults give a final, masked frame with no reserved bits and the shortest length form, so a
// fault case changes just the argument it is about. The cast to unsigned lets a case pass opcodes
// that the enum doesn't name, such as 3 or 11.
std::string clientFrame(Opcode op, std::string_view payload, bool fin = true, bool mask = true,
                        unsigned rsv = 0, unsigned longForm = 0) {
  return roomtest::clientFrame(static_cast<unsigned>(op), payload, fin, mask, rsv, longForm);
}
using roomtest::closePayload;

// Writes each callback as one string into a single list, so one comparison checks kind, content
// and order together. Each payload is copied, so the log doesn't depend on how long the reader's
// memory lives.
struct Log final : ws::FrameSink {
  std::vector<std::string> events;
  void onMessage(bool text, std::string_view p) override {
    // The parentheses matter: + binds tighter than ?:, so without them the payload would be joined
    // to "binary " only and a text message would lose its content.
    events.push_back((text ? "text " : "binary ") + std::string(p));
  }
  void onPing(std::string_view p) override { events.push_back("ping " + std::string(p)); }
  void onPong() override { events.push_back("pong"); }
  void onClose(std::uint16_t code, std::string_view reason) override {
    events.push_back("close " + std::to_string(code) + " " + std::string(reason));
  }
};

// Feeds `bytes` in pieces of `piece` bytes; the events, and the first fault.
std::pair<std::vector<std::string>, std::uint16_t> read(std::string bytes, std::size_t piece) {
  // A fresh reader for each call, so no half-read frame or open message leaks from one case into
  // the next.
  ws::FrameReader reader(kCap);
  Log log;
  std::uint16_t fault = 0;
  // Stops at the first non-zero code, so nothing is fed after a fault. With 10 bytes and a piece
  // of 7 the calls get 7 and then 3 bytes. `piece` must not be 0, or `at` would never advance.
  for (std::size_t at = 0; at < bytes.size() && !fault; at += piece)
    fault = reader.feed(bytes.data() + at, std::min(piece, bytes.size() - at), log);
  return {log.events, fault};
}

// The valid baseline for the handshake test: each case spoils one thing in a new copy, so a
// refusal can only come from that one change.
http::request<http::string_body> upgradeRequest() {
  http::request<http::string_body> r{http::verb::get, "/rooms", 11};
  r.set(http::field::host, "127.0.0.1:8443");
  r.set(http::field::connection, "Upgrade");
  r.set(http::field::upgrade, "websocket");
  r.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  r.set(http::field::sec_websocket_version, "13");
  return r;
}

TEST(RoomsWsFrame, TheHandshakeAnswersAnUpgradeOrSaysWhatIsWrong) {
  // The example of RFC 6455, section 1.3.
  EXPECT_EQ(ws::acceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  const auto ok = ws::answerUpgrade(upgradeRequest(), "talvorine-server");
  ASSERT_TRUE(ok.accepted);
  // Compared as a whole, which also pins the order of the headers and the empty line that ends
  // them.
  EXPECT_EQ(
      ok.response,
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
      "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nServer: talvorine-server\r\n\r\n");

  struct Case {
    const char* what;
    void (*spoil)(http::request<http::string_body>&);
    const char* status;
  };
  // The captureless lambdas convert to the plain function pointer in Case. The key case uses 25
  // characters, one more than the valid key's 24. A missing version is a bad request (400), while
  // a version that is present but not supported gets 426.
  const Case cases[] = {
      {"a POST", [](auto& r) { r.method(http::verb::post); }, "HTTP/1.1 400 "},
      {"no Host", [](auto& r) { r.erase(http::field::host); }, "HTTP/1.1 400 "},
      {"no upgrade token", [](auto& r) { r.set(http::field::connection, "close"); },
       "HTTP/1.1 400 "},
      {"another protocol", [](auto& r) { r.set(http::field::upgrade, "h2c"); }, "HTTP/1.1 400 "},
      {"no key", [](auto& r) { r.erase(http::field::sec_websocket_key); }, "HTTP/1.1 400 "},
      {"a key too long",
       [](auto& r) { r.set(http::field::sec_websocket_key, std::string(25, 'a')); },
       "HTTP/1.1 400 "},
      {"no version", [](auto& r) { r.erase(http::field::sec_websocket_version); }, "HTTP/1.1 400 "},
      {"version 8", [](auto& r) { r.set(http::field::sec_websocket_version, "8"); },
       "HTTP/1.1 426 "},
  };
  for (const auto& c : cases) {
    auto request = upgradeRequest();
    c.spoil(request);
    const auto answer = ws::answerUpgrade(request, "talvorine-server");
    EXPECT_FALSE(answer.accepted) << c.what;
    // rfind with position 0 can match only at the start, so this tests for a prefix without
    // searching the rest of the response.
    EXPECT_EQ(answer.response.rfind(c.status, 0), 0u) << c.what << ": " << answer.response;
  }
  // A refusal over the version must also name the version that the server does speak, so that the
  // client can try again.
  auto old = upgradeRequest();
  old.set(http::field::sec_websocket_version, "8");
  EXPECT_NE(ws::answerUpgrade(old, "x").response.find("Sec-WebSocket-Version: 13\r\n"),
            std::string::npos);
}

TEST(RoomsWsFrame, Utf8IsCheckedStrictly) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The last row puts the bad byte at offset 8, just after eight ASCII bytes, to catch a checker
  // that skips ASCII a word at a time and forgets the remainder.
  const Case cases[] = {
      {"", true},
      {"plain ASCII, longer than a word", true},
      {"\xc3\xa9t\xc3\xa9", true},              // 2 bytes
      {"\xe3\x81\x82\xe3\x81\x84", true},       // 3 bytes
      {"\xf0\x9f\x8e\xb2 dice", true},          // 4 bytes
      {"\xf4\x8f\xbf\xbf", true},               // U+10FFFF
      {"\xc0\x80", false},                      // overlong NUL
      {"\xe0\x80\xaf", false},                  // overlong
      {"\xed\xa0\x80", false},                  // a surrogate
      {"\xf4\x90\x80\x80", false},              // past U+10FFFF
      {"abc\x80", false},                       // a stray continuation
      {"\xe3\x81", false},                      // cut short
      {std::string("12345678\xff", 9), false},  // after a whole word
  };
  for (const auto& c : cases) EXPECT_EQ(ws::validUtf8(c.text), c.valid) << c.text;
}

TEST(RoomsWsFrame, FramesCutAnywhereReadTheSame) {
  std::string big(3000, 'x');
  // The cycling alphabet makes a lost, repeated or misplaced byte visible, which a run of equal
  // letters would hide. At 3000 bytes the frame needs the 16-bit length yet stays under kCap.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  // Control frames sit between the fragments of one message, and the text message is split inside
  // a two-byte character, so both the joined payload and the UTF-8 check have to carry over from
  // frame to frame. The frame after the close must leave no event.
  const std::string bytes =
      clientFrame(Opcode::Binary, "one") + clientFrame(Opcode::Ping, "are you there") +
      clientFrame(Opcode::Binary, big) + clientFrame(Opcode::Binary, "fra", false) +
      clientFrame(Opcode::Pong, "") + clientFrame(Opcode::Continuation, "gm", false) +
      clientFrame(Opcode::Ping, "") + clientFrame(Opcode::Continuation, "ents") +
      clientFrame(Opcode::Binary, "") + clientFrame(Opcode::Text, "\xc3\xa9t\xc3", false) +
      clientFrame(Opcode::Continuation, "\xa9") +
      clientFrame(Opcode::Close, closePayload(1000, "bye")) +
      clientFrame(Opcode::Binary, "after the close");
  // The pong and the empty ping come before "binary fragments", since control frames are reported
  // at once while the message around them is still open.
  const std::vector<std::string> expected = {
      "binary one", "ping are you there",     "binary " + big, "pong", "ping ", "binary fragments",
      "binary ",    "text \xc3\xa9t\xc3\xa9", "close 1000 bye"};
  // Pieces of 1 and 2 bytes cut inside headers, lengths and mask keys; 1000 spreads the big frame
  // over several calls; the full size gives all frames to a single call.
  for (std::size_t piece : {bytes.size(), std::size_t{1}, std::size_t{2}, std::size_t{7},
                            std::size_t{13}, std::size_t{1000}}) {
    auto [events, fault] = read(bytes, piece);
    EXPECT_EQ(fault, 0) << piece;
    EXPECT_EQ(events, expected) << "in pieces of " << piece;
  }
}

TEST(RoomsWsFrame, AReaderHoldsMemoryOnlyForAnIncompleteFrame) {
  ws::FrameReader reader(kCap);
  Log log;
  std::string whole = clientFrame(Opcode::Binary, std::string(200, 'a'));
  EXPECT_EQ(reader.feed(whole.data(), whole.size(), log), 0);
  EXPECT_EQ(reader.held(), 0u);
  std::string cut = clientFrame(Opcode::Binary, std::string(200, 'b'));
  // The frame is 208 bytes long: 2 of header, 2 of length, 4 of mask key and 200 of payload. The
  // first 100 bytes therefore hold the whole header and 92 bytes of payload, which the reader has
  // to keep until the other 108 come.
  EXPECT_EQ(reader.feed(cut.data(), 100, log), 0);
  EXPECT_GT(reader.held(), 0u);
  EXPECT_EQ(reader.feed(cut.data() + 100, cut.size() - 100, log), 0);
  EXPECT_EQ(reader.held(), 0u);
  const std::string half(100, 'h');
  std::string first = clientFrame(Opcode::Binary, half, false);
  EXPECT_EQ(reader.feed(first.data(), first.size(), log), 0);
  EXPECT_GT(reader.held(), 0u);  // a message in fragments
  std::string last = clientFrame(Opcode::Continuation, half);
  EXPECT_EQ(reader.feed(last.data(), last.size(), log), 0);
  EXPECT_EQ(reader.held(), 0u);
  EXPECT_EQ(log.events.back(), "binary " + half + half);
}

TEST(RoomsWsFrame, FaultsFailTheConnectionWithTheirCode) {
  using namespace ws::close_code;
  struct Case {
    const char* what;
    std::string bytes;
    std::uint16_t code;
  };
  const std::string fits(kCap, 'x');
  // Each row breaks one rule. The cap rows go one byte over, in one frame or summed over fragments
  // (4096 + 1). A bad byte in a non-final text fragment must fail at once, but "\xe3\x81" is still
  // a possible beginning of a character and becomes a fault only when the empty last fragment ends
  // the message.
  const Case cases[] = {
      {"an unmasked frame", clientFrame(Opcode::Binary, "x", true, false), kProtocolError},
      {"a reserved bit", clientFrame(Opcode::Binary, "x", true, true, 4), kProtocolError},
      {"a reserved opcode", clientFrame(static_cast<Opcode>(3), "x"), kProtocolError},
      {"a reserved control opcode", clientFrame(static_cast<Opcode>(11), ""), kProtocolError},
      {"a continuation of nothing", clientFrame(Opcode::Continuation, "x"), kProtocolError},
      {"a message inside a message",
       clientFrame(Opcode::Binary, "x", false) + clientFrame(Opcode::Binary, "y"), kProtocolError},
      {"a fragmented ping", clientFrame(Opcode::Ping, "x", false), kProtocolError},
      {"a ping over 125 bytes", clientFrame(Opcode::Ping, std::string(126, 'p')), kProtocolError},
      {"a short length written long", clientFrame(Opcode::Binary, "x", true, true, 0, 126),
       kProtocolError},
      {"a 16-bit length written in 64", clientFrame(Opcode::Binary, fits, true, true, 0, 127),
       kProtocolError},
      {"a close of one byte", clientFrame(Opcode::Close, "\x03"), kProtocolError},
      {"a close with a reserved code", clientFrame(Opcode::Close, closePayload(1005)),
       kProtocolError},
      {"a close with a code below 1000", clientFrame(Opcode::Close, closePayload(999)),
       kProtocolError},
      {"a close whose reason is not UTF-8", clientFrame(Opcode::Close, closePayload(1000, "\xff")),
       kProtocolError},
      {"a message over the cap", clientFrame(Opcode::Binary, fits + "y"), kTooBig},
      {"fragments over the cap",
       clientFrame(Opcode::Binary, fits, false) + clientFrame(Opcode::Continuation, "y"), kTooBig},
      {"a text not UTF-8", clientFrame(Opcode::Text, "\xc3\x28"), kBadPayload},
      {"a text fragment not UTF-8", clientFrame(Opcode::Text, "ok \xff", false), kBadPayload},
      {"a text ending cut short",
       clientFrame(Opcode::Text, "\xe3\x81", false) + clientFrame(Opcode::Continuation, ""),
       kBadPayload},
  };
  for (const auto& c : cases) {
    // Whole and byte by byte, because the code must not depend on how much had arrived when the
    // fault was found.
    for (std::size_t piece : {c.bytes.size(), std::size_t{1}}) {
      auto [events, fault] = read(c.bytes, piece);
      EXPECT_EQ(fault, c.code) << c.what << ", in pieces of " << piece;
    }
  }
  // Known at the header, before a byte of the payload has come.
  std::string huge = clientFrame(Opcode::Binary, "").substr(0, 1);
  huge += "\xff";
  huge += std::string("\x7f\xff\xff\xff\xff\xff\xff\xff", 8) + "keyk";
  EXPECT_EQ(read(huge, huge.size()).second, kTooBig);
  EXPECT_EQ(read(clientFrame(Opcode::Binary, fits), 64).second, 0) << "the cap itself fits";
}

TEST(RoomsWsFrame, WritersFrameAsAClientReadsIt) {
  struct Case {
    std::size_t size;
    std::string header;
  };
  // Both sides of each change of length form: 125 (0x7d) is the last to fit in the second byte,
  // 126 needs marker 0x7e and two bytes, and 65536 needs marker 0x7f and eight. Headers with zero
  // bytes give an explicit size, as the literal would otherwise end at the first zero.
  const Case cases[] = {
      {0, std::string("\x82\x00", 2)},
      {125, "\x82\x7d"},
      {126, std::string("\x82\x7e\x00\x7e", 4)},
      {65535, "\x82\x7e\xff\xff"},
      {65536, std::string("\x82\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const auto& c : cases) {
    std::string out;
    ws::appendHeader(out, Opcode::Binary, c.size);
    EXPECT_EQ(out, c.header) << c.size;
  }
  std::string close;
  ws::appendClose(close, ws::close_code::kPolicy, "Idle");
  // 0x88 is a final close frame. Its length of 6 is the two-byte code 0x03f0 (1008) plus the four
  // letters of the reason.
  EXPECT_EQ(close, std::string("\x88\x06\x03\xf0Idle", 8));
  close.clear();
  ws::appendClose(close, ws::close_code::kPolicy, std::string(200, 'r'));
  // Two header bytes and the control frame's limit of 125, of which the code takes 2, leaving 123
  // of the 200 reason bytes.
  EXPECT_EQ(close.size(), 2u + 125u) << "a reason is cut to fit a control frame";
  std::string pong;
  ws::appendControl(pong, Opcode::Pong, "hi");
  EXPECT_EQ(pong, "\x8a\x02hi");
}

}  // namespace
