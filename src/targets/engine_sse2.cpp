// The engine in two SSE2 lanes. This file alone is compiled with those
// instructions; it runs only where isa.cpp finds them.
#include <immintrin.h>

#include "targets/target_headers.h"

namespace tessary {
// The generic engine in this target's own namespace, so that no inline
// function compiled for these instructions stands in for another target's.
namespace sse2 {
#include "targets/lanes_sse2-inl.h"
#include "targets/target-inl.h"
}  // namespace sse2

extern const Target kSse2Target = sse2::MakeTarget(Isa::kSse2);

}  // namespace tessary
