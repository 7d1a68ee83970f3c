/* nbody N: N steps of the five-body solar system; the energy before and
 * after, times 10^9 and truncated. */
#include <math.h>
#include "bench.h"

/* Parallel arrays: index i names the same body in each. Body 0 has mass sm and starts at rest at
   the origin. */
static double x[5], y[5], z[5], vx[5], vy[5], vz[5], mass[5];

static void body(int i, double ax, double ay, double az, double avx, double avy, double avz, double m) {
  x[i] = ax; y[i] = ay; z[i] = az; vx[i] = avx; vy[i] = avy; vz[i] = avz; mass[i] = m;
}

static void set_up(void) {
  double pi = 3.141592653589793, sm = 4.0 * pi * pi, dpy = 365.24, px = 0.0, py = 0.0, pz = 0.0;
  body(0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, sm);
  body(1, 4.84143144246472090, -1.16032004402742839, -0.103622044471123109,
       0.00166007664274403694 * dpy, 0.00769901118419740425 * dpy, -0.0000690460016972063023 * dpy,
       0.000954791938424326609 * sm);
  body(2, 8.34336671824457987, 4.12479856412430479, -0.403523417114321381,
       -0.00276742510726862411 * dpy, 0.00499852801234917238 * dpy, 0.0000230417297573763929 * dpy,
       0.000285885980666130812 * sm);
  body(3, 12.8943695621391310, -15.1111514016986312, -0.223307578892655734,
       0.00296460137564761618 * dpy, 0.00237847173959480950 * dpy, -0.0000296589568540237556 * dpy,
       0.0000436624404335156298 * sm);
  body(4, 15.3796971148509165, -25.9193146099879641, 0.179258772950371181,
       0.00268067772490389322 * dpy, 0.00162824170038242295 * dpy, -0.0000951592254519715870 * dpy,
       0.0000515138902046611451 * sm);
  /* Body 0 still has zero velocity here, so px, py and pz hold the momentum of the other four.
     Giving body 0 the opposite momentum, divided by its mass sm, brings the total to zero. */
  for (int i = 0; i < 5; i++) {
    px = px + vx[i] * mass[i];
    py = py + vy[i] * mass[i];
    pz = pz + vz[i] * mass[i];
  }
  vx[0] = 0.0 - px / sm;
  vy[0] = 0.0 - py / sm;
  vz[0] = 0.0 - pz / sm;
}

static void advance(double dt) {
  /* j starts one past i, so each of the 10 pairs is met once and both velocities change in the
     same pass, in opposite directions. */
  for (sint i = tagged(0); lt(i, tagged(5)); i = add(i, tagged(1)))
    for (sint j = add(i, tagged(1)); lt(j, tagged(5)); j = add(j, tagged(1))) {
      int a = untag(i), b = untag(j);
      double dx = x[a] - x[b], dy = y[a] - y[b], dz = z[a] - z[b];
      double d2 = dx * dx + dy * dy + dz * dz;
      /* dx, dy and dz are not unit lengths, so the divisor is the cube of the distance: the square
         for gravity and one more factor to normalise the direction. */
      double mag = dt / (d2 * sqrt(d2));
      double mi = mass[a] * mag, mj = mass[b] * mag;
      vx[a] = vx[a] - dx * mj; vy[a] = vy[a] - dy * mj; vz[a] = vz[a] - dz * mj;
      vx[b] = vx[b] + dx * mi; vy[b] = vy[b] + dy * mi; vz[b] = vz[b] + dz * mi;
    }
  /* Positions move only after the last pair, so that every force in a step comes from the same
     positions. */
  for (int i = 0; i < 5; i++) {
    x[i] = x[i] + dt * vx[i];
    y[i] = y[i] + dt * vy[i];
    z[i] = z[i] + dt * vz[i];
  }
}

static double energy(void) {
  double e = 0.0;
  for (int i = 0; i < 5; i++) {
    e = e + 0.5 * mass[i] * (vx[i] * vx[i] + vy[i] * vy[i] + vz[i] * vz[i]);
    for (int j = i + 1; j < 5; j++) {
      double dx = x[i] - x[j], dy = y[i] - y[j], dz = z[i] - z[j];
      /* Each pair lowers the energy once, because j runs above i. */
      e = e - mass[i] * mass[j] / sqrt(dx * dx + dy * dy + dz * dz);
    }
  }
  return e;
}

int main(int argc, char **argv) {
  char out[64];
  sint n = tagged(atoi(argv[1]));
  long long t = ticks();
  set_up();
  double e0 = energy();
  for (sint k = tagged(0); lt(k, n); k = add(k, tagged(1))) advance(0.01);
  double e1 = energy();
  /* The casts cut toward zero, so -1.7 would print as -1. */
  snprintf(out, sizeof out, "%lld %lld", (long long)(e0 * 1000000000.0), (long long)(e1 * 1000000000.0));
  report(out, t);
  return 0;
}
