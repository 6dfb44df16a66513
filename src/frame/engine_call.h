// What a vector engine receives for one call, and the services it takes from
// the exact scalar engine. Plain data and declarations only: the per-target
// translation units include this header, and nothing here may be compiled
// with their instruction sets.
#ifndef TESSARY_SRC_FRAME_ENGINE_CALL_H_
#define TESSARY_SRC_FRAME_ENGINE_CALL_H_

#include <cstdint>

namespace tessary {

enum class Family : int { kPredictPoint, kPredictLagged, kClassifyPoint, kClassifyLagged };

// The geometry of one call (see SeriesFrame) and its series; inputs
// 0 .. inputs-1 are used. count >= 1, horizon >= 0 and lag >= 0.
struct EngineCall {
  Family family;
  int inputs;
  int64_t count;
  int64_t window;  // n
  int64_t horizon;  // h
  int64_t lag;     // L
  int64_t first_bar;
  const double* target;
  const double* series[6];
  double scale[6];
  double* output;
};

// A wide value as a double times 2^exponent.
struct WideParts {
  double value;
  int64_t exponent;
};

// The vector engines, one per instruction set: all bars of the call, or
// false (nothing written) when the call is too short for a vector.
bool RunEngineSse2(const EngineCall& call);
bool RunEngineAvx2(const EngineCall& call);
bool RunEngineAvx512(const EngineCall& call);

// For tests, on each vector path: the factors u, r of the weights of n
// distances as the engine computes them, and u of n fractions |f| <= 1/2 by
// the fast 2^f (n a multiple of 8). Each returns how many lanes the fast
// path could not decide and left to the exact one, or -1 where this build
// has no such path.
int64_t FastWeightFactorsSse2(const double* distance, double* u, double* r, int64_t n);
int64_t FastWeightFactorsAvx2(const double* distance, double* u, double* r, int64_t n);
int64_t FastWeightFactorsAvx512(const double* distance, double* u, double* r, int64_t n);
int64_t FastOnePlusSse2(const double* f, double* u, int64_t n);
int64_t FastOnePlusAvx2(const double* f, double* u, int64_t n);
int64_t FastOnePlusAvx512(const double* f, double* u, int64_t n);

// The exact engine on the bars begin .. end-1, newest first, written to
// output.
void ScalarBarRange(const EngineCall& call, int64_t begin, int64_t end);

// e^-D = u 2^r for 2^-60 <= D < 2^14, by the exact integer evaluation.
void ExactWeightParts(double distance, double* u, double* r);

// u = 1 + (2^f - 1 rounded to 64 bits), rounded to 53 bits, |f| <= 1/2.
double ExactOnePlusExp2Minus1(double fraction);

// The value written for one computed bar, from the rule's sums: the
// weighted mean, or the class contrast (counts are whole numbers).
double FinishWeightedMean(WideParts weighted_targets, WideParts weights);
double FinishClassContrast(bool point, WideParts positive_sum, int64_t positive_count,
                           WideParts negative_sum, int64_t negative_count);

}  // namespace tessary

#endif  // TESSARY_SRC_FRAME_ENGINE_CALL_H_
