// Context access: the computed slots of married contexts, stores that move
// or stabilize frames, the stack-element and slot primitives with their
// failure orders, and the chain searches across pages and heap contexts.
#include <gtest/gtest.h>
#include "stackFixture.h"
#include "vmContext.h"
#include "vmGlueRoutines.h"
#include "vmPrimitive.h"
#include "vmResume.h"
#include "tPrim.h"
#include "vmObjAlloc.h"
#include "vmTranIface.h"

static oop si(int v) { return smallIntegerOop(v); }
static oop *slots(oop o) { return slotsOf(headerOf(o)); }

namespace {
// Two pages: the older holds heap-sender H <- A (0 args) <- B (3 args),
// B on top of it; a heap context H2 is H's sender.
struct Chain {
  StackPage *page;
  oop H, H2;
  NMethodHeader *nmA, *nmB;
  uint32_t fpA, fpB;
};

oop heapContext(oop sender) {
  oop c = fixtureObject(6);
  headerOf(c)->klass = sysOops[SysOopMethodContextClass];
  slots(c)[CtxSender] = sender;
  slots(c)[CtxMethod] = fixtureMethod(0);
  return c;
}

void installErrors() {
  oop errors = fixtureObject(37);
  for (int k = 0; k < 37; k++) slots(errors)[k] = si(-1 - k);
  sysOops[SysOopPrimitiveErrors] = errors;
  sysOops[SysOopTrue] = fixtureObject(0);
  sysOops[SysOopFalse] = fixtureObject(0);
}

// The method whose primitive runs: its frame is built when a primitive completes early.
NMethodHeader *primMethod;

Chain chain(uint32_t frameSizeB = 12) {
  fixtureReset(6);
  installErrors();
  Chain c;
  c.H2 = heapContext(fixtureNil());
  c.H = heapContext(c.H2);
  c.page = stackPageAllocate(0);
  FrameBuilder b(c.page, c.H);
  c.nmA = fakeNMethod({0, 1, 12});
  c.nmB = fakeNMethod({3, 1, frameSizeB});
  c.fpA = b.frame(c.nmA, si(1), {}, {si(11)}, {si(12)}, 0);
  c.fpB = b.frame(c.nmB, si(2), {si(20), si(21), si(22)}, {si(23)}, {si(24), si(25)}, addrOf(c.nmA) + 180);
  b.finish(addrOf(c.nmB) + 190);
  primMethod = fakeNMethod({2, 0, 12, true});
  return c;
}

// Calls a registered primitive's handler as its stub would.
uint32_t callPrim(uint32_t number, std::vector<oop> operands) {
  const PrimitiveTableEntry *e = tPrimEntry(number);
  currentStack->receiver = operands[0];
  currentStack->failAddr = addrOf(primMethod) + FakeFailOffset;
  currentStack->primErr = 0;
  oop a = operands.size() > 1 ? operands[1] : 0, b = operands.size() > 2 ? operands[2] : 0;
  StackPage *page = currentStack;
  uint32_t sp = page->sp;
  uint32_t r;
  switch (operands.size()) {
    case 1: r = reinterpret_cast<uint32_t (*)(oop)>(e->handler)(operands[0]); break;
    case 2: r = reinterpret_cast<uint32_t (*)(oop, oop)>(e->handler)(operands[0], a); break;
    default: r = reinterpret_cast<uint32_t (*)(oop, oop, oop)>(e->handler)(operands[0], a, b); break;
  }
  if (currentStack == page && page->primErr) page->sp = sp;   // drop the failure continuation the handler pushed
  return r;
}
const oop NoFailure = 0;
}  // namespace

TEST(ContextAccess, FetchComputesTheSlotsOfAMarriedContext) {
  Chain c = chain();
  oop ctxB = frameMarry(c.fpB, 0);
  EXPECT_FALSE(frameIsMarried(c.fpA));
  EXPECT_EQ(ctxFetchNoMarry(ctxB, CtxSender), 0u);   // an unmarried caller: none without marrying
  EXPECT_FALSE(frameIsMarried(c.fpA));
  EXPECT_EQ(ctxFetch(ctxB, 4 * CtxPc), smallIntegerOop(-190));
  EXPECT_EQ(ctxFetch(ctxB, 4 * CtxStackp), si(1 + 2 + 1 + 2));
  EXPECT_EQ(ctxFetch(ctxB, 4 * CtxReceiver), si(2));
  oop sender = ctxFetch(ctxB, 4 * CtxSender);
  ASSERT_TRUE(frameIsMarried(c.fpA));
  EXPECT_EQ(sender, memWord(c.fpA + FRAME_THISCONTEXT));
  EXPECT_EQ(ctxFetchNoMarry(ctxB, CtxSender), sender);
  EXPECT_EQ(ctxFetchNoMarry(sender, CtxSender), c.H);   // the bottom frame's sender is the page's
  EXPECT_EQ(ctxFetch(sender, 4 * CtxSender), c.H);
  oop stack = ctxFetch(ctxB, 4 * CtxStack);
  std::vector<oop> expect = {si(20), si(21), si(22), si(23), si(24), si(25)};
  while (expect.size() < 12) expect.push_back(fixtureNil());
  EXPECT_EQ(std::vector<oop>(slots(stack), slots(stack) + 12), expect);
  // A heap context answers its stored slots.
  EXPECT_EQ(ctxFetch(c.H, 4 * CtxSender), c.H2);
  EXPECT_EQ(ctxFetchNoMarry(c.H, CtxSender), c.H2);
}

TEST(ContextAccess, StoringTheSenderMovesANonBottomFrameToAFreshPage) {
  Chain c = chain();
  oop ctxB = frameMarry(c.fpB, 0);
  oop ctxA = frameMarry(c.fpA, 0);
  oop newSender = heapContext(fixtureNil());
  EXPECT_EQ(ctxStore(ctxB, newSender, CtxSender), newSender);
  ASSERT_TRUE(ctxIsMarried(ctxB));
  uint32_t fp = slots(ctxB)[CtxSender] - 1;
  StackPage *moved = stackPageOf(fp);
  EXPECT_NE(moved, c.page);
  EXPECT_TRUE(frameCallerIsBase(fp));
  EXPECT_EQ(*pageWord(moved, PageSenderWord), newSender);
  EXPECT_EQ(ctxFetch(ctxB, 4 * CtxSender), newSender);
  EXPECT_EQ(currentStack, moved);
  // The former caller stays where it was, now the top of its page.
  ASSERT_TRUE(ctxIsMarried(ctxA));
  EXPECT_EQ(slots(ctxA)[CtxSender] - 1, c.fpA);
  EXPECT_EQ(c.page->fp, c.fpA);
  // A bottom frame's sender is stored in place.
  oop other = heapContext(fixtureNil());
  ctxStore(ctxB, other, CtxSender);
  EXPECT_EQ(slots(ctxB)[CtxSender] - 1, fp);
  EXPECT_EQ(*pageWord(moved, PageSenderWord), other);
}

TEST(ContextAccess, StoringOtherSlots) {
  // The receiver goes into the slot and the frame.
  Chain c = chain();
  oop ctxA = frameMarry(c.fpA, 0);
  ctxStore(ctxA, si(77), CtxReceiver);
  EXPECT_EQ(memWord(c.fpA + FRAME_RECEIVER), si(77));
  EXPECT_EQ(slots(ctxA)[CtxReceiver], si(77));
  EXPECT_TRUE(ctxIsMarried(ctxA));
  // Any other slot makes the context a heap context; the active one runs on.
  oop method = fixtureMethod(0);
  ctxStore(ctxA, method, CtxMethod);
  EXPECT_FALSE(ctxIsMarried(ctxA));
  EXPECT_EQ(slots(ctxA)[CtxMethod], method);
  EXPECT_EQ(slots(ctxA)[CtxReceiver], si(77));
  EXPECT_EQ(slots(ctxA)[CtxSender], c.H);
  EXPECT_EQ(slots(ctxA)[CtxPc], smallIntegerOop(-180));
  oop ctxB = activeContext();
  EXPECT_EQ(ctxFetch(ctxB, 4 * CtxSender), ctxA);
  EXPECT_EQ(frameNMethod(currentStack->fp), c.nmB);
  EXPECT_EQ(memWord(currentStack->sp), addrOf(c.nmB) + 190);
  // A heap context stores in place; an immutable one sends instead (not here).
  ctxStore(c.H, si(5), CtxStackp);
  EXPECT_EQ(slots(c.H)[CtxStackp], si(5));
  EXPECT_EQ(ctxStoreChecked(c.H, si(6), 4 * CtxStackp), si(6));
  EXPECT_EQ(slots(c.H)[CtxStackp], si(6));
}

TEST(ContextPrimitives, StackElements) {
  struct Case { const char *what; int index; bool heap; oop answer; oop error; } cases[] = {
    {"pushed argument 0", 1, false, si(20), NoFailure},
    {"register argument 1", 2, false, si(21), NoFailure},
    {"register argument 2", 3, false, si(22), NoFailure},
    {"temporary", 4, false, si(23), NoFailure},
    {"top of the operand stack", 6, false, si(25), NoFailure},
    {"past the live stack, within the frame", 7, false, 0, NoFailure},
    {"last slot of the frame size", 13, false, 0, NoFailure},
    {"past the frame size", 14, false, 0, si(-7)},
    {"index 0", 0, false, 0, si(-7)},
    {"negative index", -3, false, 0, si(-7)},
    {"heap element", 2, true, si(31), NoFailure},
    {"heap past the Array", 4, true, 0, si(-7)},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Chain c = chain();
    tPrimTableInit();
    ctxRegisterPrimitives();
    oop ctx = frameMarry(c.fpB, 0);
    if (k.heap) {
      ctx = heapContext(fixtureNil());
      oop a = vmAllocArray(3);
      slots(a)[0] = si(30); slots(a)[1] = si(31); slots(a)[2] = si(32);
      slots(ctx)[CtxStack] = a;
    }
    uint32_t r = callPrim(527, {ctx, si(k.index)});
    if (k.error) {
      EXPECT_EQ(currentStack->primErr, k.error);
      if (!k.heap) EXPECT_NE(slots(ctx)[CtxStack], fixtureNil());   // the stack was copied first
    } else {
      EXPECT_EQ(currentStack->primErr, 0u);
      EXPECT_EQ(r, k.answer ? k.answer : fixtureNil());
    }
  }
  // Failure kinds: a non-SmallInteger index, a heap context without an Array,
  // a stale hybrid (answers nil).
  Chain c = chain();
  tPrimTableInit();
  ctxRegisterPrimitives();
  oop ctx = frameMarry(c.fpB, 0);
  callPrim(527, {ctx, characterOop(65)});
  EXPECT_EQ(currentStack->primErr, si(-4));
  oop h = heapContext(fixtureNil());
  callPrim(527, {h, si(1)});
  EXPECT_EQ(currentStack->primErr, si(-5));
  callPrim(527, {si(3), si(1)});
  EXPECT_EQ(currentStack->primErr, si(-6));
  headerOf(h)->klass = CtxTagMethod;
  slots(h)[CtxSender] = si(0);
  EXPECT_EQ(callPrim(527, {h, si(1)}), fixtureNil());
  EXPECT_EQ(headerOf(h)->klass, sysOops[SysOopMethodContextClass]);   // widowed by the test
}

TEST(ContextPrimitives, StackElementStore) {
  // Heap: the index word shifted right by 2 names the element; the tag is not tested.
  struct Case { const char *what; oop index; int element; oop error; } cases[] = {
    {"first", si(1), 0, NoFailure},
    {"last", si(3), 2, NoFailure},
    {"past the Array", si(4), -1, si(-7)},
    {"zero", si(0), -1, si(-7)},
    {"negative", si(-1), -1, si(-7)},
    {"a Character word", characterOop(2), 1, NoFailure},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Chain c = chain();
    tPrimTableInit();
    ctxRegisterPrimitives();
    oop h = heapContext(fixtureNil());
    oop a = vmAllocArray(3);
    slots(h)[CtxStack] = a;
    callPrim(528, {h, k.index, si(99)});
    EXPECT_EQ(currentStack->primErr, k.error);
    for (int i = 0; i < 3; i++) EXPECT_EQ(slots(a)[i], i == k.element ? si(99) : fixtureNil()) << i;
  }
  Chain c = chain();
  tPrimTableInit();
  ctxRegisterPrimitives();
  oop h = heapContext(fixtureNil());
  callPrim(528, {h, si(1), si(99)});
  EXPECT_EQ(currentStack->primErr, si(-5));
}

TEST(ContextPrimitives, StackElementStoreIntoAMarriedContextStabilizesIt) {
  Chain c = chain();
  tPrimTableInit();
  ctxRegisterPrimitives();
  oop ctxA = frameMarry(c.fpA, 0);
  currentStack->receiver = 0;   // as if restarted from its method's frame: the result goes on top
  const PrimitiveTableEntry *e = tPrimEntry(528);
  uint32_t r = reinterpret_cast<uint32_t (*)(oop, oop, oop)>(e->handler)(ctxA, si(2), si(99));
  EXPECT_EQ(r, si(99));
  EXPECT_FALSE(ctxIsMarried(ctxA));
  EXPECT_EQ(slots(slots(ctxA)[CtxStack])[0], si(11));
  EXPECT_EQ(slots(slots(ctxA)[CtxStack])[1], si(99));
  EXPECT_EQ(frameNMethod(currentStack->fp), c.nmB);
  // Out of range fails before anything moves.
  Chain d = chain();
  tPrimTableInit();
  ctxRegisterPrimitives();
  oop ctx = frameMarry(d.fpA, 0);
  callPrim(528, {ctx, si(13), si(99)});
  EXPECT_EQ(currentStack->primErr, si(-7));
  EXPECT_TRUE(ctxIsMarried(ctx));
}

TEST(ContextPrimitives, SlotPrimitivesFailureOrder) {
  Chain c = chain();
  tPrimTableInit();
  ctxRegisterPrimitives();
  // A class of 2 named slots, indexable; an instance with 3 indexed slots.
  oop klass = fixtureObject(3);
  slots(klass)[ClassFormatSlot] = si(2 | FormatIndexable | FormatPointers);
  oop o = fixtureObject(5);
  headerOf(o)->klass = klass;
  for (int i = 0; i < 5; i++) slots(o)[i] = si(40 + i);
  oop bare = fixtureObject(2);
  headerOf(bare)->klass = klass;
  oop plainClass = fixtureObject(3);
  slots(plainClass)[ClassFormatSlot] = si(2 | FormatPointers);
  oop plain = fixtureObject(2);
  headerOf(plain)->klass = plainClass;
  struct Case { const char *what; uint32_t prim; std::vector<oop> operands; oop answer; oop error; } cases[] = {
    {"indexed 1", 800, {o, si(1)}, si(42), NoFailure},
    {"indexed 3", 800, {o, si(3)}, si(44), NoFailure},
    {"indexed 4", 800, {o, si(4)}, 0, si(-7)},
    {"indexed 0", 800, {o, si(0)}, 0, si(-7)},
    {"indexed by a non-integer", 800, {o, o}, 0, si(-4)},
    {"indexed of an immediate", 800, {si(1), si(1)}, 0, si(-6)},
    {"store indexed 2", 801, {o, si(2), si(9)}, si(9), NoFailure},
    {"store indexed 5", 801, {o, si(5), si(9)}, 0, si(-7)},
    {"store by a non-integer", 801, {o, o, si(9)}, 0, si(-4)},
    {"indexed size", 802, {o}, si(3), NoFailure},
    {"indexed size of an empty indexable", 802, {bare}, si(0), NoFailure},
    {"indexed size of a non-indexable", 802, {plain}, 0, si(-6)},
    {"named 2", 803, {o, si(2)}, si(41), NoFailure},
    {"named 3", 803, {o, si(3)}, 0, si(-7)},
    {"named by a non-integer", 803, {o, o}, 0, si(-4)},
    {"store named 1", 804, {o, si(1), si(8)}, si(8), NoFailure},
    {"store named 3", 804, {o, si(3), si(8)}, 0, si(-7)},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    uint32_t r = callPrim(k.prim, k.operands);
    EXPECT_EQ(currentStack->primErr, k.error);
    if (!k.error) { EXPECT_EQ(r, k.answer); }
  }
  EXPECT_EQ(slots(o)[3], si(9));
  // Immutability: 801 after the index checks, 804 before them.
  headerOf(o)->flags |= FlagIsImmutable;
  callPrim(801, {o, si(9), si(1)});
  EXPECT_EQ(currentStack->primErr, si(-7));
  callPrim(801, {o, si(1), si(1)});
  EXPECT_EQ(currentStack->primErr, si(-24));
  callPrim(804, {o, o, si(1)});
  EXPECT_EQ(currentStack->primErr, si(-24));
  // Named slots of a married context go through the accessors.
  oop ctxB = frameMarry(c.fpB, 0);
  oop nameClass = fixtureObject(3);
  slots(nameClass)[ClassFormatSlot] = si(6 | FormatPointers);
  sysOops[SysOopMethodContextClass] = nameClass;
  EXPECT_EQ(callPrim(803, {ctxB, si(2)}), smallIntegerOop(-190));
  EXPECT_EQ(callPrim(803, {ctxB, si(5)}), si(6));
}

TEST(ContextPrimitives, ChainSearches) {
  Chain c = chain();
  tPrimTableInit();
  ctxRegisterPrimitives();
  // A third, married frame on a page above: its chain runs through the
  // first page's bottom frame into the heap contexts.
  oop ctxB = frameMarry(c.fpB, 0);
  StackPage *top = stackPageAllocate(0);
  FrameBuilder b(top, ctxB);
  NMethodHeader *nmC = fakeNMethod({0, 0, 12});
  uint32_t fpC = b.frame(nmC, si(3), {}, {}, {}, 0);
  b.finish(addrOf(nmC) + 190);
  oop ctxC = frameMarry(fpC, 0);
  oop stranger = heapContext(fixtureNil());
  EXPECT_EQ(callPrim(806, {ctxC, c.H2, stranger}), c.H2);
  EXPECT_EQ(callPrim(806, {ctxC, ctxB, c.H2}), ctxB);
  EXPECT_EQ(callPrim(806, {ctxC, ctxC, c.H2}), ctxC);
  callPrim(806, {ctxC, stranger, si(0)});
  EXPECT_EQ(currentStack->primErr, si(-11));
  EXPECT_EQ(callPrim(807, {ctxC, c.H}), sysOops[SysOopTrue]);
  EXPECT_EQ(callPrim(807, {ctxC, stranger}), sysOops[SysOopFalse]);
  // An unmarried frame in between is passed without marrying it.
  EXPECT_FALSE(frameIsMarried(c.fpA));

  // 808: frames marked by their nMethod, heap contexts by their method header.
  EXPECT_EQ(callPrim(808, {ctxC, fixtureNil()}), fixtureNil());
  c.nmA->flags |= NMFlagIsUnwind;
  oop found = callPrim(808, {ctxC, fixtureNil()});
  ASSERT_TRUE(frameIsMarried(c.fpA));
  EXPECT_EQ(found, memWord(c.fpA + FRAME_THISCONTEXT));
  EXPECT_EQ(callPrim(808, {ctxC, ctxB}), fixtureNil());   // the limit comes first
  EXPECT_EQ(callPrim(808, {found, fixtureNil()}), fixtureNil());
  // A method header of the extended form with the handle bit.
  oop header = fixtureObject(2);
  headerOf(header)->flags &= ~FlagHasPtrs;
  oop method = fixtureObject(2);
  slots(method)[0] = header;
  slots(c.H2)[CtxMethod] = method;
  struct HeaderCase { uint8_t flags; bool marked; } headers[] = {
    {0x84, true}, {0x88, true}, {0x8C, true}, {0x80, false}, {0x04, false}, {0x0C, false}, {0xF3, false}};
  for (const HeaderCase &h : headers) {
    SCOPED_TRACE(h.flags);
    bytesOf(headerOf(header))[0] = h.flags;
    EXPECT_EQ(callPrim(808, {found, fixtureNil()}), h.marked ? c.H2 : fixtureNil());
  }
  slots(method)[0] = si(0x7FFFFFF);
  EXPECT_EQ(callPrim(808, {found, fixtureNil()}), fixtureNil());
  callPrim(808, {ctxC, si(1)});
  EXPECT_EQ(currentStack->primErr, si(-4));
}

TEST(ContextPrimitives, SetSenderTerminatesWhatItCutsOff) {
  enum Target { InChain, Stranger, Nil };
  for (Target t : {InChain, Stranger, Nil}) {
    SCOPED_TRACE(t);
    Chain c = chain();
    tPrimTableInit();
    ctxRegisterPrimitives();
    oop C = heapContext(fixtureNil());
    oop B = heapContext(C);
    oop A = heapContext(B);
    oop R = heapContext(A);
    oop stranger = heapContext(fixtureNil());
    oop newSender = t == InChain ? C : t == Stranger ? stranger : fixtureNil();
    EXPECT_EQ(callPrim(809, {R, newSender}), R);
    EXPECT_EQ(currentStack->primErr, 0u);
    EXPECT_EQ(slots(R)[CtxSender], newSender);
    oop dead = smallIntegerOop(-(int32_t)cannotResumeEntry);
    for (oop x : {A, B}) {
      EXPECT_EQ(slots(x)[CtxSender], t == Stranger ? (x == A ? B : C) : fixtureNil());
      EXPECT_EQ(slots(x)[CtxPc] == dead, t != Stranger);
    }
    EXPECT_EQ(slots(C)[CtxPc] == dead, t == Nil);
  }
}

TEST(ContextPrimitives, SetSenderOfAMarriedContextAboveItsCaller) {
  Chain c = chain();
  tPrimTableInit();
  ctxRegisterPrimitives();
  oop ctxB = frameMarry(c.fpB, 0);
  oop ctxA = frameMarry(c.fpA, 0);
  // The primitive completes first (its method's frame is built): it answers the receiver.
  EXPECT_EQ(callPrim(809, {ctxB, c.H2}), ctxB);
  ASSERT_TRUE(ctxIsMarried(ctxB));
  uint32_t fp = slots(ctxB)[CtxSender] - 1;
  EXPECT_TRUE(frameCallerIsBase(fp));
  EXPECT_EQ(*pageWord(stackPageOf(fp), PageSenderWord), c.H2);
  EXPECT_FALSE(ctxIsMarried(ctxA));   // popped off with its page
  EXPECT_EQ(slots(c.H)[CtxSender], fixtureNil());
  EXPECT_EQ(slots(c.H2)[CtxSender], fixtureNil());   // untouched: it was already the chain's end
  // Failure order: a bad argument before immutability.
  headerOf(c.H)->flags |= FlagIsImmutable;
  callPrim(809, {c.H, si(1)});
  EXPECT_EQ(currentStack->primErr, si(-4));
  callPrim(809, {c.H, fixtureNil()});
  EXPECT_EQ(currentStack->primErr, si(-24));
}

TEST(ContextPrimitives, NativeResumeOffsetOfABytecodePc) {
  Chain c = chain();
  tPrimTableInit();
  ctxRegisterPrimitives();
  oop ctxA = frameMarry(c.fpA, 0);
  fakeBytecodeMap.push_back({c.nmA->vmethod, 7, 123});
  struct Case { const char *what; oop pc; oop answer; oop error; } cases[] = {
    {"mapped pc", si(7), si(-123), NoFailure},
    {"pc 1 of a method without primitive: its body", si(1), smallIntegerOop(-(int32_t)FakeBodyOffset), NoFailure},
    {"unmapped pc", si(9), 0, si(-1)},
    {"zero", si(0), 0, si(-4)},
    {"not an integer", fixtureNil(), 0, si(-4)},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    uint32_t r = callPrim(524, {ctxA, k.pc});
    EXPECT_EQ(currentStack->primErr, k.error);
    if (!k.error) { EXPECT_EQ(r, k.answer); }
  }
}

// Heap contexts linked into a loop: the searches end instead of going round.
TEST(ContextPrimitives, ChainSearchesEndOnALoop) {
  for (int length : {1, 2, 5}) {
    SCOPED_TRACE(length);
    Chain c = chain();
    tPrimTableInit();
    ctxRegisterPrimitives();
    std::vector<oop> loop;
    for (int k = 0; k < length; k++) loop.push_back(heapContext(fixtureNil()));
    for (int k = 0; k < length; k++) slots(loop[k])[CtxSender] = loop[(k + 1) % length];
    oop head = heapContext(loop[0]);
    oop stranger = heapContext(fixtureNil());
    EXPECT_EQ(callPrim(807, {head, loop.back()}), sysOops[SysOopTrue]);
    EXPECT_EQ(callPrim(807, {head, stranger}), sysOops[SysOopFalse]);
    callPrim(806, {head, stranger, stranger});
    EXPECT_EQ(currentStack->primErr, si(-11));
    EXPECT_EQ(callPrim(808, {head, fixtureNil()}), fixtureNil());
  }
}
