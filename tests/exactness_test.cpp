// Every export against the MPFR reference, bit for bit, on seeded random
// calls, on every engine path this machine has. The calls are small
// (count <= 40) but adversarial: non-finite and subnormal values, huge values,
// scales of every kind, distances that land where the weight changes its
// format (near 708.4, 745.1, 1000, 11355, 11399.5), ties in the rounding of x
// to an integer, and windows, horizons and lags around their clamps, including
// arguments outside the caller's limits.
//
// Then every vector path against the scalar engine, bit for bit, on larger
// calls (count up to 400, window up to 300, lag up to 30, and some lags of
// hundreds of bars): long enough for full vector blocks and their remainders,
// with raw-price-like series whose weights fall far below the doubles, and
// the same hard values.
//
// Environment: TESSARY_EXACTNESS_SEED (default fixed) and
// TESSARY_EXACTNESS_CALLS (calls per export, default 10000) reproduce or widen
// the reference comparison; TESSARY_PATHS_SEED and TESSARY_PATHS_CALLS
// (default 120) the path comparison. A mismatch prints the path, the whole
// call and the first differing bar.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mpfr.h>

#include "engine_paths.h"
#include "reference/reference_rows.h"
#include "mpfr_reference.h"
#include "split_mix64.h"

namespace {

using tessary_ref::Call;
using tessary_ref::Pattern;
using tessary_ref::Rule;

using tessary_exact::ExportRow;
using tessary_exact::kExports;
using tessary_test::EnginePaths;
using tessary_test::Isa;
using tessary_test::OnPath;
using tessary_test::PathName;

// --- Helpers. ---

uint64_t Bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

// Bit for bit, NaN included: every NaN result is the one quiet NaN.
bool Same(double a, double b) { return Bits(a) == Bits(b); }

uint64_t EnvOr(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::strtoull(v, nullptr, 0) : fallback;
}

class Rng : public tessary_test::SplitMix64 {
 public:
  using SplitMix64::SplitMix64;
  int64_t Below(int64_t n) { return n <= 0 ? 0 : static_cast<int64_t>(Next() % n); }
  int64_t Between(int64_t lo, int64_t hi) { return lo + Below(hi - lo + 1); }
  bool Chance(double p) { return Unit() < p; }
  template <typename T, size_t N>
  T Pick(const T (&items)[N]) {
    return items[Below(N)];
  }
  // A double with a random significand and a magnitude between 2^lo and 2^hi.
  double Real(int lo, int hi) {
    const double mant = 1.0 + static_cast<double>(Next() >> 12) * 0x1p-52;
    const double v = std::ldexp(mant, static_cast<int>(Between(lo, hi)));
    return Chance(0.5) ? -v : v;
  }

};

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMinSub = 0x1p-1074;
constexpr double kMinNormal = 0x1p-1022;
constexpr double kMax = 0x1.fffffffffffffp+1023;

const double kSpecialValues[] = {kNaN,     kInf,      -kInf,  kMinSub, -kMinSub,
                                 kMinNormal, 3e-310,  1e308,  -1e308,  3.4e38,
                                 -3.4e38,  -0.0,      0.0,    kMax,    -kMax};
const double kSpecialScales[] = {0.0,     -0.0,   -1.0,   -2.0,  2.0,    1e-307,
                                 1e-300,  kMinSub, 1e150, 1e300, kMax,   kNaN,
                                 kInf,    -kInf,  1e-10,  1e10,  0.5,    1e-160};
const double kSpecialTargets[] = {kNaN,  kInf,    -kInf, 0.0,    -0.0,   3.4e38,
                                  kMinSub, -kMinSub, 1e308, -1e308, kMax, -kMax};

// Distances where the weight changes its format or its rounding:
// 1022 ln2 (the weight leaves the normal doubles), 1075 ln2 (a weight rounded
// to a double becomes 0), 16382 ln2 (it leaves the normal W range), 16446 ln2
// (it becomes 0 as a W value), and a few in between.
const double kThresholdDistances[] = {
    708.3964185322641, 709.782712893384, 745.1332191019411, 745.1332191019412,
    745.13321910194122, 1000.0, 1600.0, 11355.137111933024, 11380.0,
    11399.515208241467, 11399.5152, 11399.5153, 11400.2, 700.0, 740.0, 5000.0};

// Distances D (doubles, exact squares of doubles) for which
// x = -D * log2e, rounded to 53 bits, is exactly -(k + 1/2): the rounding of
// x to an integer then meets a tie. Found with MPFR, independently of the
// reference; returns the doubles v with v * v = D.
std::vector<double> TieRoots() {
  std::vector<double> roots;
  mpfr_t log2e, x, d;
  mpfr_inits2(64, log2e, nullptr);
  mpfr_inits2(53, x, d, nullptr);
  {
    mpfr_t ln2;
    mpfr_init2(ln2, 256);
    mpfr_const_log2(ln2, MPFR_RNDN);
    mpfr_ui_div(ln2, 1, ln2, MPFR_RNDN);
    mpfr_set(log2e, ln2, MPFR_RNDN);
    mpfr_clear(ln2);
  }
  for (int k : {0, 1, 2, 3, 7, 20, 100, 1000, 1074, 16000, 16445}) {
    const double center = std::sqrt((k + 0.5) * 0.6931471805599453);
    double up = center, down = center;
    bool found = false;
    for (int step = 0; step < 2000 && !found; ++step) {
      for (double cand : {up, down}) {
        const volatile double D = cand * cand;
        mpfr_set_d(d, D, MPFR_RNDN);
        mpfr_mul(x, d, log2e, MPFR_RNDN);  // one rounding to 53 bits
        if (mpfr_cmp_d(x, k + 0.5) == 0) {
          roots.push_back(cand);
          found = true;
          break;
        }
      }
      up = std::nextafter(up, kInf);
      down = std::nextafter(down, 0.0);
    }
  }
  mpfr_clears(log2e, x, d, nullptr);
  return roots;
}

// --- One random call, with the arrays it points to. ---

struct Case {
  Call call{};
  std::vector<double> target;
  std::vector<double> inputs[6];
  bool null_output = false;
};

class CaseMaker {
 public:
  CaseMaker(const ExportRow& row, uint64_t seed)
      : row_(row), rng_(seed), tie_roots_(TieRoots()) {}

  void Make(Case& c) {
    Call& call = c.call;
    call = Call{};
    call.rule = row_.rule;
    call.pattern = row_.pattern;
    call.inputs = row_.inputs;
    c.null_output = false;

    // count: mostly 1..40, sometimes <= 0.
    int32_t count;
    if (rng_.Chance(0.03)) {
      const int32_t none[] = {0, -1, -7, INT_MIN};
      count = rng_.Pick(none);
    } else {
      count = static_cast<int32_t>(rng_.Chance(0.3) ? rng_.Between(1, 8) : rng_.Between(1, 40));
    }
    call.count = count;
    const int64_t len = count > 0 ? count : 0;

    call.horizon = MakeHorizon(count);
    const int64_t h = std::min<int64_t>(std::max(call.horizon, 0), len / 2);
    call.lag = row_.pattern == Pattern::kLagged ? MakeLag(count, h) : 0;
    const int64_t L = row_.pattern == Pattern::kLagged ? std::max(call.lag, 0) : 0;
    call.window = MakeWindow(count, h, L);

    MakeInputs(c, len);
    MakeTargets(c, len);
    call.target = c.target.data();
    for (int m = 0; m < row_.inputs; ++m) call.input[m] = c.inputs[m].data();

    // Arguments outside the caller's limits that the library takes safely.
    if (count > 0 && rng_.Chance(0.01)) {
      const int which = static_cast<int>(rng_.Below(row_.inputs + 1));
      if (which == row_.inputs) {
        call.target = nullptr;
      } else {
        call.input[which] = nullptr;
      }
    }
    if (rng_.Chance(0.003)) c.null_output = true;
  }

  Rng& rng() { return rng_; }
  size_t tie_root_count() const { return tie_roots_.size(); }

 private:
  int32_t MakeHorizon(int32_t count) {
    const double u = rng_.Unit();
    const int32_t half = count > 0 ? count / 2 : 0;
    if (u < 0.25) return 0;
    if (u < 0.40) return 1;
    if (u < 0.55) return static_cast<int32_t>(rng_.Between(2, 5));
    if (u < 0.70) return static_cast<int32_t>(rng_.Between(0, count > 0 ? count : 0));
    if (u < 0.80) return half;
    if (u < 0.86) return half + 1;
    if (u < 0.91) return 100;
    if (u < 0.96) return INT_MAX;
    if (u < 0.98) return -1;
    return INT_MIN;
  }

  int32_t MakeLag(int32_t count, int64_t h) {
    const double u = rng_.Unit();
    if (u < 0.20) return 0;
    if (u < 0.40) return 1;
    if (u < 0.60) return static_cast<int32_t>(rng_.Between(2, 4));
    if (u < 0.72) return static_cast<int32_t>(rng_.Between(0, count > 0 ? count : 0));
    if (u < 0.88) {  // leaves a window of 2, 1, 0 or -1
      return static_cast<int32_t>(std::max<int64_t>(0, count - h - rng_.Between(-1, 2)));
    }
    if (u < 0.93) return count > 0 ? count : 0;
    if (u < 0.96) return INT_MAX;
    if (u < 0.98) return -1;
    return INT_MIN;
  }

  int32_t MakeWindow(int32_t count, int64_t h, int64_t L) {
    const double u = rng_.Unit();
    const int64_t room = static_cast<int64_t>(count) - h - L;
    if (u < 0.15) return 1;
    if (u < 0.50) return static_cast<int32_t>(rng_.Between(2, 6));
    if (u < 0.60) return static_cast<int32_t>(rng_.Between(0, count > 0 ? count : 0));
    if (u < 0.72) {  // around the clamp count - h - L
      const int64_t w = room + rng_.Between(-1, 1);
      return static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(w, INT_MAX), INT_MIN));
    }
    if (u < 0.77) return static_cast<int32_t>(-rng_.Below(3));
    if (u < 0.87) return INT_MAX;
    if (u < 0.90) return INT_MIN;
    return 100;
  }

  void MakeInputs(Case& c, int64_t len) {
    Call& call = c.call;
    const int scenario = static_cast<int>(rng_.Below(5));
    for (int m = 0; m < 6; ++m) c.inputs[m].assign(len, 0.0);
    for (int m = 0; m < row_.inputs; ++m) {
      std::vector<double>& x = c.inputs[m];
      double scale = 1.0;
      switch (scenario) {
        case 0:  // small integers: equal patterns, exact small distances
          for (double& v : x) v = static_cast<double>(rng_.Between(-2, 2));
          scale = rng_.Pick({1.0, 1.0, 0.5, 2.0, -1.0, 0.0, 3.0});
          break;
        case 1: {  // reals of moderate size
          const int e = static_cast<int>(rng_.Between(-12, 8));
          for (double& v : x) v = rng_.Real(e - 2, e + 2);
          scale = rng_.Real(-e - 3, -e + 2);
          break;
        }
        case 2: {  // distances near the thresholds: input 1 takes 0 or a root
          // of a threshold distance (scale 1); the others add a little.
          if (m == 0) {
            double roots[3];
            for (double& r : roots) r = ThresholdRoot();
            for (double& v : x) v = rng_.Chance(0.4) ? 0.0 : roots[rng_.Below(3)];
            scale = rng_.Chance(0.8) ? 1.0 : -1.0;
          } else {
            const double small = rng_.Pick({0.0, 0.0, 1e-6, 1e-3, 0.1, 1.0});
            for (double& v : x) v = rng_.Chance(0.5) ? 0.0 : small;
            scale = rng_.Pick({1.0, 1.0, 0.0, 2.0});
          }
          break;
        }
        case 3: {  // huge and tiny values with scales to match
          const double values[] = {1e308,  -1e308, 3.4e38, -3.4e38, 1e300, 1e-300,
                                   kMinSub, kMinNormal, 0.0,  -0.0,   1.0,   kMax};
          for (double& v : x) v = rng_.Pick(values);
          const double scales[] = {1e-307, 1e-300, 1e-150, 1.0,  1e150,
                                   0.0,    kMinSub, 1e-308, 1e-38, 0x1p-1020};
          scale = rng_.Pick(scales);
          break;
        }
        default: {  // a few distinct levels: repeated patterns, mixed weights
          double levels[3];
          for (double& l : levels) l = rng_.Real(-3, 5);
          for (double& v : x) v = levels[rng_.Below(3)];
          scale = rng_.Real(-4, 2);
          break;
        }
      }
      if (rng_.Chance(0.2)) scale = rng_.Pick(kSpecialScales);
      call.scale[m] = scale;
    }
    // Non-finite, subnormal and huge values here and there.
    if (rng_.Chance(0.25)) {
      const double p = rng_.Pick({0.02, 0.05, 0.15});
      for (int m = 0; m < row_.inputs; ++m) {
        for (double& v : c.inputs[m]) {
          if (rng_.Chance(p)) v = rng_.Pick(kSpecialValues);
        }
      }
    }
    // Unused scales of a call stay at their defaults; give them garbage so a
    // mix-up of scales shows.
    for (int m = row_.inputs; m < 6; ++m) call.scale[m] = kNaN;
  }

  double ThresholdRoot() {
    if (!tie_roots_.empty() && rng_.Chance(0.2)) {
      return tie_roots_[rng_.Below(static_cast<int64_t>(tie_roots_.size()))];
    }
    double d = rng_.Pick(kThresholdDistances);
    const double u = rng_.Unit();
    if (u < 0.3) {
      d += (rng_.Unit() - 0.5) * rng_.Pick({1e-9, 1e-6, 1e-3, 1.0});
    } else if (u < 0.4) {
      d = 700.0 + rng_.Unit() * 10800.0;
    }
    double v = std::sqrt(d);
    // Nudge by a few units in the last place, so that D = v * v steps
    // through the neighbouring doubles.
    const int64_t ulps = rng_.Between(-8, 8);
    for (int64_t k = 0; k < (ulps < 0 ? -ulps : ulps); ++k) {
      v = std::nextafter(v, ulps < 0 ? 0.0 : kInf);
    }
    return v;
  }

  void MakeTargets(Case& c, int64_t len) {
    std::vector<double>& y = c.target;
    y.assign(len, 0.0);
    const int style = static_cast<int>(rng_.Below(5));
    for (double& v : y) {
      switch (style) {
        case 0:
          v = static_cast<double>(rng_.Between(-3, 3));
          break;
        case 1:
          v = rng_.Real(-20, 20);
          break;
        case 2:  // one class only
          v = std::fabs(rng_.Real(-5, 5)) * (c.call.count % 2 ? 1.0 : -1.0);
          break;
        case 3:
          v = rng_.Real(-1074, 1023);
          break;
        default:
          v = rng_.Chance(0.5) ? 0.0 : rng_.Real(0, 3);
          break;
      }
    }
    if (rng_.Chance(0.25)) {
      for (double& v : y) {
        if (rng_.Chance(0.08)) v = rng_.Pick(kSpecialTargets);
      }
    }
  }

  const ExportRow& row_;
  Rng rng_;
  std::vector<double> tie_roots_;
};

// --- Reporting. ---

void AppendSeries(std::string& out, const char* name, const double* x, int64_t len) {
  out += "  ";
  out += name;
  if (x == nullptr) {
    out += " = nullptr\n";
    return;
  }
  out += " = {";
  char buf[48];
  for (int64_t i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%s%a", i ? ", " : "", x[i]);
    out += buf;
  }
  out += "}\n";
}

std::string Describe(const ExportRow& row, const Case& c, uint64_t seed, int index,
                     const char* seed_variable = "TESSARY_EXACTNESS_SEED") {
  const Call& call = c.call;
  std::string out;
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "%s call #%d (%s=%llu)\n  count = %d, window = %d, horizon = %d", row.name,
                index, seed_variable, static_cast<unsigned long long>(seed), call.count,
                call.window, call.horizon);
  out += buf;
  if (row.pattern == Pattern::kLagged) {
    std::snprintf(buf, sizeof buf, ", lag = %d", call.lag);
    out += buf;
  }
  out += "\n";
  const int64_t len = call.count > 0 ? call.count : 0;
  AppendSeries(out, "target", call.target, len);
  for (int m = 0; m < row.inputs; ++m) {
    const std::string name = "input" + std::to_string(m + 1);
    AppendSeries(out, name.c_str(), call.input[m], len);
  }
  for (int m = 0; m < row.inputs; ++m) {
    std::snprintf(buf, sizeof buf, "  scale%d = %a\n", m + 1, call.scale[m]);
    out += buf;
  }
  return out;
}

// --- The test. ---

class ExactnessTest : public ::testing::TestWithParam<ExportRow> {};

TEST_P(ExactnessTest, MatchesTheReferenceBitForBit) {
  const ExportRow& row = GetParam();
  const uint64_t seed = EnvOr("TESSARY_EXACTNESS_SEED", 0x7e55a41);
  const int calls = static_cast<int>(EnvOr("TESSARY_EXACTNESS_CALLS", 10000));
  CaseMaker maker(row, seed * 0x100000001b3ull + static_cast<uint64_t>(row.ordinal));
  const std::vector<Isa> paths = EnginePaths();

  constexpr int kGuard = 3;  // bars past count that nobody may write
  Case c;
  int compared = 0, mismatches = 0, null_outputs = 0;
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
          ADD_FAILURE() << Describe(row, c, seed, index) << "first difference on the "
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
              "bars, %lld marker bars), %d null-output calls, %d mismatches\n",
              row.name, compared, paths.size(), static_cast<long long>(computed_bars),
              static_cast<long long>(marker_bars), null_outputs, mismatches);
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(computed_bars, 0);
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

// --- Every vector path against the scalar engine, on larger calls. ---

// Calls of up to a few hundred bars, with up to 300 examples and lags up to
// 30 (sometimes 400 to 1100): many full vector blocks and a remainder, and
// within one block bars whose weights fall on both sides of a threshold.
class LargeCaseMaker {
 public:
  LargeCaseMaker(const ExportRow& row, uint64_t seed) : row_(row), rng_(seed) {
    for (double d : kThresholdDistances) thresholds_.push_back(d);
    tie_roots_ = TieRoots();
  }

  void Make(Case& c) {
    Call& call = c.call;
    call = Call{};
    call.rule = row_.rule;
    call.pattern = row_.pattern;
    call.inputs = row_.inputs;
    const double u = rng_.Unit();
    call.count = static_cast<int32_t>(u < 0.1    ? rng_.Between(1, 16)
                                      : u < 0.55 ? rng_.Between(17, 150)
                                                 : rng_.Between(151, 400));
    const int32_t count = call.count;
    const double v = rng_.Unit();
    call.horizon = static_cast<int32_t>(v < 0.3    ? 0
                                        : v < 0.85 ? rng_.Between(1, 10)
                                        : v < 0.95 ? rng_.Between(0, count)
                                                   : count / 2 + rng_.Between(0, 2));
    const int64_t h = std::min<int64_t>(call.horizon, count / 2);
    call.lag = 0;
    if (row_.pattern == Pattern::kLagged) {
      const double w = rng_.Unit();
      call.lag = static_cast<int32_t>(w < 0.15   ? 0
                                      : w < 0.9  ? rng_.Between(1, 30)
                                                 : rng_.Between(0, count));
    }
    const int64_t room = count - h - call.lag;
    const double x = rng_.Unit();
    // Often well inside count - h - L, so that many bars are computed.
    int64_t window = x < 0.05   ? 1
                     : x < 0.45 ? rng_.Between(1, 300)
                     : x < 0.85 ? rng_.Between(1, std::max<int64_t>(1, std::min<int64_t>(room / 2, 300)))
                     : x < 0.95 ? room + rng_.Between(-2, 2)
                                : INT_MAX;
    call.window = static_cast<int32_t>(std::max<int64_t>(window, 0));
    const bool long_lag = row_.pattern == Pattern::kLagged && rng_.Chance(0.15);
    if (long_lag) {
      // Lags of hundreds of bars, longer than any fixed buffer for one
      // lagged step, with a few blocks of bars after them.
      call.lag = static_cast<int32_t>(rng_.Between(400, 1100));
      call.horizon = static_cast<int32_t>(rng_.Between(0, 10));
      call.window = static_cast<int32_t>(rng_.Between(1, 16));
      call.count = call.lag + call.horizon + call.window +
                   static_cast<int32_t>(rng_.Between(-2, 100));
    }

    MakeInputs(c, call.count);
    MakeTargets(c, call.count);
    if (long_lag) {
      // Scales for the many terms: distances of the size that one bar's
      // would have, so that the weights are not all 0.
      const double terms = (call.lag + 1.0) * row_.inputs;
      for (int m = 0; m < row_.inputs; ++m)
        call.scale[m] *= rng_.Pick({0.1, 0.3, 1.0, 3.0}) / std::sqrt(terms);
    }
    call.target = c.target.data();
    for (int m = 0; m < row_.inputs; ++m) call.input[m] = c.inputs[m].data();
  }

 private:
  void MakeInputs(Case& c, int32_t count) {
    Call& call = c.call;
    for (int m = 0; m < 6; ++m) c.inputs[m].assign(count, 0.0);
    const int scenario = static_cast<int>(rng_.Below(6));
    for (int m = 0; m < row_.inputs; ++m) {
      std::vector<double>& x = c.inputs[m];
      double scale = 1.0;
      switch (scenario) {
        case 0:  // oscillators of unit size
          for (double& value : x) value = (rng_.Unit() - 0.5) * 6.0;
          scale = 0.25 + rng_.Unit();
          break;
        case 1: {  // raw prices with scale 1: weights far below the doubles
          double price = std::ldexp(1.0 + rng_.Unit(), static_cast<int>(rng_.Between(0, 12)));
          const double step = price * rng_.Pick({0.001, 0.01, 0.03});
          for (double& value : x) value = price += (rng_.Unit() - 0.5) * step;
          scale = rng_.Chance(0.8) ? 1.0 : rng_.Pick({0.1, 10.0, -1.0});
          break;
        }
        case 2:  // distances near the thresholds and ties in x, per bar
          if (m == 0) {
            for (double& value : x) value = rng_.Chance(0.3) ? 0.0 : ThresholdRoot();
            scale = rng_.Chance(0.8) ? 1.0 : -1.0;
          } else {
            const double small = rng_.Pick({0.0, 0.0, 1e-6, 1e-3, 0.1});
            for (double& value : x) value = rng_.Chance(0.5) ? 0.0 : small;
            scale = rng_.Pick({1.0, 1.0, 0.0, 2.0});
          }
          break;
        case 3: {  // huge and tiny values with scales to match
          const double values[] = {1e308,  -1e308,  3.4e38, -3.4e38,    1e300, 1e-300,
                                   kMinSub, kMinNormal, 0.0,   -0.0,   1.0,   kMax};
          for (double& value : x) value = rng_.Pick(values);
          const double scales[] = {1e-307, 1e-300, 1e-150, 1.0,    1e150,
                                   0.0,    kMinSub, 1e-308, 1e-38, 0x1p-1020};
          scale = rng_.Pick(scales);
          break;
        }
        case 4:  // small integers: equal patterns, exact distances
          for (double& value : x) value = static_cast<double>(rng_.Between(-2, 2));
          scale = rng_.Pick({1.0, 0.5, 2.0, 0.0, 3.0, 20.0});
          break;
        default: {  // reals of any size
          const int e = static_cast<int>(rng_.Between(-40, 40));
          for (double& value : x) value = rng_.Real(e - 3, e + 3);
          scale = rng_.Real(-e - 4, -e + 3);
          break;
        }
      }
      if (rng_.Chance(0.1)) scale = rng_.Pick(kSpecialScales);
      call.scale[m] = scale;
    }
    // A few non-finite, subnormal and huge values (a NaN or an infinity
    // marks every bar whose patterns reach it, so only a few).
    if (count > 0 && rng_.Chance(0.4)) {
      for (int64_t k = rng_.Between(1, 4); k > 0; --k) {
        const int m = static_cast<int>(rng_.Below(row_.inputs));
        c.inputs[m][rng_.Below(count)] = rng_.Pick(kSpecialValues);
      }
    }
    for (int m = row_.inputs; m < 6; ++m) call.scale[m] = kNaN;
  }

  double ThresholdRoot() {
    if (!tie_roots_.empty() && rng_.Chance(0.2))
      return tie_roots_[rng_.Below(static_cast<int64_t>(tie_roots_.size()))];
    double d = thresholds_[rng_.Below(static_cast<int64_t>(thresholds_.size()))];
    if (rng_.Chance(0.3)) d += (rng_.Unit() - 0.5) * rng_.Pick({1e-9, 1e-6, 1e-3, 1.0});
    double v = std::sqrt(d);
    const int64_t ulps = rng_.Between(-8, 8);
    for (int64_t k = 0; k < (ulps < 0 ? -ulps : ulps); ++k)
      v = std::nextafter(v, ulps < 0 ? 0.0 : kInf);
    return v;
  }

  void MakeTargets(Case& c, int32_t count) {
    std::vector<double>& y = c.target;
    y.assign(count, 0.0);
    const int style = static_cast<int>(rng_.Below(5));
    double level = 100.0;
    for (double& value : y) {
      switch (style) {
        case 0: value = static_cast<double>(rng_.Between(-3, 3)); break;
        case 1: value = rng_.Real(-20, 20); break;
        case 2: value = level += rng_.Unit() - 0.5; break;  // prices: one class
        case 3: value = rng_.Real(-1074, 1023); break;
        default: value = (rng_.Unit() - 0.5) * 0.1; break;  // returns
      }
    }
    if (count > 0 && rng_.Chance(0.3))
      for (int64_t k = rng_.Between(1, 4); k > 0; --k)
        y[rng_.Below(count)] = rng_.Pick(kSpecialTargets);
  }

  const ExportRow& row_;
  Rng rng_;
  std::vector<double> thresholds_, tie_roots_;
};

class PathsTest : public ::testing::TestWithParam<ExportRow> {};

TEST_P(PathsTest, EveryPathGivesTheScalarBits) {
  const ExportRow& row = GetParam();
  const std::vector<Isa> paths = EnginePaths();
  if (paths.size() < 2) GTEST_SKIP() << "this machine has only the scalar path";
  const uint64_t seed = EnvOr("TESSARY_PATHS_SEED", 0x9a7b5);
  const int calls = static_cast<int>(EnvOr("TESSARY_PATHS_CALLS", 120));
  LargeCaseMaker maker(row, seed * 0x100000001b3ull + static_cast<uint64_t>(row.ordinal));

  constexpr int kGuard = 8;
  constexpr double kSentinel = -0x1.5p-600;
  Case c;
  int mismatches = 0;
  int64_t computed_bars = 0, weights = 0;
  std::vector<double> want, got;
  for (int index = 0; index < calls; ++index) {
    maker.Make(c);
    const int64_t len = c.call.count;
    want.assign(len + kGuard, kSentinel);
    {
      const OnPath on(Isa::kScalar);
      row.invoke(c.call, want.data());
    }
    for (int64_t i = 0; i < len; ++i) computed_bars += Bits(want[i]) != Bits(tessary_ref::kMarker);
    const int64_t h = std::min<int64_t>(c.call.horizon, len / 2);
    const int64_t n = std::min<int64_t>(c.call.window, len - h - c.call.lag);
    if (n > 0) weights += (len - (n + h + c.call.lag - 1)) * n;
    for (size_t p = 1; p < paths.size(); ++p) {
      got.assign(len + kGuard, kSentinel);
      {
        const OnPath on(paths[p]);
        row.invoke(c.call, got.data());
      }
      for (int64_t i = 0; i < len + kGuard; ++i) {
        if (Bits(got[i]) == Bits(want[i])) continue;
        ++mismatches;
        if (mismatches <= 3) {
          const std::string call =
              mismatches == 1 ? Describe(row, c, seed, index, "TESSARY_PATHS_SEED")
                              : std::string(row.name) + " call #" + std::to_string(index) +
                                    " (TESSARY_PATHS_SEED=" + std::to_string(seed) + ")\n";
          ADD_FAILURE() << call << "first difference on the " << PathName(paths[p])
                        << " path at bar " << i << (i >= len ? " (past count)" : "") << ": "
                        << std::hexfloat << got[i] << " (0x" << std::hex << Bits(got[i])
                        << "), scalar " << std::hexfloat << want[i] << " (0x" << std::hex
                        << Bits(want[i]) << ")";
        }
        break;
      }
    }
  }
  std::printf("[ paths ] %-12s %d calls (%lld computed bars, %lld weights) on %zu vector paths, "
              "%d mismatches\n",
              row.name, calls, static_cast<long long>(computed_bars),
              static_cast<long long>(weights), paths.size() - 1, mismatches);
  EXPECT_EQ(mismatches, 0);
  if (calls >= 20) EXPECT_GT(computed_bars, 0) << "the calls compute too few bars";
}

INSTANTIATE_TEST_SUITE_P(AllExports, PathsTest, ::testing::ValuesIn(kExports),
                         [](const ::testing::TestParamInfo<ExportRow>& info) {
                           return std::string(info.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(AllExports, ExactnessTest, ::testing::ValuesIn(kExports),
                         [](const ::testing::TestParamInfo<ExportRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
