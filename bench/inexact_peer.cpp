// Built alone with -O3 -march=native -mprefer-vector-width=512 -ffast-math
// -fopenmp-simd (see bench/CMakeLists.txt). Nothing here is shared with the
// rest of the benchmark but plain declarations: no inline function of a
// header is instantiated, so no copy compiled for this machine's widest
// vectors or with fast-math can stand in for another translation unit's.
// -ffast-math is a compile option only: on the link line it would set
// flush-to-zero for the whole process, library included (bench.cpp checks).
#include "inexact_peer.h"

#include <math.h>
#include <stdint.h>

#include "tessary.h"

namespace tessary_bench {
namespace {

constexpr int kMaxInputs = 6;
// Examples whose distances a lagged bar keeps at once.
constexpr int64_t kBlock = 256;

// The rule's sums over examples j0 .. j1-1 of a bar, e^-D vectorised (eight
// examples per AVX-512 register, exp eight at a time). `distance(j)` is the
// example's D: computed in the loop for a point pattern, read from a buffer
// for a lagged one.
template <bool kClassify, class Distance>
void Sums(const double* y, int64_t j0, int64_t j1, Distance distance, double* a, double* b,
          double* positives) {
  double sa = *a, sb = *b, sp = *positives;
#pragma omp simd reduction(+ : sa, sb, sp)
  for (int64_t j = j0; j < j1; ++j) {
    const double w = exp(-distance(j));
    if (kClassify) {
      const bool positive = y[j] > 0;
      sa += positive ? w : 0.0;
      sb += positive ? 0.0 : w;
      sp += positive ? 1.0 : 0.0;
    } else {
      sa += w * y[j];
      sb += w;
    }
  }
  *a = sa;
  *b = sb;
  *positives = sp;
}

// One bar: the weights of its `n` examples and the rule's value; false when
// the rule has none. Example j's pattern bar is k0 + j, its target y[j].
template <int M, bool kClassify>
bool Bar(const double* const* x, const double* s, const double* target, int64_t i, int64_t n,
         int64_t h, int64_t lag, double* value) {
  const int64_t k0 = i - n - h + 1;
  const double* y = target + k0 + h;
  double a = 0, b = 0, positives = 0;
  if (lag == 0) {
    // The examples' inputs from the first example on, the current values and
    // the scales, copied: the compiler then knows them constant in the loop
    // and loads each input as one vector (through the caller's arrays it
    // gathers them lane by lane from M = 3 on).
    struct {
      const double* example[M];
      double now[M], scale[M];
    } p;
    for (int m = 0; m < M; ++m) {
      p.example[m] = x[m] + k0;
      p.now[m] = x[m][i];
      p.scale[m] = s[m];
    }
    Sums<kClassify>(y, 0, n, [p](int64_t j) {
      double d = 0;
      for (int m = 0; m < M; ++m) {
        const double q = (p.example[m][j] - p.now[m]) * p.scale[m];
        d += q * q;
      }
      return d;
    }, &a, &b, &positives);
  } else {
    // The compiler vectorises a loop over the examples only without a loop
    // of unknown length inside it: the distances of a block of examples
    // first, one offset and input at a time, then their weights.
    double d[kBlock];
    for (int64_t j0 = 0; j0 < n; j0 += kBlock) {
      const int64_t size = n - j0 < kBlock ? n - j0 : kBlock;
      for (int64_t j = 0; j < size; ++j) d[j] = 0;
      for (int64_t t = 0; t <= lag; ++t) {
        // Unrolled, or the compiler vectorises over the inputs with gathers.
#pragma GCC unroll 8
        for (int m = 0; m < M; ++m) {
          const double* example = x[m] + k0 + j0 - t;
          const double current = x[m][i - t], scale = s[m];
#pragma omp simd
          for (int64_t j = 0; j < size; ++j) {
            const double p = (example[j] - current) * scale;
            d[j] += p * p;
          }
        }
      }
      Sums<kClassify>(y + j0, 0, size, [&](int64_t j) { return d[j]; }, &a, &b, &positives);
    }
  }
  if (kClassify) {
    const double negatives = static_cast<double>(n) - positives;
    const double positive = positives > 0 ? a / positives : 0.0;
    const double negative = negatives > 0 ? b / negatives : 0.0;
    const double sum = positive + negative;
    if (!(sum > 0)) return false;
    *value = (positive - negative) / sum;
  } else {
    if (!(b > 0)) return false;
    *value = a / b;
  }
  return true;
}

template <int M, bool kClassify>
void Run(const BaselineCall& c, double* output) {
  const int64_t h = c.horizon < c.count / 2 ? c.horizon : c.count / 2;
  const int64_t lag = c.lag;
  const int64_t room = int64_t{c.count} - h - lag;
  const int64_t n = c.window < room ? c.window : room;
  const int64_t first_bar = n + h + lag - 1;
  const double* x[kMaxInputs];
  double s[kMaxInputs];
  for (int m = 0; m < M; ++m) {
    x[m] = c.input[m];
    s[m] = c.scale[m];
  }
  for (int64_t i = 0; i < c.count; ++i) {
    double value = kMissingValue;
    if (n > 0 && i >= first_bar && !Bar<M, kClassify>(x, s, c.target, i, n, h, lag, &value))
      value = kMissingValue;
    output[i] = value;
  }
}

template <int M>
void RunRule(const BaselineCall& c, double* output) {
  if (c.rule == RuleKind::kWeightedMean) {
    Run<M, false>(c, output);
  } else {
    Run<M, true>(c, output);
  }
}

}  // namespace

void RunInexactPeer(const BaselineCall& call, double* output) {
  if (call.count <= 0) return;
  switch (call.inputs) {
    case 1: return RunRule<1>(call, output);
    case 2: return RunRule<2>(call, output);
    case 3: return RunRule<3>(call, output);
    case 4: return RunRule<4>(call, output);
    case 5: return RunRule<5>(call, output);
    case 6: return RunRule<6>(call, output);
    default: return;
  }
}

}  // namespace tessary_bench
