/* sends K N: one call site over receivers of K kinds, 16 receivers N
 * times; a receiver's kind chooses its function through a table. */
#include "bench.h"

typedef sint (*tick)(sint);
#define TICK(k) static sint tick##k(sint a) { return add(a, tagged(k)); }
TICK(1) TICK(2) TICK(3) TICK(4) TICK(5) TICK(6) TICK(7) TICK(8)
TICK(9) TICK(10) TICK(11) TICK(12) TICK(13) TICK(14) TICK(15) TICK(16)
static const tick kinds[16] = {tick1, tick2, tick3, tick4, tick5, tick6, tick7, tick8,
                               tick9, tick10, tick11, tick12, tick13, tick14, tick15, tick16};

struct receiver { tick method; };

int main(int argc, char **argv) {
  char out[32];
  int k = atoi(argv[1]);
  sint n = tagged(atoi(argv[2])), big = tagged(100000000);
  struct receiver objs[16];
  for (int i = 0; i < 16; i++) objs[i].method = kinds[i % k];
  long long t = ticks();
  sint sum = tagged(0);
  for (sint r = tagged(0); lt(r, n); r = add(r, tagged(1))) {
    for (int j = 0; j < 16; j++) sum = objs[j].method(sum);
    if (lt(big, sum)) sum = sub(sum, big);
  }
  snprintf(out, sizeof out, "%d", untag(sum));
  report(out, t);
  return 0;
}
