// The lane operations that AVX2 and SSE2 have no instruction for, built once
// from their double operations and three bit operations of the base:
//   OrBits(a, bits), ShiftLeft52(a) (each 64-bit lane shifted left by 52),
//   ExponentField(a) (the biased exponent of a as the low bits of 2^52).
// Included inside a per-target namespace, after the base.

template <class Base>
struct LanesFromBits : Base {
  using V = typename Base::V;
  using Mask = typename Base::Mask;
  using Base::Add;
  using Base::Eq;
  using Base::Ge;
  using Base::Lt;
  using Base::Max;
  using Base::Mul;
  using Base::Select;
  using Base::Set;
  using Base::Sub;
  using Base::Zero;

  // a + b in the lanes of m, a elsewhere: adding +0 leaves the engine's
  // sums (+0 or more, or NaN) unchanged, bit for bit.
  static V AddWhere(Mask m, V a, V b) { return Add(a, Select(m, b, Zero())); }
  // Finite a: the exponent as an integral double, -inf for zero (a subnormal
  // is first scaled into the normal range), and the significand in [1, 2)
  // with a's sign, a zero for zero.
  static V Exponent(V a) {
    const Mask tiny = Lt(Base::Abs(a), Set(0x1p-1022));
    const V e = Sub(Base::ExponentField(Select(tiny, Mul(a, Set(0x1p64)), a)), Set(0x1p52 + 1023));
    return Select(Eq(a, Zero()), Set(-__builtin_inf()), Sub(e, Select(tiny, Set(64.0), Zero())));
  }
  static V Significand(V a) {
    const V normal = Select(Lt(Base::Abs(a), Set(0x1p-1022)), Mul(a, Set(0x1p64)), a);
    return Select(Eq(a, Zero()), a,
                  Base::OrBits(Base::AndBits(normal, 0x800FFFFFFFFFFFFFull), 0x3FF0000000000000ull));
  }

  // 2^k for integral k in -1022 .. 1023: k + 1023 in the low bits of
  // 1.5 * 2^52, shifted into the exponent.
  static V Pow2(V k) { return Base::ShiftLeft52(Add(k, Set(0x1.8p52 + 1023))); }
  // a * 2^k for integral k in -1022 .. 1023.
  static V Scale(V a, V k) { return Mul(a, Pow2(k)); }
  // u 2^r rounded once to a double, subnormals and zero included: u 2^r1
  // stays normal (r1 >= -1021, u >= 1/sqrt2) and the second factor rounds.
  static V ScaleRounded(V u, V r) {
    if (Base::All(Ge(r, Set(-1021.0)))) return Mul(u, Pow2(r));  // exact
    const V r1 = Max(r, Set(-1021.0));
    return Mul(Mul(u, Pow2(r1)), Pow2(Max(Sub(r, r1), Set(-200.0))));
  }
};
