// Every export, called from a thread whose floating-point environment is
// hostile (another rounding mode, flush-to-zero, unmasked exceptions, reduced
// x87 precision), writes the same bits as in the default environment, never
// traps, and leaves the environment, exception flags included, as it found it;
// on every engine path, against the scalar path in the default environment.
//
// A trap is caught (SIGFPE handler + siglongjmp) and reported as a failure of
// the export and environment concerned instead of killing the run.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine_paths.h"
#include "export_table.h"

#if !defined(__x86_64__)
#error "these tests inspect the x86-64 MXCSR and x87 registers"
#endif

namespace tessary_test {
namespace {

// --- the registers ---------------------------------------------------------

constexpr uint32_t kMxcsrDefault = 0x1F80;
constexpr uint32_t kMxcsrFlags = 0x3F;         // IE DE ZE OE UE PE
constexpr uint32_t kMxcsrDenormalMask = 0x100;  // DM
constexpr uint32_t kMxcsrAllMasks = 0x1F80;
constexpr uint32_t kMxcsrFlushToZero = 0x8000;
constexpr uint32_t kMxcsrDenormalsAreZero = 0x0040;
constexpr uint16_t kX87ControlDefault = 0x037F;  // 64-bit precision, nearest, masked
constexpr uint16_t kX87PrecisionBits = 0x0300;
constexpr uint16_t kX87Single = 0x0000;
constexpr uint16_t kX87Double = 0x0200;
constexpr uint16_t kX87DenormalMask = 0x0002;
constexpr uint16_t kX87Flags = 0x3F;  // the same bit order as the MXCSR flags

// The x87 environment as FNSTENV stores it in 64-bit mode.
struct X87Environment {
  uint16_t control, unused0, status, unused1, tag, unused2;
  uint32_t instruction_pointer;
  uint16_t code_segment, opcode;
  uint32_t operand_pointer;
  uint16_t operand_segment, unused3;
};
static_assert(sizeof(X87Environment) == 28);

uint16_t X87Control() {
  uint16_t cw;
  asm volatile("fnstcw %0" : "=m"(cw));
  return cw;
}
void SetX87Control(uint16_t cw) { asm volatile("fldcw %0" : : "m"(cw)); }
// FNSTENV masks every x87 exception as a side effect; FLDENV puts it back.
X87Environment StoreX87() {
  X87Environment e;
  asm volatile("fnstenv %0\n\tfldenv %0" : "=m"(e) : : "memory");
  return e;
}
void RaiseX87Flags(uint16_t flags) {
  X87Environment e;
  asm volatile("fnstenv %0" : "=m"(e) : : "memory");
  e.status |= flags;
  asm volatile("fldenv %0" : : "m"(e) : "memory");
}

// Everything of the environment that a call must hand back unchanged.
struct FpState {
  uint32_t mxcsr = 0;
  uint16_t x87_control = 0, x87_status = 0, x87_tag = 0;
  int raised = 0;    // fetestexcept(FE_ALL_EXCEPT)
  int rounding = 0;  // fegetround()
  bool operator==(const FpState&) const = default;
};

FpState Snapshot() {
  FpState s;
  const X87Environment x87 = StoreX87();
  s.mxcsr = _mm_getcsr();
  s.x87_control = x87.control;
  s.x87_status = x87.status;
  s.x87_tag = x87.tag;
  s.raised = std::fetestexcept(FE_ALL_EXCEPT);
  s.rounding = std::fegetround();
  return s;
}

std::string Describe(const FpState& s) {
  char text[160];
  std::snprintf(text, sizeof text,
                "mxcsr=%#06x x87 cw=%#06x sw=%#06x tw=%#06x raised=%#04x rounding=%#x",
                s.mxcsr, s.x87_control, s.x87_status, s.x87_tag, s.raised, s.rounding);
  return text;
}

void ResetToDefault() {
  std::fesetenv(FE_DFL_ENV);
  _mm_setcsr(kMxcsrDefault);
  SetX87Control(kX87ControlDefault);
  asm volatile("fnclex");
}

// --- the hostile environments ----------------------------------------------

void Unmask(int excepts, bool denormal) {
  feenableexcept(excepts);
  if (denormal) {
    _mm_setcsr(_mm_getcsr() & ~kMxcsrDenormalMask);
    SetX87Control(X87Control() & ~kX87DenormalMask);
  }
}
void FlushToZero() { _mm_setcsr(_mm_getcsr() | kMxcsrFlushToZero | kMxcsrDenormalsAreZero); }
void X87Precision(uint16_t bits) {
  SetX87Control(static_cast<uint16_t>((X87Control() & ~kX87PrecisionBits) | bits));
}

struct Environment {
  const char* name;
  void (*apply)();
};

const Environment kEnvironments[] = {
    {"Upward", [] { std::fesetround(FE_UPWARD); }},
    {"Downward", [] { std::fesetround(FE_DOWNWARD); }},
    {"TowardZero", [] { std::fesetround(FE_TOWARDZERO); }},
    {"FlushToZeroDenormalsAreZero", FlushToZero},
    {"DenormalsAreZeroOnly", [] { _mm_setcsr(_mm_getcsr() | kMxcsrDenormalsAreZero); }},
    {"TrapInvalid", [] { Unmask(FE_INVALID, false); }},
    {"TrapDivideByZero", [] { Unmask(FE_DIVBYZERO, false); }},
    {"TrapOverflow", [] { Unmask(FE_OVERFLOW, false); }},
    {"TrapUnderflow", [] { Unmask(FE_UNDERFLOW, false); }},
    {"TrapInexact", [] { Unmask(FE_INEXACT, false); }},
    {"TrapDenormalOperand", [] { Unmask(0, true); }},
    {"TrapAll", [] { Unmask(FE_ALL_EXCEPT, true); }},
    {"X87Single", [] { X87Precision(kX87Single); }},
    {"X87Double", [] { X87Precision(kX87Double); }},
    {"UpwardFlushToZeroTrapAll",
     [] {
       std::fesetround(FE_UPWARD);
       FlushToZero();
       Unmask(FE_ALL_EXCEPT, true);
     }},
    {"TowardZeroX87SingleTrapInvalidUnderflow",
     [] {
       std::fesetround(FE_TOWARDZERO);
       X87Precision(kX87Single);
       Unmask(FE_INVALID | FE_UNDERFLOW, false);
     }},
    {"DownwardDenormalsAreZeroTrapInexact",
     [] {
       std::fesetround(FE_DOWNWARD);
       _mm_setcsr(_mm_getcsr() | kMxcsrDenormalsAreZero);
       Unmask(FE_INEXACT, false);
     }},
};

// Raises exception flags before a call: all six in the MXCSR, and in the x87
// status word those whose exception is masked there (an unmasked x87 flag
// would be a pending trap that the next x87 instruction of the test fires).
void RaiseFlags() {
  _mm_setcsr(_mm_getcsr() | kMxcsrFlags);
  RaiseX87Flags(static_cast<uint16_t>(X87Control() & kX87Flags));
}

// --- running code in an environment, catching traps -------------------------

sigjmp_buf trap_jump;
void OnTrap(int) { siglongjmp(trap_jump, 1); }

class TrapCatcher {
 public:
  TrapCatcher() {
    struct sigaction action {};
    action.sa_handler = OnTrap;
    sigemptyset(&action.sa_mask);
    sigaction(SIGFPE, &action, &previous_);
  }
  ~TrapCatcher() { sigaction(SIGFPE, &previous_, nullptr); }

 private:
  struct sigaction previous_ {};
};

struct Outcome {
  bool trapped = false;
  FpState before, after;
};

// Applies `environment` (and the flags), runs `body`, snapshots the state
// right after it and returns to the default environment. The outcome is
// static: it is written after sigsetjmp and read after a siglongjmp.
template <class Body>
Outcome RunIn(const Environment& environment, bool raise_flags, Body body) {
  static Outcome outcome;  // survives the siglongjmp
  outcome = Outcome{};
  TrapCatcher catcher;
  ResetToDefault();
  environment.apply();
  if (raise_flags) RaiseFlags();
  outcome.before = Snapshot();
  if (sigsetjmp(trap_jump, 1) == 0) {
    body();
    outcome.after = Snapshot();
  } else {
    outcome.trapped = true;
  }
  ResetToDefault();
  return outcome;
}

// --- inputs ---------------------------------------------------------------------

constexpr int kCount = 48;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

struct Dataset {
  const char* name;
  int32_t window, horizon, lag;
  std::vector<double> target;
  std::array<std::vector<double>, 6> inputs;
  std::array<double, 6> scales;
};

Dataset Ordinary(const char* name = "Ordinary") {
  Dataset d{name, 10, 2, 2, std::vector<double>(kCount), {}, {0.8, 1.3, 0.5, 2.0, 0.25, 1.1}};
  for (int b = 0; b < kCount; ++b) d.target[b] = 3 * std::sin(0.23 * b) - 0.5;
  for (int m = 0; m < 6; ++m) {
    d.inputs[m].resize(kCount);
    for (int b = 0; b < kCount; ++b) d.inputs[m][b] = std::sin(0.37 * b * (m + 1) + m);
  }
  return d;
}

// NaN and infinities in inputs and targets, a negative zero target.
Dataset NonFinite() {
  Dataset d = Ordinary("NonFinite");
  d.inputs[0][20] = kNaN;
  d.inputs[1][30] = kInf;
  d.inputs[0][37] = -kInf;
  for (auto& input : d.inputs) input[44] = kInf;  // equal infinities: inf - inf
  d.target[12] = -0.0;
  d.target[25] = kNaN;
  d.target[33] = kInf;
  d.target[40] = -kInf;
  return d;
}

// Subnormal and huge values: differences that overflow a double, squares and
// products that underflow it, subnormal targets and scales.
Dataset Extremes() {
  Dataset d = Ordinary("Extremes");
  const double values[] = {0.0,     kTiny,   -kTiny,   1e-310,  DBL_MIN, -1e-300,
                           1e308,   -1e308,  DBL_MAX, 3.4e38,  -0.0,    1.0};
  const double targets[] = {kTiny, -kTiny, 1e-310, DBL_MAX, -DBL_MAX, 3.4e38, 0.0, -0.0, 1.0};
  for (int b = 0; b < kCount; ++b) {
    d.target[b] = targets[(b * 5) % std::size(targets)];
    for (int m = 0; m < 6; ++m) d.inputs[m][b] = values[(b * (m + 1) + m) % std::size(values)];
  }
  d.scales = {1e-307, 1e300, 1.0, 1e-160, kTiny, -2.0};
  return d;
}

// Patterns at distances of about 745, 1000, 3470, 6310, 11390 and 19140 from
// each other: weights near the end of the double range, far below it, near
// the end of the wide range, and zero.
Dataset Far() {
  Dataset d = Ordinary("Far");
  d.window = 3;
  d.horizon = 1;
  d.lag = 1;
  const double cycle[] = {0.0, std::sqrt(745.0), -std::sqrt(1000.0), std::sqrt(11390.0),
                          std::sqrt(745.0) + 1e-3};
  for (int b = 0; b < kCount; ++b) {
    d.target[b] = (b % 3 == 0 ? -1.0 : 1.0) * (b + 1);
    d.inputs[0][b] = cycle[b % std::size(cycle)];
    for (int m = 1; m < 6; ++m) d.inputs[m][b] = 0.0;
  }
  d.scales = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  return d;
}

// Infinite and NaN scales: every weight NaN (invalid operations throughout).
Dataset NonFiniteScales() {
  Dataset d = Ordinary("NonFiniteScales");
  d.scales = {kInf, kNaN, -kInf, kInf, kNaN, kInf};
  return d;
}

const std::vector<Dataset>& Datasets() {
  static const std::vector<Dataset> all = {Ordinary(), NonFinite(), Extremes(), Far(),
                                           NonFiniteScales()};
  return all;
}

Call MakeCall(const Dataset& d, double* output) {
  Call c;
  c.count = kCount;
  c.window = d.window;
  c.horizon = d.horizon;
  c.lag = d.lag;
  c.target = d.target.data();
  c.output = output;
  for (int m = 0; m < 6; ++m) {
    c.inputs[m] = d.inputs[m].data();
    c.scales[m] = d.scales[m];
  }
  return c;
}

std::vector<uint64_t> Bits(const double* values, int count) {
  std::vector<uint64_t> bits(count);
  std::memcpy(bits.data(), values, count * sizeof(double));
  return bits;
}

// The output of every export on every dataset in the default environment,
// on the scalar path.
struct Reference {
  std::vector<uint64_t> bits[kExportCount][8];
};
const Reference& DefaultOutputs() {
  static const Reference reference = [] {
    Reference r;
    ResetToDefault();
    const OnPath on(Isa::kScalar);
    for (int e = 0; e < kExportCount; ++e) {
      for (size_t s = 0; s < Datasets().size(); ++s) {
        std::vector<double> output(kCount, 0.0);
        kExports[e].invoke(MakeCall(Datasets()[s], output.data()));
        r.bits[e][s] = Bits(output.data(), kCount);
      }
    }
    return r;
  }();
  return reference;
}

// Results of operations that each environment changes or traps on.
std::vector<uint64_t> Probe() {
  volatile double one = 1, three = 3, tenth = 0.1, fifth = 0.2, zero = 0, min = DBL_MIN,
                  max = DBL_MAX, subnormal = 1e-310;
  volatile long double wide_one = 1, wide_epsilon = 0x1p-60L;
  std::vector<uint64_t> bits;
  auto keep = [&](double x) { bits.push_back(std::bit_cast<uint64_t>(x)); };
  keep(one / three);
  keep(-one / three);
  keep(tenth + fifth);
  keep(subnormal + zero);  // denormal operand
  keep(min * tenth);       // underflow to a subnormal
  keep(max * three);       // overflow
  keep(one / zero);        // divide by zero
  keep(zero / zero);       // invalid
  keep(static_cast<double>(wide_one + wide_epsilon - wide_one));  // x87 precision
  return bits;
}

void PrintTo(const Environment& environment, std::ostream* out) { *out << environment.name; }

class FloatingPointEnvironment : public testing::TestWithParam<Environment> {};

// The harness itself: each environment does change the results of ordinary
// arithmetic, or traps, so that an unchanged output below means something.
TEST_P(FloatingPointEnvironment, TakesEffectOnOrdinaryArithmetic) {
  std::vector<uint64_t> probed;
  const Environment default_environment{"Default", [] {}};
  const Outcome plain = RunIn(default_environment, false, [&] { probed = Probe(); });
  ASSERT_FALSE(plain.trapped);
  const std::vector<uint64_t> expected = probed;
  probed.clear();
  const Outcome hostile = RunIn(GetParam(), false, [&] { probed = Probe(); });
  EXPECT_TRUE(hostile.trapped || probed != expected);
}

TEST_P(FloatingPointEnvironment, ExportsWriteTheDefaultBitsAndRestoreTheEnvironment) {
  const Reference& reference = DefaultOutputs();
  for (Isa path : EnginePaths()) {
    const OnPath on(path);
    for (int e = 0; e < kExportCount; ++e) {
      const Export& ex = kExports[e];
      for (size_t s = 0; s < Datasets().size(); ++s) {
        for (bool raise_flags : {false, true}) {
          SCOPED_TRACE(std::string(ex.name) + " on " + Datasets()[s].name + ", " +
                       PathName(path) + " path" +
                       (raise_flags ? ", flags raised before the call" : ", no flags raised"));
          std::vector<double> output(kCount, 1.0);
          const Call call = MakeCall(Datasets()[s], output.data());
          const Outcome outcome = RunIn(GetParam(), raise_flags, [&] { ex.invoke(call); });
          ASSERT_FALSE(outcome.trapped) << "SIGFPE inside the call";
          EXPECT_EQ(outcome.after, outcome.before) << "before: " << Describe(outcome.before)
                                                   << "\nafter:  " << Describe(outcome.after);
          EXPECT_EQ(Bits(output.data(), kCount), reference.bits[e][s]);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Hostile, FloatingPointEnvironment, testing::ValuesIn(kEnvironments),
                         [](const testing::TestParamInfo<Environment>& param_info) {
                           return std::string(param_info.param.name);
                         });

// The snapshot sees what a call could leave behind: a raised flag, a changed
// mask, rounding mode or precision.
TEST(FloatingPointState, SnapshotSeesEveryChange) {
  ResetToDefault();
  const FpState clean = Snapshot();
  const std::vector<void (*)()> changes = {
      [] { _mm_setcsr(_mm_getcsr() | 0x20); },               // an SSE flag
      [] { RaiseX87Flags(0x10); },                           // an x87 flag
      [] { _mm_setcsr(_mm_getcsr() & ~kMxcsrDenormalMask); },  // an SSE mask
      [] { std::fesetround(FE_UPWARD); },
      [] { X87Precision(kX87Double); },
      [] { _mm_setcsr(_mm_getcsr() | kMxcsrFlushToZero); },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    ResetToDefault();
    changes[i]();
    const FpState changed = Snapshot();
    ResetToDefault();
    EXPECT_NE(changed, clean) << "change " << i;
  }
  EXPECT_EQ(Snapshot(), clean);
}

// The datasets reach the paths they are there for, in the default
// environment: computed values, NaN outputs, +-1 scores, and bars that the
// point classifiers mark where the other exports still have a value.
TEST(FloatingPointDatasets, ReachTheirPaths) {
  const Reference& reference = DefaultOutputs();
  auto any = [&](int s, auto predicate, Rule rule) {
    for (int e = 0; e < kExportCount; ++e) {
      if (kExports[e].rule != rule) continue;
      for (uint64_t b : reference.bits[e][s])
        if (predicate(std::bit_cast<double>(b))) return true;
    }
    return false;
  };
  auto computed = [](double x) { return !IsMissing(x); };
  auto nan = [](double x) { return std::isnan(x); };
  auto extreme_score = [](double x) { return x == 1.0 || x == -1.0; };
  auto ordinary_score = [](double x) { return !IsMissing(x) && std::fabs(x) < 1; };
  for (size_t s = 0; s < 4; ++s) {
    SCOPED_TRACE(Datasets()[s].name);
    EXPECT_TRUE(any(s, computed, Rule::Predict));
    EXPECT_TRUE(any(s, computed, Rule::Classify));
  }
  EXPECT_TRUE(any(0, ordinary_score, Rule::Classify));
  EXPECT_TRUE(any(1, nan, Rule::Predict));
  EXPECT_TRUE(any(3, extreme_score, Rule::Classify));
  // Predict2 and Classify2 share the frame; at some bar of Far every weight
  // is below the double range: only the classifier, which rounds it, marks it.
  const int predict = IndexOf("Predict2"), classify = IndexOf("Classify2");
  ASSERT_GE(predict, 0);
  ASSERT_GE(classify, 0);
  bool only_classifier_marks = false;
  for (int b = 0; b < kCount; ++b) {
    const double predicted = std::bit_cast<double>(reference.bits[predict][3][b]);
    const double classified = std::bit_cast<double>(reference.bits[classify][3][b]);
    only_classifier_marks |= !IsMissing(predicted) && IsMissing(classified);
  }
  EXPECT_TRUE(only_classifier_marks);
  EXPECT_FALSE(any(4, computed, Rule::Predict));
  EXPECT_FALSE(any(4, computed, Rule::Classify));
}

}  // namespace
}  // namespace tessary_test
