// The engine's exact pieces against the MPFR reference: wide arithmetic across
// its whole range, the 64-bit 2^f - 1 at every working precision, and the
// weight of a distance.
#include <cstdint>
#include <gmp.h>
#include <gtest/gtest.h>
#include <mpfr.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "kernel/exp2_fraction.h"
#include "kernel/pattern_kernel.h"
#include "kernel/wide_integer.h"
#include "kernel/wide_double.h"
#include "reference/mpfr_reference.h"

namespace tessary {
namespace {

// An MPFR number with room for any wide value exactly.
class Big {
 public:
  // The default of 53 bits holds any double exactly; callers ask for 64 bits for 64-bit
  // significands and 256 for an exact 1 + g. Copying is deleted because each object owns one
  // mpfr_t that its destructor clears.
  explicit Big(mpfr_prec_t precision = 53) { mpfr_init2(x_, precision); }
  ~Big() { mpfr_clear(x_); }
  Big(const Big&) = delete;
  Big& operator=(const Big&) = delete;
  mpfr_ptr get() { return x_; }
  mpfr_srcptr get() const { return x_; }

 private:
  mpfr_t x_;
};

// Exponent range wide enough that setting a wide value is exact.
class WideExponentRange {
 public:
  // Saves MPFR's global exponent limits and widens them to the largest allowed, so values as small
  // as 2^-16445 are neither flushed nor overflowed. The destructor puts back what was saved, so
  // nested objects unwind in order.
  WideExponentRange() : emin_(mpfr_get_emin()), emax_(mpfr_get_emax()) {
    mpfr_set_emin(mpfr_get_emin_min());
    mpfr_set_emax(mpfr_get_emax_max());
  }
  ~WideExponentRange() {
    mpfr_set_emin(emin_);
    mpfr_set_emax(emax_);
  }

 private:
  mpfr_exp_t emin_, emax_;
};

// The double significand goes in without rounding. Zero, infinity and NaN are taken as the
// significand alone, with no scaling. Finite nonzero values are scaled by 2^exponent, which is
// exact inside the widened range.
void ToMpfr(WideDouble w, mpfr_ptr out) {
  WideExponentRange range;
  mpfr_set_d(out, w.significand(), MPFR_RNDN);
  if (w.IsFiniteNonZero()) mpfr_mul_2si(out, out, w.exponent(), MPFR_RNDN);
}

// Equal as values (NaN equals NaN, and zeros must agree in sign).
::testing::AssertionResult SameValue(WideDouble actual, mpfr_srcptr expected) {
  // mpfr_equal_p is false for NaN and calls +0 equal to -0, hence the separate NaN test and the
  // sign-bit check. On failure both values are printed to 20 digits.
  WideExponentRange range;
  Big a;
  ToMpfr(actual, a.get());
  const bool both_nan = mpfr_nan_p(a.get()) && mpfr_nan_p(expected);
  const bool equal = both_nan || (mpfr_equal_p(a.get(), expected) &&
                                  mpfr_signbit(a.get()) == mpfr_signbit(expected));
  if (equal) return ::testing::AssertionSuccess();
  char buffer[2][128];
  mpfr_snprintf(buffer[0], sizeof buffer[0], "%.20Rg", a.get());
  mpfr_snprintf(buffer[1], sizeof buffer[1], "%.20Rg", expected);
  return ::testing::AssertionFailure() << "library " << buffer[0] << " reference " << buffer[1];
}

// A wide value m 2^e, built from exact products of powers of two.
WideDouble MakeWide(double m, int e) {
  // Steps of at most 1000 keep each factor 2^step a normal double, so each multiplication only
  // moves the exponent. Example: e = 2500 takes steps 1000, 1000 and 500.
  WideDouble w = WideDouble::FromDouble(m);
  while (e > 0) {
    const int step = e > 1000 ? 1000 : e;
    w = w * WideDouble::FromDouble(Pow2(step));
    e -= step;
  }
  while (e < 0) {
    const int step = e < -1000 ? -1000 : e;
    w = w * WideDouble::FromDouble(Pow2(step));
    e -= step;
  }
  return w;
}

// Random wide operands, biased toward the edges: the double's own range, the
// full-precision floor 2^-16393, the finest step 2^-16445 and the top.
class WideSource {
 public:
  explicit WideSource(uint64_t seed) : rng_(seed) {}
  WideDouble Next() {
    std::uniform_real_distribution<double> significand(1.0, 2.0);
    const int kExponents[] = {-16445, -16420, -16394, -16393, -16392, -16383, -8000, -1075,
                              -1023,  -1022,  -60,    -1,     0,      1,      52,    1023,
                              1024,   4000,   16382,  16383};
    // pick ranges over 0..40 inclusive: 20 outcomes choose an edge exponent jittered by up to 3,
    // and the other 21 choose an exponent uniform in -16440..16383.
    std::uniform_int_distribution<int> pick(0, 2 * std::size(kExponents));
    std::uniform_int_distribution<int> jitter(-3, 3);
    const size_t which = static_cast<size_t>(pick(rng_));
    const int e = which < std::size(kExponents)
                      ? kExponents[which] + jitter(rng_)
                      : std::uniform_int_distribution<int>(-16440, 16383)(rng_);
    double m = significand(rng_);
    // A quarter of the draws use 1 + k 2^-52 with k in 0..7, a significand with only a few low
    // bits set.
    if (rng_() % 4 == 0) m = 1.0 + std::ldexp(static_cast<double>(rng_() % 8), -52);
    if (rng_() % 2 == 0) m = -m;
    // The operand itself must be a wide value: built above the floor, then
    // scaled down by a rounded product if needed.
    if (e >= kWideMinFullExponent) return MakeWide(m, e);
    return MakeWide(m, kWideMinFullExponent) * MakeWide(1.0, e - kWideMinFullExponent);
  }

 private:
  std::mt19937_64 rng_;
};

using WideOperation = WideDouble (*)(WideDouble, WideDouble);
using ReferenceOperation = void (*)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr);

struct OperationCase {
  const char* name;
  WideOperation library;
  ReferenceOperation reference;
};

class WideArithmeticTest : public ::testing::TestWithParam<OperationCase> {};

TEST_P(WideArithmeticTest, RoundsOnceLikeTheReference) {
  // The fixed seed gives each operation the same operand sequence, so a failure can be reproduced.
  WideSource source(12345);
  int checked = 0;
  for (int n = 0; n < 200000; ++n) {
    const WideDouble a = source.Next();
    WideDouble b = source.Next();
    // Pair operands so that results land near the edges as well.
    if (n % 3 == 0) b = MakeWide(1.0 + std::ldexp(n % 1024, -40), -16400 - a.exponent());
    Big ra, rb, expected;
    ToMpfr(a, ra.get());
    ToMpfr(b, rb.get());
    // The reference works on exact MPFR copies of both operands, so any difference lies in the
    // library's rounding.
    GetParam().reference(expected.get(), ra.get(), rb.get());
    const WideDouble actual = GetParam().library(a, b);
    ASSERT_TRUE(SameValue(actual, expected.get()))
        << GetParam().name << " of " << a.significand() << "*2^" << a.exponent() << " and "
        << b.significand() << "*2^" << b.exponent();
    ++checked;
  }
  EXPECT_EQ(checked, 200000);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, WideArithmeticTest,
    ::testing::Values(
        OperationCase{"add", [](WideDouble a, WideDouble b) { return a + b; },
                      tessary_ref::WideAdd},
        OperationCase{"subtract", [](WideDouble a, WideDouble b) { return a - b; },
                      tessary_ref::WideSub},
        OperationCase{"multiply", [](WideDouble a, WideDouble b) { return a * b; },
                      tessary_ref::WideMul},
        OperationCase{"divide", [](WideDouble a, WideDouble b) { return a / b; },
                      tessary_ref::WideDiv}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WideDoubleTest, SpecialValuesPropagate) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const WideDouble zero = WideDouble::FromDouble(0.0), one = WideDouble::FromDouble(1.0);
  const WideDouble pinf = WideDouble::FromDouble(inf), qnan = WideDouble::FromDouble(nan);
  // The invalid forms inf - inf, 0 * inf and 0 / 0 give NaN, NaN spreads through addition, and 1 /
  // 0 gives +inf.
  EXPECT_TRUE((pinf - pinf).IsNaN());
  EXPECT_TRUE((zero * pinf).IsNaN());
  EXPECT_TRUE((zero / zero).IsNaN());
  EXPECT_TRUE((qnan + one).IsNaN());
  EXPECT_EQ((one / zero).ToDouble(), inf);
  EXPECT_FALSE(qnan.IsPositive());
  // x + (-x) is +0 under round to nearest.
  EXPECT_FALSE(std::signbit((one - one).ToDouble()));
  EXPECT_TRUE(std::signbit((WideDouble::FromDouble(-0.0) + WideDouble::FromDouble(-0.0)).ToDouble()));
  // Overflow at 2^16384.
  EXPECT_EQ((MakeWide(1.5, 16383) * WideDouble::FromDouble(2.0)).ToDouble(), inf);
}

TEST(WideDoubleTest, ConversionToDoubleRoundsOnceIntoSubnormals) {
  std::mt19937_64 rng(7);
  for (int n = 0; n < 100000; ++n) {
    // Exponents run from -1090 to -1011, across the double's subnormal edge. m carries 52 random
    // fraction bits. Comparing bit patterns also checks the sign of zero.
    const int e = static_cast<int>(rng() % 80) - 1090;  // around the double's floor
    const double m = 1.0 + std::ldexp(static_cast<double>(rng() >> 12), -52);
    const WideDouble w = MakeWide(n % 2 ? -m : m, e);
    Big ref;
    ToMpfr(w, ref.get());
    const double expected = tessary_ref::WideToDouble(ref.get());
    ASSERT_EQ(std::bit_cast<uint64_t>(w.ToDouble()), std::bit_cast<uint64_t>(expected))
        << m << "*2^" << e;
  }
  // 2^-1075 is exactly half of the smallest subnormal, 2^-1074.
  EXPECT_EQ(MakeWide(1.0, -1075).ToDouble(), 0.0);  // the tie goes to even: zero
  // 1.5 * 2^-1075 is 0.75 of 2^-1074, above the midpoint, so it rounds up to 2^-1074.
  EXPECT_EQ(MakeWide(1.5, -1075).ToDouble(), std::ldexp(1.0, -1074));
}

// Random fractions across [-1/2, 1/2], with many tiny ones and the ends.
double RandomFraction(std::mt19937_64& rng) {
  // 53 random bits times 2^-53 give a multiple of 2^-53 in [0, 1) exactly.
  const double u = std::ldexp(static_cast<double>(rng() >> 11), -53);  // [0, 1)
  // The four cases draw uniform values, tiny magnitudes down to about 2^-121 of either sign,
  // values near plus or minus 1/2, and nonnegative values scaled down by up to 2^-999.
  switch (rng() % 4) {
    case 0: return u - 0.5;
    case 1: return std::ldexp(u + 1.0, -static_cast<int>(rng() % 120) - 2) * (rng() % 2 ? 1 : -1);
    case 2: return (rng() % 2 ? 0.5 : -0.5) - std::ldexp(u, -static_cast<int>(rng() % 60) - 1) * (rng() % 2 ? 1 : -1) * 0.5;
    default: return std::ldexp(u, -static_cast<int>(rng() % 1000));
  }
}

// A zero significand matches only an MPFR zero. Otherwise ±bits 2^exponent is built in 64 bits,
// which holds any 64-bit integer exactly.
bool SameSignificand(const Significand64& g, mpfr_srcptr expected) {
  if (g.bits == 0) return mpfr_zero_p(expected);
  WideExponentRange range;
  Big a(64);
  mpfr_set_ui(a.get(), 0, MPFR_RNDN);
  mpfr_set_uj_2exp(a.get(), g.bits, g.exponent, MPFR_RNDN);
  if (g.negative) mpfr_neg(a.get(), a.get(), MPFR_RNDN);
  return mpfr_equal_p(a.get(), expected);
}

class Exp2Minus1Test : public ::testing::TestWithParam<int> {};

// Each working precision, where it decides, decides the correctly rounded
// value; the top-level function always returns it.
TEST_P(Exp2Minus1Test, MatchesTheCorrectlyRoundedValue) {
  // The 8-limb run takes 5000 fractions instead of 40000.
  const int limbs = GetParam();
  std::mt19937_64 rng(99 + limbs);
  const int count = limbs == 8 ? 5000 : 40000;
  int decided = 0, evaluated = 0;
  for (int n = 0; n < count; ++n) {
    const double f = RandomFraction(rng);
    // Cases 2 and the default can fall outside [-1/2, 1/2], for example 0.5 plus a little, or u
    // near 1 at scale 2^0. Such draws are skipped and not counted.
    if (f < -0.5 || f > 0.5) continue;
    ++evaluated;
    Big expected(64);
    tessary_ref::Exp2Minus1To64(f, expected.get());
    Significand64 g;
    // A given limb count may leave f undecided and return false. Only decided results are checked,
    // while the top-level function is checked on every f.
    if (Exp2Minus1To64WithLimbs(limbs, f, &g)) {
      ++decided;
      ASSERT_TRUE(SameSignificand(g, expected.get())) << "f = " << std::hexfloat << f;
    }
    ASSERT_TRUE(SameSignificand(Exp2Minus1To64(f), expected.get())) << std::hexfloat << f;
  }
  // Undecided cases are rare: they need 2^f within 2^-115 of a midpoint.
  EXPECT_GT(decided, evaluated * 99 / 100);
}

INSTANTIATE_TEST_SUITE_P(Limbs, Exp2Minus1Test, ::testing::Values(2, 4, 8));

TEST(Exp2Minus1Test, OnePlusRoundsTheSixtyFourBitValue) {
  std::mt19937_64 rng(5);
  for (int n = 0; n < 50000; ++n) {
    // 64-bit values that put 1 + g at and around 53-bit midpoints, ties included.
    const int exponent = -static_cast<int>(rng() % 70) - 65;
    const uint64_t bits = (rng() | (uint64_t{1} << 63)) & ~((uint64_t{1} << (rng() % 20)) - 1);
    const Significand64 g{bits, exponent, rng() % 2 == 0};
    WideExponentRange range;
    Big sum(256);
    mpfr_set_uj_2exp(sum.get(), g.bits, g.exponent, MPFR_RNDN);
    if (g.negative) mpfr_neg(sum.get(), sum.get(), MPFR_RNDN);
    // 1 + g spans at most 135 bits, from 2^0 down to 2^-134, so the sum is exact and mpfr_get_d
    // rounds it once.
    mpfr_add_ui(sum.get(), sum.get(), 1, MPFR_RNDN);  // exact at 256 bits
    const double expected = mpfr_get_d(sum.get(), MPFR_RNDN);
    ASSERT_EQ(OnePlusRoundedTo53(g), expected) << std::hex << bits << " " << std::dec << exponent;
  }
}

TEST(WeightTest, MatchesTheReferenceAcrossTheWholeRange) {
  std::mt19937_64 rng(11);
  const double kEdges[] = {0.0,     0x1p-61, 0x1p-54, 1.0,     10.0,    708.39,  708.4,
                           745.13,  745.14,  1000.0,  11355.1, 11355.2, 11399.4, 11399.5,
                           11399.6, 11400.0, 16383.9, 16384.0, 1e300};
  for (int n = 0; n < 60000; ++n) {
    double d;
    // The first 950 draws (19 edges × 50) start one step below or above an edge, then step up 0 to
    // 7 more times. Starting from 0.0, the values climb into the subnormals. Later draws are
    // random with exponents from -64 to 15.
    if (n < static_cast<int>(std::size(kEdges)) * 50) {
      const double edge = kEdges[n % std::size(kEdges)];
      d = edge == 0.0 ? 0.0 : std::nextafter(edge, (n / 19) % 2 ? 2e300 : 0.0);
      for (int s = 0; s < (n / 38) % 8; ++s) d = std::nextafter(d, 2e300);
    } else {
      d = std::ldexp(1.0 + std::ldexp(static_cast<double>(rng() >> 12), -52),
                     static_cast<int>(rng() % 80) - 64);
    }
    const WideDouble distance = WideDouble::FromDouble(d);
    Big rd, expected;
    ToMpfr(distance, rd.get());
    tessary_ref::WeightOfDistance(rd.get(), expected.get());
    ASSERT_TRUE(SameValue(WeightOfDistance(distance), expected.get())) << std::hexfloat << d;
  }
  // A distance that is infinite or NaN gives a NaN weight.
  EXPECT_TRUE(WeightOfDistance(WideDouble::FromDouble(INFINITY)).IsNaN());
  EXPECT_TRUE(WeightOfDistance(WideDouble::FromDouble(NAN)).IsNaN());
}

}  // namespace
}  // namespace tessary

namespace tessary {
namespace {

// Compilers without a 128-bit type take the portable product.
TEST(WideIntegerTest, PortableProductMatchesTheNativeOne) {
  std::mt19937_64 rng(3);
  const uint64_t kEdges[] = {0, 1, 0xFFFFFFFFu, 0x100000000u, ~uint64_t{0}, uint64_t{1} << 63};
  for (int n = 0; n < 100000; ++n) {
    // The first 36 draws pair every edge value with every edge value, covering carries across the
    // 32-bit halves and the top bit. The rest are random.
    const uint64_t a = n < 36 ? kEdges[n % 6] : rng(), b = n < 36 ? kEdges[n / 6] : rng();
    const U128 portable = MultiplyFullPortable(a, b);
    const U128 native = MultiplyFull(a, b);
    ASSERT_EQ(portable.lo, native.lo) << a << " * " << b;
    ASSERT_EQ(portable.hi, native.hi) << a << " * " << b;
  }
}

}  // namespace
}  // namespace tessary
