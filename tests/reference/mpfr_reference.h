// Test-only reference implementation of the eighteen exports, on GNU MPFR.
//
// Every value is held in an mpfr_t and every rounding is made explicit, so the
// results can be compared bit for bit with the library's. The reference is
// slow on purpose: it favours obviously-correct arithmetic over speed.
//
// WideDouble ("W") here means: 53-bit significand, round to nearest ties to
// even, exponent range of the 80-bit extended format. Below 2^-16382 a W value
// keeps 53 significant bits as far as multiples of 2^-16445 allow, otherwise
// it is rounded to the nearest multiple of 2^-16445 (ties to even), down to 0;
// results at or above 2^16384 overflow to infinity.
//
// MPFR's exponent range is global (per thread) state. Every function here
// sets the range it needs and restores the caller's range before returning,
// so the functions can be mixed freely with other MPFR code on one thread.
// Values handed to the W functions must lie in the W range.
#ifndef TESSARY_TESTS_REFERENCE_MPFR_REFERENCE_H_
#define TESSARY_TESTS_REFERENCE_MPFR_REFERENCE_H_

#include <cstdint>

#include <mpfr.h>

namespace tessary_ref {

enum class Rule { kPredict, kClassify };
enum class Pattern { kPoint, kLagged };

// One call of an export. `inputs` series input[0 .. inputs-1] pair with
// scale[0 .. inputs-1]; `lag` is read only for Pattern::kLagged.
struct Call {
  Rule rule;
  Pattern pattern;
  int inputs;
  int32_t count, window, horizon, lag;
  const double* target;
  const double* input[6];
  double scale[6];
};

// The double written to bars without a value: the double nearest 3.4e+38.
inline constexpr double kMarker = 3.4e+38;

// The whole export: writes output[0 .. count-1] as the library should.
// count <= 0 or a null output: nothing is written. A negative horizon or lag,
// or a null target or input: every bar receives the marker.
void Compute(const Call& call, double* output);

// --- Pieces, for unit tests of the library's internals. ---

// Initialises x with precision 53 (a W value), set to +0.
void InitWide(mpfr_t x);

// r = a op b, rounded once to W (round, then subnormalize in the W range).
// r must have precision 53; r may alias a or b.
void WideAdd(mpfr_t r, const mpfr_t a, const mpfr_t b);
void WideSub(mpfr_t r, const mpfr_t a, const mpfr_t b);
void WideMul(mpfr_t r, const mpfr_t a, const mpfr_t b);
void WideDiv(mpfr_t r, const mpfr_t a, const mpfr_t b);

// Rounds a W value to the IEEE double format, to nearest ties to even, with
// subnormals: magnitudes at or below 2^-1075 become (signed) 0, magnitudes at
// or above 2^1024 - 2^970 become infinity. NaN gives a quiet NaN.
double WideToDouble(const mpfr_t x);

// log2(e) rounded to nearest to 64 significant bits; `out` gets precision 64.
void Log2eTo64(mpfr_t out);

// g64 = 2^f - 1 rounded to nearest to 64 significant bits (precision of g64
// is set to 64; g64 must be initialised). f = 0 gives +0, NaN gives NaN.
// Infinite f is not a valid argument (the weight never asks for one).
void Exp2Minus1To64(double f, mpfr_t g64);
// The same for an f held in an mpfr_t (any precision; |f| <= 1/2 or NaN).
void Exp2Minus1To64(const mpfr_t f, mpfr_t g64);

// The W weight of a W distance D >= 0 (or +inf, or NaN):
//   x = -D * log2e_64 (one rounding), r = nearest-even integer of x,
//   f = x - r, g = 2^f - 1 to 64 bits, u = 1 + g (one rounding),
//   w = u * 2^r (gradual underflow to 0).
// w must be a W variable (precision 53).
void WeightOfDistance(const mpfr_t D, mpfr_t w);

}  // namespace tessary_ref

#endif  // TESSARY_TESTS_REFERENCE_MPFR_REFERENCE_H_
