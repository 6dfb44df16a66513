// The one list of exported functions. The header's declarations, the
// definitions, the linker export lists and the tests' tables all follow it.
//
// X(ordinal, name, rule, pattern, inputs)
//   ordinal  1..18, alphabetical order of the names (the Windows module's
//            ordinals)
//   rule     Predict | Classify
//   pattern  Point (one bar, no lag parameter) | Lagged (takes lag last)
//   inputs   number of input series M
#ifndef TESSARY_SRC_EXPORTS_EXPORT_LIST_H_
#define TESSARY_SRC_EXPORTS_EXPORT_LIST_H_

#define TESSARY_EXPORT_LIST(X)            \
  X(1, Classify2, Classify, Point, 2)     \
  X(2, Classify3, Classify, Point, 3)     \
  X(3, Classify4, Classify, Point, 4)     \
  X(4, Classify5, Classify, Point, 5)     \
  X(5, Classify6, Classify, Point, 6)     \
  X(6, LagClassify1, Classify, Lagged, 1) \
  X(7, LagClassify2, Classify, Lagged, 2) \
  X(8, LagClassify3, Classify, Lagged, 3) \
  X(9, LagClassify4, Classify, Lagged, 4) \
  X(10, LagPredict1, Predict, Lagged, 1)  \
  X(11, LagPredict2, Predict, Lagged, 2)  \
  X(12, LagPredict3, Predict, Lagged, 3)  \
  X(13, LagPredict4, Predict, Lagged, 4)  \
  X(14, Predict2, Predict, Point, 2)      \
  X(15, Predict3, Predict, Point, 3)      \
  X(16, Predict4, Predict, Point, 4)      \
  X(17, Predict5, Predict, Point, 5)      \
  X(18, Predict6, Predict, Point, 6)

// Parameter and argument lists by number of inputs: input1..inputM, then
// scale1..scaleM.
#define TESSARY_INPUT_PARAMS_1 const double* input1
#define TESSARY_INPUT_PARAMS_2 TESSARY_INPUT_PARAMS_1, const double* input2
#define TESSARY_INPUT_PARAMS_3 TESSARY_INPUT_PARAMS_2, const double* input3
#define TESSARY_INPUT_PARAMS_4 TESSARY_INPUT_PARAMS_3, const double* input4
#define TESSARY_INPUT_PARAMS_5 TESSARY_INPUT_PARAMS_4, const double* input5
#define TESSARY_INPUT_PARAMS_6 TESSARY_INPUT_PARAMS_5, const double* input6
#define TESSARY_SCALE_PARAMS_1 double scale1
#define TESSARY_SCALE_PARAMS_2 TESSARY_SCALE_PARAMS_1, double scale2
#define TESSARY_SCALE_PARAMS_3 TESSARY_SCALE_PARAMS_2, double scale3
#define TESSARY_SCALE_PARAMS_4 TESSARY_SCALE_PARAMS_3, double scale4
#define TESSARY_SCALE_PARAMS_5 TESSARY_SCALE_PARAMS_4, double scale5
#define TESSARY_SCALE_PARAMS_6 TESSARY_SCALE_PARAMS_5, double scale6
#define TESSARY_INPUT_ARGS_1 input1
#define TESSARY_INPUT_ARGS_2 TESSARY_INPUT_ARGS_1, input2
#define TESSARY_INPUT_ARGS_3 TESSARY_INPUT_ARGS_2, input3
#define TESSARY_INPUT_ARGS_4 TESSARY_INPUT_ARGS_3, input4
#define TESSARY_INPUT_ARGS_5 TESSARY_INPUT_ARGS_4, input5
#define TESSARY_INPUT_ARGS_6 TESSARY_INPUT_ARGS_5, input6
#define TESSARY_SCALE_ARGS_1 scale1
#define TESSARY_SCALE_ARGS_2 TESSARY_SCALE_ARGS_1, scale2
#define TESSARY_SCALE_ARGS_3 TESSARY_SCALE_ARGS_2, scale3
#define TESSARY_SCALE_ARGS_4 TESSARY_SCALE_ARGS_3, scale4
#define TESSARY_SCALE_ARGS_5 TESSARY_SCALE_ARGS_4, scale5
#define TESSARY_SCALE_ARGS_6 TESSARY_SCALE_ARGS_5, scale6

#define TESSARY_LAG_PARAM_Point
#define TESSARY_LAG_PARAM_Lagged , int32_t lag
#define TESSARY_LAG_ARG_Point , 0
#define TESSARY_LAG_ARG_Lagged , lag

// The most inputs of any export: the size of a union with one member of
// `inputs` bytes per export (a constant expression in C and C++).
#define TESSARY_INPUT_COUNT_MEMBER(ordinal, name, rule, pattern, inputs) char name[inputs];
union TessaryInputCounts {
  TESSARY_EXPORT_LIST(TESSARY_INPUT_COUNT_MEMBER)
};
#undef TESSARY_INPUT_COUNT_MEMBER
#define TESSARY_MAX_INPUTS ((int)sizeof(union TessaryInputCounts))

#ifdef __cplusplus
namespace tessary {
inline constexpr int kMaxInputs = TESSARY_MAX_INPUTS;
}  // namespace tessary
#endif

#define TESSARY_CAT_(a, b) a##b
#define TESSARY_CAT(a, b) TESSARY_CAT_(a, b)

// The full parameter list of an export with `inputs` series and `pattern`.
#define TESSARY_EXPORT_PARAMS(pattern, inputs)                              \
  int32_t count, int32_t window, int32_t horizon, const double* target,     \
      double* output, TESSARY_CAT(TESSARY_INPUT_PARAMS_, inputs),           \
      TESSARY_CAT(TESSARY_SCALE_PARAMS_, inputs) TESSARY_LAG_PARAM_##pattern

#endif  // TESSARY_SRC_EXPORTS_EXPORT_LIST_H_
