// Eight double lanes in AVX-512 (F, DQ, VL). Included inside the
// target's namespace by the AVX-512 translation unit only.

#if !defined(__AVX512F__) || !defined(__AVX512DQ__) || !defined(__AVX512VL__)
#error "compile this target with -mavx512f -mavx512dq -mavx512vl"
#endif

struct Lanes {
  static constexpr int kWidth = 8;
  // Whether MulAdd rounds once, and whether Lookup16 is one register permute.
  static constexpr bool kFusedMulAdd = true;
  // Whether ScaleRounded(u, r) takes the floor of a non-integral r.
  static constexpr bool kScaleFloorsExponent = true;
  static constexpr bool kPermuteLookup = true;
  static constexpr bool kPreciseByVector = true;
  using V = __m512d;
  using Mask = __mmask8;

  static V Load(const double* p) { return _mm512_loadu_pd(p); }
  static void Store(double* p, V v) { _mm512_storeu_pd(p, v); }
  static V LoadAligned(const double* p) { return _mm512_load_pd(p); }
  static V Set(double x) { return _mm512_set1_pd(x); }
  static V Zero() { return _mm512_setzero_pd(); }

  static V Add(V a, V b) { return _mm512_add_pd(a, b); }
  static V Sub(V a, V b) { return _mm512_sub_pd(a, b); }
  static V Mul(V a, V b) { return _mm512_mul_pd(a, b); }
  static V Div(V a, V b) { return _mm512_div_pd(a, b); }
  static V Max(V a, V b) { return _mm512_max_pd(a, b); }
  // a * b + c with one rounding: only where the engine wants an exact error
  // term or evaluates its own approximation, never for a rounded result.
  static V MulAdd(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }
  // a * b - p exactly, for p = a * b rounded (no overflow or underflow).
  static V ProductError(V a, V b, V p) { return _mm512_fmsub_pd(a, b, p); }
  // floor(a) for a multiple of 1/16.
  static V FloorOfSixteenths(V a) {
    return _mm512_roundscale_pd(a, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  }
  static V AndBits(V a, uint64_t bits) {
    return _mm512_castsi512_pd(
        _mm512_and_si512(_mm512_castpd_si512(a), _mm512_set1_epi64(static_cast<long long>(bits))));
  }

  static Mask Lt(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
  static Mask Gt(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
  static Mask Ge(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
  static Mask Eq(V a, V b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
  static Mask IsNaN(V a) { return _mm512_cmp_pd_mask(a, a, _CMP_UNORD_Q); }
  // Neither infinite nor NaN.
  static Mask IsFinite(V a) {
    return _mm512_cmp_pd_mask(_mm512_sub_pd(a, a), _mm512_setzero_pd(), _CMP_EQ_OQ);
  }
  static Mask And(Mask a, Mask b) { return static_cast<Mask>(a & b); }
  static Mask Or(Mask a, Mask b) { return static_cast<Mask>(a | b); }
  static Mask AndNot(Mask a, Mask b) { return static_cast<Mask>(~a & b); }  // !a && b
  static Mask Not(Mask a) { return static_cast<Mask>(~a); }
  static bool Any(Mask m) { return m != 0; }
  static bool All(Mask m) { return m == 0xFF; }
  static unsigned Bits(Mask m) { return m; }
  // Lanes kShift .. kShift + 7 of lo followed by hi.
  template <int kShift>
  static V Shifted(V lo, V hi) {
    return _mm512_castsi512_pd(
        _mm512_alignr_epi64(_mm512_castpd_si512(hi), _mm512_castpd_si512(lo), kShift));
  }
  static constexpr bool kShiftsByShuffle = true;
  static V Select(Mask m, V yes, V no) { return _mm512_mask_blend_pd(m, no, yes); }
  // a + b in the lanes of m, a elsewhere.
  static V AddWhere(Mask m, V a, V b) { return _mm512_mask_add_pd(a, m, a, b); }

  // kTable[index mod 16], the index given as the low bits of a double
  // 2^52 + index (the permute reads the low four bits).
  template <const double* kTable>
  static V Lookup16(V index) {
    return _mm512_permutex2var_pd(_mm512_loadu_pd(kTable), _mm512_castpd_si512(index),
                                  _mm512_loadu_pd(kTable + 8));
  }

  // For finite a (subnormals included): the exponent as an integral double,
  // -inf for zero, and the significand in [1, 2) with a's sign, a zero for
  // zero.
  static V Exponent(V a) { return _mm512_getexp_pd(a); }
  static V Significand(V a) {
    // getmant gives +-1 for +-0: zeros keep their own value.
    const Mask nonzero = _mm512_cmp_pd_mask(a, _mm512_setzero_pd(), _CMP_NEQ_UQ);
    return _mm512_mask_getmant_pd(a, nonzero, a, _MM_MANT_NORM_1_2, _MM_MANT_SIGN_src);
  }
  // a * 2^k for integral k, rounded once (gradual underflow included).
  static V Scale(V a, V k) { return _mm512_scalef_pd(a, k); }
  // u 2^r rounded once to a double, subnormals and zero included.
  static V ScaleRounded(V u, V r) { return _mm512_scalef_pd(u, r); }
};
