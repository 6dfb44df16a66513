// The last step of a bar whose sums a vector path kept wide: the scalar rule
// itself, compiled without any target's instructions.
#include "frame/engine_call.h"
#include "frame/series_frame.h"

namespace tessary {

double ExactBarValue(Family family, WideParts first, WideParts second, int64_t positive_count,
                     int64_t n) {
  const auto wide = [](WideParts parts) {
    return WideDouble::FromParts(parts.value, parts.exponent);
  };
  return VisitFamily(family, [&](auto family_constant) {
    using Rule = RuleOf<decltype(family_constant)::kFamily>;
    return BarValue(Rule::FromSums(wide(first), wide(second), positive_count, n));
  });
}

}  // namespace tessary
