#pragma once
// The server's side of WebSocket framing (RFC 6455) over bytes alone, with no
// I/O, so that it can be driven by a fuzzer as well as by a socket: the answer
// to an upgrade request (Sec-WebSocket-Accept), a reader of the client's
// frames (masked, possibly fragmented, with ping, pong and close among them,
// messages capped) and the writers of the server's unmasked frames.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>

namespace tvs::rooms::ws {

enum class Opcode : std::uint8_t {
  Continuation = 0,
  Text = 1,
  Binary = 2,
  Close = 8,
  Ping = 9,
  Pong = 10
};

namespace close_code {
inline constexpr std::uint16_t kNone = 0;  // a close frame without a code
inline constexpr std::uint16_t kNormal = 1000;
inline constexpr std::uint16_t kGoingAway = 1001;
inline constexpr std::uint16_t kProtocolError = 1002;
inline constexpr std::uint16_t kBadPayload = 1007;
inline constexpr std::uint16_t kPolicy = 1008;
inline constexpr std::uint16_t kTooBig = 1009;
}  // namespace close_code

// Sec-WebSocket-Accept for a Sec-WebSocket-Key: base64 of the SHA-1 of the key and the GUID.
std::string acceptKey(std::string_view key);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool validUtf8(std::string_view text);

struct HandshakeAnswer {
  bool accepted = false;
  std::string response;  // the whole HTTP response, to be written as it stands
};
// "101 Switching Protocols", or the refusal of a request that is not a
// WebSocket upgrade of version 13 (400; 426 for another version, naming 13).
HandshakeAnswer answerUpgrade(const boost::beast::http::request_header<>& request,
                              std::string_view serverName);

// Appends an unmasked, final frame header for `payloadSize` bytes.
void appendHeader(std::string& out, Opcode op, std::size_t payloadSize);
// Appends a whole control frame (ping or pong; at most 125 bytes of payload).
void appendControl(std::string& out, Opcode op, std::string_view payload);
// Appends a close frame; `code` kNone sends none (and no reason). The reason
// is cut to what a control frame holds.
void appendClose(std::string& out, std::uint16_t code, std::string_view reason = {});

// What the reader finds, in the order of the bytes.
class FrameSink {
 public:
  virtual void onMessage(bool text, std::string_view payload) = 0;
  virtual void onPing(std::string_view payload) = 0;
  virtual void onPong() = 0;
  // The client's close (code kNone when it gave none); nothing is read after it.
  virtual void onClose(std::uint16_t code, std::string_view reason) = 0;

 protected:
  ~FrameSink() = default;
};

// Reads a client's frames as they arrive, in pieces of any size. It holds
// memory only while a frame or a fragmented message is incomplete. After a
// close frame, or a fault, it reads nothing more.
class FrameReader {
 public:
  explicit FrameReader(std::size_t maxMessage) : maxMessage_(maxMessage) {}

  // Hands every complete frame of `data` to `sink` (unmasking it in place)
  // and keeps the rest. Returns 0, or the close code the connection is to be
  // failed with: 1009 for a message over the cap, 1007 for a text message
  // that is not UTF-8, 1002 for any other breach of the framing.
  std::uint16_t feed(char* data, std::size_t size, FrameSink& sink);

  // Nothing more is read (a close frame came, or a fault).
  bool done() const { return done_; }
  // Heap bytes held, while a frame or a message is incomplete.
  std::size_t held() const { return heap(partial_) + heap(message_); }

 private:
  struct Header {
    Opcode op = Opcode::Continuation;
    bool fin = false;
    std::size_t headerSize = 0;
    std::uint64_t payloadSize = 0;
    unsigned char key[4] = {};
  };
  enum class Scan { NeedMore, Ready, Fault };
  // Reads a header from `size` bytes; NeedMore sets `need` to the bytes still
  // missing: for the header while it is incomplete, then for the whole frame.
  Scan scan(const unsigned char* p, std::size_t size, Header& h, std::size_t& need);
  // Every complete frame of p[0, size); the bytes used.
  std::size_t consume(char* p, std::size_t size, FrameSink& sink);
  void handle(const Header& h, char* payload, FrameSink& sink);
  void deliver(bool text, std::string_view payload, FrameSink& sink);
  void fail(std::uint16_t code);
  static std::size_t heap(const std::string& s) {
    return s.capacity() > std::string().capacity() ? s.capacity() : 0;
  }

  std::size_t maxMessage_;
  std::string partial_;                      // an incomplete frame, still masked
  std::string message_;                      // the fragments of a message so far
  std::size_t checked_ = 0;                  // how much of a fragmented text is known to be UTF-8
  Opcode messageOp_ = Opcode::Continuation;  // Text or Binary while fragments come
  bool done_ = false;
  std::uint16_t fault_ = 0;
};

}  // namespace tvs::rooms::ws
