// Out-of-contract and extreme arguments, for every export, on every engine
// path.
//
// Where a call must read nothing, target and inputs point at memory that
// cannot be read (a PROT_NONE mapping): any read kills the test. Where a call
// computes, every array sits flush against an inaccessible page, once at its
// end and once at its start, so a read one element outside faults.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine_paths.h"
#include "export_table.h"

namespace tessary_test {
namespace {

const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

// `count` doubles between two inaccessible pages, flush against one of them.
class GuardedArray {
 public:
  enum Placement { kFlushEnd, kFlushStart };

  GuardedArray(int count, Placement placement) {
    const size_t bytes = static_cast<size_t>(count) * sizeof(double);
    data_bytes_ = (bytes + kPage - 1) / kPage * kPage;
    mapping_size_ = data_bytes_ + 2 * kPage;
    mapping_ = static_cast<char*>(
        mmap(nullptr, mapping_size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (mapping_ == MAP_FAILED) std::abort();
    if (data_bytes_ > 0 && mprotect(mapping_ + kPage, data_bytes_, PROT_READ | PROT_WRITE) != 0)
      std::abort();
    char* start = mapping_ + kPage;
    data_ = reinterpret_cast<double*>(placement == kFlushEnd ? start + data_bytes_ - bytes : start);
  }
  ~GuardedArray() { munmap(mapping_, mapping_size_); }
  GuardedArray(const GuardedArray&) = delete;
  GuardedArray& operator=(const GuardedArray&) = delete;

  double* data() const { return data_; }

 private:
  char* mapping_ = nullptr;
  size_t mapping_size_ = 0, data_bytes_ = 0;
  double* data_ = nullptr;
};

// A page that can be neither read nor written: where a call must read nothing.
class Unreadable {
 public:
  Unreadable()
      : page_(mmap(nullptr, kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {
    if (page_ == MAP_FAILED) std::abort();
  }
  ~Unreadable() { munmap(page_, kPage); }
  const double* data() const { return static_cast<const double*>(page_); }

 private:
  void* page_;
};

constexpr double kSentinel = -12345.678;

enum class Null { kNone, kTarget, kOutput, kEachInput };

enum class Expect {
  kUntouched,          // output keeps its contents; nothing is read
  kNoEffect,           // null output: nothing is read, nothing is written
  kMissingReadNothing,  // every bar the marker; nothing is read
  kMissing,            // every bar the marker (arrays guarded)
  kSameAs,             // the output of the call with the `same_*` arguments
};

struct Row {
  const char* name;
  int32_t count, window, horizon, lag;
  bool lagged_only;
  Null null;
  Expect expect;
  int32_t same_window = 0, same_horizon = 0, same_lag = 0;
};

// h = min(horizon, count / 2) and n = min(window, count - h - lag): the
// equivalent arguments in the kSameAs rows follow from these clamps.
const Row kRows[] = {
    {"count 0", 0, 5, 1, 1, false, Null::kNone, Expect::kUntouched},
    {"count -1", -1, 5, 1, 1, false, Null::kNone, Expect::kUntouched},
    {"count INT_MIN", INT_MIN, 5, 1, 1, false, Null::kNone, Expect::kUntouched},
    {"count 0, null target", 0, 5, 1, 1, false, Null::kTarget, Expect::kUntouched},
    {"count -1, negative horizon and lag", -1, 5, -1, -1, false, Null::kNone,
     Expect::kUntouched},
    {"null output", 16, 5, 1, 1, false, Null::kOutput, Expect::kNoEffect},
    {"null output, negative horizon", 16, 5, -1, 1, false, Null::kOutput, Expect::kNoEffect},
    {"horizon -1", 16, 5, -1, 1, false, Null::kNone, Expect::kMissingReadNothing},
    {"horizon INT_MIN", 16, 5, INT_MIN, 1, false, Null::kNone, Expect::kMissingReadNothing},
    {"horizon -1, count 1", 1, 1, -1, 0, false, Null::kNone, Expect::kMissingReadNothing},
    {"lag -1", 16, 5, 1, -1, true, Null::kNone, Expect::kMissingReadNothing},
    {"lag INT_MIN", 16, INT_MAX, INT_MAX, INT_MIN, true, Null::kNone,
     Expect::kMissingReadNothing},
    {"null target", 16, 5, 1, 1, false, Null::kTarget, Expect::kMissingReadNothing},
    {"null input", 16, 5, 1, 1, false, Null::kEachInput, Expect::kMissingReadNothing},
    {"window INT_MIN", 16, INT_MIN, 1, 1, false, Null::kNone, Expect::kMissing},
    {"window INT_MIN, horizon and lag 0", 16, INT_MIN, 0, 0, false, Null::kNone,
     Expect::kMissing},
    {"lag INT_MAX", 16, 5, 1, INT_MAX, true, Null::kNone, Expect::kMissing},
    {"window, horizon and lag INT_MAX", 16, INT_MAX, INT_MAX, INT_MAX, true, Null::kNone,
     Expect::kMissing},
    {"window INT_MIN, lag INT_MAX", 16, INT_MIN, 0, INT_MAX, true, Null::kNone,
     Expect::kMissing},
    {"window INT_MAX", 16, INT_MAX, 1, 1, false, Null::kNone, Expect::kSameAs, 16, 1, 1},
    {"horizon INT_MAX", 16, 5, INT_MAX, 1, false, Null::kNone, Expect::kSameAs, 5, 8, 1},
    {"horizon INT_MAX, odd count", 17, 5, INT_MAX, 2, false, Null::kNone, Expect::kSameAs, 5,
     8, 2},
    {"window and horizon INT_MAX", 16, INT_MAX, INT_MAX, 0, false, Null::kNone,
     Expect::kSameAs, 16, 8, 0},
    {"count 1, window and horizon INT_MAX", 1, INT_MAX, INT_MAX, 0, false, Null::kNone,
     Expect::kSameAs, 1, 0, 0},
    {"window INT_MAX, one example left by the lag", 16, INT_MAX, 3, 12, true, Null::kNone,
     Expect::kSameAs, 1, 3, 12},
    // Long enough for full vector blocks and a remainder against the guards.
    {"count 203", 203, 31, 3, 5, false, Null::kNone, Expect::kSameAs, 31, 3, 5},
    {"count 203, window INT_MAX, horizon 0", 203, INT_MAX, 0, 0, false, Null::kNone,
     Expect::kSameAs, 203, 0, 0},
    {"count 203, window INT_MAX, lag 7", 203, INT_MAX, 3, 7, true, Null::kNone,
     Expect::kSameAs, 193, 3, 7},
    {"count 203, horizon 0, lag 9", 203, 37, 0, 9, true, Null::kNone, Expect::kSameAs, 37, 0,
     9},
    {"count 700, horizon 0, lag 600: 71 bars, patterns of 601 bars", 700, 30, 0, 600, true,
     Null::kNone, Expect::kSameAs, 30, 0, 600},
};

void Fill(double* values, int count, int series) {
  for (int b = 0; b < count; ++b) values[b] = std::sin(0.7 * b + 1.3 * series) + 0.1 * series;
}

// The arrays of one call, guarded, with data, and the output full of kSentinel.
struct GuardedCall {
  GuardedCall(int count, GuardedArray::Placement placement)
      : target(count, placement),
        output(count, placement),
        inputs{{count, placement}, {count, placement}, {count, placement},
               {count, placement}, {count, placement}, {count, placement}} {
    Fill(target.data(), count, 0);
    for (int m = 0; m < 6; ++m) Fill(inputs[m].data(), count, m + 1);
    std::fill(output.data(), output.data() + count, kSentinel);
  }
  Call Make(const Row& row, int32_t window, int32_t horizon, int32_t lag) const {
    Call c;
    c.count = row.count;
    c.window = window;
    c.horizon = horizon;
    c.lag = lag;
    c.target = target.data();
    c.output = output.data();
    for (int m = 0; m < 6; ++m) {
      c.inputs[m] = inputs[m].data();
      c.scales[m] = 0.75 + 0.5 * m;
    }
    return c;
  }
  GuardedArray target, output;
  GuardedArray inputs[6];
};

std::vector<uint64_t> Bits(const double* values, int count) {
  std::vector<uint64_t> bits(count);
  if (count > 0) std::memcpy(bits.data(), values, count * sizeof(double));
  return bits;
}

int MissingCount(const double* values, int count) {
  int n = 0;
  for (int b = 0; b < count; ++b) n += IsMissing(values[b]);
  return n;
}

// Calls that must read nothing: every array but the output is unreadable.
void CheckReadsNothing(const Export& ex, const Row& row) {
  constexpr int kOutputSize = 16;
  const Unreadable unreadable;
  const int inputs = ex.inputs;
  // One call per null input position; a single call otherwise.
  const int calls = row.null == Null::kEachInput ? inputs : 1;
  for (int which = 0; which < calls; ++which) {
    SCOPED_TRACE(row.null == Null::kEachInput ? "input" + std::to_string(which + 1) + " null"
                                              : std::string());
    std::vector<double> output(kOutputSize, kSentinel);
    Call c;
    c.count = row.count;
    c.window = row.window;
    c.horizon = row.horizon;
    c.lag = row.lag;
    c.target = row.null == Null::kTarget ? nullptr : unreadable.data();
    c.output = row.null == Null::kOutput ? nullptr : output.data();
    for (int m = 0; m < 6; ++m) {
      c.inputs[m] = row.null == Null::kEachInput && m == which ? nullptr : unreadable.data();
      c.scales[m] = 1.0;
    }
    ex.invoke(c);  // a read faults here
    if (row.expect == Expect::kMissingReadNothing) {
      EXPECT_EQ(MissingCount(output.data(), row.count), row.count);
      EXPECT_EQ(Bits(output.data() + row.count, kOutputSize - row.count),
                std::vector<uint64_t>(kOutputSize - row.count, std::bit_cast<uint64_t>(kSentinel)))
          << "written past count";
    } else {
      EXPECT_EQ(MissingCount(output.data(), kOutputSize), 0);
      EXPECT_EQ(Bits(output.data(), kOutputSize),
                std::vector<uint64_t>(kOutputSize, std::bit_cast<uint64_t>(kSentinel)));
    }
  }
}

// Calls that compute: the arrays are guarded on both sides in turn.
void CheckComputes(const Export& ex, const Row& row) {
  for (auto placement : {GuardedArray::kFlushEnd, GuardedArray::kFlushStart}) {
    SCOPED_TRACE(placement == GuardedArray::kFlushEnd ? "arrays flush with their end"
                                                      : "arrays flush with their start");
    GuardedCall extreme(row.count, placement);
    ex.invoke(extreme.Make(row, row.window, row.horizon, row.lag));
    const double* out = extreme.output.data();
    if (row.expect == Expect::kMissing) {
      EXPECT_EQ(MissingCount(out, row.count), row.count);
      continue;
    }
    GuardedCall equivalent(row.count, placement);
    ex.invoke(equivalent.Make(row, row.same_window, row.same_horizon, row.same_lag));
    EXPECT_FALSE(IsMissing(equivalent.output.data()[row.count - 1])) << "nothing computed";
    EXPECT_EQ(Bits(out, row.count), Bits(equivalent.output.data(), row.count));
  }
}

class Arguments : public testing::TestWithParam<Export> {};

TEST_P(Arguments, OutOfContractAndExtremeValues) {
  const Export& ex = GetParam();
  for (Isa path : EnginePaths()) {
    const OnPath on(path);
    SCOPED_TRACE(std::string(PathName(path)) + " path");
    for (const Row& row : kRows) {
      if (row.lagged_only && ex.pattern != Pattern::Lagged) continue;
      SCOPED_TRACE(row.name);
      switch (row.expect) {
        case Expect::kUntouched:
        case Expect::kNoEffect:
        case Expect::kMissingReadNothing:
          CheckReadsNothing(ex, row);
          break;
        case Expect::kMissing:
        case Expect::kSameAs:
          CheckComputes(ex, row);
          break;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllExports, Arguments, testing::ValuesIn(kExports),
                         [](const testing::TestParamInfo<Export>& param_info) {
                           return std::string(param_info.param.name);
                         });

// The guards do fault: reading one element past a flush-end array, or one
// before a flush-start array, or anything of the unreadable page, kills.
TEST(GuardDeathTest, GuardsFault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const GuardedArray end(16, GuardedArray::kFlushEnd), start(16, GuardedArray::kFlushStart);
  const Unreadable unreadable;
  auto read = [](const double* p) { return *static_cast<const volatile double*>(p); };
  end.data()[15] = 2.5;
  start.data()[0] = 3.5;
  EXPECT_EQ(read(end.data() + 15), 2.5);
  EXPECT_EQ(read(start.data()), 3.5);
  EXPECT_DEATH(read(end.data() + 16), "");
  EXPECT_DEATH(read(start.data() - 1), "");
  EXPECT_DEATH(read(unreadable.data()), "");
}

}  // namespace
}  // namespace tessary_test
