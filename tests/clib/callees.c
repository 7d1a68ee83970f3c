/* C functions that the call-out tests and the image programs call, built by
   CMake into a 32-bit shared library with the platform's default ABI (every
   structure result through the hidden pointer, which the callee pops).  With
   USER_PRIMITIVE_LIBRARY it is a library of user primitives, which the
   engine refuses to load. */
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <stdint.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

int calls;

int32_t id32(int32_t x) { calls++; return x; }
/* How often id32 ran. */
int32_t callCount(void) { return calls; }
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

/* Twins of every argument and result type: NAME_c (cdecl) and NAME_s
   (stdcall), each answering a value that shows the argument arrived whole. */
#define STD __attribute__((stdcall))
#define TWIN(type, name, expression)                  \
  type name##_c(type x) { return expression; }        \
  STD type name##_s(type x) { return expression; }
TWIN(int8_t, i8, (int8_t)(x - 1))
TWIN(uint8_t, u8, (uint8_t)(x + 1))
TWIN(int16_t, i16, (int16_t)(x - 1))
TWIN(uint16_t, u16, (uint16_t)(x + 1))
TWIN(int32_t, i32, x - 1)
TWIN(uint32_t, u32, x + 1)
TWIN(float, f32, x * 2)
TWIN(double, f64, x / 4)
TWIN(int64_t, i64, x - 1)
TWIN(uint64_t, u64, x + 1)
TWIN(uint8_t, b8, !x)
TWIN(uint16_t, b16, !x)
TWIN(uint32_t, b32, !x)
TWIN(uint64_t, b64, !x)
TWIN(const char *, str, x + 1)
TWIN(void *, ptr, (char *)x + 4)

/* Twenty arguments listed in the order they arrived. */
static char listed[256];
const char *list20(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10, int a11, int a12,
                   int a13, int a14, int a15, int a16, int a17, int a18, int a19, int a20) {
  snprintf(listed, sizeof listed, "%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d", a1, a2, a3, a4, a5,
           a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19, a20);
  return listed;
}
const char *list8(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8) {
  snprintf(listed, sizeof listed, "%d %d %d %d %d %d %d %d", a1, a2, a3, a4, a5, a6, a7, a8);
  return listed;
}
STD const char *list4_s(int a, double b, int64_t c, char d) {
  snprintf(listed, sizeof listed, "%d %g %lld %c", a, b, (long long)c, d);
  return listed;
}
int32_t add2(int32_t a, int32_t b) { return a + b; }
STD int32_t add2_s(int32_t a, int32_t b) { return a + b; }
void nothing(void) {}
int32_t zeroWithLastError(int32_t e) {
  errno = e;
  return 0;
}

/* Structures of 1 to 16 bytes: byte i of makeN(seed) is seed + i. */
#define MAKE(n)                                               \
  struct S##n { uint8_t b[n]; };                              \
  struct S##n make##n(int32_t seed) {                         \
    struct S##n s;                                            \
    for (int i = 0; i < n; i++) s.b[i] = (uint8_t)(seed + i); \
    return s;                                                 \
  }                                                           \
  int32_t sum##n(struct S##n s) {                             \
    int32_t t = 0;                                            \
    for (int i = 0; i < n; i++) t += s.b[i] * (i + 1);        \
    return t;                                                 \
  }
MAKE(1) MAKE(2) MAKE(3) MAKE(4) MAKE(5) MAKE(6) MAKE(7) MAKE(8)
MAKE(9) MAKE(10) MAKE(11) MAKE(12) MAKE(13) MAKE(14) MAKE(15) MAKE(16)
STD struct Triple makeTriple_s(int32_t a, int32_t b, int32_t c) { return makeTriple(a, b, c); }
/* A structure between two scalars, to show the area advances by its size. */
int32_t around(int32_t a, struct Triple t, int32_t b) { return a * 10000 + t.a * 1000 + t.b * 100 + t.c * 10 + b; }

/* Calls f(a, b) with ebx, esi and edi set to known values and checks, after
   the return, that they and the stack pointer are as before: the answer, or
   0x7FFFDEAD when anything was not.  apply2 leaves the arguments to the
   caller to pop, apply2_s expects f to pop them. */
int32_t apply2(int32_t (*f)(int32_t, int32_t), int32_t a, int32_t b);
int32_t apply2_s(STD int32_t (*f)(int32_t, int32_t), int32_t a, int32_t b);
__asm__(
    ".globl apply2\n.type apply2,@function\napply2:\n"
    "  movl $0, %ecx\n  jmp apply2Common\n"
    ".globl apply2_s\n.type apply2_s,@function\napply2_s:\n"
    "  movl $8, %ecx\n"
    "apply2Common:\n"
    "  pushl %ebp\n  movl %esp, %ebp\n  pushl %ebx\n  pushl %esi\n  pushl %edi\n"
    "  movl %ecx, %edi\n"                   /* what the callee pops */
    "  andl $-16, %esp\n  subl $8, %esp\n"
    "  movl %esp, %esi\n"                   /* esp before the pushes */
    "  pushl 16(%ebp)\n  pushl 12(%ebp)\n"
    "  movl $0x1234567, %ebx\n"
    "  call *8(%ebp)\n"
    "  leal -8(%esi,%edi), %ecx\n"          /* where esp must be now */
    "  cmpl %ecx, %esp\n  jne 1f\n"
    "  cmpl $0x1234567, %ebx\n  je 2f\n"
    "1:\n  movl $0x7FFFDEAD, %eax\n"
    "2:\n  leal -12(%ebp), %esp\n  popl %edi\n  popl %esi\n  popl %ebx\n  popl %ebp\n  ret\n");

double applyDouble(double (*f)(double, double), double a, double b) { return f(a, b); }
int64_t applyLong(int64_t (*f)(int64_t), int64_t a) { return f(a); }
struct Triple applyTriple(struct Triple (*f)(int32_t), int32_t a) { return f(a); }
float applyFloat(float (*f)(float), float a) { return f(a); }
/* f(x) * 10 + depth: the image answers by calling nest again, deeper. */
int32_t nest(int32_t (*f)(int32_t, int32_t), int32_t x, int32_t depth) { return f(x, depth + 1) * 10 + depth; }
/* Calls f and reports whether it came back at all. */
static char cameBack[64];
const char *callAndReport(int32_t (*f)(int32_t)) {
  int32_t r = f(5);
  snprintf(cameBack, sizeof cameBack, "came back with %d", r);
  return cameBack;
}
const char *lastReport(void) { return cameBack; }

/* A COM-shaped object: its first word is a vtable of stdcall functions,
   the object itself first. */
typedef struct IFoo IFoo;
typedef struct {
  STD int32_t (*QueryInterface)(IFoo *self, const void *iid, void **out);
  STD uint32_t (*AddRef)(IFoo *self);
  STD uint32_t (*Release)(IFoo *self);
  STD int32_t (*Add)(IFoo *self, int32_t a, int32_t b, int32_t *sum);
  STD struct Triple (*Triple)(IFoo *self, int32_t seed);
} IFooVtbl;
struct IFoo {
  const IFooVtbl *vtbl;
  int32_t references;
  int32_t bias;
};
static STD int32_t fooQueryInterface(IFoo *self, const void *iid, void **out) {
  (void)iid;
  *out = self;
  self->references++;
  return 0;
}
static STD uint32_t fooAddRef(IFoo *self) { return (uint32_t)++self->references; }
static STD uint32_t fooRelease(IFoo *self) { return (uint32_t)--self->references; }
static STD int32_t fooAdd(IFoo *self, int32_t a, int32_t b, int32_t *sum) {
  *sum = a + b + self->bias;
  return a < 0 ? (int32_t)0x80070057 : 0;
}
static STD struct Triple fooTriple(IFoo *self, int32_t seed) { return makeTriple(seed, seed + 1, seed + self->bias); }
static const IFooVtbl fooVtbl = {fooQueryInterface, fooAddRef, fooRelease, fooAdd, fooTriple};
IFoo *newFoo(int32_t bias) {
  IFoo *f = malloc(sizeof *f);
  f->vtbl = &fooVtbl;
  f->references = 1;
  f->bias = bias;
  return f;
}
int32_t fooReferences(IFoo *f) { return f->references; }

/* Calls the stdcall function fn with count stack words (words[0] first
   on the stack, as C pushes them last) and clears *balanced unless fn
   popped them all and kept ebx, esi and edi: the answer in eax. */
uint32_t stdcallChecked(void *fn, int32_t count, const uint32_t *words, int32_t *balanced);
__asm__(
    ".globl stdcallChecked\n.type stdcallChecked,@function\nstdcallChecked:\n"
    "  pushl %ebp\n  movl %esp, %ebp\n  pushl %ebx\n  pushl %esi\n  pushl %edi\n"
    "  andl $-16, %esp\n"
    "  movl %esp, %esi\n"                  /* esp before the pushes */
    "  movl 12(%ebp), %ecx\n  movl 16(%ebp), %edx\n"
    "1:\n  testl %ecx, %ecx\n  jz 2f\n  decl %ecx\n  pushl (%edx,%ecx,4)\n  jmp 1b\n"
    "2:\n  movl $0x7654321, %ebx\n  movl $0x1357, %edi\n"
    "  call *8(%ebp)\n"
    "  cmpl %esi, %esp\n  jne 3f\n  cmpl $0x7654321, %ebx\n  jne 3f\n  cmpl $0x1357, %edi\n  je 4f\n"
    "3:\n  movl 20(%ebp), %ecx\n  movl $0, (%ecx)\n"
    "4:\n  leal -12(%ebp), %esp\n  popl %edi\n  popl %esi\n  popl %ebx\n  popl %ebp\n  ret\n");

/* Drives an IFoo (the library's own or one whose vtable the image built)
   through each method, checking that the stack and registers come back as
   they were: a report of what each method answered. */
static char driven[256];
const char *driveFoo(IFoo *f) {
  int32_t balanced = 1;
  void *same = 0;
  int32_t sum = 0;
  struct Triple t = {0, 0, 0};
  void **v = (void **)f->vtbl;
  uint32_t q[] = {(uint32_t)f, (uint32_t)"iid", (uint32_t)&same};
  int32_t query = (int32_t)stdcallChecked(v[0], 3, q, &balanced);
  uint32_t self[] = {(uint32_t)f};
  uint32_t a = stdcallChecked(v[1], 1, self, &balanced);
  uint32_t add[] = {(uint32_t)f, 20, 22, (uint32_t)&sum};
  int32_t added = (int32_t)stdcallChecked(v[3], 4, add, &balanced);
  uint32_t refuse[] = {(uint32_t)f, (uint32_t)-1, 0, (uint32_t)&sum};
  int32_t refused = (int32_t)stdcallChecked(v[3], 4, refuse, &balanced);
  uint32_t triple[] = {(uint32_t)&t, (uint32_t)f, 4};
  uint32_t hidden = stdcallChecked(v[4], 3, triple, &balanced);
  uint32_t r = stdcallChecked(v[2], 1, self, &balanced);
  snprintf(driven, sizeof driven,
           "query %d same %d addRef %u add %d sum %d refused 0x%08X triple %d %d %d%s release %u %s", query,
           same == f, a, added, sum, (uint32_t)refused, t.a, t.b, t.c, hidden == (uint32_t)&t ? "" : " (not the pointer)",
           r, balanced ? "balanced" : "unbalanced");
  return driven;
}

/* For threaded calls: a call that takes time, and the calling thread's id. */
int32_t sleep_ms(int32_t ms) {
  struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {}
  return ms;
}
int32_t thread_id(void) { return (int32_t)syscall(SYS_gettid); }

/* Threaded calls that stay in C until released, so that a test knows how
   many of the pool's threads are busy: hold_wait blocks until
   hold_release, hold_count answers how many are blocked. */
static pthread_mutex_t holdLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t holdReleased = PTHREAD_COND_INITIALIZER;
static int32_t holding, released;
int32_t hold_wait(void) {
  pthread_mutex_lock(&holdLock);
  holding++;
  while (!released) pthread_cond_wait(&holdReleased, &holdLock);
  holding--;
  pthread_mutex_unlock(&holdLock);
  return 0;
}
int32_t hold_count(void) {
  pthread_mutex_lock(&holdLock);
  int32_t n = holding;
  pthread_mutex_unlock(&holdLock);
  return n;
}
int32_t hold_release(void) {
  pthread_mutex_lock(&holdLock);
  released = 1;
  pthread_cond_broadcast(&holdReleased);
  pthread_mutex_unlock(&holdLock);
  return 0;
}

/* A thread of its own that calls f(1) ... f(n) and adds up the answers;
   join_caller waits for it and answers the sum. */
struct Caller {
  pthread_t thread;
  int32_t (*f)(int32_t);
  int32_t n, sum, tid;
};
static void *callerMain(void *parameter) {
  struct Caller *c = parameter;
  c->tid = thread_id();
  for (int32_t i = 1; i <= c->n; i++) c->sum += c->f(i);
  return NULL;
}
struct Caller *start_caller(int32_t (*f)(int32_t), int32_t n) {
  struct Caller *c = calloc(1, sizeof *c);
  c->f = f;
  c->n = n;
  if (pthread_create(&c->thread, NULL, callerMain, c) != 0) {
    free(c);
    return NULL;
  }
  return c;
}
int32_t join_caller(struct Caller *c) {
  pthread_join(c->thread, NULL);
  int32_t sum = c->sum;
  free(c);
  return sum;
}

/* join_caller that gives up after ms milliseconds, answering -1000000 and
   keeping the caller for a later join: a test that expects the call to
   come back at once reports instead of waiting for ever. */
int32_t join_caller_within(struct Caller *c, int32_t ms) {
  struct timespec due;
  clock_gettime(CLOCK_REALTIME, &due);
  due.tv_sec += ms / 1000;
  due.tv_nsec += (long)(ms % 1000) * 1000000;
  if (due.tv_nsec >= 1000000000) {
    due.tv_sec++;
    due.tv_nsec -= 1000000000;
  }
  if (pthread_timedjoin_np(c->thread, NULL, &due) != 0) return -1000000;
  int32_t sum = c->sum;
  free(c);
  return sum;
}

#ifdef USER_PRIMITIVE_LIBRARY
int oeLoadInitialize(void) { return 0; }
#endif
