// The eighteen exported entry points, defined from the export list: each is
// the generic frame with its output rule and number of inputs.
#include <array>
#include <cstdint>

#include "exports/export_list.h"
#include "exports/floating_point_environment.h"
#include "exports/isa.h"
#include "frame/engine_call.h"
#include "frame/series_frame.h"
#include "rules/class_contrast_rule.h"
#include "rules/weighted_mean_rule.h"
#include "tessary.h"

#if defined(_MSC_VER)
#define TESSARY_NOINLINE __declspec(noinline)
#else
#define TESSARY_NOINLINE __attribute__((noinline))
#endif

namespace tessary {
namespace {

// The rule of each family, named as rule and pattern in the export list.
using PredictPoint = WeightedMeanRule;
using PredictLagged = WeightedMeanRule;
using ClassifyPoint = ClassContrastRule<double>;  // weights rounded to double
using ClassifyLagged = ClassContrastRule<WideDouble>;

// True when output[0 .. count-1] overlaps series[0 .. count-1] and starts
// before it. Addresses compare as integers, so unrelated arrays are fine.
bool OverlapsFromBelow(const double* output, const double* series, int32_t count) {
  const auto out = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(output));
  const auto in = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(series));
  const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(double);
  return out < in && in - out < bytes;
}

// Out of line, so that no arithmetic is moved across the switch of the
// floating-point environment around it.
template <class Rule, int M>
TESSARY_NOINLINE void Compute(Family family, int32_t count, const SeriesFrame& frame,
                              const double* target, const Inputs<M>& inputs, double* output) {
  EngineCall call{family, M, count, frame.window, frame.horizon, frame.lag, frame.first_bar,
                  target, {}, {}, output};
  for (int m = 0; m < M; ++m) {
    call.series[m] = inputs.series[m];
    call.scale[m] = inputs.scale[m];
  }
  // One choice per call; every path writes the same bits.
  switch (ActiveIsa()) {
    case Isa::kAvx512:
      if (RunEngineAvx512(call)) return;
      break;
    case Isa::kAvx2:
      if (RunEngineAvx2(call)) return;
      break;
    case Isa::kSse2:
      if (RunEngineSse2(call)) return;
      break;
    case Isa::kScalar:
      break;
  }
  RunBars<Rule, M>(count, frame, target, inputs, output);
}

template <class Rule, Family kFamily, int M>
void RunExport(int32_t count, int32_t window, int32_t horizon, const double* target,
               double* output, const std::array<const double*, M>& series,
               const std::array<double, M>& scales, int32_t lag) {
  if (output == nullptr || count <= 0) return;
  // Outside the caller's contract the example indices would leave the
  // arrays: such a call reads nothing and marks every bar.
  bool usable = horizon >= 0 && lag >= 0 && target != nullptr;
  for (const double* s : series) usable = usable && s != nullptr;
  // In place is fine when output starts at or after the series it overlaps
  // (the bars are written newest first); an output that starts before a
  // series it overlaps would overwrite values still to be read.
  usable = usable && !OverlapsFromBelow(output, target, count);
  for (const double* s : series) usable = usable && !OverlapsFromBelow(output, s, count);
  if (!usable) {
    for (int32_t i = 0; i < count; ++i) output[i] = kMissingValue;
    return;
  }
  Inputs<M> inputs;
  for (int m = 0; m < M; ++m) {
    inputs.series[m] = series[m];
    inputs.scale[m] = scales[m];
  }
  const SeriesFrame frame = MakeSeriesFrame(count, window, horizon, lag);
  const DefaultFloatingPointEnvironment environment;
  Compute<Rule, M>(kFamily, count, frame, target, inputs, output);
}

}  // namespace
}  // namespace tessary

#define TESSARY_DEFINE_EXPORT(ordinal, name, rule, pattern, inputs)            \
  extern "C" void name(TESSARY_EXPORT_PARAMS(pattern, inputs)) {               \
    tessary::RunExport<tessary::rule##pattern, tessary::Family::k##rule##pattern, inputs>( \
        count, window, horizon, target, output,                                \
        {TESSARY_CAT(TESSARY_INPUT_ARGS_, inputs)},                            \
        {TESSARY_CAT(TESSARY_SCALE_ARGS_, inputs)} TESSARY_LAG_ARG_##pattern); \
  }
TESSARY_EXPORT_LIST(TESSARY_DEFINE_EXPORT)
#undef TESSARY_DEFINE_EXPORT
