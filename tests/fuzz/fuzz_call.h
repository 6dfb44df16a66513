// What both fuzz targets share: one input decoded into one call of one
// export, with its series on the heap, and the call made on one engine path.
//
// fuzz_contract (AddressSanitizer + UndefinedBehaviorSanitizer) and
// fuzz_paths (Release, no sanitizer) read the same layout, so a corpus unit
// of one is a valid input of the other; they differ in the limits below.
//
// Input layout, read from the front; missing bytes read as zero:
//   byte     export: index into the export list, modulo 18
//   byte     host: what fuzz_contract does besides the plain call (high
//            nibble 0xA: null pointers; 0xB: output inside a series; 0xC:
//            a hostile floating-point environment; see fuzz_contract.cpp)
//   4 x int  count, window, horizon, lag; an int is a mode byte m:
//              m < 0x80  m - 8                          (-8 .. 119)
//              m < 0xC0  (m - 0x80) * 256 + next byte    (0 .. 16383)
//              m < 0xF0  the next 4 bytes, little-endian
//              otherwise INT_MIN, INT_MIN + 1, -1, 0, INT_MAX - 1, INT_MAX
//   byte     fill: how values go on once the bytes run out (FillValue)
//   byte     input magnitude, byte target magnitude of generated values:
//              e < 0x80: 2^(e - 64); otherwise 2^(17 (e - 0x80) - 1074)
//   M values scale1 .. scaleM
//   values   target[0 .. count-1], then each input in turn; a value is a tag
//            byte t:
//              t < 0x80  (t - 64) / 4
//              t < 0xC0  kPalette[(t - 0x80) % size]: zeros, NaN,
//                        infinities, subnormals, extremes, the differences
//                        at which a weight leaves the double range
//              t < 0xE0  the next 8 bytes as the bits of a double
//              otherwise ((t & 0x1F) - 16) * 9: patterns far apart
//
// A count above the target's limit is cut to it. The work of a call, the
// pairs it weighs times (a weight's cost + M (lag + 1) distance terms), is
// bounded: over the limit, the window is halved until the call fits.
//
// The exact scalar engine is many times slower per bar than the vector
// paths, so when it would dominate an execution it does not run on the whole
// call: the vector paths do, and must agree with each other on every bar,
// and the scalar path checks a sample of bars (ScalarSlices), each by a call
// of its own over the few bars it reads.
#ifndef TESSARY_TESTS_FUZZ_FUZZ_CALL_H_
#define TESSARY_TESTS_FUZZ_FUZZ_CALL_H_

#include <algorithm>
#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine_paths.h"
#include "export_table.h"
#include "split_mix64.h"

namespace tessary_fuzz {

using tessary_test::Call;
using tessary_test::EnginePaths;
using tessary_test::Export;
using tessary_test::Isa;
using tessary_test::kExportCount;
using tessary_test::kExports;
using tessary_test::OnPath;
using tessary_test::Pattern;
using tessary_test::PathName;

struct Limits {
  int32_t max_count;
  int64_t max_work;  // see Work
};

// A weight costs about as much as this many distance terms.
inline constexpr int64_t kWeightCost = 24;

// The work of a call in distance terms, plus one per bar for the walk.
inline int64_t Work(const Call& c, int inputs, bool lagged) {
  if (c.count <= 0) return 0;
  const int64_t lag = lagged ? c.lag : 0;
  if (c.horizon < 0 || lag < 0) return c.count;  // every bar marked, nothing read
  const int64_t h = std::min<int64_t>(c.horizon, c.count / 2);
  const int64_t n = std::min<int64_t>(c.window, int64_t{c.count} - h - lag);
  if (n <= 0) return c.count;
  const int64_t bars = int64_t{c.count} - (n + h + lag - 1);
  return bars * n * (kWeightCost + inputs * (lag + 1)) + c.count;
}

inline const double kPalette[] = {
    0.0, -0.0, 1.0, -1.0,
    std::numeric_limits<double>::quiet_NaN(),
    -std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::denorm_min(),
    -std::numeric_limits<double>::denorm_min(),
    DBL_MIN, -DBL_MIN, DBL_MAX, -DBL_MAX, 3.4e38, 1e308, -1e308, 1e-300, 0.5, 2.0,
    1e-160, 1e160,
    // With a scale of 1, one difference of these gives a distance just below
    // and above 708.40 and 745.13 (a weight leaving the normal doubles, then
    // all of them) and 11399.5 (leaving the wide range).
    26.6, 26.7, 27.2, 27.4, 106.7, 106.8};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Exhausted() const { return at_ >= size_; }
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
    if (m < 0xC0) return (m - 0x80) * 256 + Byte();
    if (m < 0xF0) return static_cast<int32_t>(static_cast<uint32_t>(Little(4)));
    return kSpecial[(m - 0xF0) % std::size(kSpecial)];
  }
  double Value() {
    const uint8_t t = Byte();
    if (t < 0x80) return (t - 64) / 4.0;
    if (t < 0xC0) return kPalette[(t - 0x80) % std::size(kPalette)];
    if (t < 0xE0) return std::bit_cast<double>(Little(8));
    return ((t & 0x1F) - 16) * 9.0;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

inline double Magnitude(uint8_t e) {
  return e < 0x80 ? std::ldexp(1.0, e - 64) : std::ldexp(1.0, std::min(17 * (e - 0x80) - 1074, 1023));
}

// The values after the input's bytes run out. fill bits 0-1 choose how:
//   0  the values read so far, again in order (a walk when there are none)
//   1  a random walk, steps up to the magnitude
//   2  uniform in +-magnitude
//   3  whole multiples of the magnitude in -3 .. 3: many equal patterns
// bits 2-4 (k > 0): one value in 2^(9 - k) is taken from kPalette instead;
// bits 5-7 seed the generator.
class Filler {
 public:
  Filler(uint8_t fill, uint8_t input_magnitude, uint8_t target_magnitude, uint64_t salt)
      : fill_(fill),
        input_magnitude_(Magnitude(input_magnitude)),
        target_magnitude_(Magnitude(target_magnitude)),
        random_(salt ^ (uint64_t{fill} << 56) ^ (uint64_t{input_magnitude} << 48) ^
                (uint64_t{target_magnitude} << 40)) {}

  // Series 0 is the target; each series starts its walk afresh.
  void StartSeries(int series) {
    magnitude_ = series == 0 ? target_magnitude_ : input_magnitude_;
    walk_ = 0;
  }

  double Next(const std::vector<double>& explicit_values) {
    const int special = (fill_ >> 2) & 7;
    if (special > 0 && (random_.Next() >> (64 - (9 - special))) == 0)
      return kPalette[random_.Next() % std::size(kPalette)];
    const double unit = 2 * random_.Unit() - 1;
    switch (fill_ & 3) {
      case 0:
        if (!explicit_values.empty()) return explicit_values[repeat_++ % explicit_values.size()];
        [[fallthrough]];
      case 1:
        walk_ += unit * magnitude_;
        return walk_;
      case 2:
        return unit * magnitude_;
      default:
        return static_cast<double>(static_cast<int>(random_.Next() % 7) - 3) * magnitude_;
    }
  }

 private:
  uint8_t fill_;
  double input_magnitude_, target_magnitude_, magnitude_ = 1;
  double walk_ = 0;
  size_t repeat_ = 0;
  tessary_test::SplitMix64 random_;
};

// An array of exactly n doubles on the heap (n may be 0): with
// AddressSanitizer, one element past either end is a redzone.
inline std::unique_ptr<double[]> Exact(int64_t n) {
  return std::unique_ptr<double[]>(new double[n > 0 ? n : 0]);
}

inline uint64_t Bits(double x) { return std::bit_cast<uint64_t>(x); }

// Outputs start out as NaNs with payloads the library never writes (its NaN
// is always 0x7FF8000000000000): an element left unwritten keeps them.
inline constexpr uint64_t kUnwrittenReference = 0x7FF4DEAD0000F00Dull;
inline constexpr uint64_t kUnwrittenOther = 0xFFF4DEAD0000BEEFull;

inline void Fill(double* output, int64_t n, uint64_t bits) {
  for (int64_t i = 0; i < n; ++i) output[i] = std::bit_cast<double>(bits);
}

struct Case {
  const Export* ex = nullptr;
  uint8_t host = 0;
  uint64_t pick = 0;  // a hash of the input, for the sampled bars
  Call call;       // target and inputs point into the arrays below
  int32_t length;  // elements of each array: max(count, 0)
  std::unique_ptr<double[]> target;
  std::unique_ptr<double[]> inputs[6];

  int Inputs() const { return ex->inputs; }
  bool Lagged() const { return ex->pattern == Pattern::Lagged; }
};

inline void Decode(const uint8_t* data, size_t size, const Limits& limits, Case* out) {
  Reader in(data, size);
  Case& a = *out;
  a.pick = 0xCBF29CE484222325ull;  // FNV-1a
  for (size_t i = 0; i < size; ++i) a.pick = (a.pick ^ data[i]) * 0x100000001B3ull;
  a.ex = &kExports[in.Byte() % kExportCount];
  a.host = in.Byte();
  Call& c = a.call;
  c.count = std::min(in.Int(), limits.max_count);
  c.window = in.Int();
  c.horizon = in.Int();
  c.lag = in.Int();
  const bool lagged = a.Lagged();
  const int inputs = a.Inputs();
  while (Work(c, inputs, lagged) > limits.max_work) {
    const int64_t h = std::min<int64_t>(c.horizon, c.count / 2);
    c.window = static_cast<int32_t>(
        std::min<int64_t>(c.window, int64_t{c.count} - h - (lagged ? c.lag : 0)) / 2);
  }
  const uint8_t fill = in.Byte(), input_magnitude = in.Byte(), target_magnitude = in.Byte();
  for (int m = 0; m < inputs; ++m) c.scales[m] = in.Value();

  a.length = c.count > 0 ? c.count : 0;
  Filler filler(fill, input_magnitude, target_magnitude,
                static_cast<uint64_t>(a.length) * 0x9E3779B97F4A7C15ull);
  std::vector<double> explicit_values;
  auto series = [&](int s) {
    std::unique_ptr<double[]> values = Exact(a.length);
    filler.StartSeries(s);
    for (int i = 0; i < a.length; ++i) {
      if (in.Exhausted()) {
        values[i] = filler.Next(explicit_values);
      } else {
        values[i] = in.Value();
        explicit_values.push_back(values[i]);
      }
    }
    return values;
  };
  a.target = series(0);
  for (int m = 0; m < inputs; ++m) a.inputs[m] = series(m + 1);
  c.target = a.target.get();
  for (int m = 0; m < inputs; ++m) c.inputs[m] = a.inputs[m].get();
}

// The call's geometry after the library's clamps.
struct Frame {
  int64_t horizon, lag, window;  // h, L and n, as the library clamps them
  int64_t first;                 // n + h + L - 1: the oldest computed bar
};

inline Frame FrameOf(const Case& a) {
  const Call& c = a.call;
  Frame f;
  f.horizon = std::min<int64_t>(c.horizon, c.count / 2);
  f.lag = a.Lagged() ? c.lag : 0;
  f.window = std::min<int64_t>(c.window, int64_t{c.count} - f.horizon - f.lag);
  f.first = f.window + f.horizon + f.lag - 1;
  return f;
}

// The series' elements begin .. end - 1, as a call of their own (MakeSlice).
struct Slice {
  int64_t begin, end;
};

// The vector engine stores its bars in blocks of this many vectors.
inline constexpr int kBlockVectors = 8;

inline int Lanes(Isa path) { return 1 << static_cast<int>(path); }

// The slices on which the scalar path checks a call that the vector paths
// (all of `paths` but the first) make whole; none when the scalar path is to
// make the whole call: when there is no vector path, when the call computes
// no bar or reads nothing, or when the slices would compute more than half
// the call's bars. The sampled bars: the oldest and newest computed ones,
// one picked by the input, and on each vector path the edges where its bars
// change from full blocks to single vectors and from those to the last
// vector, which overlaps bars already done.
//
// A bar reads only the n + h + L bars up to it, so a call over those bars
// alone, with the clamped window and horizon and the lag, computes it with
// the same bits, provided it has at least 2h bars (or the horizon would be
// clamped again): then it computes some bars before it as well. Slices whose
// computed bars meet are one slice.
inline std::vector<Slice> ScalarSlices(const Case& a, std::span<const Isa> paths) {
  const Call& c = a.call;
  const Frame f = FrameOf(a);
  bool valid = paths.size() > 1 && c.horizon >= 0 && f.lag >= 0 && f.window > 0 &&
               f.first < c.count && c.target != nullptr && c.output != nullptr;
  for (int m = 0; m < a.Inputs(); ++m) valid = valid && c.inputs[m] != nullptr;
  if (!valid) return {};
  const int64_t computed = c.count - f.first, span = f.first + 1;
  const int64_t shortest = std::max(span, 2 * f.horizon);
  std::vector<int64_t> bars = {f.first, c.count - 1,
                               f.first + static_cast<int64_t>(a.pick % computed)};
  for (Isa path : paths.subspan(1)) {
    const int64_t lanes = Lanes(path), block = lanes * kBlockVectors;
    const int64_t singles_top = c.count - computed / block * block;
    const int64_t last_top = f.first + computed % lanes;
    for (int64_t edge : {singles_top, last_top}) {
      bars.push_back(edge - 1);
      bars.push_back(edge);
    }
  }
  std::sort(bars.begin(), bars.end());
  std::vector<Slice> slices;
  int64_t sampled = 0;
  for (int64_t i : bars) {
    if (i < f.first || i >= c.count) continue;
    Slice s{i + 1 - span, i + 1};
    if (s.end - s.begin < shortest) {
      s.end = std::min<int64_t>(c.count, s.begin + shortest);
      s.begin = s.end - shortest;
    }
    if (!slices.empty() && s.begin + span - 1 <= slices.back().end) {
      sampled += std::max<int64_t>(0, s.end - slices.back().end);
      slices.back().end = std::max(slices.back().end, s.end);
    } else {
      sampled += s.end - s.begin - (span - 1);
      slices.push_back(s);
    }
  }
  if (2 * sampled > computed) return {};
  return slices;
}

// The call over one slice of a's series, each copied into an exact array of
// its own, with the clamped window and horizon and the lag; `want` gets the
// values of the whole call (`whole`) over the same bars, and the marker
// before the slice call's first computed bar.
inline void MakeSlice(const Case& a, const Slice& s, const double* whole, Case* out,
                      std::unique_ptr<double[]>* want) {
  const Frame f = FrameOf(a);
  Case& b = *out;
  b.ex = a.ex;
  b.host = a.host;
  b.pick = a.pick;
  b.call = a.call;
  b.call.count = static_cast<int32_t>(s.end - s.begin);
  b.call.window = static_cast<int32_t>(f.window);
  b.call.horizon = static_cast<int32_t>(f.horizon);
  b.length = b.call.count;
  const auto copy = [&](const double* series) {
    std::unique_ptr<double[]> part = Exact(b.length);
    std::memcpy(part.get(), series + s.begin, b.length * sizeof(double));
    return part;
  };
  b.target = copy(a.call.target);
  b.call.target = b.target.get();
  for (int m = 0; m < a.Inputs(); ++m) {
    b.inputs[m] = copy(a.call.inputs[m]);
    b.call.inputs[m] = b.inputs[m].get();
  }
  b.call.output = nullptr;
  *want = Exact(b.length);
  const int64_t first = FrameOf(b).first;
  for (int64_t i = 0; i < b.length; ++i)
    (*want)[i] = i < first ? std::bit_cast<double>(tessary_test::kMissingBits) : whole[s.begin + i];
}

// How a slice's call is named in a finding: its bar 0 is the whole call's
// bar `begin`.
inline std::string SliceName(const Case& a, const Slice& s) {
  return " (the call's bars " + std::to_string(s.begin) + " .. " + std::to_string(s.end - 1) +
         " of " + std::to_string(a.call.count) + ", alone)";
}

// Makes the call on one engine path.
inline void Invoke(const Case& a, const Call& call, Isa path) {
  const OnPath on(path);
  a.ex->invoke(call);
}

// Aborts, naming the call, the path and the first differing bar, unless got
// holds the bits of want.
inline void CheckSameBits(const Case& a, Isa path, const char* what, const double* got,
                          const double* want, Isa reference = Isa::kScalar) {
  for (int i = 0; i < a.length; ++i) {
    if (Bits(got[i]) == Bits(want[i])) continue;
    std::fprintf(stderr,
                 "%s (count %d, window %d, horizon %d, lag %d) on the %s path%s: bar %d is "
                 "%a (0x%016llx), the %s path into a separate output wrote %a "
                 "(0x%016llx)\n",
                 a.ex->name, a.call.count, a.call.window, a.call.horizon, a.call.lag,
                 PathName(path), what, i, got[i], static_cast<unsigned long long>(Bits(got[i])),
                 PathName(reference), want[i],
                 static_cast<unsigned long long>(Bits(want[i])));
    std::abort();
  }
}

}  // namespace tessary_fuzz

#endif  // TESSARY_TESTS_FUZZ_FUZZ_CALL_H_
