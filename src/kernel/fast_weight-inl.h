// e^-D for a vector of distances, with the bits of the exact evaluation
// (WeightOfDistance): the same x and the same weight u 2^r. A short
// evaluation of 2^f (QuickExp2, about 27 vector operations) with a rounding
// test decides all but one lane in 400 to 500; a vector (or, on lanes that
// prefer it, a batch) with a lane it leaves undecided runs the precise one
// (FastExp2), whose test leaves one lane in 8,000 (AVX-512, AVX2; one in
// 2,500 with SSE2) to the exact integer path.
// Generic over the lane type; included inside a target's namespace. The
// exact evaluation it falls back to is the kernel's (ExactWeightParts,
// ExactOnePlusExp2Minus1), compiled without any target's instructions.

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
  // (e^a - 1 - a - a^2/2) / a^3 for |a| <= r = ln2/32 by the polynomial of
  // degree 5 that interpolates it at the six Chebyshev nodes, coefficients
  // rounded to doubles (near 1/3! .. 1/8!). Its error is below
  // 2 (r/2)^6 / 6! * max|P^(6)| <= 2 (r/2)^6 / 6! * 1.01/504 < 9e-18.
  // fast_weight_constants.py regenerates kTail and the 2^(j/16) table below
  // and checks the bound of FastExp2 against kTestHalfWidth (a test runs it).
  static constexpr double kTail[6] = {0x1.5555555555556p-3,  0x1.5555555555555p-5,
                                      0x1.11111110e10a8p-7,  0x1.6c16c16bf055cp-10,
                                      0x1.a01b0c2edab7cp-13, 0x1.a01ad6df0f661p-16};
  // The half-width of QuickExp2's rounding test, one rounding per MulAdd or
  // two; fast_weight_constants.py checks each against the bound of every
  // table entry.
  static constexpr double kQuickHalfWidthFused = 0x1p-62;
  static constexpr double kQuickHalfWidthUnfused = 0x1.4p-62;
};

// 2^(j/16) for j = 0 .. 15 as a double-double, to about 2^-106.
alignas(64) inline constexpr double kExp2TableHigh[16] = {
    0x1.0000000000000p+0, 0x1.0b5586cf9890fp+0, 0x1.172b83c7d517bp+0, 0x1.2387a6e756238p+0,
    0x1.306fe0a31b715p+0, 0x1.3dea64c123422p+0, 0x1.4bfdad5362a27p+0, 0x1.5ab07dd485429p+0,
    0x1.6a09e667f3bcdp+0, 0x1.7a11473eb0187p+0, 0x1.8ace5422aa0dbp+0, 0x1.9c49182a3f090p+0,
    0x1.ae89f995ad3adp+0, 0x1.c199bdd85529cp+0, 0x1.d5818dcfba487p+0, 0x1.ea4afa2a490dap+0};
alignas(64) inline constexpr double kExp2TableLow[16] = {
    0.0,                    0x1.8a62e4adc610bp-54,  -0x1.19041b9d78a76p-55, 0x1.9b07eb6c70573p-54,
    0x1.6f46ad23182e4p-55,  0x1.ada0911f09ebcp-55,  0x1.d4397afec42e2p-56,  0x1.6324c054647adp-54,
    -0x1.bdd3413b26456p-54, -0x1.41577ee04992fp-55, 0x1.6e9f156864b27p-54,  0x1.c7c46b071f2bep-56,
    0x1.7a1cd345dcc81p-54,  0x1.11065895048ddp-55,  0x1.2ed02d75b3707p-55,  -0x1.e9c23179c2893p-54};
// ln(2^(j/16) / kExp2TableHigh[j]), |s_j| < 2^-53.4: the high part's own
// rounding as a shift of the exponent, 2^(j/16) e^a = kExp2TableHigh[j]
// e^(a + s_j), so that QuickExp2 carries one table value and no low part.
alignas(64) inline constexpr double kExp2TableShift[16] = {
    0.0,                    0x1.79aa65d837b6cp-54,  -0x1.01b15eaa59348p-55, 0x1.68efde3a8a894p-54,
    0x1.34d754db0abb6p-55,  0x1.59f48a72a4c6dp-55,  0x1.690cebb7aafb0p-56,  0x1.063e1e21c5409p-54,
    -0x1.3b3efbf5e2229p-54, -0x1.b32dcb94da51dp-56, 0x1.db72fc1f0eab4p-55,  0x1.1affc2b91ce27p-56,
    0x1.c1a7792cb3387p-55,  0x1.36eae30af0cb3p-56,  0x1.4a385a63d07a7p-56,
    -0x1.ff7128fd391f1p-55};
// The half-width w of the rounding test by j (see FastExp2), for lanes that
// look it up; each is above the bound of its entry by 9% or more.
alignas(64) inline constexpr double kTestHalfWidth[16] = {
    0x1.4p-68, 0x1.2p-67, 0x1.2p-67, 0x1.ap-67, 0x1.ap-67, 0x1.6p-66, 0x1.6p-66, 0x1.6p-66,
    0x1.4p-65, 0x1.4p-65, 0x1.6p-66, 0x1.8p-66, 0x1.8p-66, 0x1.8p-66, 0x1.0p-66, 0x1.0p-66};

// Every step below is written once for a batch of N vectors, statement by
// statement, so that the independent dependency chains of the vectors
// interleave in the instruction stream; unrolled, so that they stay in
// registers.
#define TESSARY_EACH _Pragma("GCC unroll 8") for (int n = 0; n < N; ++n)

// a * b + c = high + low to about 2^-106 |high|, for |a * b| <= |c| / 32.
template <class L>
TESSARY_INLINE void MulAddTwo(typename L::V a, typename L::V b, typename L::V c,
                              typename L::V& high, typename L::V& low) {
  if constexpr (L::kFusedMulAdd) {
    high = L::MulAdd(a, b, c);
    low = L::MulAdd(a, b, L::Sub(c, high));  // c - high is exact
  } else {
    const typename L::V p = L::Mul(a, b);
    high = L::Add(c, p);
    low = L::Add(L::Sub(p, L::Sub(high, c)), L::ProductError(a, b, p));
  }
}

// k = round(16 x) in the low bits of 1.5 * 2^52 + k, returned; x = r + j/16
// + z with r = floor(k/16), j = k - 16 r in 0 .. 15 (the low four bits, which
// the lookups read) and z = x - k/16, exact with |z| <= 1/32. So 2^(x - r) =
// 2^(j/16) 2^z. x - r is f or, where f < -1/32, f + 1.
template <class L>
TESSARY_INLINE typename L::V ReduceExp2(typename L::V x, typename L::V& z, typename L::V& r) {
  constexpr double kShifter = 0x1.8p52;  // adding it rounds to an integer
  const typename L::V k_bits = L::MulAdd(x, L::Set(16.0), L::Set(kShifter));
  const typename L::V k_sixteenths =
      L::MulAdd(k_bits, L::Set(0.0625), L::Set(-kShifter * 0.0625));
  z = L::Sub(x, k_sixteenths);
  // Where scaling by 2^r floors r itself, r is left as k/16.
  r = L::kScaleFloorsExponent ? k_sixteenths : L::FloorOfSixteenths(k_sixteenths);
  return k_bits;
}

// kTail's polynomial at a by Horner's scheme: (e^a - 1 - a - a^2/2) / a^3.
template <class L>
TESSARY_INLINE typename L::V TailOf(typename L::V a) {
  typename L::V tail = L::Set(FastWeightConstants::kTail[5]);
  for (int k = 4; k >= 0; --k) tail = L::MulAdd(a, tail, L::Set(FastWeightConstants::kTail[k]));
  return tail;
}

// 2^x = u 2^r for |x| < 2^15, with the bits of the exact evaluation:
// u 2^r equals round53(1 + round64(2^f - 1)) 2^round(x), f = x - round(x),
// in the lanes marked decided; the others hold a near value. r is integral
// and u in (0.97, 2): r is floor(k/16) below, one less than round(x) where
// f < -1/32, and u then twice the exact path's u.
template <class L, int N>
TESSARY_INLINE void FastExp2(const typename L::V (&x)[N], typename L::V (&u)[N],
                             typename L::V (&r)[N], typename L::Mask (&decided)[N]) {
  using V = typename L::V;
  using C = FastWeightConstants;

  // The error of each step follows it, as a bound on its absolute error, for
  // one rounding per MulAdd (AVX2, AVX-512) and, after "/", two (SSE2).
  // fast_weight_constants.py adds them up the same way.
  //
  // The reduction: no error (k, r and z are exact; T = t_high + t_low is
  // 2^(j/16) to 2^-106 T).
  V z[N], t_high[N], t_low[N], half_width[N];
  TESSARY_EACH {
    const V k_bits = ReduceExp2<L>(x[n], z[n], r[n]);
    t_high[n] = L::template Lookup16<kExp2TableHigh>(k_bits);
    t_low[n] = L::template Lookup16<kExp2TableLow>(k_bits);
    if constexpr (L::kPermuteLookup) {
      half_width[n] = L::template Lookup16<kTestHalfWidth>(k_bits);
    } else {  // j >= 8 exactly where 2^(j/16) > 1.4
      half_width[n] = L::Select(L::Gt(t_high[n], L::Set(1.4)), L::Set(0x1p-64), L::Set(0x1p-65));
    }
  }

  // 2^z = e^a with a = z ln2 = a_high + a_low, |a| <= ln2/32 < 2^-5.52, as
  // e^a_high (1 + a_low). e^a_high - 1 = e_high + e_low: a_high +
  // a_high^2/2 exactly as e_high + e_error, and the rest, a_high^3 times a
  // polynomial in plain doubles (Horner's scheme), |e_low| < 1.74e-6.
  V a_high[N], a_low[N], e_high[N], e_error[N], e_low[N];
  TESSARY_EACH a_high[n] = L::Mul(z[n], L::Set(C::kLn2High));
  // a_low: z kLn2Low + the exact error of a_high, rounded at |a_low| <=
  // 2^-58.5. a = z ln2 to 2^-109 (ln 2 itself to 2^-108, times |z|).
  TESSARY_EACH a_low[n] = L::MulAdd(z[n], L::Set(C::kLn2Low),
                                    L::ProductError(z[n], L::Set(C::kLn2High), a_high[n]));
  TESSARY_EACH {
    const V a = a_high[n];
    // The polynomial: 2^-73.2 at a^3 size (interpolation, see kTail).
    // Horner: the coefficients rounded (1 unit), its steps (1 / 2 units;
    // earlier steps' errors shrink by |a| each time), the cube (2 units),
    // the product a^3 tail (0 / 1): within 8 units of |a^3 tail| < 1.74e-6,
    // 2^-69.2.
    const V tail = TailOf<L>(a);
    // a + a^2/2 = e_high + e_error to 2^-106 |e_high|: 2^-110.5.
    MulAddTwo<L>(a, L::Mul(a, L::Set(0.5)), a, e_high[n], e_error[n]);
    // e_low rounded at its size: 2^-72.2 / 2^-71.2.
    e_low[n] = L::MulAdd(L::Mul(L::Mul(a, a), a), tail, e_error[n]);
  }
  // Dropped: a_low e_low and a_low^2/2, 2^-77.7.
  // E, the error of e_high + e_low (and a_low) as e^a - 1, all the above:
  // 2^-68.9 / 2^-68.8 (1.8e-21 / 2.0e-21).

  // V = 2^(j/16) e^a = v_high + v_low: t_high (1 + e_high) exactly (to
  // 2^-105 T), and the small terms t_high e_low + (t_low + t_high a_low)
  // (1 + e_high) + v_error, whose roundings below that of v_low itself are
  // within 2^-104 T.
  V v_high[N], v_error[N];
  TESSARY_EACH MulAddTwo<L>(t_high[n], e_high[n], t_high[n], v_high[n], v_error[n]);

  // |V - 2^(x - r)| < eps_j = T E (e^a - 1 scaled by the table)
  //   + 2^-106 T (the table) + (1 / 2) 2^-53 |v_low| (v_low rounded, below,
  //   |v_low| < T 1.8e-6) + |t_low| 1.74e-6 (t_low e_low dropped, below
  //   2^-72.2), T = 2^(j/16): from 2^-68.8 / 2^-68.5 at j = 0 to
  //   2^-67.8 / 2^-67.5 at j = 15.
  //
  // The test: u = round53(1 + g64) with |g64 - g| <= H, half a 64-bit step
  // of g = 2^f - 1: H = 2^-66 for |g| in [1/4, 1/2), less for smaller g.
  // Where x - r = f, 1 + g64 lies within eps_j + H of V, so when V - w and
  // V + w round to the same double, with w above that bound, so does
  // 1 + g64, and u is that double. Where x - r = f + 1 (j >= 8), V = 2 * 2^f
  // and 1 + g64 counts twice: w must exceed eps_j + 2H. v_low +- w is
  // rounded, to within 2^-53 (|v_low| + w). The bound over the f that reach
  // entry j, all told: from 2^-68.2 (j = 0) to 2^-64.8 (j = 8, 9).
  // kTestHalfWidth[j] exceeds it by 9% to 40%; without the lookup, w = 2^-65
  // for j <= 7 and 2^-64 for j >= 8, by 58% or more.
  TESSARY_EACH {
    const V low_factor = L::MulAdd(t_high[n], a_low[n], t_low[n]);
    const V v_low = L::MulAdd(t_high[n], e_low[n],
                              L::MulAdd(low_factor, e_high[n], L::Add(v_error[n], low_factor)));
    const V above = L::Add(v_high[n], L::Add(v_low, half_width[n]));
    const V below = L::Add(v_high[n], L::Sub(v_low, half_width[n]));
    u[n] = above;
    decided[n] = L::Eq(above, below);
  }
}

// FastExp2's result in fewer operations, with a wider rounding test that
// leaves about one lane in 500 undecided (against one in 8,000): the same k,
// r and u where it decides. It needs no low part of the table and no exact
// a_high^2/2: everything beyond t_high (1 + a_high) is one plain double
// v_low near T a^2/2, rounded at 2^-66 or 2^-65.
template <class L, int N>
TESSARY_INLINE void QuickExp2(const typename L::V (&x)[N], typename L::V (&u)[N],
                              typename L::V (&r)[N], typename L::Mask (&decided)[N]) {
  using V = typename L::V;
  using C = FastWeightConstants;
  constexpr double kHalfWidth =
      L::kFusedMulAdd ? C::kQuickHalfWidthFused : C::kQuickHalfWidthUnfused;

  // As in FastExp2, each step's absolute error follows it, one rounding per
  // MulAdd and, after "/", two; fast_weight_constants.py adds them up.
  //
  // The reduction: no error. 2^(x - r) = t_high e^(a + s_j), a = z ln2,
  // s_j = kExp2TableShift[j] to 2^-107.
  V z[N], t_high[N], shift[N];
  TESSARY_EACH {
    const V k_bits = ReduceExp2<L>(x[n], z[n], r[n]);
    t_high[n] = L::template Lookup16<kExp2TableHigh>(k_bits);
    shift[n] = L::template Lookup16<kExp2TableShift>(k_bits);
  }

  // a + s_j = a_high + b to 2^-106, |a_high| <= ln2/32 < 2^-5.52 and |b| <
  // 2^-53.3: a_low as in FastExp2, then b = a_low + s_j rounded (2^-107).
  // e^(a + s_j) - 1 - a_high = b (1 + a_high) + a_high^2 R: c = b (1 +
  // a_high), b and c rounded (2^-106), R = 1/2 + a_high tail.
  V a_high[N], c[N];
  TESSARY_EACH a_high[n] = L::Mul(z[n], L::Set(C::kLn2High));
  TESSARY_EACH {
    const V a_low = L::MulAdd(z[n], L::Set(C::kLn2Low),
                              L::ProductError(z[n], L::Set(C::kLn2High), a_high[n]));
    const V b = L::Add(a_low, shift[n]);
    c[n] = L::MulAdd(b, a_high[n], b);
  }
  // Dropped: b (e^a_high - 1 - a_high) and b^2/2 (e^b), 2^-65.4 at most.
  V rest[N];
  TESSARY_EACH {
    const V a = a_high[n];
    // a^2 rounded at a^2 < 2^-11, times R < 0.504: 2^-66.0.
    const V a2 = L::Mul(a, a);
    // The tail: interpolation (2^-73.2) and Horner, within 8 units at a^3
    // size (see FastExp2): 2^-69.2.
    // R rounded at R < 0.504 (1 / 2 units), times a^2: 2^-65.1 / 2^-65.1.
    const V half_plus = L::MulAdd(a, TailOf<L>(a), L::Set(0.5));
    // rest = a^2 R + c rounded at |rest| < 2^-12: 2^-66 / 2^-65.
    rest[n] = L::MulAdd(a2, half_plus, c[n]);
  }
  // E, the error of a_high + rest as e^(a + s_j) - 1, all the above:
  // 2^-63.5 / 2^-63.2.

  // V = t_high (1 + a_high) + t_high rest = v_high + v_error + v_low:
  // v_high + v_error exactly (to 2^-105 T), v_low rounded at |v_low| <
  // T 2^-12 + 2^-53 (2^-66 for T < 1.04, else 2^-65 / 2^-64).
  // |V - 2^(x - r)| < eps_j = T E + that.
  //
  // The test as FastExp2's, with the one half-width kHalfWidth above the
  // bound eps_j + H (2H where x - r = f + 1) + the rounding of v_low +- w
  // of every entry: 2^-62.2 fused, 2^-61.8 unfused at the widest.
  TESSARY_EACH {
    V v_high, v_error;
    MulAddTwo<L>(t_high[n], a_high[n], t_high[n], v_high, v_error);
    const V v_low = L::MulAdd(t_high[n], rest[n], v_error);
    const V above = L::Add(v_high, L::Add(v_low, L::Set(kHalfWidth)));
    const V below = L::Add(v_high, L::Sub(v_low, L::Set(kHalfWidth)));
    u[n] = above;
    decided[n] = L::Eq(above, below);
  }
}

// The weight of a distance as u 2^r: u a double (1 for D < 2^-60, 0 for
// D >= 2^14, NaN for D = +inf or NaN), r an integral double. Where u comes
// from QuickExp2 or FastExp2, it may be twice the exact path's u with r one
// less: the same weight.
template <class L>
struct WeightFactorsV {
  typename L::V u;
  typename L::V r;
};

// Where QuickExp2 left a lane of the batch undecided: FastExp2 for the
// batch, whose u replaces the undecided lanes' (both have the same r), and
// whose test decides most of them. The quick test leaves one lane in 400 to
// 500, so a vector of 8 lanes comes here about once in 55, a batch of two
// about once in 28.
template <class L, int N>
TESSARY_INLINE void PreciseWhereUndecided(const typename L::V (&x)[N],
                                          const typename L::Mask (&counted)[N],
                                          typename L::V (&u)[N], typename L::Mask (&decided)[N],
                                          FastWeightCounts* counts) {
  typename L::V precise[N], r[N];
  typename L::Mask precise_decided[N];
  FastExp2<L, N>(x, precise, r, precise_decided);
  TESSARY_EACH {
    if (counts != nullptr)
      counts->quick_undecided += std::popcount(L::Bits(L::AndNot(decided[n], counted[n])));
    u[n] = L::Select(decided[n], u[n], precise[n]);
    decided[n] = L::Or(decided[n], precise_decided[n]);
  }
}

// Whether the precise evaluation runs for each vector the quick one left
// undecided rather than for the whole batch: fewer operations per fallback
// against a branch per vector; which pays depends on the lanes.
template <class L>
inline constexpr bool kPreciseByVector = [] {
  if constexpr (requires { L::kPreciseByVector; })
    return L::kPreciseByVector;
  else
    return false;
}();

template <class L, int N>
TESSARY_INLINE void FastWeights(const typename L::V (&distance)[N], WeightFactorsV<L> (&w)[N],
                                FastWeightCounts* counts = nullptr) {
  using V = typename L::V;
  using Mask = typename L::Mask;
  using C = FastWeightConstants;

  // D < 2^14 (false for NaN); WeightOfDistance settles the other cases
  // before any arithmetic. Those lanes compute on a harmless stand-in, so
  // that nothing here raises a floating-point flag. Below 2^-60, where
  // WeightOfDistance gives 1 without arithmetic, the steps below give u = 1,
  // r = 0 too, far from any rounding boundary (2^x is within 2^-59.5 of 1);
  // only below about 2^-480 can they raise a flag (a product such as a^2
  // underflows), which sends the block to the careful pass; an exact zero
  // raises none.
  Mask regular[N];
  V d[N];
  bool all_regular = true;
  TESSARY_EACH {
    regular[n] = L::Lt(distance[n], L::Set(0x1p14));
    all_regular = all_regular && L::All(regular[n]);
  }
  TESSARY_EACH d[n] = all_regular ? distance[n] : L::Select(regular[n], distance[n], L::Set(1.0));

  // x = -D log2(e) rounded once to 53 bits, from the negated constant:
  // P = D * high + D * low exactly. Two values that enclose P, each within
  // 2^-100 D of it, are rounded; when they round alike, rounding being
  // monotonic, P rounds to the same x. With FMA: D * high + t, rounded
  // once, with t = D * (low +- 2^-100) rounded (within 2^-108 D). Without:
  // p1 + e1 = D * high exactly, and p1 + s with s = e1 + D * (low +- 2^-100)
  // rounded (|s| < 2^-52 D, so within 2^-104 D).
  V x[N];
  Mask x_decided[N];
  constexpr double kAbove = -C::kLog2eLow + 0x1p-100, kBelow = -C::kLog2eLow - 0x1p-100;
  if constexpr (L::kFusedMulAdd) {
    TESSARY_EACH {
      x[n] = L::MulAdd(d[n], L::Set(-C::kLog2eHigh), L::Mul(d[n], L::Set(kAbove)));
      x_decided[n] =
          L::Eq(x[n], L::MulAdd(d[n], L::Set(-C::kLog2eHigh), L::Mul(d[n], L::Set(kBelow))));
    }
  } else {
    TESSARY_EACH {
      const V p1 = L::Mul(d[n], L::Set(-C::kLog2eHigh));
      const V e1 = L::ProductError(d[n], L::Set(-C::kLog2eHigh), p1);
      x[n] = L::Add(p1, L::MulAdd(d[n], L::Set(kAbove), e1));
      x_decided[n] = L::Eq(x[n], L::Add(p1, L::MulAdd(d[n], L::Set(kBelow), e1)));
    }
  }

  V u[N], r[N];
  Mask u_decided[N];
  QuickExp2<L, N>(x, u, r, u_decided);
  // Where a mask is a vector, each test of one is a move to a general
  // register and a branch: one test for the batch in the common case, the
  // quick evaluation's and x's together, before the rare precise
  // evaluation. Mask registers test cheaply; there the order below measured
  // faster.
  constexpr bool kOneTest = sizeof(Mask) == sizeof(V);
  if constexpr (kOneTest) {
    Mask decided = L::And(x_decided[0], u_decided[0]);
    for (int n = 1; n < N; ++n) decided = L::And(decided, L::And(x_decided[n], u_decided[n]));
    if (all_regular && L::All(decided)) {
      TESSARY_EACH {
        w[n].u = u[n];
        w[n].r = r[n];
      }
      return;
    }
  }
  if constexpr (kPreciseByVector<L>) {
    for (int n = 0; n < N; ++n) {
      if (!L::All(u_decided[n]))
        PreciseWhereUndecided<L, 1>(*reinterpret_cast<const V(*)[1]>(&x[n]),
                                    *reinterpret_cast<const Mask(*)[1]>(&regular[n]),
                                    *reinterpret_cast<V(*)[1]>(&u[n]),
                                    *reinterpret_cast<Mask(*)[1]>(&u_decided[n]), counts);
    }
  } else {
    Mask quick_decided = u_decided[0];
    for (int n = 1; n < N; ++n) quick_decided = L::And(quick_decided, u_decided[n]);
    if (!L::All(quick_decided)) PreciseWhereUndecided<L, N>(x, regular, u, u_decided, counts);
  }
  TESSARY_EACH {
    w[n].u = u[n];
    w[n].r = r[n];
  }
  if (!all_regular) {
    TESSARY_EACH {
      const Mask above = L::IsFinite(distance[n]);  // D >= 2^14: w = 0
      // +inf and NaN give NaN, as -inf - (-inf) does in the fraction.
      const V special = L::Select(above, L::Zero(), L::Sub(distance[n], distance[n]));
      w[n].u = L::Select(regular[n], w[n].u, special);
      w[n].r = L::Select(regular[n], w[n].r, L::Zero());
    }
  }
  if constexpr (!kOneTest) {
    // One test for the batch in the common case; lanes that need the exact
    // path are rare.
    Mask decided = L::And(x_decided[0], u_decided[0]);
    for (int n = 1; n < N; ++n) decided = L::And(decided, L::And(x_decided[n], u_decided[n]));
    if (all_regular && L::All(decided)) return;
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
          if (counts != nullptr) ++counts->undecided;
        }
      }
      w[n].u = L::Load(lane_u);
      w[n].r = L::Load(lane_r);
    }
  }
}

// For tests: the factors of n distances (n a multiple of the width) as the
// engine computes them, with how many lanes each evaluation left undecided.
template <class L>
FastWeightCounts FastWeightFactorsOf(const double* distance, double* u, double* r, int64_t n) {
  FastWeightCounts counts;
  for (int64_t i = 0; i < n; i += L::kWidth) {
    const typename L::V d[1] = {L::Load(distance + i)};
    WeightFactorsV<L> w[1];
    FastWeights<L, 1>(d, w, &counts);
    L::Store(u + i, w[0].u);
    L::Store(r + i, L::FloorOfSixteenths(w[0].r));
  }
  return counts;
}

// For tests: u of n fractions |f| <= 1/2 by the engine's two evaluations, in
// the exact path's form, with how many lanes each left undecided; those the
// precise one leaves take the exact value.
template <class L>
FastWeightCounts FastOnePlusOf(const double* f, double* u, int64_t n) {
  FastWeightCounts counts;
  for (int64_t i = 0; i < n; i += L::kWidth) {
    const typename L::V fraction[1] = {L::Load(f + i)};
    typename L::V value[1], exponent[1];
    typename L::Mask decided[1];
    QuickExp2<L, 1>(fraction, value, exponent, decided);
    if (!L::All(decided[0])) {
      const typename L::Mask every[1] = {L::Eq(fraction[0], fraction[0])};
      PreciseWhereUndecided<L, 1>(fraction, every, value, decided, &counts);
    }
    alignas(64) double lane_r[L::kWidth];
    L::Store(u + i, value[0]);
    L::Store(lane_r, exponent[0]);
    const unsigned bits = ~L::Bits(decided[0]) & ((1u << L::kWidth) - 1);
    for (int l = 0; l < L::kWidth; ++l) {
      if ((bits >> l) & 1u) {
        u[i + l] = ExactOnePlusExp2Minus1(f[i + l]);
        ++counts.undecided;
      } else if (lane_r[l] < 0) {
        u[i + l] *= 0.5;  // r = -1: u is twice the fraction's, exactly
      }
    }
  }
  return counts;
}
