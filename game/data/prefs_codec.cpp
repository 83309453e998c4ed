// PBKDF2 and AES come from libcrypto; Base64 decoding and UTF-8 checks are our
// own so that they can be strict (libcrypto's decoder skips white space and
// reports padding as data).
#include "game/data/prefs_codec.hpp"

#include <openssl/evp.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace talvorine::crypto {

// Converts preference values between their typed, textual and enciphered forms, keeping no state
// between calls. Writing repairs the text's UTF-8, runs it through AES-CBC and encodes the result
// as Base64; reading undoes these steps in reverse and stops at the first that fails, reporting
// which one through DecipherError. The second half turns numbers, booleans and date-times into
// text and back without regard to locale. Its parsers must consume the whole text apart from
// surrounding white space, so trailing characters make them return nothing instead of a partial
// value.
Bytes pbkdf2HmacSha1(std::string_view password, std::string_view salt, int iterations,
                     std::size_t length) {
  Bytes out(length);
  // libcrypto takes these lengths as int, so larger sizes are refused before the casts below; the
  // caller sees an empty result.
  if (iterations < 1 || length > INT_MAX || password.size() > INT_MAX || salt.size() > INT_MAX)
    return {};
  const int ok = PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()),
                                        bytesOf(salt).data(), static_cast<int>(salt.size()),
                                        iterations, static_cast<int>(length), out.data());
  if (ok != 1) return {};
  return out;
}

std::string base64Encode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  // Four characters for each started group of three bytes, plus one for the NUL: 5 bytes need 4 *
  // 2 + 1 = 9.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  // EVP_EncodeBlock writes one unbroken line and a terminating NUL.
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  // n does not count the NUL, so this cuts it off.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

namespace {

// Gives -1 for '=' too, which is how padding in the wrong place gets refused.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  // The size is a multiple of 4 here, so a non-empty text has at least four characters and size()
  // - 2 stays in range.
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Only the last group may be short; a '=' anywhere else is looked up as data and fails.
    const std::size_t data = last ? 4 - pad : 4;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int v = 0;
      if (k < data) {
        v = base64Value(text[i + k]);
        if (v < 0) return std::nullopt;
      }
      // Padding shifts in zeros, so a group always fills 24 bits: "TQ==" gives 19, 16, 0, 0, hence
      // 0x4D0000 and the single byte 0x4D.
      group = group << 6 | static_cast<std::uint32_t>(v);
    }
    // Bits that the padding leaves over must be zero, so each byte string has one text.
    if (pad == 1 && last && (group & 0xFF) != 0) return std::nullopt;
    // "TR==" gives 0x4D1000; its low 16 bits are not zero, so it is refused, although its first
    // byte equals that of "TQ==".
    if (pad == 2 && last && (group & 0xFFFF) != 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    // Two data characters carry one byte, three carry two and four carry three.
    if (data > 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (data > 3) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

namespace {

// Lets Ctx free the context on every early return of runCipher.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Null for any other key size, 24 bytes included; runCipher turns that into an empty optional.
const EVP_CIPHER* cbcFor(std::size_t keySize) {
  if (keySize == 16) return EVP_aes_128_cbc();
  if (keySize == 32) return EVP_aes_256_cbc();
  return nullptr;
}

constexpr std::size_t kBlock = 16;

// Runs one whole cipher pass; libcrypto pads on encryption and checks the
// padding on decryption (the Final step fails when it is wrong).
std::optional<Bytes> runCipher(bool encrypt, std::span<const std::uint8_t> key,
                               std::span<const std::uint8_t> iv,
                               std::span<const std::uint8_t> input) {
  const EVP_CIPHER* cipher = cbcFor(key.size());
  // libcrypto reads the key and IV through bare pointers, so their sizes must be settled here. The
  // two blocks of margin keep the padded length within an int.
  if (!cipher || iv.size() != kBlock || input.size() > INT_MAX - 2 * kBlock) return std::nullopt;
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1)
    return std::nullopt;
  // Padding adds 1 to 16 bytes, so one extra block is enough: 16 plain bytes become 32.
  Bytes out(input.size() + kBlock);
  int n = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &n, input.data(), static_cast<int>(input.size())) !=
      1)
    return std::nullopt;
  int tail = 0;
  // Final writes behind the n bytes already there. When decrypting, the last block is held back
  // until this call, so a wrong key usually shows up here and not in Update.
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1) return std::nullopt;
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

}  // namespace

// Even an empty plain text enciphers to one block of padding, so an empty result always means
// failure.
Bytes aesCbcEncrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                    std::span<const std::uint8_t> plain) {
  auto out = runCipher(true, key, iv, plain);
  return out ? std::move(*out) : Bytes{};
}

std::optional<Bytes> aesCbcDecrypt(std::span<const std::uint8_t> key,
                                   std::span<const std::uint8_t> iv,
                                   std::span<const std::uint8_t> cipher) {
  // Padding makes every cipher text at least one block long, so empty input cannot be the product
  // of aesCbcEncrypt.
  if (cipher.empty() || cipher.size() % kBlock != 0) return std::nullopt;
  return runCipher(false, key, iv, cipher);
}

namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0.
std::size_t utf8SequenceAt(std::string_view text, std::size_t i) {
  // Bytes are read as unsigned, since a plain char may be negative and would spoil the range
  // comparisons.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const std::size_t left = text.size() - i;
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 could only start overlong forms, so the range begins at C2.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // The length test must come first: it keeps b(1) from reading past the end when a sequence is
  // cut off.
  if (left < n || b(1) < lo || b(1) > hi) return 0;
  // The second byte has already passed its own, sometimes narrower, range; the rest need only be
  // continuation bytes.
  for (std::size_t k = 2; k < n; ++k)
    if ((b(k) & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

// Empty text counts as well-formed.
bool isUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8SequenceAt(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string toValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8SequenceAt(text, i);
    // Only one byte is skipped, so good text right after a bad byte survives: E3 followed by "A"
    // becomes U+FFFD and "A". A three-byte character cut to two bytes gives two replacements.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

const char* describe(DecipherError error) {
  switch (error) {
    case DecipherError::None:
      return "no error";
    case DecipherError::NotBase64:
      return "not Base64 text";
    case DecipherError::BadLength:
      return "cipher text is not whole blocks";
    case DecipherError::BadPadding:
      return "wrong padding";
    case DecipherError::NotUtf8:
      return "plain bytes are not UTF-8";
  }
  // Reached only by a value outside the enumeration.
  return "unknown";
}

// The repair matters because decipherText refuses plain bytes that are not UTF-8. A wrong key or
// IV size gives an empty string, while a successful result has at least 24 characters, the Base64
// of one block.
std::string encipherText(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                         std::string_view text) {
  if (!isUtf8(text)) return base64Encode(aesCbcEncrypt(key, iv, bytesOf(toValidUtf8(text))));
  return base64Encode(aesCbcEncrypt(key, iv, bytesOf(text)));
}

std::optional<std::string> decipherText(std::span<const std::uint8_t> key,
                                        std::span<const std::uint8_t> iv, std::string_view base64,
                                        DecipherError* error) {
  DecipherError local = DecipherError::None;
  // `why` is bound to the caller's variable or to the local one, so the steps below can set it
  // without testing for null.
  DecipherError& why = error ? *error : local;
  why = DecipherError::None;
  const auto cipher = base64Decode(base64);
  if (!cipher) {
    why = DecipherError::NotBase64;
    return std::nullopt;
  }
  // aesCbcDecrypt makes the same test, but its failures are all reported as BadPadding; testing
  // here lets the caller see BadLength. Empty Base64 text decodes to no bytes and ends here as
  // well.
  if (cipher->empty() || cipher->size() % kBlock != 0) {
    why = DecipherError::BadLength;
    return std::nullopt;
  }
  const auto plain = aesCbcDecrypt(key, iv, *cipher);
  // A key or IV of the wrong size is also reported as BadPadding, since aesCbcDecrypt does not say
  // why it failed.
  if (!plain) {
    why = DecipherError::BadPadding;
    return std::nullopt;
  }
  std::string text = textOf(*plain);
  // A wrong key can by chance leave padding that looks right; this check can still catch the
  // garbage.
  if (!isUtf8(text)) {
    why = DecipherError::NotUtf8;
    return std::nullopt;
  }
  return text;
}

}  // namespace talvorine::crypto

namespace talvorine::prefs_text {
namespace {

// The range from '\t' to '\r' takes in line feed, vertical tab and form feed.
bool isSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The result points into the caller's text and is valid only as long as that text is.
std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Folds ASCII letters only; other bytes must match exactly.
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// from_chars takes neither a leading '+' nor white space; both are allowed here.
std::string_view numberBody(std::string_view text, bool& ok) {
  std::string_view s = trim(text);
  ok = !s.empty();
  if (ok && s.front() == '+') {
    s.remove_prefix(1);
    // Only one sign is allowed. Without this test "+-5" would lose its plus and parse as -5.
    ok = !s.empty() && s.front() != '-' && s.front() != '+';
  }
  return s;
}

// The caller's '+' is already gone and a '-' is looked past for the names, so "+Infinity" and
// "-inf" both work; the sign of "-nan" is dropped.
template <class F>
std::optional<F> parseFloating(std::string_view text) {
  bool ok = false;
  std::string_view s = numberBody(text, ok);
  if (!ok) return std::nullopt;
  const bool negative = s.front() == '-';
  const std::string_view body = negative ? s.substr(1) : s;
  if (equalsNoCase(body, "infinity") || equalsNoCase(body, "inf"))
    return negative ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
  if (equalsNoCase(body, "nan")) return std::numeric_limits<F>::quiet_NaN();
  F value{};
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // "2.5x" fails because ptr stops before the end, and "1E+400" fails as out of range instead of
  // becoming infinity.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

template <class F>
std::string floatingText(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  char buf[64];
  // Without a precision argument to_chars writes the shortest text that reads back as the same
  // value, which fits easily in 64 characters.
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string out(buf, ec == std::errc() ? ptr : buf);
  // Turns "1e+20" into "1E+20"; NaN and the infinities have already returned, so no letter of a
  // name is touched.
  for (char& c : out)
    if (c == 'e') c = 'E';
  return out;
}

}  // namespace

std::optional<int> parseInt(std::string_view text) {
  bool ok = false;
  std::string_view s = numberBody(text, ok);
  if (!ok) return std::nullopt;
  int value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // "12.0" is refused because ".0" is left over, and "99999999999" because it does not fit an int.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<float> parseFloat(std::string_view text) {
  return parseFloating<float>(text);
}
std::optional<double> parseDouble(std::string_view text) {
  return parseFloating<double>(text);
}

// Only the two words count; "1", "0" and empty text give nothing.
std::optional<bool> parseBool(std::string_view text) {
  const std::string_view s = trim(text);
  if (equalsNoCase(s, "true")) return true;
  if (equalsNoCase(s, "false")) return false;
  return std::nullopt;
}

std::string floatText(float value) {
  return floatingText(value);
}
std::string doubleText(double value) {
  return floatingText(value);
}

std::string dateTimeText(DateTime value) {
  using namespace std::chrono;
  // floor and not truncation, so moments before 1970 keep a time of day that is not negative: one
  // second before the epoch is 1969-12-31 23:59:59.
  const sys_days day = floor<days>(value);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> t{value - day};
  char buf[40];
  // Years 1 to 9999 give the 19 characters that parseDateTime reads back; it takes exactly four
  // year digits.
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(t.hours().count()), static_cast<int>(t.minutes().count()),
                static_cast<int>(t.seconds().count()));
  return buf;
}

std::optional<DateTime> parseDateTime(std::string_view text) {
  using namespace std::chrono;
  // `number` and `take` below consume s from the front, so the order of the calls is the grammar,
  // and whatever is left in s is still unread.
  std::string_view s = trim(text);
  // Reads exactly `width` digits.
  const auto number = [&](std::size_t width, int& out) {
    if (s.size() < width) return false;
    out = 0;
    for (std::size_t i = 0; i < width; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    s.remove_prefix(width);
    return true;
  };
  const auto take = [&](char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
  };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (!number(4, y)) return std::nullopt;
  // The first separator must be used again for the second: "2024/01/02" passes, "2024/01-02" does
  // not.
  const char sep = s.empty() ? '\0' : s.front();
  if ((sep != '-' && sep != '/') || !take(sep) || !number(2, mo) || !take(sep) || !number(2, d))
    return std::nullopt;
  // When the text ends after the date, the hour, minute and second stay 0.
  if (!s.empty()) {
    if (!take('T') && !take(' ')) return std::nullopt;
    if (!number(2, h) || !take(':') || !number(2, mi)) return std::nullopt;
    // The seconds are optional, but a colon commits to them: "10:30" passes and "10:30:" fails.
    if (take(':') && !number(2, sec)) return std::nullopt;
    if (!s.empty()) return std::nullopt;
  }
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                           day{static_cast<unsigned>(d)}};
  // ok() knows month lengths and leap years, so 2023-02-29 is refused; so are hour 24 and second
  // 60.
  if (y < 1 || !ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  return DateTime{sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec}};
}

}  // namespace talvorine::prefs_text
