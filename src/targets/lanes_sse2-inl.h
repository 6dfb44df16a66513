// Two double lanes in SSE2, the instructions every x86-64 processor has.
// Included inside the engine's per-target namespace by the SSE2 translation
// unit only. Without FMA the exact product errors come from splitting the
// factors (Dekker), and rounding to an integer from adding 1.5 * 2^52.

#if !defined(__SSE2__)
#error "compile this target with -msse2"
#endif

struct LanesBase {
  static constexpr int kWidth = 2;
  // Whether MulAdd rounds once, and whether Lookup16 is one register permute.
  static constexpr bool kFusedMulAdd = false;
  // Whether ScaleRounded(u, r) takes the floor of a non-integral r.
  static constexpr bool kScaleFloorsExponent = false;
  static constexpr bool kPermuteLookup = false;
  // Vectors of bars per pass of a point export through the examples.
  static constexpr int kPointVectors = 4;
  using V = __m128d;
  using Mask = __m128d;  // all ones in a lane that is set

  static V Load(const double* p) { return _mm_loadu_pd(p); }
  static void Store(double* p, V v) { _mm_storeu_pd(p, v); }
  static V Set(double x) { return _mm_set1_pd(x); }
  static V Zero() { return _mm_setzero_pd(); }

  static V Add(V a, V b) { return _mm_add_pd(a, b); }
  static V Sub(V a, V b) { return _mm_sub_pd(a, b); }
  static V Mul(V a, V b) { return _mm_mul_pd(a, b); }
  static V Div(V a, V b) { return _mm_div_pd(a, b); }
  static V Max(V a, V b) { return _mm_max_pd(a, b); }
  static V Abs(V a) { return AndBits(a, 0x7FFFFFFFFFFFFFFFull); }
  static V MulAdd(V a, V b, V c) { return Add(Mul(a, b), c); }
  // a * b - p exactly (Dekker's product), for |a|, |b| well inside the range.
  static V ProductError(V a, V b, V p) {
    const V split = Set(134217729.0);  // 2^27 + 1
    const V ca = Mul(a, split), cb = Mul(b, split);
    const V a_high = Sub(ca, Sub(ca, a)), a_low = Sub(a, a_high);
    const V b_high = Sub(cb, Sub(cb, b)), b_low = Sub(b, b_high);
    return Add(Add(Add(Sub(Mul(a_high, b_high), p), Mul(a_high, b_low)), Mul(a_low, b_high)),
               Mul(a_low, b_low));
  }
  // |a| < 2^51 here: adding and removing 1.5 * 2^52 rounds to nearest even.
  static V RoundToInt(V a) {
    const V shifter = Set(0x1.8p52);
    return Sub(Add(a, shifter), shifter);
  }
  // floor(a) for a multiple of 1/16, |a| < 2^50: a - 15/32 lies within
  // 15/32 of it, and rounds to it.
  static V FloorOfSixteenths(V a) { return RoundToInt(Sub(a, Set(15.0 / 32))); }
  static V AndBits(V a, uint64_t bits) {
    return _mm_and_pd(a, _mm_castsi128_pd(_mm_set1_epi64x(static_cast<long long>(bits))));
  }

  static Mask Lt(V a, V b) { return _mm_cmplt_pd(a, b); }
  static Mask Gt(V a, V b) { return _mm_cmpgt_pd(a, b); }
  static Mask Ge(V a, V b) { return _mm_cmpge_pd(a, b); }
  static Mask Eq(V a, V b) { return _mm_cmpeq_pd(a, b); }
  static Mask IsNaN(V a) { return _mm_cmpunord_pd(a, a); }
  static Mask IsFinite(V a) { return _mm_cmpeq_pd(_mm_sub_pd(a, a), Zero()); }
  static Mask And(Mask a, Mask b) { return _mm_and_pd(a, b); }
  static Mask Or(Mask a, Mask b) { return _mm_or_pd(a, b); }
  static Mask AndNot(Mask a, Mask b) { return _mm_andnot_pd(a, b); }  // !a && b
  static Mask Not(Mask a) { return _mm_xor_pd(a, _mm_castsi128_pd(_mm_set1_epi64x(-1))); }
  static bool Any(Mask m) { return _mm_movemask_pd(m) != 0; }
  static bool All(Mask m) { return _mm_movemask_pd(m) == 0x3; }
  static unsigned Bits(Mask m) { return static_cast<unsigned>(_mm_movemask_pd(m)); }
  static V Select(Mask m, V yes, V no) { return _mm_or_pd(_mm_and_pd(m, yes), _mm_andnot_pd(m, no)); }

  // kTable[index mod 16], the index given as the low bits of 2^52 + index.
  template <const double* kTable>
  static V Lookup16(V index) {
    alignas(16) uint64_t i[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(i), _mm_castpd_si128(index));
    return _mm_set_pd(kTable[i[1] & 15], kTable[i[0] & 15]);
  }

  static V OrBits(V a, uint64_t bits) {
    return _mm_or_pd(a, _mm_castsi128_pd(_mm_set1_epi64x(static_cast<long long>(bits))));
  }
  static V ShiftLeft52(V a) { return _mm_castsi128_pd(_mm_slli_epi64(_mm_castpd_si128(a), 52)); }
  static V ExponentField(V a) {
    const __m128i biased = _mm_and_si128(_mm_srli_epi64(_mm_castpd_si128(a), 52), _mm_set1_epi64x(0x7FF));
    return _mm_castsi128_pd(_mm_or_si128(biased, _mm_castpd_si128(Set(0x1p52))));
  }
};

#include "targets/lanes_from_bits-inl.h"
using Lanes = LanesFromBits<LanesBase>;

