#pragma once
// Form bodies in standard URL encoding ("a=1&b=x+y"), decoded and checked:
// every name and value must be valid UTF-8 once decoded; and their media type.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tvs {

class Form {
 public:
  // Parses a body; nullopt on a bad escape, bad UTF-8 or too many fields.
  static std::optional<Form> parse(std::string_view body, std::size_t maxFields = 64);

  // The first value of a field, or nullopt when absent.
  std::optional<std::string_view> get(std::string_view name) const;
  // The field as a decimal integer within [lo, hi]; nullopt when absent or not such a number.
  std::optional<std::int64_t> getInt(std::string_view name, std::int64_t lo, std::int64_t hi) const;

  std::size_t size() const { return fields_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Decodes %XX and '+' of one form component; nullopt on a bad escape.
std::optional<std::string> formDecode(std::string_view in);
// True when `s` is well-formed UTF-8 (no overlongs, surrogates or code points above U+10FFFF).
bool validUtf8(std::string_view s);
// True for "application/x-www-form-urlencoded" (any letter case), alone or with
// parameters ("; charset=UTF-8"), and nothing else.
bool isFormMediaType(std::string_view contentType);
// Strict decimal integer ("-12", "7"; no spaces, no '+', no leading junk) within [lo, hi].
std::optional<std::int64_t> parseInt(std::string_view s, std::int64_t lo, std::int64_t hi);

}  // namespace tvs
