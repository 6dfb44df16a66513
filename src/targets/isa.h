// Which instruction set the engine runs on. The choice is made once per call:
// the best path that the processor and the operating system support, capped
// at build time by TESSARY_MAX_ISA and, for tests and benchmarks, at run time
// by SetIsaLimit. Every path writes the same bits.
#ifndef TESSARY_SRC_TARGETS_ISA_H_
#define TESSARY_SRC_TARGETS_ISA_H_

namespace tessary {

// Ordered: each path needs everything the ones before it need.
enum class Isa : int {
  kScalar = 0,  // the exact reference engine, on every platform
  kSse2 = 1,    // x86: two lanes
  kAvx2 = 2,    // x86: four lanes, with FMA
  kAvx512 = 3,  // x86: eight lanes (F, DQ, VL)
  kWidest = kAvx512,
};

// The best path this build may use on this machine. Detected on the first
// call; later calls read the cached answer.
Isa SupportedIsa();

// The path the next call takes: SupportedIsa() lowered to the run-time limit.
Isa ActiveIsa();

// Caps the path of later calls, on every thread; the cap is lowered to
// SupportedIsa(). Not exported from the shared library: tests and benchmarks
// link the static library to use it. Returns the path now active.
Isa SetIsaLimit(Isa limit);

const char* IsaName(Isa isa);

}  // namespace tessary

#endif  // TESSARY_SRC_TARGETS_ISA_H_
