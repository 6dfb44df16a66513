// The speed reference of the benchmark: the plain scalar evaluation that a
// direct port to x87 would write. Everything runs in `long double` with the
// x87 precision control at 53 bits, the distance is one running sum of
// ((x[k-t] - x[i-t]) * s)^2, and e^-D comes from the x87 instructions
// (FLDL2E, FMUL, FRNDINT, FSUB, F2XM1, FLD1/FADD, FSCALE). Its outputs are
// close to the library's, not identical; it exists to be timed against.
// x86-64 with GCC or Clang only.
#ifndef TESSARY_BENCH_X87_BASELINE_H_
#define TESSARY_BENCH_X87_BASELINE_H_

#include <cstdint>

namespace tessary_bench {

enum class RuleKind { kWeightedMean, kClassContrast };

// One call's arguments: `inputs` series in input[0 .. inputs-1] (1 to 6),
// scale[m] pairs with input[m]; lag is 0 for a point export.
struct BaselineCall {
  int32_t count = 0;
  int32_t window = 0;
  int32_t horizon = 0;
  int32_t lag = 0;
  RuleKind rule = RuleKind::kWeightedMean;
  int inputs = 0;
  const double* target = nullptr;
  const double* const* input = nullptr;
  const double* scale = nullptr;
};

// Writes output[0 .. count-1] like the library does: the marker before the
// first computed bar, the weighted mean (or class contrast score) after it.
void RunX87Baseline(const BaselineCall& call, double* output);

// How the call's weights, computed as the baseline computes them, spread over
// the range: every pair of every computed bar counted once.
struct WeightCensus {
  int64_t pairs = 0;
  int64_t below_double = 0;  // 0 < w < 2^-1022, the smallest normal double
  int64_t zero = 0;          // w == 0
};
WeightCensus CountX87Weights(const BaselineCall& call);

}  // namespace tessary_bench

#endif  // TESSARY_BENCH_X87_BASELINE_H_
