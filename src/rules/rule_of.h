// Which output rule each family of exports uses. A family is the rule and
// the pattern columns of the export list (Family::k<rule><pattern>); this is
// the one place that maps it to a rule.
#ifndef TESSARY_SRC_RULES_RULE_OF_H_
#define TESSARY_SRC_RULES_RULE_OF_H_

#include "kernel/wide_double.h"
#include "rules/class_contrast_rule.h"
#include "rules/weighted_mean_rule.h"

namespace tessary {

enum class Family : int { kPredictPoint, kPredictLagged, kClassifyPoint, kClassifyLagged };

template <Family kFamily>
struct FamilyRule;
template <>
struct FamilyRule<Family::kPredictPoint> {
  using Rule = WeightedMeanRule;
};
template <>
struct FamilyRule<Family::kPredictLagged> {
  using Rule = WeightedMeanRule;
};
template <>
struct FamilyRule<Family::kClassifyPoint> {
  using Rule = ClassContrastRule<double>;  // weights rounded to double
};
template <>
struct FamilyRule<Family::kClassifyLagged> {
  using Rule = ClassContrastRule<WideDouble>;
};

template <Family kFamily>
using RuleOf = typename FamilyRule<kFamily>::Rule;

constexpr bool IsLagged(Family family) {
  return family == Family::kPredictLagged || family == Family::kClassifyLagged;
}

template <Family kValue>
struct FamilyConstant {
  static constexpr Family kFamily = kValue;
};

// visit(FamilyConstant<family>()): a family known at run time, as a type.
template <class Visit>
auto VisitFamily(Family family, Visit&& visit) {
  switch (family) {
    case Family::kPredictPoint: return visit(FamilyConstant<Family::kPredictPoint>());
    case Family::kPredictLagged: return visit(FamilyConstant<Family::kPredictLagged>());
    case Family::kClassifyPoint: return visit(FamilyConstant<Family::kClassifyPoint>());
    case Family::kClassifyLagged: break;
  }
  return visit(FamilyConstant<Family::kClassifyLagged>());
}

}  // namespace tessary

#endif  // TESSARY_SRC_RULES_RULE_OF_H_
