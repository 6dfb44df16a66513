// Every vector path against the scalar engine, bit for bit, on seeded random
// calls larger than the reference comparison's (random_calls.h: count up to
// 400, window up to 300, lag up to 30, and some lags of hundreds of bars):
// long enough for full vector blocks and their remainders, with raw-price-like
// series whose weights fall far below the doubles, and the same hard values.
//
// Environment: TESSARY_PATHS_SEED and TESSARY_PATHS_CALLS (calls per export,
// default 120) reproduce or widen the comparison. A mismatch prints the path,
// the whole call and the first differing bar.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_paths.h"
#include "random_calls.h"

namespace {

using tessary_exact::Bits;
using tessary_exact::CallSize;
using tessary_exact::Case;
using tessary_exact::CaseMaker;
using tessary_exact::Describe;
using tessary_exact::EnvOr;
using tessary_exact::ExportRow;
using tessary_exact::kExports;
using tessary_test::EnginePaths;
using tessary_test::Isa;
using tessary_test::OnPath;
using tessary_test::PathName;

class PathsTest : public ::testing::TestWithParam<ExportRow> {};

TEST_P(PathsTest, EveryPathGivesTheScalarBits) {
  const ExportRow& row = GetParam();
  const std::vector<Isa> paths = EnginePaths();
  if (paths.size() < 2) GTEST_SKIP() << "this machine has only the scalar path";
  const uint64_t seed = EnvOr("TESSARY_PATHS_SEED", 0x9a7b5);
  const int calls = static_cast<int>(EnvOr("TESSARY_PATHS_CALLS", 120));
  CaseMaker maker(row, seed * 0x100000001b3ull + static_cast<uint64_t>(row.ordinal),
                  CallSize::kLarge);

  constexpr int kGuard = 8;
  constexpr double kSentinel = -0x1.5p-600;
  Case c;
  int mismatches = 0;
  int64_t computed_bars = 0, weights = 0;
  int few_bar_calls = 0;
  std::vector<double> want, got;
  for (int index = 0; index < calls; ++index) {
    maker.Make(c);
    const int64_t len = c.call.count;
    want.assign(len + kGuard, kSentinel);
    {
      const OnPath on(Isa::kScalar);
      row.invoke(c.call, want.data());
    }
    for (int64_t i = 0; i < len; ++i) computed_bars += Bits(want[i]) != Bits(tessary_ref::kMarker);
    const int64_t h = std::min<int64_t>(c.call.horizon, len / 2);
    const int64_t n = std::min<int64_t>(c.call.window, len - h - c.call.lag);
    const int64_t bars = n > 0 ? len - (n + h + c.call.lag - 1) : 0;
    if (n > 0) weights += bars * n;
    // Fewer bars than the widest vector: a live bar on a short tail.
    if (bars > 0 && bars < 8) ++few_bar_calls;
    for (size_t p = 1; p < paths.size(); ++p) {
      got.assign(len + kGuard, kSentinel);
      {
        const OnPath on(paths[p]);
        row.invoke(c.call, got.data());
      }
      for (int64_t i = 0; i < len + kGuard; ++i) {
        if (Bits(got[i]) == Bits(want[i])) continue;
        ++mismatches;
        if (mismatches <= 3) {
          const std::string call =
              mismatches == 1 ? Describe(row, c, seed, index, "TESSARY_PATHS_SEED")
                              : std::string(row.name) + " call #" + std::to_string(index) +
                                    " (TESSARY_PATHS_SEED=" + std::to_string(seed) + ")\n";
          ADD_FAILURE() << call << "first difference on the " << PathName(paths[p])
                        << " path at bar " << i << (i >= len ? " (past count)" : "") << ": "
                        << std::hexfloat << got[i] << " (0x" << std::hex << Bits(got[i])
                        << "), scalar " << std::hexfloat << want[i] << " (0x" << std::hex
                        << Bits(want[i]) << ")";
        }
        break;
      }
    }
  }
  std::printf("[ paths ] %-12s %d calls (%lld computed bars, %lld weights, %d calls of 1-7 "
              "bars) on %zu vector paths, %d mismatches\n",
              row.name, calls, static_cast<long long>(computed_bars),
              static_cast<long long>(weights), few_bar_calls, paths.size() - 1, mismatches);
  EXPECT_EQ(mismatches, 0);
  if (calls >= 20) {
    EXPECT_GT(computed_bars, 0) << "the calls compute too few bars";
    EXPECT_GT(few_bar_calls, 0) << "no call computes fewer bars than a vector";
  }
}

INSTANTIATE_TEST_SUITE_P(AllExports, PathsTest, ::testing::ValuesIn(kExports),
                         [](const ::testing::TestParamInfo<ExportRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
