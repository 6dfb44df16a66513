// 2^f for the fraction f of the weight's exponent, |f| <= 1/2: the 64-bit
// correctly rounded value of 2^f - 1, and 1 + that rounded to 53 bits.
#ifndef TESSARY_SRC_KERNEL_EXP2_FRACTION_H_
#define TESSARY_SRC_KERNEL_EXP2_FRACTION_H_

#include <cstdint>

namespace tessary {

// +-bits * 2^exponent; bits has its top bit set, or is 0 for zero.
struct Significand64 {
  uint64_t bits = 0;
  int exponent = 0;
  bool negative = false;
};

// 2^f - 1 rounded to the nearest 64-significant-bit value, for finite
// |f| <= 1/2. 2^f is irrational for every dyadic f != 0, so there are no
// ties; the evaluation widens until the rounding is decided.
Significand64 Exp2Minus1To64(double f);

// The same with `limbs` 64-bit limbs of working precision only (2, 4 or 8);
// false when that precision cannot decide the rounding. For tests.
bool Exp2Minus1To64WithLimbs(int limbs, double f, Significand64* result);

// 1 + g rounded to 53 significant bits, to nearest, ties to even, for
// |g| < 1/2.
double OnePlusRoundedTo53(const Significand64& g);

// u = 1 + (2^f - 1 rounded to 64 bits), rounded to 53 bits, |f| <= 1/2: the
// exact value that the vector paths' fast 2^f falls back to.
double ExactOnePlusExp2Minus1(double fraction);

}  // namespace tessary

#endif  // TESSARY_SRC_KERNEL_EXP2_FRACTION_H_
