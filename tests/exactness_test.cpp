// Every export against the MPFR reference, bit for bit, on seeded random
// calls, on every engine path this machine has. The calls are small
// (count <= 40) but adversarial (random_calls.h): non-finite and subnormal
// values, huge values, scales of every kind, distances that land where the
// weight changes its format (near 708.4, 745.1, 1000, 11355, 11399.5), ties
// in the rounding of x to an integer, and windows, horizons and lags around
// their clamps, including arguments outside the caller's limits.
//
// Environment: TESSARY_EXACTNESS_SEED (default fixed) and
// TESSARY_EXACTNESS_CALLS (calls per export, default 10000) reproduce or widen
// the comparison. A mismatch prints the path, the whole call and the first
// differing bar.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mpfr.h>

#include "engine_paths.h"
#include "random_calls.h"

namespace {

using tessary_exact::Bits;
using tessary_exact::CallSize;
using tessary_exact::Case;
using tessary_exact::CaseMaker;
using tessary_exact::Describe;
using tessary_exact::EnvOr;
using tessary_exact::ExportRow;
using tessary_exact::kExports;
using tessary_ref::Call;
using tessary_ref::Pattern;
using tessary_ref::Rule;
using tessary_test::EnginePaths;
using tessary_test::Isa;
using tessary_test::OnPath;
using tessary_test::PathName;

// Bit for bit, NaN included: every NaN result is the one quiet NaN.
bool Same(double a, double b) { return Bits(a) == Bits(b); }

// --- The test. ---

class ExactnessTest : public ::testing::TestWithParam<ExportRow> {};

TEST_P(ExactnessTest, MatchesTheReferenceBitForBit) {
  const ExportRow& row = GetParam();
  const uint64_t seed = EnvOr("TESSARY_EXACTNESS_SEED", 0x7e55a41);
  const int calls = static_cast<int>(EnvOr("TESSARY_EXACTNESS_CALLS", 10000));
  CaseMaker maker(row, seed * 0x100000001b3ull + static_cast<uint64_t>(row.ordinal),
                  CallSize::kSmall);
  const std::vector<Isa> paths = EnginePaths();

  constexpr int kGuard = 3;  // bars past count that nobody may write
  Case c;
  int compared = 0, mismatches = 0, null_outputs = 0, few_bar_calls = 0;
  int64_t computed_bars = 0, marker_bars = 0;
  std::vector<double> got, want;
  for (int index = 0; index < calls; ++index) {
    maker.Make(c);
    const int64_t len = c.call.count > 0 ? c.call.count : 0;
    if (c.null_output) {
      for (Isa path : paths) {
        const OnPath on(path);
        row.invoke(c.call, nullptr);  // must not write anywhere, nor crash
      }
      tessary_ref::Compute(c.call, nullptr);
      ++null_outputs;
      continue;
    }
    // Every buffer starts with the same finite sentinel, so a bar that is
    // not written, or written past count, shows.
    const double sentinel = std::ldexp(1.0 + maker.rng().Unit(), -700);
    want.assign(len + kGuard, sentinel);
    tessary_ref::Compute(c.call, want.data());
    ++compared;
    if (c.call.horizon >= 0 && c.call.lag >= 0) {
      // Fewer computed bars than the widest vector: one bar at a time.
      const int64_t h = std::min<int64_t>(c.call.horizon, len / 2);
      const int64_t n = std::min<int64_t>(c.call.window, len - h - c.call.lag);
      const int64_t bars = n > 0 ? len - (n + h + c.call.lag - 1) : 0;
      if (bars > 0 && bars < 8) ++few_bar_calls;
    }
    for (int64_t i = 0; i < len; ++i) {
      if (Bits(want[i]) == Bits(tessary_ref::kMarker)) {
        ++marker_bars;
      } else {
        ++computed_bars;
      }
    }
    for (Isa path : paths) {
      got.assign(len + kGuard, sentinel);
      {
        const OnPath on(path);
        row.invoke(c.call, got.data());
      }
      for (int64_t i = 0; i < len + kGuard; ++i) {
        if (Same(got[i], want[i])) continue;
        ++mismatches;
        if (mismatches <= 3) {
          ADD_FAILURE() << Describe(row, c, seed, index, "TESSARY_EXACTNESS_SEED")
                        << "first difference on the "
                        << PathName(path) << " path at bar " << i
                        << (i >= len ? " (past count)" : "") << ": library " << std::hexfloat
                        << got[i] << " (0x" << std::hex << Bits(got[i]) << "), reference "
                        << std::hexfloat << want[i] << " (0x" << std::hex << Bits(want[i])
                        << ")";
        }
        break;
      }
    }
  }
  std::printf("[ exactness ] %-12s %d calls compared bit for bit on %zu paths (%lld computed "
              "bars, %lld marker bars, %d calls of 1-7 bars), %d null-output calls, "
              "%d mismatches\n",
              row.name, compared, paths.size(), static_cast<long long>(computed_bars),
              static_cast<long long>(marker_bars), few_bar_calls, null_outputs, mismatches);
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(computed_bars, 0);
  EXPECT_GT(few_bar_calls, 0);
  EXPECT_GE(maker.tie_root_count(), 8u) << "too few distances with a tie in x found";
}

// A case the random calls cannot be expected to meet. In the point
// classifiers S_pos is a double, but its mean S_pos / c_pos is a WideDouble
// quotient that is then rounded to a double: two roundings. Where the class
// mean is a subnormal double they can differ from one IEEE division. Nine
// positive examples (eight at weight w1, one at w2, both just below
// 2^-1022) and one non-positive at w1: w1 and w2 are chosen so that the two ways
// give different scores, and the library must give the wide quotient's.
TEST(ExactnessCases, PointClassifierMeanIsRoundedFromTheWideQuotient) {
  auto weight = [](double v) {  // the point classifiers' weight of D = v * v
    mpfr_t D, w;
    tessary_ref::InitWide(D);
    tessary_ref::InitWide(w);
    const volatile double d = v * v;
    mpfr_set_d(D, d, MPFR_RNDN);
    tessary_ref::WeightOfDistance(D, w);
    const double out = tessary_ref::WideToDouble(w);
    mpfr_clears(D, w, nullptr);
    return out;
  };
  // The score (m_pos - m_neg) / (m_neg + m_pos) in W, for a given m_pos.
  auto score = [](double m_pos, double m_neg) {
    mpfr_t a, b, diff, sum;
    for (mpfr_ptr x : {a, b, diff, sum}) tessary_ref::InitWide(x);
    mpfr_set_d(a, m_pos, MPFR_RNDN);
    mpfr_set_d(b, m_neg, MPFR_RNDN);
    tessary_ref::WideAdd(sum, b, a);
    tessary_ref::WideSub(diff, a, b);
    tessary_ref::WideDiv(diff, diff, sum);
    const double out = tessary_ref::WideToDouble(diff);
    mpfr_clears(a, b, diff, sum, nullptr);
    return out;
  };
  const double v1 = std::sqrt(710.1);
  const double w1 = weight(v1);
  double v2 = v1, wide_score = 0, ieee_score = 0;
  bool found = false;
  for (int k = 0; k < 4000 && !found; ++k) {
    v2 = std::nextafter(v2, 100.0);
    const double w2 = weight(v2);
    volatile double s_pos = 0;
    for (int j = 0; j < 8; ++j) s_pos = s_pos + w1;  // exact: subnormal sums
    s_pos = s_pos + w2;
    mpfr_t s, c, q;
    for (mpfr_ptr x : {s, c, q}) tessary_ref::InitWide(x);
    mpfr_set_d(s, s_pos, MPFR_RNDN);
    mpfr_set_ui(c, 9, MPFR_RNDN);
    tessary_ref::WideDiv(q, s, c);
    const double m_pos_wide = tessary_ref::WideToDouble(q);
    mpfr_clears(s, c, q, nullptr);
    const volatile double m_pos_ieee = s_pos / 9.0;
    wide_score = score(m_pos_wide, w1);
    ieee_score = score(m_pos_ieee, w1);
    found = Bits(wide_score) != Bits(ieee_score);
  }
  ASSERT_TRUE(found) << "no pair of weights where the two roundings part";

  // count 11, window 10, horizon 1: bar 10 learns from bars 0-9; input1 is
  // v1 at bars 0-7 and 9, v2 at bar 8, 0 at bar 10; target[1..9] > 0,
  // target[10] < 0.
  const double target[11] = {5, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1};
  const double input1[11] = {v1, v1, v1, v1, v1, v1, v1, v1, v2, v1, 0};
  const double input2[11] = {};
  for (Isa path : EnginePaths()) {
    const OnPath on(path);
    double out[11];
    Classify2(11, 10, 1, target, out, input1, input2, 1.0, 1.0);
    EXPECT_EQ(Bits(out[10]), Bits(wide_score))
        << std::hexfloat << PathName(path) << " path: library " << out[10]
        << ", wide quotient " << wide_score << ", one IEEE division " << ieee_score
        << ", v2 = " << v2;
  }
  Call call{Rule::kClassify, Pattern::kPoint, 2, 11, 10, 1, 0, target, {input1, input2},
            {1.0, 1.0}};
  double ref[11];
  tessary_ref::Compute(call, ref);
  EXPECT_EQ(Bits(ref[10]), Bits(wide_score));
}

INSTANTIATE_TEST_SUITE_P(AllExports, ExactnessTest, ::testing::ValuesIn(kExports),
                         [](const ::testing::TestParamInfo<ExportRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
