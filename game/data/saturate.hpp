#pragma once
// Arithmetic on the record's stored integers. A counter at its limit stays
// there instead of wrapping: a level at INT_MAX must not turn negative, and a
// kept ranking score must not change sign by overflow.
#include <algorithm>
#include <cstdint>
#include <limits>

namespace talvorine::sat {

inline int clampInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
}
// a + b, held within int's range.
inline int add(int a, int b) {
  return clampInt(static_cast<std::int64_t>(a) + b);
}
// a - b, held within int's range.
inline int sub(int a, int b) {
  return clampInt(static_cast<std::int64_t>(a) - b);
}
// -a, held within int's range (-INT_MIN is INT_MAX).
inline int neg(int a) {
  return clampInt(-static_cast<std::int64_t>(a));
}
inline void addTo(int& field, int amount) {
  field = add(field, amount);
}
inline void subFrom(int& field, int amount) {
  field = sub(field, amount);
}

}  // namespace talvorine::sat
