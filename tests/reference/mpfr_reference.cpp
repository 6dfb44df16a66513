// Reference implementation on GNU MPFR. See mpfr_reference.h.
//
// Conventions inside this file: a "W variable" is an mpfr_t of precision 53.
// Functions whose names end in InRange assume that the W exponent range is
// already in force (set by a WideRange guard) and leave it in force.
#include "mpfr_reference.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tessary_ref {
namespace {

constexpr mpfr_prec_t kWidePrec = 53;
constexpr mpfr_prec_t kLog2ePrec = 64;
constexpr mpfr_prec_t kExp2m1Prec = 64;

// W: smallest positive value 2^-16445 = 0.5 * 2^-16444 (MPFR exponents count
// the significand in [1/2, 1)), largest values just below 2^16384.
constexpr mpfr_exp_t kWideEmin = -16444;
constexpr mpfr_exp_t kWideEmax = 16384;
// IEEE double: smallest subnormal 2^-1074 = 0.5 * 2^-1073.
constexpr mpfr_exp_t kDoubleEmin = -1073;
constexpr mpfr_exp_t kDoubleEmax = 1024;

// Sets MPFR's exponent range for its lifetime and restores the previous one.
class ExponentRange {
 public:
  ExponentRange(mpfr_exp_t emin, mpfr_exp_t emax)
      : saved_emin_(mpfr_get_emin()), saved_emax_(mpfr_get_emax()) {
    Set(emin, emax);
  }
  ~ExponentRange() { Set(saved_emin_, saved_emax_); }
  ExponentRange(const ExponentRange&) = delete;
  ExponentRange& operator=(const ExponentRange&) = delete;

 private:
  static void Set(mpfr_exp_t emin, mpfr_exp_t emax) {
    if (mpfr_set_emin(emin) != 0 || mpfr_set_emax(emax) != 0) {
      std::fprintf(stderr, "tessary_ref: cannot set the MPFR exponent range\n");
      std::abort();
    }
  }
  mpfr_exp_t saved_emin_;
  mpfr_exp_t saved_emax_;
};

struct WideRange : ExponentRange {
  WideRange() : ExponentRange(kWideEmin, kWideEmax) {}
};
struct DoubleRange : ExponentRange {
  DoubleRange() : ExponentRange(kDoubleEmin, kDoubleEmax) {}
};
struct FullRange : ExponentRange {
  FullRange() : ExponentRange(mpfr_get_emin_min(), mpfr_get_emax_max()) {}
};

// An mpfr_t that clears itself.
class Num {
 public:
  explicit Num(mpfr_prec_t prec = kWidePrec) { mpfr_init2(v_, prec); }
  ~Num() { mpfr_clear(v_); }
  Num(const Num&) = delete;
  Num& operator=(const Num&) = delete;
  mpfr_ptr get() { return v_; }
  mpfr_srcptr get() const { return v_; }
  operator mpfr_ptr() { return v_; }
  operator mpfr_srcptr() const { return v_; }

 private:
  mpfr_t v_;
};

// Finishes a W operation whose MPFR result (rounded to 53 bits within the W
// exponent range) carries the ternary value t: re-rounds it where W has fewer
// than 53 bits, without double rounding.
void FinishWide(mpfr_ptr r, int t) {
  t = mpfr_check_range(r, t, MPFR_RNDN);
  mpfr_subnormalize(r, t, MPFR_RNDN);
}

void CheckWide(mpfr_srcptr r) {
  if (mpfr_get_prec(r) != kWidePrec) {
    std::fprintf(stderr, "tessary_ref: a W variable must have precision 53\n");
    std::abort();
  }
}

void AddInRange(mpfr_ptr r, mpfr_srcptr a, mpfr_srcptr b) {
  FinishWide(r, mpfr_add(r, a, b, MPFR_RNDN));
}
void SubInRange(mpfr_ptr r, mpfr_srcptr a, mpfr_srcptr b) {
  FinishWide(r, mpfr_sub(r, a, b, MPFR_RNDN));
}
void MulInRange(mpfr_ptr r, mpfr_srcptr a, mpfr_srcptr b) {
  FinishWide(r, mpfr_mul(r, a, b, MPFR_RNDN));
}
void DivInRange(mpfr_ptr r, mpfr_srcptr a, mpfr_srcptr b) {
  FinishWide(r, mpfr_div(r, a, b, MPFR_RNDN));
}
// A double becomes a W value exactly (every double lies in the W range and
// has at most 53 significant bits).
void SetDoubleInRange(mpfr_ptr r, double d) {
  if (mpfr_set_d(r, d, MPFR_RNDN) != 0) {
    std::fprintf(stderr, "tessary_ref: inexact double to W conversion\n");
    std::abort();
  }
}

double ToDouble(mpfr_srcptr x) {
  if (mpfr_nan_p(x)) return std::numeric_limits<double>::quiet_NaN();
  Num tmp;
  mpfr_set(tmp, x, MPFR_RNDN);  // exact copy, made in the caller's range
  DoubleRange range;
  // tmp may now lie outside the range; check_range rounds it into the double
  // range (overflow to infinity, underflow to 0 or the smallest subnormal,
  // ties to even), then subnormalize trims the bits a subnormal lacks.
  int t = mpfr_check_range(tmp, 0, MPFR_RNDN);
  mpfr_subnormalize(tmp, t, MPFR_RNDN);
  return mpfr_get_d(tmp, MPFR_RNDN);  // exact now
}

// 2^f - 1 for |f| <= 1/2, by a Ziv loop on expm1(f * ln 2).
//
// At working precision p: c = ln2 (1 + e1), t = f c (1 + e2), y = expm1(t)
// (1 + e3), each |e| <= 2^-p. With tau = f ln2 (|tau| <= 0.3466), t = tau
// (1 + d), |d| <= 2^(1-p) (1 + 2^-p). Then |expm1(t) - expm1(tau)| <=
// e^0.3467 |tau| |d| and |tau| / |expm1(tau)| <= 1 / 0.845, so expm1(t) has a
// relative error below 1.68 |d| < 2^(1.76-p), and y one below 2^(2.2-p).
// Hence |y - g| < 2^(EXP(y) + 2.2 - p): y is within 2^(EXP(y) - (p - 3)) of
// g. We pass p - 4 to mpfr_can_round for margin.
//
// 2^f for a non-zero rational f in (-1, 1) is irrational, so g is never a
// rounding boundary and the loop ends.
void Exp2m1Ziv(mpfr_srcptr f, mpfr_ptr g64) {
  mpfr_set_prec(g64, kExp2m1Prec);
  if (mpfr_nan_p(f)) {
    mpfr_set_nan(g64);
    return;
  }
  if (mpfr_zero_p(f)) {
    mpfr_set_zero(g64, +1);
    return;
  }
  if (mpfr_inf_p(f) || mpfr_cmp_d(f, 0.5) > 0 || mpfr_cmp_d(f, -0.5) < 0) {
    std::fprintf(stderr, "tessary_ref: 2^f - 1 asked for |f| > 1/2\n");
    std::abort();
  }
  FullRange range;
  for (mpfr_prec_t p = 192;; p *= 2) {
    if (p > (1 << 20)) {
      std::fprintf(stderr, "tessary_ref: Ziv loop for 2^f - 1 does not end\n");
      std::abort();
    }
    Num c(p), y(p);
    mpfr_const_log2(c, MPFR_RNDN);
    mpfr_mul(y, c, f, MPFR_RNDN);
    mpfr_expm1(y, y, MPFR_RNDN);
    if (mpfr_can_round(y, p - 4, MPFR_RNDN, MPFR_RNDN, kExp2m1Prec)) {
      mpfr_set(g64, y, MPFR_RNDN);
      return;
    }
  }
}

// Per-thread cache of log2(e) to 64 bits (computed once, never hard-coded).
mpfr_srcptr Log2e64() {
  struct Holder {
    Num value{kLog2ePrec};
    Holder() {
      FullRange range;
      Num ln2(512), l(512);
      mpfr_const_log2(ln2, MPFR_RNDN);
      mpfr_ui_div(l, 1, ln2, MPFR_RNDN);   // 1/ln2 with error < 2^-500
      mpfr_set(value, l, MPFR_RNDN);       // to nearest 64 bits
    }
  };
  thread_local Holder holder;
  return holder.value;
}

// The weight of a distance, W range in force. x, r, f, u, g64 are scratch.
void WeightInRange(mpfr_srcptr D, mpfr_ptr w) {
  if (mpfr_nan_p(D)) {
    mpfr_set_nan(w);
    return;
  }
  Num x, r, f, u, g64(kExp2m1Prec);
  // Step 1: x = -D * log2e_64, one rounding to W.
  FinishWide(x, mpfr_mul(x, D, Log2e64(), MPFR_RNDN));
  mpfr_neg(x, x, MPFR_RNDN);
  // Step 2: r = x rounded to an integer, nearest, ties to even (exact in 53
  // bits). -inf stays -inf.
  mpfr_rint(r, x, MPFR_RNDN);
  // Step 3: f = x - r, exact; -inf - (-inf) is NaN.
  SubInRange(f, x, r);
  if (mpfr_nan_p(f)) {
    mpfr_set_nan(w);
    return;
  }
  // Step 4: g = 2^f - 1 to 64 bits.
  Exp2m1Ziv(f, g64);
  // Step 5: u = 1 + g, one rounding to 53 bits.
  FinishWide(u, mpfr_add_ui(u, g64, 1, MPFR_RNDN));
  // Step 6: w = u * 2^r, gradual underflow. r <= 0 here; u <= sqrt 2, so for
  // r <= -16447 the weight is at most 2^-16446.5, below half the smallest W
  // value, and rounds to 0.
  if (mpfr_cmp_si(r, -20000) < 0) {
    mpfr_set_zero(w, +1);
    return;
  }
  long e = mpfr_get_si(r, MPFR_RNDN);
  FinishWide(w, mpfr_mul_2si(w, u, e, MPFR_RNDN));
}

// Pattern distance of bars i and k with lag L, W range in force.
void DistanceInRange(const Call& c, int64_t L, int64_t i, int64_t k,
                     mpfr_ptr D, mpfr_ptr a, mpfr_ptr b, mpfr_ptr d,
                     mpfr_ptr p, mpfr_ptr s) {
  mpfr_set_zero(D, +1);
  for (int64_t t = 0; t <= L; ++t) {
    for (int m = 0; m < c.inputs; ++m) {
      SetDoubleInRange(a, c.input[m][k - t]);
      SetDoubleInRange(b, c.input[m][i - t]);
      SubInRange(d, a, b);  // example minus current
      SetDoubleInRange(s, c.scale[m]);
      MulInRange(p, d, s);  // scaled before squaring
      MulInRange(d, p, p);  // square, rounded
      AddInRange(D, D, d);  // then added
    }
  }
}

}  // namespace

void InitWide(mpfr_t x) {
  mpfr_init2(x, kWidePrec);
  mpfr_set_zero(x, +1);
}

void WideAdd(mpfr_t r, const mpfr_t a, const mpfr_t b) {
  CheckWide(r);
  WideRange range;
  AddInRange(r, a, b);
}
void WideSub(mpfr_t r, const mpfr_t a, const mpfr_t b) {
  CheckWide(r);
  WideRange range;
  SubInRange(r, a, b);
}
void WideMul(mpfr_t r, const mpfr_t a, const mpfr_t b) {
  CheckWide(r);
  WideRange range;
  MulInRange(r, a, b);
}
void WideDiv(mpfr_t r, const mpfr_t a, const mpfr_t b) {
  CheckWide(r);
  WideRange range;
  DivInRange(r, a, b);
}

double WideToDouble(const mpfr_t x) { return ToDouble(x); }

void Log2eTo64(mpfr_t out) {
  mpfr_set_prec(out, kLog2ePrec);
  mpfr_set(out, Log2e64(), MPFR_RNDN);
}

void Exp2Minus1To64(double f, mpfr_t g64) {
  Num fv(kWidePrec);
  {
    FullRange range;
    mpfr_set_d(fv, f, MPFR_RNDN);
  }
  Exp2m1Ziv(fv, g64);
}

void Exp2Minus1To64(const mpfr_t f, mpfr_t g64) { Exp2m1Ziv(f, g64); }

void WeightOfDistance(const mpfr_t D, mpfr_t w) {
  CheckWide(w);
  WideRange range;
  WeightInRange(D, w);
}

void Compute(const Call& c, double* output) {
  if (c.count <= 0 || output == nullptr) return;
  const int64_t count = c.count;
  const bool lagged = c.pattern == Pattern::kLagged;
  const int64_t L = lagged ? c.lag : 0;

  bool outside = c.horizon < 0 || L < 0 || c.target == nullptr;
  for (int m = 0; m < c.inputs; ++m) outside = outside || c.input[m] == nullptr;
  if (outside) {
    std::fill(output, output + count, kMarker);
    return;
  }

  // The frame, in 64-bit so that no clamp can overflow.
  const int64_t h = std::min<int64_t>(c.horizon, count / 2);
  const int64_t n = std::min<int64_t>(c.window, count - h - L);
  const int64_t first_bar = n + h + L - 1;

  WideRange range;
  Num D, w, a, b, d, p, s, one, y, prod;
  Num T, S;                             // predictor
  Num c_pos, c_neg, s_pos, s_neg, m;    // classifier
  Num m_neg, m_sum, m_pos_w, diff, score;
  mpfr_set_ui(one, 1, MPFR_RNDN);

  for (int64_t i = 0; i < count; ++i) {
    if (i < first_bar || n <= 0) {
      output[i] = kMarker;
      continue;
    }
    if (c.rule == Rule::kPredict) {
      mpfr_set_zero(T, +1);
      mpfr_set_zero(S, +1);
    } else {
      mpfr_set_zero(c_pos, +1);
      mpfr_set_zero(c_neg, +1);
      mpfr_set_zero(s_pos, +1);
      mpfr_set_zero(s_neg, +1);
    }
    double s_pos_double = 0.0;  // the point classifiers' S_pos
    const bool point_classifier = c.rule == Rule::kClassify && !lagged;

    for (int64_t j = 0; j < n; ++j) {
      const int64_t k = i - n - h + 1 + j;
      const double target = c.target[k + h];
      DistanceInRange(c, L, i, k, D, a, b, d, p, s);
      WeightInRange(D, w);
      if (point_classifier) {
        // The weight arrives as a double.
        SetDoubleInRange(w, ToDouble(w));
      }
      if (c.rule == Rule::kPredict) {
        SetDoubleInRange(y, target);
        MulInRange(prod, w, y);
        AddInRange(T, T, prod);
        AddInRange(S, S, w);
      } else if (target > 0.0) {
        if (point_classifier) {
          SetDoubleInRange(a, s_pos_double);
          AddInRange(a, a, w);
          s_pos_double = ToDouble(a);
        } else {
          AddInRange(s_pos, s_pos, w);
        }
        AddInRange(c_pos, c_pos, one);
      } else {
        AddInRange(s_neg, s_neg, w);
        AddInRange(c_neg, c_neg, one);
      }
    }

    if (c.rule == Rule::kPredict) {
      if (mpfr_cmp_ui(S, 0) > 0 && !mpfr_nan_p(S)) {
        DivInRange(prod, T, S);
        output[i] = ToDouble(prod);
      } else {
        output[i] = kMarker;
      }
      continue;
    }

    // m_pos, rounded to a double in both classifier families.
    double m_pos = 0.0;
    if (mpfr_cmp_ui(c_pos, 0) > 0) {
      if (point_classifier) SetDoubleInRange(s_pos, s_pos_double);
      DivInRange(m, s_pos, c_pos);
      m_pos = ToDouble(m);
    }
    if (mpfr_cmp_ui(c_neg, 0) > 0) {
      DivInRange(m_neg, s_neg, c_neg);
    } else {
      mpfr_set_zero(m_neg, +1);
    }
    SetDoubleInRange(m_pos_w, m_pos);
    AddInRange(m_sum, m_neg, m_pos_w);
    if (!mpfr_nan_p(m_sum) && mpfr_cmp_ui(m_sum, 0) > 0) {
      SubInRange(diff, m_pos_w, m_neg);
      DivInRange(score, diff, m_sum);
      output[i] = ToDouble(score);
    } else {
      output[i] = kMarker;
    }
  }
}

}  // namespace tessary_ref
