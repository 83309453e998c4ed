// The enciphered preference stores: crypto vectors, the typed stores over a
// memory settings store, and tampered values.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "game/data/custom_prefs.hpp"
#include "game/data/prefs_utility.hpp"

namespace talvorine {
namespace {

using namespace std::chrono;
using crypto::Bytes;
using crypto::DecipherError;

// Tests the preference stores from the bottom up: key derivation, Base64, AES-CBC and text parsing
// first, then the two stores built on them. Expected ciphertexts are fixed strings, so a change in
// key derivation, padding or encoding that would make saved data unreadable shows up here. The
// store tests write through the public calls and also look into the memory store beneath, or plant
// broken text there. Both stores keep a static pointer to that memory store, which has to be set
// before use and cleared before the memory store is destroyed.
std::string hex(const Bytes& bytes) {
  std::string out;
  char buf[3];
  for (auto b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

// Reads two digits at a time. An odd last digit is dropped, empty text gives no bytes, and a pair
// that does not start with a hex digit makes std::stoi throw.
Bytes unhex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

// The characters take three bytes each and the emoji four, so some straddle the 16-byte cipher
// blocks: the first five fill bytes 0 to 14 and the sixth spans 15 to 17. Deciphering block by
// block into text would break them.
const std::string kJapanese =
    "こんにちは、世界。表示に不具合等がある場合は🙂";

// ---- primitives against published vectors ----

TEST(Pbkdf2HmacSha1, Rfc6070Vectors) {
  using namespace std::string_view_literals;
  // The inputs are string views because one row holds embedded zero bytes, at which a plain C
  // string would end. The lengths matter too: 25 bytes need a second 20-byte SHA-1 block, and 16
  // bytes cut the first one short.
  struct Case {
    std::string_view pass, salt;
    int iterations;
    std::size_t length;
    const char* expected;
  } cases[] = {
      {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
      {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {"pass\0word"sv, "sa\0lt"sv, 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hex(crypto::pbkdf2HmacSha1(c.pass, c.salt, c.iterations, c.length)), c.expected)
        << c.pass << " / " << c.iterations;
}

TEST(Base64, Rfc4648VectorsBothWays) {
  // The rows cover each padding case: one byte left over gives "==", two give "=", and a full
  // group of three gives none.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(crypto::base64Encode(plain), encoded);
    const auto back = crypto::base64Decode(encoded);
    ASSERT_TRUE(back) << encoded;
    EXPECT_EQ(crypto::textOf(*back), plain);
  }
}

TEST(Base64, RejectsWhatIsNotStrictBase64) {
  // "Zh==" and "Zm9=" have the right shape but carry non-zero unused bits: 'h' is 33, binary
  // 100001, and its low four bits must be zero. Accepting them would let two texts decode to the
  // same bytes. The other rows have wrong padding, white space, the URL alphabet, a foreign
  // character or data after the padding.
  for (const char* bad : {"Zg=", "Zg=a", "Z===", "=Zg=", "Zh==", "Zm9=", "Zm9v\nYmFy", "Zm9v YmFy",
                          "Zm-_", "Zm9vYmF*", "Zg==Zg=="})
    EXPECT_FALSE(crypto::base64Decode(bad)) << bad;
}

// Expected texts from OpenSSL's command line on the test key and IV:
//   printf '<text>' | openssl enc -aes-128-cbc -K 000102030405060708090a0b0c0d0e0f
//     -iv f0e0d0c0b0a090807060504030201000 -base64 -A
const Bytes kKey128 = unhex("000102030405060708090a0b0c0d0e0f");
// With a fixed IV, equal text gives equal ciphertext, which is what makes comparison with stored
// strings possible.
const Bytes kIv = unhex("f0e0d0c0b0a090807060504030201000");

TEST(AesCbc, MatchesOpensslEncBothWays) {
  // The lengths probe the padding. "Hello, store" is 12 bytes and takes 4 of padding, making one
  // block, while 16 bytes gain a whole extra block and become 32. The Japanese text is 24 bytes
  // and also ends up as 32.
  const std::pair<std::string, std::string> cases[] = {
      {"Hello, store", "PniSEJagdbG4EJxZ9Ki4bA=="},
      {"", "ZDGZVhHAow9T3xcQz8Prdg=="},  // one whole block of padding
      {"0123456789abcdef", "iMdSgdWmnfQidRx/a9fVet1VFmQIoc0U3bV7aebiYlM="},
      {"こんにちは、世界", "1vxFYRhJ/JyTmAoFcWujjak8+yXKNgAXyPFqu2J/YJI="},
  };
  for (const auto& [plain, cipher] : cases) {
    EXPECT_EQ(crypto::encipherText(kKey128, kIv, plain), cipher) << plain;
    EXPECT_EQ(crypto::decipherText(kKey128, kIv, cipher), plain) << plain;
  }
}

TEST(AesCbc, DecipherSaysWhyItFails) {
  // The rows follow the order in which a text can fail: Base64, then length, then padding, then
  // UTF-8. Empty input passes as Base64 but decodes to zero bytes, and padded ciphertext has at
  // least one block, so it counts as a bad length.
  const std::pair<const char*, DecipherError> cases[] = {
      {"not base64!", DecipherError::NotBase64},
      {"", DecipherError::BadLength},
      {"QUJD", DecipherError::BadLength},  // three bytes
      // 16 bytes ending in 0x00, enciphered with -nopad:
      //   printf '0123456789abcde\x00' | openssl enc ... -nopad -base64 -A
      {"bdGaVs0M1lldDZsUND/qeg==", DecipherError::BadPadding},
      //   printf '\xff\xfeabc' | openssl enc ... -base64 -A
      {"4JPp3GtVzTV1Dy8IqcZLww==", DecipherError::NotUtf8},
  };
  for (const auto& [cipher, why] : cases) {
    // Reset for each row, so a reason left from the row before cannot satisfy the check.
    DecipherError error = DecipherError::None;
    EXPECT_FALSE(crypto::decipherText(kKey128, kIv, cipher, &error)) << cipher;
    EXPECT_EQ(error, why) << cipher;
  }
}

TEST(Utf8, ChecksAndRepairs) {
  EXPECT_TRUE(crypto::isUtf8(kJapanese));
  // In order: an overlong form of '/', the surrogate U+D800, a value above U+10FFFF, a three-byte
  // character cut after two bytes, and a lone continuation byte.
  for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE3\x81", "\x80"})
    EXPECT_FALSE(crypto::isUtf8(bad)) << bad;
  // The bad byte is replaced by U+FFFD, which is EF BF BD in UTF-8, and its neighbours are kept.
  // The literals are split because "\xFFb" would be read as one longer hex escape.
  EXPECT_EQ(crypto::toValidUtf8("a\xFF"
                                "b"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(PrefsText, NumbersBooleansAndDates) {
  EXPECT_EQ(prefs_text::parseInt(" +42 "), 42);
  // Written as a subtraction because 2147483648 does not fit an int, so negating that literal
  // would give a wider type.
  EXPECT_EQ(prefs_text::parseInt("-2147483648"), -2147483647 - 1);
  // Parsing takes the whole text or nothing: a trailing letter, a fraction, a doubled sign, a hex
  // prefix and a value one above the int range each give no result.
  for (const char* bad : {"", "2147483648", "12x", "1.0", "+-1", "0x10"})
    EXPECT_FALSE(prefs_text::parseInt(bad)) << bad;
  // The text is short yet reads back to the same float. Printing the widened value would give
  // 0.10000000149 and so on.
  EXPECT_EQ(prefs_text::floatText(0.1f), "0.1");
  EXPECT_EQ(prefs_text::parseFloat(prefs_text::floatText(1e20f)), 1e20f);
  EXPECT_EQ(prefs_text::parseFloat("Infinity"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(prefs_text::parseBool(" tRUE\n"), true);
  EXPECT_FALSE(prefs_text::parseBool("yes"));

  // A leap day, so the parser has to know month lengths by year: the same day in 2023 is refused
  // below.
  const prefs_text::DateTime t = sys_days{2024y / 2 / 29} + 23h + 5min + 9s;
  EXPECT_EQ(prefs_text::dateTimeText(t), "2024-02-29 23:05:09");
  EXPECT_EQ(prefs_text::parseDateTime("2024-02-29 23:05:09"), t);
  // Slashes and a 'T' are accepted when reading, but writing uses the dashed form with a space.
  EXPECT_EQ(prefs_text::parseDateTime("2024/02/29T23:05:09"), t);
  // The year is padded to four digits, which keeps the text at a fixed width even for year 1.
  EXPECT_EQ(prefs_text::dateTimeText(sys_days{1y / 1 / 1}), "0001-01-01 00:00:00");
  for (const char* bad : {"2023-02-29 00:00:00", "2024-02-29 24:00:00", "2024-2-29", "x"})
    EXPECT_FALSE(prefs_text::parseDateTime(bad)) << bad;
}

// ---- CustomPrefs ----

// Derived key and IV of the test pair, from the command line:
//   openssl kdf -keylen 48 -kdfopt digest:SHA1 -kdfopt pass:TestPass12345678
//     -kdfopt salt:TestSalt87654321 -kdfopt iter:1000 PBKDF2
// and each expected text from
//   printf '<text>' | openssl enc -aes-256-cbc -K <first 32 bytes> -iv <last 16 bytes> -base64 -A
constexpr const char* kTestPass = "TestPass12345678";
constexpr const char* kTestSalt = "TestSalt87654321";
// The 12-byte key name enciphers to one block. This text is the name under which the value is
// found in the settings store, so a change in the enciphering would orphan saved entries.
constexpr const char* kRecUserStateKey = "rxCZpj63oH8zFKRjmpQaQw==";
constexpr const char* kEmptyText = "Lod6b0vMVXPPn0F0duw7Vg==";

class CustomPrefsTest : public ::testing::Test {
 protected:
  // Declared before the store that keeps its address, so it is built first and destroyed last.
  tv::MemorySettingsStore mem;
  CustomPrefs::Store store{CustomPrefs::Enc(kTestPass, kTestSalt), "test", &mem};
};

TEST_F(CustomPrefsTest, EncMatchesOpensslWithDerivedKeyAndIv) {
  const CustomPrefs::Enc& enc = store.enc();
  // The middle row is 35 bytes, which pads to 48 and so to 64 Base64 characters, covering a text
  // that runs over several blocks.
  const std::pair<std::string, std::string> cases[] = {
      {"recUserState", kRecUserStateKey},
      {"3,120,500,2,1,0,2024-01-02 03:04:05",
       "XyI4tgx4i0+ixDNAvw/TPrEP7gY5aIz1LyAu74jqIVGdPG8q+RfsUtHbKAjtB/bk"},
      {"", kEmptyText},
  };
  for (const auto& [plain, cipher] : cases) {
    EXPECT_EQ(enc.EncryptString(plain), cipher) << plain;
    EXPECT_EQ(enc.DecryptString(cipher), plain) << plain;
  }
}

TEST_F(CustomPrefsTest, TypedValuesRoundTripUnderEncipheredKeys) {
  const std::string longText(100000, 'x');
  store.SaveString("recUserState", kJapanese);
  store.SaveString("long", longText + kJapanese);
  store.SaveInt("int", -12345);
  store.SaveFloat("float", 0.1f);
  store.SaveBool("bool", true);
  EXPECT_EQ(mem.flushes, 5);  // every save flushes

  // The store key is the enciphered key, the same text on every device.
  EXPECT_TRUE(mem.hasKey(kRecUserStateKey));
  EXPECT_FALSE(mem.hasKey("recUserState"));
  // Reads the raw entry and deciphers it directly, so a fault that Save and Load shared could not
  // hide here.
  EXPECT_EQ(store.enc().DecryptString(mem.getString(kRecUserStateKey)), kJapanese);

  EXPECT_EQ(store.LoadString("recUserState", "d"), kJapanese);
  EXPECT_EQ(store.LoadString("long", ""), longText + kJapanese);
  EXPECT_EQ(store.LoadInt("int", 7), -12345);
  // Exact comparison is right, because the stored text converts back to the very same float.
  EXPECT_EQ(store.LoadFloat("float", 7), 0.1f);
  EXPECT_EQ(store.LoadBool("bool", false), true);

  EXPECT_TRUE(store.HasKey("int"));
  store.DeleteData("int");
  EXPECT_FALSE(store.HasKey("int"));
  // After deletion the key counts as missing, so the default comes back rather than the old
  // number.
  EXPECT_EQ(store.LoadInt("int", 7), 7);
}

TEST_F(CustomPrefsTest, DefaultsForMissingKeysAndUnparsableText) {
  EXPECT_EQ(store.LoadString("missing", "d"), "d");
  EXPECT_EQ(store.LoadInt("missing", 9), 9);
  EXPECT_EQ(store.LoadBool("missing", true), true);

  store.SaveString("n", " 42 ");
  EXPECT_EQ(store.LoadInt("n", 9), 42);
  // The text is stored once and read as both types. "1.5" is no int but a valid float, and
  // 2147483648 overflows int while being exactly 2 to the power 31 as a float. Where parsing
  // fails, the caller's default of 9 or 0.5 is returned.
  const struct {
    const char* text;
    int asInt;
    float asFloat;
  } numbers[] = {
      {"12x", 9, 0.5f}, {"1.5", 9, 1.5f}, {"", 9, 0.5f}, {"2147483648", 9, 2147483648.0f}};
  for (const auto& n : numbers) {
    store.SaveString("n", n.text);
    EXPECT_EQ(store.LoadInt("n", 9), n.asInt) << n.text;
    EXPECT_EQ(store.LoadFloat("n", 0.5f), n.asFloat) << n.text;
  }
  store.SaveString("b", "  False ");
  // The default is the opposite of the stored value, so a false result can only come from parsing.
  EXPECT_EQ(store.LoadBool("b", true), false);
  store.SaveString("b", "no");
  EXPECT_EQ(store.LoadBool("b", true), true);

  // The enciphered empty text is a whole block, so it is not "nothing stored".
  store.SaveString("empty", "");
  EXPECT_EQ(mem.getString(store.enc().EncryptString("empty")), kEmptyText);
  // A stored empty string wins over the default, which is reserved for a missing key.
  EXPECT_EQ(store.LoadString("empty", "default"), "");
}

TEST_F(CustomPrefsTest, TamperedValuesFailWithoutFallingBack) {
  const std::string key = store.enc().EncryptString("n");
  // The last two are enciphered under the test pair's key and IV:
  //   printf '0123456789abcde\x00' | openssl enc -aes-256-cbc -K .. -iv .. -nopad -base64 -A
  //   printf '\xff\xfeabc' | openssl enc -aes-256-cbc -K .. -iv .. -base64 -A
  for (const char* stored :
       {"not base64!", "QUJD", "AU0mZIxpnQG7V+AwutCXpg==", "jQyUyYfAQpsyhuxaDAJEnw=="}) {
    // Written straight into the memory store, past the enciphering of the value. The key still has
    // to be the enciphered one, or the loads would find nothing and return the default.
    mem.setString(key, stored);
    // Three outcomes must stay apart: a missing key gives the default, readable text that does not
    // parse also gives the default, and text that cannot be deciphered gives no value. A caller
    // can therefore tell damage from absence.
    EXPECT_EQ(store.LoadString("n", "d"), std::nullopt) << stored;
    EXPECT_EQ(store.LoadInt("n", 9), std::nullopt) << stored;
    EXPECT_EQ(store.LoadBool("n", true), std::nullopt) << stored;
  }
  // Valid Base64, but it decodes to the six bytes "foobar", which is not a whole block.
  EXPECT_EQ(store.enc().DecryptString("Zm9vYmFy"), std::nullopt);
}

TEST(CustomPrefsShared, UsesTheBuildSecretsAndTheGivenStore) {
  tv::MemorySettingsStore mem;
  // The static calls work on whichever store is set here, so this comes before the first save.
  CustomPrefs::SetStore(&mem);
  CustomPrefs::SaveString("recUserState", "1,2,3");
  EXPECT_TRUE(mem.hasKey(CustomPrefs::enc().EncryptString("recUserState")));
  EXPECT_TRUE(CustomPrefs::HasKey("recUserState"));
  EXPECT_EQ(CustomPrefs::LoadString("recUserState", ""), "1,2,3");
  CustomPrefs::DeleteData("recUserState");
  EXPECT_FALSE(CustomPrefs::HasKey("recUserState"));
  // The shared pointer refers to a local of this test and would dangle after the return.
  CustomPrefs::SetStore(nullptr);

  // The reward-point store has a pair of its own.
  const CustomPrefs::Enc rewardPoint(CustomPrefs::Secrets::RewardPoint);
  // The same text under two secret pairs must differ, or one store's entries could be read with
  // the other's key.
  EXPECT_NE(rewardPoint.EncryptString("UserID"), CustomPrefs::enc().EncryptString("UserID"));
  EXPECT_NE(rewardPoint.EncryptString("UserID"),
            CustomPrefs::Enc(kTestPass, kTestSalt).EncryptString("UserID"));
}

// ---- PrefsUtility ----

class PrefsUtilityTest : public ::testing::Test {
 protected:
  // The static store points at this fixture's member. TearDown runs before the members are
  // destroyed, so the pointer is cleared while its target still exists.
  void SetUp() override { PrefsUtility::SetStore(&mem); }
  void TearDown() override { PrefsUtility::SetStore(nullptr); }

  // A stored value whose last plain byte is turned into 0x20 (never a valid
  // pad) by flipping the matching bit pattern of the block before it.
  std::string withBadPadding() {
    const std::string plain = "0123456789abcdefXYZ";  // 19 bytes: pad 13 in block two
    Bytes cipher = *crypto::base64Decode(PrefsUtility::Encrypt(plain));
    // In CBC each plain block is the deciphered block XORed with the ciphertext block before it,
    // so changing byte 15 of block one changes the last plain byte of block two. There 13 ^ (13 ^
    // 0x20) leaves 0x20, or 32, which is above the largest pad of 16. Block one itself deciphers
    // to garbage.
    cipher[15] ^= 13 ^ 0x20;
    return crypto::base64Encode(cipher);
  }

  tv::MemorySettingsStore mem;
};

TEST_F(PrefsUtilityTest, ValuesLoadBackUpToTheFirstLineBreak) {
  const std::string longText = std::string(200000, 'y') + kJapanese;
  // The pairs hold the saved text and what comes back. "\n", "\r\n" and a lone "\r" each end the
  // first line, so text with raw line breaks does not survive a round trip.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"userDataJson", "userDataJson"},
      {kJapanese, kJapanese},
      {longText, longText},
      {"first\nsecond", "first"},
      {"a\r\nb", "a"},
      {"a\rb", "a"},
      {"\nafter", ""},     // an empty first line is text, not null
      {"", std::nullopt},  // nothing deciphered is null
      {"\xEF\xBB\xBF"
       "bom",
       "bom"},  // a leading byte-order mark is skipped
  };
  for (const auto& [value, loaded] : cases) {
    PrefsUtility::SaveString("k", value);
    EXPECT_NE(mem.getString("k"), value);  // the key is plain, the value is not
    EXPECT_EQ(PrefsUtility::LoadString("k"), loaded) << value.substr(0, 20);
    // Decrypt applies the same first-line rule without a store, so the cut happens on reading and
    // not on saving.
    EXPECT_EQ(PrefsUtility::Decrypt(PrefsUtility::Encrypt(value)), loaded);
  }
  // Unlike CustomPrefs, which flushes on every save, this store leaves the flush to its caller.
  EXPECT_EQ(mem.flushes, 0);  // saving does not flush

  EXPECT_EQ(PrefsUtility::LoadString("missing"), std::nullopt);
  EXPECT_TRUE(PrefsUtility::HasKey("k"));
  PrefsUtility::DeleteData("k");
  PrefsUtility::DeleteData("k");  // a second delete is harmless
  EXPECT_FALSE(PrefsUtility::HasKey("k"));
}

TEST_F(PrefsUtilityTest, TamperedValuesReportFailure) {
  for (const std::string& stored :
       {std::string("not base64!"), std::string("QUJD"), std::string(""), withBadPadding()}) {
    mem.setString("userDataJson", stored);
    // A null result alone does not prove damage, since a saved empty text also loads as null. The
    // flag reports the failure itself.
    bool failed = false;
    EXPECT_EQ(PrefsUtility::LoadString("userDataJson", &failed), std::nullopt) << stored;
    EXPECT_TRUE(failed) << stored;
    EXPECT_EQ(PrefsUtility::LoadListInt("userDataJson"), std::nullopt) << stored;
    // Without the marker LoadList would return an empty list before it looked at the value, and
    // the damage would go unnoticed.
    mem.setString(PrefsUtility::kMarkerPrefix + std::string("userDataJson"), "true");
    EXPECT_EQ(PrefsUtility::LoadList<int>("userDataJson"), std::nullopt) << stored;
  }
  // Starts as true, so the check below proves that a successful load writes false.
  bool failed = true;
  PrefsUtility::SaveString("good", "x");
  EXPECT_EQ(PrefsUtility::LoadString("good", &failed), "x");
  EXPECT_FALSE(failed);
}

TEST_F(PrefsUtilityTest, ListsAndDictionariesRoundTripAsMarkedJson) {
  const prefs_text::DateTime t = sys_days{2025y / 12 / 31} + 1h;
  PrefsUtility::SaveList<int>("nums", {3, -1, 2000000000});
  // The line break inside "a\nb" survives although loading stops at the first one, because JSON
  // writes it as an escape and the enciphered text has no raw break.
  PrefsUtility::SaveList<std::string>("names", {kJapanese, "a\nb", ""});
  PrefsUtility::SaveList<float>("floats", {0.1f, 2.5f});
  PrefsUtility::SaveList<prefs_text::DateTime>("times", {t});
  PrefsUtility::SaveList<std::vector<int>>("nested", {{1, 2}, {}});
  PrefsUtility::SaveDict<int>("dict", {{"b", 2}, {"a", 1}});
  PrefsUtility::SaveDict<std::vector<std::string>>("dictList", {{"k", {"v", kJapanese}}});

  // The marker is a separate plain entry, named by the prefix followed by the key. The value is
  // enciphered, the marker is not.
  EXPECT_EQ(mem.getString("setDataSpecifynums"), "true");
  EXPECT_EQ(PrefsUtility::Decrypt(mem.getString("nums")), "[3,-1,2000000000]");
  EXPECT_EQ(PrefsUtility::LoadList<int>("nums"), (std::vector<int>{3, -1, 2000000000}));
  EXPECT_EQ(PrefsUtility::LoadList<std::string>("names"),
            (std::vector<std::string>{kJapanese, "a\nb", ""}));
  EXPECT_EQ(PrefsUtility::LoadList<float>("floats"), (std::vector<float>{0.1f, 2.5f}));
  // LoadListString turns numbers into text, while LoadList<std::string> on a list of numbers
  // fails, as checked below.
  EXPECT_EQ(PrefsUtility::LoadListString("floats"), (std::vector<std::string>{"0.1", "2.5"}));
  EXPECT_EQ(PrefsUtility::LoadList<prefs_text::DateTime>("times"),
            (std::vector<prefs_text::DateTime>{t}));
  EXPECT_EQ(PrefsUtility::LoadList<std::vector<int>>("nested"),
            (std::vector<std::vector<int>>{{1, 2}, {}}));
  EXPECT_EQ(PrefsUtility::LoadDict<int>("dict"), (std::map<std::string, int>{{"a", 1}, {"b", 2}}));
  EXPECT_EQ(PrefsUtility::LoadDict<std::vector<std::string>>("dictList"),
            (std::map<std::string, std::vector<std::string>>{{"k", {"v", kJapanese}}}));

  // An element of another type is an error; so is the wrong kind of collection.
  EXPECT_EQ(PrefsUtility::LoadList<std::string>("nums"), std::nullopt);
  EXPECT_EQ(PrefsUtility::LoadList<int>("floats"), std::nullopt);
  EXPECT_EQ(PrefsUtility::LoadDict<int>("nums"), std::nullopt);
  EXPECT_EQ(PrefsUtility::LoadList<int>("dict"), std::nullopt);

  // Missing: empty. Unmarked (the old binary form, never written here): empty.
  EXPECT_EQ(PrefsUtility::LoadList<int>("missing"), std::vector<int>{});
  EXPECT_EQ(PrefsUtility::LoadDict<int>("missing"), (std::map<std::string, int>{}));
  // The data entry stays in place. With the marker gone it is no longer taken for JSON, so the
  // list reads as empty and not as an error.
  mem.deleteKey("setDataSpecifynums");
  EXPECT_EQ(PrefsUtility::LoadList<int>("nums"), std::vector<int>{});
}

TEST_F(PrefsUtilityTest, TypedLoadersParseEachElementsText) {
  using L = std::vector<std::string>;
  const auto put = [](const std::string& json) {
    PrefsUtility::SaveString("v", json);  // typed loaders do not need the marker
  };
  const auto t1 = sys_days{2024y / 1 / 2} + 3h + 4min + 5s;

  // Quoted numbers are trimmed and parsed, and 2.0 passes as an int because it has no fraction.
  // The same loader refuses 1.5 further down.
  put(R"([1,"2"," -3 ",2.0])");
  EXPECT_EQ(PrefsUtility::LoadListInt("v"), (std::vector<int>{1, 2, -3, 2}));
  EXPECT_EQ(PrefsUtility::LoadListFloat("v"), (std::vector<float>{1, 2, -3, 2}));
  // A JSON true becomes the text "True" with a capital letter. One element that does not convert
  // makes the whole int load fail, with no partial list.
  put(R"([1,true,"x",2.5,"日本"])");
  EXPECT_EQ(PrefsUtility::LoadListString("v"), (L{"1", "True", "x", "2.5", "日本"}));
  EXPECT_EQ(PrefsUtility::LoadListInt("v"), std::nullopt);
  put(R"(["2024-01-02 03:04:05"])");
  EXPECT_EQ(PrefsUtility::LoadListDateTime("v"), (std::vector<prefs_text::DateTime>{t1}));
  put(R"([[1,"2"],[],[3]])");
  EXPECT_EQ(PrefsUtility::LoadListArrayInt("v"), (std::vector<std::vector<int>>{{1, 2}, {}, {3}}));
  EXPECT_EQ(PrefsUtility::LoadListArrayString("v"), (std::vector<L>{{"1", "2"}, {}, {"3"}}));
  EXPECT_EQ(PrefsUtility::LoadListArrayFloat("v")->at(0), (std::vector<float>{1, 2}));
  EXPECT_EQ(PrefsUtility::LoadListInt("v"), std::nullopt);  // inner arrays are not numbers
  put(R"([["2024-01-02 03:04:05"]])");
  EXPECT_EQ(PrefsUtility::LoadListArrayDateTime("v")->at(0).at(0), t1);

  put(R"({"a":1,"b":"2"})");
  EXPECT_EQ(PrefsUtility::LoadDictInt("v"), (std::map<std::string, int>{{"a", 1}, {"b", 2}}));
  EXPECT_EQ(PrefsUtility::LoadDictString("v"),
            (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(PrefsUtility::LoadDictFloat("v")->at("b"), 2.0f);
  put(R"({"d":"2024-01-02 03:04:05"})");
  EXPECT_EQ(PrefsUtility::LoadDictDateTime("v")->at("d"), t1);
  // An empty inner list keeps its key, so "m" is present with no elements rather than left out.
  put(R"({"l":[1,"2"],"m":[]})");
  EXPECT_EQ(PrefsUtility::LoadDictListInt("v"),
            (std::map<std::string, std::vector<int>>{{"l", {1, 2}}, {"m", {}}}));
  EXPECT_EQ(PrefsUtility::LoadDictListString("v")->at("l"), (L{"1", "2"}));
  EXPECT_EQ(PrefsUtility::LoadDictListFloat("v")->at("l"), (std::vector<float>{1, 2}));
  put(R"({"l":["2024-01-02 03:04:05"]})");
  EXPECT_EQ(PrefsUtility::LoadDictListDateTme("v")->at("l").at(0), t1);

  // Not JSON, the other kind of collection, an unconvertible element, a null element.
  for (const char* bad : {"[1,", "{\"a\":1}", "[\"x\"]", "[null]", "[1.5]", "[9999999999]"}) {
    put(bad);
    EXPECT_EQ(PrefsUtility::LoadListInt("v"), std::nullopt) << bad;
  }
  put("[1]");
  EXPECT_EQ(PrefsUtility::LoadDictInt("v"), std::nullopt);
  put(R"({"d":"not a date"})");
  EXPECT_EQ(PrefsUtility::LoadDictDateTime("v"), std::nullopt);

  EXPECT_EQ(PrefsUtility::LoadListInt("missing"), std::vector<int>{});
  // A missing key gives a present but empty map, so it can be dereferenced here. Malformed content
  // gives no value at all.
  EXPECT_EQ(PrefsUtility::LoadDictListDateTme("missing")->size(), 0u);
}

}  // namespace
}  // namespace talvorine
