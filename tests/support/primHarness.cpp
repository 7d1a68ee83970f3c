#include "primHarness.h"
#include "tPrim.h"
#include "nmCache.h"
#include "vmStack.h"
#include "vmTranIface.h"
#include "vmFrame.h"
#include "nmHash.h"
#include "nmMap.h"
#include "mmOld.h"
#include "mmSysOop.h"
#include "tTranslate.h"
#include "tMethod.h"
#include "mmRemember.h"
#include "glue.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <array>
#include <utility>
#include <sys/mman.h>
#include <csetjmp>

static const uint32_t HarnessCodeBytes = 256 * 1024;
static const uint32_t HarnessNoCount = 0xFFFFFFFF;   // numArgs before the call: primFailCode writes it
alignas(4096) static uint8_t harnessZone[2 * 4096];
static const uint32_t HarnessMaxArgs = 15;
// A primitive method of 0..15 arguments, until its method is made.
static NMethodHeader *harnessNMethod[HarnessMaxArgs + 1];
static bool harnessMethodsFound;                    // the blocks' methods made and registered
static int32_t harnessMethodSlot[HarnessMaxArgs + 1];   // registry slots of those methods
static const uint32_t HarnessFailOffset = 40;
static const uint32_t HarnessBodyOffset = 100;
static const uint32_t HarnessContinuationWord = 27;
static const uint32_t HarnessRestartOffset = 110;
static jmp_buf harnessLanding;
static oop harnessLandedError;

static uint32_t addrOf(const void *p) { return (uint32_t)(uintptr_t)p; }

// Runs on the stack page: back to the harness's call of the handler.
extern "C" [[noreturn]] void harnessFailLanded(oop error) {
  harnessLandedError = error;
  longjmp(harnessLanding, 1);
}

// A block that stands for a translated method with a primitive: the word
// that the primitive call's failure address leads back from to the block,
// the counts primBuildFrame reads, and an empty map with the primitive's
// restart and return offsets below it.  Only the body entry's code is run.
static NMethodHeader *harnessMethodBlock(uint32_t nArgs) {
  NMethodHeader *nm = nmAlloc(128);
  if (!nm) {
    fprintf(stderr, "primHarness: no room in the code cache\n");
    abort();
  }
  nm->link = 0;
  nm->vmethod = 0;
  nm->selector = 0;
  nm->flags = (nm->flags & NMAgeMask) | nmCountFlags(nArgs, 0, 12) | NMFlagHasPrim;
  if (nmNeedsExtended(nArgs, 0, 12)) nmSetExtendedCounts(nm, nArgs, 0, 12);
  // The word sits where the call's displacement ends, on no word boundary.
  uint32_t word = addrOf(nm) + HarnessFailOffset + primitiveJumpSize - 4, distance = word - addrOf(nm);
  memcpy(reinterpret_cast<void *>((uintptr_t)word), &distance, 4);
  uint8_t *mapEnd = nmMapTop(nm) - 1;
  *mapEnd = MapEnd;
  uint32_t points = addrOf(mapEnd) & ~3u;
  memWord(points - 8) = HarnessRestartOffset;
  memWord(points - 4) = HarnessFailOffset + primitiveJumpSize;
  // The body entry, where a failure delivered from the method's context
  // arrives with the error in ebx: push ebx; mov eax, harnessFailLanded;
  // call eax (an absolute call: compaction may move the block, and its
  // empty map names no call to relocate).
  uint8_t *code = reinterpret_cast<uint8_t *>(nm);
  uint16_t continuation = HarnessBodyOffset - HarnessContinuationWord;
  memcpy(code + HarnessContinuationWord, &continuation, 2);
  uint8_t *body = code + HarnessBodyOffset;
  body[0] = 0x53;
  body[1] = 0xB8;
  uint32_t target = addrOf((void *)harnessFailLanded);
  memcpy(body + 2, &target, 4);
  body[6] = 0xFF;
  body[7] = 0xD0;
  body[8] = 0xCC;
  return nm;
}

void primHarnessInit() {
  static void *code;
  if (!code) code = mmap(nullptr, HarnessCodeBytes, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (code == MAP_FAILED || !tranInit(addrOf(code), HarnessCodeBytes)) {
    fprintf(stderr, "primHarness: cannot lay out the code cache\n");
    abort();
  }
  stackZoneInitialize(harnessZone, 2);
  for (uint32_t n = 0; n <= HarnessMaxArgs; n++) harnessNMethod[n] = harnessMethodBlock(n);
  harnessMethodsFound = false;
}

static oop oldObjectOrDie(oop klass, uint32_t bytes, uint32_t flags) {
  oop o = allocOldObject(klass, bytes, flags, flags ? nilObject() : 0, true);
  if (!o) {
    fprintf(stderr, "primHarness: no room in old space for the methods\n");
    abort();
  }
  return o;
}

static bool isHarnessBlock(const NMethodHeader *nm, oop method) {
  const uint8_t *body = reinterpret_cast<const uint8_t *>(nm) + HarnessBodyOffset;
  uint32_t target;
  memcpy(&target, body + 2, 4);
  // (a translation of the method has no frame: "^self")
  return nm->vmethod == method && nmExtFrameSize(nm) == 12 && body[0] == 0x53 && body[1] == 0xB8 &&
         target == addrOf((void *)harnessFailLanded);
}

// The block registered for the method of n arguments, wherever compaction
// moved it, or null when reclamation freed it.  Registered first in its
// chain, it is found before a translation of the method.
static NMethodHeader *registeredBlock(uint32_t n) {
  oop method = sysOops[harnessMethodSlot[n]];
  NMethodHeader *nm = nmFindForMethod(method, 0);
  return nm && isHarnessBlock(nm, method) ? nm : nullptr;
}

// The methods are real methods ("^self"), so that their contexts can be
// resumed once the code cache is emptied; a block that reclamation freed is
// made again with the same offsets, as a translation would be.
void primHarnessRemakeMethods() {
  if (!harnessMethodsFound) return;
  for (uint32_t n = 0; n <= HarnessMaxArgs; n++) {
    if (registeredBlock(n)) continue;
    NMethodHeader *nm = harnessMethodBlock(n);
    nm->vmethod = sysOops[harnessMethodSlot[n]];
    nmHashInsert(nm);
  }
}

void primHarnessMakeMethods() {
  if (harnessMethodsFound) return;
  harnessMethodsFound = true;
  // Shaped as an Array of the five slots of a class, so that snapshots of the
  // harness pass the kit's checker.
  oop methodClass = oldObjectOrDie(sysOops[SysOopArrayClass], 20, FlagHasPtrs);
  slotsOf(headerOf(methodClass))[ClassFormatSlot] = smallIntegerOop((int32_t)(FormatPointers | FormatIndexable | 1));
  sysOopRegister(methodClass);
  uint32_t hash = 1;
  for (uint32_t n = 0; n <= HarnessMaxArgs; n++) {
    NMethodHeader *nm = harnessNMethod[n];
    oop method = oldObjectOrDie(methodClass, 8, FlagHasPtrs);
    oop header;
    if (n <= 3) {
      header = smallIntegerOop((int32_t)(96u << 22 | 64u << 14 | 64u << 6 | n << 2));
    } else {
      header = oldObjectOrDie(sysOops[SysOopByteArrayClass], 5, 0);
      uint8_t bytes[5] = {0x80, (uint8_t)n, 0, 0, 96};
      memcpy(bytesOf(headerOf(header)), bytes, 5);
    }
    slotsOf(headerOf(method))[0] = header;
    headerOf(method)->flags |= hash++;   // its own hash: the tests' hash sequence stays untouched
    // the code cache is no root: a collection keeps them this way
    harnessMethodSlot[n] = sysOopRegister(method);
    nm->vmethod = method;
    nmHashInsert(nm);
  }
}

NMethodHeader *primHarnessNMethod(uint32_t nArgs) {
  if (nArgs > HarnessMaxArgs) return nullptr;
  return harnessMethodsFound ? registeredBlock(nArgs) : harnessNMethod[nArgs];
}

const void *primHandler(uint32_t number) {
  PrimitiveTableEntry *e = tPrimEntry(number);
  return e->kind == PrimKindCall ? (const void *)(uintptr_t)e->handler : nullptr;
}

// The handler called with the receiver and the first sizeof...(I) arguments.
template <size_t... I> uint32_t callWith(const void *handler, oop receiver, const oop *a, std::index_sequence<I...>) {
  return ((uint32_t(*)(oop, decltype((void)I, oop())...))handler)(receiver, a[I]...);
}

template <size_t... N>
constexpr std::array<uint32_t (*)(const void *, oop, const oop *), sizeof...(N)> callers(std::index_sequence<N...>) {
  return {[](const void *h, oop r, const oop *a) { return callWith(h, r, a, std::make_index_sequence<N>()); }...};
}

// False when the handler failed from the method's context and the failure
// landed in the method's body.
static bool runHandler(const void *handler, oop receiver, const std::vector<oop> &a, uint32_t *answer) {
  static const auto byCount = callers(std::make_index_sequence<HarnessMaxArgs + 1>());
  if (setjmp(harnessLanding)) return false;
  *answer = byCount[a.size()](handler, receiver, a.data());
  return true;
}

PrimOutcome callPrimitive(const void *handler, oop receiver, std::initializer_list<oop> args) {
  if (!harnessNMethod[0]) {
    fprintf(stderr, "callPrimitive: primHarnessInit has not run\n");
    abort();
  }
  primHarnessRemakeMethods();
  std::vector<oop> a(args);
  uint32_t n = (uint32_t)a.size();
  if (n > HarnessMaxArgs) {
    fprintf(stderr, "callPrimitive: too many arguments\n");
    abort();
  }
  // The method is one of the receiver's class, as a send finds it, so that
  // its context, flushed and resumed, takes the receiver.
  if (harnessMethodsFound) storeSlot(sysOops[harnessMethodSlot[n]], MethodClassSlot, classOf(receiver));
  // The page as a primitive stub leaves it: sp at the send's return address.
  stackZoneResetPages();
  StackPage *page = stackPageAllocate(0);
  page->fp = pageAddr(page, PageBaseWord);
  *pageWord(page, PageSenderWord) = nilObject();
  uint32_t sp = page->sp;
  uint32_t fp = page->fp;
  page->numArgs = HarnessNoCount;
  page->receiver = receiver;
  page->arg[0] = n >= 1 ? a[0] : 0;
  page->arg[1] = n >= 2 ? a[1] : 0;
  page->failAddr = addrOf(primHarnessNMethod(n)) + HarnessFailOffset;
  page->primErr = 0;

  uint32_t answer = 0;
  if (!runHandler(handler, receiver, a, &answer)) {
    // It completed its activation, then failed: the error arrives in the method's body.
    return {true, 0, harnessLandedError};
  }

  if (currentStack != page) {
    // The frames were flushed and the method's context resumed on another page.
    page = currentStack;
    oop method = harnessMethodsFound ? sysOops[harnessMethodSlot[n]] : 0;
    if (!page || page->receiver != 0 ||
        (frameNMethod(page->fp) != primHarnessNMethod(n) && frameNMethod(page->fp)->vmethod != method)) {
      ADD_FAILURE() << "the handler left no activation of the primitive's method";
      return {false, answer, 0};
    }
  }
  if (page->receiver == 0 && page->fp != fp) {
    // Completed through primSetResult: the method's frame answers the result
    // (at the return point of the block, where a compaction may have moved
    // it, unless the method was translated again).
    NMethodHeader *frameBlock = frameNMethod(page->fp);
    if (!harnessMethodsFound || isHarnessBlock(frameBlock, sysOops[harnessMethodSlot[n]]))
      EXPECT_EQ(memWord(page->sp), addrOf(frameBlock) + HarnessFailOffset + primitiveJumpSize)
          << "resume address of the built frame";
    EXPECT_EQ(memWord(page->sp + 4), answer) << "result in the built frame";
    return {false, answer, 0};
  }
  if (page->numArgs == HarnessNoCount) {
    EXPECT_EQ(page->sp, sp) << "a succeeding handler moved the stack";
    EXPECT_EQ(page->fp, fp) << "a succeeding handler moved the frame";
    return {false, answer, 0};
  }
  // Failed: the stub goes to the failure path with the error from the block.
  EXPECT_EQ(page->numArgs, n) << "primFailCode given another argument count";
  if (n <= 2) {
    EXPECT_EQ(answer, receiver) << "a failing handler must answer primFailCode's word";
    EXPECT_EQ(page->sp, sp - 4);
    EXPECT_EQ(memWord(page->sp), addrOf((void *)gluePrimFailResume));
  } else {
    EXPECT_EQ(answer, 0u) << "a failing counted handler must answer primFailCode's word";
  }
  return {true, 0, page->primErr};
}

PrimOutcome callPrimitiveNumber(uint32_t number, oop receiver, std::initializer_list<oop> args) {
  const void *h = primHandler(number);
  if (!h) {
    fprintf(stderr, "callPrimitiveNumber: primitive %u is not registered\n", number);
    abort();
  }
  return callPrimitive(h, receiver, args);
}
