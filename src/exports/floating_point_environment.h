// Every export computes in the default floating-point environment, whatever
// the calling thread has set, and hands the caller's environment back as it
// was, exception flags included: hosts run with unmasked exceptions, other
// rounding modes or flush-to-zero, and the results must not change with them.
//
// x86 (64- and 32-bit): the arithmetic is SSE2, so the MXCSR is what counts.
// 32-bit x86 also uses the x87 unit, though never for arithmetic on doubles:
// a double returned from a function passes through st(0), and conversions
// between 64-bit integers and doubles go through FILD/FISTP. A load of a
// subnormal raises the denormal exception, a store of a tiny value the
// underflow exception, so a host that unmasks them (a Windows host may set
// any x87 control word) would trap inside the library. The x87 environment is
// therefore saved and set to a known one as well.
// AArch64: FPCR (rounding, flush-to-zero, default NaN, trap enables) and FPSR
// (exception flags), directly, so that the library needs no C library.
#ifndef TESSARY_SRC_EXPORTS_FLOATING_POINT_ENVIRONMENT_H_
#define TESSARY_SRC_EXPORTS_FLOATING_POINT_ENVIRONMENT_H_

#include <cstdint>

#include "kernel/float_flags.h"

#if defined(__SSE2_MATH__) || defined(_M_X64) || defined(_M_AMD64)
#include <xmmintrin.h>
#define TESSARY_SSE_ENVIRONMENT 1
#if defined(__i386__)
#define TESSARY_X87_ENVIRONMENT 1
#endif
#elif defined(__aarch64__) && defined(__GNUC__)
#define TESSARY_AARCH64_ENVIRONMENT 1
#else
#include <cfenv>
#endif

namespace tessary {

class DefaultFloatingPointEnvironment {
 public:
#if defined(TESSARY_SSE_ENVIRONMENT)
  DefaultFloatingPointEnvironment() {
#if defined(TESSARY_X87_ENVIRONMENT)
    // FNSTENV stores control, status (flags) and tag words; FNCLEX clears the
    // flags, so that no pending unmasked exception fires at the next x87
    // instruction. 0x027F: every exception masked, round to nearest, 53-bit
    // precision, so that even an x87 addition (the compiler's unsigned 64-bit
    // to double conversion adds 2^64 to a negative FILD result) rounds once
    // to a double.
    __asm__ volatile("fnstenv %0\n\tfnclex\n\tfldcw %1"
                     : "=m"(saved_x87_)
                     : "m"(kDefaultX87Control)
                     : "memory");
#endif
    saved_mxcsr_ = _mm_getcsr();
    _mm_setcsr(kDefaultMxcsr);
  }
  ~DefaultFloatingPointEnvironment() {
    _mm_setcsr(saved_mxcsr_);
#if defined(TESSARY_X87_ENVIRONMENT)
    // The x87 register stack is empty here (nothing is in flight across the
    // end of a call), as it was when the environment was saved.
    __asm__ volatile("fldenv %0" : : "m"(saved_x87_) : "memory");
#endif
  }

 private:
  unsigned int saved_mxcsr_;
#if defined(TESSARY_X87_ENVIRONMENT)
  static constexpr uint16_t kDefaultX87Control = 0x027F;
  // The 28-byte protected-mode environment: control, status, tag, pointers.
  struct X87Environment {
    uint32_t words[7];
  } saved_x87_;
#endif

#elif defined(TESSARY_AARCH64_ENVIRONMENT)
  // FPCR 0: round to nearest, no flush-to-zero, IEEE NaN propagation, no
  // traps. FPSR 0: no flags.
  DefaultFloatingPointEnvironment() {
    __asm__ volatile("mrs %0, fpcr" : "=r"(saved_fpcr_) : : "memory");
    __asm__ volatile("mrs %0, fpsr" : "=r"(saved_fpsr_) : : "memory");
    __asm__ volatile("msr fpcr, %0" : : "r"(uint64_t{0}) : "memory");
    __asm__ volatile("msr fpsr, %0" : : "r"(uint64_t{0}) : "memory");
  }
  ~DefaultFloatingPointEnvironment() {
    __asm__ volatile("msr fpsr, %0" : : "r"(saved_fpsr_) : "memory");
    __asm__ volatile("msr fpcr, %0" : : "r"(saved_fpcr_) : "memory");
  }

 private:
  uint64_t saved_fpcr_;
  uint64_t saved_fpsr_;

#else
  DefaultFloatingPointEnvironment() {
    std::fegetenv(&saved_);
    std::fesetenv(FE_DFL_ENV);
  }
  ~DefaultFloatingPointEnvironment() { std::fesetenv(&saved_); }

 private:
  std::fenv_t saved_;
#endif

 public:
  DefaultFloatingPointEnvironment(const DefaultFloatingPointEnvironment&) = delete;
  DefaultFloatingPointEnvironment& operator=(const DefaultFloatingPointEnvironment&) = delete;
};

}  // namespace tessary

#endif  // TESSARY_SRC_EXPORTS_FLOATING_POINT_ENVIRONMENT_H_
