// WeightedMeanRule in lanes (see lane_rule-inl.h): T + w y and S + w, then
// T / S where S > 0. Included inside a target's namespace.

template <class L>
struct LaneRule<L, WeightedMeanRule> {
  using V = typename L::V;
  using Mask = typename L::Mask;

  static constexpr bool kCountsPositives = false;
  static constexpr bool kWeightsAreDoubles = false;
  // The wide lanes hold finite values only: w y needs a finite y.
  static constexpr bool kWideNeedsFiniteTargets = true;

  static void Take(V weight, V y, V weighted_targets, V weights, V& next_weighted_targets,
                   V& next_weights) {
    next_weighted_targets = L::Add(weighted_targets, L::Mul(weight, y));  // T + w y
    next_weights = L::Add(weights, weight);                               // S + w
  }

  static void TakeWide(const WideV<L>& weight, V y, WideV<L>& weighted_targets,
                       WideV<L>& weights) {
    const WideV<L> product = WideMultiply<L>(weight, WideFromDouble<L>(y));
    weighted_targets = WideAdd<L>(weighted_targets, product);
    weights = WideAdd<L>(weights, weight);
  }

  static V Result(V weighted_targets, V weights, V /*positive_count*/, V /*n*/, Mask& has_value) {
    has_value = L::Gt(weights, L::Zero());
    return L::Div(weighted_targets, weights);
  }
};
