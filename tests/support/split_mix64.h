// SplitMix64: a small generator whose sequence depends on nothing but its
// seed, so a seeded test or benchmark draws the same values on every
// platform.
#ifndef TESSARY_TESTS_SUPPORT_SPLIT_MIX64_H_
#define TESSARY_TESTS_SUPPORT_SPLIT_MIX64_H_

#include <cstdint>

namespace tessary_test {

class SplitMix64 {
 public:
  explicit SplitMix64(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform on [0, 1), from the top 53 bits.
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1p-53; }

 private:
  uint64_t state_;
};

}  // namespace tessary_test

#endif  // TESSARY_TESTS_SUPPORT_SPLIT_MIX64_H_
