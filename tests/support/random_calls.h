// The seeded random calls of the exactness and path tests, with the arrays
// they point to. Two sizes of the same adversarial mix: small calls (count
// <= 40) with arguments around and beyond the clamps, for the comparison
// with the MPFR reference; larger ones (count up to 400, window up to 300,
// lags up to 30 and some of hundreds of bars), long enough for full vector
// blocks and their remainders, for the comparison of the paths. Both put
// non-finite, subnormal and huge values, scales of every kind, distances
// where the weight changes its format and ties in the rounding of x to an
// integer into the calls.
#ifndef TESSARY_TESTS_SUPPORT_RANDOM_CALLS_H_
#define TESSARY_TESTS_SUPPORT_RANDOM_CALLS_H_

#include <mpfr.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "exports/export_list.h"
#include "mpfr_reference.h"
#include "reference_rows.h"
#include "split_mix64.h"

namespace tessary_exact {

using tessary_ref::Call;
using tessary_ref::Pattern;
using tessary::kMaxInputs;

inline uint64_t Bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

inline uint64_t EnvOr(const char* name, uint64_t fallback) {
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

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kMinSub = 0x1p-1074;
inline constexpr double kMinNormal = 0x1p-1022;
inline constexpr double kMax = 0x1.fffffffffffffp+1023;

inline constexpr double kSpecialValues[] = {kNaN,       kInf,   -kInf, kMinSub, -kMinSub,
                                            kMinNormal, 3e-310, 1e308, -1e308,  3.4e38,
                                            -3.4e38,    -0.0,   0.0,   kMax,    -kMax};
inline constexpr double kSpecialScales[] = {0.0,    -0.0,    -1.0,  -2.0,  2.0,  1e-307,
                                            1e-300, kMinSub, 1e150, 1e300, kMax, kNaN,
                                            kInf,   -kInf,   1e-10, 1e10,  0.5,  1e-160};
inline constexpr double kSpecialTargets[] = {kNaN,    kInf,     -kInf, 0.0,    -0.0, 3.4e38,
                                             kMinSub, -kMinSub, 1e308, -1e308, kMax, -kMax};

// Distances where the weight changes its format or its rounding:
// 1022 ln2 (the weight leaves the normal doubles), 1075 ln2 (a weight rounded
// to a double becomes 0), 16382 ln2 (it leaves the normal W range), 16446 ln2
// (it becomes 0 as a W value), and a few in between.
inline constexpr double kThresholdDistances[] = {
    708.3964185322641, 709.782712893384, 745.1332191019411, 745.1332191019412,
    745.13321910194122, 1000.0, 1600.0, 11355.137111933024, 11380.0,
    11399.515208241467, 11399.5152, 11399.5153, 11400.2, 700.0, 740.0, 5000.0};

// Distances D (doubles, exact squares of doubles) for which
// x = -D * log2e, rounded to 53 bits, is exactly -(k + 1/2): the rounding of
// x to an integer then meets a tie. Found with MPFR, independently of the
// reference; returns the doubles v with v * v = D.
inline std::vector<double> TieRoots() {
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

// One random call, with the arrays it points to.
struct Case {
  Call call{};
  std::vector<double> target;
  std::vector<double> inputs[kMaxInputs];
  bool null_output = false;
};

enum class CallSize { kSmall, kLarge };

class CaseMaker {
 public:
  CaseMaker(const ExportRow& row, uint64_t seed, CallSize size)
      : row_(row), rng_(seed), size_(size), tie_roots_(TieRoots()) {}

  void Make(Case& c) {
    Call& call = c.call;
    call = Call{};
    call.rule = row_.rule;
    call.pattern = row_.pattern;
    call.inputs = row_.inputs;
    c.null_output = false;
    const bool long_lag = size_ == CallSize::kSmall ? SmallGeometry(call) : LargeGeometry(call);
    const int64_t len = call.count > 0 ? call.count : 0;
    MakeInputs(c, len);
    MakeTargets(c, len);
    if (long_lag) {
      // Scales for the many terms: distances of the size that one bar's
      // would have, so that the weights are not all 0.
      const double terms = (call.lag + 1.0) * row_.inputs;
      for (int m = 0; m < row_.inputs; ++m)
        call.scale[m] *= rng_.Pick({0.1, 0.3, 1.0, 3.0}) / std::sqrt(terms);
    }
    call.target = c.target.data();
    for (int m = 0; m < row_.inputs; ++m) call.input[m] = c.inputs[m].data();
    if (size_ == CallSize::kLarge) return;

    // Arguments outside the caller's limits that the library takes safely.
    if (call.count > 0 && rng_.Chance(0.01)) {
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
  // count mostly 1..40, sometimes <= 0; horizon, lag and window around
  // their clamps and beyond the caller's limits.
  bool SmallGeometry(Call& call) {
    int32_t count;
    if (rng_.Chance(0.03)) {
      const int32_t none[] = {0, -1, -7, INT_MIN};
      count = rng_.Pick(none);
    } else {
      count = static_cast<int32_t>(rng_.Chance(0.3) ? rng_.Between(1, 8) : rng_.Between(1, 40));
    }
    call.count = count;
    const int64_t len = count > 0 ? count : 0;
    call.horizon = SmallHorizon(count);
    const int64_t h = std::min<int64_t>(std::max(call.horizon, 0), len / 2);
    call.lag = row_.pattern == Pattern::kLagged ? SmallLag(count, h) : 0;
    const int64_t L = row_.pattern == Pattern::kLagged ? std::max(call.lag, 0) : 0;
    call.window = SmallWindow(count, h, L);
    return false;
  }

  int32_t SmallHorizon(int32_t count) {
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

  int32_t SmallLag(int32_t count, int64_t h) {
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

  int32_t SmallWindow(int32_t count, int64_t h, int64_t L) {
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

  // Up to 400 bars with up to 300 examples and lags up to 30, often well
  // inside count - h - L so that many bars are computed; sometimes lags of
  // 400 to 1100, longer than any fixed buffer for one lagged step, with a
  // few blocks of bars after them (true then).
  bool LargeGeometry(Call& call) {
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
      call.lag = static_cast<int32_t>(w < 0.15  ? 0
                                      : w < 0.9 ? rng_.Between(1, 30)
                                                : rng_.Between(0, count));
    }
    const int64_t room = count - h - call.lag;
    const double x = rng_.Unit();
    const int64_t window =
        x < 0.05   ? 1
        : x < 0.45 ? rng_.Between(1, 300)
        : x < 0.85 ? rng_.Between(1, std::max<int64_t>(1, std::min<int64_t>(room / 2, 300)))
        : x < 0.95 ? room + rng_.Between(-2, 2)
                   : INT_MAX;
    call.window = static_cast<int32_t>(std::max<int64_t>(window, 0));
    const bool long_lag = row_.pattern == Pattern::kLagged && rng_.Chance(0.15);
    if (long_lag) {
      call.lag = static_cast<int32_t>(rng_.Between(400, 1100));
      call.horizon = static_cast<int32_t>(rng_.Between(0, 10));
      call.window = static_cast<int32_t>(rng_.Between(1, 16));
      call.count = call.lag + call.horizon + call.window +
                   static_cast<int32_t>(rng_.Between(-2, 100));
    }
    return long_lag;
  }

  // The series of the inputs, one scenario per call, and their scales.
  void MakeInputs(Case& c, int64_t len) {
    const bool small = size_ == CallSize::kSmall;
    const int scenario = static_cast<int>(rng_.Below(small ? 5 : 6));
    for (int m = 0; m < kMaxInputs; ++m) c.inputs[m].assign(len, 0.0);
    for (int m = 0; m < row_.inputs; ++m) {
      std::vector<double>& x = c.inputs[m];
      double scale = 1.0;
      enum { kIntegers, kReals, kThresholds, kHugeAndTiny, kLevels, kOscillators, kPrices };
      constexpr int kSmallScenarios[] = {kIntegers, kReals, kThresholds, kHugeAndTiny, kLevels};
      constexpr int kLargeScenarios[] = {kOscillators, kPrices,   kThresholds,
                                         kHugeAndTiny, kIntegers, kReals};
      switch (small ? kSmallScenarios[scenario] : kLargeScenarios[scenario]) {
        case kIntegers:  // small integers: equal patterns, exact small distances
          for (double& v : x) v = static_cast<double>(rng_.Between(-2, 2));
          scale = small ? rng_.Pick({1.0, 1.0, 0.5, 2.0, -1.0, 0.0, 3.0})
                        : rng_.Pick({1.0, 0.5, 2.0, 0.0, 3.0, 20.0});
          break;
        case kReals: {  // reals of moderate size (small) or of any size
          const int spread = small ? 2 : 3;
          const int e = static_cast<int>(small ? rng_.Between(-12, 8) : rng_.Between(-40, 40));
          for (double& v : x) v = rng_.Real(e - spread, e + spread);
          scale = rng_.Real(-e - spread - 1, -e + spread);
          break;
        }
        case kThresholds:  // distances near the thresholds and ties in x
          // Input 1 takes 0 or a root of a threshold distance (scale 1), a
          // few per call (small) or one per bar; the others add a little.
          if (m == 0) {
            if (small) {
              double roots[3];
              for (double& r : roots) r = ThresholdRoot();
              for (double& v : x) v = rng_.Chance(0.4) ? 0.0 : roots[rng_.Below(3)];
            } else {
              for (double& v : x) v = rng_.Chance(0.3) ? 0.0 : ThresholdRoot();
            }
            scale = rng_.Chance(0.8) ? 1.0 : -1.0;
          } else {
            const double little = small ? rng_.Pick({0.0, 0.0, 1e-6, 1e-3, 0.1, 1.0})
                                        : rng_.Pick({0.0, 0.0, 1e-6, 1e-3, 0.1});
            for (double& v : x) v = rng_.Chance(0.5) ? 0.0 : little;
            scale = rng_.Pick({1.0, 1.0, 0.0, 2.0});
          }
          break;
        case kHugeAndTiny: {  // huge and tiny values with scales to match
          const double values[] = {1e308,   -1e308,     3.4e38, -3.4e38, 1e300, 1e-300,
                                   kMinSub, kMinNormal, 0.0,    -0.0,    1.0,   kMax};
          for (double& v : x) v = rng_.Pick(values);
          const double scales[] = {1e-307, 1e-300,  1e-150, 1.0,   1e150,
                                   0.0,    kMinSub, 1e-308, 1e-38, 0x1p-1020};
          scale = rng_.Pick(scales);
          break;
        }
        case kLevels: {  // a few distinct levels: repeated patterns, mixed weights
          double levels[3];
          for (double& l : levels) l = rng_.Real(-3, 5);
          for (double& v : x) v = levels[rng_.Below(3)];
          scale = rng_.Real(-4, 2);
          break;
        }
        case kOscillators:  // of unit size
          for (double& v : x) v = (rng_.Unit() - 0.5) * 6.0;
          scale = 0.25 + rng_.Unit();
          break;
        default: {  // raw prices with scale 1: weights far below the doubles
          double price = std::ldexp(1.0 + rng_.Unit(), static_cast<int>(rng_.Between(0, 12)));
          const double step = price * rng_.Pick({0.001, 0.01, 0.03});
          for (double& v : x) v = price += (rng_.Unit() - 0.5) * step;
          scale = rng_.Chance(0.8) ? 1.0 : rng_.Pick({0.1, 10.0, -1.0});
          break;
        }
      }
      if (rng_.Chance(small ? 0.2 : 0.1)) scale = rng_.Pick(kSpecialScales);
      c.call.scale[m] = scale;
    }
    if (small) {
      // Non-finite, subnormal and huge values here and there.
      if (rng_.Chance(0.25)) {
        const double p = rng_.Pick({0.02, 0.05, 0.15});
        for (int m = 0; m < row_.inputs; ++m)
          for (double& v : c.inputs[m])
            if (rng_.Chance(p)) v = rng_.Pick(kSpecialValues);
      }
    } else if (len > 0 && rng_.Chance(0.4)) {
      // Only a few: a NaN or an infinity marks every bar whose patterns
      // reach it.
      for (int64_t k = rng_.Between(1, 4); k > 0; --k) {
        const int m = static_cast<int>(rng_.Below(row_.inputs));
        c.inputs[m][rng_.Below(len)] = rng_.Pick(kSpecialValues);
      }
    }
    // Unused scales of a call stay at their defaults; give them garbage so a
    // mix-up of scales shows.
    for (int m = row_.inputs; m < kMaxInputs; ++m) c.call.scale[m] = kNaN;
  }

  void MakeTargets(Case& c, int64_t len) {
    const bool small = size_ == CallSize::kSmall;
    std::vector<double>& y = c.target;
    y.assign(len, 0.0);
    const int style = static_cast<int>(rng_.Below(5));
    double level = 100.0;
    for (double& v : y) {
      switch (style) {
        case 0: v = static_cast<double>(rng_.Between(-3, 3)); break;
        case 1: v = rng_.Real(-20, 20); break;
        case 2:  // one class only
          v = small ? std::fabs(rng_.Real(-5, 5)) * (c.call.count % 2 ? 1.0 : -1.0)
                    : level += rng_.Unit() - 0.5;  // prices
          break;
        case 3: v = rng_.Real(-1074, 1023); break;
        default:  // many zeros (small), or returns
          v = small ? (rng_.Chance(0.5) ? 0.0 : rng_.Real(0, 3)) : (rng_.Unit() - 0.5) * 0.1;
          break;
      }
    }
    if (small) {
      if (rng_.Chance(0.25))
        for (double& v : y)
          if (rng_.Chance(0.08)) v = rng_.Pick(kSpecialTargets);
    } else if (len > 0 && rng_.Chance(0.3)) {
      for (int64_t k = rng_.Between(1, 4); k > 0; --k) y[rng_.Below(len)] = rng_.Pick(kSpecialTargets);
    }
  }

  double ThresholdRoot() {
    if (!tie_roots_.empty() && rng_.Chance(0.2))
      return tie_roots_[rng_.Below(static_cast<int64_t>(tie_roots_.size()))];
    double d = rng_.Pick(kThresholdDistances);
    const double u = rng_.Unit();
    if (u < 0.3) {
      d += (rng_.Unit() - 0.5) * rng_.Pick({1e-9, 1e-6, 1e-3, 1.0});
    } else if (size_ == CallSize::kSmall && u < 0.4) {
      d = 700.0 + rng_.Unit() * 10800.0;
    }
    double v = std::sqrt(d);
    // Nudge by a few units in the last place, so that D = v * v steps
    // through the neighbouring doubles.
    const int64_t ulps = rng_.Between(-8, 8);
    for (int64_t k = 0; k < (ulps < 0 ? -ulps : ulps); ++k)
      v = std::nextafter(v, ulps < 0 ? 0.0 : kInf);
    return v;
  }

  const ExportRow& row_;
  Rng rng_;
  CallSize size_;
  std::vector<double> tie_roots_;
};

inline void AppendSeries(std::string& out, const char* name, const double* x, int64_t len) {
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

// The whole call, to reproduce a failure: the export, the seed variable and
// its value, the arguments and every array.
inline std::string Describe(const ExportRow& row, const Case& c, uint64_t seed, int index,
                            const char* seed_variable) {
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

}  // namespace tessary_exact

#endif  // TESSARY_TESTS_SUPPORT_RANDOM_CALLS_H_
