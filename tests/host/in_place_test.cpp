// Calls whose output is one of their own series, on every engine path.
//
// An output equal to target or to an input, or starting a few elements inside
// one, must give exactly the bits of a call with a separate output array. An
// output that overlaps a series but starts before it cannot be computed in
// place: every bar gets the marker, and the part of the series that lies
// beyond the output is left as it was.
//
// The calls are long enough to compute many bars, with counts and windows
// that are not multiples of any vector width, so blocks of bars have
// remainders, and the values vary enough that a bar reading a value already
// overwritten gives a different result.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine_paths.h"
#include "export_table.h"
#include "split_mix64.h"

namespace tessary_test {
namespace {

constexpr double kSentinel = -7.25;  // in output buffers before a call

class Rng : public SplitMix64 {
 public:
  using SplitMix64::SplitMix64;
  double Uniform(double lo, double hi) { return lo + (hi - lo) * Unit(); }
};

struct Geometry {
  int32_t count, window, horizon, lag;  // a point export ignores lag
};

enum class Data {
  kOscillators,  // unit-sized inputs: weights between 0 and 1
  kRawPrices,    // random walks around 100 with scale 1: most weights far
                 // below the smallest double
};

struct Setting {
  Geometry geometry;
  Data data;
};

constexpr Setting kSettings[] = {
    // 165 computed bars of 31 examples (point exports: 170)
    {{203, 31, 3, 5}, Data::kOscillators},
    {{203, 31, 3, 5}, Data::kRawPrices},
    // the window is cut to count - h - L
    {{77, 500, 9, 2}, Data::kOscillators},
    // h = 0: the newest example is the bar itself
    {{131, 13, 0, 1}, Data::kRawPrices},
};

const char* DataName(Data d) { return d == Data::kOscillators ? "oscillators" : "raw prices"; }

// The series of one call: target, then the export's inputs.
struct Series {
  std::vector<std::vector<double>> arrays;  // [0] target, [1 .. M] inputs
  std::array<double, 6> scales{};
};

Series MakeSeries(const Export& e, int32_t count, Data data, uint64_t seed) {
  Rng rng(seed);
  Series s;
  s.arrays.assign(1 + e.inputs, std::vector<double>(count));
  for (double& y : s.arrays[0]) y = rng.Uniform(-1.0, 1.0);  // both classes
  for (int m = 1; m <= e.inputs; ++m) {
    std::vector<double>& x = s.arrays[m];
    if (data == Data::kOscillators) {
      for (double& v : x) v = rng.Uniform(-2.0, 2.0);
      s.scales[m - 1] = 0.5 + 0.125 * m;
    } else {
      double price = 90.0 + 10.0 * m;
      for (double& v : x) v = price += rng.Uniform(-1.5, 1.5);
      s.scales[m - 1] = 1.0;
    }
  }
  return s;
}

// Which series the output shares its storage with.
enum class Shared { kTarget, kFirstInput, kLastInput, kEverySeries };

const char* SharedName(Shared s) {
  switch (s) {
    case Shared::kTarget: return "target";
    case Shared::kFirstInput: return "the first input";
    case Shared::kLastInput: return "the last input";
    case Shared::kEverySeries: return "target and every input";
  }
  return "?";
}

// Index of the shared series in Series::arrays (kEverySeries: the target,
// which every input then repeats).
int SharedIndex(const Export& e, Shared s) {
  return s == Shared::kFirstInput ? 1 : s == Shared::kLastInput ? e.inputs : 0;
}

// The call on `series`; series[0] is the target.
Call MakeCall(const Export& e, const Geometry& g, const std::vector<const double*>& series,
              const std::array<double, 6>& scales, double* output) {
  Call c;
  c.count = g.count;
  c.window = g.window;
  c.horizon = g.horizon;
  c.lag = g.lag;
  c.target = series[0];
  c.output = output;
  for (int m = 0; m < e.inputs; ++m) c.inputs[m] = series[1 + m];
  c.scales = scales;
  return c;
}

// The pointers of a call on `s`, with the shared series replaced by `shared`
// (for kEverySeries: every series).
std::vector<const double*> Pointers(const Export& e, const Series& s, Shared which,
                                    const double* shared) {
  std::vector<const double*> p;
  for (const std::vector<double>& a : s.arrays) p.push_back(a.data());
  if (which == Shared::kEverySeries) {
    for (const double*& q : p) q = shared;
  } else {
    p[SharedIndex(e, which)] = shared;
  }
  return p;
}

std::vector<double> WithSeparateOutput(const Export& e, const Geometry& g, const Series& s,
                                       Shared which) {
  std::vector<double> out(g.count, kSentinel);
  const double* shared = s.arrays[SharedIndex(e, which)].data();
  e.invoke(MakeCall(e, g, Pointers(e, s, which, shared), s.scales, out.data()));
  return out;
}

// The first bar where the two differ, or -1.
int FirstDifference(const double* got, const std::vector<double>& want) {
  for (size_t i = 0; i < want.size(); ++i)
    if (std::bit_cast<uint64_t>(got[i]) != std::bit_cast<uint64_t>(want[i]))
      return static_cast<int>(i);
  return -1;
}

std::string Describe(const Export& e, Isa path, const Geometry& g, Data data) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s on the %s path, count %d, window %d, horizon %d", e.name,
                PathName(path), g.count, g.window, g.horizon);
  std::string out = buf;
  if (e.pattern == Pattern::Lagged) out += ", lag " + std::to_string(g.lag);
  return out + ", " + DataName(data);
}

class InPlaceTest : public ::testing::TestWithParam<Export> {};

// output == a series, or output = series + shift.
TEST_P(InPlaceTest, OutputInsideASeriesGivesTheBitsOfASeparateOutput) {
  const Export& e = GetParam();
  struct Case {
    Shared shared;
    int shift;  // elements from the series' first element to output's
  } cases[] = {
      {Shared::kTarget, 0},     {Shared::kFirstInput, 0}, {Shared::kLastInput, 0},
      {Shared::kEverySeries, 0}, {Shared::kTarget, 3},     {Shared::kFirstInput, 1},
      {Shared::kLastInput, 9},  {Shared::kEverySeries, 2},
  };
  uint64_t seed = 1000 * static_cast<uint64_t>(e.ordinal);
  for (Isa path : EnginePaths()) {
    const OnPath on(path);
    for (const auto& [g, data] : kSettings) {
      const Series s = MakeSeries(e, g.count, data, ++seed);
      std::vector<double> separate[4];  // by Shared
      for (Shared shared : {Shared::kTarget, Shared::kFirstInput, Shared::kLastInput,
                            Shared::kEverySeries})
        separate[static_cast<int>(shared)] = WithSeparateOutput(e, g, s, shared);
      for (const Case& c : cases) {
        const std::vector<double>& want = separate[static_cast<int>(c.shared)];
        // The shared series at the start of a buffer, output `shift`
        // elements in; what lies beyond the series starts as the sentinel.
        const std::vector<double>& original = s.arrays[SharedIndex(e, c.shared)];
        std::vector<double> buffer(original);
        buffer.resize(g.count + c.shift, kSentinel);
        double* output = buffer.data() + c.shift;
        e.invoke(MakeCall(e, g, Pointers(e, s, c.shared, buffer.data()), s.scales, output));

        const std::string what = Describe(e, path, g, data) + ": output = " +
                                 SharedName(c.shared) + " + " + std::to_string(c.shift);
        const int bar = FirstDifference(output, want);
        ASSERT_EQ(bar, -1) << what << "\n  first difference at bar " << bar << ": "
                           << std::hexfloat << output[bar] << ", separate output "
                           << want[bar];
        for (int i = 0; i < c.shift; ++i)
          ASSERT_EQ(std::bit_cast<uint64_t>(buffer[i]), std::bit_cast<uint64_t>(original[i]))
              << what << ": element " << i << " of the series, below output, was written";
        // The other series are only read.
        const Series fresh = MakeSeries(e, g.count, data, seed);
        for (size_t a = 0; a < s.arrays.size(); ++a) {
          if (c.shared == Shared::kEverySeries || static_cast<int>(a) == SharedIndex(e, c.shared))
            continue;
          ASSERT_EQ(s.arrays[a], fresh.arrays[a]) << what << ": series " << a << " was written";
        }
      }
    }
  }
}

// output = series - below: with 0 < below < count the output overlaps the
// series and starts before it, so no order of the bars keeps the series
// intact: every bar is the marker, and the series' elements past the end of
// output keep their values. below = count is adjacent, not overlapping.
TEST_P(InPlaceTest, OutputStartingBelowASeriesItOverlapsGetsTheMarker) {
  const Export& e = GetParam();
  const Geometry g{45, 7, 2, 3};  // 34 computed bars (point exports: 37)
  uint64_t seed = 1000 * static_cast<uint64_t>(e.ordinal) + 500;
  for (Isa path : EnginePaths()) {
    const OnPath on(path);
    for (Shared shared : {Shared::kTarget, Shared::kFirstInput, Shared::kLastInput,
                          Shared::kEverySeries}) {
      const Series s = MakeSeries(e, g.count, Data::kOscillators, ++seed);
      const std::vector<double>& original = s.arrays[SharedIndex(e, shared)];
      for (int below : {3, 1, g.count - 1, g.count}) {
        std::vector<double> buffer(below, kSentinel);
        buffer.insert(buffer.end(), original.begin(), original.end());
        double* output = buffer.data();
        const double* series = buffer.data() + below;
        e.invoke(MakeCall(e, g, Pointers(e, s, shared, series), s.scales, output));

        const std::string what = Describe(e, path, g, Data::kOscillators) + ": output = " +
                                 SharedName(shared) + " - " + std::to_string(below);
        if (below == g.count) {
          const std::vector<double> want = WithSeparateOutput(e, g, s, shared);
          const int bar = FirstDifference(output, want);
          ASSERT_EQ(bar, -1) << what << " (adjacent, no overlap)\n  first difference at bar "
                             << bar;
        } else {
          for (int i = 0; i < g.count; ++i)
            ASSERT_TRUE(IsMissing(output[i])) << what << ": bar " << i << " is " << output[i];
        }
        for (int i = g.count; i < g.count + below; ++i)
          ASSERT_EQ(std::bit_cast<uint64_t>(buffer[i]),
                    std::bit_cast<uint64_t>(original[i - below]))
              << what << ": element " << i - below << " of the series, past output, changed";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllExports, InPlaceTest, ::testing::ValuesIn(kExports),
                         [](const ::testing::TestParamInfo<Export>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace tessary_test
