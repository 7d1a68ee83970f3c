/* mandelbrot N: how many points of an N by N grid stay within 2 for 50 steps. */
#include "bench.h"

int main(int argc, char **argv) {
  char out[32];
  sint n = tagged(atoi(argv[1]));
  double dn = untag(n);
  long long t = ticks();
  sint count = tagged(0);
  for (sint y = tagged(0); lt(y, n); y = add(y, tagged(1))) {
    double ci = 2.0 * untag(y) / dn - 1.0;
    for (sint x = tagged(0); lt(x, n); x = add(x, tagged(1))) {
      double cr = 2.0 * untag(x) / dn - 1.5, zr = 0.0, zi = 0.0;
      sint k = tagged(0);
      /* Squared length is compared with 4, so no square root is needed; the value made by the
         fiftieth step is never tested. */
      while (lt(k, tagged(50)) && zr * zr + zi * zi <= 4.0) {
        /* tr holds the new real part until zi has been computed from the old zr. */
        double tr = zr * zr - zi * zi + cr;
        zi = 2.0 * zr * zi + ci;
        zr = tr;
        k = add(k, tagged(1));
      }
      /* k is 50 only if no test failed earlier. */
      if (eq(k, tagged(50))) count = add(count, tagged(1));
    }
  }
  snprintf(out, sizeof out, "%d", untag(count));
  report(out, t);
  return 0;
}
