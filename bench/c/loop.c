/* loop N M: a nested send-free SmallInteger loop of N times M steps. */
#include "bench.h"

int main(int argc, char **argv) {
  char out[32];
  sint n = tagged(atoi(argv[1])), m = tagged(atoi(argv[2]));
  sint big = tagged(1000000), small = tagged(-1000000);
  long long t = ticks();
  sint sum = tagged(0);
  for (sint i = tagged(0); lt(i, n); i = add(i, tagged(1)))
    for (sint j = tagged(0); lt(j, m); j = add(j, tagged(1))) {
      sum = sub(add(sum, j), i);
      if (lt(big, sum)) sum = sub(sum, big);
      if (lt(sum, small)) sum = add(sum, big);
    }
  snprintf(out, sizeof out, "%d", untag(sum));
  report(out, t);
  return 0;
}
