// The engine path switch of the static library, for golden_check_linked
// (plain C): SetIsaLimit is not exported from the shared library.
#include "targets/isa.h"

extern "C" int golden_set_isa_limit(int level) {
  return static_cast<int>(tessary::SetIsaLimit(static_cast<tessary::Isa>(level)));
}

extern "C" const char* golden_isa_name(int level) {
  return tessary::IsaName(static_cast<tessary::Isa>(level));
}
