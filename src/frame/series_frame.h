// The frame every export shares: the call's geometry and the walk over the
// bars, retraining the output rule from scratch at every computed bar.
#ifndef TESSARY_SRC_FRAME_SERIES_FRAME_H_
#define TESSARY_SRC_FRAME_SERIES_FRAME_H_

#include <algorithm>
#include <cstdint>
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

template <class Weight>
Weight AsRuleWeight(WideDouble w) {
  if constexpr (std::is_same_v<Weight, double>) {
    return w.ToDouble();
  } else {
    return w;
  }
}

// Writes output[0 .. count-1]: the marker before first_bar (and everywhere
// when n <= 0), otherwise the rule's value over the n examples of the bar,
// oldest first. Expects count >= 1, horizon >= 0 and lag >= 0.
template <class Rule, int M>
void RunBars(int32_t count, const SeriesFrame& frame, const double* target,
             const Inputs<M>& inputs, double* output) {
  const int64_t n = frame.window, h = frame.horizon;
  for (int64_t i = 0; i < count; ++i) {
    double value = kMissingValue;
    if (i >= frame.first_bar && n > 0) {
      Rule rule;
      for (int64_t j = 0; j < n; ++j) {
        const int64_t k = i - n - h + 1 + j;  // the example's pattern bar
        rule.Take(AsRuleWeight<typename Rule::Weight>(
                      SimilarityWeight(inputs, i, k, frame.lag)),
                  target[k + h]);
      }
      if (!rule.Result(&value)) value = kMissingValue;
    }
    output[i] = value;
  }
}

}  // namespace tessary

#endif  // TESSARY_SRC_FRAME_SERIES_FRAME_H_
