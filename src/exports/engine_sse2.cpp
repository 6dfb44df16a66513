#include "frame/engine_call.h"
namespace tessary {
bool RunEngineSse2(const EngineCall&) { return false; }
}  // namespace tessary
