// The engine in eight AVX-512 lanes (F, DQ, VL). This file alone is compiled
// with those instructions; it runs only where isa.cpp finds them.
#include "frame/engine_call.h"

#include <immintrin.h>

#include <cstdint>

#include "tessary.h"

namespace tessary {
// Everything the generic engine defines lives in this target's namespace,
// so no inline function compiled for AVX-512 can stand in for another
// target's copy.
namespace avx512 {
#include "kernel/lanes_avx512-inl.h"
#include "kernel/fast_weight-inl.h"
#include "rules/lane_rules-inl.h"
#include "frame/vector_engine-inl.h"
}  // namespace avx512

bool RunEngineAvx512(const EngineCall& call) { return avx512::RunEngine(call); }

int64_t FastWeightFactorsAvx512(const double* distance, double* u, double* r, int64_t n) {
  return avx512::FastWeightFactorsOf(distance, u, r, n);
}
int64_t FastOnePlusAvx512(const double* f, double* u, int64_t n) {
  return avx512::FastOnePlusOf(f, u, n);
}

}  // namespace tessary
