// The vector paths on processors other than x86: there are none, and every
// call takes the exact scalar engine. The x86 translation units
// (engine_sse2.cpp, engine_avx2.cpp, engine_avx512.cpp) are not built there;
// CMakeLists.txt builds this file instead.
#include "frame/engine_call.h"

#if !defined(__x86_64__) && !defined(__i386__) && !defined(_M_X64) && !defined(_M_IX86)
namespace tessary {
bool RunEngineSse2(const EngineCall&) { return false; }
bool RunEngineAvx2(const EngineCall&) { return false; }
bool RunEngineAvx512(const EngineCall&) { return false; }
}  // namespace tessary
#endif
