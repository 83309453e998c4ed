// What both HTTP clients share: replies, header look-up and form encoding.
#include "engine/http/http_client.hpp"

#include <algorithm>
#include <cctype>

namespace tv {
namespace {

bool sameNoCase(std::string_view a, std::string_view b) {
  // Equal sizes are checked first, so std::equal cannot run past b. The casts are needed because
  // tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (sameNoCase(k, name)) return v;
  return std::nullopt;
}

HttpResponse HttpResponse::Ok(std::string body, long status, HttpFields headers) {
  HttpResponse r;
  // 204 is ok; 304 is not and gets the error "HTTP status 304", but its body and headers are kept.
  r.ok = status >= 200 && status < 300;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  if (!r.ok) r.error = "HTTP status " + std::to_string(status);
  return r;
}

// ok stays false whatever the status, so even a status of 200 here means failure.
HttpResponse HttpResponse::Failed(std::string error, long status) {
  HttpResponse r;
  r.status = status;
  r.error = std::move(error);
  return r;
}

std::string formEncode(const HttpFields& fields) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  const auto encode = [&out](std::string_view s) {
    for (char ch : s) {
      const auto c = static_cast<unsigned char>(ch);
      if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
        out += ch;
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        // High half first: '&' is 0x26, giving 2 and 6, so "%26". UTF-8 text is encoded byte by
        // byte: 0xC3 0xA9 becomes "%C3%A9".
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  };
  for (const auto& [name, value] : fields) {
    // Each field writes at least its '=', so out is empty only before the first one, even when
    // names are empty.
    if (!out.empty()) out += '&';
    encode(name);
    out += '=';
    encode(value);
  }
  return out;
}

std::optional<std::string> formField(const HttpFields& form, std::string_view name) {
  for (const auto& [k, v] : form)
    if (k == name) return v;
  return std::nullopt;
}

}  // namespace tv
