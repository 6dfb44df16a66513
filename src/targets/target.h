// The one boundary between the generic engine and the instruction-set
// targets: a row of function pointers per target, the scalar engine first,
// and the call that picks the row of the active target.
#ifndef TESSARY_SRC_TARGETS_TARGET_H_
#define TESSARY_SRC_TARGETS_TARGET_H_

#include <cstdint>

#include "frame/engine_call.h"
#include "targets/isa.h"

namespace tessary {

// How many lanes a vector target's fast weight left undecided: by its
// quick evaluation of 2^f (to the precise one), and by the precise one (to
// the exact path).
struct FastWeightCounts {
  int64_t quick_undecided = 0;
  int64_t undecided = 0;
};

struct Target {
  Isa isa;
  // Every bar of the call; false, with nothing written, when the call is too
  // short for the target's vectors (the scalar row never declines).
  bool (*run)(const EngineCall& call);
  // For tests, null in the scalar row: the factors u, r of the weights of n
  // distances as the target computes them, and u of n fractions |f| <= 1/2
  // by its fast 2^f (n a multiple of 8). Each returns how many lanes each
  // evaluation left undecided.
  FastWeightCounts (*fast_weight_factors)(const double* distance, double* u, double* r,
                                          int64_t n);
  FastWeightCounts (*fast_one_plus)(const double* f, double* u, int64_t n);
};

// The row of `isa`, or null where this build has no such target (the vector
// targets exist on x86 only).
const Target* TargetOf(Isa isa);

// Every bar of the call on the path ActiveIsa() names, the scalar engine
// taking the calls a vector target declines. Fills in call.exact_bars.
void RunOnActiveTarget(EngineCall call);

// The scalar engine on the bars begin .. end-1 (newest first): the
// exact_bars of every call.
void ExactBars(const EngineCall& call, int64_t begin, int64_t end);

}  // namespace tessary

#endif  // TESSARY_SRC_TARGETS_TARGET_H_
