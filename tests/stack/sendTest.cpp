// Sends through the glue against fake nMethods: linking and binding by send
// kind and receiver, the lookup retries, doesNotUnderstand: with its Message
// and argument Array (the caller's pushed words consumed), and the sends
// that finish a bytecode.
#include <gtest/gtest.h>
#include "stackFixture.h"
#include "sendDoubles.h"
#include "vmSend.h"
#include "vmTranIface.h"
#include "glue.h"
#include "vmObjAlloc.h"
#include "../glue/harness.h"

static oop si(int v) { return smallIntegerOop(v); }
static oop *slots(oop o) { return slotsOf(headerOf(o)); }

namespace {
// The fake nMethod holds a jump to capture 0 at this offset, so a return through the pushed
// address is told apart from arrival in a target, which reports capture 1.
const uint32_t RetOffset = FakeSendReturnOffset;   // the send's return address: jmp to capture 0

// The caller's side of one send. fp is the caller's frame and esp points at the send's return
// address, as right after a call instruction. The oops belong to the heap that world() set up and
// die with the next world().
struct SendWorld {
  StackPage *page;
  NMethodHeader *caller;
  uint32_t fp, esp;
  oop klass, selector, messageClass;
};

// All three slots start as nil, so the new class has no superclass (slot 0) until a test stores
// one.
oop newClass(uint32_t format) {
  oop k = fixtureObject(3);
  slots(k)[ClassFormatSlot] = si((int32_t)format);
  return k;
}

// A fake nMethod whose glue entry jumps to capture 1 (its body entry).
NMethodHeader *target(uint32_t nArgs) {
  NMethodHeader *nm = fakeNMethod({nArgs, 0, 12});
  uint8_t *code = reinterpret_cast<uint8_t *>(nm);
  code[glueEntry] = 0xEB;
  // A short jump counts from the end of its own two bytes: with glueEntry 50 and the body at 100
  // the displacement is 100 - 52 = 48. It must stay below 128 to remain a forward jump.
  code[glueEntry + 1] = (uint8_t)(FakeBodyOffset - (glueEntry + 2));
  return nm;
}

// A caller frame with two operands, then the send's pushed words (receiver
// and args 0..n-3 when n > 2) and its return address on top.
SendWorld world(oop receiver, const std::vector<oop> &args) {
  // The reset comes first because it rebuilds the heap, registry and code cache. Objects and
  // nMethods a test needs must therefore be made after world(), and only immediates can be passed
  // in as receiver or arguments.
  fixtureReset(4);
  fakeLookups.clear();
  fakeBinds.clear();
  fakeLookupCount = 0;
  SendWorld w;
  w.klass = newClass(FormatPointers);
  // The low part of the format is the number of named slots. Three slots hold the selector, the
  // argument Array and a class.
  w.messageClass = newClass(3 | FormatPointers);
  sysOops[SysOopMessageClass] = w.messageClass;
  sysOops[SysOopDoesNotUnderstandSelector] = fixtureObject(0);
  w.selector = fixtureObject(0);
  w.page = stackPageAllocate(0);
  FrameBuilder b(w.page, fixtureNil());
  w.caller = fakeNMethod({0, 0, 12});
  w.fp = b.frame(w.caller, si(1), {}, {}, {si(901), si(902)}, 0);
  uint32_t n = (uint32_t)args.size();
  // Up to two arguments travel in registers alone. With five, the receiver and args 0 to 2 are
  // pushed, and args 3 and 4 are left for esi and edi.
  if (n > 2) {
    b.push(receiver);
    for (uint32_t k = 0; k + 2 < n; k++) b.push(args[k]);
  }
  b.push(addrOf(w.caller) + RetOffset);
  w.esp = b.sp;
  w.page->sp = b.sp;
  return w;
}

HarnessRegs send(void (*stub)(), const SendWorld &w, oop receiver, const std::vector<oop> &args) {
  uint32_t n = (uint32_t)args.size();
  // The last two arguments go in esi and edi: one argument uses esi only, two use args[0] and
  // args[1], and five use args[3] and args[4]. This must match what world() pushed, or an argument
  // would be lost or passed twice.
  uint32_t esi = n == 0 ? 0 : args[n > 2 ? n - 2 : 0], edi = n < 2 ? 0 : args[n - 1];
  HarnessRegs in{0, receiver, n, w.selector, esi, edi, w.fp, w.esp, 0, 0}, out{};
  harnessRun(&in, stub, &out);
  return out;
}

// Indexed by argument count, 0 to 5. Four and five arguments share glueSendN, which is told the
// count in ecx.
void (*const send0Stubs[])() = {glueSend0, glueSend1, glueSend2, glueSend3, glueSendN, glueSendN};
}  // namespace

TEST(Sends, LinkingBindsBySendKindAndReceiver) {
  enum Recv { Immediate, Old, NewClass };
  // offset is the distance from the target nMethod's start at which the call site must be bound.
  // The new-space row's offset is not read, since that case expects no binding.
  struct Case { const char *what; void (*stub)(); Recv recv; uint32_t offset; bool super; } cases[] = {
    {"normal, immediate", glueSend1, Immediate, 30, false},
    {"normal, object", glueSend1, Old, 30, false},
    {"normal, new-space class", glueSend1, NewClass, 0, false},
    {"no check, object", glueSendNoCheck1, Old, 36, false},
    {"non-immediate, object", glueSendNonImm1, Old, 40, false},
    {"super, object", glueSendSuper1, Old, 36, true},
    {"super, immediate", glueSendSuper1, Immediate, 36, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    oop receiver = si(5);
    SendWorld w = world(receiver, {si(10)});
    oop klass = w.klass;
    if (c.recv == Immediate) {
      // The class of an immediate comes from this table by tag. A fresh class, different from
      // w.klass, lets the super case show that its lookup does not start from the receiver.
      immediateClassTable[OopTagSmallInteger] = newClass(0);
      klass = immediateClassTable[OopTagSmallInteger];
    } else {
      if (c.recv == NewClass) {
        // vmAllocArray supplies the class here because fixtureObject would place it in the old
        // area.
        klass = vmAllocArray(3);
        slots(klass)[ClassFormatSlot] = si(FormatPointers);
      }
      // Made only now because world() resets the heap. With one argument no receiver was pushed,
      // so the frame built with si(5) needs no change.
      receiver = fixtureObject(1);
      // A super receiver gets an unrelated class, so a lookup by the receiver's own class would
      // not match the entry registered below.
      headerOf(receiver)->klass = c.super ? newClass(FormatPointers) : klass;
    }
    oop lookupClass = klass;
    if (c.super) {
      superSendClass = newClass(FormatPointers);
      // Slot 0 is the superclass. The lookup has to start at w.klass, one step above
      // superSendClass.
      slots(superSendClass)[0] = w.klass;
      lookupClass = w.klass;
    }
    NMethodHeader *nm = target(1);
    fakeLookups.push_back({w.selector, lookupClass, {addrOf(nm)}});
    HarnessRegs out = send(c.stub, w, receiver, {si(10)});
    ASSERT_EQ(out.where, 1u);
    EXPECT_EQ(out.ebx, receiver);
    EXPECT_EQ(out.esi, si(10));
    // The glue must enter the target with the stack just as the send left it, return address on
    // top, because the target returns straight to the caller.
    EXPECT_EQ(out.esp, w.esp);
    EXPECT_EQ(memWord(out.esp), addrOf(w.caller) + RetOffset);
    if (c.recv == NewClass) {
      // The send still reaches its target, but the site must stay unbound when the class lies in
      // new space.
      EXPECT_TRUE(fakeBinds.empty());
      continue;
    }
    ASSERT_EQ(fakeBinds.size(), 1u);
    EXPECT_EQ(fakeBinds[0].site, addrOf(w.caller) + RetOffset);
    // A site bound for an immediate receiver is keyed by the tag itself, not by the class found in
    // the table. This holds for the super send too.
    EXPECT_EQ(fakeBinds[0].klass, c.recv == Immediate ? (oop)OopTagSmallInteger : lookupClass);
    EXPECT_EQ(fakeBinds[0].target, addrOf(nm) + c.offset);
  }
}

// No room in the code cache: flush and look up again, twice at most.
TEST(Sends, LookupRetriesAfterNoRoom) {
  for (uint32_t noRooms : {1u, 2u}) {
    SCOPED_TRACE(noRooms);
    SendWorld w = world(si(5), {});
    immediateClassTable[OopTagSmallInteger] = w.klass;
    NMethodHeader *nm = target(0);
    // The lookup answers in list order. With noRooms = 2 it gives no room, no room, then the
    // nMethod, which makes three lookups.
    std::vector<uint32_t> results(noRooms, TranslateNoRoom);
    results.push_back(addrOf(nm));
    fakeLookups.push_back({w.selector, w.klass, results});
    HarnessRegs out = send(glueSend0, w, si(5), {});
    ASSERT_EQ(out.where, 1u);
    EXPECT_EQ(fakeLookupCount, noRooms + 1);
    EXPECT_TRUE(fakeBinds.empty());   // a site is bound only by a first-time hit
    EXPECT_EQ(out.esp, w.esp);
  }
}

// doesNotUnderstand: gets a Message of the selector, the arguments in order
// and the lookup class; the caller's pushed words are gone when it returns.
TEST(Sends, DoesNotUnderstandBuildsItsMessage) {
  // Twelve combinations: zero to five arguments cover each way of passing them, and each is tried
  // with both forms of the doesNotUnderstand: method.
  for (uint32_t n = 0; n <= 5; n++)
    for (uint32_t dnuArgs : {1u, 2u}) {
      SCOPED_TRACE(testing::Message() << n << " arguments, doesNotUnderstand: of " << dnuArgs);
      std::vector<oop> args;
      for (uint32_t k = 0; k < n; k++) args.push_back(si(100 + (int)k));
      oop receiver = si(5);
      SendWorld w = world(receiver, args);
      immediateClassTable[OopTagSmallInteger] = w.klass;
      NMethodHeader *dnu = target(dnuArgs);
      // Only doesNotUnderstand: gets an entry, so the original selector has no method to be found.
      fakeLookups.push_back({sysOops[SysOopDoesNotUnderstandSelector], w.klass, {addrOf(dnu)}});
      HarnessRegs out = send(send0Stubs[n], w, receiver, args);
      ASSERT_EQ(out.where, 1u);
      EXPECT_EQ(out.ebx, receiver);
      // The send's return address on top, then the caller's operands.
      EXPECT_EQ(memWord(out.esp), addrOf(w.caller) + RetOffset);
      // For n > 2 the pushed receiver and arguments lay between the return address and these
      // operands. Finding 902 right above the return address proves they were removed and the
      // address moved up.
      EXPECT_EQ(memWord(out.esp + 4), si(902));
      EXPECT_EQ(memWord(out.esp + 8), si(901));
      oop array;
      // The target's argument count decides the form: one argument gets a Message in esi, two get
      // the selector in esi and the Array in edi.
      if (dnuArgs == 1) {
        oop message = out.esi;
        EXPECT_EQ(headerOf(message)->klass, w.messageClass);
        EXPECT_EQ(slots(message)[0], w.selector);
        EXPECT_EQ(slots(message)[2], fixtureNil());
        array = slots(message)[1];
      } else {
        EXPECT_EQ(out.esi, w.selector);
        array = out.edi;
      }
      EXPECT_EQ(headerOf(array)->klass, sysOops[SysOopArrayClass]);
      // Checks both length and order. With n = 5 the glue has to join 100, 101 and 102 from the
      // stack with 103 from esi and 104 from edi.
      EXPECT_EQ(std::vector<oop>(slots(array), slots(array) + slotCount(headerOf(array))), args);
      EXPECT_TRUE(fakeBinds.empty());
    }
}

TEST(Sends, SuperSendWithoutSuperclassIsNotUnderstood) {
  oop receiver = si(5);
  SendWorld w = world(receiver, {si(7)});
  immediateClassTable[OopTagSmallInteger] = w.klass;
  NMethodHeader *dnu = target(1);
  // doesNotUnderstand: is looked up in the receiver's class, even though the failed send started
  // from superSendClass.
  fakeLookups.push_back({sysOops[SysOopDoesNotUnderstandSelector], w.klass, {addrOf(dnu)}});
  superSendClass = newClass(FormatPointers);   // its superclass slot is nil
  HarnessRegs out = send(glueSendSuper1, w, receiver, {si(7)});
  ASSERT_EQ(out.where, 1u);
  oop message = out.esi;
  // The Message names the class whose method made the super send, as there is no superclass to
  // name.
  EXPECT_EQ(slots(message)[2], superSendClass);
  EXPECT_EQ(slots(slots(message)[1])[0], si(7));
  EXPECT_EQ(fakeLookupCount, 1u);   // only doesNotUnderstand: was looked up
}

// A Message class of two named slots gets no lookup class.
TEST(Sends, TwoSlotMessage) {
  oop receiver = si(5);
  SendWorld w = world(receiver, {});
  immediateClassTable[OopTagSmallInteger] = w.klass;
  // Replaces the three-slot class that world() registered, so the registry entry must be stored
  // again as well.
  w.messageClass = newClass(2 | FormatPointers);
  sysOops[SysOopMessageClass] = w.messageClass;
  NMethodHeader *dnu = target(1);
  fakeLookups.push_back({sysOops[SysOopDoesNotUnderstandSelector], w.klass, {addrOf(dnu)}});
  HarnessRegs out = send(glueSend0, w, receiver, {});
  ASSERT_EQ(out.where, 1u);
  EXPECT_EQ(slotCount(headerOf(out.esi)), 2u);
  EXPECT_EQ(slots(out.esi)[0], w.selector);
}

TEST(Sends, SendsThatFinishABytecode) {
  struct Case {
    const char *what;
    void (*stub)();
    uint32_t ebx, esi, ecx;
    uint32_t selector;
    uint32_t targetArgs;
    int receiverIs;          // 0 ebx, 1 true + ebx, 2 false + ebx, 3 esi, 4 the running method
    std::vector<oop> args;   // expected in esi, edi
    uint32_t backOff;
  } cases[] = {
    {"non-Boolean receiver", glueSpecialSend1, si(3), 0, 7, SysOopSpecialSendSelector, 0, 0, {}, 7},
    {"true + d", glueSpecialSend2, 8, 0, 5, SysOopSpecialSendSelector, 0, 1, {}, 5},
    {"false + d", glueSpecialSend3, 16, 0, 2, SysOopSpecialSendSelector, 0, 2, {}, 2},
    {"store into an immutable object", glueNoModification, si(44), 0, 3, SysOopNoModificationSelector, 2, 3, {si(44), si(4)}, 0},
    {"bad bytecode", glueBadBytecode, 17, 0, 0, SysOopBadBytecodeSelector, 1, 4, {si(17)}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SendWorld w = world(si(0), {});
    sysOops[SysOopTrue] = fixtureObject(0);
    sysOops[SysOopFalse] = fixtureObject(0);
    sysOops[c.selector] = fixtureObject(0);
    oop object = fixtureObject(2);
    // Gives the store's target a class of its own, under which the lookup entry is registered
    // below.
    headerOf(object)->klass = w.klass;
    oop receiver = c.receiverIs == 0 ? c.ebx
                   : c.receiverIs == 1 ? sysOops[SysOopTrue] + c.ebx
                   : c.receiverIs == 2 ? sysOops[SysOopFalse] + c.ebx
                   : c.receiverIs == 3 ? object
                                       : frameNMethod(w.fp)->vmethod;
    oop receiverClass = classOf(receiver);
    if (isImmediate(receiver)) immediateClassTable[receiver & 3] = receiverClass = w.klass;
    NMethodHeader *nm = target(c.targetArgs);
    fakeLookups.push_back({sysOops[c.selector], receiverClass, {addrOf(nm)}});
    // ecx has two uses in these rows. The special sends take it as the number of bytes to move the
    // return address back, while the immutable store passes it on as an argument, 3 arriving as
    // si(4).
    HarnessRegs in{0, c.ebx, c.ecx, 0, c.receiverIs == 3 ? object : c.esi, 0, w.fp, w.esp, 0, 0}, out{};
    harnessRun(&in, c.stub, &out);
    ASSERT_EQ(out.where, 1u);
    EXPECT_EQ(out.ebx, receiver);
    if (c.args.size() > 0) EXPECT_EQ(out.esi, c.args[0]);
    if (c.args.size() > 1) EXPECT_EQ(out.edi, c.args[1]);
    EXPECT_EQ(out.esp, w.esp);
    // With backOff 7 the return address becomes offset 190 - 7 = 183 of the caller. A backOff of 0
    // leaves it as pushed.
    EXPECT_EQ(memWord(out.esp), addrOf(w.caller) + RetOffset - c.backOff);
  }
}
