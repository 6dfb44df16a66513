// The engine in two SSE2 lanes. This file alone is compiled with those
// instructions; it runs only where isa.cpp finds them.
#include "frame/engine_call.h"

#include <immintrin.h>

#include <cstdint>

#include "tessary.h"

namespace tessary {
// The generic engine in this target's own namespace, so that no inline
// function compiled for these instructions stands in for another target's.
namespace sse2 {
#include "kernel/lanes_sse2-inl.h"
#include "kernel/fast_weight-inl.h"
#include "rules/lane_rules-inl.h"
#include "frame/vector_engine-inl.h"
}  // namespace sse2

bool RunEngineSse2(const EngineCall& call) { return sse2::RunEngine(call); }

int64_t FastWeightFactorsSse2(const double* distance, double* u, double* r, int64_t n) {
  return sse2::FastWeightFactorsOf(distance, u, r, n);
}
int64_t FastOnePlusSse2(const double* f, double* u, int64_t n) {
  return sse2::FastOnePlusOf(f, u, n);
}

}  // namespace tessary
