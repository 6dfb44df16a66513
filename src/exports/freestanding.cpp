// The four memory functions a compiler may call on its own (struct copies,
// loops it recognises as a copy or a fill), defined inside the shared object
// so that it is linked without the C library (-nostdlib) and needs nothing at
// load time: no NEEDED entry, no undefined symbol. Hidden, so that a host's
// own memcpy is never replaced. Compiled only into the ELF shared object
// (TESSARY_FREESTANDING_SHARED_OBJECT), never into a program or a static
// archive, where the C library's versions belong.
//
// The compiler must not turn these loops back into calls to themselves: the
// file is built with -fno-builtin (and, with GCC,
// -fno-tree-loop-distribute-patterns).
#if defined(TESSARY_FREESTANDING_SHARED_OBJECT)

#include <stddef.h>
#include <stdint.h>

namespace {

// A 64-bit word at any address, allowed to alias anything.
typedef uint64_t __attribute__((may_alias, aligned(1))) UnalignedWord;

}  // namespace

extern "C" {

__attribute__((visibility("hidden"))) void* memcpy(void* __restrict destination,
                                                   const void* __restrict source,
                                                   size_t size) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  for (; size >= 8; size -= 8, to += 8, from += 8) {
    *reinterpret_cast<UnalignedWord*>(to) = *reinterpret_cast<const UnalignedWord*>(from);
  }
  for (; size > 0; --size) *to++ = *from++;
  return destination;
}

__attribute__((visibility("hidden"))) void* memmove(void* destination, const void* source,
                                                    size_t size) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  // Addresses compared as integers: the regions may belong to different objects.
  if (reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(from) >= size) {
    // The destination does not start inside the source: forwards, each word
    // read before the stores that could reach it.
    for (; size >= 8; size -= 8, to += 8, from += 8) {
      UnalignedWord word = *reinterpret_cast<const UnalignedWord*>(from);
      *reinterpret_cast<UnalignedWord*>(to) = word;
    }
    for (; size > 0; --size) *to++ = *from++;
  } else {
    // It starts inside the source: backwards, from the end.
    to += size;
    from += size;
    for (; size >= 8; size -= 8) {
      to -= 8;
      from -= 8;
      UnalignedWord word = *reinterpret_cast<const UnalignedWord*>(from);
      *reinterpret_cast<UnalignedWord*>(to) = word;
    }
    for (; size > 0; --size) *--to = *--from;
  }
  return destination;
}

__attribute__((visibility("hidden"))) void* memset(void* destination, int value, size_t size) {
  auto* to = static_cast<unsigned char*>(destination);
  const uint64_t word = 0x0101010101010101u * static_cast<unsigned char>(value);
  for (; size >= 8; size -= 8, to += 8) *reinterpret_cast<UnalignedWord*>(to) = word;
  for (; size > 0; --size) *to++ = static_cast<unsigned char>(value);
  return destination;
}

__attribute__((visibility("hidden"))) int memcmp(const void* left, const void* right,
                                                 size_t size) {
  const auto* a = static_cast<const unsigned char*>(left);
  const auto* b = static_cast<const unsigned char*>(right);
  for (; size > 0; --size, ++a, ++b) {
    if (*a != *b) return *a < *b ? -1 : 1;
  }
  return 0;
}

}  // extern "C"

#endif  // TESSARY_FREESTANDING_SHARED_OBJECT
