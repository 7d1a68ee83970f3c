// Resuming contexts: where ctxToFrame makes a heap context resume (one
// table of the edge cases, the stack bound included), which page it builds
// on, resuming a married context under other frames, and the root return.
#include <gtest/gtest.h>
#include "stackFixture.h"
#include "vmResume.h"
#include "vmTranIface.h"
#include "glue.h"
#include <cstring>

static oop si(int v) { return smallIntegerOop(v); }
static oop *slots(oop o) { return slotsOf(headerOf(o)); }

// Takes the pc as an oop so that a test can pass nil or another value that is no SmallInteger. The
// copy stops at the size of the Array while stackp keeps the full count: a 4-slot Array with 5
// values gets stackp 5, the state the beyond-the-Array case needs. With stackSlots 0 no Array is
// made and CtxStack is not written here, so a caller that wants a nil stack stores it.
static oop makeContext(oop method, uint32_t stackSlots, std::vector<oop> stack, oop pc) {
  oop c = fixtureObject(6);
  headerOf(c)->klass = sysOops[SysOopMethodContextClass];
  oop *s = slots(c);
  s[CtxMethod] = method;
  s[CtxPc] = pc;
  s[CtxSender] = fixtureNil();
  s[CtxReceiver] = si(1);
  s[CtxStackp] = si((int)stack.size());
  if (stackSlots) {
    oop array = fixtureObject(stackSlots);
    for (size_t i = 0; i < stack.size() && i < stackSlots; i++) slots(array)[i] = stack[i];
    s[CtxStack] = array;
  }
  return c;
}

// A negative pc is the negated offset in the nMethod: si(-180) resumes at offset 180. A positive
// pc is a bytecode position, which goes to the body, to an entry of the primitive or through the
// translator's map. A refused context still gets a frame and becomes married; what differs is the
// resume address, so the rows compare that offset.
TEST(Resume, WhereAHeapContextResumes) {
  const int32_t Cannot = 20;
  struct Case {
    const char *name;
    FakeMethodSpec spec;
    oop pc;
    uint32_t arraySlots;     // 0: nil stack
    int32_t stackp;          // -1: a non-integer stackp
    int immutable;           // 1 context, 2 stack Array
    int32_t mapped;          // tBytecodeToNativePC's answer for the pc (0: none)
    int32_t expect;          // resume offset in the nMethod
    int notArray = 0;        // 1 a SmallInteger, 2 a byte object where the stack Array was
  } cases[] = {
    {"n-PC", {1, 1, 12}, si(-180), 12, 2, 0, 0, 180},
    {"n-PC outside the block", {1, 1, 12}, si(-4000), 12, 2, 0, 0, Cannot},
    {"n-PC inside the header", {1, 1, 12}, si(-8), 12, 2, 0, 0, Cannot},
    {"frame size 0", {0, 0, 0}, si(-180), 12, 0, 0, 0, Cannot},
    {"immutable context", {1, 1, 12}, si(-180), 12, 2, 1, 0, Cannot},
    {"immutable stack", {1, 1, 12}, si(-180), 12, 2, 2, 0, Cannot},
    {"v-PC 1 without primitive: body", {1, 1, 12}, si(1), 12, 2, 0, 0, FakeBodyOffset},
    {"v-PC 1 with primitive: restart", {1, 1, 12, true}, si(1), 12, 2, 0, 0, FakeRestartOffset},
    {"v-PC 4 with primitive and byte 67: return point", {1, 1, 12, true}, si(4), 12, 2, 0, 0, FakeReturnOffset},
    {"v-PC 4 without byte 67", {1, 1, 12, true, false, false}, si(4), 12, 2, 0, 0, Cannot},
    {"v-PC 5 with primitive: body", {1, 1, 12, true}, si(5), 12, 2, 0, 0, FakeBodyOffset},
    {"v-PC mapped by the translator", {1, 1, 12}, si(7), 12, 2, 0, 230, 230},
    {"v-PC the translator cannot map", {1, 1, 12}, si(7), 12, 2, 0, -1, Cannot},
    {"v-PC 4 without primitive goes to the translator", {1, 1, 12}, si(4), 12, 2, 0, 0, Cannot},
    {"pc not an integer", {1, 1, 12}, 0, 12, 2, 0, 0, Cannot},
    // The bound on the copied stack: n <= stackp <= min(size, max(frame, 12) + pushed).
    {"stackp below the arguments", {2, 0, 12}, si(-180), 12, 1, 0, 0, Cannot},
    {"stackp beyond the Array", {1, 1, 12}, si(-180), 4, 5, 0, 0, Cannot},
    {"stackp beyond the frame", {1, 1, 12}, si(-180), 40, 13, 0, 0, Cannot},
    {"stackp at the frame size", {1, 1, 12}, si(-180), 40, 12, 0, 0, 180},
    {"pushed arguments widen the bound", {4, 0, 12}, si(-180), 40, 14, 0, 0, 180},
    {"one beyond with pushed arguments", {4, 0, 12}, si(-180), 40, 15, 0, 0, Cannot},
    {"stackp not an integer", {1, 1, 12}, si(-180), 12, -1, 0, 0, Cannot},
    {"nil stack, no arguments, stackp 0", {0, 0, 12}, si(-180), 0, 0, 0, 0, 180},
    {"nil stack with an argument", {1, 0, 12}, si(-180), 0, 1, 0, 0, Cannot},
    // a stack that is no pointer object is not followed, now or when the
    // married frame is flushed (the context keeps nil there)
    {"SmallInteger stack", {0, 0, 12}, si(-180), 12, 0, 0, 0, Cannot, 1},
    {"byte object stack", {1, 1, 12}, si(-180), 12, 2, 0, 0, Cannot, 2},
  };
  // The reset gives each row its own heap, pages and nMethod, so that flags and bytecode map
  // entries set for one row cannot decide the next.
  for (const Case &c : cases) {
    fixtureReset(8);
    NMethodHeader *nm = fakeNMethod(c.spec);
    std::vector<oop> stack;
    // Distinct values 100, 101, ... show a word copied to the wrong place. With stackp -1 the loop
    // adds nothing, and stackp is replaced by nil further down. For {4, 0, 12} two arguments are
    // pushed, so the bound is 12 + 2 = 14: 14 words resume and 15 do not.
    for (int32_t k = 0; k < c.stackp; k++) stack.push_back(si(100 + k));
    // A pc of 0 in the table stands for nil, which is fetched here because the reset above comes
    // after the table is built.
    oop ctx = makeContext(nm->vmethod, c.arraySlots, stack, c.pc ? c.pc : fixtureNil());
    if (c.arraySlots == 0) slots(ctx)[CtxStack] = fixtureNil();
    if (c.stackp < 0) slots(ctx)[CtxStackp] = fixtureNil();
    if (c.immutable == 1) headerOf(ctx)->flags |= FlagIsImmutable;
    if (c.immutable == 2) headerOf(slots(ctx)[CtxStack])->flags |= FlagIsImmutable;
    // A mapped value of -1 is registered as the translator's answer, while 0 registers nothing;
    // the rows thus tell an explicit refusal from a pc without an entry.
    if (c.mapped) fakeBytecodeMap.push_back({nm->vmethod, smallIntegerValue(c.pc), c.mapped});
    // The stack is spoiled after the context is complete, so pc and stackp remain valid and the
    // kind of the stack object alone causes the refusal.
    if (c.notArray == 1) slots(ctx)[CtxStack] = si(0);
    // Without FlagHasPtrs the same object counts as bytes, though its size and contents are
    // unchanged.
    if (c.notArray == 2) headerOf(slots(ctx)[CtxStack])->flags &= ~FlagHasPtrs;
    StackPage *page = ctxToFrame(ctx);
    ASSERT_NE(page, nullptr) << c.name;
    if (c.notArray) EXPECT_EQ(slots(ctx)[CtxStack], fixtureNil()) << c.name;
    // The word at page->sp is the address where execution continues; taking off the nMethod's
    // address leaves the offset given in the table.
    EXPECT_EQ((int32_t)(memWord(page->sp) - addrOf(nm)), c.expect) << c.name;
    // A married context keeps its frame pointer plus one in the sender slot.
    EXPECT_EQ(page->fp, slots(ctx)[CtxSender] - 1) << c.name;
    EXPECT_TRUE(ctxIsMarried(ctx)) << c.name;
    if (c.expect != Cannot) {
      // The frame holds what the context held: receiver, stack words in order.
      uint32_t n = c.spec.nArgs, pushed = n > 2 ? n - 2 : 0;
      uint32_t fp = page->fp;
      // Arguments before the last two lie above the frame, the first one highest. With n = 4,
      // stack[0] is at fp + 12 and stack[1] at fp + 8.
      for (uint32_t k = 0; k < pushed; k++) EXPECT_EQ(memWord(fp + 4 * (n - 1 - k)), stack[k]) << c.name;
      for (uint32_t k = pushed; k < stack.size(); k++)
        EXPECT_EQ(memWord(fp + FRAME_RECEIVER - 4 * (k - pushed + 1)), stack[k]) << c.name << " word " << k;
      // One more word than the copied stack is used below the receiver, for the resume address.
      // With 4 arguments and stackp 14, 12 words lie below the receiver at fp - 12, so sp is fp -
      // 12 - 4 * 13 = fp - 64.
      EXPECT_EQ(page->sp, fp + FRAME_RECEIVER - 4 * (stack.size() - pushed + 1)) << c.name;
    }
  }
}

// Resumed code skips the class check of the send's entry: a context runs
// at its pc only with a receiver that check lets in (SmallInteger and
// Character methods their immediates, other methods instances of the
// method's class or a subclass, a block a closure of its own); any other resumes at
// the cannot-resume entry, at an n-PC and at a v-PC alike.
TEST(Resume, OnlyAReceiverTheEntryLetsIn) {
  const int32_t Cannot = 20;
  fixtureReset(8);
  // Builds a class with nothing but its superclass link set; a chain that ends in nil is what the
  // subclass rows walk.
  auto classOf = [](oop superclass) {
    oop k = fixtureObject(3);
    slots(k)[ClassSuperclassSlot] = superclass;
    return k;
  };
  // Two slots leave room for a method in the first one, which the closure rows and the look-alike
  // object of class C need.
  auto instanceOf = [](oop k) {
    oop o = fixtureObject(2);
    headerOf(o)->klass = k;
    return o;
  };
  oop nil = fixtureNil(), smallInteger = sysOops[SysOopSmallIntegerClass];
  oop character = sysOops[SysOopCharacterClass] = classOf(nil);
  oop closure = sysOops[SysOopBlockClosureClass] = classOf(nil);
  oop savedImmediates[4];
  // The table is global, so its entries are kept here and put back after the loop for the tests
  // that follow.
  memcpy(savedImmediates, immediateClassTable, sizeof savedImmediates);
  immediateClassTable[OopTagSmallInteger] = smallInteger;
  immediateClassTable[OopTagCharacter] = character;
  // D inherits from C and E is unrelated to both, which gives an accepted subclass, a refused
  // superclass and a refused stranger.
  oop c = classOf(nil), d = classOf(c), e = classOf(nil);
  // A marker compared before the method is made; it is not stored in a slot.
  oop NoClassSlot = 1;
  // Receivers made with the method: a closure of it, an instance of C whose first slot holds it.
  enum Made { Given, OwnClosure, OwnBlockInC };
  struct Case {
    const char *name;
    oop methodClass;   // NoClassSlot: a method of one slot
    bool block;
    oop receiver;
    bool resumes;
    Made made = Given;
  } cases[] = {
      {"SmallInteger method, SmallInteger", smallInteger, false, si(-1), true},
      {"SmallInteger method, an object of its class", smallInteger, false, instanceOf(smallInteger), false},
      {"SmallInteger method, Character", smallInteger, false, characterOop(65), false},
      {"Character method, Character", character, false, characterOop(65), true},
      {"Character method, SmallInteger", character, false, si(65), false},
      {"method of C, instance of C", c, false, instanceOf(c), true},
      {"method of C, instance of a subclass", c, false, instanceOf(d), true},
      {"method of C, instance of an unrelated class", c, false, instanceOf(e), false},
      {"method of C, SmallInteger -1", c, false, si(-1), false},
      {"method of C, nil", c, false, nil, false},
      {"method of a subclass, instance of its superclass", d, false, instanceOf(c), false},
      {"method without a class slot", NoClassSlot, false, si(-1), false},
      {"method whose class is a SmallInteger", si(7), false, si(7), false},
      {"block, its closure", c, true, 0, true, OwnClosure},
      {"block, a closure of another block", c, true, instanceOf(closure), false},
      {"block, an object holding the block", c, true, 0, false, OwnBlockInC},
      {"block, an instance of its method's class", c, true, instanceOf(c), false},
  };
  for (const Case &k : cases) {
    // Both kinds of pc run for each receiver: the n-PC gives offset 180 and v-PC 1 the body entry,
    // so a check made on one path alone would show.
    for (oop pc : {si(-180), si(1)}) {
      oop method = k.methodClass == NoClassSlot ? fixtureObject(1) : fixtureMethod(0);
      slots(method)[0] = si(0);
      if (k.methodClass != NoClassSlot) slots(method)[1] = k.methodClass;
      FakeMethodSpec spec{0, 0, 12};
      spec.block = k.block;
      // The nMethod is made for this very method, since the check depends on the method's class
      // slot or, for a block, on the closure holding the method.
      NMethodHeader *nm = fakeNMethod(spec, method);
      // No arguments and an empty stack satisfy the stack bound, so the receiver alone decides the
      // outcome.
      oop ctx = makeContext(method, 12, {}, pc);
      oop receiver = k.receiver;
      if (k.made != Given) {
        // The method is new on each pass, so a receiver that must hold it can't be listed in the
        // table. Both variants hold the method in slot 0 and differ in class alone.
        receiver = instanceOf(k.made == OwnClosure ? closure : c);
        slots(receiver)[0] = method;
      }
      slots(ctx)[CtxReceiver] = receiver;
      StackPage *page = ctxToFrame(ctx);
      ASSERT_NE(page, nullptr) << k.name;
      int32_t at = pc == si(1) ? (int32_t)FakeBodyOffset : 180;
      EXPECT_EQ((int32_t)(memWord(page->sp) - addrOf(nm)), k.resumes ? at : Cannot)
          << k.name << " at pc " << smallIntegerValue(pc);
      // A refused receiver is still stored in the frame unchanged.
      EXPECT_EQ(memWord(page->fp + FRAME_RECEIVER), receiver) << k.name;
    }
  }
  memcpy(immediateClassTable, savedImmediates, sizeof savedImmediates);
}

TEST(Resume, BuildsOnTheSendersPageWhenItHasRoom) {
  fixtureReset(8);
  StackPage *page = stackPageAllocate(0);
  FrameBuilder b(page, fixtureNil());
  NMethodHeader *nmS = fakeNMethod({0, 0, 12});
  uint32_t fs = b.frame(nmS, si(1), {}, {}, {}, 0);
  b.finish(addrOf(nmS) + FakeResumeOffset);
  // Marrying the sender ties its context to frame fs, which lets ctxToFrame find the page and
  // build on top of it.
  oop sender = frameMarry(fs, 0);
  NMethodHeader *nm = fakeNMethod({3, 0, 12});
  // Of three arguments the first is pushed with the receiver, and the last two go below the
  // frame's receiver slot.
  oop ctx = makeContext(nm->vmethod, 12, {si(10), si(11), si(12)}, si(-180));
  slots(ctx)[CtxSender] = sender;
  StackPage *built = ctxToFrame(ctx);
  EXPECT_EQ(built, page);
  uint32_t fp = page->fp;
  // The new frame links to the sender's, and its return address is the resume address that was on
  // top of the sender's page.
  EXPECT_EQ(memWord(fp), fs);
  EXPECT_EQ(memWord(fp + FRAME_RETPC), addrOf(nmS) + FakeResumeOffset);
  EXPECT_EQ(memWord(fp + 12), si(1));      // pushed receiver
  EXPECT_EQ(memWord(fp + 8), si(10));      // argument 0
  EXPECT_EQ(memWord(fp - 16), si(11));
  EXPECT_EQ(memWord(fp - 20), si(12));
  // While married, the pc slot holds the caller's frame pointer plus one, not a pc.
  EXPECT_EQ(slots(ctx)[CtxPc], fs + 1);
  // A sender without room, or not married: a fresh page whose word 1020 is the sender.
  oop heapSender = makeContext(nmS->vmethod, 12, {}, si(-180));
  // This sender has no frame, so there is no page to continue on.
  oop ctx2 = makeContext(nm->vmethod, 12, {si(10), si(11), si(12)}, si(-180));
  slots(ctx2)[CtxSender] = heapSender;
  StackPage *fresh = ctxToFrame(ctx2);
  EXPECT_NE(fresh, page);
  EXPECT_EQ(*pageWord(fresh, PageSenderWord), heapSender);
  EXPECT_EQ(*pageWord(fresh, PageContextWord), ctx2);
  // The bottom frame returns into glueRootReturn, since its caller is known just as a context in
  // the page's sender word.
  EXPECT_EQ(memWord(fresh->fp + FRAME_RETPC), addrOf((void *)glueRootReturn));
}

TEST(Resume, MarriedContextUnderOtherFramesDropsThem) {
  fixtureReset(8);
  StackPage *page = stackPageAllocate(0);
  FrameBuilder b(page, fixtureNil());
  NMethodHeader *nm = fakeNMethod({0, 0, 12});
  NMethodHeader *nm3 = fakeNMethod({3, 0, 12});
  uint32_t f0 = b.frame(nm, si(1), {}, {}, {}, 0);
  uint32_t f1 = b.frame(nm, si(2), {}, {}, {si(20)}, addrOf(nm) + 150);
  // The callee takes three arguments, so the receiver si(3) and si(4) were pushed above f1's
  // operand 20. Dropping this frame must drop those two words too. Its return address, offset 160,
  // is where f1 has to continue.
  b.frame(nm3, si(3), {si(4), si(5), si(6)}, {}, {}, addrOf(nm) + 160);
  b.finish(addrOf(nm3) + 170);
  (void)f0;
  oop c1 = frameMarry(f1, 0);
  resumeContext(c1);
  EXPECT_EQ(page->fp, f1);
  // The resume address comes from the dropped callee's return address, not from the page's old top
  // at offset 170.
  EXPECT_EQ(memWord(page->sp), addrOf(nm) + 160);
  EXPECT_EQ(page->sp + 4, f1 - 16);          // just above its operand 20, the callee's pushes dropped
  EXPECT_EQ(memWord(page->sp + 4), si(20));
  EXPECT_EQ(currentStack, page);
}

TEST(Resume, RootReturnToNilSenderSendsCannotReturnOnce) {
  fixtureReset(8);
  StackPage *page = stackPageAllocate(0);
  FrameBuilder b(page, fixtureNil());
  NMethodHeader *nm = fakeNMethod({0, 0, 12});
  uint32_t f = b.frame(nm, si(1), {}, {}, {}, 0);
  b.finish(addrOf(nm) + FakeResumeOffset);
  oop ctx = frameMarry(f, 0);
  // The bottom frame returns: sp at word 1020, the page current.
  page->sp = pageAddr(page, PageSenderWord);
  // With sp and fp at these page words the frame is already popped, which is the state rootReturn
  // is called in.
  page->fp = pageAddr(page, PageBaseWord);
  rootReturn();
  // The context whose frame has just returned is the one reported, as there is no sender to
  // continue.
  EXPECT_EQ(pendingCannotReturnContext, ctx);
  EXPECT_EQ(memWord(currentStack->sp), addrOf((void *)glueCannotReturn));
  // The context is married again, to a frame that is now current. On top of the stack lies
  // glueCannotReturn, and the word above it is the nMethod's cannot-resume entry.
  EXPECT_EQ(currentStack->fp, slots(ctx)[CtxSender] - 1);
  EXPECT_EQ(memWord(currentStack->sp + 4), addrOf(nm) + (uint32_t)cannotResumeEntry);
  int allocated = 0;
  // Counts the pages from the ring's head to the sentinel. A count of one shows that the returned
  // page did not stay allocated beside the one now in use.
  for (uint32_t p = stackRing[0]; !stackIsSentinel(p); p = reinterpret_cast<StackPage *>((uintptr_t)p)->next) allocated++;
  EXPECT_EQ(allocated, 1);
}

TEST(Resume, RootReturnResumesTheSender) {
  fixtureReset(8);
  StackPage *pageS = stackPageAllocate(0);
  FrameBuilder bs(pageS, fixtureNil());
  NMethodHeader *nm = fakeNMethod({0, 0, 12});
  uint32_t fs = bs.frame(nm, si(1), {}, {}, {}, 0);
  bs.finish(addrOf(nm) + FakeResumeOffset);
  oop sender = frameMarry(fs, 0);
  StackPage *page = stackPageAllocate(0);
  // The sender's context goes into this page's sender word, the sole link between the two pages.
  FrameBuilder b(page, sender);
  b.frame(nm, si(2), {}, {}, {}, 0);
  b.finish(addrOf(nm) + 170);
  page->sp = pageAddr(page, PageSenderWord);
  page->fp = pageAddr(page, PageBaseWord);
  rootReturn();
  EXPECT_EQ(currentStack, pageS);
  EXPECT_EQ(stackRing[0], addrOf(pageS));
  // The sender's resume address is still on top of its page, ready for the stub that continues it.
  EXPECT_EQ(memWord(pageS->sp), addrOf(nm) + FakeResumeOffset);
  EXPECT_EQ(page->sp, pageEnd(page));       // freed
}
