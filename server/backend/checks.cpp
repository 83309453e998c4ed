/*
 * Tests text by length first and then byte by byte against a fixed ASCII set, without the locale,
 * so empty text, a space or a byte of a non-ASCII UTF-8 character fails.
 */
#include "server/backend/checks.hpp"

#include <algorithm>

namespace tvs {

bool credentialShapeOk(std::string_view c) {
  if (c.size() < 22 || c.size() > 256) return false;
  return std::all_of(c.begin(), c.end(), [](char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
           ch == '-' || ch == '_' || ch == '+' || ch == '/' || ch == '=' || ch == '.' || ch == '~';
  });
}

bool uuidShapeOk(std::string_view u) {
  if (u.empty() || u.size() > 64) return false;
  return std::all_of(u.begin(), u.end(), [](char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
           ch == '-' || ch == '_';
  });
}

}  // namespace tvs
