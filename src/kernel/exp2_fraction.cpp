#include "kernel/exp2_fraction.h"

#include <bit>

#include "kernel/wide_double.h"
#include "kernel/wide_integer.h"

namespace tessary {
namespace {

constexpr int kMaxLimbs = 8;
constexpr int kMaxTerms = 100;  // enough for |y| <= 0.35 at 8 limbs

// ln 2 = 2 atanh(1/3) = sum over j >= 0 of 2 / ((2j + 1) 3^(2j + 1)),
// summed with a guard limb so that the truncated result is within one unit.
constexpr Fixed<kMaxLimbs> ComputeLn2() {
  using Guarded = Fixed<kMaxLimbs + 1>;
  Guarded power = DivideSmall(Guarded::One(), 3);  // 3^-(2j+1)
  Guarded half_sum;                                  // atanh(1/3)
  for (uint32_t j = 0; !power.IsZero(); ++j) {
    half_sum = Add(half_sum, DivideSmall(power, 2 * j + 1));
    power = DivideSmall(power, 9);
  }
  return Fixed<kMaxLimbs>::TruncatedFrom(Add(half_sum, half_sum));
}

struct InverseFactorials {
  Fixed<kMaxLimbs> value[kMaxTerms + 1];  // value[k] = 1/k!, truncated
};

constexpr InverseFactorials ComputeInverseFactorials() {
  InverseFactorials t;
  t.value[0] = Fixed<kMaxLimbs>::One();
  for (int k = 1; k <= kMaxTerms; ++k)
    t.value[k] = DivideSmall(t.value[k - 1], static_cast<uint32_t>(k));
  return t;
}

constexpr Fixed<kMaxLimbs> kLn2 = ComputeLn2();
constexpr InverseFactorials kInverseFactorials = ComputeInverseFactorials();

// How far the evaluated 2^f - 1 may lie from the true value, in units of the
// last bit of its N-limb significand. The sum of the truncation errors is
// below 2^7 units; the margin keeps a factor 64 in hand.
constexpr uint64_t kErrorMarginUnits = uint64_t{1} << 13;

// Smallest K such that the terms |y|^k / (k + 1)! beyond K are negligible at
// `bits` bits; a bound computed in doubles.
int TermsNeeded(double abs_y_bound, int bits) {
  const double negligible = Pow2(-bits - 4);
  double term = 1.0;
  int k = 1;
  while (term >= negligible && k < kMaxTerms) {
    ++k;
    term *= abs_y_bound / k;
  }
  return k;
}

// With `round_anyway`, an undecided rounding takes the nearer side of the
// evaluated value instead of failing.
template <int N>
bool TryExp2Minus1(double f, Significand64* result, bool round_anyway = false) {
  static_assert(N >= 2 && N <= kMaxLimbs);
  const WideDouble wide_f = WideDouble::FromDouble(f);
  const bool negative = f < 0;
  // |f| = F * 2^(ef - 52), F a 53-bit integer.
  const uint64_t F = (std::bit_cast<uint64_t>(wide_f.significand()) & ((uint64_t{1} << 52) - 1)) |
                     (uint64_t{1} << 52);
  const int ef = wide_f.exponent();

  // |y| = |f| ln 2: the exact (N + 1)-limb product F * L, with
  // ln 2 = L / 2^(64N - 1).
  const Fixed<N> ln2 = Fixed<N>::TruncatedFrom(kLn2);
  uint64_t product[N + 1] = {};
  uint64_t carry = 0;
  for (int i = N - 1; i >= 0; --i) {
    const U128 p = Add(MultiplyFull(F, ln2.limb[i]), U128{0, carry});
    product[i + 1] = p.lo;
    carry = p.hi;
  }
  product[0] = carry;
  // Normalise: y_mant has its top bit set and |y| = y_mant * 2^ey.
  const int lz1 = std::countl_zero(product[0]);
  Fixed<N> y_mant;
  for (int i = 0; i < N; ++i)
    y_mant.limb[i] = lz1 == 0 ? product[i]
                              : (product[i] << lz1) | (product[i + 1] >> (64 - lz1));
  const int ey = ef + 13 - lz1 - 64 * N;

  // q = (e^y - 1) / y = sum over k >= 1 of y^(k-1) / k!, by Horner in fixed
  // point. q is near 1, so its absolute error is a relative one. For y < 0
  // the terms alternate and every partial value stays positive.
  const Fixed<N> y_fixed = ShiftRight(y_mant, lz1 - 12 - ef);
  const int terms = TermsNeeded((negative ? -f : f) * 0.6932, 64 * N);
  Fixed<N> q = Fixed<N>::TruncatedFrom(kInverseFactorials.value[terms]);
  for (int k = terms - 1; k >= 1; --k) {
    const Fixed<N> c = Fixed<N>::TruncatedFrom(kInverseFactorials.value[k]);
    const Fixed<N> yq = Multiply(y_fixed, q);
    q = negative ? Subtract(c, yq) : Add(c, yq);
  }

  // |g| = |y| q, normalised to an N-limb significand g_mant.
  uint64_t g_product[2 * N];
  MultiplyLimbs<N>(y_mant.limb, q.limb, g_product);
  const int lz2 = std::countl_zero(g_product[0]);
  uint64_t g_mant[N];
  for (int i = 0; i < N; ++i)
    g_mant[i] = lz2 == 0 ? g_product[i]
                         : (g_product[i] << lz2) | (g_product[i + 1] >> (64 - lz2));

  // The rest below the top 64 bits against half a unit of the 64th bit.
  // Undecided when within the error margin of that half.
  const bool rest_at_or_above_half = (g_mant[1] >> 63) != 0;
  // Distance from the half: (rest - half) or (half - rest), in the same limbs.
  uint64_t distance[N] = {};
  {
    uint64_t borrow = 0;
    for (int i = N - 1; i >= 1; --i) {
      const uint64_t half_limb = i == 1 ? (uint64_t{1} << 63) : 0;
      const uint64_t a = rest_at_or_above_half ? g_mant[i] : half_limb;
      const uint64_t b = rest_at_or_above_half ? half_limb : g_mant[i];
      const uint64_t d = a - b;
      const uint64_t b1 = a < b ? 1u : 0u;
      distance[i] = d - borrow;
      borrow = b1 + (d < borrow ? 1u : 0u);
    }
  }
  bool near_half = distance[N - 1] <= kErrorMarginUnits;
  for (int i = 1; i < N - 1; ++i)
    if (distance[i] != 0) near_half = false;
  if (near_half && !round_anyway) return false;

  uint64_t bits = g_mant[0];
  int exponent = ey + 1 - lz2 + 64 * (N - 1);
  if (rest_at_or_above_half) {
    ++bits;
    if (bits == 0) {
      bits = uint64_t{1} << 63;
      ++exponent;
    }
  }
  *result = Significand64{bits, exponent, negative};
  return true;
}

}  // namespace

bool Exp2Minus1To64WithLimbs(int limbs, double f, Significand64* result) {
  if (f == 0) {
    *result = Significand64{};
    return true;
  }
  switch (limbs) {
    case 2: return TryExp2Minus1<2>(f, result);
    case 4: return TryExp2Minus1<4>(f, result);
    case 8: return TryExp2Minus1<8>(f, result);
    default: return false;
  }
}

Significand64 Exp2Minus1To64(double f) {
  Significand64 g;
  if (Exp2Minus1To64WithLimbs(2, f, &g)) return g;
  if (Exp2Minus1To64WithLimbs(4, f, &g)) return g;
  // Undecided at 8 limbs would need 2^f within 2^-490 of a 64-bit midpoint,
  // which no double f is expected to reach; take the nearer side then.
  TryExp2Minus1<8>(f, &g, /*round_anyway=*/true);
  return g;
}

double OnePlusRoundedTo53(const Significand64& g) {
  // Below 2^-60, 1 + g rounds to 1 (half a unit of 1 is 2^-54 below it).
  if (g.bits == 0 || g.exponent + 63 < -60) return 1.0;
  // 1 + g exactly, as an integer in units of 2^-126; |g| < 2^-1, so
  // 3 <= shift <= 61 and nothing is lost.
  const U128 one{uint64_t{1} << 62, 0};
  const U128 g_scaled = ShiftLeft(U128{0, g.bits}, g.exponent + 126);
  const U128 sum = g.negative ? Subtract(one, g_scaled) : Add(one, g_scaled);
  int dropped = 0;
  const uint64_t kept = RoundToBits(sum, 53, &dropped);
  // kept <= 2^53, so the signed conversion is exact; the unsigned one would
  // cost an x87 addition on 32-bit x86.
  return static_cast<double>(static_cast<int64_t>(kept)) * Pow2(dropped - 126);
}

double ExactOnePlusExp2Minus1(double fraction) {
  return OnePlusRoundedTo53(Exp2Minus1To64(fraction));
}

}  // namespace tessary
