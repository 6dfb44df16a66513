// Every export computes in the default floating-point environment, whatever
// the calling thread has set, and hands the caller's environment back as it
// was, exception flags included: hosts run with unmasked exceptions, other
// rounding modes or flush-to-zero, and the results must not change with them.
#ifndef TESSARY_SRC_EXPORTS_FLOATING_POINT_ENVIRONMENT_H_
#define TESSARY_SRC_EXPORTS_FLOATING_POINT_ENVIRONMENT_H_

#if defined(__SSE2_MATH__) || defined(_M_X64) || defined(_M_AMD64)
#include <xmmintrin.h>
#define TESSARY_SSE_ENVIRONMENT 1
#else
#include <cfenv>
#endif

namespace tessary {

class DefaultFloatingPointEnvironment {
 public:
#if defined(TESSARY_SSE_ENVIRONMENT)
  // All arithmetic is SSE; the x87 unit is never used, so its control word
  // (precision, rounding) cannot matter and is left alone. 0x1F80: every
  // exception masked, flags clear, round to nearest, no flush-to-zero or
  // denormals-are-zero.
  DefaultFloatingPointEnvironment() : saved_(_mm_getcsr()) { _mm_setcsr(0x1F80); }
  ~DefaultFloatingPointEnvironment() { _mm_setcsr(saved_); }

 private:
  unsigned int saved_;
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
