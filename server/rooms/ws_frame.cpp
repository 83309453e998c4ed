// WebSocket framing over bytes: the handshake's answer, the client frame
// reader and the server frame writers.
#include "server/rooms/ws_frame.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/rfc7230.hpp>

namespace tvs::rooms::ws {

namespace http = boost::beast::http;

namespace {

// How far `text` holds whole, well-formed sequences: false on a malformed
// one; else `complete` is where a trailing sequence cut short begins (the
// size of `text` when none is).
bool scanUtf8(std::string_view text, std::size_t& complete) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Plain ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      // The mask tests the top bit of eight bytes at once, so any non-ASCII byte ends the fast
      // loop and is found by the single steps below. The memcpy allows a word to start at any
      // address.
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    // C0 and C1 could only begin overlong forms, F5 and up would pass U+10FFFF, and 80 to BF
    // cannot begin a sequence: all of these end in the last branch.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;   // no overlong form
      if (c == 0xED) high = 0x9F;  // no surrogate
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;   // no overlong form
      if (c == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
      return false;
    }
    // Bytes that are present are checked before a cut is accepted: a trailing E2 82 leaves
    // `complete` at the E2, while a trailing ED A0 is refused at once, although its third byte has
    // not come.
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k >= n) {
        complete = i;
        return true;
      }
      const unsigned char b = p[i + k];
      if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return false;
    }
    i += length;
  }
  complete = n;
  return true;
}

bool validCloseCode(std::uint16_t code) {
  if (code < 1000) return false;
  if (code <= 1003) return true;
  if (code <= 1006) return false;  // reserved, and never sent
  if (code <= 1013) return true;
  return code >= 3000;  // 1014 to 2999 are reserved
}

void unmask(char* p, std::uint64_t size, const unsigned char key[4]) {
  std::size_t i = 0;
  if (size >= 8) {
    std::uint32_t k32;
    std::memcpy(&k32, key, 4);
    // Key and data are loaded in the same byte order, so one XOR fits any endianness. The loop
    // advances in eights, a multiple of the key's four, so the tail starts again at key[0]: of 13
    // bytes, one word covers 0 to 7 and bytes 8 to 12 take key bytes 0, 1, 2, 3, 0.
    const std::uint64_t k64 = (std::uint64_t{k32} << 32) | k32;
    for (; i + 8 <= size; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      word ^= k64;
      std::memcpy(p + i, &word, 8);
    }
  }
  for (; i < size; ++i) p[i] = static_cast<char>(p[i] ^ key[i % 4]);
}

std::string statusLine(unsigned version, const char* status) {
  // Beast holds the version as major times ten plus minor: 11 gives "HTTP/1.1".
  return "HTTP/" + std::to_string(version / 10) + "." + std::to_string(version % 10) + " " +
         status + "\r\n";
}

HandshakeAnswer refusal(const http::request_header<>& request, std::string_view serverName,
                        const char* status, const char* why, bool namesVersion = false) {
  HandshakeAnswer a;
  a.response = statusLine(request.version(), status);
  if (namesVersion) a.response += "Sec-WebSocket-Version: 13\r\n";
  a.response += "Content-Length: " + std::to_string(std::strlen(why)) + "\r\n";
  a.response += "Server: ";
  a.response += serverName;
  a.response += "\r\n\r\n";
  a.response += why;
  return a;
}

bool hasToken(const http::request_header<>& request, http::field field, const char* token) {
  const auto it = request.find(field);
  // The header is read as a comma-separated list and compared without case, so "keep-alive,
  // Upgrade" holds "upgrade".
  return it != request.end() && http::token_list{it->value()}.exists(token);
}

}  // namespace

std::string acceptKey(std::string_view key) {
  static constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::string text(key);
  text += kGuid;
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // Base64 turns each three bytes, the last group padded, into four characters: 20 digest bytes
  // give 28. The extra byte takes the NUL that EVP_EncodeBlock writes but does not count in its
  // result.
  unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
}

bool validUtf8(std::string_view text) {
  std::size_t complete = 0;
  // A sequence cut short at the end passes the scan but leaves `complete` below the size, which
  // makes the whole text invalid here.
  return scanUtf8(text, complete) && complete == text.size();
}

HandshakeAnswer answerUpgrade(const http::request_header<>& request, std::string_view serverName) {
  constexpr const char* kBad = "400 Bad Request";
  if (request.version() != 11) return refusal(request, serverName, kBad, "not HTTP/1.1");
  if (request.method() != http::verb::get) return refusal(request, serverName, kBad, "not GET");
  if (request.count(http::field::host) == 0) return refusal(request, serverName, kBad, "no Host");
  if (!hasToken(request, http::field::connection, "upgrade"))
    return refusal(request, serverName, kBad, "no Connection: upgrade");
  if (!hasToken(request, http::field::upgrade, "websocket"))
    return refusal(request, serverName, kBad, "no Upgrade: websocket");
  const auto key = request.find(http::field::sec_websocket_key);
  // A key is 16 bytes in base64: 24 characters.
  if (key == request.end()) return refusal(request, serverName, kBad, "no Sec-WebSocket-Key");
  if (key->value().size() > 24)
    return refusal(request, serverName, kBad, "a bad Sec-WebSocket-Key");
  const auto version = request.find(http::field::sec_websocket_version);
  if (version == request.end())
    return refusal(request, serverName, kBad, "no Sec-WebSocket-Version");
  if (version->value() != "13")
    return refusal(request, serverName, "426 Upgrade Required", "WebSocket version 13 only", true);

  HandshakeAnswer a;
  a.accepted = true;
  a.response = statusLine(request.version(), "101 Switching Protocols");
  a.response += "Upgrade: websocket\r\nConnection: upgrade\r\nSec-WebSocket-Accept: ";
  const auto keyText = key->value();
  a.response += acceptKey(std::string_view(keyText.data(), keyText.size()));
  a.response += "\r\nServer: ";
  a.response += serverName;
  a.response += "\r\n\r\n";
  return a;
}

void appendHeader(std::string& out, Opcode op, std::size_t payloadSize) {
  // The top bit is FIN: each frame written here is a whole message. The length byte keeps its mask
  // bit clear, as a server must not mask.
  out.push_back(static_cast<char>(0x80 | static_cast<unsigned>(op)));
  // The shortest length form is chosen: 100 is one byte, 200 becomes 126, 00, C8, and 70000
  // becomes 127 and then 00 00 00 00 00 01 11 70.
  if (payloadSize < 126) {
    out.push_back(static_cast<char>(payloadSize));
  } else if (payloadSize <= 0xFFFF) {
    out.push_back(126);
    out.push_back(static_cast<char>(payloadSize >> 8));
    out.push_back(static_cast<char>(payloadSize & 0xFF));
  } else {
    out.push_back(127);
    for (int shift = 56; shift >= 0; shift -= 8)
      out.push_back(static_cast<char>((static_cast<std::uint64_t>(payloadSize) >> shift) & 0xFF));
  }
}

void appendControl(std::string& out, Opcode op, std::string_view payload) {
  // A control frame may carry 125 bytes at most, so anything longer is cut rather than refused.
  payload = payload.substr(0, 125);
  appendHeader(out, op, payload.size());
  out += payload;
}

void appendClose(std::string& out, std::uint16_t code, std::string_view reason) {
  if (code == close_code::kNone) {
    appendHeader(out, Opcode::Close, 0);
    return;
  }
  // The code takes two of the 125 bytes, which leaves 123 for the reason.
  reason = reason.substr(0, 123);
  appendHeader(out, Opcode::Close, 2 + reason.size());
  out.push_back(static_cast<char>(code >> 8));
  out.push_back(static_cast<char>(code & 0xFF));
  out += reason;
}

// ---- FrameReader ----

void FrameReader::fail(std::uint16_t code) {
  fault_ = code;
  done_ = true;
}

// Looks at one frame without changing its bytes or the open message, so the same frame can be
// scanned again once more bytes are there. NeedMore sets `need` to what the next step of the scan
// lacks, which may be only the rest of the header.
FrameReader::Scan FrameReader::scan(const unsigned char* p, std::size_t size, Header& h,
                                    std::size_t& need) {
  if (size < 2) {
    need = 2 - size;
    return Scan::NeedMore;
  }
  const unsigned length7 = p[1] & 0x7F;
  const bool masked = (p[1] & 0x80) != 0;
  // A masked frame of 200 bytes has a header of 2 + 2 + 4 = 8; the largest is 14.
  h.headerSize = 2 + (length7 == 126 ? 2 : length7 == 127 ? 8 : 0) + (masked ? 4 : 0);
  if (size < h.headerSize) {
    need = h.headerSize - size;
    return Scan::NeedMore;
  }
  h.op = static_cast<Opcode>(p[0] & 0x0F);
  h.fin = (p[0] & 0x80) != 0;
  const bool reserved = (p[0] & 0x70) != 0;  // no extension is agreed
  bool ok = !reserved && masked;             // a client masks every frame
  switch (h.op) {
    case Opcode::Text:
    case Opcode::Binary:
      // Continuation in messageOp_ stands for no open message, since no message can begin with
      // that opcode.
      ok = ok && messageOp_ == Opcode::Continuation;  // not inside another message
      break;
    case Opcode::Continuation:
      ok = ok && messageOp_ != Opcode::Continuation;
      break;
    case Opcode::Close:
    case Opcode::Ping:
    case Opcode::Pong:
      // Control frames may come between the fragments of a message, so messageOp_ is not asked;
      // they may not be fragmented themselves.
      ok = ok && h.fin && length7 <= 125;
      break;
    default:
      ok = false;  // a reserved opcode
  }
  if (!ok) {
    fail(close_code::kProtocolError);
    return Scan::Fault;
  }
  const unsigned char* at = p + 2;
  if (length7 == 126) {
    h.payloadSize = (std::uint64_t{at[0]} << 8) | at[1];
    at += 2;
  } else if (length7 == 127) {
    h.payloadSize = 0;
    for (int i = 0; i < 8; ++i) h.payloadSize = (h.payloadSize << 8) | at[i];
    at += 8;
  } else {
    h.payloadSize = length7;
  }
  // The shortest length form only.
  if ((length7 == 126 && h.payloadSize < 126) || (length7 == 127 && h.payloadSize <= 0xFFFF)) {
    fail(close_code::kProtocolError);
    return Scan::Fault;
  }
  std::memcpy(h.key, at, 4);
  const bool data = static_cast<unsigned>(h.op) < 8;
  const std::uint64_t sofar = h.op == Opcode::Continuation ? message_.size() : 0;
  // The limit holds for the message as a whole: with a limit of 1000 and 600 gathered, a fragment
  // of 400 passes and one of 401 does not. Subtracting avoids the overflow that adding a 64-bit
  // length from the client could cause. It comes before the wait for the payload, so an oversized
  // frame is refused on its header and never buffered.
  if (data && h.payloadSize > maxMessage_ - std::min<std::uint64_t>(sofar, maxMessage_)) {
    fail(close_code::kTooBig);
    return Scan::Fault;
  }
  const std::uint64_t whole = h.headerSize + h.payloadSize;
  if (size < whole) {
    need = static_cast<std::size_t>(whole - size);
    return Scan::NeedMore;
  }
  return Scan::Ready;
}

std::size_t FrameReader::consume(char* p, std::size_t size, FrameSink& sink) {
  std::size_t used = 0;
  // A Close frame or a fault sets done_, and whatever follows in the buffer is then ignored.
  while (!done_ && used < size) {
    Header h;
    std::size_t need = 0;
    if (scan(reinterpret_cast<const unsigned char*>(p + used), size - used, h, need) != Scan::Ready)
      break;
    char* payload = p + used + h.headerSize;
    // The payload is unmasked in place, so the caller's buffer is changed, and an unfragmented
    // payload reaches the sink as a view into it, good only during the call.
    unmask(payload, h.payloadSize, h.key);
    used += h.headerSize + static_cast<std::size_t>(h.payloadSize);
    handle(h, payload, sink);
  }
  return used;
}

void FrameReader::deliver(bool text, std::string_view payload, FrameSink& sink) {
  if (text && !validUtf8(payload)) return fail(close_code::kBadPayload);
  sink.onMessage(text, payload);
}

void FrameReader::handle(const Header& h, char* payload, FrameSink& sink) {
  const std::string_view bytes(payload, static_cast<std::size_t>(h.payloadSize));
  switch (h.op) {
    case Opcode::Ping:
      return sink.onPing(bytes);
    case Opcode::Pong:
      return sink.onPong();
    case Opcode::Close: {
      std::uint16_t code = close_code::kNone;
      std::string_view reason;
      // A close payload is empty or starts with a two-byte code, so a single byte is malformed.
      if (bytes.size() == 1) return fail(close_code::kProtocolError);
      if (bytes.size() >= 2) {
        code = static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[0]) << 8) |
                                          static_cast<unsigned char>(bytes[1]));
        reason = bytes.substr(2);
        if (!validCloseCode(code) || !validUtf8(reason)) return fail(close_code::kProtocolError);
      }
      done_ = true;
      std::string().swap(message_);
      return sink.onClose(code, reason);
    }
    case Opcode::Text:
    case Opcode::Binary:
      // An unfragmented message skips message_ and is delivered without a copy.
      if (h.fin) return deliver(h.op == Opcode::Text, bytes, sink);
      messageOp_ = h.op;
      message_.assign(bytes);
      checked_ = 0;
      break;
    default:  // a continuation
      message_ += bytes;
      break;
  }
  if (messageOp_ == Opcode::Text) {
    // A text message is refused as soon as a fragment shows it is not UTF-8.
    std::size_t complete = 0;
    if (!scanUtf8(std::string_view(message_).substr(checked_), complete))
      return fail(close_code::kBadPayload);
    // Only whole sequences count as checked. With "ab" E2 82 in the first fragment checked_
    // becomes 2, and the next scan starts at the E2 again, now with its last byte.
    checked_ += complete;
  }
  if (!h.fin) return;
  const std::string whole = std::move(message_);
  std::string().swap(message_);
  // The opcode is read before the reset, and the reset comes before the delivery, so the reader is
  // ready for a new message when the sink runs.
  const bool text = messageOp_ == Opcode::Text;
  messageOp_ = Opcode::Continuation;
  deliver(text, whole, sink);
}

std::uint16_t FrameReader::feed(char* data, std::size_t size, FrameSink& sink) {
  // A fault is reported once; later calls take nothing and return 0.
  if (done_) return 0;
  // First complete the frame held back, taking no more bytes than it needs.
  while (!partial_.empty()) {
    Header h;
    std::size_t need = 0;
    const Scan s =
        scan(reinterpret_cast<const unsigned char*>(partial_.data()), partial_.size(), h, need);
    if (s == Scan::Fault) break;
    if (s == Scan::Ready) {
      // partial_ never takes more than `need`, so it holds exactly this one frame. It is freed
      // only afterwards, because the sink's view points into it.
      consume(partial_.data(), partial_.size(), sink);
      std::string().swap(partial_);
      break;
    }
    if (size == 0) return 0;
    // A frame of 200 bytes held back after its first byte asks for 1, then 6 to finish the header,
    // then 200.
    const std::size_t take = std::min(need, size);
    partial_.append(data, take);
    data += take;
    size -= take;
  }
  if (!done_) {
    const std::size_t used = consume(data, size, sink);
    // The rest is the start of one incomplete frame. It is copied because the caller may reuse its
    // buffer after this call.
    if (!done_ && used < size) partial_.assign(data + used, size - used);
  }
  if (done_) {
    std::string().swap(partial_);
    std::string().swap(message_);
  }
  return fault_;
}

}  // namespace tvs::rooms::ws
