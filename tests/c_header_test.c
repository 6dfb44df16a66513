/* The public header from plain C: declarations, the marker and a call of a
 * classifier on a small worked case. Plain main(): no C++ test framework. */
#include <math.h>
#include <stdio.h>

#include "tessary.h"

int main(void) {
  /* Bars 0-3 have no value; bar 4 scores -tanh 1, bar 5 +tanh 1. */
  const double input[6] = {0, 1, 0, 1, 0, 1};
  const double target[6] = {5, -1, 2, -3, 4, 0};
  double output[6];
  int failures = 0;
  LagClassify1(6, 3, 1, target, output, input, 1.0, 1);
  for (int i = 0; i < 4; ++i) failures += output[i] != kMissingValue;
  failures += fabs(output[4] + tanh(1.0)) > 1e-15;
  failures += fabs(output[5] - tanh(1.0)) > 1e-15;
  printf("%d passed, %d failed\n", 6 - failures, failures);
  return failures != 0;
}
