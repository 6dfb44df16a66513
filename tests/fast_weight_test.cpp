// The fast e^-D of every vector path against the exact integer evaluation,
// bit for bit: u = 1 + (2^f - 1 rounded to 64 bits) rounded to 53 bits for
// fractions f, and the factors u, r of e^-D = u 2^r for distances D. Random
// samples, the seams of the 2^(j/16) table, and cases built with MPFR right
// at the rounding boundaries of u, of 2^f - 1 and of D log2(e), which are
// also checked against MPFR itself.
//
// TESSARY_FAST_WEIGHT_SAMPLES sets the number of random fractions per path
// (default 10^6; the random distances are half as many, and the cases built
// with MPFR grow with it up to a cap). Each test prints how many lanes the
// fast path left to the exact one.
#include <gmp.h>
#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel/exp2_fraction.h"
#include "kernel/pattern_kernel.h"
#include "kernel/wide_double.h"
#include "reference/mpfr_reference.h"
#include "targets/isa.h"
#include "targets/target.h"

namespace tessary {
namespace {

constexpr int kLanes = 8;  // the hooks take multiples of eight values

struct Path {
  const char* name;
  Isa isa;
  FastWeightCounts (*one_plus)(const double* f, double* u, int64_t n);
  FastWeightCounts (*factors)(const double* distance, double* u, double* r, int64_t n);
};

// The vector targets this processor runs and this build has.
std::vector<Path> AvailablePaths() {
  std::vector<Path> paths;
  for (int level = 0; level <= static_cast<int>(SupportedIsa()); ++level) {
    const Target* target = TargetOf(static_cast<Isa>(level));
    if (target == nullptr || target->fast_one_plus == nullptr) continue;  // the scalar row
    paths.push_back(
        {IsaName(target->isa), target->isa, target->fast_one_plus, target->fast_weight_factors});
  }
  return paths;
}

int64_t SampleCount() {
  const char* text = std::getenv("TESSARY_FAST_WEIGHT_SAMPLES");
  if (text == nullptr || *text == '\0') return 1000000;
  const long long n = std::atoll(text);
  return n > 0 ? n : 1000000;
}

// Cases built with MPFR grow with the sample count: x1 by default, up to x20.
int64_t ConstructedScale() { return std::clamp<int64_t>(SampleCount() / 1000000, 1, 20); }

uint64_t Bits(double x) { return std::bit_cast<uint64_t>(x); }

std::string Hex(double x) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%a", x);
  return buffer;
}

double Up(double x, int steps) {
  const double toward = steps > 0 ? std::numeric_limits<double>::infinity()
                                  : -std::numeric_limits<double>::infinity();
  for (int i = 0; i < std::abs(steps); ++i) x = std::nextafter(x, toward);
  return x;
}

void PadToLanes(std::vector<double>* values, double pad) {
  while (values->size() % kLanes != 0) values->push_back(pad);
}

std::string Rate(int64_t undecided, int64_t total) {
  char buffer[96];
  if (undecided == 0) {
    std::snprintf(buffer, sizeof buffer, "none of %lld undecided", static_cast<long long>(total));
    return buffer;
  }
  const double rate = total > 0 ? static_cast<double>(undecided) / total : 0;
  std::snprintf(buffer, sizeof buffer, "%lld of %lld undecided (%.3g = 2^%.2f)",
                static_cast<long long>(undecided), static_cast<long long>(total), rate,
                std::log2(rate));
  return buffer;
}

void Add(const FastWeightCounts& more, FastWeightCounts* total) {
  total->quick_undecided += more.quick_undecided;
  total->undecided += more.undecided;
}

// Left undecided by the quick 2^f, and left to the exact path.
std::string Rates(const FastWeightCounts& counts, int64_t total) {
  return "quick test: " + Rate(counts.quick_undecided, total) + "; to the exact path: " +
         Rate(counts.undecided, total);
}

// At most this many mismatches are spelled out per check.
constexpr int kReportedMismatches = 10;

// --- Lattice search ----------------------------------------------------------

__extension__ typedef __int128 Int128;

struct LatticeVector {
  Int128 n, rest;
};

// Integers n in [low, high) for which (a n + b) mod 2^s lies near 2^(s-1):
// the points of the lattice {(n, a n - k 2^s)} near (n, 2^(s-1) - b). The
// lattice is reduced (Gauss) in a norm that weighs the width of [low, high)
// like `window` of the rest, so that the points around the target in the
// reduced basis are the n sought; those within 128 windows are returned.
// |a n| must stay below 2^126.
std::vector<int64_t> NearHalfModulo(Int128 a, Int128 b, int s, int64_t low, int64_t high,
                                    long double window) {
  const Int128 modulus = Int128{1} << s;
  const long double wn = static_cast<long double>(high - low) / 2;
  auto dot = [&](const LatticeVector& x, const LatticeVector& y) {
    return static_cast<long double>(x.n) / wn * (static_cast<long double>(y.n) / wn) +
           static_cast<long double>(x.rest) / window * (static_cast<long double>(y.rest) / window);
  };
  LatticeVector v1{1, ((a % modulus) + modulus) % modulus}, v2{0, modulus};
  for (int i = 0; i < 1000; ++i) {
    if (dot(v1, v1) > dot(v2, v2)) std::swap(v1, v2);
    const Int128 mu = static_cast<Int128>(std::roundl(dot(v1, v2) / dot(v1, v1)));
    if (mu == 0) break;
    v2 = {v2.n - mu * v1.n, v2.rest - mu * v1.rest};
  }
  // The target in the coordinates of the reduced basis, then every lattice
  // point around it.
  const Int128 target_rest = (Int128{1} << (s - 1)) - ((b % modulus) + modulus) % modulus;
  const long double tn = (static_cast<long double>(low) + static_cast<long double>(high)) / 2;
  const long double tr = static_cast<long double>(target_rest);
  const long double n1 = static_cast<long double>(v1.n), r1 = static_cast<long double>(v1.rest);
  const long double n2 = static_cast<long double>(v2.n), r2 = static_cast<long double>(v2.rest);
  const long double det = n1 * r2 - n2 * r1;
  const Int128 c1 = static_cast<Int128>(std::roundl((tn * r2 - tr * n2) / det));
  const Int128 c2 = static_cast<Int128>(std::roundl((tr * n1 - tn * r1) / det));
  const long double limit = 128 * window;
  constexpr int kRadius = 24;
  std::vector<int64_t> found;
  for (int i = -kRadius; i <= kRadius; ++i) {
    for (int j = -kRadius; j <= kRadius; ++j) {
      const Int128 n = (c1 + i) * v1.n + (c2 + j) * v2.n;
      const Int128 off = (c1 + i) * v1.rest + (c2 + j) * v2.rest - target_rest;
      if (n < low || n >= high || std::fabs(static_cast<long double>(off)) > limit) continue;
      found.push_back(static_cast<int64_t>(n));
    }
  }
  return found;
}

// --- MPFR references -------------------------------------------------------

class Mp {
 public:
  explicit Mp(mpfr_prec_t precision) { mpfr_init2(x_, precision); }
  ~Mp() { mpfr_clear(x_); }
  Mp(const Mp&) = delete;
  Mp& operator=(const Mp&) = delete;
  operator mpfr_ptr() { return x_; }

 private:
  mpfr_t x_;
};

// u of a fraction from MPFR's correctly rounded 64-bit 2^f - 1.
double ReferenceOnePlus(double f) {
  Mp g(64), u(53);
  tessary_ref::Exp2Minus1To64(f, g);
  mpfr_add_ui(u, g, 1, MPFR_RNDN);
  return mpfr_get_d(u, MPFR_RNDN);
}

// The factors of e^-D for 2^-60 <= D < 2^14 from MPFR: X = D log2(e)
// rounded to 53 bits, x = -X, r = x to the nearest integer (ties to even),
// f = x - r, u from f.
struct ReferenceFactors {
  double u, r, f;
  bool r_tie;  // x exactly halfway between two integers
};

ReferenceFactors ReferenceFactorsOf(double distance) {
  Mp log2e(64), d(53), x(53), r(53), f(53);
  tessary_ref::Log2eTo64(log2e);
  mpfr_set_d(d, distance, MPFR_RNDN);
  mpfr_mul(x, d, log2e, MPFR_RNDN);
  mpfr_neg(x, x, MPFR_RNDN);
  mpfr_rint(r, x, MPFR_RNDN);
  const int inexact = mpfr_sub(f, x, r, MPFR_RNDN);
  EXPECT_EQ(inexact, 0);
  ReferenceFactors out;
  out.r = mpfr_get_d(r, MPFR_RNDN);
  out.f = mpfr_get_d(f, MPFR_RNDN);
  out.u = ReferenceOnePlus(out.f);
  out.r_tie = std::fabs(out.f) == 0.5;
  return out;
}

// --- Running the paths -----------------------------------------------------

// u of every fraction by one path; returns the undecided counts.
FastWeightCounts FastOnePlusOf(const Path& path, const std::vector<double>& f,
                               std::vector<double>* u) {
  std::vector<double> padded = f;
  PadToLanes(&padded, 0.0);
  u->assign(padded.size(), 0.0);
  const FastWeightCounts undecided =
      path.one_plus(padded.data(), u->data(), static_cast<int64_t>(padded.size()));
  u->resize(f.size());
  return undecided;
}

FastWeightCounts FastFactorsOf(const Path& path, const std::vector<double>& distance,
                               std::vector<double>* u, std::vector<double>* r) {
  std::vector<double> padded = distance;
  PadToLanes(&padded, 1.0);
  u->assign(padded.size(), 0.0);
  r->assign(padded.size(), 0.0);
  const FastWeightCounts undecided =
      path.factors(padded.data(), u->data(), r->data(), static_cast<int64_t>(padded.size()));
  u->resize(distance.size());
  r->resize(distance.size());
  return undecided;
}

// Counts mismatches of u against the expected bits, spelling out the first.
int64_t CompareU(const char* what, const Path& path, const std::vector<double>& f,
                 const std::vector<double>& got, const std::vector<double>& want) {
  int64_t mismatches = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (Bits(got[i]) == Bits(want[i])) continue;
    if (++mismatches <= kReportedMismatches)
      ADD_FAILURE() << path.name << ", " << what << ": f = " << Hex(f[i]) << " gives u = "
                    << Hex(got[i]) << ", expected " << Hex(want[i]);
  }
  return mismatches;
}

// u bit for bit; r, an integer scaling u, by value (its zero may carry
// either sign).
// The weight u 2^r as a significand in [1, 2) and an exponent: the engine
// may hold 2u 2^(r-1) where the exact path gives u 2^r.
std::pair<double, double> Normalised(double u, double r) {
  if (std::isfinite(u) && u != 0 && std::fabs(u) < 1) return {2 * u, r - 1};
  return {u, r};
}

int64_t CompareFactors(const char* what, const Path& path, const std::vector<double>& distance,
                       const std::vector<double>& got_u, const std::vector<double>& got_r,
                       const std::vector<double>& want_u, const std::vector<double>& want_r) {
  int64_t mismatches = 0;
  for (size_t i = 0; i < distance.size(); ++i) {
    const auto [got_significand, got_exponent] = Normalised(got_u[i], got_r[i]);
    const auto [want_significand, want_exponent] = Normalised(want_u[i], want_r[i]);
    if (Bits(got_significand) == Bits(want_significand) && got_exponent == want_exponent)
      continue;
    if (++mismatches <= kReportedMismatches)
      ADD_FAILURE() << path.name << ", " << what << ": D = " << Hex(distance[i]) << " gives u = "
                    << Hex(got_u[i]) << ", r = " << got_r[i] << ", expected u = "
                    << Hex(want_u[i]) << ", r = " << want_r[i];
  }
  return mismatches;
}

#define REQUIRE_PATHS(paths)                                          \
  const std::vector<Path> paths = AvailablePaths();                   \
  if (paths.empty()) GTEST_SKIP() << "no vector path on this machine"

// --- u of fractions ----------------------------------------------------------

// Random fractions: uniform multiples of 2^-53 in [-1/2, 1/2], and values with
// a random exponent down to 2^-80 and a random significand, either sign.
std::vector<double> RandomFractions(std::mt19937_64& rng, size_t n) {
  std::vector<double> f(n);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t bits = rng();
    if (i % 2 == 0) {
      // (k - 2^52) 2^-53 for k in [0, 2^53]: every multiple of 2^-53 in range.
      const int64_t k = static_cast<int64_t>(bits % ((uint64_t{1} << 53) + 1));
      f[i] = static_cast<double>(k - (int64_t{1} << 52)) * 0x1p-53;
    } else {
      const uint64_t more = rng();
      const int exponent = -2 - static_cast<int>(more % 79);  // 2^-80 .. 2^-2
      const double significand =
          1.0 + static_cast<double>(bits & ((uint64_t{1} << 52) - 1)) * 0x1p-52;
      f[i] = std::ldexp((bits >> 63) ? -significand : significand, exponent);
    }
  }
  return f;
}

// The quick 2^f's undecided rate on RandomFractions with one rounding per
// MulAdd and with two (SSE2): fast_weight_constants.py prints them.
constexpr double kQuickRateFused = 1.97e-3;
constexpr double kQuickRateUnfused = 2.46e-3;

TEST(FastOnePlusTest, RandomFractionsMatchTheExactPath) {
  REQUIRE_PATHS(paths);
  const int64_t total = SampleCount();
  constexpr int64_t kChunk = int64_t{1} << 16;
  std::mt19937_64 rng(0x7e55a27f0a57ull);
  std::vector<FastWeightCounts> undecided(paths.size());
  std::vector<int64_t> mismatches(paths.size(), 0);
  std::vector<double> want, got;
  const auto start = std::chrono::steady_clock::now();
  for (int64_t done = 0; done < total; done += kChunk) {
    const std::vector<double> f = RandomFractions(rng, std::min(kChunk, total - done));
    want.resize(f.size());
    for (size_t i = 0; i < f.size(); ++i) want[i] = ExactOnePlusExp2Minus1(f[i]);
    for (size_t p = 0; p < paths.size(); ++p) {
      Add(FastOnePlusOf(paths[p], f, &got), &undecided[p]);
      mismatches[p] += CompareU("random f", paths[p], f, got, want);
    }
    if (std::find_if(mismatches.begin(), mismatches.end(), [](int64_t m) { return m > 0; }) !=
        mismatches.end())
      break;  // the first ones are reported; no need to go on
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (size_t p = 0; p < paths.size(); ++p) {
    std::printf("fast 2^f, %s: %s random f, %s, %lld mismatches (%.1f s for all paths)\n",
                paths[p].name, std::to_string(total).c_str(),
                Rates(undecided[p], total).c_str(), static_cast<long long>(mismatches[p]),
                seconds);
    EXPECT_EQ(mismatches[p], 0) << paths[p].name;
    // A rounding test that refuses far more than its margin calls for.
    EXPECT_LT(undecided[p].undecided, total / 100 + kLanes) << paths[p].name;
    // The quick test's rate: 2w over the step of u, for these fractions as
    // fast_weight_constants.py works it out, with room for chance (a sample
    // of 10^6 sees about 2,000).
    const double predicted =
        total * (paths[p].isa == Isa::kSse2 ? kQuickRateUnfused : kQuickRateFused);
    EXPECT_LT(undecided[p].quick_undecided, 1.05 * predicted + 5 * std::sqrt(predicted) + kLanes)
        << paths[p].name;
  }
}

// The seams: 0, +-1/2, +-2^-k down to the subnormals, and around j/16 (where
// the table entry changes) and (2j+1)/32 (where the index rounds) for j from
// -8 to 8, up to three steps on either side, within [-1/2, 1/2].
TEST(FastOnePlusTest, TableSeamsAndPowersOfTwoMatchTheExactPath) {
  REQUIRE_PATHS(paths);
  std::vector<double> f = {0.0, -0.0};
  for (int k = 1; k <= 1074; ++k) {
    f.push_back(std::ldexp(1.0, -k));
    f.push_back(-std::ldexp(1.0, -k));
  }
  for (int j = -16; j <= 16; ++j) {
    const double seam = j / 32.0;
    for (int step = -3; step <= 3; ++step) {
      const double value = Up(seam, step);
      if (std::fabs(value) <= 0.5) f.push_back(value);
    }
  }
  std::vector<double> want(f.size()), got;
  for (size_t i = 0; i < f.size(); ++i) {
    want[i] = ExactOnePlusExp2Minus1(f[i]);
    EXPECT_EQ(Bits(want[i]), Bits(ReferenceOnePlus(f[i]))) << "exact path, f = " << Hex(f[i]);
  }
  for (const Path& path : paths) {
    const FastWeightCounts undecided = FastOnePlusOf(path, f, &got);
    CompareU("seams", path, f, got, want);
    std::printf("fast 2^f, %s: seams and powers of two, %s\n", path.name,
                Rates(undecided, static_cast<int64_t>(f.size())).c_str());
  }
}

// Fractions whose 2^f lies near given points m, each with how near:
// log2(m) rounded to a double and its neighbours, up to three steps away.
struct Constructed {
  std::vector<double> f;
  std::vector<double> reference_u;  // from MPFR
  std::vector<double> distance;     // |2^f - m|, rounded
  std::vector<double> unit;         // the step of the grid m is a midpoint of
  int64_t ties = 0;                 // 2^f - 1 rounded to 64 bits is exactly m - 1
};

// Adds the fractions near m (precision 256) that lie within [-1/2, 1/2].
void AddNear(mpfr_ptr m, double unit, Constructed* out) {
  Mp log2m(256), power(256), distance(256), g(64), one_plus(256);
  mpfr_log2(log2m, m, MPFR_RNDN);
  const double center = mpfr_get_d(log2m, MPFR_RNDN);
  for (int step = -3; step <= 3; ++step) {
    const double f = Up(center, step);
    if (std::fabs(f) > 0.5) continue;
    mpfr_set_d(power, f, MPFR_RNDN);
    mpfr_exp2(power, power, MPFR_RNDN);
    mpfr_sub(distance, power, m, MPFR_RNDN);
    tessary_ref::Exp2Minus1To64(f, g);
    mpfr_add_ui(one_plus, g, 1, MPFR_RNDN);  // exact at 256 bits
    if (mpfr_equal_p(one_plus, m)) ++out->ties;
    out->f.push_back(f);
    out->reference_u.push_back(mpfr_get_d(one_plus, MPFR_RNDN));  // 1 + g rounded once
    out->distance.push_back(std::fabs(mpfr_get_d(distance, MPFR_RNDN)));
    out->unit.push_back(unit);
  }
}

// m = 1 + (2k+1) 2^-53 (side 0) or 1 - (2k+1) 2^-54 (side 1), exact at 256
// bits: the midpoints of the steps of u above and below 1.
void SetMidpointOfU(mpfr_ptr m, int side, uint64_t k) {
  mpfr_set_ui(m, 2 * k + 1, MPFR_RNDN);
  mpfr_mul_2si(m, m, -(53 + side), MPFR_RNDN);
  if (side == 1) mpfr_neg(m, m, MPFR_RNDN);
  mpfr_add_ui(m, m, 1, MPFR_RNDN);
}

// Midpoints of the steps of u for k of every size: the smallest, a few of
// each bit length, and uniform ones over the whole range of u.
Constructed NearMidpointsOfU(std::mt19937_64& rng, int64_t per_size, int64_t hunted) {
  Constructed out;
  Mp m(256);
  const uint64_t k_above = static_cast<uint64_t>((std::sqrt(2.0) - 1) * 0x1p52);
  const uint64_t k_below = static_cast<uint64_t>((1 - std::sqrt(0.5)) * 0x1p53);
  for (int side = 0; side < 2; ++side) {
    const uint64_t k_max = side == 0 ? k_above : k_below;
    std::vector<uint64_t> ks;
    for (uint64_t k = 0; k < 64; ++k) ks.push_back(k);
    for (int length = 6; (uint64_t{1} << length) < k_max; ++length)
      for (int64_t i = 0; i < per_size; ++i)
        ks.push_back(
            std::min(k_max - 1, (uint64_t{1} << length) + rng() % (uint64_t{1} << length)));
    for (int64_t i = 0; i < 20 * per_size; ++i) ks.push_back(rng() % k_max);
    for (const uint64_t k : ks) {
      SetMidpointOfU(m, side, k);
      AddNear(m, side == 0 ? 0x1p-52 : 0x1p-53, &out);
    }
  }
  // Ties of the second rounding, 2^f - 1 within half a 64-bit step of m - 1,
  // come about once in some two thousand midpoints: look for them among many
  // more, and add those found with their neighbours.
  Mp log2m(128), power(128), g(128);
  for (int64_t i = 0; i < hunted; ++i) {
    const uint64_t bits = rng();
    const int side = bits & 1;
    const uint64_t k_max = side == 0 ? k_above : k_below;
    const int length = 1 + static_cast<int>((bits >> 1) % 51);
    const uint64_t k = (rng() & ((uint64_t{1} << length) - 1)) % k_max;
    SetMidpointOfU(m, side, k);
    mpfr_log2(log2m, m, MPFR_RNDN);
    mpfr_set_d(power, mpfr_get_d(log2m, MPFR_RNDN), MPFR_RNDN);
    mpfr_exp2(power, power, MPFR_RNDN);
    mpfr_sub(power, power, m, MPFR_RNDN);
    mpfr_sub_ui(g, m, 1, MPFR_RNDN);
    // Within a 64-bit step of g in [2^(E-1), 2^E), 2^(E-64); half of it
    // makes a tie.
    const int step_exponent = static_cast<int>(mpfr_get_exp(g)) - 64;
    if (std::fabs(mpfr_get_d(power, MPFR_RNDN)) < std::ldexp(1.0, step_exponent))
      AddNear(m, side == 0 ? 0x1p-52 : 0x1p-53, &out);
  }
  return out;
}

// Midpoints of the 64-bit steps of g = 2^f - 1: g = +-(K + 1/2) 2^(e - 63)
// with K a random 64-bit integer with its top bit set, for every binade
// [2^e, 2^(e+1)) of |g| from 2^-60 to the ends of its range.
Constructed NearMidpointsOfG(std::mt19937_64& rng, int64_t per_binade) {
  Constructed out;
  Mp m(256);
  for (int sign = 0; sign < 2; ++sign) {
    for (int e = -60; e <= -2; ++e) {
      for (int64_t i = 0; i < per_binade; ++i) {
        const uint64_t K = rng() | (uint64_t{1} << 63);
        mpfr_set_ui(m, K, MPFR_RNDN);  // exact: m has 256 bits
        mpfr_mul_2si(m, m, 1, MPFR_RNDN);
        mpfr_add_ui(m, m, 1, MPFR_RNDN);
        mpfr_mul_2si(m, m, e - 64, MPFR_RNDN);
        // 1 + g stays within [1/sqrt2, sqrt2].
        if (mpfr_cmp_d(m, sign == 0 ? 0.414 : 0.292) > 0) continue;
        if (sign == 1) mpfr_neg(m, m, MPFR_RNDN);
        mpfr_add_ui(m, m, 1, MPFR_RNDN);
        AddNear(m, std::ldexp(1.0, e - 63), &out);
      }
    }
  }
  return out;
}

// The exact path and every fast one against MPFR; prints the figures.
void CheckConstructed(const char* what, const std::vector<Path>& paths,
                      const Constructed& cases) {
  const int64_t n = static_cast<int64_t>(cases.f.size());
  std::vector<double> want(cases.f.size()), got;
  int64_t exact_mismatches = 0;
  for (size_t i = 0; i < cases.f.size(); ++i) {
    want[i] = ExactOnePlusExp2Minus1(cases.f[i]);
    if (Bits(want[i]) != Bits(cases.reference_u[i]) && ++exact_mismatches <= kReportedMismatches)
      ADD_FAILURE() << "exact path, " << what << ": f = " << Hex(cases.f[i]) << " gives u = "
                    << Hex(want[i]) << ", MPFR " << Hex(cases.reference_u[i]);
  }
  double nearest = INFINITY;
  int64_t within[3] = {};  // within 2^-10, 2^-20, 2^-30 of a step of the grid
  for (size_t i = 0; i < cases.f.size(); ++i) {
    const double relative = cases.distance[i] / cases.unit[i];
    nearest = std::min(nearest, relative);
    for (int k = 0; k < 3; ++k) within[k] += relative < std::ldexp(1.0, -10 * (k + 1));
  }
  std::printf("%s: %lld fractions; 2^f within 2^-10 / 2^-20 / 2^-30 of a step from a "
              "midpoint: %lld / %lld / %lld, nearest 2^%.1f steps\n",
              what, static_cast<long long>(n), static_cast<long long>(within[0]),
              static_cast<long long>(within[1]), static_cast<long long>(within[2]),
              std::log2(nearest));
  for (const Path& path : paths) {
    const FastWeightCounts undecided = FastOnePlusOf(path, cases.f, &got);
    CompareU(what, path, cases.f, got, cases.reference_u);
    std::printf("  %s: %s\n", path.name, Rates(undecided, n).c_str());
  }
}

TEST(FastOnePlusTest, FractionsAtMidpointsOfUMatchMpfr) {
  REQUIRE_PATHS(paths);
  std::mt19937_64 rng(0x3d1d0115ull);
  const Constructed cases = NearMidpointsOfU(rng, 8 * ConstructedScale(), 40000 * ConstructedScale());
  // The construction reaches what it is for: ties of the second rounding.
  std::printf("near midpoints of u: %lld where 2^f - 1 rounded to 64 bits is the midpoint\n",
              static_cast<long long>(cases.ties));
  EXPECT_GT(cases.ties, 0);
  CheckConstructed("near midpoints of u", paths, cases);

  // A sound rounding test leaves every u within 2^-71 of a midpoint to the
  // exact path: its narrowest half-width, 2^-67.7, less the error of the
  // fast 2^f is still wider.
  std::vector<double> close;
  for (size_t i = 0; i < cases.f.size(); ++i)
    if (cases.distance[i] < 0x1p-71) close.push_back(cases.f[i]);
  EXPECT_GT(close.size(), 0u);
  std::vector<double> got;
  for (const Path& path : paths)
    EXPECT_EQ(FastOnePlusOf(path, close, &got).undecided, static_cast<int64_t>(close.size()))
        << path.name << ": lanes within 2^-71 of a midpoint of u decided by the fast path";
}

// 2^f - 1 lands near a 64-bit midpoint far more closely than rounding
// log2 of the midpoint can place it when f is sought: around f0, with
// h = ulp(f0), g(f0 + n h) = g0 + n c up to a tolerance of 2^-24 steps as
// long as |n| <= N (the neglected term is below n^2 h^2 ln2^2 2^f / 2), so
// the n sought are those with (g0 + n c) / step mod 1 near 1/2, in units of
// 2^-85 step. f0 has a significand in [1.05, 1.4) or [1.5, 1.95), where g
// keeps its binade across the range of n.
void AddNearMidpointsOfGBySearch(std::mt19937_64& rng, int64_t per_binade, Constructed* out) {
  constexpr int kUnits = 85;
  Mp t(256), g0(256), c(256), g(256), g64(64), one_plus(256);
  mpz_t z;
  mpz_init(z);
  // x / step scaled by 2^kUnits, mod 2^kUnits, as an integer.
  auto units_mod = [&](mpfr_ptr x, long step_exponent) {
    mpfr_mul_2si(t, x, kUnits - step_exponent, MPFR_RNDN);
    mpfr_get_z(z, t, MPFR_RNDN);
    mpz_fdiv_r_2exp(z, z, kUnits);
    mpz_t high;
    mpz_init(high);
    mpz_fdiv_q_2exp(high, z, 64);
    const Int128 value = (static_cast<Int128>(mpz_get_ui(high)) << 64) | mpz_get_ui(z);
    mpz_clear(high);
    return value;
  };
  for (int sign = 0; sign < 2; ++sign) {
    for (int ef = -60; ef <= -2; ++ef) {
      for (int64_t i = 0; i < per_binade; ++i) {
        const uint64_t bits = rng();
        const double fraction = static_cast<double>(bits >> 12) * 0x1p-52 * 0.35;
        const double significand = (bits & 1) ? 1.05 + fraction : 1.5 + fraction * (0.45 / 0.35);
        const double f0 = std::ldexp(sign ? -significand : significand, ef);
        const double h = std::ldexp(1.0, ef - 52);
        mpfr_set_d(t, f0, MPFR_RNDN);
        mpfr_exp2(g0, t, MPFR_RNDN);
        mpfr_sub_ui(g0, g0, 1, MPFR_RNDN);
        const long e = mpfr_get_exp(g0);  // |g0| in [2^(e-1), 2^e)
        const long step_exponent = e - 64;
        const double step = std::ldexp(1.0, static_cast<int>(step_exponent));
        mpfr_const_log2(c, MPFR_RNDN);  // c = h ln2 2^f0
        mpfr_mul_d(c, c, h, MPFR_RNDN);
        mpfr_add_ui(t, g0, 1, MPFR_RNDN);
        mpfr_mul(c, c, t, MPFR_RNDN);
        const double reach = std::min(0x1p40, std::floor(std::sqrt(0x1p-24 * step / (h * h * 0.35))));
        if (reach < 16) continue;
        const int64_t n_max = static_cast<int64_t>(reach);
        for (const int64_t n : NearHalfModulo(units_mod(c, step_exponent),
                                              units_mod(g0, step_exponent), kUnits, -n_max,
                                              n_max + 1, std::ldexp(8.0L, kUnits) / reach)) {
          const double f = f0 + static_cast<double>(n) * h;  // exact
          mpfr_set_d(t, f, MPFR_RNDN);
          mpfr_exp2(g, t, MPFR_RNDN);
          mpfr_sub_ui(g, g, 1, MPFR_RNDN);
          if (mpfr_get_exp(g) != e) continue;
          // Distance from the midpoint: |frac(g / step) - 1/2| steps.
          mpfr_mul_2si(t, g, -step_exponent, MPFR_RNDN);
          mpfr_frac(t, t, MPFR_RNDN);
          mpfr_abs(t, t, MPFR_RNDN);
          const double distance = std::fabs(mpfr_get_d(t, MPFR_RNDN) - 0.5) * step;
          tessary_ref::Exp2Minus1To64(f, g64);
          mpfr_add_ui(one_plus, g64, 1, MPFR_RNDN);
          out->f.push_back(f);
          out->reference_u.push_back(mpfr_get_d(one_plus, MPFR_RNDN));
          out->distance.push_back(distance);
          out->unit.push_back(step);
        }
      }
    }
  }
  mpz_clear(z);
}

TEST(FastOnePlusTest, FractionsAtMidpointsOfTheSixtyFourBitGMatchMpfr) {
  REQUIRE_PATHS(paths);
  std::mt19937_64 rng(0x64b17ull);
  const Constructed rounded = NearMidpointsOfG(rng, 10 * ConstructedScale());
  CheckConstructed("log2 of 64-bit midpoints of 2^f - 1, and neighbours", paths, rounded);
  Constructed sought;
  AddNearMidpointsOfGBySearch(rng, 2 * ConstructedScale(), &sought);
  EXPECT_GT(sought.f.size(), 0u);
  CheckConstructed("fractions sought near 64-bit midpoints of 2^f - 1", paths, sought);
}

// --- The factors of distances ----------------------------------------------

bool Regular(double distance) { return distance >= 0x1p-60 && distance < 0x1p14; }

// What the fast factors must be: those of the exact path where it applies;
// elsewhere u = 1, r = 0 below 2^-60, u = 0 from 2^14 on (r is then free)
// and u NaN for +inf and NaN, as the exact weight of such a distance says.
void ExpectedFactors(double distance, double* u, double* r) {
  if (Regular(distance)) {
    ExactWeightParts(distance, u, r);
    return;
  }
  *u = WeightOfDistance(WideDouble::FromDouble(distance)).ToDouble();  // 1, 0 or NaN
  *r = 0;
}

// Checks every path on the distances; the special ones are compared through
// the weight u 2^r they stand for: u NaN, 0 or 1, and r only for u = 1.
// Returns the undecided counts per path.
std::vector<FastWeightCounts> CheckDistances(const char* what, const std::vector<Path>& paths,
                                    const std::vector<double>& distance) {
  std::vector<double> want_u(distance.size()), want_r(distance.size()), got_u, got_r;
  for (size_t i = 0; i < distance.size(); ++i) ExpectedFactors(distance[i], &want_u[i], &want_r[i]);
  std::vector<FastWeightCounts> undecided;
  for (const Path& path : paths) {
    undecided.push_back(FastFactorsOf(path, distance, &got_u, &got_r));
    for (size_t i = 0; i < distance.size(); ++i) {
      if (Regular(distance[i])) continue;
      const bool same = std::isnan(want_u[i])
                            ? std::isnan(got_u[i])
                            : Bits(got_u[i]) == Bits(want_u[i]) &&
                                  (want_u[i] == 0 || got_r[i] == want_r[i]);
      if (same) {  // leave the lane to the comparison below, which it passes
        got_u[i] = want_u[i];
        got_r[i] = want_r[i];
      }
    }
    CompareFactors(what, path, distance, got_u, got_r, want_u, want_r);
  }
  return undecided;
}

// Distances whose product D log2(e) lies near a midpoint of the 53-bit steps
// of X, where its rounding is hard to decide. With D = d 2^a (d a 53-bit
// integer) and log2(e) = l 2^-61 (l odd, 62 bits), X rounds the integer d l
// to 53 bits and drops s = 61 or 62 bits: D is near a midpoint when d l mod
// 2^s is near 2^(s-1).
constexpr uint64_t kLog2eOdd = 0xB8AA3B295C17F0BCull >> 2;  // log2(e) = l 2^-61

std::vector<uint64_t> SignificandsNearMidpoints(int s, uint64_t d_low, uint64_t d_high) {
  std::vector<uint64_t> found;
  for (const int64_t d : NearHalfModulo(kLog2eOdd, 0, s, static_cast<int64_t>(d_low),
                                        static_cast<int64_t>(d_high), std::ldexp(1.0L, s - 47)))
    found.push_back(static_cast<uint64_t>(d));
  return found;
}

// Random distances over [0, 2^14]: uniform multiples of 2^-39, and values
// with a random exponent from 2^-70 to 2^13 and a random significand.
std::vector<double> RandomDistances(std::mt19937_64& rng, size_t n) {
  std::vector<double> d(n);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t bits = rng();
    if (i % 2 == 0) {
      d[i] = static_cast<double>(bits % ((uint64_t{1} << 53) + 1)) * 0x1p-39;
    } else {
      const int exponent = 13 - static_cast<int>((bits >> 52) % 84);  // 2^13 .. 2^-70
      d[i] = std::ldexp(1.0 + static_cast<double>(bits & ((uint64_t{1} << 52) - 1)) * 0x1p-52,
                        exponent);
    }
  }
  return d;
}

TEST(FastWeightFactorsTest, RandomDistancesMatchTheExactPath) {
  REQUIRE_PATHS(paths);
  const int64_t total = std::max<int64_t>(SampleCount() / 2, kLanes);
  constexpr int64_t kChunk = int64_t{1} << 16;
  std::mt19937_64 rng(0xd157a9ceull);
  std::vector<FastWeightCounts> undecided(paths.size());
  for (int64_t done = 0; done < total && !HasFailure(); done += kChunk) {
    const std::vector<FastWeightCounts> chunk =
        CheckDistances("random D", paths, RandomDistances(rng, std::min(kChunk, total - done)));
    for (size_t p = 0; p < paths.size(); ++p) Add(chunk[p], &undecided[p]);
  }
  for (size_t p = 0; p < paths.size(); ++p) {
    std::printf("fast e^-D, %s: %lld random D, %s\n", paths[p].name,
                static_cast<long long>(total), Rates(undecided[p], total).c_str());
    EXPECT_LT(undecided[p].undecided, total / 100 + kLanes) << paths[p].name;
  }
}

// The ends of the range, each in every lane among ordinary distances, so
// that a lane that takes another's result shows.
TEST(FastWeightFactorsTest, SpecialDistancesInEveryLane) {
  REQUIRE_PATHS(paths);
  const double specials[] = {0.0,
                             0x1p-1074,
                             0x1p-61,
                             Up(0x1p-60, -1),
                             0x1p-60,
                             Up(0x1p-60, 1),
                             Up(0x1p14, -1),
                             0x1p14,
                             Up(0x1p14, 1),
                             3.4e38,
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
  // The other lanes: random distances, and distances the fast path leaves
  // to the exact one (products near a midpoint of X), so that the exact
  // fallback meets the special lanes too.
  std::mt19937_64 rng(0x5bec1a15ull);
  std::vector<double> hard;
  for (const uint64_t d : SignificandsNearMidpoints(61, uint64_t{1} << 52, uint64_t{5} << 50))
    hard.push_back(std::ldexp(static_cast<double>(d), -52));
  ASSERT_FALSE(hard.empty());
  std::vector<double> distance;
  for (const double special : specials) {
    for (int lane = 0; lane < kLanes; ++lane) {
      std::vector<double> ordinary = RandomDistances(rng, kLanes);
      for (int l = 1; l < kLanes; l += 2) ordinary[l] = hard[rng() % hard.size()];
      for (int l = 0; l < kLanes; ++l) distance.push_back(l == lane ? special : ordinary[l]);
    }
  }
  // Whole vectors of one special value too.
  for (const double special : specials)
    for (int l = 0; l < kLanes; ++l) distance.push_back(special);
  const std::vector<FastWeightCounts> undecided = CheckDistances("special D", paths, distance);
  for (size_t p = 0; p < paths.size(); ++p)
    std::printf("special D among others, %s: %s\n", paths[p].name,
                Rates(undecided[p], static_cast<int64_t>(distance.size())).c_str());
}

// Distances whose x = -D log2(e) lies at or near a half-integer, where r
// rounds to even, or an integer, where f changes sign: D = (n/2) / log2(e)
// rounded, and its neighbours.
TEST(FastWeightFactorsTest, HalfIntegerExponentsMatchMpfr) {
  REQUIRE_PATHS(paths);
  std::mt19937_64 rng(0x4a1f7135ull);
  Mp log2e(64), target(256);
  tessary_ref::Log2eTo64(log2e);
  std::vector<int64_t> halves;  // n/2
  for (int64_t n = 1; n < 128; ++n) halves.push_back(n);
  for (int64_t i = 0; i < 4000 * ConstructedScale(); ++i) halves.push_back(rng() % 47274);
  std::vector<double> distance;
  for (const int64_t n : halves) {
    mpfr_set_si(target, n, MPFR_RNDN);
    mpfr_div_2si(target, target, 1, MPFR_RNDN);
    mpfr_div(target, target, log2e, MPFR_RNDN);
    const double center = mpfr_get_d(target, MPFR_RNDN);
    for (int step = -3; step <= 3; ++step)
      if (Regular(Up(center, step))) distance.push_back(Up(center, step));
  }
  int64_t ties = 0, integers = 0;
  std::vector<double> want_u, want_r;
  for (const double d : distance) {
    const ReferenceFactors ref = ReferenceFactorsOf(d);
    ties += ref.r_tie;
    integers += ref.f == 0;
    double u = 0, r = 0;
    ExactWeightParts(d, &u, &r);
    EXPECT_TRUE(Bits(u) == Bits(ref.u) && r == ref.r)
        << "exact path: D = " << Hex(d) << " gives u = " << Hex(u) << ", r = " << r
        << ", MPFR u = " << Hex(ref.u) << ", r = " << ref.r;
    want_u.push_back(ref.u);
    want_r.push_back(ref.r);
  }
  std::printf("x near integers and half-integers: %zu distances, %lld with x exactly halfway, "
              "%lld with x an integer\n",
              distance.size(), static_cast<long long>(ties), static_cast<long long>(integers));
  EXPECT_GT(ties, 0);  // the construction reaches the ties
  std::vector<double> got_u, got_r;
  for (const Path& path : paths) {
    const FastWeightCounts undecided = FastFactorsOf(path, distance, &got_u, &got_r);
    CompareFactors("x near (half-)integers", path, distance, got_u, got_r, want_u, want_r);
    std::printf("  %s: %s\n", path.name,
                Rates(undecided, static_cast<int64_t>(distance.size())).c_str());
  }
}

TEST(FastWeightFactorsTest, ProductsNearMidpointsMatchMpfr) {
  REQUIRE_PATHS(paths);
  // d l >= 2^114 from this d on: s = 62 above it, 61 below.
  const uint64_t split = static_cast<uint64_t>(((Int128{1} << 114) + kLog2eOdd - 1) / kLog2eOdd);
  std::vector<uint64_t> significands = SignificandsNearMidpoints(61, uint64_t{1} << 52, split);
  const std::vector<uint64_t> upper = SignificandsNearMidpoints(62, split, uint64_t{1} << 53);
  significands.insert(significands.end(), upper.begin(), upper.end());

  // Each at several scales over the regular range; and the distances whose X
  // is a power of two, where the step below X is half the one above.
  std::mt19937_64 rng(0x9a7e1ceull);
  std::vector<double> distance;
  for (const uint64_t d : significands)
    for (int k = 0; k < 4 * ConstructedScale(); ++k)
      distance.push_back(std::ldexp(static_cast<double>(d), -112 + static_cast<int>(rng() % 74)));
  Mp log2e(64), power(256);
  tessary_ref::Log2eTo64(log2e);
  for (int k = -59; k <= 14; ++k) {
    mpfr_set_ui_2exp(power, 1, k, MPFR_RNDN);
    mpfr_div(power, power, log2e, MPFR_RNDN);
    const double center = mpfr_get_d(power, MPFR_RNDN);
    for (int step = -3; step <= 3; ++step)
      if (Regular(Up(center, step))) distance.push_back(Up(center, step));
  }

  // The figures of each: how near its product is to a midpoint, in steps of X.
  Mp product(256), x(53), gap(256);
  std::vector<double> want_u, want_r, close;
  double nearest = INFINITY;
  int64_t within_2_46 = 0, powers_of_two = 0;
  for (const double d : distance) {
    mpfr_set_d(product, d, MPFR_RNDN);
    mpfr_mul(product, product, log2e, MPFR_RNDN);  // exact at 256 bits
    mpfr_set(x, product, MPFR_RNDN);
    mpfr_sub(gap, product, x, MPFR_RNDN);
    mpfr_abs(gap, gap, MPFR_RNDN);
    mpfr_mul_2si(gap, gap, 52 - static_cast<int>(mpfr_get_exp(x)) + 1, MPFR_RNDN);  // in steps
    const double to_midpoint = std::fabs(0.5 - mpfr_get_d(gap, MPFR_RNDN));
    if (mpfr_cmp_ui_2exp(x, 1, static_cast<int>(mpfr_get_exp(x)) - 1) == 0) {
      ++powers_of_two;
    } else {
      nearest = std::min(nearest, to_midpoint);
      if (to_midpoint < 0x1p-46) ++within_2_46;
      if (to_midpoint < 0x1p-49) close.push_back(d);
    }
    const ReferenceFactors ref = ReferenceFactorsOf(d);
    double u = 0, r = 0;
    ExactWeightParts(d, &u, &r);
    EXPECT_TRUE(Bits(u) == Bits(ref.u) && r == ref.r)
        << "exact path: D = " << Hex(d) << " gives u = " << Hex(u) << ", r = " << r
        << ", MPFR u = " << Hex(ref.u) << ", r = " << ref.r;
    want_u.push_back(ref.u);
    want_r.push_back(ref.r);
  }
  std::printf("D log2(e) near midpoints: %zu significands, %zu distances, %lld within 2^-46 "
              "of a step from a midpoint, nearest 2^%.1f; %lld with X a power of two\n",
              significands.size(), distance.size(), static_cast<long long>(within_2_46),
              std::log2(nearest), static_cast<long long>(powers_of_two));
  EXPECT_GT(close.size(), 0u);  // the construction reaches what it is for
  std::vector<double> got_u, got_r;
  for (const Path& path : paths) {
    const FastWeightCounts undecided = FastFactorsOf(path, distance, &got_u, &got_r);
    CompareFactors("D log2(e) near midpoints", path, distance, got_u, got_r, want_u, want_r);
    std::printf("  %s: %s\n", path.name,
                Rates(undecided, static_cast<int64_t>(distance.size())).c_str());
    // Within 2^-49 of a step from a midpoint, the test on X cannot decide: its
    // margin, 2^-100 D, is 2^-48.5 to 2^-47.5 steps.
    EXPECT_EQ(FastFactorsOf(path, close, &got_u, &got_r).undecided,
              static_cast<int64_t>(close.size()))
        << path.name << ": products within 2^-49 of a midpoint decided by the fast path";
  }
}

}  // namespace
}  // namespace tessary
