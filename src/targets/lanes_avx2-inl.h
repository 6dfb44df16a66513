// Four double lanes in AVX2 with FMA. Included inside the
// target's namespace by the AVX2 translation unit only. AVX2 has no
// exponent or scaling instructions; they are built from the bits.

#if !defined(__AVX2__) || !defined(__FMA__)
#error "compile this target with -mavx2 -mfma"
#endif

struct LanesBase {
  static constexpr int kWidth = 4;
  // Whether MulAdd rounds once, and whether Lookup16 is one register permute.
  static constexpr bool kFusedMulAdd = true;
  // Whether ScaleRounded(u, r) takes the floor of a non-integral r.
  static constexpr bool kScaleFloorsExponent = false;
  static constexpr bool kPermuteLookup = false;
  using V = __m256d;
  using Mask = __m256d;  // all ones in a lane that is set

  static V Load(const double* p) { return _mm256_loadu_pd(p); }
  static void Store(double* p, V v) { _mm256_storeu_pd(p, v); }
  static V Set(double x) { return _mm256_set1_pd(x); }
  static V Zero() { return _mm256_setzero_pd(); }

  static V Add(V a, V b) { return _mm256_add_pd(a, b); }
  static V Sub(V a, V b) { return _mm256_sub_pd(a, b); }
  static V Mul(V a, V b) { return _mm256_mul_pd(a, b); }
  static V Div(V a, V b) { return _mm256_div_pd(a, b); }
  static V Max(V a, V b) { return _mm256_max_pd(a, b); }
  static V Abs(V a) { return AndBits(a, 0x7FFFFFFFFFFFFFFFull); }
  static V MulAdd(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
  static V ProductError(V a, V b, V p) { return _mm256_fmsub_pd(a, b, p); }
  // floor(a) for a multiple of 1/16.
  static V FloorOfSixteenths(V a) {
    return _mm256_round_pd(a, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  }
  static V AndBits(V a, uint64_t bits) {
    return _mm256_and_pd(a, _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(bits))));
  }

  static Mask Lt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
  static Mask Gt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
  static Mask Ge(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
  static Mask Eq(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
  static Mask IsNaN(V a) { return _mm256_cmp_pd(a, a, _CMP_UNORD_Q); }
  static Mask IsFinite(V a) { return _mm256_cmp_pd(_mm256_sub_pd(a, a), Zero(), _CMP_EQ_OQ); }
  static Mask And(Mask a, Mask b) { return _mm256_and_pd(a, b); }
  static Mask Or(Mask a, Mask b) { return _mm256_or_pd(a, b); }
  static Mask AndNot(Mask a, Mask b) { return _mm256_andnot_pd(a, b); }  // !a && b
  static Mask Not(Mask a) {
    return _mm256_xor_pd(a, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)));
  }
  static bool Any(Mask m) { return _mm256_movemask_pd(m) != 0; }
  static bool All(Mask m) { return _mm256_movemask_pd(m) == 0xF; }
  static unsigned Bits(Mask m) { return static_cast<unsigned>(_mm256_movemask_pd(m)); }
  static V Select(Mask m, V yes, V no) { return _mm256_blendv_pd(no, yes, m); }

  // table[index mod 16], the index given as the low bits of 2^52 + index.
  static V Lookup16(const double* table, V index) {
    const V all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    const __m256i i = _mm256_and_si256(_mm256_castpd_si256(index), _mm256_set1_epi64x(15));
    return _mm256_mask_i64gather_pd(Zero(), table, i, all, 8);
  }

  static V OrBits(V a, uint64_t bits) {
    return _mm256_or_pd(a, _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(bits))));
  }
  static V ShiftLeft52(V a) { return _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_castpd_si256(a), 52)); }
  static V ExponentField(V a) {
    const __m256i biased = _mm256_and_si256(_mm256_srli_epi64(_mm256_castpd_si256(a), 52), _mm256_set1_epi64x(0x7FF));
    return _mm256_castsi256_pd(_mm256_or_si256(biased, _mm256_castpd_si256(Set(0x1p52))));
  }
};

#include "targets/lanes_from_bits-inl.h"
using Lanes = LanesFromBits<LanesBase>;

