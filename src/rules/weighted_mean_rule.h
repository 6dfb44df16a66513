// The predictors' output rule: the weighted mean T / S of the example targets.
#ifndef TESSARY_SRC_RULES_WEIGHTED_MEAN_RULE_H_
#define TESSARY_SRC_RULES_WEIGHTED_MEAN_RULE_H_

#include <cstdint>

#include "kernel/wide_double.h"

namespace tessary {

class WeightedMeanRule {
 public:
  using Weight = WideDouble;

  WeightedMeanRule() = default;
  // A rule that has already taken its examples and holds these sums.
  WeightedMeanRule(WideDouble weighted_targets, WideDouble weights)
      : weighted_targets_(weighted_targets), weights_(weights) {}
  // The same from the two sums of the lane form (which counts nothing).
  static WeightedMeanRule FromSums(WideDouble weighted_targets, WideDouble weights,
                                   int64_t /*positive_count*/, int64_t /*n*/) {
    return WeightedMeanRule(weighted_targets, weights);
  }

  // Both sums stay wide, so weights far below the smallest double still count.
  void Take(WideDouble weight, double target) {
    weighted_targets_ = weighted_targets_ + weight * WideDouble::FromDouble(target);
    weights_ = weights_ + weight;
  }

  // False when S is not above zero (all weights zero, or one NaN).
  bool Result(double* value) const {
    if (!weights_.IsPositive()) return false;
    *value = (weighted_targets_ / weights_).ToDouble();
    return true;
  }

 private:
  WideDouble weighted_targets_ = WideDouble::FromDouble(0.0);  // T
  WideDouble weights_ = WideDouble::FromDouble(0.0);           // S
};

}  // namespace tessary

#endif  // TESSARY_SRC_RULES_WEIGHTED_MEAN_RULE_H_
