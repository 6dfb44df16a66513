// libFuzzer target that compares every vector engine path with the exact
// scalar engine, bit for bit, on calls larger than fuzz_contract makes: many
// blocks of vector bars, long windows and lags, weights in the wide range,
// sums beyond the double range, NaN and infinite values. Built in Release
// without sanitizers (only the coverage instrumentation), so it runs at the
// library's own speed. The input layout is fuzz_call.h's; the host byte is
// not used here.
#include "fuzz_call.h"

namespace {

using namespace tessary_fuzz;

constexpr Limits kLimits{4096, 30000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<Isa> paths = EnginePaths();
  Case a;
  Decode(data, size, kLimits, &a);
  std::unique_ptr<double[]> scalar = Exact(a.length), other = Exact(a.length);
  // Unwritten elements would keep NaNs that the library never writes.
  for (int i = 0; i < a.length; ++i) scalar[i] = std::bit_cast<double>(0x7FF4DEAD0000F00Dull);
  Call c = a.call;
  c.output = scalar.get();
  Invoke(a, c, Isa::kScalar);
  for (Isa path : paths) {
    if (path == Isa::kScalar) continue;
    for (int i = 0; i < a.length; ++i) other[i] = std::bit_cast<double>(0x7FF4DEAD0000BEEFull);
    c.output = other.get();
    Invoke(a, c, path);
    CheckSameBits(a, path, "", other.get(), scalar.get());
  }
  return 0;
}
