// Figures the library must reproduce literally: the weights for D = 1 and
// D = 10, weights below the range of a double that still count, the frame's
// clamps, the class of each special target value, the worked classifier
// example, and where the point and lagged families agree and part.
//
// Each case runs the library and the MPFR reference on the same call and
// holds both to the figure, so a wrong figure in either shows. The library
// runs every call on each engine path this machine has, and every path must
// give the scalar path's bits.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_paths.h"
#include "reference/reference_rows.h"
#include "mpfr_reference.h"

namespace {

using tessary_exact::ExportRow;
using tessary_exact::FindExport;
using tessary_exact::kExports;
using tessary_test::EnginePaths;
using tessary_test::Isa;
using tessary_test::OnPath;
using tessary_test::PathName;

constexpr double M = 3.4e+38;  // the marker
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

uint64_t Bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

// Arguments of one call; inputs[m] pairs with scales[m].
struct Args {
  int32_t count, window, horizon, lag;
  std::vector<double> target;
  std::vector<std::vector<double>> inputs;
  std::vector<double> scales;
};

std::string Show(const std::vector<double>& v);

// The library's result on the scalar path; every other path must give the
// same bits.
std::vector<double> RunOne(const ExportRow& row, const Args& a, bool reference) {
  tessary_ref::Call call{};
  call.rule = row.rule;
  call.pattern = row.pattern;
  call.inputs = row.inputs;
  call.count = a.count;
  call.window = a.window;
  call.horizon = a.horizon;
  call.lag = a.lag;
  call.target = a.target.data();
  for (int m = 0; m < row.inputs; ++m) {
    call.input[m] = a.inputs.at(m).data();
    call.scale[m] = a.scales.at(m);
  }
  std::vector<double> out(a.target.size(), -123.25);
  if (reference) {
    tessary_ref::Compute(call, out.data());
    return out;
  }
  for (Isa path : EnginePaths()) {
    std::vector<double> on_path(a.target.size(), -123.25);
    {
      const OnPath on(path);
      row.invoke(call, on_path.data());
    }
    if (path == Isa::kScalar) {
      out = on_path;
    } else {
      EXPECT_EQ(std::memcmp(on_path.data(), out.data(), out.size() * sizeof(double)), 0)
          << row.name << " on the " << PathName(path) << " path\n  " << Show(on_path)
          << "\n  scalar path " << Show(out);
    }
  }
  return out;
}

struct Both {
  std::vector<double> library, reference;
};

Both RunBoth(const char* name, const Args& a) {
  const ExportRow& row = FindExport(name);
  return {RunOne(row, a, false), RunOne(row, a, true)};
}

std::string Show(const std::vector<double>& v) {
  std::string s = "{";
  char buf[40];
  for (size_t i = 0; i < v.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%s%.17g", i ? ", " : "", v[i]);
    s += buf;
  }
  return s + "}";
}

// Bit for bit, NaN included: every NaN result is the one quiet NaN.
bool SameBits(const std::vector<double>& got, const std::vector<double>& want) {
  if (got.size() != want.size()) return false;
  for (size_t i = 0; i < got.size(); ++i)
    if (Bits(got[i]) != Bits(want[i])) return false;
  return true;
}

#define EXPECT_BOTH(both, want, what)                                               \
  do {                                                                              \
    EXPECT_TRUE(SameBits((both).library, (want)))                                   \
        << (what) << "\n  library   " << Show((both).library) << "\n  expected  " \
        << Show(want);                                                              \
    EXPECT_TRUE(SameBits((both).reference, (want)))                                \
        << (what) << "\n  reference " << Show((both).reference)                    \
        << "\n  expected  " << Show(want);                                          \
  } while (0)

// --- The weight. ---

// Predict2 with count 2, window 2, horizon 0 and target (3, 0): bar 1 has
// the example at bar 0 (weight w, target 3) and itself (weight 1, target 0),
// so it receives 3w / (w + 1), which pins w (checked against the
// neighbouring doubles).
TEST(Figures, WeightsForDistanceOneAndTen) {
  struct Case {
    const char* what;
    double input1_example, input2_example;
    double w;
  } cases[] = {
      {"one input 1 above the current value: D = 1", 1.0, 0.0, 0.36787944117144233},
      {"differences 3 and 1: D = 10", 3.0, 1.0, 4.539992976248483e-05},
  };
  for (const Case& c : cases) {
    auto probe = [](double w) { return (w * 3.0) / (w + 1.0); };
    const double want_bar1 = probe(c.w);
    double up = c.w, down = c.w;
    for (int k = 0; k < 64; ++k) {  // the probe tells the figure from its neighbours
      up = std::nextafter(up, 1.0);
      down = std::nextafter(down, 0.0);
      ASSERT_NE(probe(up), want_bar1) << k;
      ASSERT_NE(probe(down), want_bar1) << k;
    }
    const Both out = RunBoth("Predict2", {2, 2, 0, 0, {3.0, 0.0},
                                          {{c.input1_example, 0.0}, {c.input2_example, 0.0}},
                                          {1.0, 1.0}});
    EXPECT_BOTH(out, (std::vector<double>{M, want_bar1}), c.what);
  }
  // D = 10 is four units in the last place below the correctly rounded e^-10.
  EXPECT_EQ(Bits(4.5399929762484854e-05) - Bits(4.539992976248483e-05), 4u);
}

// Once 1 + w rounds to 1, the same probe writes w itself.
TEST(Figures, DifferenceBeyondTheLargestDoubleIsHeld) {
  // 1e308 against -1e308 with scale 1e-307: p = 20, D = 400, w = e^-400.
  const Both out =
      RunBoth("Predict2", {2, 2, 0, 0, {1.0, 0.0}, {{1e308, -1e308}, {0.0, 0.0}}, {1e-307, 1.0}});
  for (const auto* v : {&out.library, &out.reference}) {
    EXPECT_EQ((*v)[0], M);
    EXPECT_NEAR((*v)[1] / std::exp(-400.0), 1.0, 1e-12) << (*v)[1];  // about 1.9e-174
  }
  EXPECT_EQ(Bits(out.library[1]), Bits(out.reference[1]));
}

// Weights below the range of a double still count in the predictors.
TEST(Figures, TinyWeightsStillCount) {
  // count 2, window 1, horizon 1, target (1, 4): bar 1's only example is at
  // the distance a^2 + b^2 of input1 = (0, a), input2 = (0, b).
  struct Case {
    double a, b;
    double bar1;
    const char* what;
  } cases[] = {
      {40, 0, 4.0, "D = 1600: e^-1600 is far below the doubles, still 4"},
      {104, 14, 4.0, "D = 11012: still 4"},
      {106, 12, 4.0, "D = 11380: still 4"},
      {107, 8, M, "D = 11513: the weight is 0"},
  };
  for (const Case& c : cases) {
    const Both out =
        RunBoth("Predict2", {2, 1, 1, 0, {1.0, 4.0}, {{0.0, c.a}, {0.0, c.b}}, {1.0, 1.0}});
    EXPECT_BOTH(out, (std::vector<double>{M, c.bar1}), c.what);
  }
  // Every example at a distance of about 1000: T / S from the tiny weights.
  // count 3, window 2, horizon 1: bar 2 learns from bar 0 (D = 1000,
  // target 1) and bar 1 (D = 1001, target 0): about 1 / (1 + e^-1).
  const Both out = RunBoth("Predict2", {3, 2, 1, 0, {9.0, 1.0, 0.0},
                                        {{std::sqrt(1000.0), std::sqrt(1001.0), 0.0},
                                         {0.0, 0.0, 0.0}},
                                        {1.0, 1.0}});
  for (const auto* v : {&out.library, &out.reference}) {
    EXPECT_EQ((*v)[1], M);
    EXPECT_NEAR((*v)[2], 1.0 / (1.0 + std::exp(-1.0)), 1e-12);
  }
  EXPECT_EQ(Bits(out.library[2]), Bits(out.reference[2]));
}

// Large but finite values are numbers; infinity and NaN make a weight NaN.
TEST(Figures, NonFiniteValuesAndHugeOnes) {
  // count 2, window 2, horizon 0: bar 1 = (w0 y0 + y1) / (w0 + 1).
  struct Case {
    const char* what;
    double x0, x1, scale, y0;
    double bar1;
  } cases[] = {
      {"3.4e+38 against 0: D about 1.2e77, w = 0, not NaN", 3.4e38, 0.0, 1.0, 7.0, 5.0},
      {"a NaN input value with scale 0: NaN weight", kNaN, 0.0, 0.0, 7.0, M},
      {"equal infinities: NaN weight", kInf, kInf, 1.0, 7.0, M},
      {"scale +inf: NaN weight even for equal patterns", 1.0, 1.0, kInf, 7.0, M},
      {"an infinite target with weight 0 gives NaN", 300.0, 0.0, 1.0, kInf, kNaN},
      {"a NaN target gives NaN", 0.5, 0.0, 1.0, kNaN, kNaN},
      {"3.4e+38 targets are averaged", 0.0, 0.0, 1.0, 3.4e38, 1.7e38},
  };
  for (const Case& c : cases) {
    const Both out = RunBoth("Predict2", {2, 2, 0, 0, {c.y0, 5.0},
                                          {{c.x0, c.x1}, {0.0, 0.0}}, {c.scale, 1.0}});
    EXPECT_BOTH(out, (std::vector<double>{M, c.bar1}), c.what);
  }
}

TEST(Figures, MeanOfMarkerValuedTargets) {
  const Both out = RunBoth("Predict2", {4, 2, 0, 0, {3.4e38, 3.4e38, 1.0, 2.0},
                                        {{0, 0, 0, 0}, {0, 0, 0, 0}}, {1.0, 1.0}});
  EXPECT_BOTH(out, (std::vector<double>{M, 3.4e38, 1.7e38, 1.5}),
              "the marker's value is a number in target");
}

// The sign of a scale does not matter.
TEST(Figures, ScaleSignsGiveIdenticalWeights) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  for (int trial = 0; trial < 20; ++trial) {
    Args a{12, 4, 1, 0, {}, {{}, {}}, {2.0, 2.0}};
    for (int i = 0; i < 12; ++i) {
      a.target.push_back(u(rng));
      a.inputs[0].push_back(u(rng));
      a.inputs[1].push_back(u(rng));
    }
    const std::vector<double> base = RunOne(FindExport("Predict2"), a, false);
    a.scales = {-2.0, 2.0};
    EXPECT_TRUE(SameBits(RunOne(FindExport("Predict2"), a, false), base));
    a.scales = {2.0, -2.0};
    EXPECT_TRUE(SameBits(RunOne(FindExport("Predict2"), a, false), base));
  }
}

// --- The frame. ---

// With every scale 0 every weight is 1 and a computed bar i receives the
// plain mean of target[i - n + 1 .. i]; targets 1, 2, 4, ... make each
// window's mean unique. `nan_bar` puts a NaN into input1 (scale 0 does not
// remove it), which marks every bar whose patterns read that bar.
TEST(Figures, FrameClampsAndReads) {
  struct Case {
    const char* what;
    const char* name;
    int32_t count, window, horizon, lag;
    int nan_bar;
    int first_bar, n;           // from the documentation
    std::vector<int> also_marked;  // computed bars that read nan_bar
  } cases[] = {
      {"count 7, horizon 100: h = 3, window 1", "Predict2", 7, 1, 100, 0, -1, 3, 1, {}},
      {"count 7, horizon 100: h = 3, n = 4", "Predict2", 7, 100, 100, 0, -1, 6, 4, {}},
      {"count 10, window 100, horizon 7: h = 5, n = 5, only bar 9", "Predict3", 10, 100, 7, 0,
       -1, 9, 5, {}},
      {"... and bar 9 reads pattern bar 0", "Predict3", 10, 100, 7, 0, 0, 9, 5, {9}},
      {"lagged: count 10, window 3, horizon 2, lag 1", "LagPredict1", 10, 3, 2, 1, -1, 5, 3, {}},
      {"... bar 5 reads bars 0-1, bar 6 no longer bar 0", "LagPredict1", 10, 3, 2, 1, 0, 5, 3,
       {5}},
      {"... bar 9 reads bars 4 to 9, not 3", "LagPredict2", 10, 3, 2, 1, 3, 5, 3, {5, 6, 7, 8}},
      {"count 1: bar 0 is its own example", "Predict2", 1, 1, 0, 0, -1, 0, 1, {}},
      {"count 1, horizon 5: h = 0", "LagPredict1", 1, 3, 5, 0, -1, 0, 1, {}},
      {"count 1, lag 1: n = 0", "LagPredict1", 1, 1, 0, 1, -1, 1, 0, {}},
      {"count 10, horizon 2, lag 8, window 1: n <= 0", "LagPredict1", 10, 1, 2, 8, -1, 0, 0, {}},
      {"... window INT_MAX", "LagPredict1", 10, INT_MAX, 2, 8, -1, 0, 0, {}},
      {"window 0", "Predict4", 8, 0, 1, 0, -1, 0, 0, {}},
      {"window -3", "LagPredict3", 8, -3, 1, 1, -1, 0, 0, {}},
      {"window INT_MIN", "Predict5", 8, INT_MIN, 0, 0, -1, 0, 0, {}},
      {"window INT_MAX, horizon INT_MAX: h = 4, n = 4", "Predict6", 8, INT_MAX, INT_MAX, 0, -1,
       7, 4, {}},
  };
  for (const Case& c : cases) {
    const ExportRow& row = FindExport(c.name);
    Args a{c.count, c.window, c.horizon, c.lag, {}, {}, {}};
    for (int i = 0; i < c.count; ++i) a.target.push_back(std::ldexp(1.0, i));
    a.inputs.assign(row.inputs, std::vector<double>(c.count, 1.5));
    a.scales.assign(row.inputs, 0.0);
    if (c.nan_bar >= 0) a.inputs[0][c.nan_bar] = kNaN;
    std::vector<double> want(c.count, M);
    for (int i = c.first_bar; c.n > 0 && i < c.count; ++i) {
      double sum = 0;
      for (int b = i - c.n + 1; b <= i; ++b) sum += a.target[b];
      want[i] = sum / c.n;
    }
    for (int i : c.also_marked) want[i] = M;
    const Both out{RunOne(row, a, false), RunOne(row, a, true)};
    EXPECT_BOTH(out, want, std::string(c.name) + ": " + c.what);
  }
}

// count <= 0: nothing is written, by any export.
TEST(Figures, CountZeroOrNegativeLeavesOutputAlone) {
  const double x[4] = {1, 2, 3, 4};
  for (const ExportRow& row : kExports) {
    for (int32_t count : {0, -1, INT_MIN}) {
      tessary_ref::Call call{row.rule, row.pattern, row.inputs, count, 2, 0, 0, x,
                             {x, x, x, x, x, x}, {1, 1, 1, 1, 1, 1}};
      for (Isa path : EnginePaths()) {
        const OnPath on(path);
        double out[4] = {-7.5, -7.5, -7.5, -7.5};
        row.invoke(call, out);
        for (double v : out)
          EXPECT_EQ(v, -7.5) << row.name << " count " << count << ", " << PathName(path);
      }
    }
  }
}

// --- The classifiers. ---

TEST(Figures, WorkedLagClassify1Example) {
  const Both out = RunBoth("LagClassify1", {6, 3, 1, 1, {5, -1, 2, -3, 4, 0},
                                            {{0, 1, 0, 1, 0, 1}}, {1.0}});
  for (const auto* v : {&out.library, &out.reference}) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ((*v)[i], M) << i;
    EXPECT_NEAR((*v)[4], -std::tanh(1.0), 1e-15);  // (e^-2 - 1) / (e^-2 + 1)
    EXPECT_EQ(Bits((*v)[5]), Bits(-(*v)[4]));        // (1 - e^-2) / (1 + e^-2)
  }
  EXPECT_TRUE(SameBits(out.library, out.reference));
}

// Each class mean divides by its own count: three positive examples and one
// non-positive, all of weight 0.5, give 0 (a weighted vote would give 0.5).
TEST(Figures, ClassMeansNotAVote) {
  // Differences 0.8 and v give D = 0.8^2 + v^2 (each rounded); find a v
  // for which D has the weight 0.5 exactly (x = -1).
  const double center = std::sqrt(std::log(2.0) - 0.64);
  double v = center, up = center, down = center;
  mpfr_t D, w;
  tessary_ref::InitWide(D);
  tessary_ref::InitWide(w);
  bool found = false;
  for (int step = 0; step < 4096 && !found; ++step) {
    for (double cand : {up, down}) {
      const volatile double q1 = 0.8 * 0.8, q2 = cand * cand;
      mpfr_set_d(D, q1 + q2, MPFR_RNDN);
      tessary_ref::WeightOfDistance(D, w);
      if (tessary_ref::WideToDouble(w) == 0.5) {
        v = cand;
        found = true;
        break;
      }
    }
    up = std::nextafter(up, 2.0);
    down = std::nextafter(down, 0.0);
  }
  mpfr_clears(D, w, nullptr);
  ASSERT_TRUE(found) << "no distance with weight 0.5 near ln 2";

  // count 6, window 4, horizon 1: bar 4 learns from bars 0-3 (inputs 0.8
  // and v against 0 and 0, so weight 0.5 each) with targets 1, 2, 3, -1.
  for (const char* name : {"LagClassify2", "Classify2"}) {
    const ExportRow& row = FindExport(name);
    Args a{6, 4, 1, 0, {9, 1, 2, 3, -1, 5},
           {{0.8, 0.8, 0.8, 0.8, 0, 0}, {v, v, v, v, 0, 0}}, {1.0, 1.0}};
    const Both out{RunOne(row, a, false), RunOne(row, a, true)};
    for (const auto* o : {&out.library, &out.reference}) {
      EXPECT_EQ(Bits((*o)[4]), Bits(0.0)) << name << " " << Show(*o);
    }
  }
}

// The class of a target value: y > 0. count 1, window 1, horizon 0: the bar
// is its own example of weight 1 and receives +1 or -1.
TEST(Figures, ClassOfEachSpecialTarget) {
  struct Case {
    double y;
    double score;
  } cases[] = {{0.0, -1.0},    {-0.0, -1.0},  {kNaN, -1.0},        {-kInf, -1.0},
               {-1e-300, -1.0}, {kInf, 1.0},   {3.4e38, 1.0},       {0x1p-1074, 1.0},
               {1e-3, 1.0},     {1e3, 1.0}};
  for (const ExportRow& row : kExports) {
    if (row.rule != tessary_ref::Rule::kClassify) continue;
    for (const Case& c : cases) {
      Args a{1, 1, 0, 0, {c.y}, std::vector<std::vector<double>>(row.inputs, {0.25}),
             std::vector<double>(row.inputs, 1.0)};
      const Both out{RunOne(row, a, false), RunOne(row, a, true)};
      EXPECT_BOTH(out, std::vector<double>{c.score},
                  std::string(row.name) + " target " + std::to_string(c.y));
    }
  }
}

// Every weight 1 (all scales 0): 0 with both classes, +1 or -1 with one.
TEST(Figures, AllScalesZeroScores) {
  struct Case {
    std::vector<double> target;
    double bar3, bar4;
  } cases[] = {
      {{0, 1, -1, 2, 0}, 0.0, 0.0},   // bar 3: 1, -1, 2; bar 4: -1, 2, 0
      {{0, 1, 2, 3, 4}, 1.0, 1.0},
      {{5, 0, -1, -2, kNaN}, -1.0, -1.0},
      {{0, 0, 3, 1, 2}, 0.0, 1.0},
  };
  for (const char* name : {"Classify3", "LagClassify3"}) {
    for (const Case& c : cases) {
      Args a{5, 3, 1, 0, c.target, std::vector<std::vector<double>>(3, {1, -2, 3e10, 4, 0}),
             {0.0, -0.0, 0.0}};
      EXPECT_BOTH(RunBoth(name, a), (std::vector<double>{M, M, M, c.bar3, c.bar4}),
                  std::string(name) + " " + Show(c.target));
    }
  }
}

// A NaN input at bar 2 of Classify2 (count 6, window 3, horizon 1) marks
// bars 3, 4 and 5, which all read it; a NaN scale marks every computed bar.
TEST(Figures, NaNInputsAndScalesMarkTheBarsThatUseThem) {
  Args a{6, 3, 1, 0, {1, -1, 2, -2, 3, -3}, {{0, 1, 2, 3, 4, 5}, {0, 0, 0, 0, 0, 0}},
         {0.1, 1.0}};
  const Both clean = RunBoth("Classify2", a);
  for (int i = 3; i < 6; ++i) EXPECT_NE(clean.library[i], M) << i;
  a.inputs[0][2] = kNaN;
  EXPECT_BOTH(RunBoth("Classify2", a), std::vector<double>(6, M), "NaN at bar 2");
  a.inputs[0][2] = 2;
  a.scales[1] = kNaN;
  EXPECT_BOTH(RunBoth("Classify2", a), std::vector<double>(6, M), "NaN scale");
}

// Where the families part: a weight below the doubles is 0 to a point
// classifier but still counts, as a WideDouble, in a lagged one. count 3,
// window 2, horizon 1: bar 2 learns from bars 0 and 1, both at distance d.
TEST(Figures, PointAndLaggedClassifiersPartBelowTheDoubles) {
  struct Case {
    const char* what;
    double a, b;  // input1 = (a, a, 0), input2 = (b, b, 0): d = a^2 + b^2
    std::vector<double> target;
    double point, lagged;
  } cases[] = {
      {"d = 1000, both classes", std::sqrt(1000.0), 0, {0, 1, -1}, M, -1.0},
      {"d = 1000, only positive", std::sqrt(1000.0), 0, {0, 1, 2}, M, M},
      {"d = 1000, only non-positive", std::sqrt(1000.0), 0, {0, -1, 0}, M, -1.0},
      {"d = 720: a subnormal double weight still counts", std::sqrt(720.0), 0, {0, 1, 2}, 1.0,
       1.0},
      {"d = 11513, both classes", 107, 8, {0, 1, -1}, M, M},
      {"d = 11513, only non-positive", 107, 8, {0, -1, 0}, M, M},
      {"d = 11380, only non-positive", 106, 12, {0, -1, 0}, M, -1.0},
  };
  for (const Case& c : cases) {
    const Args a{3, 2, 1, 0, c.target, {{c.a, c.a, 0}, {c.b, c.b, 0}}, {1.0, 1.0}};
    EXPECT_BOTH(RunBoth("Classify2", a), (std::vector<double>{M, M, c.point}),
                std::string("Classify2: ") + c.what);
    EXPECT_BOTH(RunBoth("LagClassify2", a), (std::vector<double>{M, M, c.lagged}),
                std::string("LagClassify2 lag 0: ") + c.what);
  }
}

// The point exports are the lagged ones with lag 0: bit for bit for the
// predictors always, for the classifiers while every weight is a normal
// double (distances below about 708).
TEST(Figures, PointExportsAreLagZero) {
  struct Pair {
    const char* point;
    const char* lagged;
    bool normal_weights_only;
  } pairs[] = {{"Predict2", "LagPredict2", false},  {"Predict3", "LagPredict3", false},
               {"Predict4", "LagPredict4", false},  {"Classify2", "LagClassify2", true},
               {"Classify3", "LagClassify3", true}, {"Classify4", "LagClassify4", true}};
  std::mt19937_64 rng(17);
  for (const Pair& p : pairs) {
    const ExportRow& point = FindExport(p.point);
    const ExportRow& lagged = FindExport(p.lagged);
    for (int trial = 0; trial < 200; ++trial) {
      const int32_t count = 1 + static_cast<int32_t>(rng() % 30);
      Args a{count, static_cast<int32_t>(rng() % 8), static_cast<int32_t>(rng() % 4), 0,
             {}, std::vector<std::vector<double>>(point.inputs), {}};
      // Values in [-4, 4] and |scale| <= 1: each term at most 64, every
      // distance at most 256 with four inputs, every weight a normal double.
      std::uniform_real_distribution<double> value(-4.0, 4.0), scale(-1.0, 1.0);
      for (int i = 0; i < count; ++i) {
        a.target.push_back(trial % 3 == 0 ? std::round(value(rng)) : value(rng));
        for (auto& x : a.inputs) x.push_back(value(rng));
      }
      for (int m = 0; m < point.inputs; ++m) a.scales.push_back(scale(rng));
      if (!p.normal_weights_only && trial % 4 == 0) a.scales[0] = 40.0;  // tiny weights
      const std::vector<double> got_point = RunOne(point, a, false);
      const std::vector<double> got_lagged = RunOne(lagged, a, false);
      ASSERT_TRUE(SameBits(got_point, got_lagged))
          << p.point << " " << Show(got_point) << "\n" << p.lagged << " " << Show(got_lagged);
    }
  }
}

}  // namespace
