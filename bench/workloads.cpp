/*
 * Builds the benchmark's workloads from one synthetic price history, a seeded random walk whose
 * volatility clusters, with warm-up bars before the bars used. From that history it derives
 * unit-size oscillators, a five-bar return target and the raw series for one unscaled workload.
 * Each Workload holds its inputs, scales, target, lag, rule and a lambda that calls the matching
 * library export. The history is built once, on the first Data() call, and every series reads it.
 * FirstBar, Pairs and Terms clamp the horizon and window the same way the inexact peer's Run does,
 * so the bench's work counts match the bars that get computed.
 */
#include "workloads.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "split_mix64.h"
#include "tessary.h"

namespace tessary_bench {
namespace {

// Bars generated before the first bar that is used, so that every oscillator
// and target is defined from bar 0 on.
constexpr int kWarmUp = 64;
// Bars in the rolling volatility window; volatility stays 0 below bar 20, but Oscillator reads
// only from bar kWarmUp on.
constexpr int kVolatilityBars = 20;

// A fixed seed gives the same sequence everywhere.
class Random : public tessary_test::SplitMix64 {
 public:
  using SplitMix64::SplitMix64;
  // Uniform on [0, 1).
  double Uniform() { return Unit(); }
  // Approximately standard normal: the sum of twelve uniforms, centred. Plain
  // IEEE arithmetic, so no libm difference can change the data.
  double Normal() {
    // Twelve uniforms have mean 6 and variance 12 × 1/12 = 1, so the result has mean 0 and
    // variance 1, and it is bounded to [-6, 6).
    double sum = 0;
    for (int i = 0; i < 12; ++i) sum += Uniform();
    return sum - 6.0;
  }
};

// A random walk of daily closes from 1000 with about 1% moves; the size of
// the moves wanders slowly (an AR(1) factor) so that volatility clusters.
std::vector<double> Prices(int bars) {
  // Prices restarts the seed on each call, so repeated calls return the same series.
  Random random(20261212);
  std::vector<double> price(static_cast<size_t>(bars));
  double p = 1000.0, regime = 0.0;
  for (double& x : price) {
    // With persistence 0.995 and shock 0.0999, the stationary variance is 0.0999² / (1 − 0.995²) ≈
    // 1, so regime is about unit size.
    regime = 0.995 * regime + 0.0999 * random.Normal();
    // Keeps the daily move between 0.4% and 2%; for example, regime 1 gives 0.01 × 1.3 = 1.3%.
    const double sigma = 0.01 * std::clamp(1.0 + 0.3 * regime, 0.4, 2.0);
    // Normal() ≥ -6 and sigma ≤ 0.02 bound the factor below by 0.88, so prices never reach zero or
    // turn negative.
    p *= 1.0 + sigma * random.Normal();
    x = p;
  }
  return price;
}

struct History {
  std::vector<double> price;       // kWarmUp + kCount bars
  std::vector<double> volatility;  // rolling RMS of 1-bar returns
};

const History& Data() {
  static const History history = [] {
    History h;
    h.price = Prices(kWarmUp + kCount);
    h.volatility.assign(h.price.size(), 0.0);
    // Starts at kVolatilityBars so that t − 1 ≥ 0 for the first full window of 20 one-bar returns.
    for (size_t b = kVolatilityBars; b < h.price.size(); ++b) {
      double squares = 0;
      for (size_t t = b - kVolatilityBars + 1; t <= b; ++t) {
        const double r = h.price[t] / h.price[t - 1] - 1.0;
        squares += r * r;
      }
      h.volatility[b] = std::sqrt(squares / kVolatilityBars);
    }
    return h;
  }();
  return history;
}

// The return over `bars` bars divided by the volatility expected over them:
// a value of unit size.
std::vector<double> Oscillator(int bars) {
  const History& h = Data();
  std::vector<double> x(kCount);
  for (int b = 0; b < kCount; ++b) {
    const size_t at = static_cast<size_t>(b + kWarmUp);
    // Needs bars ≤ kWarmUp so that at − bars stays in range; the workloads use at most 13.
    const double r = h.price[at] / h.price[at - static_cast<size_t>(bars)] - 1.0;
    // Dividing by volatility × √bars puts every horizon on one scale; for example, a 5-bar return
    // of 3% with 1% daily volatility gives 0.03 / 0.0224 ≈ 1.34.
    x[static_cast<size_t>(b)] = r / (h.volatility[at] * std::sqrt(static_cast<double>(bars)));
  }
  return x;
}

// The return over the last 5 bars: paired with the pattern 5 bars earlier,
// it is the outcome that followed that pattern.
std::vector<double> FiveBarReturn() {
  const History& h = Data();
  std::vector<double> y(kCount);
  for (size_t b = 0; b < y.size(); ++b)
    y[b] = h.price[b + kWarmUp] / h.price[b + kWarmUp - 5] - 1.0;
  return y;
}

std::vector<double> RawPrice() {
  const History& h = Data();
  return std::vector<double>(h.price.begin() + kWarmUp, h.price.end());
}

std::vector<double> FiveBarChange() {
  const History& h = Data();
  std::vector<double> y(kCount);
  // Price differences, not ratios, so the raw workload sees values of the price's own size.
  for (size_t b = 0; b < y.size(); ++b) y[b] = h.price[b + kWarmUp] - h.price[b + kWarmUp - 5];
  return y;
}

const double* In(const Workload& w, int m) { return w.inputs[static_cast<size_t>(m)].data(); }
double Scale(const Workload& w, int m) { return w.scales[static_cast<size_t>(m)]; }

Workload Make(std::string name, RuleKind rule, int32_t lag, std::vector<std::vector<double>> inputs,
              std::vector<double> target, void (*call)(const Workload&, double*)) {
  Workload w;
  w.name = std::move(name);
  w.wide_range = false;
  w.rule = rule;
  w.lag = lag;
  // Reads inputs.size() before the next line moves inputs away; with the order swapped, the scales
  // would be empty.
  w.scales.assign(inputs.size(), 0.5);
  w.inputs = std::move(inputs);
  w.target = std::move(target);
  w.call = call;
  return w;
}

std::vector<Workload> MakeWorkloads() {
  std::vector<Workload> all;
  all.push_back(Make("Predict2", RuleKind::kWeightedMean, 0, {Oscillator(1), Oscillator(5)},
                     FiveBarReturn(), [](const Workload& w, double* out) {
                       Predict2(kCount, kWindow, kHorizon, w.target.data(), out, In(w, 0), In(w, 1),
                                Scale(w, 0), Scale(w, 1));
                     }));
  all.push_back(Make(
      "Predict6", RuleKind::kWeightedMean, 0,
      {Oscillator(1), Oscillator(2), Oscillator(3), Oscillator(5), Oscillator(8), Oscillator(13)},
      FiveBarReturn(), [](const Workload& w, double* out) {
        Predict6(kCount, kWindow, kHorizon, w.target.data(), out, In(w, 0), In(w, 1), In(w, 2),
                 In(w, 3), In(w, 4), In(w, 5), Scale(w, 0), Scale(w, 1), Scale(w, 2), Scale(w, 3),
                 Scale(w, 4), Scale(w, 5));
      }));
  all.push_back(Make("LagPredict1", RuleKind::kWeightedMean, 20, {Oscillator(1)}, FiveBarReturn(),
                     [](const Workload& w, double* out) {
                       LagPredict1(kCount, kWindow, kHorizon, w.target.data(), out, In(w, 0),
                                   Scale(w, 0), w.lag);
                     }));
  all.push_back(Make("LagPredict4", RuleKind::kWeightedMean, 5,
                     {Oscillator(1), Oscillator(3), Oscillator(5), Oscillator(10)}, FiveBarReturn(),
                     [](const Workload& w, double* out) {
                       LagPredict4(kCount, kWindow, kHorizon, w.target.data(), out, In(w, 0),
                                   In(w, 1), In(w, 2), In(w, 3), Scale(w, 0), Scale(w, 1),
                                   Scale(w, 2), Scale(w, 3), w.lag);
                     }));
  all.push_back(Make("Classify2", RuleKind::kClassContrast, 0, {Oscillator(2), Oscillator(10)},
                     FiveBarReturn(), [](const Workload& w, double* out) {
                       Classify2(kCount, kWindow, kHorizon, w.target.data(), out, In(w, 0),
                                 In(w, 1), Scale(w, 0), Scale(w, 1));
                     }));
  all.push_back(Make("LagClassify2", RuleKind::kClassContrast, 10, {Oscillator(1), Oscillator(5)},
                     FiveBarReturn(), [](const Workload& w, double* out) {
                       LagClassify2(kCount, kWindow, kHorizon, w.target.data(), out, In(w, 0),
                                    In(w, 1), Scale(w, 0), Scale(w, 1), w.lag);
                     }));
  // Unscaled: price differences of tens, distances in the hundreds to tens
  // of thousands.
  Workload raw = Make("Predict2_raw", RuleKind::kWeightedMean, 0, {RawPrice(), FiveBarChange()},
                      FiveBarChange(), [](const Workload& w, double* out) {
                        Predict2(kCount, kWindow, kHorizon, w.target.data(), out, In(w, 0),
                                 In(w, 1), Scale(w, 0), Scale(w, 1));
                      });
  // wide_range makes Prepare skip the agreement checks and take the x87 weight census, and the
  // summary marks the workload's ratios.
  raw.wide_range = true;
  // Unit scales replace the 0.5 default, so the distances stay in raw price units.
  raw.scales = {1.0, 1.0};
  all.push_back(std::move(raw));
  return all;
}

}  // namespace

namespace {
// Clamps as the peer does: the horizon to kCount/2, then the window to the room the lag leaves;
// this can be zero or negative when the lag is large.
int64_t EffectiveWindow(int32_t lag) {
  const int64_t h = std::min<int64_t>(kHorizon, kCount / 2);
  return std::min<int64_t>(kWindow, kCount - h - lag);
}
}  // namespace

int64_t Workload::FirstBar() const {
  return EffectiveWindow(lag) + std::min<int64_t>(kHorizon, kCount / 2) + lag - 1;
}

int64_t Workload::Pairs() const {
  const int64_t n = EffectiveWindow(lag);
  // Each bar from FirstBar to kCount − 1 weighs n examples; a non-positive n computes no bar, so
  // it counts no pairs.
  return n <= 0 ? 0 : (kCount - FirstBar()) * n;
}

// Each pair sums one squared term per input and per lag offset; for example, LagPredict4 with lag
// 5 does 4 × 6 = 24 terms per pair.
double Workload::Terms() const { return static_cast<double>(Pairs()) * InputCount() * (lag + 1); }

BaselineCall Workload::AsBaselineCall(std::vector<const double*>* input_pointers) const {
  input_pointers->clear();
  for (const std::vector<double>& series : inputs) input_pointers->push_back(series.data());
  BaselineCall c;
  c.count = kCount;
  c.window = kWindow;
  c.horizon = kHorizon;
  c.lag = lag;
  c.rule = rule;
  c.inputs = InputCount();
  c.target = target.data();
  // Points into the caller's vector, which must outlive the returned call and stay unchanged while
  // it is in use.
  c.input = input_pointers->data();
  c.scale = scales.data();
  return c;
}

const std::vector<Workload>& Workloads() {
  // Built once on first use; every index the bench passes refers to this vector.
  static const std::vector<Workload> workloads = MakeWorkloads();
  return workloads;
}

}  // namespace tessary_bench
