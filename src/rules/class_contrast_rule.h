// The classifiers' output rule: (m_pos - m_neg) / (m_pos + m_neg), where m_pos
// is the mean weight of the examples whose target is > 0 and m_neg that of
// the others. Each class mean divides by its own count, so the score compares
// average similarity per class, not a weighted vote.
#ifndef TESSARY_SRC_RULES_CLASS_CONTRAST_RULE_H_
#define TESSARY_SRC_RULES_CLASS_CONTRAST_RULE_H_

#include <cstdint>
#include <type_traits>

#include "kernel/wide_double.h"

namespace tessary {

// PositiveSum is the format of the weights as the rule receives them and of
// the positive class's sum: double in the point classifiers (the sum rounded
// to a double after every addition), WideDouble in the lagged ones.
template <class PositiveSum>
class ClassContrastRule {
 public:
  using Weight = PositiveSum;

  ClassContrastRule() = default;
  // A rule that has already taken its examples and holds these sums.
  ClassContrastRule(PositiveSum positive_sum, int64_t positive_count, WideDouble negative_sum,
                    int64_t negative_count)
      : positive_sum_(positive_sum),
        negative_sum_(negative_sum),
        positive_count_(positive_count),
        negative_count_(negative_count) {}
  // The same from the sums of the lane form, which holds the positive sum
  // wide in every family, and the positive count of its n examples.
  static ClassContrastRule FromSums(WideDouble positive_sum, WideDouble negative_sum,
                                    int64_t positive_count, int64_t n) {
    PositiveSum positive;
    if constexpr (std::is_same_v<PositiveSum, double>) {
      positive = positive_sum.ToDouble();  // a double throughout: exact
    } else {
      positive = positive_sum;
    }
    return ClassContrastRule(positive, positive_count, negative_sum, n - positive_count);
  }

  void Take(Weight weight, double target) {
    if (target > 0) {  // ordered: NaN counts with the non-positive class
      positive_sum_ = positive_sum_ + weight;
      ++positive_count_;
    } else {
      negative_sum_ = negative_sum_ + AsWide(weight);
      ++negative_count_;
    }
  }

  bool Result(double* score) const {
    // The counts are whole numbers below 2^53: exact as wide values.
    const double positive_mean =
        positive_count_ > 0
            ? (AsWide(positive_sum_) / Count(positive_count_)).ToDouble()
            : 0.0;
    const WideDouble negative_mean = negative_count_ > 0
                                         ? negative_sum_ / Count(negative_count_)
                                         : WideDouble::FromDouble(0.0);
    const WideDouble positive = WideDouble::FromDouble(positive_mean);
    const WideDouble mean_sum = negative_mean + positive;
    if (!mean_sum.IsPositive()) return false;  // zero, or NaN
    *score = ((positive - negative_mean) / mean_sum).ToDouble();
    return true;
  }

 private:
  static WideDouble AsWide(double x) { return WideDouble::FromDouble(x); }
  static WideDouble AsWide(WideDouble x) { return x; }
  static PositiveSum ZeroSum() {
    if constexpr (std::is_same_v<PositiveSum, double>) {
      return 0.0;
    } else {
      return WideDouble::FromDouble(0.0);
    }
  }
  static WideDouble Count(int64_t n) { return WideDouble::FromDouble(static_cast<double>(n)); }

  PositiveSum positive_sum_ = ZeroSum();
  WideDouble negative_sum_ = WideDouble::FromDouble(0.0);
  int64_t positive_count_ = 0;
  int64_t negative_count_ = 0;
};

}  // namespace tessary

#endif  // TESSARY_SRC_RULES_CLASS_CONTRAST_RULE_H_
