// Fuzz target for the room service's codec: the input is read as a client's
// frame, as a server's frame and as a remote call's payload. Whatever decodes
// is encoded again, and that encoding must decode to a message whose encoding
// is the same bytes: a decoded message survives the trip unchanged.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "protocol/rooms.hpp"

namespace {

namespace rooms = tvp::rooms;
using tvfuzz::broken;

template <class Message>
using Decoder = bool (*)(std::string_view, const std::function<void(Message&&)>&, std::string*);

// Every message of `frame`, and whether the frame decoded whole; a refusal must say why.
template <class Message>
bool decodeAll(Decoder<Message> decode, std::string_view frame, std::vector<Message>& out) {
  std::string error;
  const bool ok = decode(
      frame, [&](Message&& m) { out.push_back(std::move(m)); }, &error);
  if (ok != error.empty()) broken("a frame's verdict and its error disagree", frame, error);
  return ok;
}

void checkCall(std::string_view payload) {
  const auto call = rooms::decodeCall(payload);
  if (!call) return;
  const std::string once = rooms::encodeCall(*call);
  const auto again = rooms::decodeCall(once);
  if (!again) broken("the encoding of a decoded call does not decode", payload, once);
  const std::string twice = rooms::encodeCall(*again);
  if (twice != once) broken("a call changed on its way through the codec", once, twice);
}

// The payloads of remote calls, which the game decodes on its own.
void checkPayloads(const rooms::ClientMessage& m) {
  if (const auto* rpc = std::get_if<rooms::Rpc>(&m)) checkCall(rpc->payload);
}
void checkPayloads(const rooms::ServerMessage& m) {
  const auto* event = std::get_if<rooms::RpcEvent>(&m);
  if (!event) return;
  checkCall(event->payload);
  std::string direct;
  rooms::encodeRpcEvent(event->sender, event->payload, direct);
  if (direct != rooms::encode(m)) broken("the relay's RpcEvent differs", direct, rooms::encode(m));
}

template <class Message>
void checkMessage(Decoder<Message> decode, const Message& m) {
  checkPayloads(m);
  const std::string once = rooms::encode(m);
  std::vector<Message> again;
  if (!decodeAll(decode, once, again) || again.size() != 1)
    broken("the encoding of a decoded message does not decode to one message", once);
  const std::string twice = rooms::encode(again.front());
  if (twice != once) broken("a message changed on its way through the codec", once, twice);
}

template <class Message>
void checkFrame(Decoder<Message> decode, std::string_view input) {
  std::vector<Message> messages;
  const bool whole = decodeAll(decode, input, messages);
  std::string frame;
  for (const auto& m : messages) {
    checkMessage(decode, m);
    rooms::encode(m, frame);
  }
  // A frame that decoded whole, written again, reads as the same messages.
  if (!whole || frame.size() > rooms::kMaxFrame) return;
  std::vector<Message> again;
  if (!decodeAll(decode, frame, again) || again.size() != messages.size())
    broken("a re-encoded frame does not decode to as many messages", input, frame);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkFrame<rooms::ClientMessage>(&rooms::decodeClientFrame, input);
  checkFrame<rooms::ServerMessage>(&rooms::decodeServerFrame, input);
  checkCall(input);
  return 0;
}
