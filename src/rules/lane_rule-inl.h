// The lane form of an output rule: LaneRule<L, Rule> keeps a rule's two
// running sums for every lane (bars in the lanes), step by step in the order
// of the scalar Rule's Take, and gives its Result for the lanes that need no
// wide arithmetic. Each rule's file in rules/ has its scalar form and, in the
// -inl.h beside it, its lane form:
//   kCountsPositives   the rule counts the examples with a positive target
//                      (CountPositive)
//   kWeightsAreDoubles the rule takes weights rounded to doubles, so its
//                      sums in doubles are its own, whatever the flags
//   kWideNeedsFiniteTargets  a non-finite target leaves the wide lanes
//   Take(weight, y, first, second, next_first, next_second)  in doubles
//   TakeWide(weight, y, first, second)  in the wide format
//   Result(first, second, positive_count, n, has_value)  in doubles
// The value of a lane whose sums are wide is the scalar Rule's (see
// ExactBarValue). Included inside a target's namespace after
// kernel/wide_lanes-inl.h.

template <class L, class Rule>
struct LaneRule;
