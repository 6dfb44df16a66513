// The engine in eight AVX-512 lanes (F, DQ, VL). This file alone is compiled with those
// instructions; it runs only where isa.cpp finds them.
#include <immintrin.h>

#include "targets/target_headers.h"

namespace tessary {
// The generic engine in this target's own namespace, so that no inline
// function compiled for these instructions stands in for another target's.
namespace avx512 {
#include "targets/lanes_avx512-inl.h"
#include "targets/target-inl.h"
}  // namespace avx512

extern const Target kAvx512Target = avx512::MakeTarget(Isa::kAvx512);

}  // namespace tessary
