/*
 * The AVX2 engine entry point is a stub that computes nothing and always answers false.
 */
#include "frame/engine_call.h"
namespace tessary {
// The call's arguments go unread, and no output is written here.
bool RunEngineAvx2(const EngineCall&) { return false; }
}  // namespace tessary
