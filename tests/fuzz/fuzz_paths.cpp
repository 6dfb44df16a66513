// libFuzzer target that compares every vector engine path with the exact
// scalar engine, bit for bit (the paths with each other on every bar, with
// the scalar one on sampled slices when the whole call would be dear), on
// calls larger than fuzz_contract makes: many blocks of vector bars, long
// windows and lags, weights in the wide range, sums beyond the double range,
// NaN and infinite values. Built in Release without sanitizers (only the
// coverage instrumentation), so it runs at the library's own speed. The
// input layout is fuzz_call.h's; the host byte is not used here.
#include "fuzz_call.h"

namespace {

using namespace tessary_fuzz;

constexpr Limits kLimits{4096, 30000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<Isa> paths = EnginePaths();
  Case a;
  Decode(data, size, kLimits, &a);
  // The reference path makes the whole call: the scalar one, or the first
  // vector path when the scalar path takes slices.
  std::unique_ptr<double[]> reference = Exact(a.length), other = Exact(a.length);
  Fill(reference.get(), a.length, kUnwrittenReference);
  Call& c = a.call;
  c.output = reference.get();
  const std::vector<Slice> slices = ScalarSlices(a, paths);
  const std::span<const Isa> whole_paths =
      std::span<const Isa>(paths).subspan(slices.empty() ? 0 : 1);
  Invoke(a, c, whole_paths[0]);
  for (Isa path : whole_paths.subspan(1)) {
    Fill(other.get(), a.length, kUnwrittenOther);
    c.output = other.get();
    Invoke(a, c, path);
    CheckSameBits(a, path, "", other.get(), reference.get(), whole_paths[0]);
  }
  for (const Slice& s : slices) {
    Case b;
    std::unique_ptr<double[]> want;
    MakeSlice(a, s, reference.get(), &b, &want);
    std::unique_ptr<double[]> output = Exact(b.length);
    Fill(output.get(), b.length, kUnwrittenReference);
    b.call.output = output.get();
    Invoke(b, b.call, Isa::kScalar);
    CheckSameBits(b, Isa::kScalar, SliceName(a, s).c_str(), output.get(), want.get(),
                  whole_paths[0]);
  }
  return 0;
}
