// ClassContrastRule in lanes (see lane_rule-inl.h): each weight added to the
// positive or the non-positive class's sum, the positive count, then
// (m_pos - m_neg) / (m_pos + m_neg) where that sum of means is positive.
// Included inside a target's namespace.

template <class L, class PositiveSum>
struct LaneRule<L, ClassContrastRule<PositiveSum>> {
  using V = typename L::V;
  using Mask = typename L::Mask;

  static constexpr bool kCountsPositives = true;
  // The point classifiers round each weight to a double by definition.
  static constexpr bool kWeightsAreDoubles = std::is_same_v<PositiveSum, double>;
  static constexpr bool kWideNeedsFiniteTargets = false;

  // Ordered: NaN counts with the non-positive class.
  static V CountPositive(V count, V y) { return L::AddWhere(L::Gt(y, L::Zero()), count, L::Set(1.0)); }

  static void Take(V weight, V y, V positive_sum, V negative_sum, V& next_positive_sum,
                   V& next_negative_sum) {
    const Mask positive = L::Gt(y, L::Zero());
    next_positive_sum = L::AddWhere(positive, positive_sum, weight);
    next_negative_sum = L::AddWhere(L::Not(positive), negative_sum, weight);
  }

  static void TakeWide(const WideV<L>& weight, V y, WideV<L>& positive_sum,
                       WideV<L>& negative_sum) {
    const Mask positive = L::Gt(y, L::Zero());
    const WideV<L> sum = WideAdd<L>(WideSelect<L>(positive, positive_sum, negative_sum), weight);
    positive_sum = WideSelect<L>(positive, sum, positive_sum);
    negative_sum = WideSelect<L>(positive, negative_sum, sum);
  }

  // Each class mean divides by its own count (1 where the count is 0, the
  // mean then 0).
  static V Result(V positive_sum, V negative_sum, V positive_count, V n, Mask& has_value) {
    const V negative_count = L::Sub(n, positive_count);
    const Mask has_positive = L::Gt(positive_count, L::Zero());
    const Mask has_negative = L::Gt(negative_count, L::Zero());
    const V positive_mean = L::Select(
        has_positive, L::Div(positive_sum, L::Select(has_positive, positive_count, L::Set(1.0))),
        L::Zero());
    const V negative_mean = L::Select(
        has_negative, L::Div(negative_sum, L::Select(has_negative, negative_count, L::Set(1.0))),
        L::Zero());
    const V mean_sum = L::Add(negative_mean, positive_mean);
    has_value = L::Gt(mean_sum, L::Zero());
    return L::Div(L::Sub(positive_mean, negative_mean), L::Select(has_value, mean_sum, L::Set(1.0)));
  }
};
