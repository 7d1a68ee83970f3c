/* The same loops in C: a direct call of add2 through a pointer (so that it
   is not inlined), apply2 calling a C function, and a load through a
   pointer.  Prints the microseconds taken. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int plus(int a, int b) { return a + b; }

static long long micros(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

int main(int argc, char **argv) {
  void *lib = dlopen(argv[1], RTLD_NOW);
  int (*add2)(int, int) = (int (*)(int, int))dlsym(lib, "add2");
  int (*apply2)(int (*)(int, int), int, int) = (int (*)(int (*)(int, int), int, int))dlsym(lib, "apply2");
  long n = atol(argv[3]);
  volatile int cell = 7;
  volatile int *p = &cell;
  long long sum = 0, start = micros();
  if (!strcmp(argv[2], "call"))
    for (long i = 1; i <= n; i++) sum += add2((int)i, 1);
  else if (!strcmp(argv[2], "callback"))
    for (long i = 1; i <= n; i++) sum += apply2(plus, (int)i, 1);
  else
    for (long i = 1; i <= n; i++) sum += *p;
  printf("%lld\n%lld\n", micros() - start, sum);
  return 0;
}
