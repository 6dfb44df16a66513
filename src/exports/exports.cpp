// The eighteen exported entry points, defined from the export list: each
// checks its arguments, fixes the frame and hands the call to the active
// target.
#include <array>
#include <cstdint>

#include "exports/export_list.h"
#include "exports/floating_point_environment.h"
#include "frame/engine_call.h"
#include "frame/series_frame.h"
#include "targets/target.h"
#include "tessary.h"

#if defined(_MSC_VER)
#define TESSARY_NOINLINE __declspec(noinline)
#else
#define TESSARY_NOINLINE __attribute__((noinline))
#endif

namespace tessary {
namespace {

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
TESSARY_NOINLINE void Compute(const EngineCall& call) { RunOnActiveTarget(call); }

template <Family kFamily, int M>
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
  const SeriesFrame frame = MakeSeriesFrame(count, window, horizon, lag);
  const EngineCall call{.family = kFamily,
                        .inputs = M,
                        .count = count,
                        .window = frame.window,
                        .horizon = frame.horizon,
                        .lag = frame.lag,
                        .first_bar = frame.first_bar,
                        .target = target,
                        .series = series.data(),
                        .scale = scales.data(),
                        .output = output,
                        .exact_bars = nullptr};
  const DefaultFloatingPointEnvironment environment;
  Compute(call);
}

}  // namespace
}  // namespace tessary

#define TESSARY_DEFINE_EXPORT(ordinal, name, rule, pattern, inputs)            \
  extern "C" void name(TESSARY_EXPORT_PARAMS(pattern, inputs)) {               \
    tessary::RunExport<tessary::Family::k##rule##pattern, inputs>(             \
        count, window, horizon, target, output,                                \
        {TESSARY_CAT(TESSARY_INPUT_ARGS_, inputs)},                            \
        {TESSARY_CAT(TESSARY_SCALE_ARGS_, inputs)} TESSARY_LAG_ARG_##pattern); \
  }
TESSARY_EXPORT_LIST(TESSARY_DEFINE_EXPORT)
#undef TESSARY_DEFINE_EXPORT
