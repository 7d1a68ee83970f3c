/* Shared by the C kernels.  Built plain, or with -DCHECKED so that every
 * integer operation makes the engine's tests: SmallIntegers carry a tag
 * in their low two bits (value * 4 + 3), operands are tag-tested and
 * results overflow-tested, and a failed test leaves through fail(). */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static long long ticks(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

#ifdef CHECKED
typedef int sint;
__attribute__((noinline, noreturn)) static void fail(void) {
  fputs("tag or overflow test failed\n", stderr);
  exit(2);
}
static inline sint tagged(int v) { return v * 4 + 3; }
static inline int untag(sint v) { return v >> 2; }
static inline void check(sint a, sint b) { if ((a & b & 3) != 3) fail(); }
static inline sint add(sint a, sint b) {
  sint r;
  check(a, b);
  if (__builtin_add_overflow(a, b - 3, &r)) fail();
  return r;
}
static inline sint sub(sint a, sint b) {
  sint r;
  check(a, b);
  if (__builtin_sub_overflow(a, b - 3, &r)) fail();
  return r;
}
static inline int lt(sint a, sint b) { check(a, b); return a < b; }
static inline int eq(sint a, sint b) { check(a, b); return a == b; }
#else
typedef int sint;
static inline sint tagged(int v) { return v; }
static inline int untag(sint v) { return v; }
static inline sint add(sint a, sint b) { return a + b; }
static inline sint sub(sint a, sint b) { return a - b; }
static inline int lt(sint a, sint b) { return a < b; }
static inline int eq(sint a, sint b) { return a == b; }
#endif

/* A C kernel's answer and its time, as every kernel prints them. */
static void report(const char *answer, long long start) {
  long long t = ticks() - start;
  printf("%s\n%lld\n", answer, t);
}
