// The eighteen exports as a table for tests, built from the export list:
// each row calls its export directly with the arguments of a
// tessary_ref::Call, so the library and the MPFR reference can be run on the
// same call.
#ifndef TESSARY_TESTS_EXPORT_TABLE_H_
#define TESSARY_TESTS_EXPORT_TABLE_H_

#include <cstdlib>
#include <ostream>
#include <string_view>

#include "export_list.h"
#include "mpfr_reference.h"
#include "tessary.h"

namespace tessary_test {

struct ExportRow {
  int ordinal;
  const char* name;
  tessary_ref::Rule rule;
  tessary_ref::Pattern pattern;
  int inputs;
  void (*invoke)(const tessary_ref::Call&, double*);
};

namespace export_table_detail {

#define TESSARY_TEST_LAG_ARG_Point
#define TESSARY_TEST_LAG_ARG_Lagged , c.lag

#define TESSARY_TEST_DEFINE_INVOKER(ordinal, name, rule, pattern, inputs)     \
  inline void Invoke##name(const tessary_ref::Call& c, double* output) {      \
    [[maybe_unused]] const double *input1 = c.input[0], *input2 = c.input[1], \
                                  *input3 = c.input[2], *input4 = c.input[3], \
                                  *input5 = c.input[4], *input6 = c.input[5]; \
    [[maybe_unused]] const double scale1 = c.scale[0], scale2 = c.scale[1],   \
                                  scale3 = c.scale[2], scale4 = c.scale[3],   \
                                  scale5 = c.scale[4], scale6 = c.scale[5];   \
    ::name(c.count, c.window, c.horizon, c.target, output,                    \
           TESSARY_CAT(TESSARY_INPUT_ARGS_, inputs),                          \
           TESSARY_CAT(TESSARY_SCALE_ARGS_, inputs)                           \
               TESSARY_TEST_LAG_ARG_##pattern);                               \
  }
TESSARY_EXPORT_LIST(TESSARY_TEST_DEFINE_INVOKER)
#undef TESSARY_TEST_DEFINE_INVOKER

}  // namespace export_table_detail

#define TESSARY_TEST_ROW(ordinal, name, rule, pattern, inputs)                     \
  ExportRow{ordinal, #name, tessary_ref::Rule::k##rule,                            \
            tessary_ref::Pattern::k##pattern, inputs, &export_table_detail::Invoke##name},
inline constexpr ExportRow kExports[] = {TESSARY_EXPORT_LIST(TESSARY_TEST_ROW)};
#undef TESSARY_TEST_ROW

// Names the row in test names and messages.
inline void PrintTo(const ExportRow& row, std::ostream* os) { *os << row.name; }

inline const ExportRow& FindExport(std::string_view name) {
  for (const ExportRow& row : kExports) {
    if (name == row.name) return row;
  }
  std::abort();
}

}  // namespace tessary_test

#endif  // TESSARY_TESTS_EXPORT_TABLE_H_
