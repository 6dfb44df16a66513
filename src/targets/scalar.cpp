// The first row of the table: the exact scalar engine, on every platform and
// for every call. It is also where the vector targets send the bars they
// cannot decide.
#include "frame/series_frame.h"
#include "targets/shapes.h"
#include "targets/target.h"

namespace tessary {
namespace {

template <class Shape>
Inputs<Shape::kInputs> InputsOf(const EngineCall& call) {
  Inputs<Shape::kInputs> inputs;
  for (int m = 0; m < Shape::kInputs; ++m) {
    inputs.series[m] = call.series[m];
    inputs.scale[m] = call.scale[m];
  }
  return inputs;
}

SeriesFrame FrameOf(const EngineCall& call) {
  return SeriesFrame{call.horizon, call.lag, call.window, call.first_bar};
}

bool RunScalar(const EngineCall& call) {
  return VisitShape(
      call,
      [&](auto shape) {
        using S = decltype(shape);
        RunBars<RuleOf<S::kFamily>, S::kInputs>(static_cast<int32_t>(call.count), FrameOf(call),
                                                 call.target, InputsOf<S>(call), call.output);
        return true;
      },
      true);
}

}  // namespace

void ExactBars(const EngineCall& call, int64_t begin, int64_t end) {
  VisitShape(
      call,
      [&](auto shape) {
        using S = decltype(shape);
        RunBarRange<RuleOf<S::kFamily>, S::kInputs>(FrameOf(call), call.target, InputsOf<S>(call),
                                                     call.output, begin, end);
        return true;
      },
      true);
}

extern const Target kScalarTarget = {Isa::kScalar, RunScalar, nullptr, nullptr};

}  // namespace tessary
