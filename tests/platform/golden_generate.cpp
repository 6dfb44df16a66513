// Makes and checks tests/platform/golden.txt, the outputs every platform must
// reproduce bit for bit.
//
//   golden_generate --write FILE   runs the calls below through the library,
//                                  checks every output against the MPFR
//                                  reference bit for bit, and writes FILE only
//                                  if all agree (make golden)
//   golden_generate --check FILE   checks that FILE holds exactly the calls
//                                  below and that every recorded output is the
//                                  MPFR reference's (a CTest test)
//
// The calls cover every export with small counts, in the regions where the
// arithmetic is hard: weights below the double range (distances near 745,
// 1000, 11380 and past 11400), NaN and infinite inputs, targets and scales,
// subnormals, values whose differences and weighted sums leave the double
// range, h = 0, the clamps of horizon and window, a lag that leaves no
// examples, arguments outside the caller's limits, and calls long enough for
// every shape of the vector engine's blocks.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "golden_format.h"
#include "mpfr_reference.h"
#include "reference/reference_rows.h"

namespace {

using tessary_exact::ExportRow;

// How the scales of a call are chosen.
enum class Scales {
  kModerate,     // 1/2 .. 4
  kZero,         // every scale 0: every weight 1
  kDistance745,  // with binary inputs: one differing input costs ~745
  kDistance1000,
  kDistance11380,
  kDistance11420,  // past the last weight above zero
  kSpecial,        // 0, negative, NaN, infinite, subnormal, huge
  kTinyScales,     // 2^-1032 .. 2^-1022 (some subnormal), for huge inputs
  kHugeScales,     // 2^1000 .. 2^1020, for tiny inputs
};

struct Scenario {
  int recipe;
  Scales scales;
  int32_t count, window, horizon, lag;
};

// Every scenario runs once for every export; a point export ignores lag.
constexpr Scenario kScenarios[] = {
    {GOLDEN_WALK, Scales::kModerate, 40, 12, 2, 2},
    {GOLDEN_STEPS, Scales::kModerate, 24, 6, 0, 1},  // h = 0
    {GOLDEN_WALK, Scales::kZero, 16, 5, 1, 1},
    {GOLDEN_BINARY, Scales::kDistance745, 24, 8, 1, 1},
    {GOLDEN_BINARY, Scales::kDistance1000, 24, 8, 1, 1},
    {GOLDEN_BINARY, Scales::kDistance11380, 24, 8, 1, 1},
    {GOLDEN_BINARY, Scales::kDistance11420, 20, 6, 1, 0},
    {GOLDEN_SPECIAL, Scales::kModerate, 24, 6, 1, 1},
    {GOLDEN_WALK, Scales::kSpecial, 20, 5, 1, 1},
    {GOLDEN_HUGE, Scales::kTinyScales, 24, 8, 1, 1},
    {GOLDEN_HUGE, Scales::kModerate, 16, 5, 1, 1},
    {GOLDEN_TINY, Scales::kHugeScales, 24, 8, 1, 1},
    {GOLDEN_WALK, Scales::kModerate, 9, 100, 50, 1},   // h = 4, n clamped
    {GOLDEN_WALK, Scales::kModerate, 1, 4, 3, 0},      // h = 0, n = 1
    {GOLDEN_WALK, Scales::kModerate, 10, 3, 2, 8},     // lagged: n <= 0
    {GOLDEN_WALK, Scales::kModerate, 6, 0, 1, 1},      // window 0
    {GOLDEN_WALK, Scales::kModerate, 0, 5, 1, 1},      // nothing written
    {GOLDEN_WALK, Scales::kModerate, 8, 4, -1, -2},    // outside the limits
    // Longer calls: more than 64 computed bars, so that a vector engine takes
    // whole blocks of bars, single vectors and a last, overlapping one.
    {GOLDEN_WALK, Scales::kModerate, 84, 8, 1, 1},
    {GOLDEN_BINARY, Scales::kDistance11380, 80, 6, 1, 1},
    {GOLDEN_HUGE, Scales::kTinyScales, 78, 6, 2, 1},
};

// SplitMix64 for the choice of scales (the series use golden_fill).
struct Rng {
  uint64_t state;
  uint64_t Next() { return golden_next(&state); }
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1p-53; }
  double Between(double lo, double hi) { return lo + (hi - lo) * Unit(); }
};

double ScaleFor(Scales kind, int m, Rng& rng) {
  static const uint64_t kSpecialScales[] = {
      0x0000000000000000ull, 0xBFF8000000000000ull /* -1.5 */, 0x7FF8000000000000ull,
      0x7FF0000000000000ull, 0x0000000000000001ull, 0x3FF0000000000000ull,
      0x7E37E43C8800759Cull /* 1e300 */, 0x01A56E1FC2F8F359ull /* 1e-300 */};
  // The first input sets the region, the others add small amounts so that
  // the distances straddle its edge.
  auto region = [&](double d) {
    return m == 0 ? std::sqrt(d + rng.Between(-3.0, 3.0)) : std::sqrt(rng.Between(0.0, 6.0));
  };
  switch (kind) {
    case Scales::kModerate: return rng.Between(0.5, 4.0);
    case Scales::kZero: return 0.0;
    case Scales::kDistance745: return region(745.0);
    case Scales::kDistance1000: return region(1000.0);
    case Scales::kDistance11380: return region(11380.0);
    case Scales::kDistance11420: return region(11420.0);
    case Scales::kSpecial:
      return golden_double(kSpecialScales[rng.Next() % std::size(kSpecialScales)]);
    case Scales::kTinyScales: return std::ldexp(rng.Between(1.0, 2.0), -1032 + int(rng.Next() % 11));
    case Scales::kHugeScales: return std::ldexp(rng.Between(1.0, 2.0), 1000 + int(rng.Next() % 21));
  }
  return 0.0;
}

// The calls of the golden file, in order, without outputs.
std::vector<golden_call> Calls() {
  std::vector<golden_call> calls;
  for (size_t s = 0; s < std::size(kScenarios); ++s) {
    const Scenario& sc = kScenarios[s];
    for (int e = 0; e < GOLDEN_EXPORT_COUNT; ++e) {
      golden_call c;
      std::memset(&c, 0, sizeof c);
      c.export_index = e;
      c.count = sc.count;
      c.window = sc.window;
      c.horizon = sc.horizon;
      c.lag = golden_exports[e].lagged ? sc.lag : 0;
      c.recipe = sc.recipe;
      c.seed = 1000 * (s + 1) + static_cast<uint64_t>(golden_exports[e].ordinal);
      Rng rng{c.seed ^ 0x5CA1E5ull};
      for (int m = 0; m < golden_exports[e].inputs; ++m) c.scale[m] = ScaleFor(sc.scales, m, rng);
      c.digest = golden_build_series(&c);
      calls.push_back(c);
    }
  }
  return calls;
}

tessary_ref::Call ReferenceCall(const golden_call& c) {
  const ExportRow& row = tessary_exact::kExports[static_cast<size_t>(c.export_index)];
  tessary_ref::Call r{};
  r.rule = row.rule;
  r.pattern = row.pattern;
  r.inputs = row.inputs;
  r.count = c.count;
  r.window = c.window;
  r.horizon = c.horizon;
  r.lag = c.lag;
  r.target = c.target;
  for (int m = 0; m < tessary::kMaxInputs; ++m) {
    r.input[m] = c.input[m];
    r.scale[m] = c.scale[m];
  }
  return r;
}

// The MPFR reference's output bits, NaN written as the canonical quiet NaN.
std::vector<uint64_t> Reference(const golden_call& c) {
  const int n = golden_points(c.count);
  std::vector<double> out(static_cast<size_t>(n) + 1, 0.0);
  tessary_ref::Compute(ReferenceCall(c), out.data());
  std::vector<uint64_t> bits(static_cast<size_t>(n));
  for (int b = 0; b < n; ++b)
    bits[b] = std::isnan(out[b]) ? GOLDEN_CANONICAL_NAN : golden_bits(out[b]);
  return bits;
}

std::string Describe(const golden_call& c) {
  char text[160];
  std::snprintf(text, sizeof text, "%s count %d window %d horizon %d lag %d %s seed %llu",
                golden_exports[c.export_index].name, c.count, c.window, c.horizon, c.lag,
                golden_recipe_names[c.recipe], static_cast<unsigned long long>(c.seed));
  return text;
}

int Write(const char* path) {
  std::vector<golden_call> calls = Calls();
  int failures = 0;
  for (golden_call& c : calls) {
    const int n = golden_points(c.count);
    const std::vector<uint64_t> want = Reference(c);
    double out[GOLDEN_MAX_COUNT];
    const ExportRow& row = tessary_exact::kExports[static_cast<size_t>(c.export_index)];
    row.invoke(ReferenceCall(c), out);
    for (int b = 0; b < n; ++b) {
      c.output[b] = golden_bits(out[b]);
      if (c.output[b] != want[b]) {
        std::fprintf(stderr, "%s, bar %d: library %016llx, reference %016llx\n",
                     Describe(c).c_str(), b, static_cast<unsigned long long>(c.output[b]),
                     static_cast<unsigned long long>(want[b]));
        ++failures;
      }
    }
  }
  if (failures) {
    std::fprintf(stderr, "%d outputs differ from the reference; %s not written\n", failures, path);
    return 1;
  }
  FILE* f = std::fopen(path, "w");
  if (!f) {
    std::perror(path);
    return 1;
  }
  std::fprintf(f,
               "# Golden outputs of every export: each platform must write these bits.\n"
               "# Made by golden_generate --write (make golden); each output checked against\n"
               "# the MPFR reference. Fields: name count window horizon lag recipe seed\n"
               "# scale1..scaleM digest outputs (IEEE bits in hex; series from golden_format.h).\n");
  for (const golden_call& c : calls) golden_write_line(f, &c);
  std::fclose(f);
  std::printf("%s: %zu calls written, every output equal to the reference\n", path, calls.size());
  return 0;
}

int Check(const char* path) {
  FILE* f = std::fopen(path, "r");
  if (!f) {
    std::perror(path);
    return 1;
  }
  const std::vector<golden_call> expected = Calls();
  static char line[8192];
  size_t index = 0;
  int failures = 0, line_number = 0;
  golden_call c;
  while (std::fgets(line, sizeof line, f)) {
    ++line_number;
    const int status = golden_parse_line(line, &c);
    if (status == 0) continue;
    if (status < 0) {
      std::fprintf(stderr, "line %d: malformed\n", line_number);
      ++failures;
      break;
    }
    if (index >= expected.size()) {
      std::fprintf(stderr, "line %d: more calls than the generator makes\n", line_number);
      ++failures;
      break;
    }
    // The same call as the generator's, series included.
    const golden_call& e = expected[index++];
    bool same = c.export_index == e.export_index && c.count == e.count && c.window == e.window &&
                c.horizon == e.horizon && c.lag == e.lag && c.recipe == e.recipe &&
                c.seed == e.seed && c.digest == e.digest && golden_build_series(&c) == c.digest;
    for (int m = 0; m < tessary::kMaxInputs; ++m) same = same && golden_bits(c.scale[m]) == golden_bits(e.scale[m]);
    if (!same) {
      std::fprintf(stderr, "line %d: %s is not the generator's call %s (make golden)\n",
                   line_number, Describe(c).c_str(), Describe(e).c_str());
      ++failures;
      continue;
    }
    const std::vector<uint64_t> want = Reference(c);
    for (int b = 0; b < golden_points(c.count); ++b) {
      if (c.output[b] != want[b]) {
        std::fprintf(stderr, "line %d: %s, bar %d: golden %016llx, reference %016llx\n",
                     line_number, Describe(c).c_str(), b,
                     static_cast<unsigned long long>(c.output[b]),
                     static_cast<unsigned long long>(want[b]));
        ++failures;
      }
    }
  }
  std::fclose(f);
  if (index != expected.size()) {
    std::fprintf(stderr, "%s holds %zu of the generator's %zu calls (make golden)\n", path, index,
                 expected.size());
    ++failures;
  }
  if (failures) return 1;
  std::printf("%s: %zu calls, every output equal to the MPFR reference\n", path, index);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write") == 0) return Write(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--check") == 0) return Check(argv[2]);
  std::fprintf(stderr, "usage: %s --write|--check FILE\n", argv[0]);
  return 2;
}
