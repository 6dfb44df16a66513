// The exact scalar engine's services to the vector engines: whole bars where
// a vector path cannot decide, single weights, and the last step of a bar.
#include "frame/engine_call.h"
#include "frame/series_frame.h"
#include "kernel/exp2_fraction.h"
#include "rules/class_contrast_rule.h"
#include "rules/weighted_mean_rule.h"

namespace tessary {
namespace {

// Copies the call's M series pointers and scales into Inputs<M>, then runs the scalar bar loop
// over begin .. end-1. The braces must follow SeriesFrame's field order (horizon, lag, window,
// first_bar), and they take the already clamped values from the call.
template <class Rule, int M>
void RunRange(const EngineCall& call, int64_t begin, int64_t end) {
  Inputs<M> inputs;
  for (int m = 0; m < M; ++m) {
    inputs.series[m] = call.series[m];
    inputs.scale[m] = call.scale[m];
  }
  const SeriesFrame frame{call.horizon, call.lag, call.window, call.first_bar};
  RunBarRange<Rule, M>(frame, call.target, inputs, call.output, begin, end);
}

template <class Rule>
void RunRangeOf(const EngineCall& call, int64_t begin, int64_t end) {
  // Turns the runtime input count into the template's M. A count outside 1 .. 6 matches no case,
  // so nothing is written.
  switch (call.inputs) {
    case 1: return RunRange<Rule, 1>(call, begin, end);
    case 2: return RunRange<Rule, 2>(call, begin, end);
    case 3: return RunRange<Rule, 3>(call, begin, end);
    case 4: return RunRange<Rule, 4>(call, begin, end);
    case 5: return RunRange<Rule, 5>(call, begin, end);
    case 6: return RunRange<Rule, 6>(call, begin, end);
  }
}

WideDouble Wide(WideParts parts) { return WideDouble::FromParts(parts.value, parts.exponent); }

}  // namespace

void ScalarBarRange(const EngineCall& call, int64_t begin, int64_t end) {
  // Both predict families share one rule. Point classifiers sum their weights as doubles, while
  // lagged classifiers keep them wide.
  switch (call.family) {
    case Family::kPredictPoint:
    case Family::kPredictLagged: return RunRangeOf<WeightedMeanRule>(call, begin, end);
    case Family::kClassifyPoint: return RunRangeOf<ClassContrastRule<double>>(call, begin, end);
    case Family::kClassifyLagged:
      return RunRangeOf<ClassContrastRule<WideDouble>>(call, begin, end);
  }
}

// Widens the distance without rounding, so u and r are the scalar engine's own weight factors.
void ExactWeightParts(double distance, double* u, double* r) {
  WeightFactors(WideDouble::FromDouble(distance), u, r);
}

double ExactOnePlusExp2Minus1(double fraction) {
  return OnePlusRoundedTo53(Exp2Minus1To64(fraction));
}

// A rule that yields no value gives the marker. A NaN is written with one set of bits on every
// processor.
double FinishWeightedMean(WideParts weighted_targets, WideParts weights) {
  double value = kMissingValue;
  if (!WeightedMeanRule(Wide(weighted_targets), Wide(weights)).Result(&value))
    value = kMissingValue;
  return CanonicalNaN(value);
}

double FinishClassContrast(bool point, WideParts positive_sum, int64_t positive_count,
                           WideParts negative_sum, int64_t negative_count) {
  double value = kMissingValue;
  bool has_value = false;
  // The point flag must match the family that kept the sums, or the positive sum is rounded
  // differently from the scalar engine.
  if (point) {
    // The point classifiers' positive sum is a double throughout.
    has_value = ClassContrastRule<double>(Wide(positive_sum).ToDouble(), positive_count,
                                          Wide(negative_sum), negative_count)
                    .Result(&value);
  } else {
    has_value = ClassContrastRule<WideDouble>(Wide(positive_sum), positive_count,
                                              Wide(negative_sum), negative_count)
                    .Result(&value);
  }
  return CanonicalNaN(has_value ? value : kMissingValue);
}

}  // namespace tessary
