// e^-D for a vector of distances, with the bits of the exact evaluation
// (WeightOfDistance): the same x, r, f and u, computed in a few dozen double
// operations with two tests that prove each lane's rounding; a lane that
// fails a test, about one in three thousand, takes the exact integer path.
// Generic over the lane type; included inside the per-target namespace.

struct FastWeightConstants {
  // log2(e) to 64 bits (0xB8AA3B295C17F0BC * 2^-63) = high + low: high its
  // leading 53 bits, low the other 11 (188 * 2^-63), both exact doubles.
  static constexpr double kLog2eHigh = 0x1.71547652b82fep+0;
  static constexpr double kLog2eLow = 0x1.78p-56;
  // ln 2 = high + low to about 2^-108.
  static constexpr double kLn2High = 0x1.62e42fefa39efp-1;
  static constexpr double kLn2Low = 0x1.abc9e3b39803fp-56;
  // 1/k! for k = 3 .. 9, each rounded to a double.
  static constexpr double kInverseFactorial[10] = {
      0, 0, 0, 0x1.5555555555555p-3, 0x1.5555555555555p-5, 0x1.1111111111111p-7,
      0x1.6c16c16c16c17p-10, 0x1.a01a01a01a01ap-13, 0x1.a01a01a01a01ap-16,
      0x1.71de3a556c734p-19};
};

// 2^(j/16) for j = -8 .. 7 as a double-double, to about 2^-106.
alignas(64) inline constexpr double kExp2TableHigh[16] = {
    0x1.6a09e667f3bcdp-1, 0x1.7a11473eb0187p-1, 0x1.8ace5422aa0dbp-1, 0x1.9c49182a3f090p-1,
    0x1.ae89f995ad3adp-1, 0x1.c199bdd85529cp-1, 0x1.d5818dcfba487p-1, 0x1.ea4afa2a490dap-1,
    0x1.0000000000000p+0, 0x1.0b5586cf9890fp+0, 0x1.172b83c7d517bp+0, 0x1.2387a6e756238p+0,
    0x1.306fe0a31b715p+0, 0x1.3dea64c123422p+0, 0x1.4bfdad5362a27p+0, 0x1.5ab07dd485429p+0};
alignas(64) inline constexpr double kExp2TableLow[16] = {
    -0x1.bdd3413b26456p-55, -0x1.41577ee04992fp-56, 0x1.6e9f156864b27p-55,
    0x1.c7c46b071f2bep-57,  0x1.7a1cd345dcc81p-55,  0x1.11065895048ddp-56,
    0x1.2ed02d75b3707p-56,  -0x1.e9c23179c2893p-55, 0.0,
    0x1.8a62e4adc610bp-54,  -0x1.19041b9d78a76p-55, 0x1.9b07eb6c70573p-54,
    0x1.6f46ad23182e4p-55,  0x1.ada0911f09ebcp-55,  0x1.d4397afec42e2p-56,
    0x1.6324c054647adp-54};

// u = 1 + (2^f - 1 rounded to 64 bits), rounded to 53 bits, for |f| <= 1/2,
// and the lanes where that is proven; the others hold a near value.
template <class L>
struct FastOnePlusV {
  typename L::V value;
  typename L::Mask decided;
};

template <class L>
FastOnePlusV<L> FastOnePlus(typename L::V f) {
  using V = typename L::V;
  using Mask = typename L::Mask;
  using C = FastWeightConstants;

  // 2^f = 2^(j/16) 2^z with j = round(16 f) and z = f - j/16 (exact: z is a
  // multiple of ulp(x) and |z| <= 1/32). j = 8 uses 2^(-8/16) doubled.
  const V j = L::RoundToInt(L::Mul(f, L::Set(16.0)));
  const V z = L::Sub(f, L::Mul(j, L::Set(0.0625)));
  const Mask wrap = L::Eq(j, L::Set(8.0));
  const V index = L::Select(wrap, L::Zero(), L::Add(j, L::Set(8.0)));
  V t_high = L::Lookup16(kExp2TableHigh, index);
  V t_low = L::Lookup16(kExp2TableLow, index);
  t_high = L::Select(wrap, L::Add(t_high, t_high), t_high);
  t_low = L::Select(wrap, L::Add(t_low, t_low), t_low);

  // 2^z - 1 = e^a - 1 with a = z ln2, |a| <= 0.02167, as e_high + e_low:
  // a = a_high + a_low exactly but for 2^-106 |a|; a^2/2 from the exact
  // square; the terms a^3/3! .. a^9/9! in plain doubles on a_high.
  const V a_high = L::Mul(z, L::Set(C::kLn2High));
  const V a_low = L::Add(L::ProductError(z, L::Set(C::kLn2High), a_high),
                         L::Mul(z, L::Set(C::kLn2Low)));
  const V square = L::Mul(a_high, a_high);
  const V square_low =
      L::Add(L::ProductError(a_high, a_high, square), L::Mul(L::Add(a_high, a_high), a_low));
  const V half_square = L::Mul(square, L::Set(0.5));
  V tail = L::Set(C::kInverseFactorial[9]);
  for (int k = 8; k >= 3; --k) tail = L::MulAdd(tail, a_high, L::Set(C::kInverseFactorial[k]));
  tail = L::Mul(L::Mul(square, a_high), tail);
  const V e_high = L::Add(a_high, half_square);  // |a_high| >= a^2/2: exact error below
  const V e_error = L::Sub(half_square, L::Sub(e_high, a_high));
  const V e_low = L::Add(L::Add(L::Add(e_error, a_low), L::Mul(square_low, L::Set(0.5))), tail);

  // V = T (1 + E) = v_high + v_low, the small terms first.
  const V m = L::Mul(t_high, e_high);
  const V m_error = L::ProductError(t_high, e_high, m);
  const V v_high = L::Add(t_high, m);  // |t_high| >= |m|: exact error below
  const V v_error = L::Sub(m, L::Sub(v_high, t_high));
  const V small = L::Add(L::Add(L::Add(v_error, m_error), t_low), L::Mul(t_low, e_high));
  const V v_low = L::Add(small, L::Mul(t_high, e_low));

  // The error bound. Of 2^z - 1: truncation after a^9 below 2^-77; the
  // a_high for a in the terms from a^3 on, 2^-53 |a| |a|^2/2 < 2^-70.5;
  // their evaluation (rounded coefficients, Horner steps, fused or not)
  // below 8 * 2^-53 * 1.7e-6 < 2^-69.2; the sum e_low, three roundings of
  // at most 2^-53 * 1.7e-6 each, < 2^-70.1; the rest below 2^-100. Together
  // < 2^-68.1, times |T| <= 2^0.5, plus the two roundings of T e_low and of
  // v_low (2^-53 * 2.4e-6 each) and the table's 2^-106: |V - 2^f| < 2^-67.
  // u = round53(1 + g64) with |g64 - (2^f - 1)| <= ulp64(g)/2 <= 2^-66, so
  // when V lies farther than 2^-67 + 2^-66 < 2^-65 from every midpoint of
  // the steps of u, 1 + g64 rounds as V does. t = V - u_c, to 2^-105.
  const V u_candidate = L::Add(v_high, v_low);
  const V t = L::Add(L::Sub(v_high, u_candidate), v_low);
  const Mask step_above_one = L::Or(L::Gt(u_candidate, L::Set(1.0)),
                                    L::And(L::Eq(u_candidate, L::Set(1.0)),
                                           L::Ge(t, L::Zero())));
  const V half_step = L::Select(step_above_one, L::Set(0x1p-53), L::Set(0x1p-54));
  return {u_candidate, L::Gt(L::Sub(half_step, L::Abs(t)), L::Set(0x1p-65))};

}

// The weight of a distance as u 2^r: u a double (1 for D < 2^-60, 0 for
// D >= 2^14, NaN for D = +inf or NaN), r an integral double.
template <class L>
struct WeightFactorsV {
  typename L::V u;
  typename L::V r;
};

template <class L>
WeightFactorsV<L> FastWeight(typename L::V distance, int64_t* undecided_count = nullptr) {
  using V = typename L::V;
  using Mask = typename L::Mask;
  using C = FastWeightConstants;

  // The cases WeightOfDistance settles before any arithmetic.
  const Mask not_finite = L::Not(L::IsFinite(distance));  // +inf or NaN: w is NaN
  const Mask below = L::Lt(distance, L::Set(0x1p-60));     // w = 1
  const Mask above = L::AndNot(not_finite, L::Ge(distance, L::Set(0x1p14)));  // w = 0
  const Mask regular = L::Not(L::Or(not_finite, L::Or(below, above)));
  // The other lanes compute on a harmless stand-in, so that nothing here
  // raises a floating-point flag.
  const V d = L::Select(regular, distance, L::Set(1.0));

  // X = D log2(e) rounded once to 53 bits. D * high + D * low is the exact
  // product (to within the dropped error of D * low, |e2| <= 2^-106 D);
  // p1 + e1 is exact, s = e1 + q and X = p1 + s are rounded, and
  // rem = (p1 - X) + s estimates the exact product minus X. With
  // u = ulp(X): |p1 - X| <= 2u, |s| <= 4u, and the error of rem against the
  // exact D log2(e) - X is below 2^-53 |s| + |e2| + 2^-53 |rem| < 2^-48 u.
  // So X is the correctly rounded product when |rem| + 2^-48 u < u / 2; we
  // ask |rem| < (1 - 2^-45) u / 2 and, since the step below X is half as
  // large when X is a power of two, reject those.
  const V p1 = L::Mul(d, L::Set(C::kLog2eHigh));
  const V e1 = L::ProductError(d, L::Set(C::kLog2eHigh), p1);
  const V q = L::Mul(d, L::Set(C::kLog2eLow));
  const V s = L::Add(e1, q);
  const V big_x = L::Add(p1, s);
  const V rem = L::Add(L::Sub(p1, big_x), s);
  const V exponent_of_x = L::AndBits(big_x, 0x7FF0000000000000ull);
  const V half_ulp = L::Mul(exponent_of_x, L::Set(0x1p-53));
  const Mask x_decided = L::AndNot(L::Eq(big_x, exponent_of_x),
                                   L::Lt(L::Abs(rem), L::Mul(half_ulp, L::Set(1 - 0x1p-45))));

  const V x = L::Sub(L::Zero(), big_x);
  const V r = L::RoundToInt(x);
  const V f = L::Sub(x, r);  // exact, |f| <= 1/2

  const FastOnePlusV<L> u = FastOnePlus<L>(f);

  WeightFactorsV<L> result;
  result.u = L::Select(regular, u.value,
                       L::Select(below, L::Set(1.0),
                                 L::Select(above, L::Zero(), L::Sub(distance, distance))));
  result.r = L::Select(regular, r, L::Zero());
  const Mask undecided = L::AndNot(L::And(x_decided, u.decided), regular);
  if (L::Any(undecided)) {
    alignas(64) double lane_d[L::kWidth], lane_u[L::kWidth], lane_r[L::kWidth];
    L::Store(lane_d, distance);
    L::Store(lane_u, result.u);
    L::Store(lane_r, result.r);
    const unsigned bits = L::Bits(undecided);
    for (int l = 0; l < L::kWidth; ++l) {
      if ((bits >> l) & 1u) {
        ExactWeightParts(lane_d[l], &lane_u[l], &lane_r[l]);
        if (undecided_count != nullptr) ++*undecided_count;
      }
    }
    result.u = L::Load(lane_u);
    result.r = L::Load(lane_r);
  }
  return result;
}

// For tests: the factors of n distances (n a multiple of the width) as the
// engine computes them; returns how many lanes the fast path left to the
// exact one.
inline int64_t FastWeightFactorsOf(const double* distance, double* u, double* r, int64_t n) {
  int64_t undecided = 0;
  for (int64_t i = 0; i < n; i += Lanes::kWidth) {
    const WeightFactorsV<Lanes> w = FastWeight<Lanes>(Lanes::Load(distance + i), &undecided);
    Lanes::Store(u + i, w.u);
    Lanes::Store(r + i, w.r);
  }
  return undecided;
}

// For tests: u of n fractions by the fast path; returns how many lanes it
// left undecided, which take the exact value.
inline int64_t FastOnePlusOf(const double* f, double* u, int64_t n) {
  int64_t undecided = 0;
  for (int64_t i = 0; i < n; i += Lanes::kWidth) {
    const FastOnePlusV<Lanes> v = FastOnePlus<Lanes>(Lanes::Load(f + i));
    Lanes::Store(u + i, v.value);
    const unsigned bits = ~Lanes::Bits(v.decided) & ((1u << Lanes::kWidth) - 1);
    for (int l = 0; l < Lanes::kWidth; ++l) {
      if ((bits >> l) & 1u) {
        u[i + l] = ExactOnePlusExp2Minus1(f[i + l]);
        ++undecided;
      }
    }
  }
  return undecided;
}
