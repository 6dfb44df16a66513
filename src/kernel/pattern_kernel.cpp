#include "kernel/pattern_kernel.h"

#include <bit>

#include "kernel/exp2_fraction.h"
#include "kernel/wide_integer.h"

namespace tessary {
namespace {

// log2(e) rounded to 64 significant bits: kLog2eBits * 2^-63.
constexpr uint64_t kLog2eBits = 0xB8AA3B295C17F0BCull;

// 1.5 * 2^52: adding and subtracting it rounds |x| < 2^51 to an integer,
// to nearest, ties to even.
constexpr double kRoundingShifter = 6755399441055744.0;

}  // namespace

WideDouble WeightOfDistance(WideDouble distance) {
  if (!distance.IsFiniteNonZero()) {
    // +0 gives exactly 1; +inf gives -inf - (-inf) = NaN in the fraction.
    if (distance.significand() == 0) return WideDouble::FromDouble(1.0);
    return WideDouble::FromDouble(distance.significand() - distance.significand());
  }
  // D < 2^-60: |2^f - 1| < 2^-54, so u rounds to 1 and w = 1.
  if (distance.exponent() < -60) return WideDouble::FromDouble(1.0);
  // D >= 2^14: x <= -23637, and u 2^r lies below half the finest step.
  if (distance.exponent() >= 14) return WideDouble::FromDouble(0.0);

  double u = 0, r = 0;
  WeightFactors(distance, &u, &r);
  // u 2^r is exact unless it falls below the full-precision range.
  return WideDouble::ScaledProduct(u, 1.0, static_cast<int64_t>(r));
}

void WeightFactors(WideDouble distance, double* u, double* r) {
  // x = -D log2(e), the exact 117-bit product rounded once to 53 bits.
  const uint64_t d_bits =
      (std::bit_cast<uint64_t>(distance.significand()) & ((uint64_t{1} << 52) - 1)) |
      (uint64_t{1} << 52);
  int dropped = 0;
  const uint64_t x_bits = RoundToBits(MultiplyFull(d_bits, kLog2eBits), 53, &dropped);
  // |x| < 2^15 and >= 2^-61: a normal double, formed exactly.
  const double x = -static_cast<double>(x_bits) * Pow2(dropped + distance.exponent() - 115);

  *r = (x - kRoundingShifter) + kRoundingShifter;
  const double f = x - *r;  // exact, |f| <= 1/2
  *u = OnePlusRoundedTo53(Exp2Minus1To64(f));
}

void ExactWeightParts(double distance, double* u, double* r) {
  WeightFactors(WideDouble::FromDouble(distance), u, r);
}

}  // namespace tessary
