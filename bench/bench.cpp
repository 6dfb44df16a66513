// Speed of the engine on every instruction-set path, against a plain x87
// port and an inexact vectorised loop measured in the same run.
//
//   baseline/<workload>   the x87 port (x87_baseline.cpp)
//   peer/<workload>       the inexact peer (inexact_peer.cpp): plain doubles,
//                         fast-math, vectorised by the compiler
//   <path>/<workload>     the library, capped at that path with SetIsaLimit
//   returns/<export>      every export on real daily returns, best path
//   livebar/<path>/<workload>  the newest bar alone: the call on the
//                         shortest tail that computes it, as a live stream
//                         makes it (microseconds)
//
// Each row reports the CPU time per call, example weights (pairs) and
// distance terms per second and, for the peer and the library, x_baseline:
// the baseline's mean time over this row's time. A summary table follows the
// rows, with the library's time over the peer's.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "export_table.h"
#include "inexact_peer.h"
#include "targets/isa.h"
#include "workloads.h"
#include "x87_baseline.h"

namespace {

using tessary::Isa;
using tessary_bench::Workload;
using tessary_bench::Workloads;

// One core's limit, in distance terms per second: AVX-512 at 3.5 GHz, two
// 8-lane vector operations per cycle, four operations per term.
constexpr double kTermsPerSecondLimit = 14e9;
// The baseline and the peer compute the same values as the library in
// slightly different ways (the peer's e^-D is good to a few units in the last
// place, its sums run in any order: a median of about 1e-15); beyond this
// median relative difference one of them is wrong, e.g. pairs another
// target with an example.
constexpr double kMedianRelativeTolerance = 1e-9;
constexpr const char* kDefaultMinTime = "--benchmark_min_time=1";

// ---------------------------------------------------------------------------
// The outputs of each workload, computed once before it is first timed.

struct Agreement {
  int64_t bars = 0;             // computed bars compared
  int64_t marker_mismatch = 0;  // bars where only one side has the marker (or a NaN)
  double median = 0;            // of the relative differences
  double max = 0;
  double max_computed = 0;  // over the bars where both sides have a value
};

struct Prepared {
  // The library's output on the best path (the cheapest to compute): every
  // path must give the same bits.
  std::vector<double> library;
  Agreement agreement;  // baseline against library
  Agreement peer;       // inexact peer against library
  tessary_bench::WeightCensus census;
};

bool IsMissing(double x) { return tessary_test::IsMissing(x); }

// Infinite where only one side has the marker or a NaN.
double RelativeDifference(double a, double b) {
  if (IsMissing(a) != IsMissing(b) || std::isnan(a) != std::isnan(b)) return INFINITY;
  if (a == b || std::isnan(a)) return 0.0;
  return std::fabs(a - b) / std::max(std::fabs(a), std::fabs(b));
}

Agreement Compare(const std::vector<double>& baseline, const std::vector<double>& library,
                  int64_t first_bar) {
  Agreement a;
  std::vector<double> differences;
  for (size_t i = static_cast<size_t>(std::max<int64_t>(first_bar, 0)); i < library.size(); ++i) {
    const double d = RelativeDifference(baseline[i], library[i]);
    if (std::isinf(d)) {
      ++a.marker_mismatch;
    } else {
      a.max_computed = std::max(a.max_computed, d);
    }
    differences.push_back(d);
    a.max = std::max(a.max, d);
  }
  a.bars = static_cast<int64_t>(differences.size());
  if (!differences.empty()) {
    const auto middle = differences.begin() + static_cast<std::ptrdiff_t>(differences.size() / 2);
    std::nth_element(differences.begin(), middle, differences.end());
    a.median = *middle;
  }
  return a;
}

const Prepared& Prepare(size_t index) {
  static std::vector<std::unique_ptr<Prepared>> prepared(Workloads().size());
  std::unique_ptr<Prepared>& p = prepared[index];
  if (p) return *p;
  const Workload& w = Workloads()[index];
  p = std::make_unique<Prepared>();

  std::vector<const double*> pointers;
  std::vector<double> baseline(tessary_bench::kCount);
  tessary_bench::RunX87Baseline(w.AsBaselineCall(&pointers), baseline.data());

  const Isa previous = tessary::ActiveIsa();
  tessary::SetIsaLimit(tessary::SupportedIsa());
  p->library.assign(tessary_bench::kCount, 0.0);
  w.call(w, p->library.data());
  tessary::SetIsaLimit(previous);

  p->agreement = Compare(baseline, p->library, w.FirstBar());
  std::vector<double> peer(tessary_bench::kCount);
  tessary_bench::RunInexactPeer(w.AsBaselineCall(&pointers), peer.data());
  p->peer = Compare(peer, p->library, w.FirstBar());
  if (w.wide_range) p->census = tessary_bench::CountX87Weights(w.AsBaselineCall(&pointers));
  const Agreement& a = p->agreement;
  if (!w.wide_range && (a.median > kMedianRelativeTolerance || a.marker_mismatch > 0)) {
    std::fprintf(
        stderr,
        "%s: the x87 baseline and the library disagree: median relative difference "
        "%.3g over %lld bars (limit %.0e), %lld bars with the marker or NaN on one side only\n",
        w.name.c_str(), a.median, static_cast<long long>(a.bars), kMedianRelativeTolerance,
        static_cast<long long>(a.marker_mismatch));
    std::exit(EXIT_FAILURE);
  }
  // On raw prices the peer's weights underflow and bars lose their value:
  // no check there, the summary shows how far off it is.
  const Agreement& peer_agreement = p->peer;
  if (!w.wide_range && (peer_agreement.median > kMedianRelativeTolerance ||
                        peer_agreement.marker_mismatch > 0)) {
    std::fprintf(
        stderr,
        "%s: the inexact peer and the library disagree: median relative difference "
        "%.3g over %lld bars (limit %.0e), %lld bars with the marker or NaN on one side only\n",
        w.name.c_str(), peer_agreement.median, static_cast<long long>(peer_agreement.bars),
        kMedianRelativeTolerance, static_cast<long long>(peer_agreement.marker_mismatch));
    std::exit(EXIT_FAILURE);
  }
  return *p;
}

void SetRates(benchmark::State& state, const Workload& w) {
  const auto calls = static_cast<double>(state.iterations());
  state.counters["pairs/s"] =
      benchmark::Counter(static_cast<double>(w.Pairs()) * calls, benchmark::Counter::kIsRate);
  state.counters["terms/s"] = benchmark::Counter(w.Terms() * calls, benchmark::Counter::kIsRate);
}

// ---------------------------------------------------------------------------
// The benchmarks.

// The x87 baseline or the inexact peer: `run` is RunX87Baseline or
// RunInexactPeer.
void BM_Reference(benchmark::State& state, size_t index,
                  void (*run)(const tessary_bench::BaselineCall&, double*)) {
  const Workload& w = Workloads()[index];
  Prepare(index);
  std::vector<const double*> pointers;
  const tessary_bench::BaselineCall call = w.AsBaselineCall(&pointers);
  std::vector<double> output(tessary_bench::kCount);
  for (auto _ : state) {
    run(call, output.data());
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  SetRates(state, w);
}

void BM_Library(benchmark::State& state, size_t index, Isa isa) {
  const Workload& w = Workloads()[index];
  const Prepared& p = Prepare(index);
  if (tessary::SetIsaLimit(isa) != isa) {
    state.SkipWithError("this path is not available");
    return;
  }
  std::vector<double> output(tessary_bench::kCount);
  for (auto _ : state) {
    w.call(w, output.data());
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  if (std::memcmp(output.data(), p.library.data(), output.size() * sizeof(double)) != 0) {
    state.SkipWithError("the paths disagree: the output differs from the best path's");
    return;
  }
  SetRates(state, w);
}

// Daily log returns of the four indices of the bundled data set; inputs 5
// and 6 repeat two indices one day later.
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

// Every export, window 250, horizon 1, lag 4, scales 100, on the best path.
void BM_Returns(benchmark::State& state, const tessary_test::Export* e) {
  const auto& returns = Returns();
  if (returns[0].size() < 300) {
    state.SkipWithError("the returns data set is missing");
    return;
  }
  state.SetLabel(tessary::IsaName(tessary::SetIsaLimit(tessary::SupportedIsa())));
  const auto count = static_cast<int32_t>(returns[0].size());
  const int32_t window = 250, horizon = 1;
  const int32_t lag = e->pattern == tessary_test::Pattern::Lagged ? 4 : 0;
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
  const auto pairs = static_cast<double>((count - (n + horizon + lag - 1)) * n);
  const auto calls = static_cast<double>(state.iterations());
  state.counters["pairs/s"] = benchmark::Counter(pairs * calls, benchmark::Counter::kIsRate);
  state.counters["terms/s"] =
      benchmark::Counter(pairs * e->inputs * (lag + 1) * calls, benchmark::Counter::kIsRate);
}

// A live bar: the call on the last max(n + h + lag, 2h) bars of the
// workload, which computes the newest bar alone, on one path. Its value
// must be the whole-series call's at that bar.
void BM_LiveBar(benchmark::State& state, size_t index, Isa isa) {
  const Workload& w = Workloads()[index];
  const Prepared& p = Prepare(index);
  if (tessary::SetIsaLimit(isa) != isa) {
    state.SkipWithError("this path is not available");
    return;
  }
  const std::string name = w.name.substr(0, w.name.find('_'));
  const tessary_test::Export* e = nullptr;
  for (const tessary_test::Export& candidate : tessary_test::kExports)
    if (name == candidate.name) e = &candidate;
  const int64_t ring = std::max<int64_t>(w.FirstBar() + 1, 2 * tessary_bench::kHorizon);
  const int64_t begin = tessary_bench::kCount - ring;
  std::vector<double> output(static_cast<size_t>(ring));
  tessary_test::Call call;
  call.count = static_cast<int32_t>(ring);
  call.window = tessary_bench::kWindow;
  call.horizon = tessary_bench::kHorizon;
  call.lag = w.lag;
  call.target = w.target.data() + begin;
  call.output = output.data();
  for (int m = 0; m < w.InputCount(); ++m) {
    call.inputs[static_cast<size_t>(m)] = w.inputs[static_cast<size_t>(m)].data() + begin;
    call.scales[static_cast<size_t>(m)] = w.scales[static_cast<size_t>(m)];
  }
  for (auto _ : state) {
    e->invoke(call);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  if (std::memcmp(&output.back(), &p.library.back(), sizeof(double)) != 0)
    state.SkipWithError("the live bar differs from the whole-series call's");
}

std::vector<Isa> PathsOfThisMachine() {
  std::vector<Isa> paths;
  for (int isa = 0; isa <= static_cast<int>(tessary::SupportedIsa()); ++isa)
    paths.push_back(static_cast<Isa>(isa));
  return paths;
}

// The baseline first: every ratio needs its time. The peer next: the
// library's ratios to it need its.
void RegisterAll() {
  for (size_t i = 0; i < Workloads().size(); ++i)
    benchmark::RegisterBenchmark(("baseline/" + Workloads()[i].name).c_str(), BM_Reference, i,
                                 tessary_bench::RunX87Baseline)
        ->Unit(benchmark::kMillisecond);
  for (size_t i = 0; i < Workloads().size(); ++i)
    benchmark::RegisterBenchmark(("peer/" + Workloads()[i].name).c_str(), BM_Reference, i,
                                 tessary_bench::RunInexactPeer)
        ->Unit(benchmark::kMillisecond);
  for (Isa isa : PathsOfThisMachine())
    for (size_t i = 0; i < Workloads().size(); ++i)
      benchmark::RegisterBenchmark(
          (std::string(tessary::IsaName(isa)) + "/" + Workloads()[i].name).c_str(), BM_Library, i,
          isa)
          ->Unit(benchmark::kMillisecond);
  for (const tessary_test::Export& e : tessary_test::kExports)
    benchmark::RegisterBenchmark((std::string("returns/") + e.name).c_str(), BM_Returns, &e)
        ->Unit(benchmark::kMillisecond);
  for (Isa isa : PathsOfThisMachine())
    for (size_t i = 0; i < Workloads().size(); ++i)
      benchmark::RegisterBenchmark(
          ("livebar/" + std::string(tessary::IsaName(isa)) + "/" + Workloads()[i].name).c_str(),
          BM_LiveBar, i, isa)
          ->Unit(benchmark::kMicrosecond)
          ->MinTime(0.2);
}

// ---------------------------------------------------------------------------
// Ratios and the summary.

// Seconds of CPU time per call, by group (baseline, or a path) and workload;
// one entry per repetition.
using Times = std::map<std::string, std::map<std::string, std::vector<double>>>;

double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

// The console output, with x_baseline added to the rows of the library
// (and to their mean and median over repetitions). Keeps every time for the
// summary.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> rows = runs;
    for (Run& run : rows) {
      if (run.error_occurred) ++errors_;
      if (run.error_occurred || run.iterations == 0) continue;
      const std::string& name = run.run_name.function_name;
      const size_t slash = name.find('/');
      if (slash == std::string::npos) continue;
      const std::string group = name.substr(0, slash), workload = name.substr(slash + 1);
      if (group == "returns" || group == "livebar") continue;
      double seconds = 0;
      if (run.run_type == Run::RT_Iteration) {
        seconds = run.cpu_accumulated_time / static_cast<double>(run.iterations);
        times_[group][workload].push_back(seconds);
      } else if ((run.aggregate_name == "mean" || run.aggregate_name == "median") &&
                 run.aggregate_unit == benchmark::kTime) {
        seconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        if (run.aggregate_name == "median") medians_[group][workload] = {seconds};
      } else {
        continue;
      }
      if (group == "baseline") continue;
      const Times summary = times();
      const auto& baseline = summary.find("baseline");
      if (baseline == summary.end()) continue;
      const auto base = baseline->second.find(workload);
      if (base != baseline->second.end())
        run.counters["x_baseline"] = benchmark::Counter(Mean(base->second) / seconds);
    }
    ConsoleReporter::ReportRuns(rows);
  }

  // Every time per call, or the median where there were repetitions (which
  // is all there is when only aggregates are reported).
  Times times() const {
    Times merged = times_;
    for (const auto& [group, workloads] : medians_)
      for (const auto& [workload, median] : workloads) merged[group][workload] = median;
    return merged;
  }
  int errors() const { return errors_; }

 private:
  Times times_, medians_;
  int errors_ = 0;
};

// A number with `precision` decimals, or "-" when there is none.
std::string Fixed(double x, int precision) {
  if (!std::isfinite(x)) return "-";
  std::ostringstream out;
  out << std::fixed << std::setprecision(precision) << x;
  return out.str();
}

void PrintSummary(const Times& times) {
  const auto& workloads = Workloads();
  auto find = [&](const std::string& group, const std::string& workload) -> double {
    const auto g = times.find(group);
    if (g == times.end()) return NAN;
    const auto w = g->second.find(workload);
    return w == g->second.end() ? NAN : Mean(w->second);
  };
  if (times.empty()) return;
  std::ostream& out = std::cout;
  const int name_width = 14, column = 13;
  auto header = [&](const char* first, bool with_geomean) {
    out << std::left << std::setw(name_width) << first << std::right;
    for (size_t i = 0; i < workloads.size(); ++i) {
      if (with_geomean && static_cast<int>(i) == tessary_bench::kOscillatorWorkloads)
        out << std::setw(column) << "geomean(6)";
      out << std::setw(column) << workloads[i].name;
    }
    out << "\n";
  };

  out << "\nSummary: CPU time per call, one thread. On a machine shared with other work, "
         "CPU time leaves out the time the thread waits but not the other work's effect on "
         "caches and clock: rows that run a single call vary by up to 10-15% between runs. "
         "With --benchmark_repetitions, each time is the median of the repetitions.\n\n";
  std::vector<std::string> groups = {"baseline", "peer"};
  for (Isa isa : PathsOfThisMachine()) groups.push_back(tessary::IsaName(isa));
  auto table = [&](const char* title, int precision, auto value_of) {
    out << title << "\n";
    header("", false);
    for (const std::string& group : groups) {
      if (times.find(group) == times.end()) continue;
      out << std::left << std::setw(name_width) << group << std::right;
      for (const Workload& w : workloads)
        out << std::setw(column) << Fixed(value_of(w, find(group, w.name)), precision);
      out << "\n";
    }
    out << "\n";
  };
  table("Milliseconds per call", 1, [](const Workload&, double seconds) { return seconds * 1e3; });
  table("Millions of pairs (example weights) per second", 2, [](const Workload& w, double seconds) {
    return static_cast<double>(w.Pairs()) / seconds / 1e6;
  });
  // A ratio per workload for each of `rows`, with the geometric mean over
  // the oscillator workloads before the raw prices; `raw_mark` follows the
  // raw prices' ratio.
  auto ratio_table = [&](const std::vector<std::string>& rows, auto ratio_of,
                         const char* raw_mark) {
    header("", true);
    for (const std::string& group : rows) {
      if (times.find(group) == times.end()) continue;
      out << std::left << std::setw(name_width) << group << std::right;
      double log_sum = 0;
      int counted = 0;
      for (size_t i = 0; i < workloads.size(); ++i) {
        const double ratio = ratio_of(group, workloads[i].name);
        if (static_cast<int>(i) < tessary_bench::kOscillatorWorkloads && std::isfinite(ratio)) {
          log_sum += std::log(ratio);
          ++counted;
        }
        if (static_cast<int>(i) == tessary_bench::kOscillatorWorkloads)
          out << std::setw(column)
              << (counted == tessary_bench::kOscillatorWorkloads
                      ? Fixed(std::exp(log_sum / counted), 2)
                      : std::string("-"));
        const std::string mark = workloads[i].wide_range && std::isfinite(ratio) ? raw_mark : "";
        out << std::setw(column) << Fixed(ratio, 2) + mark;
      }
      out << "\n";
    }
  };
  if (times.find("baseline") != times.end()) {
    out << "Speed against the x87 baseline (baseline time / time; above 1 is faster)\n";
    ratio_table(
        std::vector<std::string>(groups.begin() + 1, groups.end()),
        [&](const std::string& group, const std::string& workload) {
          return find("baseline", workload) / find(group, workload);
        },
        "");
    out << "\n";
  }
  if (times.find("peer") != times.end()) {
    out << "The library's time over the inexact peer's (path time / peer time; at most 1: "
           "exactness costs nothing)\n";
    ratio_table(
        std::vector<std::string>(groups.begin() + 2, groups.end()),
        [&](const std::string& group, const std::string& workload) {
          return find(group, workload) / find("peer", workload);
        },
        "*");
    out << "  * no yardstick: on raw prices the peer's weights underflow (see below), so it "
           "computes zeros and drops bars where the library computes every weight\n\n";
  }
  out << "Distance terms per second (G), and the share of one core's limit, taken as "
      << Fixed(kTermsPerSecondLimit / 1e9, 0)
      << " G terms/s (AVX-512 at 3.5 GHz, four vector operations per term)\n";
  header("", false);
  for (const std::string& group : groups) {
    if (times.find(group) == times.end()) continue;
    out << std::left << std::setw(name_width) << group << std::right;
    for (const Workload& w : workloads) {
      const double rate = w.Terms() / find(group, w.name);
      out << std::setw(column)
          << (std::isfinite(rate)
                  ? Fixed(rate / 1e9, 3) + " " + Fixed(100 * rate / kTermsPerSecondLimit, 1) + "%"
                  : std::string("-"));
    }
    out << "\n";
  }

  out << "\nThe x87 baseline and the inexact peer against the library, over the computed bars "
         "(relative differences)\n";
  auto agreement = [&](const char* who, const Agreement& a) {
    out << "  " << std::left << std::setw(8) << who << std::right << " median " << std::scientific
        << std::setprecision(2) << a.median << ", max " << a.max;
    if (a.marker_mismatch > 0) out << " (" << a.max_computed << " where both have a value)";
    out << std::defaultfloat << ", " << a.bars << " bars, " << a.marker_mismatch
        << " with the marker or NaN on one side only\n";
  };
  for (size_t i = 0; i < workloads.size(); ++i) {
    const bool baseline = !std::isnan(find("baseline", workloads[i].name));
    const bool peer = !std::isnan(find("peer", workloads[i].name));
    if (!baseline && !peer) continue;
    const Prepared& p = Prepare(i);
    out << workloads[i].name << "\n";
    if (baseline) agreement("x87", p.agreement);
    if (peer) agreement("peer", p.peer);
    if (workloads[i].wide_range) {
      const auto& c = p.census;
      const double pairs = static_cast<double>(c.pairs);
      out << "  weights (as the x87 port computes them): "
          << Fixed(100 * c.below_double / pairs, 1)
          << "% nonzero below the smallest normal double, " << Fixed(100 * c.zero / pairs, 1)
          << "% zero, of " << c.pairs
          << " pairs; in the peer's doubles all of them underflow to a subnormal or zero\n";
    }
  }
  out << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
  // A default minimum time per benchmark unless the command line sets one.
  std::vector<char*> args(argv, argv + argc);
  bool min_time_given = false;
  for (int i = 1; i < argc; ++i)
    min_time_given = min_time_given || std::strncmp(argv[i], "--benchmark_min_time", 20) == 0;
  std::string min_time = kDefaultMinTime;
  if (!min_time_given) args.insert(args.begin() + 1, min_time.data());
  int args_count = static_cast<int>(args.size());
  benchmark::Initialize(&args_count, args.data());
  if (benchmark::ReportUnrecognizedArguments(args_count, args.data())) return 1;

  // Flush-to-zero or denormals-are-zero would change the library's bits:
  // they come from -ffast-math on the link line, which the peer must not
  // bring there.
  if ((_mm_getcsr() & 0x8040u) != 0) {
    std::fprintf(stderr, "the process starts with flush-to-zero or denormals-are-zero set\n");
    return 1;
  }
  RegisterAll();
  const bool color = isatty(STDOUT_FILENO) != 0;
  RatioReporter reporter(color ? benchmark::ConsoleReporter::OO_ColorTabular
                               : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter.times());
  benchmark::Shutdown();
  if (reporter.errors() > 0) {
    std::fprintf(stderr, "%d rows failed\n", reporter.errors());
    return 1;
  }
  return 0;
}
