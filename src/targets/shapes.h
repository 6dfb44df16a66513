// From a call's family and number of inputs, known at run time, to the
// engine instantiated for them: one case per export of the list, so the
// engine is compiled for exactly the exports there are. The export list is
// read here as the table it is (macros, no code); nothing else of the
// exports is.
#ifndef TESSARY_SRC_TARGETS_SHAPES_H_
#define TESSARY_SRC_TARGETS_SHAPES_H_

#include "exports/export_list.h"
#include "frame/engine_call.h"

namespace tessary {

template <Family kValue, int kValueInputs>
struct Shape {
  static constexpr Family kFamily = kValue;
  static constexpr int kInputs = kValueInputs;
};

constexpr int ShapeKey(Family family, int inputs) {
  return static_cast<int>(family) * (kMaxInputs + 1) + inputs;
}

// visit(Shape<family, inputs>()) for the call's export; `fallback` where no
// export has that shape (never, for a call the exports make).
template <class Visit, class Result>
Result VisitShape(const EngineCall& call, Visit&& visit, Result fallback) {
  switch (ShapeKey(call.family, call.inputs)) {
#define TESSARY_SHAPE_CASE(ordinal, name, rule, pattern, inputs)  \
  case ShapeKey(Family::k##rule##pattern, inputs):                \
    return visit(Shape<Family::k##rule##pattern, inputs>());
    TESSARY_EXPORT_LIST(TESSARY_SHAPE_CASE)
#undef TESSARY_SHAPE_CASE
  }
  return fallback;
}

}  // namespace tessary

#endif  // TESSARY_SRC_TARGETS_SHAPES_H_
