// What the engine receives for one call, and the exact values that the
// vector paths take from the scalar engine. Plain data and declarations only:
// the per-target translation units include this header, and nothing here may
// be compiled with their instruction sets.
#ifndef TESSARY_SRC_FRAME_ENGINE_CALL_H_
#define TESSARY_SRC_FRAME_ENGINE_CALL_H_

#include <cstdint>

#include "rules/rule_of.h"

namespace tessary {

// The geometry of one call (see SeriesFrame) and its series: input m,
// 0 <= m < inputs, is series[m] with scale[m]. count >= 1, horizon >= 0 and
// lag >= 0.
struct EngineCall {
  Family family;
  int inputs;
  int64_t count;
  int64_t window;   // n
  int64_t horizon;  // h
  int64_t lag;      // L
  int64_t first_bar;
  const double* target;
  const double* const* series;
  const double* scale;
  double* output;
  // The exact engine on the bars begin .. end-1, newest first, written to
  // output: where a vector path cannot decide. Set by the dispatch.
  void (*exact_bars)(const EngineCall& call, int64_t begin, int64_t end);
};

// A wide value as a double times 2^exponent.
struct WideParts {
  double value;
  int64_t exponent;
};

// The value written for one computed bar of the family's rule, from the two
// sums its lane form kept and the number of examples with a positive target
// among the n (a whole number; 0 for a rule that counts nothing).
double ExactBarValue(Family family, WideParts first, WideParts second, int64_t positive_count,
                     int64_t n);

}  // namespace tessary

#endif  // TESSARY_SRC_FRAME_ENGINE_CALL_H_
