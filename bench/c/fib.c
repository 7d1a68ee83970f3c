/* fib N: the doubly recursive Fibonacci number. */
#include "bench.h"

/* 0 and 1 answer themselves; so does a negative argument, as it is below 2 and never recurses. */
static sint fib(sint n) {
  if (lt(n, tagged(2))) return n;
  return add(fib(sub(n, tagged(1))), fib(sub(n, tagged(2))));
}

int main(int argc, char **argv) {
  char out[32];
  sint n = tagged(atoi(argv[1]));
  long long t = ticks();
  sint r = fib(n);
  snprintf(out, sizeof out, "%d", untag(r));
  report(out, t);
  return 0;
}
