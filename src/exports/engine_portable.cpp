// The vector paths on processors other than x86: there are none, and every
// call takes the exact scalar engine (the tests' hooks answer -1, no path). The x86 translation units
// (engine_sse2.cpp, engine_avx2.cpp, engine_avx512.cpp) are not built there;
// CMakeLists.txt builds this file instead.
#include "frame/engine_call.h"

#if !defined(__x86_64__) && !defined(__i386__) && !defined(_M_X64) && !defined(_M_IX86)
namespace tessary {
bool RunEngineSse2(const EngineCall&) { return false; }
bool RunEngineAvx2(const EngineCall&) { return false; }
bool RunEngineAvx512(const EngineCall&) { return false; }
int64_t FastWeightFactorsSse2(const double*, double*, double*, int64_t) { return -1; }
int64_t FastWeightFactorsAvx2(const double*, double*, double*, int64_t) { return -1; }
int64_t FastWeightFactorsAvx512(const double*, double*, double*, int64_t) { return -1; }
int64_t FastOnePlusSse2(const double*, double*, int64_t) { return -1; }
int64_t FastOnePlusAvx2(const double*, double*, int64_t) { return -1; }
int64_t FastOnePlusAvx512(const double*, double*, int64_t) { return -1; }
}  // namespace tessary
#endif
