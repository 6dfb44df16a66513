// The plain headers every vector target's translation unit includes before
// its namespace: what the generic lane code (targets/target-inl.h) uses from
// the layers below, compiled once, outside the targets' namespaces.
#ifndef TESSARY_SRC_TARGETS_TARGET_HEADERS_H_
#define TESSARY_SRC_TARGETS_TARGET_HEADERS_H_

#include <bit>
#include <cstdint>
#include <type_traits>

#include "frame/engine_call.h"
#include "kernel/exp2_fraction.h"
#include "kernel/float_flags.h"
#include "kernel/pattern_kernel.h"
#include "rules/rule_of.h"
#include "targets/shapes.h"
#include "targets/target.h"
#include "tessary.h"

#endif  // TESSARY_SRC_TARGETS_TARGET_HEADERS_H_
