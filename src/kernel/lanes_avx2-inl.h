// Four double lanes in AVX2 with FMA. Included inside the engine's
// per-target namespace by the AVX2 translation unit only. AVX2 has no
// exponent or scaling instructions; they are built from the bits.

struct Lanes {
  static constexpr int kWidth = 4;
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
  static V Min(V a, V b) { return _mm256_min_pd(a, b); }
  static V Max(V a, V b) { return _mm256_max_pd(a, b); }
  static V Abs(V a) { return AndBits(a, 0x7FFFFFFFFFFFFFFFull); }
  static V MulAdd(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
  static V ProductError(V a, V b, V p) { return _mm256_fmsub_pd(a, b, p); }
  static V RoundToInt(V a) {
    return _mm256_round_pd(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  }
  static V RoundToSixteenths(V a) { return Mul(RoundToInt(Mul(a, Set(16.0))), Set(0.0625)); }
  // u 2^r rounded once to a double, subnormals and zero included: u 2^r1
  // stays normal (r1 >= -1021, u >= 1/sqrt2) and the second factor rounds.
  static V ScaleRounded(V u, V r) {
    const Mask normal = Ge(r, Set(-1021.0));
    if (_mm256_movemask_pd(normal) == 0xF) return Mul(u, Pow2(r));  // exact
    const V r1 = Max(r, Set(-1021.0));
    return Mul(Mul(u, Pow2(r1)), Pow2(Max(Sub(r, r1), Set(-200.0))));
  }
  static V AddWhere(Mask m, V a) { return Add(a, _mm256_and_pd(m, a)); }
  static V AndBits(V a, uint64_t bits) {
    return _mm256_and_pd(a, _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(bits))));
  }

  static Mask Lt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
  static Mask Le(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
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
  static V ExponentBitsMinus(V a, uint64_t units) {
    const __m256i bits = _mm256_and_si256(_mm256_castpd_si256(a),
                                          _mm256_set1_epi64x(0x7FF0000000000000ll));
    return _mm256_castsi256_pd(
        _mm256_sub_epi64(bits, _mm256_set1_epi64x(static_cast<long long>(units))));
  }
  static Mask SignificandIsOne(V a) {
    const __m256i fraction = _mm256_and_si256(_mm256_castpd_si256(a),
                                              _mm256_set1_epi64x(0x000FFFFFFFFFFFFFll));
    return _mm256_castsi256_pd(_mm256_cmpeq_epi64(fraction, _mm256_setzero_si256()));
  }

  // Finite a: the exponent as an integral double, -inf for zero (a
  // subnormal is first scaled into the normal range), and the significand in
  // [1, 2) with a's sign, a zero for zero.
  static V Exponent(V a) {
    const Mask tiny = Lt(Abs(a), Set(0x1p-1022));
    const V normal = Select(tiny, Mul(a, Set(0x1p64)), a);
    const __m256i biased = _mm256_and_si256(_mm256_srli_epi64(_mm256_castpd_si256(normal), 52),
                                            _mm256_set1_epi64x(0x7FF));
    // The biased exponent as the low bits of 2^52, then unbiased exactly.
    const V e = Sub(_mm256_castsi256_pd(_mm256_or_si256(biased, _mm256_castpd_si256(Set(0x1p52)))),
                    Set(0x1p52 + 1023));
    return Select(Eq(a, Zero()), Set(-__builtin_inf()), Sub(e, Select(tiny, Set(64.0), Zero())));
  }
  static V Significand(V a) {
    const V normal = Select(Lt(Abs(a), Set(0x1p-1022)), Mul(a, Set(0x1p64)), a);
    return Select(Eq(a, Zero()), a, _mm256_or_pd(AndBits(normal, 0x800FFFFFFFFFFFFFull), Set(1.0)));
  }
  // a * 2^k for integral k in -1022 .. 1023.
  static V Scale(V a, V k) { return Mul(a, Pow2(k)); }
  static V Pow2(V k) {
    // k + 1023 in the low bits of 1.5 * 2^52, shifted into the exponent.
    const __m256i bits = _mm256_castpd_si256(Add(k, Set(0x1.8p52 + 1023)));
    return _mm256_castsi256_pd(_mm256_slli_epi64(bits, 52));
  }
};
