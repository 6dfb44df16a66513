// No export allocates. The executable interposes the C allocation functions
// and every replaceable operator new and delete, counting their calls while
// counting is switched on; calls from the shared library reach these
// definitions through the dynamic linker like any other caller's. The test is
// linked with immediate binding, so that resolving an export on its first
// call cannot allocate inside the counted span.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "export_table.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocation_calls{0};

void Note() {
  if (counting.load(std::memory_order_relaxed))
    allocation_calls.fetch_add(1, std::memory_order_relaxed);
}

void* NewOrThrow(size_t size, size_t alignment = 0) {
  void* p = alignment > 0 ? __libc_memalign(alignment, size == 0 ? 1 : size)
                          : __libc_malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

extern "C" {
void* malloc(size_t size) noexcept {
  Note();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
  Note();
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) noexcept {
  Note();
  return __libc_realloc(pointer, size);
}
void free(void* pointer) noexcept {
  Note();
  __libc_free(pointer);
}
void* aligned_alloc(size_t alignment, size_t size) noexcept {
  Note();
  return __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size) noexcept {
  Note();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** pointer, size_t alignment, size_t size) noexcept {
  Note();
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *pointer = p;
  return 0;
}
}  // extern "C"

void* operator new(size_t size) {
  Note();
  return NewOrThrow(size);
}
void* operator new[](size_t size) {
  Note();
  return NewOrThrow(size);
}
void* operator new(size_t size, std::align_val_t alignment) {
  Note();
  return NewOrThrow(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment) {
  Note();
  return NewOrThrow(size, static_cast<size_t>(alignment));
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  Note();
  return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  Note();
  return __libc_malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept {
  Note();
  __libc_free(p);
}
void operator delete[](void* p) noexcept {
  Note();
  __libc_free(p);
}
void operator delete(void* p, size_t) noexcept {
  Note();
  __libc_free(p);
}
void operator delete[](void* p, size_t) noexcept {
  Note();
  __libc_free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  Note();
  __libc_free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  Note();
  __libc_free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
  Note();
  __libc_free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
  Note();
  __libc_free(p);
}

namespace tessary_test {
namespace {

// The number of allocation calls made while `body` runs.
template <class Body>
long AllocationsDuring(Body body) {
  allocation_calls.store(0);
  counting.store(true);
  body();
  counting.store(false);
  return allocation_calls.load();
}

// The counter sees allocations made directly, through the C library and
// through the C++ library: calls from another shared object are interposed.
TEST(AllocationCounter, SeesAllocationsFromEveryLayer) {
  EXPECT_EQ(AllocationsDuring([] {}), 0);
  void* (*volatile allocate)(size_t) = malloc;
  EXPECT_EQ(AllocationsDuring([&] { free(allocate(64)); }), 2);
  EXPECT_GT(AllocationsDuring([] { free(strdup("inside the C library")); }), 1);
  EXPECT_GT(AllocationsDuring([] {
              std::ostringstream text;  // std::ostringstream lives in libstdc++.so
              text << std::string(200, 'x') << 12345;
              EXPECT_EQ(text.str().size(), 205u);
            }),
            0);
  EXPECT_GT(AllocationsDuring([] {
              auto* values = new std::vector<double>(100);
              delete values;
            }),
            0);
}

class Allocation : public testing::TestWithParam<Export> {};

TEST_P(Allocation, ExportAllocatesNothing) {
  constexpr int kCount = 300;
  std::vector<double> target(kCount), output(kCount);
  std::vector<std::vector<double>> inputs(6, std::vector<double>(kCount));
  for (int b = 0; b < kCount; ++b) {
    target[b] = std::sin(0.1 * b);
    for (int m = 0; m < 6; ++m) inputs[m][b] = std::cos(0.05 * b * (m + 1));
  }
  inputs[0][150] = std::numeric_limits<double>::quiet_NaN();
  inputs[1][200] = std::numeric_limits<double>::infinity();
  target[250] = std::numeric_limits<double>::quiet_NaN();
  Call c;
  c.count = kCount;
  c.window = 40;
  c.horizon = 5;
  c.lag = 3;
  c.target = target.data();
  c.output = output.data();
  for (int m = 0; m < 6; ++m) {
    c.inputs[m] = inputs[m].data();
    c.scales[m] = 0.5 + m;
  }
  // The first call of the process, calls that take the out-of-contract and
  // degenerate paths, and an ordinary call last, whose output is checked.
  std::vector<Call> calls(7, c);
  calls[1].window = kCount;
  calls[2].horizon = -1;
  calls[3].target = nullptr;
  calls[4].lag = kCount;
  calls[5].count = 0;
  const Export& ex = GetParam();
  EXPECT_EQ(AllocationsDuring([&] {
              for (const Call& call : calls) ex.invoke(call);
            }),
            0);
  EXPECT_FALSE(IsMissing(output[kCount - 1])) << "the calls computed nothing";
}

INSTANTIATE_TEST_SUITE_P(AllExports, Allocation, testing::ValuesIn(kExports),
                         [](const testing::TestParamInfo<Export>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace tessary_test
