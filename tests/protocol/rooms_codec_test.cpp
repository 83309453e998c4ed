// The room codec: every message survives a round trip, a frame carries
// several messages, and what breaks a limit or does not parse is refused.
#include <gtest/gtest.h>

#include "protocol/rooms.hpp"

namespace r = tvp::rooms;

namespace {

// Gathers what the decoder hands to its callback, in order, and passes the verdict out through ok.
// Without ok, a refused frame can look the same as one that held no messages, so a test that
// indexes the result has to assert ok first.
std::vector<r::ServerMessage> decodeServer(const std::string& frame, bool* ok = nullptr,
                                           std::string* error = nullptr) {
  std::vector<r::ServerMessage> out;
  bool good = r::decodeServerFrame(
      frame, [&](r::ServerMessage&& m) { out.push_back(std::move(m)); }, error);
  if (ok) *ok = good;
  return out;
}

std::vector<r::ClientMessage> decodeClient(const std::string& frame, bool* ok = nullptr,
                                           std::string* error = nullptr) {
  std::vector<r::ClientMessage> out;
  bool good = r::decodeClientFrame(
      frame, [&](r::ClientMessage&& m) { out.push_back(std::move(m)); }, error);
  if (ok) *ok = good;
  return out;
}

// One value of each kind: integer, text and float. The merge test depends on the order, with
// "State" at index 1.
r::Props sampleProps() {
  return {{"ID", std::int32_t{42}}, {"State", std::string("wait")}, {"Limit", 300.0f}};
}

}  // namespace

TEST(RoomsCodec, ClientMessagesRoundTrip) {
  // Positions matter: the checks at the end read Hello at 0 and SetRoom at 6. SetPlayer and
  // SetRoom appear both with and without their optional field, because absent and present have to
  // stay distinct on the wire.
  std::vector<r::ClientMessage> all = {
      r::Hello{1, "4", "jp", "ゆう", sampleProps()},
      r::SetPlayer{std::nullopt, {{"State", std::string("play")}}},
      r::SetPlayer{std::string("Ann"), {}},
      r::JoinRandom{},
      r::CreateRoom{"123456789012", 2, false, {{"turn", std::int32_t{2}}}},
      r::JoinRoom{"123456789012"},
      r::SetRoom{false, {}},
      r::SetRoom{std::nullopt, {{"turn", std::int32_t{1}}}},
      r::Rpc{r::encodeCall({"PutBallRPC", {std::int32_t{17}}})},
      r::Leave{},
  };
  std::string frame;
  // With a target string, encode appends, so all ten messages end up in one frame.
  for (const auto& m : all) r::encode(m, frame);
  bool ok = false;
  auto back = decodeClient(frame, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(back.size(), all.size());
  // Messages are compared through their encoding, so a field that encode left out would go
  // unnoticed here. The direct reads below check a few fields by value.
  for (std::size_t i = 0; i < all.size(); ++i)
    EXPECT_EQ(r::encode(back[i]), r::encode(all[i])) << i;
  const auto& hello = std::get<r::Hello>(back[0]);
  EXPECT_EQ(hello.nickname, "ゆう");
  EXPECT_EQ(std::get<float>(*r::findProp(hello.props, "Limit")), 300.0f);
  // value() throws on an empty optional, so a lost field fails the test instead of passing as
  // false.
  EXPECT_FALSE(std::get<r::SetRoom>(back[6]).open.value());
}

TEST(RoomsCodec, ServerMessagesRoundTrip) {
  r::Joined joined{"abc", 2, true, true, {{"turn", std::int32_t{1}}}, {{7, "Ann", sampleProps()}}};
  // Failed at 4 and RpcEvent at 9 are looked up by position below, so a new message goes at the
  // end.
  std::vector<r::ServerMessage> all = {
      r::Welcome{7, "jp"},
      r::Bye{r::cause::kMaxCcu},
      joined,
      r::Created{"abc"},
      r::Failed{r::Op::JoinRoom, r::cause::kNotFound},
      r::PlayerEntered{{8, "Bob", {}}},
      r::PlayerChanged{8, std::nullopt, {{"State", std::string("proc")}}},
      r::PlayerLeft{8, r::cause::kDisconnect},
      r::RoomChanged{false, {}},
      r::RpcEvent{8, r::encodeCall({"SetLimitTimeRPC", {12.5f, std::int32_t{2}}})},
      r::Left{},
  };
  std::string frame;
  for (const auto& m : all) r::encode(m, frame);
  bool ok = false;
  auto back = decodeServer(frame, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(back.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i)
    EXPECT_EQ(r::encode(back[i]), r::encode(all[i])) << i;
  EXPECT_EQ(std::get<r::Failed>(back[4]).op, r::Op::JoinRoom);

  // The relay's shortcut writes the same bytes as the general encoder.
  std::string fast;
  // The payload is passed in already encoded. A change to the RpcEvent layout has to reach both
  // encoders, or this comparison fails.
  r::encodeRpcEvent(8, std::get<r::RpcEvent>(all[9]).payload, fast);
  EXPECT_EQ(fast, r::encode(all[9]));
}

TEST(RoomsCodec, RefusesFramesThatBreakTheRules) {
  std::string good = r::encode(r::ClientMessage{r::JoinRoom{"room1"}});
  r::Props tooMany;
  for (int i = 0; i < 17; ++i) tooMany.emplace_back("k" + std::to_string(i), std::int32_t{i});
  std::string oversized(r::kMaxFrame + 1, '\x90');
  // Some literals are split after a hex escape because the escape swallows every hex digit that
  // follows: "\xa3abc" would be read as one character. The cases built with encode count on the
  // encoder writing values over the limit unchanged, so that it is the decoder that refuses them.
  struct Case {
    const char* name;
    std::string frame;
  } cases[] = {
      {"empty", ""},
      {"truncated", good.substr(0, good.size() - 2)},
      {"not an array", std::string("\xa3"
                                   "abc",
                                   4)},
      {"unknown op", std::string("\x91\xcc\xc8", 3)},         // [200]
      {"wrong field count", std::string("\x92\x03\x01", 3)},  // JoinRandom with a field
      {"text where a number belongs", std::string("\x96\x01\xa1x\xa1"
                                                  "4\xa0\xa0\x80",
                                                  10)},
      {"too many properties", r::encode(r::ClientMessage{r::SetPlayer{std::nullopt, tooMany}})},
      {"room name too long", r::encode(r::ClientMessage{r::JoinRoom{std::string(33, 'a')}})},
      {"nickname too long", r::encode(r::ClientMessage{r::SetPlayer{std::string(65, 'n'), {}}})},
      {"frame too large", oversized},
      {"a good message then junk", good + "\xc1"},
  };
  for (const auto& c : cases) {
    bool ok = true;
    std::string error;
    auto got = decodeClient(c.frame, &ok, &error);
    EXPECT_FALSE(ok) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  // A 33-byte room name fails on the decoder's limit, before any handler sees it.
  EXPECT_FALSE(r::validRoomName(std::string(33, 'a')));
  EXPECT_FALSE(r::validRoomName("a b"));
  EXPECT_TRUE(r::validRoomName("123456789012"));
}

TEST(RoomsCodec, CallsCarryIntsAndFloatsAndRefuseJunk) {
  r::Call call{"SetLimitTimeRPC", {287.25f, std::int32_t{1}}};
  auto back = r::decodeCall(r::encodeCall(call));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, "SetLimitTimeRPC");
  ASSERT_EQ(back->args.size(), 2u);
  // 287.25 is exact in binary, so the float can be compared for equality.
  EXPECT_EQ(std::get<float>(back->args[0]), 287.25f);
  EXPECT_EQ(std::get<std::int32_t>(back->args[1]), 1);

  std::vector<r::Arg> nine(9, r::Arg{std::int32_t{0}});
  EXPECT_FALSE(r::decodeCall(r::encodeCall({"X", nine})));
  EXPECT_FALSE(r::decodeCall(""));
  EXPECT_FALSE(r::decodeCall(std::string("\x92\xa1X\xa1y", 5)));         // a text argument
  // Unlike a frame, which may hold several messages, a call has to fill its whole string; one
  // extra zero byte is enough to refuse it.
  EXPECT_FALSE(r::decodeCall(r::encodeCall(call) + std::string(1, 0)));  // trailing bytes
  EXPECT_FALSE(r::decodeCall(std::string("\x92\xa1X\xcb\x7f\xf8\0\0\0\0\0\0", 13)));  // NaN
}

TEST(RoomsCodec, PropertyMergeKeepsOrderAndBound) {
  r::Props props = sampleProps();
  // "State" is replaced where it stands and "Extra" goes to the end, so three entries become four.
  EXPECT_TRUE(r::mergeProps(props, {{"State", std::string("play")}, {"Extra", std::int32_t{1}}}));
  ASSERT_EQ(props.size(), 4u);
  EXPECT_EQ(props[1].first, "State");
  EXPECT_EQ(std::get<std::string>(props[1].second), "play");
  r::Props many;
  for (int i = 0; i < 13; ++i) many.emplace_back("k" + std::to_string(i), std::int32_t{i});
  // None of the 13 names exists yet, so the merge would give 4 + 13 = 17 entries. It is refused as
  // a whole: the size stays 4, with no part of the new entries added.
  EXPECT_FALSE(r::mergeProps(props, many));
  EXPECT_EQ(props.size(), 4u);
}
