// The benchmark's workloads: calls of the exports on one synthetic price
// history, the same on every run.
#ifndef TESSARY_BENCH_WORKLOADS_H_
#define TESSARY_BENCH_WORKLOADS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "x87_baseline.h"

namespace tessary_bench {

inline constexpr int32_t kCount = 20000;
inline constexpr int32_t kWindow = 250;
inline constexpr int32_t kHorizon = 5;

struct Workload {
  std::string name;  // the export, with a suffix for a second data set
  bool wide_range;   // weights mostly below the double range
  RuleKind rule;
  int32_t lag;  // 0 for a point export
  std::vector<std::vector<double>> inputs;
  std::vector<double> scales;
  std::vector<double> target;
  // Calls the library's export with this workload's arguments.
  void (*call)(const Workload& w, double* output);

  int InputCount() const { return static_cast<int>(inputs.size()); }
  // The first bar that receives a computed value: n + h + lag - 1.
  int64_t FirstBar() const;
  // Example weights per call: (count - firstBar) * n.
  int64_t Pairs() const;
  // Distance terms per call: pairs * M * (lag + 1).
  double Terms() const;
  // The same call for the baseline; points into this workload.
  BaselineCall AsBaselineCall(std::vector<const double*>* input_pointers) const;
};

// The workloads in their reporting order. The first six are on unit-size
// oscillators; the last is on the raw price.
const std::vector<Workload>& Workloads();
inline constexpr int kOscillatorWorkloads = 6;

}  // namespace tessary_bench

#endif  // TESSARY_BENCH_WORKLOADS_H_
