// The shared export table seen through the reference's call type, so that the
// library and the MPFR reference run on the same tessary_ref::Call.
#ifndef TESSARY_TESTS_REFERENCE_REFERENCE_ROWS_H_
#define TESSARY_TESTS_REFERENCE_REFERENCE_ROWS_H_

#include <array>
#include <cstdlib>
#include <ostream>
#include <string_view>
#include <utility>

#include "export_table.h"
#include "mpfr_reference.h"

namespace tessary_exact {

// The reference keeps its own view of the calls; it must hold every export's.
static_assert(std::size(tessary_ref::Call{}.input) >= static_cast<size_t>(tessary::kMaxInputs));

struct ExportRow {
  int ordinal;
  const char* name;
  tessary_ref::Rule rule;
  tessary_ref::Pattern pattern;
  int inputs;
  const tessary_test::Export* library;

  void invoke(const tessary_ref::Call& c, double* output) const {
    tessary_test::Call call;
    call.count = c.count;
    call.window = c.window;
    call.horizon = c.horizon;
    call.lag = c.lag;
    call.target = c.target;
    call.output = output;
    for (int m = 0; m < tessary::kMaxInputs; ++m) {
      call.inputs[static_cast<size_t>(m)] = c.input[m];
      call.scales[static_cast<size_t>(m)] = c.scale[m];
    }
    library->invoke(call);
  }
};

constexpr ExportRow RowOf(const tessary_test::Export& e) {
  return ExportRow{e.ordinal,
                   e.name,
                   e.rule == tessary_test::Rule::Predict ? tessary_ref::Rule::kPredict
                                                         : tessary_ref::Rule::kClassify,
                   e.pattern == tessary_test::Pattern::Point ? tessary_ref::Pattern::kPoint
                                                             : tessary_ref::Pattern::kLagged,
                   e.inputs,
                   &e};
}

template <size_t... I>
constexpr std::array<ExportRow, sizeof...(I)> RowsOf(std::index_sequence<I...>) {
  return {{RowOf(tessary_test::kExports[I])...}};
}

inline constexpr std::array<ExportRow, std::size(tessary_test::kExports)> kExports =
    RowsOf(std::make_index_sequence<std::size(tessary_test::kExports)>());

// Names the row in test names and messages.
inline void PrintTo(const ExportRow& row, std::ostream* os) { *os << row.name; }

inline const ExportRow& FindExport(std::string_view name) {
  for (const ExportRow& row : kExports) {
    if (name == row.name) return row;
  }
  std::abort();
}

}  // namespace tessary_exact

#endif  // TESSARY_TESTS_REFERENCE_REFERENCE_ROWS_H_
