// e^-D for a vector of distances, with the bits of the exact evaluation
// (WeightOfDistance): the same x, r, f and u, computed in a few dozen double
// operations with two tests that prove each lane's rounding; a lane that
// fails a test, about one in three thousand, takes the exact integer path.
// Generic over the lane type; included inside the per-target namespace.

// The weight is evaluated for several vectors in a row; inlined, their long
// dependency chains overlap.
#define TESSARY_INLINE inline __attribute__((always_inline))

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

// Every step below is written once for a batch of N vectors, statement by
// statement, so that the independent dependency chains of the vectors
// interleave in the instruction stream.
#define TESSARY_EACH for (int n = 0; n < N; ++n)

// u = 1 + (2^f - 1 rounded to 64 bits), rounded to 53 bits, for |f| <= 1/2,
// and the lanes where that is proven; the others hold a near value.
template <class L, int N>
TESSARY_INLINE void FastOnePlus(const typename L::V (&f)[N], typename L::V (&u)[N],
                                typename L::Mask (&decided)[N]) {
  using V = typename L::V;
  using Mask = typename L::Mask;
  using C = FastWeightConstants;

  // 2^f = 2^(j/16) 2^z with j = round(16 f) and z = f - j/16 (exact: z is a
  // multiple of ulp(x) and |z| <= 1/32). j = 8 uses 2^(-8/16) doubled.
  V z[N], t_high[N], t_low[N];
  TESSARY_EACH {
    const V j_sixteenths = L::RoundToSixteenths(f[n]);
    z[n] = L::Sub(f[n], j_sixteenths);
    // Index j + 8 in 0 .. 16 as the low bits of 2^52 + j + 8, looked up
    // modulo 16: 16 reads 2^(-8/16).
    const V index = L::MulAdd(j_sixteenths, L::Set(16.0), L::Set(0x1p52 + 8.0));
    const Mask wrap = L::Eq(index, L::Set(0x1p52 + 16.0));
    t_high[n] = L::AddWhere(wrap, L::Lookup16(kExp2TableHigh, index));
    t_low[n] = L::AddWhere(wrap, L::Lookup16(kExp2TableLow, index));
  }

  // 2^z - 1 = e^a - 1 with a = z ln2, |a| <= 0.02167, as e_high + e_low:
  // a = a_high + a_low exactly but for 2^-106 |a|; a^2/2 from the exact
  // square; the terms a^3/3! .. a^9/9! in plain doubles on a_high (Estrin).
  V a_high[N], a_low[N], square[N], square_low[N], tail[N];
  TESSARY_EACH a_high[n] = L::Mul(z[n], L::Set(C::kLn2High));
  TESSARY_EACH square[n] = L::Mul(a_high[n], a_high[n]);
  TESSARY_EACH a_low[n] = L::MulAdd(z[n], L::Set(C::kLn2Low),
                                    L::ProductError(z[n], L::Set(C::kLn2High), a_high[n]));
  TESSARY_EACH {
    const V a = a_high[n], a2 = square[n];
    const V q34 = L::MulAdd(a, L::Set(C::kInverseFactorial[4]), L::Set(C::kInverseFactorial[3]));
    const V q56 = L::MulAdd(a, L::Set(C::kInverseFactorial[6]), L::Set(C::kInverseFactorial[5]));
    const V q78 = L::MulAdd(a, L::Set(C::kInverseFactorial[8]), L::Set(C::kInverseFactorial[7]));
    const V q789 = L::MulAdd(a2, L::Set(C::kInverseFactorial[9]), q78);
    const V q3456 = L::MulAdd(a2, q56, q34);
    tail[n] = L::MulAdd(L::Mul(a2, a2), q789, q3456);
  }
  TESSARY_EACH square_low[n] = L::MulAdd(L::Add(a_high[n], a_high[n]), a_low[n],
                                         L::ProductError(a_high[n], a_high[n], square[n]));
  TESSARY_EACH tail[n] = L::Mul(L::Mul(square[n], a_high[n]), tail[n]);
  V e_high[N], e_low[N];
  TESSARY_EACH {
    const V half_square = L::Mul(square[n], L::Set(0.5));
    e_high[n] = L::Add(a_high[n], half_square);  // |a_high| >= a^2/2: exact error below
    const V e_error = L::Sub(half_square, L::Sub(e_high[n], a_high[n]));
    e_low[n] = L::MulAdd(square_low[n], L::Set(0.5), L::Add(e_error, a_low[n]));
  }
  TESSARY_EACH e_low[n] = L::Add(e_low[n], tail[n]);

  // V = T (1 + E) = v_high + v_low, the small terms first.
  V v_high[N], small[N];
  TESSARY_EACH {
    const V m = L::Mul(t_high[n], e_high[n]);
    const V m_error = L::ProductError(t_high[n], e_high[n], m);
    v_high[n] = L::Add(t_high[n], m);  // |t_high| >= |m|: exact error below
    const V v_error = L::Sub(m, L::Sub(v_high[n], t_high[n]));
    small[n] = L::MulAdd(t_low[n], e_high[n], L::Add(L::Add(v_error, m_error), t_low[n]));
  }

  // The error bound. Of 2^z - 1: truncation after a^9 below 2^-77; the
  // a_high for a in the terms from a^3 on, 2^-53 |a| |a|^2/2 < 2^-70.5;
  // their evaluation (rounded coefficients, Estrin's steps) below
  // 8 * 2^-53 * 1.7e-6 < 2^-69.2; the sum e_low, three roundings of at most
  // 2^-53 * 1.7e-6 each, < 2^-70.1; the rest below 2^-100. Together
  // < 2^-68.1, times |T| <= 2^0.5, plus the two roundings of T e_low and of
  // v_low (2^-53 * 2.4e-6 each) and the table's 2^-106: |V - 2^f| < 2^-67.
  // Each MulAdd here is fused or not, as the lanes have it: a fused one
  // rounds once where the bound counts two roundings.
  // u = round53(1 + g64) with |g64 - (2^f - 1)| <= ulp64(g)/2 <= 2^-66, so
  // when V lies farther than 2^-67 + 2^-66 < 2^-65 from every midpoint of
  // the steps of u, 1 + g64 rounds as V does.
  TESSARY_EACH {
    const V v_low = L::MulAdd(t_high[n], e_low[n], small[n]);
    // V + 2^-65 and V - 2^-65 (v_low +- 2^-65 rounded, to within 2^-71)
    // round to the same double only if no midpoint of the steps of u lies
    // between them, whatever the step (2^-52 above 1, 2^-53 below).
    const V above = L::Add(v_high[n], L::Add(v_low, L::Set(0x1p-65)));
    const V below = L::Add(v_high[n], L::Sub(v_low, L::Set(0x1p-65)));
    u[n] = above;
    decided[n] = L::Eq(above, below);
  }
}

// The weight of a distance as u 2^r: u a double (1 for D < 2^-60, 0 for
// D >= 2^14, NaN for D = +inf or NaN), r an integral double.
template <class L>
struct WeightFactorsV {
  typename L::V u;
  typename L::V r;
};

template <class L, int N>
TESSARY_INLINE void FastWeights(const typename L::V (&distance)[N], WeightFactorsV<L> (&w)[N],
                                int64_t* undecided_count = nullptr) {
  using V = typename L::V;
  using Mask = typename L::Mask;
  using C = FastWeightConstants;

  // 2^-60 <= D < 2^14 (false for NaN); WeightOfDistance settles the other
  // cases before any arithmetic. Those lanes compute on a harmless
  // stand-in, so that nothing here raises a floating-point flag.
  Mask regular[N];
  V d[N];
  bool all_regular = true;
  TESSARY_EACH {
    regular[n] = L::And(L::Ge(distance[n], L::Set(0x1p-60)), L::Lt(distance[n], L::Set(0x1p14)));
    all_regular = all_regular && L::All(regular[n]);
  }
  TESSARY_EACH d[n] = all_regular ? distance[n] : L::Select(regular[n], distance[n], L::Set(1.0));

  // x = -D log2(e) rounded once to 53 bits, from the negated constant.
  // D * high + D * low is the exact product (to within the dropped error of
  // D * low, |e2| <= 2^-106 D); p1 + e1 is exact, s = e1 + D * low (fused
  // or not) and x = p1 + s are rounded, and rem = (p1 - x) + s estimates the
  // exact product minus x. With u = ulp(x): |p1 - x| <= 2u, |s| <= 4u, and the error of rem
  // against the exact product minus x is below 2^-53 |s| + |e2| +
  // 2^-53 |rem| < 2^-48 u. So x is the correctly rounded product when
  // |rem| + 2^-48 u < u / 2; we ask |rem| < (1 - 2^-45) u / 2 and, since the
  // step below |x| is half as large when |x| is a power of two, reject those.
  V x[N], f[N];
  Mask x_decided[N];
  TESSARY_EACH {
    const V p1 = L::Mul(d[n], L::Set(-C::kLog2eHigh));
    const V e1 = L::ProductError(d[n], L::Set(-C::kLog2eHigh), p1);
    const V s = L::MulAdd(d[n], L::Set(-C::kLog2eLow), e1);
    x[n] = L::Add(p1, s);
    const V rem = L::Add(L::Sub(p1, x[n]), s);
    // (1 - 2^-45) u / 2 from the bits of x: its exponent less 53, less 128
    // units of the significand.
    const V threshold = L::ExponentBitsMinus(x[n], (uint64_t{53} << 52) + 128);
    x_decided[n] = L::AndNot(L::SignificandIsOne(x[n]), L::Lt(L::Abs(rem), threshold));
  }
  TESSARY_EACH {
    w[n].r = L::RoundToInt(x[n]);
    f[n] = L::Sub(x[n], w[n].r);  // exact, |f| <= 1/2
  }

  V u[N];
  Mask u_decided[N];
  FastOnePlus<L, N>(f, u, u_decided);
  TESSARY_EACH w[n].u = u[n];

  if (!all_regular) {
    TESSARY_EACH {
      const Mask below = L::Lt(distance[n], L::Set(0x1p-60));  // w = 1
      const Mask above =
          L::And(L::IsFinite(distance[n]), L::Ge(distance[n], L::Set(0x1p14)));  // w = 0
      // +inf and NaN give NaN, as -inf - (-inf) does in the fraction.
      const V special = L::Select(below, L::Set(1.0),
                                  L::Select(above, L::Zero(), L::Sub(distance[n], distance[n])));
      w[n].u = L::Select(regular[n], w[n].u, special);
      w[n].r = L::Select(regular[n], w[n].r, L::Zero());
    }
  }
  TESSARY_EACH {
    const Mask undecided = L::AndNot(L::And(x_decided[n], u_decided[n]), regular[n]);
    if (L::Any(undecided)) {
      alignas(64) double lane_d[L::kWidth], lane_u[L::kWidth], lane_r[L::kWidth];
      L::Store(lane_d, distance[n]);
      L::Store(lane_u, w[n].u);
      L::Store(lane_r, w[n].r);
      const unsigned bits = L::Bits(undecided);
      for (int l = 0; l < L::kWidth; ++l) {
        if ((bits >> l) & 1u) {
          ExactWeightParts(lane_d[l], &lane_u[l], &lane_r[l]);
          if (undecided_count != nullptr) ++*undecided_count;
        }
      }
      w[n].u = L::Load(lane_u);
      w[n].r = L::Load(lane_r);
    }
  }
}

// For tests: the factors of n distances (n a multiple of the width) as the
// engine computes them; returns how many lanes the fast path left to the
// exact one.
inline int64_t FastWeightFactorsOf(const double* distance, double* u, double* r, int64_t n) {
  int64_t undecided = 0;
  for (int64_t i = 0; i < n; i += Lanes::kWidth) {
    const Lanes::V d[1] = {Lanes::Load(distance + i)};
    WeightFactorsV<Lanes> w[1];
    FastWeights<Lanes, 1>(d, w, &undecided);
    Lanes::Store(u + i, w[0].u);
    Lanes::Store(r + i, w[0].r);
  }
  return undecided;
}

// For tests: u of n fractions by the fast path; returns how many lanes it
// left undecided, which take the exact value.
inline int64_t FastOnePlusOf(const double* f, double* u, int64_t n) {
  int64_t undecided = 0;
  for (int64_t i = 0; i < n; i += Lanes::kWidth) {
    const Lanes::V fraction[1] = {Lanes::Load(f + i)};
    Lanes::V value[1];
    Lanes::Mask decided[1];
    FastOnePlus<Lanes, 1>(fraction, value, decided);
    Lanes::Store(u + i, value[0]);
    const unsigned bits = ~Lanes::Bits(decided[0]) & ((1u << Lanes::kWidth) - 1);
    for (int l = 0; l < Lanes::kWidth; ++l) {
      if ((bits >> l) & 1u) {
        u[i + l] = ExactOnePlusExp2Minus1(f[i + l]);
        ++undecided;
      }
    }
  }
  return undecided;
}
