#pragma once
// The one seedable random source of the client. Ranges include both ends.
#include <cstdint>
#include <random>

namespace tv {

class Random {
 public:
  explicit Random(uint64_t seed = std::random_device{}()) : gen_(seed) {}
  void seed(uint64_t s) { gen_.seed(s); }
  int range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen_); }
  float value01() { return std::uniform_real_distribution<float>(0.0f, 1.0f)(gen_); }

 private:
  std::mt19937_64 gen_;
};

}  // namespace tv
