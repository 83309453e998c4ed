#pragma once
// The building blocks of the two enciphered preference stores: PBKDF2, Base64,
// AES-CBC with PKCS#7 padding and UTF-8 checks (crypto), and the text forms of
// numbers, booleans and date-times that the stores write and parse (prefs_text).
//
// Depends on OpenSSL's libcrypto (in the .cpp only). No function here throws or
// logs: failures come back as an empty optional and the caller decides what to say.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvorine::crypto {

using Bytes = std::vector<std::uint8_t>;

inline std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string textOf(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// PBKDF2 with HMAC-SHA1 (RFC 2898); `length` bytes of the derived stream.
Bytes pbkdf2HmacSha1(std::string_view password, std::string_view salt, int iterations,
                     std::size_t length);

// Standard alphabet, "=" padding, no line breaks.
std::string base64Encode(std::span<const std::uint8_t> bytes);
inline std::string base64Encode(std::string_view text) {
  return base64Encode(bytesOf(text));
}
// Strict: length a multiple of 4, only the standard alphabet, padding only at
// the end and with zero spare bits. No white space.
std::optional<Bytes> base64Decode(std::string_view text);

// AES-CBC with PKCS#7 padding; a 16-byte key gives AES-128, a 32-byte key AES-256.
// The IV is 16 bytes. Encrypting with a key or IV of another size gives an empty result.
Bytes aesCbcEncrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                    std::span<const std::uint8_t> plain);
// Empty when the key or IV size is wrong, the cipher text is empty or not whole
// blocks, or the padding is wrong.
std::optional<Bytes> aesCbcDecrypt(std::span<const std::uint8_t> key,
                                   std::span<const std::uint8_t> iv,
                                   std::span<const std::uint8_t> cipher);

// Text -> bytes -> AES-CBC -> Base64, and back, as both preference stores do.
// Ill-formed UTF-8 in the text is enciphered as U+FFFD, so what is stored
// always deciphers.
enum class DecipherError { None, NotBase64, BadLength, BadPadding, NotUtf8 };
const char* describe(DecipherError error);
std::string encipherText(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                         std::string_view text);
std::optional<std::string> decipherText(std::span<const std::uint8_t> key,
                                        std::span<const std::uint8_t> iv, std::string_view base64,
                                        DecipherError* error = nullptr);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(std::string_view text);
// Each ill-formed byte sequence replaced by U+FFFD.
std::string toValidUtf8(std::string_view text);

}  // namespace talvorine::crypto

namespace talvorine::prefs_text {

// A wall-clock moment to the whole second, no zone (the program keeps UTC).
using DateTime = std::chrono::sys_seconds;

// Decimal integer: optional surrounding white space and sign; must fit an int.
std::optional<int> parseInt(std::string_view text);
// Decimal float ("2.5", "-1E+20", "Infinity", "NaN"), surrounding white space allowed.
std::optional<float> parseFloat(std::string_view text);
std::optional<double> parseDouble(std::string_view text);
// "True" / "False" in any case, surrounding white space allowed.
std::optional<bool> parseBool(std::string_view text);

// Shortest text that reads back as the same value ("0.1", "1E+20", "Infinity").
std::string floatText(float value);
std::string doubleText(double value);
inline const char* boolText(bool value) {
  return value ? "True" : "False";
}

// "yyyy-MM-dd HH:mm:ss".
std::string dateTimeText(DateTime value);
// Reads what dateTimeText writes; also "T" between date and time, "/" in the
// date, a date without time (midnight) and a time without seconds.
std::optional<DateTime> parseDateTime(std::string_view text);

}  // namespace talvorine::prefs_text
