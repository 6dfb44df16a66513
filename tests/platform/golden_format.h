/* The golden file of the cross-platform check, and the series of its calls.
 *
 * tests/platform/golden.txt holds one call of an export a line:
 *
 *   name count window horizon lag recipe seed scale1..scaleM digest out0..out(count-1)
 *
 * (lag is 0 for the point exports, which take none). Scales, the digest and
 * the outputs are written as the 16 hex digits of their IEEE bits, so the file
 * says exactly which bits every platform must write; a NaN output is the one
 * quiet NaN 0x7ff8000000000000. The series of a call (target and inputs) are
 * not stored: they follow from its recipe and seed through golden_fill below,
 * which uses integer arithmetic only, so every platform and compiler builds
 * the same bits; the digest (FNV-1a of those bits) proves it.
 *
 * Plain C, shared by the generator (C++, linked with the MPFR reference) and
 * the check program (C, built for every platform). */
#ifndef TESSARY_TESTS_PLATFORM_GOLDEN_FORMAT_H_
#define TESSARY_TESTS_PLATFORM_GOLDEN_FORMAT_H_

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "exports/export_list.h"

/* The largest count of a golden call. */
#define GOLDEN_MAX_COUNT 96
/* Elements after output[count-1] that a call must leave alone. */
#define GOLDEN_GUARD 4
/* What the output buffer holds before a call: a bit pattern no call writes. */
#define GOLDEN_UNTOUCHED UINT64_C(0x5A5A5A5A5A5A5A5A)
#define GOLDEN_CANONICAL_NAN UINT64_C(0x7FF8000000000000)

/* --- the exports, from the export list --- */

enum { GOLDEN_POINT = 0, GOLDEN_LAGGED = 1 };

struct golden_export {
  int ordinal;
  const char* name;
  int lagged;
  int inputs;
};

#define GOLDEN_PATTERN_Point GOLDEN_POINT
#define GOLDEN_PATTERN_Lagged GOLDEN_LAGGED
#define GOLDEN_EXPORT_ROW(ordinal, name, rule, pattern, inputs) \
  {ordinal, #name, GOLDEN_PATTERN_##pattern, inputs},
static const struct golden_export golden_exports[] = {TESSARY_EXPORT_LIST(GOLDEN_EXPORT_ROW)};
#undef GOLDEN_EXPORT_ROW
#define GOLDEN_EXPORT_COUNT ((int)(sizeof golden_exports / sizeof golden_exports[0]))

static inline int golden_find_export(const char* name) {
  int e;
  for (e = 0; e < GOLDEN_EXPORT_COUNT; ++e)
    if (strcmp(golden_exports[e].name, name) == 0) return e;
  return -1;
}

/* --- the series --- */

enum golden_recipe {
  GOLDEN_WALK,    /* ordinary values, magnitudes 1/8 .. 4 */
  GOLDEN_STEPS,   /* small integers: equal patterns and exact ties */
  GOLDEN_BINARY,  /* inputs 0 or 1, so the scales alone set the distances */
  GOLDEN_SPECIAL, /* ordinary values with NaN, infinities, zeros, subnormals,
                     the largest doubles and the marker's value among them */
  GOLDEN_HUGE,    /* magnitudes 2^1000 .. 2^1023 */
  GOLDEN_TINY,    /* subnormals and magnitudes 2^-1022 .. 2^-1000 */
  GOLDEN_RECIPE_COUNT
};

static const char* const golden_recipe_names[GOLDEN_RECIPE_COUNT] = {
    "walk", "steps", "binary", "special", "huge", "tiny"};

static inline int golden_find_recipe(const char* name) {
  int r;
  for (r = 0; r < GOLDEN_RECIPE_COUNT; ++r)
    if (strcmp(golden_recipe_names[r], name) == 0) return r;
  return -1;
}

/* SplitMix64. */
static inline uint64_t golden_next(uint64_t* state) {
  uint64_t z = (*state += UINT64_C(0x9E3779B97F4A7C15));
  z = (z ^ (z >> 30)) * UINT64_C(0xBF58476D1CE4E5B9);
  z = (z ^ (z >> 27)) * UINT64_C(0x94D049BB133111EB);
  return z ^ (z >> 31);
}

static inline double golden_double(uint64_t bits) {
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

static inline uint64_t golden_bits(double d) {
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  return bits;
}

/* The bits of +-m 2^e, m with 52 random fraction bits, lo <= e <= hi
 * (-1022 <= lo <= hi <= 1023). */
static inline uint64_t golden_real(uint64_t* state, int lo, int hi) {
  const uint64_t r = golden_next(state);
  const int e = lo + (int)(r % (uint64_t)(hi - lo + 1));
  const uint64_t sign = (r >> 63) << 63;
  return sign | ((uint64_t)(e + 1023) << 52) | (golden_next(state) >> 12);
}

static const uint64_t golden_specials[] = {
    UINT64_C(0x7FF8000000000000), /* NaN */
    UINT64_C(0xFFF8000000000001), /* NaN, sign and payload set */
    UINT64_C(0x7FF0000000000000), /* +inf */
    UINT64_C(0xFFF0000000000000), /* -inf */
    UINT64_C(0x0000000000000000), /* +0 */
    UINT64_C(0x8000000000000000), /* -0 */
    UINT64_C(0x0000000000000001), /* smallest subnormal */
    UINT64_C(0x800FFFFFFFFFFFFF), /* largest subnormal, negative */
    UINT64_C(0x0010000000000000), /* smallest normal */
    UINT64_C(0x7FEFFFFFFFFFFFFF), /* largest double */
    UINT64_C(0xFFEFFFFFFFFFFFFF), /* its negative */
    UINT64_C(0x47EFF933C78CDFAD), /* 3.4e+38, the marker's value */
};

/* One value of series `which` (0 the target, m the input m). */
static inline uint64_t golden_value(int recipe, int which, uint64_t* state) {
  const uint64_t r = golden_next(state);
  switch (recipe) {
    case GOLDEN_STEPS:
      return golden_bits((double)((int)(r % 5) - 2));
    case GOLDEN_BINARY:
      /* Input 1, whose scale sets the region of the distance, is rarely 1:
         at a bar where it is, most examples differ from the bar in it. */
      if (which == 0) return golden_real(state, -3, 1);
      if (which == 1) return golden_bits((double)(int)(r % 8 == 0));
      return golden_bits((double)(int)(r & 1));
    case GOLDEN_SPECIAL:
      /* Often in the target, rarely in the inputs (where one special value
         spoils every weight it enters). */
      if (r % (which == 0 ? 3 : 24) == 0)
        return golden_specials[(r >> 8) % (sizeof golden_specials / sizeof golden_specials[0])];
      return golden_real(state, -3, 1);
    case GOLDEN_HUGE:
      return golden_real(state, 1000, 1023);
    case GOLDEN_TINY:
      if (r & 1) return ((r >> 1) << 63) | (golden_next(state) >> 12); /* subnormal or 0 */
      return golden_real(state, -1022, -1000);
    case GOLDEN_WALK:
    default:
      return golden_real(state, -3, 1);
  }
}

/* Fills series `which` of a call: count values, oldest first. */
static inline void golden_fill(int recipe, uint64_t seed, int which, int count, double* out) {
  uint64_t state = seed * UINT64_C(0x100000001B3) + (uint64_t)which * UINT64_C(0x9E3779B97F4A7C15);
  int b;
  for (b = 0; b < count; ++b) out[b] = golden_double(golden_value(recipe, which, &state));
}

/* FNV-1a over the bits of a series, continuing from `hash`. */
static inline uint64_t golden_digest(uint64_t hash, const double* values, int count) {
  int b, k;
  for (b = 0; b < count; ++b) {
    const uint64_t bits = golden_bits(values[b]);
    for (k = 0; k < 8; ++k) {
      hash ^= (bits >> (8 * k)) & 0xFF;
      hash *= UINT64_C(0x100000001B3);
    }
  }
  return hash;
}
#define GOLDEN_DIGEST_START UINT64_C(0xCBF29CE484222325)

/* --- one line of the file --- */

struct golden_call {
  int export_index;
  int32_t count, window, horizon, lag;
  int recipe;
  uint64_t seed;
  double scale[TESSARY_MAX_INPUTS];
  uint64_t digest;
  uint64_t output[GOLDEN_MAX_COUNT]; /* the expected bits, count of them */
  /* the series, from golden_fill */
  double target[GOLDEN_MAX_COUNT];
  double input[TESSARY_MAX_INPUTS][GOLDEN_MAX_COUNT];
};

static inline int golden_points(int32_t count) { return count > 0 ? (int)count : 0; }

/* Builds the series of a call and returns their digest. */
static inline uint64_t golden_build_series(struct golden_call* c) {
  const int n = golden_points(c->count);
  const int inputs = golden_exports[c->export_index].inputs;
  uint64_t hash = GOLDEN_DIGEST_START;
  int m;
  golden_fill(c->recipe, c->seed, 0, n, c->target);
  hash = golden_digest(hash, c->target, n);
  for (m = 0; m < inputs; ++m) {
    golden_fill(c->recipe, c->seed, m + 1, n, c->input[m]);
    hash = golden_digest(hash, c->input[m], n);
  }
  return hash;
}

/* Writes everything but the outputs and the newline. */
static inline void golden_write_head(FILE* f, const struct golden_call* c) {
  const struct golden_export* e = &golden_exports[c->export_index];
  int m;
  fprintf(f, "%s %ld %ld %ld %ld %s %llu", e->name, (long)c->count, (long)c->window,
          (long)c->horizon, (long)c->lag, golden_recipe_names[c->recipe],
          (unsigned long long)c->seed);
  for (m = 0; m < e->inputs; ++m)
    fprintf(f, " %016llx", (unsigned long long)golden_bits(c->scale[m]));
  fprintf(f, " %016llx", (unsigned long long)c->digest);
}

static inline void golden_write_line(FILE* f, const struct golden_call* c) {
  int b;
  golden_write_head(f, c);
  for (b = 0; b < golden_points(c->count); ++b)
    fprintf(f, " %016llx", (unsigned long long)c->output[b]);
  fputc('\n', f);
}

/* The next whitespace-separated word of *p, copied into word. */
static inline int golden_word(const char** p, char* word, size_t size) {
  size_t n = 0;
  while (**p == ' ' || **p == '\t') ++*p;
  while (**p && **p != ' ' && **p != '\t' && **p != '\n' && **p != '\r') {
    if (n + 1 >= size) return 0;
    word[n++] = *(*p)++;
  }
  word[n] = '\0';
  return n > 0;
}

static inline int golden_hex(const char** p, uint64_t* value) {
  char word[32], *end;
  if (!golden_word(p, word, sizeof word) || strlen(word) != 16) return 0;
  *value = (uint64_t)strtoull(word, &end, 16);
  return *end == '\0';
}

static inline int golden_int(const char** p, long* value) {
  char word[32], *end;
  if (!golden_word(p, word, sizeof word)) return 0;
  *value = strtol(word, &end, 10);
  return *end == '\0';
}

/* Parses a line; 1 on success, 0 for a comment or blank line, -1 if malformed.
 * Also builds the series (the caller compares their digest). */
static inline int golden_parse_line(const char* line, struct golden_call* c) {
  const char* p = line;
  char word[64];
  long count, window, horizon, lag;
  uint64_t bits;
  int m, b;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '#' || *p == '\0' || *p == '\n' || *p == '\r') return 0;
  memset(c, 0, sizeof *c);
  if (!golden_word(&p, word, sizeof word)) return -1;
  c->export_index = golden_find_export(word);
  if (c->export_index < 0) return -1;
  if (!golden_int(&p, &count) || !golden_int(&p, &window) || !golden_int(&p, &horizon) ||
      !golden_int(&p, &lag))
    return -1;
  if (count > GOLDEN_MAX_COUNT) return -1;
  c->count = (int32_t)count;
  c->window = (int32_t)window;
  c->horizon = (int32_t)horizon;
  c->lag = (int32_t)lag;
  if (!golden_word(&p, word, sizeof word) || (c->recipe = golden_find_recipe(word)) < 0) return -1;
  if (!golden_word(&p, word, sizeof word)) return -1;
  c->seed = (uint64_t)strtoull(word, NULL, 10);
  for (m = 0; m < golden_exports[c->export_index].inputs; ++m) {
    if (!golden_hex(&p, &bits)) return -1;
    c->scale[m] = golden_double(bits);
  }
  if (!golden_hex(&p, &c->digest)) return -1;
  for (b = 0; b < golden_points(c->count); ++b)
    if (!golden_hex(&p, &c->output[b])) return -1;
  if (golden_word(&p, word, sizeof word)) return -1; /* too many outputs */
  golden_build_series(c);
  return 1;
}

#endif /* TESSARY_TESTS_PLATFORM_GOLDEN_FORMAT_H_ */
