/* The same bits everywhere: loads the library as a host does (LoadLibrary on
 * Windows, dlopen elsewhere), finds the eighteen exports by name (and on
 * Windows by ordinal as well, which must give the same address), runs every
 * call of the golden file and compares the outputs bit for bit.
 *
 * Built with GOLDEN_LINKED, the same program is linked with the static
 * library instead and runs the golden file once on every engine path the
 * processor has (scalar, SSE2, AVX2, AVX-512), switched with golden_isa.cpp.
 *
 * Each call runs twice: in the default floating-point environment and in a
 * hostile one (round toward zero or up, flush-to-zero, every exception
 * unmasked, flags set; on 32-bit x86 also an x87 control word with single
 * precision and unmasked exceptions, as a Windows host may leave it). Both
 * must give the golden bits, never trap, and leave the environment as they
 * found it. Elements after output[count-1] must stay untouched.
 *
 *   golden_check LIBRARY GOLDEN_FILE
 *   golden_check_linked GOLDEN_FILE
 *
 * Prints one line per failure (at most a few per call) and a summary; exits
 * 0 only when everything agrees. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "golden_format.h"

#if defined(GOLDEN_LINKED)
/* From golden_isa.cpp: caps the engine path; returns the path now active. */
int golden_set_isa_limit(int level);
const char* golden_isa_name(int level);
#elif defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

/* --- calling an export through its address --- */

struct call_arguments {
  int32_t count, window, horizon, lag;
  const double* target;
  double* output;
  const double* input[TESSARY_MAX_INPUTS];
  double scale[TESSARY_MAX_INPUTS];
};

/* Any function's address; converted back to the export's own type to call. */
typedef void (*any_function)(void);
typedef void (*invoker)(any_function function, const struct call_arguments* a);

#define GOLDEN_INPUTS_1 a->input[0]
#define GOLDEN_INPUTS_2 GOLDEN_INPUTS_1, a->input[1]
#define GOLDEN_INPUTS_3 GOLDEN_INPUTS_2, a->input[2]
#define GOLDEN_INPUTS_4 GOLDEN_INPUTS_3, a->input[3]
#define GOLDEN_INPUTS_5 GOLDEN_INPUTS_4, a->input[4]
#define GOLDEN_INPUTS_6 GOLDEN_INPUTS_5, a->input[5]
#define GOLDEN_SCALES_1 a->scale[0]
#define GOLDEN_SCALES_2 GOLDEN_SCALES_1, a->scale[1]
#define GOLDEN_SCALES_3 GOLDEN_SCALES_2, a->scale[2]
#define GOLDEN_SCALES_4 GOLDEN_SCALES_3, a->scale[3]
#define GOLDEN_SCALES_5 GOLDEN_SCALES_4, a->scale[4]
#define GOLDEN_SCALES_6 GOLDEN_SCALES_5, a->scale[5]
#define GOLDEN_LAG_Point
#define GOLDEN_LAG_Lagged , a->lag

#define GOLDEN_DEFINE_INVOKER(ordinal, name, rule, pattern, inputs)                       \
  typedef void (*name##_type)(TESSARY_EXPORT_PARAMS(pattern, inputs));                    \
  static void invoke_##name(any_function function, const struct call_arguments* a) {      \
    const name##_type f = (name##_type)function;                                          \
    f(a->count, a->window, a->horizon, a->target, a->output,                              \
      TESSARY_CAT(GOLDEN_INPUTS_, inputs), TESSARY_CAT(GOLDEN_SCALES_, inputs)            \
      GOLDEN_LAG_##pattern);                                                              \
  }
TESSARY_EXPORT_LIST(GOLDEN_DEFINE_INVOKER)
#undef GOLDEN_DEFINE_INVOKER

#define GOLDEN_INVOKER_ROW(ordinal, name, rule, pattern, inputs) invoke_##name,
static const invoker invokers[] = {TESSARY_EXPORT_LIST(GOLDEN_INVOKER_ROW)};
#undef GOLDEN_INVOKER_ROW

/* --- the floating-point environment --- */

struct environment {
  uint32_t mxcsr;   /* x86 */
  uint16_t x87_cw;  /* 32-bit x86 */
  uint16_t x87_sw;
  uint64_t fpcr;    /* AArch64 */
  uint64_t fpsr;
};

static void read_environment(struct environment* e) {
  memset(e, 0, sizeof *e);
#if defined(__x86_64__) || defined(__i386__)
  e->mxcsr = _mm_getcsr();
#endif
#if defined(__i386__)
  __asm__ volatile("fnstcw %0" : "=m"(e->x87_cw));
  __asm__ volatile("fnstsw %0" : "=m"(e->x87_sw));
  e->x87_sw &= 0x00FF; /* flags, summary and stack fault; not TOP or busy */
#endif
#if defined(__aarch64__)
  __asm__ volatile("mrs %0, fpcr" : "=r"(e->fpcr));
  __asm__ volatile("mrs %0, fpsr" : "=r"(e->fpsr));
#endif
}

static void write_environment(const struct environment* e) {
#if defined(__x86_64__) || defined(__i386__)
  _mm_setcsr(e->mxcsr);
#endif
#if defined(__i386__)
  __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(e->x87_cw));
#endif
#if defined(__aarch64__)
  __asm__ volatile("msr fpcr, %0" : : "r"(e->fpcr));
  __asm__ volatile("msr fpsr, %0" : : "r"(e->fpsr));
#endif
}

/* The hostile environment. MXCSR: round toward zero, flush-to-zero,
 * denormals-are-zero, no exception masked, every flag set. x87: round up,
 * 24-bit precision, no exception masked (flags clear: a set flag with its
 * exception unmasked would fire at the next x87 instruction of this program).
 * FPCR: round toward zero, flush-to-zero, default NaN, every trap enabled
 * (where the processor implements traps); FPSR: the inexact flag. */
static void hostile_environment(struct environment* e) {
  memset(e, 0, sizeof *e);
  e->mxcsr = 0x6000 | 0x8000 | 0x0040 | 0x003F;
  e->x87_cw = 0x0840;
  e->fpcr = (UINT64_C(3) << 22) | (UINT64_C(1) << 24) | (UINT64_C(1) << 25) | UINT64_C(0x9F00);
  e->fpsr = 0x10;
}

static int same_environment(const struct environment* a, const struct environment* b) {
  return a->mxcsr == b->mxcsr && a->x87_cw == b->x87_cw && a->x87_sw == b->x87_sw &&
         a->fpcr == b->fpcr && a->fpsr == b->fpsr;
}

/* Out of line, so that nothing of this program's own arithmetic runs in the
 * hostile environment. */
#if defined(__GNUC__)
__attribute__((noinline))
#endif
static void call_in(const struct environment* env, struct environment* seen_before,
                    struct environment* seen_after, invoker invoke, void* function,
                    const struct call_arguments* a) {
  struct environment saved;
  read_environment(&saved);
  write_environment(env);
  read_environment(seen_before); /* what the processor kept of it */
  invoke(function, a);
  read_environment(seen_after);
  write_environment(&saved);
}

/* --- loading --- */

static any_function functions[GOLDEN_EXPORT_COUNT];

#if defined(GOLDEN_LINKED)
#define GOLDEN_DECLARE(ordinal, name, rule, pattern, inputs) \
  void name(TESSARY_EXPORT_PARAMS(pattern, inputs));
TESSARY_EXPORT_LIST(GOLDEN_DECLARE)
#undef GOLDEN_DECLARE
#define GOLDEN_ADDRESS(ordinal, name, rule, pattern, inputs) (any_function)name,
static const any_function linked_functions[] = {TESSARY_EXPORT_LIST(GOLDEN_ADDRESS)};
#undef GOLDEN_ADDRESS
#endif

static int load(const char* path) {
  int e, failures = 0;
#if defined(GOLDEN_LINKED)
  (void)path;
  for (e = 0; e < GOLDEN_EXPORT_COUNT; ++e) functions[e] = linked_functions[e];
#elif defined(_WIN32)
  HMODULE module = LoadLibraryA(path);
  if (module == NULL) {
    fprintf(stderr, "cannot load %s (error %lu)\n", path, (unsigned long)GetLastError());
    return 1;
  }
  for (e = 0; e < GOLDEN_EXPORT_COUNT; ++e) {
    FARPROC by_name = GetProcAddress(module, golden_exports[e].name);
    FARPROC by_ordinal =
        GetProcAddress(module, MAKEINTRESOURCEA((WORD)golden_exports[e].ordinal));
    if (by_name == NULL || by_name != by_ordinal) {
      fprintf(stderr, "%s: by name %p, by ordinal %d %p\n", golden_exports[e].name,
              (void*)by_name, golden_exports[e].ordinal, (void*)by_ordinal);
      ++failures;
    }
    functions[e] = (any_function)by_name;
  }
  /* No ordinal beyond the eighteen. */
  if (GetProcAddress(module, MAKEINTRESOURCEA((WORD)(GOLDEN_EXPORT_COUNT + 1))) != NULL) {
    fprintf(stderr, "ordinal %d is exported\n", GOLDEN_EXPORT_COUNT + 1);
    ++failures;
  }
#else
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return 1;
  }
  for (e = 0; e < GOLDEN_EXPORT_COUNT; ++e) {
    void* address = dlsym(handle, golden_exports[e].name);
    memcpy(&functions[e], &address, sizeof functions[e]);
    if (address == NULL) {
      fprintf(stderr, "%s: not found\n", golden_exports[e].name);
      ++failures;
    }
  }
#endif
  return failures;
}

/* --- one call --- */

static int report(int line, const struct golden_call* c, const char* what) {
  fprintf(stderr, "line %d (%s count %ld window %ld horizon %ld lag %ld %s seed %llu): %s\n",
          line, golden_exports[c->export_index].name, (long)c->count, (long)c->window,
          (long)c->horizon, (long)c->lag, golden_recipe_names[c->recipe],
          (unsigned long long)c->seed, what);
  return 1;
}

static double output_buffer[GOLDEN_MAX_COUNT + GOLDEN_GUARD];

/* Runs a call in one environment; the number of failures. */
static int run_call(int line, struct golden_call* c, const struct environment* env,
                    const char* env_name) {
  struct call_arguments a;
  struct environment before, after;
  const int n = golden_points(c->count);
  int b, m, failures = 0;
  char message[160];

  for (b = 0; b < GOLDEN_MAX_COUNT + GOLDEN_GUARD; ++b)
    output_buffer[b] = golden_double(GOLDEN_UNTOUCHED);
  memset(&a, 0, sizeof a);
  a.count = c->count;
  a.window = c->window;
  a.horizon = c->horizon;
  a.lag = c->lag;
  a.target = c->target;
  a.output = output_buffer;
  for (m = 0; m < TESSARY_MAX_INPUTS; ++m) {
    a.input[m] = c->input[m];
    a.scale[m] = c->scale[m];
  }
  call_in(env, &before, &after, invokers[c->export_index], functions[c->export_index], &a);

  if (!same_environment(&before, &after)) {
    snprintf(message, sizeof message,
             "%s environment changed: mxcsr %04lx -> %04lx, x87 cw %04x -> %04x, sw %04x -> %04x, "
             "fpcr %llx -> %llx, fpsr %llx -> %llx",
             env_name, (unsigned long)before.mxcsr, (unsigned long)after.mxcsr, before.x87_cw,
             after.x87_cw, before.x87_sw, after.x87_sw, (unsigned long long)before.fpcr,
             (unsigned long long)after.fpcr, (unsigned long long)before.fpsr,
             (unsigned long long)after.fpsr);
    failures += report(line, c, message);
  }
  for (b = 0; b < n + GOLDEN_GUARD; ++b) {
    const uint64_t got = golden_bits(output_buffer[b]);
    const uint64_t want = b < n ? c->output[b] : GOLDEN_UNTOUCHED;
    if (got != want) {
      if (failures < 4) {
        snprintf(message, sizeof message, "%s environment, bar %d: %016llx, golden %016llx%s",
                 env_name, b, (unsigned long long)got, (unsigned long long)want,
                 b < n ? "" : " (past the end)");
        report(line, c, message);
      }
      ++failures;
    }
  }
  return failures;
}

/* Runs every call of the golden file; prints a summary line under `label`.
 * Returns 0 when every bit agrees. */
static int check_file(const char* path, const char* label) {
  FILE* file;
  static char line[8192];
  static struct golden_call call;
  struct environment normal, hostile;
  int line_number = 0, calls = 0, failed_calls = 0, status, used[GOLDEN_EXPORT_COUNT] = {0};
  int e, exports_used = 0;

  file = fopen(path, "r");
  if (file == NULL) {
    fprintf(stderr, "cannot open %s\n", path);
    return 1;
  }
  read_environment(&normal);
  hostile_environment(&hostile);
  while (fgets(line, sizeof line, file) != NULL) {
    int failures = 0;
    ++line_number;
    status = golden_parse_line(line, &call);
    if (status == 0) continue;
    if (status < 0) {
      fprintf(stderr, "line %d: malformed\n", line_number);
      fclose(file);
      return 1;
    }
    ++calls;
    used[call.export_index] = 1;
    if (golden_build_series(&call) != call.digest) {
      failures += report(line_number, &call, "the series differ from the generator's");
    } else {
      failures += run_call(line_number, &call, &normal, "default");
      failures += run_call(line_number, &call, &hostile, "hostile");
    }
    if (failures) ++failed_calls;
  }
  fclose(file);
  for (e = 0; e < GOLDEN_EXPORT_COUNT; ++e) exports_used += used[e];
  if (calls == 0 || exports_used != GOLDEN_EXPORT_COUNT) {
    fprintf(stderr, "the golden file covers %d calls of %d exports\n", calls, exports_used);
    return 1;
  }
  printf("%s: %d golden calls of %d exports, each in 2 environments: %s\n", label, calls,
         exports_used, failed_calls == 0 ? "all bits equal" : "DIFFERENCES");
  if (failed_calls) printf("%s: %d of %d calls differ\n", label, failed_calls, calls);
  return failed_calls == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
#if defined(GOLDEN_LINKED)
  /* Every path this processor has, from the exact scalar engine up. */
  int level, last = -1, failures = 0;
  char label[64];
  if (argc != 2) {
    fprintf(stderr, "usage: %s GOLDEN_FILE\n", argv[0]);
    return 2;
  }
  load(NULL);
  for (level = 0; level <= 3; ++level) {
    const int active = golden_set_isa_limit(level);
    if (active == last) continue; /* capped: the processor lacks this path */
    last = active;
    snprintf(label, sizeof label, "linked, %s engine", golden_isa_name(active));
    failures += check_file(argv[1], label);
  }
  return failures == 0 ? 0 : 1;
#else
  char label[512];
  if (argc != 3) {
    fprintf(stderr, "usage: %s LIBRARY GOLDEN_FILE\n", argv[0]);
    return 2;
  }
  if (load(argv[1]) != 0) return 1;
#if defined(_WIN32)
  snprintf(label, sizeof label, "%s, exports found by name and by ordinal", argv[1]);
#else
  snprintf(label, sizeof label, "%s", argv[1]);
#endif
  return check_file(argv[2], label);
#endif
}
