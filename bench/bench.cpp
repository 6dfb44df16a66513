// Throughput of every export on real daily returns: pairs (example weights)
// per second and distance terms per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "export_table.h"

namespace {

// Daily log returns of the four indices, one series each.
std::vector<std::vector<double>> LoadReturns() {
  std::ifstream file(TESSARY_BENCH_DATA);
  std::string line;
  std::getline(file, line);
  std::vector<std::vector<double>> prices(4);
  while (std::getline(file, line)) {
    std::stringstream row(line);
    std::string cell;
    for (int column = 0; std::getline(row, cell, ','); ++column)
      if (column >= 2) prices[static_cast<size_t>(column - 2)].push_back(std::stod(cell));
  }
  std::vector<std::vector<double>> returns(6);
  for (size_t s = 0; s < 6; ++s) {
    const std::vector<double>& p = prices[s % 4];
    returns[s].assign(p.size(), 0.0);
    // Inputs 5 and 6 repeat two indices one day later.
    const size_t shift = s / 4;
    for (size_t i = 1 + shift; i < p.size(); ++i)
      returns[s][i] = std::log(p[i - shift] / p[i - shift - 1]);
  }
  return returns;
}

const std::vector<std::vector<double>>& Returns() {
  static const std::vector<std::vector<double>> returns = LoadReturns();
  return returns;
}

void BM_Export(benchmark::State& state, const tessary_test::Export* e) {
  const auto& returns = Returns();
  const auto count = static_cast<int32_t>(returns[0].size());
  const auto window = static_cast<int32_t>(state.range(0));
  const int32_t horizon = 1;
  const auto lag = static_cast<int32_t>(e->pattern == tessary_test::Pattern::Lagged ? state.range(1) : 0);
  std::vector<double> output(returns[0].size());
  tessary_test::Call call;
  call.count = count;
  call.window = window;
  call.horizon = horizon;
  call.lag = lag;
  call.target = returns[0].data();
  call.output = output.data();
  for (size_t m = 0; m < 6; ++m) {
    call.inputs[m] = returns[m].data();
    call.scales[m] = 100.0;
  }
  for (auto _ : state) {
    e->invoke(call);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  const int64_t n = std::min<int64_t>(window, count - horizon - lag);
  const int64_t pairs = (count - (n + horizon + lag - 1)) * n;
  const double terms = static_cast<double>(pairs) * e->inputs * (lag + 1);
  state.counters["pairs/s"] = benchmark::Counter(static_cast<double>(pairs) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
  state.counters["terms/s"] =
      benchmark::Counter(terms * state.iterations(), benchmark::Counter::kIsRate);
}

const bool kRegistered = [] {
  for (const tessary_test::Export& e : tessary_test::kExports) {
    benchmark::RegisterBenchmark(e.name, BM_Export, &e)
        ->Args({250, 4})
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
