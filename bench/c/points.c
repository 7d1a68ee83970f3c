/* points N: N points allocated, their coordinates summed. */
#include "bench.h"

struct point { sint x, y; };

int main(int argc, char **argv) {
  char out[32];
  sint n = tagged(atoi(argv[1])), big = tagged(100000000);
  long long t = ticks();
  sint sum = tagged(0);
  for (sint i = tagged(1); !lt(n, i); i = add(i, tagged(1))) {
    /* The pointer itself is volatile, so its stores and loads must happen and the allocation is
       not optimised away. */
    struct point *volatile p = malloc(sizeof *p);
    p->x = i;
    p->y = add(i, tagged(1));
    /* x - y is -1, so each point adds exactly 1. */
    sum = add(sub(add(sum, p->x), p->y), tagged(2));
    if (lt(big, sum)) sum = sub(sum, big);
    free(p);
  }
  snprintf(out, sizeof out, "%d", untag(sum));
  report(out, t);
  return 0;
}
