// All eighteen exports called from many threads at once on shared read-only
// series, each thread in a floating-point environment of its own: every
// output equals the single-threaded one bit for bit. Built under
// ThreadSanitizer as well, where a data race inside the library fails the run.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <latch>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "export_table.h"

namespace tessary_test {
namespace {

constexpr int kCount = 160;
constexpr int kThreads = 8;
constexpr int kRounds = 2;

struct Series {
  std::vector<double> target;
  std::vector<std::vector<double>> inputs;
};

// Shared by every thread, never written after construction.
const Series& SharedSeries() {
  static const Series series = [] {
    Series s{std::vector<double>(kCount), std::vector<std::vector<double>>(6)};
    for (int b = 0; b < kCount; ++b) s.target[b] = std::sin(0.21 * b) + 0.3 * std::cos(0.05 * b);
    for (int m = 0; m < 6; ++m) {
      s.inputs[m].resize(kCount);
      for (int b = 0; b < kCount; ++b) s.inputs[m][b] = std::sin(0.13 * b * (m + 1) + 0.7 * m);
    }
    s.inputs[2][90] = std::numeric_limits<double>::quiet_NaN();
    s.inputs[0][40] = 30.0;  // a pattern far from every other
    return s;
  }();
  return series;
}

Call MakeCall(double* output) {
  const Series& s = SharedSeries();
  Call c;
  c.count = kCount;
  c.window = 25;
  c.horizon = 3;
  c.lag = 2;
  c.target = s.target.data();
  c.output = output;
  for (int m = 0; m < 6; ++m) {
    c.inputs[m] = s.inputs[m].data();
    c.scales[m] = 0.6 + 0.3 * m;
  }
  return c;
}

// The environment a thread computes in; each thread keeps its own.
void SetThreadEnvironment(int thread) {
  switch (thread % 4) {
    case 1:
      std::fesetround(FE_UPWARD);
      break;
    case 2:
      _mm_setcsr(_mm_getcsr() | 0x8040);  // flush-to-zero, denormals-are-zero
      break;
    case 3:
      std::fesetround(FE_TOWARDZERO);
      _mm_setcsr(_mm_getcsr() | 0x0040);
      break;
    default:
      break;
  }
}

TEST(Threads, ConcurrentCallsMatchTheSingleThreadedOutput) {
  std::vector<std::vector<double>> expected(kExportCount, std::vector<double>(kCount));
  for (int e = 0; e < kExportCount; ++e) kExports[e].invoke(MakeCall(expected[e].data()));

  // outputs[thread][round][export]: no two calls share an output.
  std::vector<std::vector<std::vector<std::vector<double>>>> outputs(
      kThreads, std::vector<std::vector<std::vector<double>>>(
                    kRounds, std::vector<std::vector<double>>(kExportCount,
                                                               std::vector<double>(kCount))));
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      SetThreadEnvironment(t);
      start.arrive_and_wait();
      // Each thread walks the exports from another starting point.
      for (int round = 0; round < kRounds; ++round)
        for (int i = 0; i < kExportCount; ++i) {
          const int e = (i + 5 * t + round) % kExportCount;
          kExports[e].invoke(MakeCall(outputs[t][round][e].data()));
        }
    });
  }
  for (std::thread& thread : threads) thread.join();

  int computed = 0;
  for (int e = 0; e < kExportCount; ++e) {
    for (int b = 0; b < kCount; ++b) computed += !IsMissing(expected[e][b]);
    for (int t = 0; t < kThreads; ++t)
      for (int round = 0; round < kRounds; ++round)
        EXPECT_EQ(std::memcmp(outputs[t][round][e].data(), expected[e].data(),
                              kCount * sizeof(double)),
                  0)
            << kExports[e].name << ", thread " << t << ", round " << round;
  }
  EXPECT_GT(computed, kExportCount * kCount / 2) << "most bars should carry a value";
}

}  // namespace
}  // namespace tessary_test
