// One vector target's row of the table: the generic engine (the weight, the
// wide lanes, the rules' lane forms and the bar loop) compiled for the
// target's lanes. Included inside the target's namespace, after its lanes
// header has defined Lanes; the plain headers these -inl.h files use come
// first, outside any namespace (targets/target_headers.h).

#include "kernel/wide_lanes-inl.h"
#include "kernel/fast_weight-inl.h"
#include "rules/lane_rule-inl.h"
#include "rules/weighted_mean_rule-inl.h"
#include "rules/class_contrast_rule-inl.h"
#include "frame/vector_engine-inl.h"
#include "frame/single_bar-inl.h"

inline bool Run(const EngineCall& call) {
  return VisitShape(
      call,
      [&](auto shape) {
        using S = decltype(shape);
        return RunVectorBars<Lanes, S::kFamily, S::kInputs>(call);
      },
      false);
}

constexpr Target MakeTarget(Isa isa) {
  return Target{isa, Run, FastWeightFactorsOf<Lanes>, FastOnePlusOf<Lanes>};
}
