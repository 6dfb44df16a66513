// The eighteen exports as one table, built from the export list: every test
// walks this table, so a new or renamed export is tested everywhere.
#ifndef TESSARY_TESTS_SUPPORT_EXPORT_TABLE_H_
#define TESSARY_TESTS_SUPPORT_EXPORT_TABLE_H_

#include <array>
#include <bit>
#include <cstdint>
#include <ostream>
#include <string_view>

#include "exports/export_list.h"
#include "tessary.h"

namespace tessary_test {

enum class Rule { Predict, Classify };
enum class Pattern { Point, Lagged };

// The arguments of one call, for any export: an export with M inputs uses
// inputs[0..M-1] and scales[0..M-1]; a point export ignores lag.
struct Call {
  int32_t count = 0;
  int32_t window = 0;
  int32_t horizon = 0;
  int32_t lag = 0;
  const double* target = nullptr;
  double* output = nullptr;
  std::array<const double*, tessary::kMaxInputs> inputs{};
  std::array<double, tessary::kMaxInputs> scales{};
};

struct Export {
  int ordinal;
  const char* name;
  Rule rule;
  Pattern pattern;
  int inputs;
  void (*invoke)(const Call&);
};

#define TESSARY_TEST_INPUTS_1 c.inputs[0]
#define TESSARY_TEST_INPUTS_2 TESSARY_TEST_INPUTS_1, c.inputs[1]
#define TESSARY_TEST_INPUTS_3 TESSARY_TEST_INPUTS_2, c.inputs[2]
#define TESSARY_TEST_INPUTS_4 TESSARY_TEST_INPUTS_3, c.inputs[3]
#define TESSARY_TEST_INPUTS_5 TESSARY_TEST_INPUTS_4, c.inputs[4]
#define TESSARY_TEST_INPUTS_6 TESSARY_TEST_INPUTS_5, c.inputs[5]
#define TESSARY_TEST_SCALES_1 c.scales[0]
#define TESSARY_TEST_SCALES_2 TESSARY_TEST_SCALES_1, c.scales[1]
#define TESSARY_TEST_SCALES_3 TESSARY_TEST_SCALES_2, c.scales[2]
#define TESSARY_TEST_SCALES_4 TESSARY_TEST_SCALES_3, c.scales[3]
#define TESSARY_TEST_SCALES_5 TESSARY_TEST_SCALES_4, c.scales[4]
#define TESSARY_TEST_SCALES_6 TESSARY_TEST_SCALES_5, c.scales[5]
#define TESSARY_TEST_LAG_Point
#define TESSARY_TEST_LAG_Lagged , c.lag

#define TESSARY_TEST_EXPORT_ROW(ordinal, name, rule, pattern, inputs)                    \
  Export{ordinal, #name, Rule::rule, Pattern::pattern, inputs, [](const Call& c) {        \
           ::name(c.count, c.window, c.horizon, c.target, c.output,                      \
                  TESSARY_CAT(TESSARY_TEST_INPUTS_, inputs),                             \
                  TESSARY_CAT(TESSARY_TEST_SCALES_, inputs) TESSARY_TEST_LAG_##pattern); \
         }},

inline constexpr Export kExports[] = {TESSARY_EXPORT_LIST(TESSARY_TEST_EXPORT_ROW)};
inline constexpr int kExportCount = static_cast<int>(std::size(kExports));

#undef TESSARY_TEST_EXPORT_ROW

// Test parameters print as the export's name.
inline void PrintTo(const Export& e, std::ostream* out) { *out << e.name; }

// The position of an export in kExports, -1 if there is none of that name.
constexpr int IndexOf(std::string_view name) {
  for (int e = 0; e < kExportCount; ++e)
    if (kExports[e].name == name) return e;
  return -1;
}

inline constexpr uint64_t kMissingBits = 0x47EFF933C78CDFADull;

inline bool IsMissing(double x) { return std::bit_cast<uint64_t>(x) == kMissingBits; }

}  // namespace tessary_test

#endif  // TESSARY_TESTS_SUPPORT_EXPORT_TABLE_H_
