// The dispatch: which targets the processor and the operating system
// support, the caps on them, and the table of targets this build has.
#include "targets/isa.h"

#include <atomic>

#include "targets/target.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#define TESSARY_X86 1
#endif

#ifndef TESSARY_MAX_ISA_LEVEL
#define TESSARY_MAX_ISA_LEVEL 3
#endif

namespace tessary {
namespace {

constexpr int kUnknown = -1;

// Both start unknown/unlimited; written at most with the same values again,
// so races between first calls are benign.
std::atomic<int> g_supported{kUnknown};
std::atomic<int> g_limit{static_cast<int>(Isa::kWidest)};

#if defined(TESSARY_X86)
// The register state the operating system saves on a context switch: a path
// may only use registers whose state it preserves.
unsigned long long EnabledStateComponents() {
  unsigned int eax = 0, edx = 0;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<unsigned long long>(edx) << 32) | eax;
}

int Detect() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return static_cast<int>(Isa::kScalar);
  const bool sse2 = (edx & bit_SSE2) != 0;
  if (!sse2) return static_cast<int>(Isa::kScalar);
  const bool osxsave = (ecx & bit_OSXSAVE) != 0;
  const bool fma = (ecx & bit_FMA) != 0;
  const bool avx = (ecx & bit_AVX) != 0;
  if (!osxsave || !avx || !fma) return static_cast<int>(Isa::kSse2);
  const unsigned long long xcr0 = EnabledStateComponents();
  if ((xcr0 & 0x6) != 0x6) return static_cast<int>(Isa::kSse2);  // XMM and YMM
  if (__get_cpuid_max(0, nullptr) < 7) return static_cast<int>(Isa::kSse2);
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  if ((ebx & bit_AVX2) == 0) return static_cast<int>(Isa::kSse2);
  const bool avx512 = (ebx & bit_AVX512F) && (ebx & bit_AVX512DQ) && (ebx & bit_AVX512VL);
  // Opmask, upper halves of ZMM0-15, and ZMM16-31.
  if (!avx512 || (xcr0 & 0xE6) != 0xE6) return static_cast<int>(Isa::kAvx2);
  return static_cast<int>(Isa::kAvx512);
}
#else
int Detect() { return static_cast<int>(Isa::kScalar); }  // only the scalar row is built
#endif

int Min(int a, int b) { return a < b ? a : b; }

}  // namespace

Isa SupportedIsa() {
  int supported = g_supported.load(std::memory_order_relaxed);
  if (supported == kUnknown) {
    supported = Min(Detect(), TESSARY_MAX_ISA_LEVEL);
    g_supported.store(supported, std::memory_order_relaxed);
  }
  return static_cast<Isa>(supported);
}

Isa ActiveIsa() {
  return static_cast<Isa>(Min(static_cast<int>(SupportedIsa()),
                              g_limit.load(std::memory_order_relaxed)));
}

Isa SetIsaLimit(Isa limit) {
  g_limit.store(static_cast<int>(limit), std::memory_order_relaxed);
  return ActiveIsa();
}

// The table: one row per target this build has, in the order of Isa.
extern const Target kScalarTarget;
#if defined(TESSARY_X86)
extern const Target kSse2Target;
extern const Target kAvx2Target;
extern const Target kAvx512Target;
#endif

namespace {
constexpr const Target* kTargets[] = {
    &kScalarTarget,
#if defined(TESSARY_X86)
    &kSse2Target, &kAvx2Target, &kAvx512Target,
#endif
};
constexpr int kTargetCount = static_cast<int>(sizeof kTargets / sizeof kTargets[0]);
}  // namespace

const Target* TargetOf(Isa isa) {
  const int level = static_cast<int>(isa);
  return level >= 0 && level < kTargetCount ? kTargets[level] : nullptr;
}

void RunOnActiveTarget(EngineCall call) {
  call.exact_bars = ExactBars;
  // SupportedIsa() never names a target this build lacks.
  if (!TargetOf(ActiveIsa())->run(call)) kScalarTarget.run(call);
}

const char* IsaName(Isa isa) {
  switch (isa) {
    case Isa::kScalar: return "scalar";
    case Isa::kSse2: return "sse2";
    case Isa::kAvx2: return "avx2";
    case Isa::kAvx512: return "avx512";
  }
  return "unknown";
}

}  // namespace tessary
