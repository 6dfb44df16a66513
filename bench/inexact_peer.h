// The inexact peer of the benchmark: the loop written when exactness does not
// matter. Plain doubles, the distance and the rule sums in whatever order the
// compiler likes, e^-D from glibc's vector exp; compiled on its own with
// -O3 -march=native -ffast-math -fopenmp-simd (bench/CMakeLists.txt), so the
// compiler vectorises the loop over the examples. It computes what the
// library computes, to within rounding, and is there only to be timed
// against: a yardstick for what exactness costs.
#ifndef TESSARY_BENCH_INEXACT_PEER_H_
#define TESSARY_BENCH_INEXACT_PEER_H_

#include "x87_baseline.h"

namespace tessary_bench {

// Writes output[0 .. count-1] like the library does: the marker before the
// first computed bar and where the weights vanish, the weighted mean (or
// class contrast score) elsewhere.
void RunInexactPeer(const BaselineCall& call, double* output);

}  // namespace tessary_bench

#endif  // TESSARY_BENCH_INEXACT_PEER_H_
