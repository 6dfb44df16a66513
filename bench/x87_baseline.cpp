// Built with -O2 -ffp-contract=off (see bench/CMakeLists.txt), as a plain
// port would be.
#include "x87_baseline.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>

#include "tessary.h"

#if !defined(__x86_64__) || !(defined(__GNUC__) || defined(__clang__))
#error "the x87 baseline needs x86-64 and GCC-style inline assembly"
#endif

namespace tessary_bench {
namespace {

// e^-d as 2^x, x = -d * log2(e) split into r = round(x) and f = x - r:
// (1 + (2^f - 1)) * 2^r. Under a 53-bit precision control FMUL and FADD
// round to 53 bits, F2XM1 gives 2^f - 1 to about 64 bits, FSCALE is exact
// down to the extended format's underflow.
inline long double X87ExpMinus(long double d) {
  long double w;
  // Stack on entry: d. Two more registers are used on the way, hence the
  // clobbers.
  __asm__(
      "fchs\n\t"                // -d
      "fldl2e\n\t"              // log2(e), -d
      "fmulp\n\t"               // x
      "fld %%st(0)\n\t"         // x, x
      "frndint\n\t"             // r, x
      "fxch\n\t"                // x, r
      "fsub %%st(1), %%st\n\t"  // f = x - r, r
      "f2xm1\n\t"               // 2^f - 1, r
      "fld1\n\t"                // 1, 2^f - 1, r
      "faddp\n\t"               // u = 2^f, r
      "fscale\n\t"              // u * 2^r, r
      "fstp %%st(1)\n\t"        // u * 2^r
      : "=t"(w)
      : "0"(d)
      : "st(1)", "st(2)");
  return w;
}

template <int M>
long double Distance(const double* const* x, const long double* s, int64_t i, int64_t k,
                     int64_t lag) {
  long double d = 0;
  for (int64_t t = 0; t <= lag; ++t) {
    for (int m = 0; m < M; ++m) {
      const long double p = (static_cast<long double>(x[m][k - t]) - x[m][i - t]) * s[m];
      d += p * p;
    }
  }
  return d;
}

struct WeightedMean {
  long double weighted_targets = 0, weights = 0;
  void Take(long double w, double y) {
    weighted_targets += w * y;
    weights += w;
  }
  bool Result(double* value) const {
    if (!(weights > 0)) return false;
    *value = static_cast<double>(weighted_targets / weights);
    return true;
  }
};

struct ClassContrast {
  long double positive_count = 0, positive_sum = 0, negative_count = 0, negative_sum = 0;
  void Take(long double w, double y) {
    if (y > 0) {
      positive_sum += w;
      positive_count += 1;
    } else {
      negative_sum += w;
      negative_count += 1;
    }
  }
  bool Result(double* value) const {
    const long double positive = positive_count > 0 ? positive_sum / positive_count : 0;
    const long double negative = negative_count > 0 ? negative_sum / negative_count : 0;
    const long double sum = negative + positive;
    if (!(sum > 0)) return false;
    *value = static_cast<double>((positive - negative) / sum);
    return true;
  }
};

struct Frame {
  int64_t h, lag, n, first_bar;
};

Frame MakeFrame(const BaselineCall& c) {
  Frame f{};
  f.h = std::min<int64_t>(c.horizon, c.count / 2);
  f.lag = c.lag;
  f.n = std::min<int64_t>(c.window, int64_t{c.count} - f.h - f.lag);
  f.first_bar = f.n + f.h + f.lag - 1;
  return f;
}

template <int M, class Rule>
void Run(const BaselineCall& c, double* output) {
  const Frame f = MakeFrame(c);
  long double s[M];
  for (int m = 0; m < M; ++m) s[m] = c.scale[m];
  for (int64_t i = 0; i < c.count; ++i) {
    double value = kMissingValue;
    if (f.n > 0 && i >= f.first_bar) {
      Rule rule;
      for (int64_t j = 0; j < f.n; ++j) {
        const int64_t k = i - f.n - f.h + 1 + j;
        rule.Take(X87ExpMinus(Distance<M>(c.input, s, i, k, f.lag)), c.target[k + f.h]);
      }
      if (!rule.Result(&value)) value = kMissingValue;
    }
    output[i] = value;
  }
}

template <int M>
WeightCensus Census(const BaselineCall& c) {
  const Frame f = MakeFrame(c);
  long double s[M];
  for (int m = 0; m < M; ++m) s[m] = c.scale[m];
  WeightCensus census;
  for (int64_t i = std::max<int64_t>(f.first_bar, 0); f.n > 0 && i < c.count; ++i) {
    for (int64_t j = 0; j < f.n; ++j) {
      const long double w = X87ExpMinus(Distance<M>(c.input, s, i, i - f.n - f.h + 1 + j, f.lag));
      ++census.pairs;
      if (w == 0) {
        ++census.zero;
      } else if (w < DBL_MIN) {
        ++census.below_double;
      }
    }
  }
  return census;
}

template <int M>
void RunRule(const BaselineCall& c, double* output) {
  if (c.rule == RuleKind::kWeightedMean) {
    Run<M, WeightedMean>(c, output);
  } else {
    Run<M, ClassContrast>(c, output);
  }
}

template <int M>
void RunOrCount(const BaselineCall& c, double* output, WeightCensus* census) {
  if (census != nullptr) {
    *census = Census<M>(c);
  } else {
    RunRule<M>(c, output);
  }
}

// Out of line, so that no arithmetic moves across the switch of the
// precision control around it.
__attribute__((noinline)) void Dispatch(const BaselineCall& c, double* output,
                                        WeightCensus* census) {
  switch (c.inputs) {
    case 1: return RunOrCount<1>(c, output, census);
    case 2: return RunOrCount<2>(c, output, census);
    case 3: return RunOrCount<3>(c, output, census);
    case 4: return RunOrCount<4>(c, output, census);
    case 5: return RunOrCount<5>(c, output, census);
    case 6: return RunOrCount<6>(c, output, census);
    default: return;
  }
}

// Sets the x87 precision control to 53 bits (bits 8-9 = 10b) for its
// lifetime and restores the caller's control word afterwards.
class Precision53 {
 public:
  Precision53() {
    __asm__ volatile("fnstcw %0" : "=m"(saved_) : : "memory");
    const uint16_t control = static_cast<uint16_t>((saved_ & ~0x300u) | 0x200u);
    __asm__ volatile("fldcw %0" : : "m"(control) : "memory");
  }
  ~Precision53() { __asm__ volatile("fldcw %0" : : "m"(saved_) : "memory"); }
  Precision53(const Precision53&) = delete;
  Precision53& operator=(const Precision53&) = delete;

 private:
  uint16_t saved_ = 0;
};

}  // namespace

void RunX87Baseline(const BaselineCall& call, double* output) {
  if (call.count <= 0) return;
  const Precision53 precision;
  Dispatch(call, output, nullptr);
}

WeightCensus CountX87Weights(const BaselineCall& call) {
  WeightCensus census;
  if (call.count <= 0) return census;
  const Precision53 precision;
  Dispatch(call, nullptr, &census);
  return census;
}

}  // namespace tessary_bench
