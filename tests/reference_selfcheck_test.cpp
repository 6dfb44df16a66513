// Checks of the MPFR reference on its own, where it could be wrong
// independently of the library: the constants, the Ziv loop for 2^f - 1, the
// W rounding and range, the conversion to double, and the weight.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "mpfr_reference.h"

namespace {

class Big {
 public:
  explicit Big(mpfr_prec_t prec = 53) { mpfr_init2(v_, prec); }
  ~Big() { mpfr_clear(v_); }
  Big(const Big&) = delete;
  Big& operator=(const Big&) = delete;
  mpfr_ptr get() { return v_; }
  operator mpfr_ptr() { return v_; }

 private:
  mpfr_t v_;
};

uint64_t Bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

// A W value m * 2^e with an odd 53-bit significand m (or a given one).
void SetScaled(mpfr_ptr x, int64_t m, long e) {
  mpfr_set_prec(x, 53);
  mpfr_set_sj(x, m, MPFR_RNDN);  // exact: |m| < 2^53
  mpfr_mul_2si(x, x, e, MPFR_RNDN);
}

TEST(ReferenceSelfCheck, Log2eIsTheNearest64BitValue) {
  Big got(64), want(64);
  tessary_ref::Log2eTo64(got);
  mpfr_set_str(want, "B8AA3B295C17F0BC", 16, MPFR_RNDN);
  mpfr_mul_2si(want, want, -63, MPFR_RNDN);
  EXPECT_EQ(mpfr_get_prec(got), 64);
  EXPECT_TRUE(mpfr_equal_p(got, want));
}

// The Ziv loop agrees with MPFR's own correctly rounded exp2m1 and with a
// 4000-bit 2^f - 1 rounded to 64 bits, over f of every magnitude.
TEST(ReferenceSelfCheck, Exp2Minus1IsCorrectlyRounded) {
  std::mt19937_64 rng(20240611);
  Big g(64), direct(64), wide(4000), one_f(53);
  int checked = 0;
  auto check = [&](double f) {
    tessary_ref::Exp2Minus1To64(f, g);
    mpfr_set_d(one_f, f, MPFR_RNDN);
    mpfr_exp2m1(direct, one_f, MPFR_RNDN);
    ASSERT_EQ(mpfr_get_prec(g), 64);
    ASSERT_TRUE(mpfr_equal_p(g, direct)) << std::hexfloat << f;
    if (checked % 8 == 0) {  // and a second, slower path
      mpfr_exp2(wide, one_f, MPFR_RNDN);
      mpfr_sub_ui(wide, wide, 1, MPFR_RNDN);
      Big rounded(64);
      mpfr_set(rounded, wide, MPFR_RNDN);
      ASSERT_TRUE(mpfr_equal_p(g, rounded)) << std::hexfloat << f;
    }
    ++checked;
  };
  for (double f : {0.5, -0.5, 0.25, -0.25, 0x1p-53, -0x1p-53, 0x1p-1074,
                   -0x1p-1074, 0x1.fffffffffffffp-2, -0x1.fffffffffffffp-2,
                   0.1, -0.1, 1.0 / 3.0}) {
    check(f);
  }
  for (int k = 0; k < 20000; ++k) {
    const uint64_t bits = rng();
    double f;
    if (k % 2 == 0) {  // uniform in [-1/2, 1/2], on the grid x - r produces
      f = std::ldexp(static_cast<double>(bits >> 11), -53) - 0.5;
    } else {  // log-uniform magnitude
      const int e = -static_cast<int>(rng() % 1074) - 1;
      f = std::ldexp(1.0 + std::ldexp(static_cast<double>(bits >> 12), -52), e);
      if (f > 0.5) f = 0.5;
      if (bits & 1) f = -f;
    }
    check(f);
  }
  tessary_ref::Exp2Minus1To64(0.0, g);
  EXPECT_TRUE(mpfr_zero_p(g));
  EXPECT_GT(checked, 20000);
}

// The mpfr_t overload accepts an f below the double range (a tiny distance
// gives one) and keeps it: 2^f - 1 is then about f ln 2.
TEST(ReferenceSelfCheck, Exp2Minus1OfAnFBelowTheDoubleRange) {
  Big f(53), g(64), want(64);
  SetScaled(f, -3, -4300);
  tessary_ref::Exp2Minus1To64(f, g);
  Big prod(400);
  mpfr_const_log2(prod, MPFR_RNDN);
  mpfr_mul(prod, prod, f, MPFR_RNDN);  // f ln2; 2^f - 1 differs by ~f^2
  mpfr_set(want, prod, MPFR_RNDN);
  EXPECT_TRUE(mpfr_equal_p(g, want));
}

// WideToDouble against MPFR's own rounding to double (mpfr_get_d rounds
// correctly, subnormals included), over the whole double range and beyond.
TEST(ReferenceSelfCheck, WideToDoubleRoundsLikeIeee) {
  std::mt19937_64 rng(7);
  Big x(53);
  for (int k = 0; k < 200000; ++k) {
    const int64_t m = static_cast<int64_t>((rng() >> 11) | 1);
    const long e = -1140 + static_cast<long>(rng() % 2200);  // 2^-1140 .. 2^1113
    SetScaled(x, (k & 1) ? -m : m, e);
    const double got = tessary_ref::WideToDouble(x);
    const double want = mpfr_get_d(x, MPFR_RNDN);
    ASSERT_EQ(Bits(got), Bits(want)) << k;
  }
  struct Case {
    int64_t m;
    long e;
    double want;
  } cases[] = {
      {1, -1075, 0.0},                        // half the smallest: to even, 0
      {3, -1076, 0x1p-1074},                  // 0.75 of the smallest
      {1, -1074, 0x1p-1074},
      {(1LL << 53) - 1, -1075, 0x1p-1022},    // 2^-1022 - 2^-1075: ties to even
      {(1LL << 53) - 1, 1024 - 53, DBL_MAX},
      {1, 1024, INFINITY},
      {-1, 1024, -INFINITY},
      {1, -16445, 0.0},
  };
  for (const Case& c : cases) {
    SetScaled(x, c.m, c.e);
    EXPECT_EQ(Bits(tessary_ref::WideToDouble(x)), Bits(c.want)) << c.m << " " << c.e;
  }
  mpfr_set_zero(x, -1);
  EXPECT_EQ(Bits(tessary_ref::WideToDouble(x)), Bits(-0.0));
  SetScaled(x, -1, -1100);
  EXPECT_EQ(Bits(tessary_ref::WideToDouble(x)), Bits(-0.0));
  mpfr_set_nan(x);
  EXPECT_TRUE(std::isnan(tessary_ref::WideToDouble(x)));
}

// In the normal double range a W operation is the IEEE double operation.
TEST(ReferenceSelfCheck, WideOpsMatchDoublesInTheNormalRange) {
  std::mt19937_64 rng(11);
  Big a(53), b(53), r(53);
  auto random_double = [&] {
    const double mant = 1.0 + std::ldexp(static_cast<double>(rng() >> 12), -52);
    const int e = static_cast<int>(rng() % 400) - 200;
    return (rng() & 1 ? -1.0 : 1.0) * std::ldexp(mant, e);
  };
  for (int k = 0; k < 50000; ++k) {
    const volatile double x = random_double();
    const volatile double y = (k % 3 == 0) ? x * 1.0000001 : random_double();
    mpfr_set_d(a, x, MPFR_RNDN);
    mpfr_set_d(b, y, MPFR_RNDN);
    tessary_ref::WideAdd(r, a, b);
    ASSERT_EQ(Bits(tessary_ref::WideToDouble(r)), Bits(x + y));
    tessary_ref::WideSub(r, a, b);
    ASSERT_EQ(Bits(tessary_ref::WideToDouble(r)), Bits(x - y));
    tessary_ref::WideMul(r, a, b);
    ASSERT_EQ(Bits(tessary_ref::WideToDouble(r)), Bits(x * y));
    tessary_ref::WideDiv(r, a, b);
    ASSERT_EQ(Bits(tessary_ref::WideToDouble(r)), Bits(x / y));
  }
}

// The W range: far beyond double, gradual underflow to multiples of
// 2^-16445, overflow at 2^16384.
TEST(ReferenceSelfCheck, WideRangeAndUnderflow) {
  struct Case {
    const char* what;
    int64_t am; long ae;
    int64_t bm; long be;
    int64_t wm; long we;  // expected wm * 2^we; wm = 0 for +0
    bool inf;
  } cases[] = {
      {"2^-8000 * 2^-8000 is normal in W", 1, -8000, 1, -8000, 1, -16000, false},
      {"the smallest W value", 1, -8000, 1, -8445, 1, -16445, false},
      {"half the smallest: ties to even, 0", 1, -8000, 1, -8446, 0, 0, false},
      {"three quarters of the smallest: rounds up", 3, -8000, 1, -8447, 1, -16445, false},
      {"a subnormal keeps only multiples of 2^-16445", (1LL << 52) + 1, -8000,
       1, -8452, 1, -16400, false},
      {"53 bits kept while the ulp allows", (1LL << 52) + 1, -8000, 1, -8435,
       (1LL << 52) + 1, -16435, false},
      {"2^16383 * 2 overflows", 1, 8000, 1, 8384, 0, 0, true},
      {"just below 2^16384 is finite", (1LL << 53) - 1, 8000, 1, 8331,
       (1LL << 53) - 1, 16331, false},
  };
  Big a(53), b(53), r(53), want(53);
  for (const Case& c : cases) {
    SetScaled(a, c.am, c.ae);
    SetScaled(b, c.bm, c.be);
    tessary_ref::WideMul(r, a, b);
    if (c.inf) {
      EXPECT_TRUE(mpfr_inf_p(r) && mpfr_sgn(r.get()) > 0) << c.what;
    } else if (c.wm == 0) {
      EXPECT_TRUE(mpfr_zero_p(r) && !mpfr_signbit(r)) << c.what;
    } else {
      SetScaled(want, c.wm, c.we);
      EXPECT_TRUE(mpfr_equal_p(r, want)) << c.what;
    }
  }
  // Subtraction cancelling to zero gives +0; a tiny difference is kept.
  SetScaled(a, 5, -16445);
  SetScaled(b, 4, -16445);
  tessary_ref::WideSub(r, a, b);
  SetScaled(want, 1, -16445);
  EXPECT_TRUE(mpfr_equal_p(r, want));
  tessary_ref::WideSub(r, a, a);
  EXPECT_TRUE(mpfr_zero_p(r) && !mpfr_signbit(r));
}

// The weight: the figures for D = 1 and D = 10, the ends of its range, and
// closeness to e^-D everywhere it is not zero.
TEST(ReferenceSelfCheck, WeightOfDistance) {
  Big D(53), w(53);
  struct Case {
    double d;
    double w;
  } figures[] = {
      {0.0, 1.0},
      {0x1p-55, 1.0},
      {1.0, 0.36787944117144233},
      {10.0, 4.539992976248483e-05},
  };
  for (const Case& c : figures) {
    mpfr_set_d(D, c.d, MPFR_RNDN);
    tessary_ref::WeightOfDistance(D, w);
    EXPECT_EQ(Bits(tessary_ref::WideToDouble(w)), Bits(c.w)) << c.d;
  }
  // e^-10 rounded correctly is 4.5399929762484854e-05: four ulps above.
  EXPECT_EQ(Bits(4.5399929762484854e-05) - Bits(4.539992976248483e-05), 4u);

  for (double d : {INFINITY, NAN}) {
    mpfr_set_d(D, d, MPFR_RNDN);
    tessary_ref::WeightOfDistance(D, w);
    EXPECT_TRUE(mpfr_nan_p(w)) << d;
  }
  for (double d : {11399.6, 11500.0, 1e6, 1e300}) {
    mpfr_set_d(D, d, MPFR_RNDN);
    tessary_ref::WeightOfDistance(D, w);
    EXPECT_TRUE(mpfr_zero_p(w) && !mpfr_signbit(w)) << d;
  }
  for (double d : {1000.0, 11355.0, 11380.0, 11399.4}) {
    mpfr_set_d(D, d, MPFR_RNDN);
    tessary_ref::WeightOfDistance(D, w);
    EXPECT_GT(mpfr_sgn(w.get()), 0) << d;
    EXPECT_EQ(tessary_ref::WideToDouble(w), 0.0) << d;
  }

  // |w - e^-D| <= e^-D (D + 2) 2^-52, plus half the smallest W value below
  // the normal range (the rounding of x costs about D 2^-53 relative).
  std::mt19937_64 rng(3);
  Big exact(200), err(200), bound(200);
  for (int k = 0; k < 20000; ++k) {
    const double d = (k % 4 == 0)
                         ? std::ldexp(static_cast<double>(rng() >> 11), -53) * 4
                         : std::ldexp(static_cast<double>(rng() >> 11), -53) * 11400.0;
    mpfr_set_d(D, d, MPFR_RNDN);
    tessary_ref::WeightOfDistance(D, w);
    mpfr_set_d(exact, -d, MPFR_RNDN);
    mpfr_exp(exact, exact, MPFR_RNDN);
    mpfr_sub(err, w, exact, MPFR_RNDN);
    mpfr_abs(err, err, MPFR_RNDN);
    mpfr_mul_d(bound, exact, (d + 2.0) * 0x1p-52, MPFR_RNDU);
    Big half_min(53);
    SetScaled(half_min, 1, -16446);
    mpfr_add(bound, bound, half_min, MPFR_RNDU);
    ASSERT_LE(mpfr_cmp(err, bound), 0) << std::hexfloat << d;
  }
}

// MPFR's exponent range is left as the caller had it.
TEST(ReferenceSelfCheck, RestoresTheExponentRange) {
  const mpfr_exp_t emin = mpfr_get_emin(), emax = mpfr_get_emax();
  Big D(53), w(53);
  mpfr_set_d(D, 3.0, MPFR_RNDN);
  tessary_ref::WeightOfDistance(D, w);
  (void)tessary_ref::WideToDouble(w);
  double target[4] = {1, -2, 3, 0}, in[4] = {0, 1, 2, 3}, out[4];
  tessary_ref::Call call{tessary_ref::Rule::kClassify, tessary_ref::Pattern::kLagged,
                         1, 4, 2, 1, 1, target, {in}, {1.0}};
  tessary_ref::Compute(call, out);
  EXPECT_EQ(mpfr_get_emin(), emin);
  EXPECT_EQ(mpfr_get_emax(), emax);
}

}  // namespace
