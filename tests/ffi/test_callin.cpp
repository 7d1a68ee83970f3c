// Call-ins and the handle registry without running the image: the bytes of
// CallThunks and vtable entries (every structure result through the hidden
// pointer, which the thunk pops), the thunks' refusals, the argument bytes
// of a call, messages from C that cannot be sent and the send family's
// refusals, a thunk called before primitive 383, a vtable entry whose
// message cannot be sent, the pump of the engine thread's messages,
// primitive 383's refusals, and the registry: ids, their wrap-around,
// growth and its failure, a scavenge, the release at exit.
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>
#include "exCellHeap.h"
#include "exExit.h"
#include "exMessage.h"
#include "ffiFixture.h"
#include "glue.h"
#include "hostMessage.h"
#include "hostThread.h"
#include "mmAllocate.h"
#include "mmLarge.h"
#include "mmNewSpace.h"
#include "mmOld.h"
#include "mmScavenge.h"
#include "mmScheduler.h"
#include "mmSpaces.h"
#include "mmSysOop.h"
#include "ntcallback.h"
#include "nthandle.h"
#include "ntpump.h"
#include "primHarness.h"
#include "tPrim.h"
#include "vmStack.h"

namespace {

// The three bytes before end, where a thunk keeps its return. A return that pops has a two-byte
// count, low byte first; a plain 0xC3 is filled up with two zeros.
std::vector<uint8_t> tail(const uint8_t *code, uint32_t end) { return {code + end - 3, code + end}; }

TEST(CallThunk, ReturnFormsAndLayout) {
  // Describes one thunk to make. The resultSize matters for structure results; codes and sizes run
  // in parallel, one entry for each argument, and sizes holds the declared bytes before any
  // rounding to stack words.
  struct Case {
    const char *what;
    uint32_t flags, resultCode, resultSize;
    std::vector<uint8_t> codes;
    std::vector<uint32_t> sizes;
    std::vector<uint8_t> ret;   // bytes 21 to 23
  };
  // Flag 4 means that the callee pops. The count is the sum of the arguments rounded up to 4
  // bytes, plus 4 for the hidden pointer of a structure result: a double and an int64 give 16 or
  // 0x10, two int32s with a structure result give 8 + 4 or 0x0C, and a 6-byte structure gives 8.
  // When the caller pops, the hidden pointer alone is still popped, so the count is 4.
  const Case cases[] = {
      {"two int32s, callee pops", 4, 4, 0, {4, 4}, {4, 4}, {0xC2, 0x08, 0x00}},
      {"two int32s, caller pops", 0, 4, 0, {4, 4}, {4, 4}, {0xC3, 0x00, 0x00}},
      {"a double and an int64, callee pops", 4, 9, 0, {9, 24}, {8, 8}, {0xC2, 0x10, 0x00}},
      {"a 12-byte structure, caller pops the hidden pointer", 0, 17, 12, {4}, {4}, {0xC2, 0x04, 0x00}},
      {"an 8-byte structure keeps the hidden pointer", 0, 17, 8, {}, {}, {0xC2, 0x04, 0x00}},
      {"a structure, callee pops its arguments and the pointer", 4, 17, 12, {4, 4}, {4, 4}, {0xC2, 0x0C, 0x00}},
      {"a 6-byte structure argument", 4, 18, 0, {17}, {6}, {0xC2, 0x08, 0x00}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t n = (uint32_t)c.codes.size();
    uint8_t *t = ntMakeCallThunk(c.flags, n, c.resultCode, c.resultSize, c.codes.data(), c.sizes.data());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(tail(t, 24), c.ret);
    // mov eax, esp; push eax; push thunk; nops; mov eax, entry; call eax; add esp, 8
    const uint8_t head[] = {0x8B, 0xC4, 0x50, 0x68};
    EXPECT_EQ(memcmp(t, head, 4), 0);
    // The thunk carries its own address and pushes it, which is how the shared entry code learns
    // which thunk was called.
    EXPECT_EQ(*(uint32_t *)(t + 4), (uint32_t)(uintptr_t)t);
    EXPECT_EQ(t[11], 0xB8);
    EXPECT_EQ(*(uint32_t *)(t + 12), (uint32_t)(uintptr_t)glueCallThunkEntry);
    const uint8_t call[] = {0xFF, 0xD0, 0x83, 0xC4, 0x08};
    // These five bytes end at 20, directly before the return that begins at byte 21.
    EXPECT_EQ(memcmp(t + 16, call, 5), 0);
    EXPECT_EQ(t[CallThunkResultCode], c.resultCode);
    EXPECT_EQ(*(uint32_t *)(t + CallThunkArgCount), n);
    uint32_t total = 0;
    for (uint32_t i = 0; i < n; i++) {
      EXPECT_EQ(t[CallThunkArgCodes + i], c.codes[i]);
      EXPECT_EQ(*(uint32_t *)(t + callThunkSizesOffset(n) + 4 * i), c.sizes[i]);
      total += c.sizes[i];
    }
    // The stored total adds the declared sizes without rounding: 6 for the 6-byte structure,
    // although its return pops 8.
    EXPECT_EQ(*(uint32_t *)(t + CallThunkArgBytes), total);
    EXPECT_TRUE(ntIsLiveThunk((uint32_t)(uintptr_t)t));
    ntFreeThunk(t);
    // The memory is not read after the free; the address alone is looked up and must no longer
    // count as a live thunk.
    EXPECT_FALSE(ntIsLiveThunk((uint32_t)(uintptr_t)t));
  }
}

TEST(CallThunk, Refusals) {
  const uint32_t four[] = {4};
  // Each of these codes is refused for an argument. Code 18 is among them, although the layout
  // test above uses it successfully as a result code.
  for (uint8_t code : {14, 18, 23, 31, 40}) {
    // The cast makes the trace print a number; a uint8_t would be printed as a character.
    SCOPED_TRACE((int)code);
    EXPECT_EQ(ntMakeCallThunk(0, 1, 4, 0, &code, four), nullptr);
  }
  const uint8_t int32[] = {4};
  // The int32 argument is acceptable by itself, so the refusals here come from flag 8 and, in the
  // next line, from result code 23.
  EXPECT_EQ(ntMakeCallThunk(8, 1, 4, 0, int32, four), nullptr);
  EXPECT_EQ(ntMakeCallThunk(0, 1, 23, 0, int32, four), nullptr);
}

// A descriptor of a vtable entry: selector index, argument count, codes,
// then the information words.
std::vector<uint8_t> descriptor(uint32_t n, std::vector<uint8_t> codes, std::vector<uint32_t> info) {
  // The first two words are the selector index, always 1 here, and the argument count n.
  std::vector<uint8_t> d(8);
  memcpy(d.data(), "\1\0\0\0", 4);
  memcpy(d.data() + 4, &n, 4);
  // The codes are the result's, followed by one for each of the n arguments.
  d.insert(d.end(), codes.begin(), codes.end());
  while (d.size() % 4) d.push_back(0);
  // The information words start on a 4-byte boundary, so {17, 12, 4} is padded by one byte. In
  // these tests code 12 brings two words and code 17 three, the last of which is the structure's
  // size; the other codes bring none.
  for (uint32_t w : info) d.insert(d.end(), (uint8_t *)&w, (uint8_t *)&w + 4);
  return d;
}

TEST(CallbackThunk, ReturnForms) {
  struct Case {
    const char *what;
    uint32_t flags;
    std::vector<uint8_t> d;
    std::vector<uint8_t> ret;
  };
  // Flag 0x20 means that the callee pops and 0x2 that the caller does. The receiver counts as an
  // argument, so with two int32s the entry pops 12 bytes, as it does for a receiver, one int32 and
  // the hidden pointer. Unlike a CallThunk, an entry that pops nothing has the popping form with a
  // count of 0.
  const Case cases[] = {
      {"this and two int32s, callee pops", 0x20, descriptor(3, {4, 12, 4, 4}, {1, 2}), {0xC2, 0x0C, 0x00}},
      {"caller pops", 0x2, descriptor(3, {4, 12, 4, 4}, {1, 2}), {0xC2, 0x00, 0x00}},
      {"12-byte result, callee pops", 0x20, descriptor(2, {17, 12, 4}, {1, 2, 12, 1, 2}), {0xC2, 0x0C, 0x00}},
      {"12-byte result, caller pops the pointer only", 0x2, descriptor(2, {17, 12, 4}, {1, 2, 12, 1, 2}), {0xC2, 0x04, 0x00}},
      {"a 6-byte structure argument", 0x20, descriptor(2, {4, 12, 17}, {1, 2, 1, 2, 6}), {0xC2, 0x0C, 0x00}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The entry takes the first 16 bytes and its descriptor follows. An ordinary vector is enough
    // because the code is inspected here and never run.
    std::vector<uint8_t> code(16 + c.d.size());
    memcpy(code.data() + 16, c.d.data(), c.d.size());
    ASSERT_EQ(ntMakeCallbackThunk(code.data(), c.flags, code.data() + 16), 1);
    const uint8_t head[] = {0x8B, 0xD4, 0xB8};
    EXPECT_EQ(memcmp(code.data(), head, 3), 0);
    // Bytes 3 to 6, between the head and this part, are not compared. This part fills bytes 7 to
    // 12, and the return follows at 13.
    const uint8_t call[] = {0x52, 0xFF, 0xD0, 0x83, 0xC4, 0x04};
    EXPECT_EQ(memcmp(code.data() + 7, call, 6), 0);
    EXPECT_EQ(tail(code.data(), 16), c.ret);
  }
  std::vector<uint8_t> code(64);
  std::vector<uint8_t> bad = descriptor(2, {4, 12, 14}, {1, 2});
  memcpy(code.data() + 16, bad.data(), bad.size());
  // Argument code 14 is refused here as it is for a CallThunk, but the answer is 0, not a null
  // pointer, since the caller supplies the memory.
  EXPECT_EQ(ntMakeCallbackThunk(code.data(), 0x20, code.data() + 16), 0);
}

// Puts the engine in the state before primitive 380 has registered a C-message class: both message
// indexes are -1. The running thread is named as the engine thread, because a send from another
// thread is answered with 0.
struct CallIn : ::testing::Test {
  FfiHeap h;
  CallIn() {
    tPrimTableInit();
    registerMessagePrimitives();
    engineThreadId = GetCurrentThreadId();
    cMessageClassIndex = cMessageSelectorIndex = -1;
  }
  // A call that succeeded gives -1, so it cannot be mistaken for the error a test expects.
  int errorOf(const PrimOutcome &r) { return r.failed ? h.heap.primErrorIndex(r.error) : -1; }
};

TEST_F(CallIn, ArgumentBytesByDeclaredSize) {
  struct Case {
    const char *what;
    std::vector<uint8_t> codes;
    std::vector<uint32_t> sizes;
    std::vector<uint32_t> stack;
    std::vector<uint8_t> bytes;   // empty: nil
  };
  // Bytes are copied tightly while the stack is read by whole words. Of the word 0x2233 an int16
  // contributes 0x33 0x22, and the first row yields 1 + 2 + 4 = 7 bytes. A 6-byte structure fills
  // two stack words, so the next argument is read at offset 8. A declared size that contradicts
  // its code gives nil for the whole call.
  const Case cases[] = {
      {"int8, int16, int32", {0, 2, 4}, {1, 2, 4}, {0x11, 0x2233, 0x44556677}, {0x11, 0x33, 0x22, 0x77, 0x66, 0x55, 0x44}},
      {"a double", {9}, {8}, {0x01020304, 0x05060708}, {4, 3, 2, 1, 8, 7, 6, 5}},
      {"a 6-byte structure advances 8", {17, 1}, {6, 1}, {0x04030201, 0x0605, 0x99}, {1, 2, 3, 4, 5, 6, 0x99}},
      {"a declared size of 2 for code 4", {4}, {2}, {5}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t *t = ntMakeCallThunk(0, (uint32_t)c.codes.size(), 4, 0, c.codes.data(), c.sizes.data());
    ASSERT_NE(t, nullptr);
    // The vector's storage plays the part of the C caller's stack, with the first argument at the
    // lowest address.
    oop b = ntCopyCallArguments((uint32_t)(uintptr_t)c.stack.data(), t);
    if (c.bytes.empty()) {
      EXPECT_EQ(b, h.heap.nil);
    } else {
      ASSERT_NE(b, h.heap.nil);
      EXPECT_EQ(classOf(b), h.cDataClass);
      EXPECT_EQ(std::vector<uint8_t>(bytesOf(headerOf(b)), bytesOf(headerOf(b)) + byteSize(headerOf(b))), c.bytes);
    }
    ntFreeThunk(t);
  }
}

TEST_F(CallIn, MessagesThatCannotBeSentAnswerTheDefault) {
  oop dflt = smallIntegerOop(-7);
  // Before primitive 380: the default, the image untouched.
  EXPECT_EQ(sendMessageFromC(h.heap.nil, h.heap.nil, h.heap.nil, nullptr, dflt), dflt);
  // Off the engine thread: 0.
  oop answer = 1;
  // The variable starts at 1, so the 0 expected below must come from the call itself.
  std::thread other([&] { answer = sendMessageFromC(h.heap.nil, h.heap.nil, h.heap.nil, nullptr, dflt); });
  other.join();
  EXPECT_EQ(answer, 0u);
  // Registered, but the engine idles and no Process waits on the pump Semaphore.
  oop messageClass = h.heap.makeClass(h.heap.objectClass, FormatPointers | 14);
  ASSERT_FALSE(callPrimitiveNumber(380, messageClass, {h.heap.nil}).failed);
  StackPage *saved = currentStack;
  // A null currentStack stands for the idle engine. The real value is put back after the call,
  // before anything else needs the stack.
  currentStack = nullptr;
  EXPECT_EQ(sendMessageFromC(h.heap.nil, h.heap.nil, h.heap.nil, nullptr, dflt), dflt);
  currentStack = saved;
  // The sends that failed must not leave a call-in counted as still open.
  EXPECT_EQ(callInDepth(), 0u);
}

// The forms over a C vector or a C-string selector answer 0 for what they
// refuse (a negative count, no vector for a positive count, no selector),
// else what the message answers: its default before primitive 380.
TEST_F(CallIn, TheSendFamilyRefusesBadVectorsAndSelectors) {
  // The default is the SmallInteger 9, which differs from 0, so a refusal can be told from a
  // message that was accepted but could not be sent.
  oop dflt = smallIntegerOop(9), nil = h.heap.nil;
  oop two[2] = {smallIntegerOop(1), smallIntegerOop(2)};
  // The calls run while the table is being initialized; the loop below merely compares the answers
  // they gave.
  struct Case {
    const char *what;
    oop answer, expected;
  } cases[] = {
      {"a negative count", sendMessageWithArguments(nil, nil, -1, two, nullptr, dflt), 0},
      {"no vector for two arguments", sendMessageWithArguments(nil, nil, 2, nullptr, nullptr, dflt), 0},
      {"no vector for none", sendMessageWithArguments(nil, nil, 0, nullptr, nullptr, dflt), dflt},
      {"two from a vector", sendMessageWithArguments(nil, nil, 2, two, nullptr, dflt), dflt},
      {"three", sendMessage3Arguments(nil, nil, nil, nil, nil, nullptr, dflt), dflt},
      {"no selector", sendMessageNamed(nil, nullptr, 0, nullptr, nullptr, dflt), 0},
      {"a C-string selector", sendMessageNamed2Arguments(nil, "at:put:", nil, nil, nullptr, dflt), dflt},
      {"a C-string selector, a negative count", sendMessageNamed(nil, "value", -2, two, nullptr, dflt), 0},
  };
  for (const Case &c : cases) EXPECT_EQ(c.answer, c.expected) << c.what;
}

// Before primitive 383 names a callback receiver, a CallThunk answers its
// C caller -1 in the form of its result and leaves the image alone.
struct Triple12 {
  int32_t a, b, c;
};
TEST_F(CallIn, AThunkBeforeTheReceiverIsRegisteredAnswersMinusOne) {
  int32_t savedReceiver = callbackReceiverIndex;
  callbackReceiverIndex = -1;
  const uint8_t twoInts[] = {4, 4}, oneInt[] = {4};
  const uint32_t twoSizes[] = {4, 4}, oneSize[] = {4};
  // The allocation pointer is noted before the thunks are made, so the check below covers making
  // them as well as calling them.
  uint32_t eden = edenAllocPtr;
  // The six thunks cover both conventions and the ways a result travels back: 32-bit and 64-bit
  // integers, float, double and a structure through the hidden pointer.
  uint8_t *cdecl = ntMakeCallThunk(0, 2, 4, 0, twoInts, twoSizes);
  uint8_t *stdcall = ntMakeCallThunk(4, 2, 4, 0, twoInts, twoSizes);
  uint8_t *dbl = ntMakeCallThunk(0, 1, 9, 0, oneInt, oneSize);
  uint8_t *flt = ntMakeCallThunk(0, 1, 8, 0, oneInt, oneSize);
  uint8_t *wide = ntMakeCallThunk(0, 1, 24, 0, oneInt, oneSize);
  uint8_t *structure = ntMakeCallThunk(0, 1, 17, 12, oneInt, oneSize);
  for (uint8_t *t : {cdecl, stdcall, dbl, flt, wide, structure}) ASSERT_NE(t, nullptr);
  EXPECT_EQ(reinterpret_cast<int32_t (*)(int32_t, int32_t)>(cdecl)(3, 4), -1);
  // The pointer type has to repeat the thunk's convention. Made with flag 4, this one pops its own
  // arguments, and a call through a cdecl type would leave the stack unbalanced.
  EXPECT_EQ(reinterpret_cast<int32_t(__attribute__((stdcall)) *)(int32_t, int32_t)>(stdcall)(3, 4), -1);
  EXPECT_EQ(reinterpret_cast<double (*)(int32_t)>(dbl)(3), -1.0);
  EXPECT_EQ(reinterpret_cast<float (*)(int32_t)>(flt)(3), -1.0f);
  EXPECT_EQ(reinterpret_cast<int64_t (*)(int32_t)>(wide)(3), -1);
  Triple12 t = reinterpret_cast<Triple12 (*)(int32_t)>(structure)(3);
  // The OR of the three fields is 0 only when each of them is 0.
  EXPECT_EQ(t.a | t.b | t.c, 0) << "a zeroed structure";
  EXPECT_EQ(edenAllocPtr, eden) << "nothing was allocated";
  for (uint8_t *thunk : {cdecl, stdcall, dbl, flt, wide, structure}) ntFreeThunk(thunk);
  callbackReceiverIndex = savedReceiver;
}

// A vtable entry whose message cannot be sent (no C-message class yet)
// answers its C caller E_FAIL for an integer result, -1.0 for a double and
// a zeroed structure through the hidden pointer.
TEST_F(CallIn, AVtableEntryWhoseMessageCannotBeSentFails) {
  // Stands for a C interface object: a vtable word followed by a handle. The test calls the
  // entries directly and not through the vtable, so that word can stay 0.
  struct Interface {
    uint32_t vtable, handle;
  } object = {0, 1};
  auto entry = [](std::vector<uint8_t> d) {
    // These entries are really run, so they need executable memory. The descriptor lies behind the
    // 16 bytes of code in the same block, so it lives as long as the entry and is freed with it.
    uint8_t *code = static_cast<uint8_t *>(execHeapAlloc(16 + (uint32_t)d.size()));
    memcpy(code + 16, d.data(), d.size());
    EXPECT_EQ(ntMakeCallbackThunk(code, 0x20, code + 16), 1);
    return code;
  };
  // The interface pointer as a uint32, then an int32.
  uint8_t *integer = entry(descriptor(2, {4, 5, 4}, {}));
  uint8_t *dbl = entry(descriptor(2, {9, 5, 4}, {}));
  uint8_t *structure = entry(descriptor(2, {17, 5, 4}, {1, 2, 12}));
  typedef int32_t(__attribute__((stdcall)) * IntegerEntry)(Interface *, int32_t);
  typedef double(__attribute__((stdcall)) * DoubleEntry)(Interface *, int32_t);
  typedef Triple12(__attribute__((stdcall)) * StructureEntry)(Interface *, int32_t);
  // Compared as unsigned because the expected word has its top bit set and would be negative as an
  // int32.
  EXPECT_EQ((uint32_t)reinterpret_cast<IntegerEntry>(integer)(&object, 7), 0x80004005u);
  EXPECT_EQ(reinterpret_cast<DoubleEntry>(dbl)(&object, 7), -1.0);
  Triple12 t = reinterpret_cast<StructureEntry>(structure)(&object, 7);
  EXPECT_EQ(t.a | t.b | t.c, 0) << "a zeroed structure";
  for (uint8_t *code : {integer, dbl, structure}) execHeapFree(code);
}

// The pump of the engine thread's messages: without callback events it
// dispatches every waiting message; with them a waiting message raises the
// event and stays for the image to pump; a slot holding nil turns them off.
// Primitive 387's ntClearPumpSignals zeroes the pump Semaphore's surplus.
TEST_F(CallIn, ThePumpDispatchesOrLeavesTheMessagesToTheImage) {
  MSG m;
  auto waiting = [&] { return PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE) != 0; };
  auto post = [] { ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0)); };
  // In Win32 a thread gets its message queue with its first such call, and posting to a thread
  // without a queue fails. This peek therefore has to come before the first post.
  waiting();
  post();
  post();
  EXPECT_EQ(ntPumpMessages(), 0u);
  EXPECT_FALSE(waiting()) << "both dispatched";
  // Both slots have to be filled to turn callback events on. The next pump finds no message
  // waiting and so has no event to raise.
  callbackEventClassIndex = sysOopAllocateIndex();
  callbackEventSelectorIndex = sysOopAllocateIndex();
  sysOopAtPut(h.heap.objectClass, (uint32_t)callbackEventClassIndex);
  sysOopAtPut(h.string("pump"), (uint32_t)callbackEventSelectorIndex);
  EXPECT_EQ(ntPumpMessages(), 0u);
  post();
  EXPECT_EQ(ntPumpMessages(), 0u) << "the event's default before primitive 380";
  // The peek does not remove the message, so it can be asked again and the same message is still
  // there for the later steps.
  EXPECT_TRUE(waiting()) << "left to the image";
  sysOopAtPut(h.heap.nil, (uint32_t)callbackEventSelectorIndex);
  oop semaphore = h.heap.newObject(h.heap.objectClass, SemaSlots);
  // Three surplus signals are put in by hand so that clearing them can be seen.
  slotsOf(headerOf(semaphore))[SemaExcessSignals] = smallIntegerOop(3);
  int32_t savedPump = pumpSemaphoreIndex;
  pumpSemaphoreIndex = sysOopAllocateIndex();
  sysOopAtPut(semaphore, (uint32_t)pumpSemaphoreIndex);
  ntClearPumpSignals();
  EXPECT_EQ(slotsOf(headerOf(semaphore))[SemaExcessSignals], smallIntegerOop(0));
  // The message left over from the event step is gone too: with the selector slot at nil, clearing
  // the signals also pumped it.
  EXPECT_FALSE(waiting()) << "pumped by the engine again";
  // The indexes are globals that point into this heap's registry, so they are put back for later
  // tests.
  callbackEventClassIndex = callbackEventSelectorIndex = -1;
  pumpSemaphoreIndex = savedPump;
}

TEST_F(CallIn, CallbackRegistrationRefusals) {
  oop semaphoreClass = h.heap.makeClass(h.heap.objectClass, FormatPointers | 3);
  sysOops[SysOopSemaphoreClass] = semaphoreClass;
  oop semaphore = h.heap.newObject(semaphoreClass, 3);
  oop three = h.heap.newObject(h.heap.arrayClass, 3);
  oop two = h.heap.newObject(h.heap.arrayClass, 2);
  oop selector = h.string("engine"), threadSelector = h.string("thread");
  // The order matters: the first element is the selector for the engine thread and the second the
  // one for other threads, as the registry checks below confirm.
  slotsOf(headerOf(two))[0] = selector;
  slotsOf(headerOf(two))[1] = threadSelector;
  // The three-element Array is refused though the Semaphore is good. The next line does the
  // reverse, a good selector with nil for the Semaphore, so each argument is tested on its own.
  EXPECT_EQ(errorOf(callPrimitiveNumber(383, h.heap.nil, {three, semaphore})), 3);
  EXPECT_EQ(errorOf(callPrimitiveNumber(383, h.heap.nil, {selector, h.heap.nil})), 3);
  ASSERT_FALSE(callPrimitiveNumber(383, h.heap.trueObj, {two, semaphore}).failed);
  EXPECT_EQ(sysOops[callbackReceiverIndex], h.heap.trueObj);
  EXPECT_EQ(sysOops[callbackSelectorIndex], selector);
  EXPECT_EQ(sysOops[threadCallbackSelectorIndex], threadSelector);
  EXPECT_EQ(sysOops[pumpSemaphoreIndex], semaphore);
  // One selector leaves the other threads' selector as it was.
  ASSERT_FALSE(callPrimitiveNumber(1050, h.heap.trueObj, {h.string("again"), semaphore}).failed);
  EXPECT_EQ(sysOops[threadCallbackSelectorIndex], threadSelector);
}

TEST(HandleRegistry, IdsAndGrowth) {
  FfiHeap h;
  ntHandleRegistryInitialize();
  // A lookup before anything is registered must answer 0 and not fail. Ids start at 1, which
  // leaves 0 free to mean no entry.
  EXPECT_EQ(ntHandleAt(1, HandleTypeLibrary), 0u);
  EXPECT_EQ(ntHandleRegister(0x1000, HandleTypeLibrary), 1u);
  ASSERT_GT(handleRegistryIndex, 0);
  EXPECT_EQ(ntHandleRegister(0x2000, HandleTypeFont), 2u);
  // The same handle under another type is a separate entry with its own id. Lookups compare the
  // type too, so id 1 is not found as a font.
  EXPECT_EQ(ntHandleRegister(0x1000, HandleTypeFont), 3u);
  EXPECT_EQ(ntHandleAt(1, HandleTypeLibrary), 0x1000u);
  EXPECT_EQ(ntHandleAt(1, HandleTypeFont), 0u);
  ntHandleUnregister(0x1000, HandleTypeLibrary);
  EXPECT_EQ(ntHandleId(0x1000, HandleTypeLibrary), 0u);
  EXPECT_EQ(ntHandleId(0x1000, HandleTypeFont), 3u);
  oop first = sysOops[handleRegistryIndex];
  EXPECT_EQ(byteSize(headerOf(first)), 128u * 12);
  // The freed entry is taken again; then 125 more fill the table and the
  // next doubles it, keeping the entries in place.
  for (uint32_t i = 0; i < 126; i++) EXPECT_EQ(ntHandleRegister(0x10000 + i, HandleTypeBitmap), 4 + i);
  EXPECT_EQ(sysOops[handleRegistryIndex], first);
  EXPECT_EQ(ntHandleRegister(0x20000, HandleTypeBitmap), 130u);
  oop grown = sysOops[handleRegistryIndex];
  EXPECT_NE(grown, first);
  EXPECT_EQ(byteSize(headerOf(grown)), 256u * 12);
  // The first new handle went into the freed entry 0, entry 1 never moved, and the one that forced
  // the growth is the first of the new half, entry 128.
  const HandleRegistryEntry *e = reinterpret_cast<const HandleRegistryEntry *>(bytesOf(headerOf(grown)));
  EXPECT_EQ(e[0].handle, 0x10000u);
  EXPECT_EQ(e[1].handle, 0x2000u);
  EXPECT_EQ(e[128].handle, 0x20000u);
  EXPECT_EQ(ntHandleAt(130, HandleTypeBitmap), 0x20000u);
  EXPECT_EQ(ntHandleId(0x10000 + 125, HandleTypeBitmap), 129u);
}

// A fresh registry whose live entries have the given ids: handles 0x100 + id
// registered in order, those of the other ids given back.
void registryWithLiveIds(const std::vector<uint32_t> &live) {
  // Ids are handed out in order, so any set can be made by registering up to the largest and
  // giving back the rest: for {1, 2, 5} five are registered and 3 and 4 returned. An empty set
  // registers nothing.
  ntHandleRegistryInitialize();
  uint32_t top = 0;
  for (uint32_t id : live) top = id > top ? id : top;
  for (uint32_t id = 1; id <= top; id++) ASSERT_EQ(ntHandleRegister(0x100 + id, HandleTypeBitmap), id);
  for (uint32_t id = 1; id <= top; id++)
    if (std::find(live.begin(), live.end(), id) == live.end()) ntHandleUnregister(0x100 + id, HandleTypeBitmap);
}

TEST(HandleRegistry, IdsWrapAroundSkippingLiveOnes) {
  struct Case {
    const char *what;
    std::vector<uint32_t> live;
    uint32_t lastId;              // the generator's last id before the registrations
    std::vector<uint32_t> next;   // the ids the next registrations get
  };
  // The largest id is 0x1FFFFFFF, after which the search restarts at 1 and passes over ids in use.
  // In the first row the limit is given out, then 3 and 4 because 1 and 2 are live, then 6 and 7
  // because 5 is live.
  const Case cases[] = {
      {"the limit itself, then the free ids after the wrap", {1, 2, 5}, 0x1FFFFFFE, {0x1FFFFFFF, 3, 4, 6, 7}},
      {"a wrap right after the limit was given", {1}, 0x1FFFFFFF, {2, 3}},
      {"free ids below live ones", {2, 3}, 0x1FFFFFFF, {1, 4, 5}},
      {"nothing live: the wrap starts at 1", {}, 0x1FFFFFFF, {1, 2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FfiHeap h;
    registryWithLiveIds(c.live);
    // The generator is set directly, since reaching the limit by registering would take over 500
    // million calls. All live ids lie far below lastId, so none is in use between it and the
    // limit.
    handleLastId = c.lastId;
    handleNextUsedId = HandleIdLimit;
    for (uint32_t i = 0; i < c.next.size(); i++) {
      uint32_t id = ntHandleRegister(0x9000 + i, HandleTypeFont);
      EXPECT_EQ(id, c.next[i]) << "registration " << i;
      EXPECT_EQ(ntHandleAt(id, HandleTypeFont), 0x9000 + i);
    }
    // The live entries must still lead to their own handles, which would fail if a new
    // registration had taken over an id in use.
    for (uint32_t id : c.live) EXPECT_EQ(ntHandleAt(id, HandleTypeBitmap), 0x100 + id) << "live id " << id;
  }
}

TEST(HandleRegistry, TheTableMovesWithAScavenge) {
  FfiHeap h;
  ntHandleRegistryInitialize();
  EXPECT_EQ(ntHandleRegister(0x1000, HandleTypeLibrary), 1u);
  EXPECT_EQ(ntHandleRegister(0x2000, HandleTypeCursor), 2u);
  oop before = sysOops[handleRegistryIndex];
  // The test needs the table in new space, as otherwise the scavenge would have no reason to move
  // it.
  ASSERT_TRUE(isNewAddress(before));
  ASSERT_EQ(mmScavengeKeepingWeak(), 1);
  // The registry slot follows the copy, so the table has to be reached through sysOops again after
  // a scavenge; an address kept from before is stale.
  EXPECT_NE(sysOops[handleRegistryIndex], before) << "the table was copied";
  EXPECT_EQ(ntHandleAt(1, HandleTypeLibrary), 0x1000u);
  EXPECT_EQ(ntHandleId(0x2000, HandleTypeCursor), 2u);
  EXPECT_EQ(ntHandleRegister(0x3000, HandleTypeIcon), 3u);
  ntHandleUnregister(0x1000, HandleTypeLibrary);
  EXPECT_EQ(ntHandleAt(1, HandleTypeLibrary), 0u);
  EXPECT_EQ(ntHandleAt(3, HandleTypeIcon), 0x3000u);
}

// Takes blocks of 1000 bytes from an allocator until it refuses one.
template <typename Allocate> void exhaust(Allocate allocate) {
  // The bound ends the loop even if an allocator never refuses.
  for (int i = 0; i < 100000 && allocate(); i++) {
  }
}

TEST(HandleRegistry, GrowthThatCannotAllocateRegistersNothing) {
  TestHeapSizes sizes;
  // Small spaces let the loops below fill them after few allocations.
  sizes.edenWords = 4096;
  sizes.edenReserveWords = 256;
  sizes.survivorWords = 512;
  sizes.largeWords = 1024;
  sizes.oldWords = 8192;
  TestHeap heap(sizes);
  ntHandleRegistryInitialize();
  // Fills the table exactly, so that the next registration has to grow it.
  for (uint32_t i = 1; i <= HandleRegistryInitialEntries; i++) ASSERT_EQ(ntHandleRegister(0x100 + i, HandleTypeFont), i);
  oop full = sysOops[handleRegistryIndex];
  oop k = heap.byteArrayClass;
  // New, large and old space are filled in turn, so the larger table finds no room in any of them.
  // The loops stop when 1000 bytes are refused, and the doubled table needs 2 * 128 * 12 = 3072.
  exhaust([&] { return allocNewObject(k, 0, 1000, AllocBytes, 0) != 0; });
  exhaust([&] { return allocLargeObject(k, 1000, AllocBytes, 0) != 0; });
  exhaust([&] { return allocOldObject(k, 1000, AllocBytes, 0, 0) != 0; });
  ASSERT_EQ(allocateObject(k, 0, 2 * HandleRegistryInitialEntries * sizeof(HandleRegistryEntry), AllocBytes, 0), 0u);
  // A refused registration answers 0 and must leave everything as it was: the same table, no trace
  // of the handle, and the last entry still readable.
  EXPECT_EQ(ntHandleRegister(0x5000, HandleTypeFont), 0u);
  EXPECT_EQ(sysOops[handleRegistryIndex], full);
  EXPECT_EQ(ntHandleId(0x5000, HandleTypeFont), 0u);
  EXPECT_EQ(ntHandleAt(128, HandleTypeFont), 0x100u + 128);
  // A freed entry takes the next registration; the refused one used no id.
  ntHandleUnregister(0x101, HandleTypeFont);
  EXPECT_EQ(ntHandleRegister(0x5000, HandleTypeFont), 129u);
  EXPECT_EQ(ntHandleAt(129, HandleTypeFont), 0x5000u);
}

// The releasers are lambdas without captures and cannot reach a test's local vector, so they write
// through this pointer. It has to be set before a release runs.
std::vector<std::string> *released;
void record(const char *what, uint32_t handle) { released->push_back(std::string(what) + " " + std::to_string(handle)); }

TEST(HandleRegistry, ExitReleasesWindowResourcesFirstThenEveryEntryInOrder) {
  FfiHeap h;
  std::vector<std::string> seen;
  released = &seen;
  ntHandleRegistryInitialize();
  EXPECT_EQ(ntHandleReleaseAll(), 0) << "no registry made yet";
  ntWindowResourceReleaser = [](uint32_t w) { record("resources of", w); };
  ntHandleSetReleaser(HandleTypeWindow, [](uint32_t w) { record("window", w); });
  ntHandleSetReleaser(HandleTypeBitmap, [](uint32_t b) { record("bitmap", b); });
  ntHandleSetReleaser(HandleTypeFont, [](uint32_t f) { record("font", f); });
  ntHandleRegister(11, HandleTypeBitmap);
  ntHandleRegister(21, HandleTypeWindow);
  ntHandleRegister(31, 0x7000);   // a type with no release
  ntHandleRegister(41, HandleTypeFont);
  ntHandleRegister(22, HandleTypeWindow);
  ntHandleRegister(12, HandleTypeBitmap);
  ntHandleUnregister(12, HandleTypeBitmap);
  EXPECT_EQ(ntHandleReleaseAll(), 1);
  // The first pass calls the window resource releaser for both windows. The second goes through
  // the table in order, skipping handle 31, whose type has no releaser, and handle 12, which was
  // unregistered.
  const std::vector<std::string> expected = {"resources of 21", "resources of 22", "bitmap 11", "window 21",
                                             "font 41", "window 22"};
  EXPECT_EQ(seen, expected);
  // The releasers are globals that write through released, so they are removed before the vector
  // they fill goes out of scope.
  ntWindowResourceReleaser = nullptr;
  for (uint32_t type : {HandleTypeWindow, HandleTypeBitmap, HandleTypeFont}) ntHandleSetReleaser(type, nullptr);
  released = nullptr;
}

}  // namespace
