/* strings N: N times a string grown by 100 concatenations of "ab", each
 * concatenation a new string. */
#include <string.h>
#include "bench.h"

int main(int argc, char **argv) {
  char out[32];
  sint n = tagged(atoi(argv[1]));
  long long t = ticks();
  sint total = tagged(0);
  for (sint r = tagged(0); lt(r, n); r = add(r, tagged(1))) {
    char *s = malloc(1);
    size_t len = 0;
    for (int i = 0; i < 100; i++) {
      char *u = malloc(len + 3);
      memcpy(u, s, len);
      memcpy(u + len, "ab", 2);
      free(s);
      s = u;
      len += 2;
    }
    total = add(total, tagged((int)len));
    free(s);
  }
  snprintf(out, sizeof out, "%d", untag(total));
  report(out, t);
  return 0;
}
