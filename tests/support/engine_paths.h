// The engine paths this machine has, for tests that run every call on each of
// them. Needs the static library (SetIsaLimit is not exported from the shared
// object).
#ifndef TESSARY_TESTS_SUPPORT_ENGINE_PATHS_H_
#define TESSARY_TESTS_SUPPORT_ENGINE_PATHS_H_

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "targets/isa.h"

namespace tessary_test {

using tessary::Isa;

// Every path from the scalar engine up to the best one the processor (and the
// build's cap) allows, in that order: the scalar path is always first.
inline std::vector<Isa> EnginePaths() {
  std::vector<Isa> paths;
  for (int p = static_cast<int>(Isa::kScalar); p <= static_cast<int>(tessary::SupportedIsa());
       ++p)
    paths.push_back(static_cast<Isa>(p));
  return paths;
}

inline const char* PathName(Isa path) { return tessary::IsaName(path); }

// Runs the calls made in its scope on one path; restores the best path after.
class OnPath {
 public:
  explicit OnPath(Isa path) {
    if (tessary::SetIsaLimit(path) != path) {
      std::fprintf(stderr, "engine path %s cannot be selected\n", PathName(path));
      std::abort();
    }
  }
  ~OnPath() { tessary::SetIsaLimit(Isa::kWidest); }
  OnPath(const OnPath&) = delete;
  OnPath& operator=(const OnPath&) = delete;
};

}  // namespace tessary_test

#endif  // TESSARY_TESTS_SUPPORT_ENGINE_PATHS_H_
