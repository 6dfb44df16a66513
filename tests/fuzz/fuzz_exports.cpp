// libFuzzer target over all eighteen exports, built with AddressSanitizer and
// UndefinedBehaviorSanitizer (no recovery). Every series is its own heap
// allocation of exactly `count` doubles, so a read or write one element past
// either end lands in a redzone. Besides memory and undefined behaviour, each
// run checks the output against the contract (see CheckOutput), and runs the
// call on every engine path the machine has: each must write the scalar
// path's bits.
//
// Input layout, read from the front; missing bytes read as zero:
//   byte      export: index into the export list, modulo 18
//   byte      count: below 201, value modulo 67 - 2 (so -2 .. 64); from 201,
//             65 + 4 (value - 201) (so 65 .. 281: full blocks of vector bars)
//   3 x int   window, horizon, lag; an int is a mode byte m:
//               m < 0x80: m - 8;  m < 0xF0: the next 4 bytes, little-endian;
//               otherwise one of INT_MIN, INT_MIN + 1, -1, 0, INT_MAX - 1, INT_MAX
//   byte      nulls: only if the high nibble is 0xA, bit 0 nulls target,
//             bit 1 output, bits 2-3 (k > 0) input k
//             in place: if the high nibble is 0xB, the call is also made with
//             output in the storage of one series (bits 0-2 modulo M + 1:
//             0 target, k input k), starting bit 3 elements after its first
//   M values  scale1 .. scaleM, then count values of target, then count values
//             of each input in turn; a value is a tag byte t:
//               t < 0x80: (t - 64) / 4
//               t < 0xC0: kPalette[(t - 0x80) % size] (zeros, NaN, infinities,
//                         subnormals, extremes)
//               t < 0xE0: the next 8 bytes as the bits of a double
//               otherwise: ((t & 0x1F) - 16) * 9 (patterns far apart: weights
//                         down to the end of the wide range and beyond)
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "engine_paths.h"
#include "export_table.h"

namespace {

using tessary_test::Call;
using tessary_test::EnginePaths;
using tessary_test::Export;
using tessary_test::Isa;
using tessary_test::OnPath;
using tessary_test::PathName;
using tessary_test::IsMissing;
using tessary_test::kExportCount;
using tessary_test::kExports;
using tessary_test::Pattern;
using tessary_test::Rule;

#define FUZZ_CHECK(condition)                                                   \
  do {                                                                          \
    if (!(condition)) {                                                         \
      std::fprintf(stderr, "%s:%d: contract broken: %s\n", __FILE__, __LINE__, \
                   #condition);                                                 \
      std::abort();                                                             \
    }                                                                           \
  } while (0)

constexpr double kPalette[] = {
    0.0,      -0.0,     1.0,      -1.0,
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::denorm_min(),
    -std::numeric_limits<double>::denorm_min(),
    DBL_MIN,  DBL_MAX,  -DBL_MAX, 3.4e38,   1e308,
    -1e308,   1e-300,   0.5,      2.0,      1e-160,   1e160,
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint64_t Little(int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t{Byte()} << (8 * i);
    return v;
  }
  int32_t Int() {
    static constexpr int32_t kSpecial[] = {INT_MIN, INT_MIN + 1, -1, 0, INT_MAX - 1, INT_MAX};
    const uint8_t m = Byte();
    if (m < 0x80) return m - 8;
    if (m < 0xF0) return static_cast<int32_t>(static_cast<uint32_t>(Little(4)));
    return kSpecial[(m - 0xF0) % std::size(kSpecial)];
  }
  double Value() {
    const uint8_t t = Byte();
    if (t < 0x80) return (t - 64) / 4.0;
    if (t < 0xC0) return kPalette[(t - 0x80) % std::size(kPalette)];
    if (t < 0xE0) {
      const uint64_t bits = Little(8);
      double x;
      std::memcpy(&x, &bits, sizeof x);
      return x;
    }
    return ((t & 0x1F) - 16) * 9.0;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// An array of exactly n doubles on the heap (n may be 0), redzones around it.
std::unique_ptr<double[]> Exact(int32_t n) { return std::unique_ptr<double[]>(new double[n > 0 ? n : 0]); }

uint64_t Bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

struct Arguments {
  const Export* ex;
  Call call;
  int32_t length;  // elements in each array: max(count, 0)
  std::unique_ptr<double[]> target;
  std::unique_ptr<double[]> inputs[6];
};

// The output contract of one valid call.
void CheckOutput(const Arguments& a, const double* output) {
  const Call& c = a.call;
  const Export& ex = *a.ex;
  const bool lagged = ex.pattern == Pattern::Lagged;
  bool valid = c.horizon >= 0 && (!lagged || c.lag >= 0) && c.target != nullptr;
  for (int m = 0; m < ex.inputs; ++m) valid = valid && c.inputs[m] != nullptr;
  if (!valid) {
    for (int i = 0; i < c.count; ++i) FUZZ_CHECK(IsMissing(output[i]));
    return;
  }
  const int64_t h = std::min<int64_t>(c.horizon, c.count / 2);
  const int64_t lag = lagged ? c.lag : 0;
  const int64_t n = std::min<int64_t>(c.window, int64_t{c.count} - h - lag);
  const int64_t first = n + h + lag - 1;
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

// Aborts, naming the path and the first differing bar, unless got holds the
// bits of want.
void CheckSameBits(const Arguments& a, Isa path, const char* what, const double* got,
                   const double* want) {
  for (int i = 0; i < a.length; ++i) {
    if (Bits(got[i]) == Bits(want[i])) continue;
    std::fprintf(stderr,
                 "%s (count %d, window %d, horizon %d, lag %d) on the %s path%s: bar %d is "
                 "%a (0x%016llx), the scalar path into a separate output wrote %a "
                 "(0x%016llx)\n",
                 a.ex->name, a.call.count, a.call.window, a.call.horizon, a.call.lag,
                 PathName(path), what, i, got[i], static_cast<unsigned long long>(Bits(got[i])),
                 want[i], static_cast<unsigned long long>(Bits(want[i])));
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  Arguments a;
  a.ex = &kExports[in.Byte() % kExportCount];
  Call& c = a.call;
  const uint8_t count_byte = in.Byte();
  c.count = count_byte < 201 ? count_byte % 67 - 2 : 65 + 4 * (count_byte - 201);
  c.window = in.Int();
  c.horizon = in.Int();
  c.lag = in.Int();
  const uint8_t nulls = in.Byte();
  const bool use_nulls = (nulls & 0xF0) == 0xA0;
  const int inputs = a.ex->inputs;
  for (int m = 0; m < inputs; ++m) c.scales[m] = in.Value();

  a.length = c.count > 0 ? c.count : 0;
  a.target = Exact(a.length);
  for (int i = 0; i < a.length; ++i) a.target[i] = in.Value();
  for (int m = 0; m < inputs; ++m) {
    a.inputs[m] = Exact(a.length);
    for (int i = 0; i < a.length; ++i) a.inputs[m][i] = in.Value();
  }
  c.target = use_nulls && (nulls & 1) ? nullptr : a.target.get();
  for (int m = 0; m < inputs; ++m)
    c.inputs[m] = use_nulls && ((nulls >> 2) & 3) == m + 1 ? nullptr : a.inputs[m].get();
  const bool null_output = use_nulls && (nulls & 2);
  const bool in_place = (nulls & 0xF0) == 0xB0;

  // Copies, to see that target and inputs are only read.
  std::vector<uint64_t> before;
  auto snapshot = [&](std::vector<uint64_t>* bits) {
    bits->clear();
    for (int i = 0; i < a.length; ++i) bits->push_back(Bits(a.target[i]));
    for (int m = 0; m < inputs; ++m)
      for (int i = 0; i < a.length; ++i) bits->push_back(Bits(a.inputs[m][i]));
  };
  snapshot(&before);

  // The scalar path first, then every path (the scalar one again) into an
  // output that starts out different: every element is written, and written
  // alike, whatever the output held and whatever the path.
  std::unique_ptr<double[]> first = Exact(a.length), second = Exact(a.length);
  for (int i = 0; i < a.length; ++i) first[i] = 1.5;
  c.output = null_output ? nullptr : first.get();
  {
    const OnPath on(Isa::kScalar);
    a.ex->invoke(c);
  }
  for (Isa path : EnginePaths()) {
    for (int i = 0; i < a.length; ++i) second[i] = -2.5;
    c.output = null_output ? nullptr : second.get();
    {
      const OnPath on(path);
      a.ex->invoke(c);
    }
    if (null_output) {
      for (int i = 0; i < a.length; ++i) FUZZ_CHECK(first[i] == 1.5 && second[i] == -2.5);
    } else {
      CheckSameBits(a, path, "", second.get(), first.get());
    }
  }

  std::vector<uint64_t> after;
  snapshot(&after);
  FUZZ_CHECK(after == before);
  if (null_output) return 0;
  CheckOutput(a, first.get());

  // In place: output in the storage of one series, at its first element or
  // one further; the bits of the separate output on every path.
  if (in_place && a.length > 0) {
    const int which = (nulls & 7) % (inputs + 1);
    const int shift = (nulls >> 3) & 1;
    const double* original = which == 0 ? a.target.get() : a.inputs[which - 1].get();
    std::unique_ptr<double[]> shared = Exact(a.length + shift);
    for (Isa path : EnginePaths()) {
      std::memcpy(shared.get(), original, a.length * sizeof(double));
      if (shift) shared[a.length] = -2.5;
      Call in = c;
      if (which == 0) {
        in.target = shared.get();
      } else {
        in.inputs[which - 1] = shared.get();
      }
      in.output = shared.get() + shift;
      {
        const OnPath on(path);
        a.ex->invoke(in);
      }
      CheckSameBits(a, path, which == 0 ? ", output in target" : ", output in an input",
                    in.output, first.get());
      if (shift) FUZZ_CHECK(Bits(shared[0]) == Bits(original[0]));
    }
  }
  return 0;
}
