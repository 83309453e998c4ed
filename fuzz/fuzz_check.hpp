#pragma once
// What the fuzz targets share: how a broken invariant is reported. It prints
// what broke and the bytes involved, then aborts, so that libFuzzer keeps the
// input as a crash.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tvfuzz {

inline void printHex(const char* label, std::string_view bytes) {
  std::fprintf(stderr, "  %s (%zu bytes):", label, bytes.size());
  for (unsigned char c : bytes) std::fprintf(stderr, " %02x", c);
  std::fputc('\n', stderr);
}

[[noreturn]] inline void broken(const char* what, std::string_view first = {},
                                std::string_view second = {}) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  if (!first.empty()) printHex("first", first);
  if (!second.empty()) printHex("second", second);
  std::abort();
}

}  // namespace tvfuzz
