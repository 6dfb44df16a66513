// The engine in four AVX2 lanes. This file alone is compiled with those
// instructions; it runs only where isa.cpp finds them.
#include <immintrin.h>

#include "targets/target_headers.h"

namespace tessary {
// The generic engine in this target's own namespace, so that no inline
// function compiled for these instructions stands in for another target's.
namespace avx2 {
#include "targets/lanes_avx2-inl.h"
#include "targets/target-inl.h"
}  // namespace avx2

extern const Target kAvx2Target = avx2::MakeTarget(Isa::kAvx2);

}  // namespace tessary
