/* Tessary: nearest-pattern indicator functions over time series.
 *
 * Every function takes `count` bars of caller-owned series, oldest first, and
 * writes `output[0 .. count-1]`. For each bar i it learns afresh from the
 * `window` most recent examples whose outcome is known: the pattern of inputs
 * at an example bar k is compared with the pattern at bar i, the scaled squared
 * distance D becomes the weight e^-D, and the examples' targets (h bars after
 * their pattern bars) are combined with those weights.
 *
 *   h = min(horizon, count / 2), n = min(window, count - h - lag),
 *   bars before n + h + lag - 1 (and every bar when n <= 0) get kMissingValue.
 *
 * scaleM pairs with inputM; a scale is one over the difference at which that
 * input alone lowers the weight to 1/e. The results are defined bit for bit and
 * do not depend on the machine, the compiler or the caller's floating-point
 * settings.
 *
 * Calls keep no state, allocate nothing and may run on any number of threads.
 * A call with count <= 0 does nothing. A negative horizon or lag, or a null
 * target or input, fills output with kMissingValue; a null output does nothing.
 */
#ifndef TESSARY_H_
#define TESSARY_H_

#include <stdint.h>

/* The release this header belongs to. The library's file says it too: its
 * name libtessary.so.MAJOR.MINOR.PATCH (SONAME libtessary.so.MAJOR), and the
 * version resource of Tessary.dll. It is not an export: the eighteen functions
 * are the only ones. */
#define TESSARY_VERSION_MAJOR 1
#define TESSARY_VERSION_MINOR 0
#define TESSARY_VERSION_PATCH 0
#define TESSARY_VERSION "1.0.0"

#if defined(_WIN32)
#if defined(TESSARY_BUILDING_LIBRARY)
#define TESSARY_API __declspec(dllexport)
#else
#define TESSARY_API __declspec(dllimport)
#endif
#elif defined(TESSARY_BUILDING_LIBRARY)
#define TESSARY_API __attribute__((visibility("default")))
#else
#define TESSARY_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Written to every bar that has no value: the double nearest 3.4e+38,
 * bit pattern 0x47EFF933C78CDFAD. The library never reads it back; a computed
 * value or an input equal to it is an ordinary number. */
static const double kMissingValue = 3.4e+38;

/* Point predictors: the similarity-weighted mean of the example targets,
   a forecast of target[i + h]. */
TESSARY_API void Predict2(int32_t count, int32_t window, int32_t horizon,
                          const double* target, double* output,
                          const double* input1, const double* input2,
                          double scale1, double scale2);
TESSARY_API void Predict3(int32_t count, int32_t window, int32_t horizon,
                          const double* target, double* output,
                          const double* input1, const double* input2,
                          const double* input3, double scale1, double scale2,
                          double scale3);
TESSARY_API void Predict4(int32_t count, int32_t window, int32_t horizon,
                          const double* target, double* output,
                          const double* input1, const double* input2,
                          const double* input3, const double* input4,
                          double scale1, double scale2, double scale3,
                          double scale4);
TESSARY_API void Predict5(int32_t count, int32_t window, int32_t horizon,
                          const double* target, double* output,
                          const double* input1, const double* input2,
                          const double* input3, const double* input4,
                          const double* input5, double scale1, double scale2,
                          double scale3, double scale4, double scale5);
TESSARY_API void Predict6(int32_t count, int32_t window, int32_t horizon,
                          const double* target, double* output,
                          const double* input1, const double* input2,
                          const double* input3, const double* input4,
                          const double* input5, const double* input6,
                          double scale1, double scale2, double scale3,
                          double scale4, double scale5, double scale6);

/* Lagged predictors: as the point predictors, with patterns spanning the bar
   and the `lag` bars before it. */
TESSARY_API void LagPredict1(int32_t count, int32_t window, int32_t horizon,
                             const double* target, double* output,
                             const double* input1, double scale1, int32_t lag);
TESSARY_API void LagPredict2(int32_t count, int32_t window, int32_t horizon,
                             const double* target, double* output,
                             const double* input1, const double* input2,
                             double scale1, double scale2, int32_t lag);
TESSARY_API void LagPredict3(int32_t count, int32_t window, int32_t horizon,
                             const double* target, double* output,
                             const double* input1, const double* input2,
                             const double* input3, double scale1, double scale2,
                             double scale3, int32_t lag);
TESSARY_API void LagPredict4(int32_t count, int32_t window, int32_t horizon,
                             const double* target, double* output,
                             const double* input1, const double* input2,
                             const double* input3, const double* input4,
                             double scale1, double scale2, double scale3,
                             double scale4, int32_t lag);

/* Point classifiers: a score in [-1, 1] contrasting the mean weight of the
   examples whose target is > 0 with the mean weight of the others. */
TESSARY_API void Classify2(int32_t count, int32_t window, int32_t horizon,
                           const double* target, double* output,
                           const double* input1, const double* input2,
                           double scale1, double scale2);
TESSARY_API void Classify3(int32_t count, int32_t window, int32_t horizon,
                           const double* target, double* output,
                           const double* input1, const double* input2,
                           const double* input3, double scale1, double scale2,
                           double scale3);
TESSARY_API void Classify4(int32_t count, int32_t window, int32_t horizon,
                           const double* target, double* output,
                           const double* input1, const double* input2,
                           const double* input3, const double* input4,
                           double scale1, double scale2, double scale3,
                           double scale4);
TESSARY_API void Classify5(int32_t count, int32_t window, int32_t horizon,
                           const double* target, double* output,
                           const double* input1, const double* input2,
                           const double* input3, const double* input4,
                           const double* input5, double scale1, double scale2,
                           double scale3, double scale4, double scale5);
TESSARY_API void Classify6(int32_t count, int32_t window, int32_t horizon,
                           const double* target, double* output,
                           const double* input1, const double* input2,
                           const double* input3, const double* input4,
                           const double* input5, const double* input6,
                           double scale1, double scale2, double scale3,
                           double scale4, double scale5, double scale6);

/* Lagged classifiers: as the point classifiers, with patterns spanning the
   bar and the `lag` bars before it. */
TESSARY_API void LagClassify1(int32_t count, int32_t window, int32_t horizon,
                              const double* target, double* output,
                              const double* input1, double scale1, int32_t lag);
TESSARY_API void LagClassify2(int32_t count, int32_t window, int32_t horizon,
                              const double* target, double* output,
                              const double* input1, const double* input2,
                              double scale1, double scale2, int32_t lag);
TESSARY_API void LagClassify3(int32_t count, int32_t window, int32_t horizon,
                              const double* target, double* output,
                              const double* input1, const double* input2,
                              const double* input3, double scale1,
                              double scale2, double scale3, int32_t lag);
TESSARY_API void LagClassify4(int32_t count, int32_t window, int32_t horizon,
                              const double* target, double* output,
                              const double* input1, const double* input2,
                              const double* input3, const double* input4,
                              double scale1, double scale2, double scale3,
                              double scale4, int32_t lag);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* TESSARY_H_ */
