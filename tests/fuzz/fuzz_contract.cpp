// libFuzzer target for memory safety and the output contract, built with
// AddressSanitizer and UndefinedBehaviorSanitizer (no recovery). Every series
// is its own heap allocation of exactly `count` doubles, so a read or write
// one element past either end lands in a redzone. Each input is one call
// (fuzz_call.h), made on every engine path the machine has (the scalar path
// on sampled slices of it when the whole call would be dear: ScalarSlices);
// each path must write the same bits, leave target and inputs as they were,
// and write every output element, as the contract says (CheckOutput). The
// host byte adds, on every path and on each scalar slice:
//   0xA_  null pointers: bit 0 target, bit 1 output, bits 2-4 (k > 0)
//         input k
//   0xB_  output inside a series (bits 0-2 modulo M + 1: 0 target, k input
//         k), at its first element, or at its second with bit 3
//   0xC_  output starting before a series (series as above), by one
//         element, or by all but one with bit 3: where they overlap, out of
//         contract, every bar marked; a single bar does not overlap
//   0xD_  a hostile floating-point environment (bits 0-1 rounding, bit 2
//         flush-to-zero and denormals-are-zero, bit 3 every exception flag
//         already raised): the same bits, and the environment given back
// The work per input is bounded (Limits) so that a run does thousands of
// inputs a second; fuzz_paths compares the paths on larger calls.
#include <xmmintrin.h>

#include "fuzz_call.h"

namespace {

using namespace tessary_fuzz;
using tessary_test::IsMissing;
using tessary_test::Rule;

// Counts up to 400 reach a full block of 64 AVX-512 bars with a lag past
// the longest one-buffer lag (320 values less the block's bars).
constexpr Limits kLimits{400, 20000};

#define FUZZ_CHECK(condition)                                                   \
  do {                                                                          \
    if (!(condition)) {                                                         \
      std::fprintf(stderr, "%s:%d: contract broken: %s\n", __FILE__, __LINE__, \
                   #condition);                                                 \
      std::abort();                                                             \
    }                                                                           \
  } while (0)

bool ValidCall(const Case& a, const Call& c) {
  bool valid = c.horizon >= 0 && (!a.Lagged() || c.lag >= 0) && c.target != nullptr;
  for (int m = 0; m < a.Inputs(); ++m) valid = valid && c.inputs[m] != nullptr;
  return valid;
}

// The output contract of one call with a separate output.
void CheckOutput(const Case& a, const Call& c, const double* output) {
  const Export& ex = *a.ex;
  for (int i = 0; i < a.length; ++i) FUZZ_CHECK(Bits(output[i]) != kUnwrittenReference);
  if (!ValidCall(a, c)) {
    for (int i = 0; i < c.count; ++i) FUZZ_CHECK(IsMissing(output[i]));
    return;
  }
  const Frame f = FrameOf(a);
  const int64_t h = f.horizon, lag = f.lag, n = f.window, first = f.first;
  bool finite_scales = true;
  for (int m = 0; m < ex.inputs; ++m) finite_scales = finite_scales && std::isfinite(c.scales[m]);

  for (int64_t i = 0; i < c.count; ++i) {
    const double value = output[i];
    if (n <= 0 || i < first) {
      FUZZ_CHECK(IsMissing(value));
      continue;
    }
    // The bar's example targets are target[i - n + 1 .. i].
    bool all_positive = true, none_positive = true, finite_targets = true;
    long double lowest = INFINITY, highest = -INFINITY, largest = 0;
    for (int64_t k = i - n + 1; k <= i; ++k) {
      const double y = c.target[k];
      all_positive = all_positive && y > 0;
      none_positive = none_positive && !(y > 0);
      finite_targets = finite_targets && std::isfinite(y);
      lowest = std::min<long double>(lowest, y);
      highest = std::max<long double>(highest, y);
      largest = std::max<long double>(largest, std::fabs(y));
    }
    if (IsMissing(value)) continue;  // allowed at any computed bar
    if (std::isnan(value)) FUZZ_CHECK(Bits(value) == 0x7FF8000000000000ull);
    if (ex.rule == Rule::Classify) {
      FUZZ_CHECK(value >= -1.0 && value <= 1.0);
      if (all_positive) FUZZ_CHECK(value == 1.0);
      if (none_positive) FUZZ_CHECK(value == -1.0);
      continue;
    }
    // A non-finite example target reaches the weighted mean of every bar
    // that has a value: w * inf and w * NaN are never finite.
    if (!finite_targets) {
      FUZZ_CHECK(!std::isfinite(value));
      continue;
    }
    // With h = 0 the newest example is the bar itself: weight exactly 1 when
    // the bar's pattern and the scales are finite. The sum of weights is then
    // at least 1 and the mean stays within the targets, up to roundings.
    bool finite_pattern = finite_scales;
    for (int m = 0; m < ex.inputs; ++m)
      for (int64_t t = 0; t <= lag; ++t)
        finite_pattern = finite_pattern && std::isfinite(c.inputs[m][i - t]);
    if (h == 0 && finite_pattern && largest <= 1e300L) {
      const long double slack = largest * (2 * n + 4) * 0x1p-53L;
      FUZZ_CHECK(value >= lowest - slack && value <= highest + slack);
    }
  }
}

// Target and inputs as bits, to see that they are only read.
std::vector<uint64_t> Snapshot(const Case& a) {
  const size_t length = static_cast<size_t>(a.length);
  if (length == 0) return {};
  std::vector<uint64_t> bits(length * (a.Inputs() + 1));
  std::memcpy(bits.data(), a.target.get(), length * sizeof(double));
  for (int m = 0; m < a.Inputs(); ++m)
    std::memcpy(bits.data() + (m + 1) * length, a.inputs[m].get(), length * sizeof(double));
  return bits;
}

// Output in the storage of one series (which: 0 target, k input k): a copy
// of it with `before` spare elements ahead of the series and the output
// starting `shift` elements after the series' first (negative: before it).
// `want` is the reference path's output.
void CheckOverlap(const Case& a, const double* want, Isa reference, std::span<const Isa> paths,
                  int which, int shift) {
  const int before = shift < 0 ? -shift : 0;
  const double* original = which == 0 ? a.target.get() : a.inputs[which - 1].get();
  const int64_t size = before + a.length + (shift > 0 ? shift : 0);
  std::unique_ptr<double[]> shared = Exact(size);
  for (Isa path : paths) {
    Fill(shared.get(), size, kUnwrittenOther);
    double* series = shared.get() + before;
    std::memcpy(series, original, a.length * sizeof(double));
    Call in = a.call;
    if (which == 0) {
      in.target = series;
    } else {
      in.inputs[which - 1] = series;
    }
    in.output = series + shift;
    Invoke(a, in, path);
    if (shift < 0 && -shift < a.length) {
      // Out of contract: nothing read, every bar marked.
      for (int i = 0; i < a.length; ++i) FUZZ_CHECK(IsMissing(in.output[i]));
      continue;
    }
    CheckSameBits(a, path, which == 0 ? ", output in target" : ", output in an input",
                  in.output, want, reference);
    for (int i = 0; i < shift; ++i) FUZZ_CHECK(Bits(series[i]) == Bits(original[i]));
  }
}

// The hostile environments: MXCSR with every exception masked (an unmasked
// one would trap in the caller's code too), the rounding, flush-to-zero and
// denormals-are-zero and the sticky flags chosen by four bits.
unsigned HostileMxcsr(int bits) {
  unsigned csr = 0x1F80u | (static_cast<unsigned>(bits & 3) << 13);
  if (bits & 4) csr |= 0x8040u;  // FTZ, DAZ
  if (bits & 8) csr |= 0x003Fu;  // every flag raised
  return csr;
}

void CheckHostileEnvironment(const Case& a, const double* want, Isa reference,
                             std::span<const Isa> paths, int bits) {
  std::unique_ptr<double[]> output = Exact(a.length);
  const unsigned hostile = HostileMxcsr(bits);
  for (Isa path : paths) {
    Fill(output.get(), a.length, kUnwrittenOther);
    Call in = a.call;
    in.output = output.get();
    unsigned after;
    {
      const OnPath on(path);
      const unsigned saved = _mm_getcsr();
      _mm_setcsr(hostile);
      a.ex->invoke(in);
      after = _mm_getcsr();
      _mm_setcsr(saved);
    }
    FUZZ_CHECK(after == hostile);
    CheckSameBits(a, path, ", hostile floating-point environment", output.get(), want,
                  reference);
  }
}

// What the host byte adds to a call that was made plainly (null pointers
// aside): the same call on each of `paths` with the output in a series, or
// in a hostile environment.
void CheckHostCase(const Case& a, const double* want, Isa reference,
                   std::span<const Isa> paths) {
  const int kind = a.host >> 4, bits = a.host & 0xF;
  if (a.length == 0) return;
  if (kind == 0xB || kind == 0xC) {
    const int which = (bits & 7) % (a.Inputs() + 1);
    const int shift = kind == 0xB ? (bits >> 3) : ((bits & 8) ? -(a.length - 1) : -1);
    if (shift != 0 || kind == 0xB) CheckOverlap(a, want, reference, paths, which, shift);
  } else if (kind == 0xD) {
    CheckHostileEnvironment(a, want, reference, paths, bits);
  }
}

// The scalar path on one slice of the call, against the whole call's values
// on `reference`: plainly, then as the host byte says.
void CheckScalarSlice(const Case& a, const Slice& s, const double* whole, Isa reference) {
  static constexpr Isa kScalarOnly[] = {Isa::kScalar};
  Case b;
  std::unique_ptr<double[]> want;
  MakeSlice(a, s, whole, &b, &want);
  const std::vector<uint64_t> before = Snapshot(b);
  std::unique_ptr<double[]> output = Exact(b.length);
  Fill(output.get(), b.length, kUnwrittenReference);
  b.call.output = output.get();
  Invoke(b, b.call, Isa::kScalar);
  CheckSameBits(b, Isa::kScalar, SliceName(a, s).c_str(), output.get(), want.get(),
                reference);
  FUZZ_CHECK(Snapshot(b) == before);
  CheckHostCase(b, want.get(), reference, kScalarOnly);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<Isa> paths = EnginePaths();
  Case a;
  Decode(data, size, kLimits, &a);
  Call& c = a.call;
  const int inputs = a.Inputs();
  bool null_output = false;
  if (a.host >> 4 == 0xA) {
    if (a.host & 1) c.target = nullptr;
    null_output = (a.host & 2) != 0;
    const int k = (a.host >> 2) & 7;
    if (k > 0 && k <= inputs) c.inputs[k - 1] = nullptr;
  }
  const std::vector<uint64_t> before = Snapshot(a);

  // The reference path (the scalar one, or the first vector path when the
  // scalar path takes slices), then every other path into an output that
  // starts out different: each must write every element, and the same bits.
  std::unique_ptr<double[]> reference = Exact(a.length), other = Exact(a.length);
  Fill(reference.get(), a.length, kUnwrittenReference);
  c.output = null_output ? nullptr : reference.get();
  const std::vector<Slice> slices = ScalarSlices(a, paths);
  const std::span<const Isa> whole_paths =
      std::span<const Isa>(paths).subspan(slices.empty() ? 0 : 1);
  Invoke(a, c, whole_paths[0]);
  for (Isa path : whole_paths.subspan(1)) {
    Fill(other.get(), a.length, kUnwrittenOther);
    c.output = null_output ? nullptr : other.get();
    Invoke(a, c, path);
    if (null_output) {
      for (int i = 0; i < a.length; ++i)
        FUZZ_CHECK(Bits(reference[i]) == kUnwrittenReference && Bits(other[i]) == kUnwrittenOther);
    } else {
      CheckSameBits(a, path, "", other.get(), reference.get(), whole_paths[0]);
    }
  }
  FUZZ_CHECK(Snapshot(a) == before);
  if (null_output) return 0;
  c.output = reference.get();
  CheckOutput(a, c, reference.get());
  for (const Slice& s : slices) CheckScalarSlice(a, s, reference.get(), whole_paths[0]);
  if (a.host >> 4 != 0xA) CheckHostCase(a, reference.get(), whole_paths[0], whole_paths);
  return 0;
}
