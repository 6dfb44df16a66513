// Unsigned integers wider than 64 bits, in portable standard C++: a 128-bit
// pair for exact products and roundings, and N-limb fixed-point numbers for
// the high-precision evaluation of 2^f - 1. Everything is exact integer
// arithmetic, so the results cannot depend on the compiler or the machine.
#ifndef TESSARY_SRC_KERNEL_WIDE_INTEGER_H_
#define TESSARY_SRC_KERNEL_WIDE_INTEGER_H_

#include <bit>
#include <cstdint>

namespace tessary {

struct U128 {
  uint64_t hi = 0;
  uint64_t lo = 0;
};

// The full 128-bit product of two 64-bit integers, from 32-bit halves.
constexpr U128 MultiplyFullPortable(uint64_t a, uint64_t b) {
  const uint64_t a_lo = a & 0xFFFFFFFFu, a_hi = a >> 32;
  const uint64_t b_lo = b & 0xFFFFFFFFu, b_hi = b >> 32;
  const uint64_t lo_lo = a_lo * b_lo;
  const uint64_t hi_lo = a_hi * b_lo;
  const uint64_t lo_hi = a_lo * b_hi;
  const uint64_t hi_hi = a_hi * b_hi;
  const uint64_t middle = (lo_lo >> 32) + (hi_lo & 0xFFFFFFFFu) + lo_hi;
  return U128{hi_hi + (hi_lo >> 32) + (middle >> 32),
              (middle << 32) | (lo_lo & 0xFFFFFFFFu)};
}

// The same product; where the compiler has a 128-bit type, only faster.
constexpr U128 MultiplyFull(uint64_t a, uint64_t b) {
#if defined(__SIZEOF_INT128__)
  __extension__ using Native = unsigned __int128;
  const Native p = static_cast<Native>(a) * b;
  return U128{static_cast<uint64_t>(p >> 64), static_cast<uint64_t>(p)};
#else
  return MultiplyFullPortable(a, b);
#endif
}

constexpr U128 Add(U128 a, U128 b) {
  const uint64_t lo = a.lo + b.lo;
  return U128{a.hi + b.hi + (lo < a.lo ? 1u : 0u), lo};
}

constexpr U128 Subtract(U128 a, U128 b) {
  return U128{a.hi - b.hi - (a.lo < b.lo ? 1u : 0u), a.lo - b.lo};
}

constexpr U128 ShiftLeft(U128 a, int s) {  // 0 <= s < 128
  if (s == 0) return a;
  if (s >= 64) return U128{a.lo << (s - 64), 0};
  return U128{(a.hi << s) | (a.lo >> (64 - s)), a.lo << s};
}

constexpr U128 ShiftRight(U128 a, int s) {  // 0 <= s < 128
  if (s == 0) return a;
  if (s >= 64) return U128{0, a.hi >> (s - 64)};
  return U128{a.hi >> s, (a.lo >> s) | (a.hi << (64 - s))};
}

// Position of the highest set bit of a nonzero value.
constexpr int TopBit(U128 a) {
  return a.hi != 0 ? 127 - std::countl_zero(a.hi) : 63 - std::countl_zero(a.lo);
}

// Rounds a nonzero value to its top `bits` significant bits, to nearest, ties
// to even. Returns the kept significand; `*dropped` receives the number of
// low bits removed (so value ~ significand * 2^dropped). The significand may
// come out as 2^bits after a carry.
constexpr uint64_t RoundToBits(U128 a, int bits, int* dropped) {
  const int drop = TopBit(a) + 1 - bits;
  *dropped = drop;
  if (drop <= 0) return ShiftLeft(a, -drop).lo;
  const U128 kept = ShiftRight(a, drop);
  const U128 rest = Subtract(a, ShiftLeft(kept, drop));
  const U128 half = ShiftLeft(U128{0, 1}, drop - 1);
  const bool above = rest.hi > half.hi || (rest.hi == half.hi && rest.lo > half.lo);
  const bool tie = rest.hi == half.hi && rest.lo == half.lo;
  return kept.lo + ((above || (tie && (kept.lo & 1u) != 0)) ? 1u : 0u);
}

// An unsigned fixed-point number of N 64-bit limbs, most significant first,
// with one integer bit: value = (limbs as an integer) / 2^(64N - 1), < 2.
template <int N>
struct Fixed {
  uint64_t limb[N] = {};

  static constexpr Fixed One() {
    Fixed r;
    r.limb[0] = uint64_t{1} << 63;
    return r;
  }
  constexpr bool IsZero() const {
    for (int i = 0; i < N; ++i)
      if (limb[i] != 0) return false;
    return true;
  }
  // The first N limbs of a wider number: truncation toward zero.
  template <int W>
  static constexpr Fixed TruncatedFrom(const Fixed<W>& wide) {
    static_assert(W >= N);
    Fixed r;
    for (int i = 0; i < N; ++i) r.limb[i] = wide.limb[i];
    return r;
  }
};

template <int N>
constexpr Fixed<N> Add(const Fixed<N>& a, const Fixed<N>& b) {
  Fixed<N> r;
  uint64_t carry = 0;
  for (int i = N - 1; i >= 0; --i) {
    const uint64_t s = a.limb[i] + carry;
    const uint64_t c1 = s < carry ? 1u : 0u;
    r.limb[i] = s + b.limb[i];
    carry = c1 + (r.limb[i] < s ? 1u : 0u);
  }
  return r;
}

// a - b for a >= b.
template <int N>
constexpr Fixed<N> Subtract(const Fixed<N>& a, const Fixed<N>& b) {
  Fixed<N> r;
  uint64_t borrow = 0;
  for (int i = N - 1; i >= 0; --i) {
    const uint64_t d = a.limb[i] - b.limb[i];
    const uint64_t b1 = a.limb[i] < b.limb[i] ? 1u : 0u;
    r.limb[i] = d - borrow;
    borrow = b1 + (d < borrow ? 1u : 0u);
  }
  return r;
}

// The 2N-limb integer product of two N-limb integers, most significant first.
template <int N>
constexpr void MultiplyLimbs(const uint64_t (&a)[N], const uint64_t (&b)[N],
                             uint64_t (&product)[2 * N]) {
  for (int i = 0; i < 2 * N; ++i) product[i] = 0;
  // Schoolbook over little-endian positions: limb i of a has weight
  // 2^(64 (N-1-i)), which sits at product index (i + j + 1).
  for (int i = N - 1; i >= 0; --i) {
    uint64_t carry = 0;
    for (int j = N - 1; j >= 0; --j) {
      const U128 p = MultiplyFull(a[i], b[j]);
      const int at = i + j + 1;
      U128 sum = Add(p, U128{0, product[at]});
      sum = Add(sum, U128{0, carry});
      product[at] = sum.lo;
      carry = sum.hi;
    }
    product[i] += carry;
  }
}

// Fixed-point product, truncated: floor(a * b) in the same format.
template <int N>
constexpr Fixed<N> Multiply(const Fixed<N>& a, const Fixed<N>& b) {
  uint64_t p[2 * N];
  MultiplyLimbs<N>(a.limb, b.limb, p);
  // The integer product carries 2 (64N - 1) fraction bits; drop 64N - 1.
  Fixed<N> r;
  for (int i = 0; i < N; ++i) r.limb[i] = (p[i] << 1) | (p[i + 1] >> 63);
  return r;
}

// floor(a / d) for a small divisor, d < 2^32.
template <int N>
constexpr Fixed<N> DivideSmall(const Fixed<N>& a, uint32_t d) {
  Fixed<N> r;
  uint64_t rem = 0;
  for (int i = 0; i < N; ++i) {
    const uint64_t high = (rem << 32) | (a.limb[i] >> 32);
    const uint64_t q_high = high / d;
    rem = high % d;
    const uint64_t low = (rem << 32) | (a.limb[i] & 0xFFFFFFFFu);
    const uint64_t q_low = low / d;
    rem = low % d;
    r.limb[i] = (q_high << 32) | q_low;
  }
  return r;
}

// floor(a * 2^-s), 0 <= s.
template <int N>
constexpr Fixed<N> ShiftRight(const Fixed<N>& a, int s) {
  Fixed<N> r;
  const int limbs = s / 64, bits = s % 64;
  for (int i = N - 1; i >= 0; --i) {
    const int from = i - limbs;
    if (from < 0) continue;
    uint64_t v = a.limb[from] >> bits;
    if (bits != 0 && from - 1 >= 0) v |= a.limb[from - 1] << (64 - bits);
    r.limb[i] = v;
  }
  return r;
}

}  // namespace tessary

#endif  // TESSARY_SRC_KERNEL_WIDE_INTEGER_H_
