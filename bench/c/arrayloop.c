/* arrayloop N: stores then loads over an array of 1000, N times, with the
 * bounds tests of at:put: and at:. */
#include "bench.h"

int main(int argc, char **argv) {
  char out[32];
  sint n = tagged(atoi(argv[1])), big = tagged(100000000), size = tagged(1000);
  sint *a = calloc(1000, sizeof *a);
  long long t = ticks();
  sint sum = tagged(0);
  for (sint r = tagged(1); !lt(n, r); r = add(r, tagged(1))) {
    for (sint i = tagged(1); !lt(size, i); i = add(i, tagged(1))) {
#ifdef CHECKED
      if (lt(i, tagged(1)) || lt(size, i)) fail();
#endif
      a[untag(i) - 1] = add(i, r);
    }
    for (sint i = tagged(1); !lt(size, i); i = add(i, tagged(1))) {
#ifdef CHECKED
      if (lt(i, tagged(1)) || lt(size, i)) fail();
#endif
      sum = add(sum, a[untag(i) - 1]);
    }
    if (lt(big, sum)) sum = sub(sum, big);
  }
  snprintf(out, sizeof out, "%d", untag(sum));
  report(out, t);
  return 0;
}
