// Fuzz target for the room service's WebSocket framing. The input is read as
// a client's byte stream three ways (all at once; a byte at a time; in two
// pieces split where the first byte says), and every way must find the same
// frames, the same close and the same fault; no message over the cap is
// delivered, and nothing after a close or a fault. The input is also offered
// to the HTTP parser, and an upgrade request that parses gets an answer that
// must itself parse as the response it claims to be. UTF-8 checking is
// compared with a plain decoder written here.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "fuzz/fuzz_check.hpp"
#include "fuzz/oracles.hpp"
#include "protocol/rooms.hpp"
#include "server/rooms/ws_frame.hpp"

namespace {

namespace ws = tvs::rooms::ws;
namespace http = boost::beast::http;
using tvfuzz::broken;
using tvfuzz::plainUtf8;

constexpr std::size_t kCap = tvp::rooms::kMaxFrame;  // the server's reader holds to this

// Everything the reader reports, in order, with the checks each report must pass.
struct Transcript final : ws::FrameSink {
  std::vector<std::string> events;
  bool closed = false;

  void event(std::string e) {
    if (closed) broken("the reader reported something after a close", e);
    events.push_back(std::move(e));
  }
  void onMessage(bool text, std::string_view payload) override {
    if (payload.size() > kCap) broken("a message over the cap was delivered");
    if (text && !plainUtf8(payload)) broken("a text message that is not UTF-8", payload);
    event((text ? "text " : "binary ") + std::string(payload));
  }
  void onPing(std::string_view payload) override {
    if (payload.size() > 125) broken("a ping larger than a control frame", payload);
    event("ping " + std::string(payload));
  }
  void onPong() override { event("pong"); }
  void onClose(std::uint16_t code, std::string_view reason) override {
    if (reason.size() > 123 || !plainUtf8(reason)) broken("a bad close reason", reason);
    event("close " + std::to_string(code) + " " + std::string(reason));
    closed = true;
  }
};

struct Outcome {
  std::vector<std::string> events;
  std::uint16_t fault = 0;
  bool done = false;
  bool operator==(const Outcome&) const = default;
};

// A frame and a message at most, each possibly grown to twice its size.
constexpr std::size_t kMostHeld = 2 * (kCap + 14) + 2 * kCap;

// Feeds `input` in pieces ending at `cuts` (ascending), then at its end.
Outcome readInPieces(std::string_view input, const std::vector<std::size_t>& cuts) {
  std::string bytes(input);  // the reader unmasks in place
  ws::FrameReader reader(kCap);
  Transcript sink;
  Outcome out;
  std::size_t at = 0;
  auto feed = [&](std::size_t end) {
    const std::size_t before = sink.events.size();
    const bool wasDone = reader.done();
    const std::uint16_t code = reader.feed(bytes.data() + at, end - at, sink);
    at = end;
    if (wasDone && (code != 0 || sink.events.size() != before))
      broken("the reader went on after it was done", input);
    if (code != 0) out.fault = code;
    if (code != 0 && !reader.done()) broken("a fault that does not end the reading", input);
    if (reader.held() > kMostHeld) broken("the reader holds more than a frame and a message");
  };
  for (std::size_t cut : cuts) feed(cut);
  feed(bytes.size());
  if (reader.done() && reader.held() != 0) broken("memory held after the end", input);
  if (reader.done() != (out.fault != 0 || sink.closed)) broken("done without a cause", input);
  out.events = std::move(sink.events);
  out.done = reader.done();
  return out;
}

void compare(const Outcome& a, const Outcome& b, const char* how, std::string_view input) {
  if (a == b) return;
  std::fprintf(stderr, "read at once: %zu events, fault %u; %s: %zu events, fault %u\n",
               a.events.size(), a.fault, how, b.events.size(), b.fault);
  broken("the frames read differ with the chunking", input);
}

void checkFrames(std::string_view input) {
  const Outcome whole = readInPieces(input, {});
  std::vector<std::size_t> bytewise;
  for (std::size_t i = 1; i < input.size(); ++i) bytewise.push_back(i);
  compare(whole, readInPieces(input, bytewise), "a byte at a time", input);
  if (!input.empty()) {
    const std::size_t split = input.size() * static_cast<unsigned char>(input[0]) / 255;
    compare(whole, readInPieces(input, {split}), "in two pieces", input);
  }
}

void checkHandshake(std::string_view input) {
  http::request_parser<http::empty_body> request;
  request.header_limit(8 * 1024);  // as the server reads it
  boost::beast::error_code ec;
  request.put(boost::asio::buffer(input.data(), input.size()), ec);
  if (ec || !request.is_header_done()) return;
  const auto answer = ws::answerUpgrade(request.get(), "talvorine-server");

  http::response_parser<http::string_body> response;
  response.eager(true);
  const std::size_t used =
      response.put(boost::asio::buffer(answer.response.data(), answer.response.size()), ec);
  if (ec || !response.is_done() || used != answer.response.size())
    broken("the handshake's answer does not parse as one response", answer.response);
  const auto& r = response.get();
  if (r.version() != request.get().version()) broken("the answer's version", answer.response);
  const unsigned status = r.result_int();
  if (answer.accepted != (status == 101)) broken("accepted without 101", answer.response);
  if (!answer.accepted) {
    if (status != 400 && status != 426) broken("a refusal's status", answer.response);
    return;
  }
  const auto key = request.get()[http::field::sec_websocket_key];
  const std::string expected = ws::acceptKey(std::string_view(key.data(), key.size()));
  const auto accept = r[http::field::sec_websocket_accept];
  if (expected.size() != 28 || std::string_view(accept.data(), accept.size()) != expected)
    broken("the answer's Sec-WebSocket-Accept", answer.response);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (ws::validUtf8(input) != plainUtf8(input)) broken("UTF-8 checks disagree", input);
  checkFrames(input);
  checkHandshake(input);
  return 0;
}
