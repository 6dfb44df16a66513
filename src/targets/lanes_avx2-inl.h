// Four double lanes in AVX2 with FMA. Included inside the
// target's namespace by the AVX2 translation unit only. AVX2 has no
// exponent or scaling instructions; they are built from the bits.

#if !defined(__AVX2__) || !defined(__FMA__)
#error "compile this target with -mavx2 -mfma"
#endif

struct LanesBase {
  static constexpr int kWidth = 4;
  // Whether MulAdd rounds once, and whether Lookup16 is cheap enough (register
  // permutes) to look up the rounding test's half-width too.
  static constexpr bool kFusedMulAdd = true;
  // Whether ScaleRounded(u, r) takes the floor of a non-integral r.
  static constexpr bool kScaleFloorsExponent = false;
  static constexpr bool kPermuteLookup = true;
  // Vectors of bars per pass of a point export through the examples.
  static constexpr int kPointVectors = 4;
  static constexpr bool kPreciseByVector = true;
  using V = __m256d;
  using Mask = __m256d;  // all ones in a lane that is set
  // A table's doubles: their high 32-bit halves, as floats only to be
  // permuted, and whether every low half is zero.
  struct Halves16 {
    alignas(32) float high[16];
    bool low_zero;
  };
  template <const double* kTable>
  static constexpr Halves16 kHalves = [] {
    Halves16 halves{};
    halves.low_zero = true;
    for (int j = 0; j < 16; ++j) {
      const uint64_t bits = std::bit_cast<uint64_t>(kTable[j]);
      halves.high[j] = std::bit_cast<float>(static_cast<uint32_t>(bits >> 32));
      halves.low_zero = halves.low_zero && static_cast<uint32_t>(bits) == 0;
    }
    return halves;
  }();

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

  // kTable[index mod 16], the index given as the low bits of 2^52 + index.
  // A table of short doubles (no low 32-bit halves, as the half-widths) is
  // looked up by register permutes: its high halves, eight to a register,
  // one permute by bits 0-2 each, and bit 3, shifted into the sign bit (all
  // blendv reads), picks the eight. Full doubles take a gather: four
  // permutes and three blends for them measured no faster.
  template <const double* kTable>
  static V Lookup16(V index) {
    if constexpr (!kHalves<kTable>.low_zero) {
      const V all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
      const __m256i i = _mm256_and_si256(_mm256_castpd_si256(index), _mm256_set1_epi64x(15));
      return _mm256_mask_i64gather_pd(Zero(), kTable, i, all, 8);
    } else {
      const __m256i k = _mm256_castpd_si256(index);
      const __m256i j = _mm256_shuffle_epi32(k, 0xA0);  // the low half, twice
      const V upper = _mm256_castsi256_pd(_mm256_slli_epi64(k, 60));
      V eight[2];
      for (int e = 0; e < 2; ++e) {
        const __m256 high = _mm256_permutevar8x32_ps(_mm256_load_ps(kHalves<kTable>.high + 8 * e), j);
        eight[e] = _mm256_castps_pd(_mm256_blend_ps(_mm256_setzero_ps(), high, 0xAA));
      }
      return _mm256_blendv_pd(eight[0], eight[1], upper);
    }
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

