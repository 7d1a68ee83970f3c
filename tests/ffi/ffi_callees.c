/* C functions that the call-out tests call; built into a shared library at
   test time (-m32 -freg-struct-return, as small structures come back in
   edx:eax).  With USER_PRIMITIVE_LIBRARY it is a library of user
   primitives, which the engine refuses to load. */
#include <errno.h>
#include <stdint.h>
#include <string.h>

int calls;

int32_t id32(int32_t x) { calls++; return x; }
int64_t id64(int64_t x) { return x; }
uint32_t lowWordOf64(uint64_t x) { return (uint32_t)x; }
uint32_t highWordOf64(uint64_t x) { return (uint32_t)(x >> 32); }
int32_t digits3(int32_t a, int32_t b, int32_t c) { return a * 100 + b * 10 + c; }
int32_t digits5(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) {
  return a * 10000 + b * 1000 + c * 100 + d * 10 + e;
}
__attribute__((stdcall)) int32_t stdDifference(int32_t a, int32_t b) { return a - b; }
double mixedSum(double a, float b, int32_t c) { return a + b + c; }
float halfOf(float x) { return x / 2; }
double thirdOf(double x) { return x / 3; }
uint32_t bitsOfFloat(float x) { uint32_t w; memcpy(&w, &x, 4); return w; }
int32_t failWithErrno(int32_t e) { errno = e; return -1; }
int32_t faultAt(int32_t *p) { return *p; }
uint32_t wordAt(const uint32_t *p) { return *p; }
uint32_t addressOf(const void *p) { return (uint32_t)(uintptr_t)p; }

struct Triple { int32_t a, b, c; };
struct Pair { int32_t x, y; };
struct Short { int16_t s; };

int32_t tripleDigits(struct Triple t, int32_t d) { return t.a * 1000 + t.b * 100 + t.c * 10 + d; }
/* Writes its result while it still reads its arguments. */
struct Triple makeTriple(int32_t a, int32_t b, int32_t c) {
  struct Triple t;
  t.a = c;
  t.b = b;
  t.c = a;
  return t;
}
struct Pair makePair(int32_t x, int32_t y) { struct Pair p = {x, y}; return p; }
struct Short makeShort(int32_t s) { struct Short r = {(int16_t)s}; return r; }

int32_t _onlyUnderscored(void) { return 7; }

#ifdef USER_PRIMITIVE_LIBRARY
int oeLoadInitialize(void) { return 0; }
#endif
