// WideDouble: the 53-bit significand of a double with the exponent range of the
// 80-bit extended format. Every operation rounds its exact result once to 53
// significant bits, to nearest, ties to even. Below 2^-16393 the 53 bits run
// into the finest step of the extended format, 2^-16445: results there are
// rounded to the nearest multiple of 2^-16445 (ties to even), down to 0.
// Overflow starts at 2^16384.
//
// The value is held as a double significand in [1, 2) and a separate binary
// exponent. Inside the normal range the double hardware rounds the
// significands exactly as required; where a result would fall below 2^-16393,
// the operation is redone with the operands moved into the double's own
// subnormal range, whose step 2^-1074 stands for 2^-16445, so that the
// hardware's gradual underflow performs the single rounding.
#ifndef TESSARY_SRC_KERNEL_WIDE_DOUBLE_H_
#define TESSARY_SRC_KERNEL_WIDE_DOUBLE_H_

#include <bit>
#include <cfloat>
#include <cstdint>
#include <limits>

// Every double operation must round once, straight to double: x87 arithmetic
// (32-bit x86 without SSE2 math) would round to 64 bits first.
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "build with double evaluation (on 32-bit x86: -msse2 -mfpmath=sse)"
#endif

namespace tessary {

inline constexpr int kWideMaxExponent = 16383;      // values below 2^16384
inline constexpr int kWideMinFullExponent = -16393;  // 53 bits still fit above
inline constexpr int kWideStepExponent = -16445;    // the finest step
// Moves the finest step 2^-16445 onto the double's finest step 2^-1074.
inline constexpr int kUnderflowShift = 16445 - 1074;

// 2^k as a double, for -1022 <= k <= 1023.
constexpr double Pow2(int k) {
  return std::bit_cast<double>(static_cast<uint64_t>(k + 1023) << 52);
}

class WideDouble {
 public:
  constexpr WideDouble() = default;

  // Exact.
  static constexpr WideDouble FromDouble(double x) {
    const uint64_t bits = std::bit_cast<uint64_t>(x);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    if (biased == 0x7FF || (bits << 1) == 0) return WideDouble(x, 0);
    if (biased == 0) {
      // Subnormal: bring it into the normal range first; exact.
      WideDouble r = FromDouble(x * 0x1p64);
      r.exponent_ -= 64;
      return r;
    }
    return WideDouble(
        std::bit_cast<double>((bits & 0x800FFFFFFFFFFFFFull) | (uint64_t{1023} << 52)),
        biased - 1023);
  }

  // x * 2^exponent for a double x, exactly; the result must lie within the
  // range (a zero, infinity or NaN x ignores the exponent).
  static constexpr WideDouble FromParts(double x, int64_t exponent) {
    WideDouble r = FromDouble(x);
    if (r.IsFiniteNonZero()) r.exponent_ += static_cast<int>(exponent);
    return r;
  }

  // Rounds to nearest-even into the double format, subnormals and overflow
  // to infinity included.
  constexpr double ToDouble() const {
    if (!IsFiniteNonZero()) return significand_;
    if (exponent_ > 1023) return significand_ * std::numeric_limits<double>::infinity();
    if (exponent_ >= -1022) return significand_ * Pow2(exponent_);
    // Below 2^-1075 everything rounds to zero; above, one hardware rounding
    // into the subnormal range (the first factor is exact).
    if (exponent_ < -1075) return significand_ * 0.0;
    return (significand_ * Pow2(-600)) * Pow2(exponent_ + 600);
  }

  // The exact value of the significand (1 <= |s| < 2) and exponent, or of a
  // zero, infinity or NaN with exponent 0.
  constexpr double significand() const { return significand_; }
  constexpr int exponent() const { return exponent_; }

  constexpr bool IsFiniteNonZero() const {
    return significand_ != 0 && significand_ - significand_ == 0;
  }
  constexpr bool IsNaN() const { return significand_ != significand_; }
  // An ordered comparison: false for NaN.
  constexpr bool IsPositive() const { return significand_ > 0; }

  friend constexpr WideDouble operator-(WideDouble a) {
    a.significand_ = -a.significand_;
    return a;
  }
  friend constexpr WideDouble operator+(WideDouble a, WideDouble b);
  friend constexpr WideDouble operator-(WideDouble a, WideDouble b) { return a + (-b); }
  friend constexpr WideDouble operator*(WideDouble a, WideDouble b);
  friend constexpr WideDouble operator/(WideDouble a, WideDouble b);

  // a * b * 2^k for finite doubles with |a|, |b| in [0.5, 2], rounded once.
  static constexpr WideDouble ScaledProduct(double a, double b, int64_t k);

 private:
  constexpr WideDouble(double significand, int exponent)
      : significand_(significand), exponent_(exponent) {}

  // r * 2^k for r = FromDouble(a finite nonzero normal double), whose own
  // rounding was the operation's rounding; overflows to infinity.
  static constexpr WideDouble Scaled(WideDouble r, int64_t k) {
    const int64_t e = r.exponent_ + k;
    if (e > kWideMaxExponent)
      return WideDouble(r.significand_ * std::numeric_limits<double>::infinity(), 0);
    r.exponent_ = static_cast<int>(e);
    return r;
  }

  // The value of a double that stands for (itself * 2^-kUnderflowShift).
  static constexpr WideDouble FromUnderflowImage(double r) {
    if (r == 0) return WideDouble(r, 0);
    WideDouble w = FromDouble(r);
    w.exponent_ -= kUnderflowShift;
    return w;
  }

  double significand_ = 0.0;
  int exponent_ = 0;
};

constexpr WideDouble WideDouble::ScaledProduct(double a, double b, int64_t k) {
  const double p = a * b;
  if (p == 0 || p - p != 0) return WideDouble(p, 0);
  const WideDouble rounded = FromDouble(p);
  if (k + rounded.exponent_ >= kWideMinFullExponent) return Scaled(rounded, k);
  // In the image the result lies below 2^-1021; past 2^-1077 it is below half
  // the finest step and rounds to zero.
  const int64_t image = k + kUnderflowShift;
  if (image < -1077) return WideDouble(p * 0.0, 0);
  const int k_b = static_cast<int>(image) + 540;  // both factors stay normal
  return FromUnderflowImage((a * Pow2(-540)) * (b * Pow2(k_b)));
}

constexpr WideDouble operator*(WideDouble a, WideDouble b) {
  if (!a.IsFiniteNonZero() || !b.IsFiniteNonZero())
    return WideDouble(a.significand_ * b.significand_, 0);
  return WideDouble::ScaledProduct(a.significand_, b.significand_,
                                   int64_t{a.exponent_} + b.exponent_);
}

constexpr WideDouble operator/(WideDouble a, WideDouble b) {
  if (!a.IsFiniteNonZero() || !b.IsFiniteNonZero())
    return WideDouble(a.significand_ / b.significand_, 0);
  const double q = a.significand_ / b.significand_;  // in (0.5, 2)
  const int64_t k = int64_t{a.exponent_} - b.exponent_;
  const WideDouble rounded = WideDouble::FromDouble(q);
  if (k + rounded.exponent_ >= kWideMinFullExponent) return WideDouble::Scaled(rounded, k);
  const int64_t image = k + kUnderflowShift;
  if (image < -1077) return WideDouble(q * 0.0, 0);
  // Dividend and divisor stay normal and exact; the quotient is rounded once.
  const int divisor_exponent = -600 - static_cast<int>(image);
  return WideDouble::FromUnderflowImage((a.significand_ * Pow2(-600)) /
                                        (b.significand_ * Pow2(divisor_exponent)));
}

constexpr WideDouble operator+(WideDouble a, WideDouble b) {
  if (!a.IsFiniteNonZero() || !b.IsFiniteNonZero()) {
    if (a.significand_ == 0 && b.IsFiniteNonZero()) return b;
    if (b.significand_ == 0 && a.IsFiniteNonZero()) return a;
    return WideDouble(a.significand_ + b.significand_, 0);
  }
  if (a.exponent_ < b.exponent_) {
    const WideDouble t = a;
    a = b;
    b = t;
  }
  const int gap = a.exponent_ - b.exponent_;
  // |b| < 2^-59 |a|: far below half a unit of a, whatever a's significand.
  if (gap > 60) return a;
  // The shifted b is exact, and the double sum is the one rounding. Sums of
  // values on the 2^-16445 grid that land below 2^-16393 are exact, so no
  // underflow handling is needed here.
  const double s = a.significand_ + b.significand_ * Pow2(-gap);
  if (s == 0) return WideDouble(0.0, 0);
  return WideDouble::Scaled(WideDouble::FromDouble(s), a.exponent_);
}

}  // namespace tessary

#endif  // TESSARY_SRC_KERNEL_WIDE_DOUBLE_H_
