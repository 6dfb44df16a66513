// The pattern kernel: the scaled squared distance D between the pattern at an
// example bar and the pattern at the current bar, and its weight e^-D.
#ifndef TESSARY_SRC_KERNEL_PATTERN_KERNEL_H_
#define TESSARY_SRC_KERNEL_PATTERN_KERNEL_H_

#include <cstdint>

#include "kernel/wide_double.h"

namespace tessary {

// The input series of one call and their scales; input m pairs with scale m.
template <int M>
struct Inputs {
  const double* series[M];
  double scale[M];
};

// a - b, rounded once. The double difference is that value unless it
// overflows; it cannot lose anything to underflow, since a difference that
// lands among the subnormals is exact.
inline WideDouble Difference(double a, double b) {
  const double d = a - b;
  if (d - d == 0 || a - a != 0 || b - b != 0) return WideDouble::FromDouble(d);
  // Overflow: both operands are then at least 2^970, so halving is exact and
  // the halved difference rounds like the whole.
  return WideDouble::FromDouble(a * 0.5 - b * 0.5) * WideDouble::FromDouble(2.0);
}

// D = sum over the offsets t = 0..lag, and within each over the inputs in
// order, of ((x[k - t] - x[i - t]) * scale)^2: one running sum, each
// operation rounded once, no fused multiply-add.
template <int M>
WideDouble PatternDistance(const Inputs<M>& in, int64_t i, int64_t k, int64_t lag) {
  WideDouble distance = WideDouble::FromDouble(0.0);
  for (int64_t t = 0; t <= lag; ++t) {
    for (int m = 0; m < M; ++m) {
      const WideDouble d = Difference(in.series[m][k - t], in.series[m][i - t]);
      const WideDouble p = d * WideDouble::FromDouble(in.scale[m]);
      distance = distance + p * p;
    }
  }
  return distance;
}

// e^-D, evaluated as 2^x with x = -D log2(e): x rounded to 53 bits from the
// 64-bit log2(e), r = x rounded to an integer, f = x - r,
// u = 1 + (2^f - 1 rounded to 64 bits) rounded to 53 bits, w = u 2^r.
// NaN for D = +inf or NaN; exactly 0 past D ~ 11399.5.
WideDouble WeightOfDistance(WideDouble distance);

// The two factors of e^-D = u 2^r for 2^-60 <= D < 2^14: u in [1/sqrt2,
// sqrt2] and the integer r, as doubles.
void WeightFactors(WideDouble distance, double* u, double* r);

// The same for a double distance: the exact evaluation that the vector
// paths' fast weight falls back to where it cannot decide the rounding.
void ExactWeightParts(double distance, double* u, double* r);

template <int M>
WideDouble SimilarityWeight(const Inputs<M>& in, int64_t i, int64_t k, int64_t lag) {
  return WeightOfDistance(PatternDistance(in, i, k, lag));
}

}  // namespace tessary

#endif  // TESSARY_SRC_KERNEL_PATTERN_KERNEL_H_
