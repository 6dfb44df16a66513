/* A program that uses an installed Tessary: two calls with known results. */
#include <stdio.h>
#include <string.h>

#include <tessary.h>

static int check(const char* what, const double* got, const double* want, int count) {
  int bad = 0;
  for (int i = 0; i < count; ++i) {
    if (got[i] != want[i]) {
      fprintf(stderr, "%s: bar %d is %.17g, expected %.17g\n", what, i, got[i], want[i]);
      bad = 1;
    }
  }
  return bad;
}

int main(void) {
  /* All inputs equal, so every weight is 1: the forecast is the plain mean
     of the last two targets, and the score says whether they are all above 0,
     none is, or both kinds occur. */
  const double target[5] = {1, 2, -3, 5, 7};
  const double zero[5] = {0, 0, 0, 0, 0};
  double forecast[5], score[5];
  Predict2(5, 2, 0, target, forecast, zero, zero, 1.0, 1.0);
  Classify2(5, 2, 0, target, score, zero, zero, 1.0, 1.0);
  const double want_forecast[5] = {kMissingValue, 1.5, -0.5, 1, 6};
  const double want_score[5] = {kMissingValue, 1, 0, 0, 1};
  int bad = check("Predict2", forecast, want_forecast, 5);
  bad |= check("Classify2", score, want_score, 5);
#ifdef TESSARY_EXPECTED_VERSION
  /* The header, the CMake package and the pkg-config file agree. */
  if (strcmp(TESSARY_VERSION, TESSARY_EXPECTED_VERSION) != 0) {
    fprintf(stderr, "tessary.h says %s, the package %s\n", TESSARY_VERSION,
            TESSARY_EXPECTED_VERSION);
    bad = 1;
  }
#endif
  if (!bad) printf("installed Tessary %s works\n", TESSARY_VERSION);
  return bad;
}
