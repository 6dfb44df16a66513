// The frame every export shares: the call's geometry and the walk over the
// bars, retraining the output rule from scratch at every computed bar.
#ifndef TESSARY_SRC_FRAME_SERIES_FRAME_H_
#define TESSARY_SRC_FRAME_SERIES_FRAME_H_

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "kernel/pattern_kernel.h"
#include "kernel/wide_double.h"
#include "tessary.h"

namespace tessary {

// Fixed once per call. Kept in 64 bits so that extreme arguments cannot
// overflow; within 32-bit arithmetic the values are the same.
struct SeriesFrame {
  int64_t horizon;    // h = min(horizon, count / 2)
  int64_t lag;        // L, not clamped
  int64_t window;     // n = min(window, count - h - L); may be <= 0
  int64_t first_bar;  // n + h + L - 1
};

inline SeriesFrame MakeSeriesFrame(int32_t count, int32_t window, int32_t horizon,
                                   int32_t lag) {
  SeriesFrame f{};
  f.horizon = std::min<int64_t>(horizon, count / 2);
  f.lag = lag;
  f.window = std::min<int64_t>(window, int64_t{count} - f.horizon - f.lag);
  f.first_bar = f.window + f.horizon + f.lag - 1;
  return f;
}

// A NaN result is written as the one quiet NaN 0x7FF8000000000000: the sign
// and payload that hardware gives a NaN differ between processors, and a
// result must have the same bits everywhere.
inline double CanonicalNaN(double value) {
  return value != value ? std::numeric_limits<double>::quiet_NaN() : value;
}

// The bars 0 .. MarkerBars-1 receive the marker without being computed.
inline int64_t MarkerBars(int32_t count, const SeriesFrame& frame) {
  return frame.window > 0 ? std::min<int64_t>(frame.first_bar, count) : count;
}

// The value written for a computed bar: the rule's result, or the marker
// when it yields none.
template <class Rule>
double BarValue(const Rule& rule) {
  double value = kMissingValue;
  if (!rule.Result(&value)) value = kMissingValue;
  return CanonicalNaN(value);
}

template <class Weight>
Weight AsRuleWeight(WideDouble w) {
  if constexpr (std::is_same_v<Weight, double>) {
    return w.ToDouble();
  } else {
    return w;
  }
}

// The value of one computed bar: the rule over its n examples, oldest first,
// or the marker when the rule yields none.
template <class Rule, int M>
double ComputeBar(const SeriesFrame& frame, const double* target, const Inputs<M>& inputs,
                  int64_t i) {
  const int64_t n = frame.window, h = frame.horizon;
  Rule rule;
  for (int64_t j = 0; j < n; ++j) {
    const int64_t k = i - n - h + 1 + j;  // the example's pattern bar
    rule.Take(AsRuleWeight<typename Rule::Weight>(SimilarityWeight(inputs, i, k, frame.lag)),
              target[k + h]);
  }
  return BarValue(rule);
}

// Computes the bars begin .. end-1 (all at or after first_bar), newest first.
template <class Rule, int M>
void RunBarRange(const SeriesFrame& frame, const double* target, const Inputs<M>& inputs,
                 double* output, int64_t begin, int64_t end) {
  if (frame.window <= 0) return;
  for (int64_t i = end - 1; i >= begin; --i)
    output[i] = ComputeBar<Rule, M>(frame, target, inputs, i);
}

// Writes output[0 .. count-1]: the marker before first_bar (and everywhere
// when n <= 0), otherwise the rule's value over the n examples of the bar.
// Bar i reads nothing above index i, so walking from the newest bar to the
// oldest, and writing the marker bars last, gives the same bits when output
// is one of the series or starts inside one. Expects count >= 1,
// horizon >= 0 and lag >= 0.
template <class Rule, int M>
void RunBars(int32_t count, const SeriesFrame& frame, const double* target,
             const Inputs<M>& inputs, double* output) {
  RunBarRange<Rule, M>(frame, target, inputs, output, frame.first_bar, count);
  for (int64_t i = MarkerBars(count, frame) - 1; i >= 0; --i) output[i] = kMissingValue;
}

}  // namespace tessary

#endif  // TESSARY_SRC_FRAME_SERIES_FRAME_H_
