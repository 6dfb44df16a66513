// The x86 MXCSR as the engine uses it: the register value every export
// computes under, and reading and clearing the overflow and underflow flags
// on which the vector paths' exactness rests.
#ifndef TESSARY_SRC_KERNEL_FLOAT_FLAGS_H_
#define TESSARY_SRC_KERNEL_FLOAT_FLAGS_H_

namespace tessary {

// Every exception masked, flags clear, round to nearest, no flush-to-zero or
// denormals-are-zero.
inline constexpr unsigned kDefaultMxcsr = 0x1F80u;
inline constexpr unsigned kOverflowOrUnderflow = 0x0008u | 0x0010u;  // OE | UE

#if defined(__i386__) || defined(__x86_64__)
// Always inlined, so that no copy compiled for one instruction set is called
// from another's code.
#define TESSARY_FLAGS_INLINE inline __attribute__((always_inline))

// The flags raised so far, read only after every value in `after` exists:
// volatile asm statements keep their order, and each one here consumes a
// value, so the computation of those values cannot move past the read.
template <class V, int N>
TESSARY_FLAGS_INLINE unsigned ReadFlagsAfter(const V (&after)[N]) {
  for (int v = 0; v < N; ++v) __asm__ volatile("" : : "x"(after[v]));
  unsigned csr = 0;
  // The memory clobber keeps every store before it, and so the arithmetic
  // behind values that reach later steps through memory.
  __asm__ volatile("stmxcsr %0" : "=m"(csr) : : "memory");
  return csr & kOverflowOrUnderflow;
}

TESSARY_FLAGS_INLINE void ClearFlags() {
  unsigned csr = kDefaultMxcsr;
  __asm__ volatile("ldmxcsr %0" : : "m"(csr) : "memory");
}

// Makes a value opaque at this point of the volatile order: whatever is
// computed from it cannot be moved before the asm statements ahead of it.
template <class T>
TESSARY_FLAGS_INLINE T After(T value) {
  __asm__ volatile("" : "+r"(value));
  return value;
}
template <class V>
TESSARY_FLAGS_INLINE void AfterVector(V& value) {
  __asm__ volatile("" : "+x"(value));
}

#undef TESSARY_FLAGS_INLINE
#endif

}  // namespace tessary

#endif  // TESSARY_SRC_KERNEL_FLOAT_FLAGS_H_
