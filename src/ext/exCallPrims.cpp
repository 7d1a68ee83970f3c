/*
 * Implements the primitives through which Smalltalk methods call C functions, along with those
 * that configure them. 395 reads a call description from the running method's own variables and
 * 337 takes it as arguments. Both then go through callOut, which allocates the result object, has
 * ntCallOut make the call, and either answers or waits for a threaded call. 375 and 394 bypass
 * marshalling and hand oops straight to a native function. A function variable still nil turns
 * into a Smalltalk send through sendUnlinkedCall. The method layout offsets are shared state, and
 * 395 and 375 refuse to run until theirs is set.
 */
#include "exCallPrims.h"
#include <cstring>
#include "exCMemory.h"
#include "exCOM.h"
#include "exCallOut.h"
#include "exError.h"
#include "exPrimUtil.h"
#include "exThapi.h"
#include "exVariable.h"
#include "mmAllocate.h"
#include "mmOld.h"
#include "mmRemember.h"
#include "mmScheduler.h"
#include "mmSysOop.h"
#include "prIntegerConversion.h"
#include "tPrim.h"
#include "vmFatal.h"
#include "vmInterrupt.h"
#include "vmPrimitive.h"
#include "vmSend.h"
#include "vmStack.h"
#include "vmTranIface.h"
#include "mmIndexed.h"

// Slot index in a method at which the eight descriptor variables start; negative means not yet
// set, and 395 then fails with PrimErrNotInitialized. Set by primitive 334 or through the
// registered variable.
int32_t externalMethodInstVarOffset = -1;
// Slot index of the function handle in a user primitive's method. While negative, 375 fails,
// whereas 394 works out an index from the class of the method.
int32_t userPrimitiveMethodInstVarOffset = -1;
// Index into sysOops of the selector sent for unlinked calls. Until one is allocated,
// sendUnlinkedCall sends nil as the selector.
int32_t unlinkedCallSelectorIndex = -1;

enum { PrimErrUnsupported = 12, PrimErrBadHandle = 13, PrimErrNotInitialized = 24 };
// The 15 arguments plus the receiver fill the 16 parameters of OopPrimitive, and the same limit
// sizes the local argument arrays, so the three must change together.
enum : uint32_t { MaxUserPrimitiveArgs = 15, UserPrimitiveReport = 0x1000 };

// The descriptor variables of an ExternalMethod, from its offset.
enum { VarFunction, VarFlags, VarTypes, VarStructBytes, VarResultSize, VarResultClass, VarSlot1, VarClassTable,
       // Equals the number of consecutive slots a descriptor takes, which the bounds check in
       // externalCallPrimitive relies on; new variables go before it.
       DescriptorVars };

// The fourth field is the length of the name, here 23 characters, and has to be kept in step when
// a name changes.
static RegisteredVariable catchVariable = {"catchExternalCallErrors", (uint32_t)(uintptr_t)&catchExternalCallErrors,
                                           booleanSetter, 23, VarBooleanAt, 0};
static RegisteredVariable externalOffsetVariable = {"ExternalMethodInstVarOffset",
                                                    (uint32_t)(uintptr_t)&externalMethodInstVarOffset, integerSetter,
                                                    27, VarIntegerAt, 0};
static RegisteredVariable userOffsetVariable = {"UserPrimitiveMethodInstVarOffset",
                                                (uint32_t)(uintptr_t)&userPrimitiveMethodInstVarOffset, integerSetter,
                                                32, VarIntegerAt, 0};

static uint32_t fail(int index, uint32_t nArgs) { return primFailCode(primitiveError(index), nArgs); }

// Two named slots are required because newResultInstance writes slot 1 and a structure result also
// writes slot 0, both without a check of their own.
bool isPointerResultClass(oop klass) {
  if (!isPointerOop(klass) || classKind(klass) != 1) return false;
  uint32_t format = classFormatOf(klass);
  return formatHasPointers(format) && formatNamedSlots(format) >= 2;
}

// Goes from the page's recorded failure address to the native method holding it, and from there to
// the method object, so the primitives find their method without being passed it.
oop primitiveMethod() { return nmFromEntry(currentStack->failAddr)->vmethod; }

// Answers 0 when there is no memory. The class must already have passed isPointerResultClass,
// since slot 1 is written unchecked.
static oop newResultInstance(oop klass, oop slot1) {
  oop o = instantiateClass(klass);
  if (!o) return 0;
  slotsOf(headerOf(o))[1] = slot1;
  storeCheck(o, slot1);
  return o;
}

// Has four kinds of answer: the new object, nil for a result code that needs none, 1 for an
// unsuitable class or size, and 0 for lack of memory. Callers must test for 1 and 0 before using
// it as an object.
oop callOutPreallocate(uint32_t code, oop klass, oop slot1, uint32_t resultSize) {
  switch (code) {
  case CTypeFloat: return allocateObject(sysOops[SysOopFloatClass], 0, 4, FlagIsImmutable, FillNone);
  case CTypeDouble:
  case CTypeDoubleUnsized: return allocateObject(sysOops[SysOopDoubleClass], 0, 8, FlagIsImmutable, FillNone);
  case CTypePointer16: case CTypePointer: case CTypeCString: case CTypeNone14: case CTypePointerUnsized:
  case CTypeBytes: case CTypePointer20: case CTypePointer21: case CTypePointer22: case CTypeNone23:
    if (!isPointerResultClass(klass)) return 1;
    return newResultInstance(klass, slot1);
  case CTypeStruct: {
    // resultSize is unsigned here, so a negative size from the descriptor, such as -1, arrives as
    // 4294967295 and is caught by the upper limit.
    if (!isPointerResultClass(klass) || resultSize > MaxInstanceElements) return 1;
    oop bytes = instantiateClassSize(sysOops[SysOopCDataClass], (int32_t)resultSize);
    if (!bytes) return 0;
    oop o = newResultInstance(klass, slot1);
    if (!o) return 0;
    // The byte object that receives the structure's contents hangs off slot 0 of the instance,
    // while slot 1 already holds the caller's value.
    slotsOf(headerOf(o))[0] = bytes;
    storeCheck(o, bytes);
    return o;
  }
  default: return nilObject();
  }
}

// With interrupts pending the result goes through primSetResultAndPoll instead of being returned
// directly, so a run of short calls does not put off their handling.
uint32_t callOutAnswer(oop result) { return vmInterruptsPending() ? primSetResultAndPoll(result) : result; }

// Replaces the primitive call by a send to the method itself, with the original receiver and an
// Array of the arguments as its two arguments. Control leaves through sendFromEngine; the callers
// have no branch for coming back.
void sendUnlinkedCall(oop method, oop receiver, oop *stackedArgs, uint32_t argCount) {
  oop arrayClass = sysOops[SysOopArrayClass];
  oop array = allocateNewThenOld(arrayClass, 0, 4 * argCount, AllocPointers, nilObject());
  if (!array) mmAllocationFailure("unlinkedCall arguments", __FILE__, __LINE__);
  for (uint32_t j = 0; j < argCount; j++) {
    // The arguments are gathered before the page is touched, because the steps below move sp and
    // overwrite a stack word that may hold one of them.
    oop a = callOutArgument((int)j, (int)argCount, 2, stackedArgs);
    slotsOf(headerOf(array))[j] = a;
    storeCheck(array, a);
  }
  StackPage *page = currentStack;
  // A zero receiver here means a frame is still in place. It is dropped so that sp points at the
  // return word: with fp at 1000, sp becomes 1004 and fp takes the word saved at 1000.
  if (!page->receiver) {
    uint32_t fp = page->fp;
    page->sp = fp + 4;
    page->fp = memWord(fp);
  }
  if (argCount > 2) {
    uint32_t ret = memWord(page->sp);
    page->sp += 4 * (argCount - 1);
    memWord(page->sp) = ret;
  }
  page->receiver = 0;
  oop selector = unlinkedCallSelectorIndex > 0 ? sysOops[unlinkedCallSelectorIndex] : nilObject();
  oop args[2] = {receiver, array};
  sendFromEngine(method, selector, 2, args);
}

// The function of an unlinked method for the receiver's class from its
// per-class table of {class, address} entries; 0 when none matches.
static oop classTableFunction(oop table, oop receiver) {
  if (!isPointerOop(table) || hasPointers(headerOf(table))) return 0;
  oop klass = classOf(receiver);
  const uint32_t *e = reinterpret_cast<const uint32_t *>(bytesOf(headerOf(table)));
  // Entries are 8 bytes and a trailing partial one is ignored, so 20 bytes give two entries. The
  // class must match exactly, as superclasses are not tried, and the first match wins.
  for (uint32_t i = 0, n = byteSize(headerOf(table)) / 8; i < n; i++)
    if (e[2 * i] == klass) {
      oop f = uint64ToInteger(e[2 * i + 1], 0);
      // 1 tells the caller that an entry matched but its address could not be made into an integer
      // object, which is different from finding no entry.
      return f ? f : 1;
    }
  return 0;
}

static uint32_t waitForCall(oop semaphore);

// The common road of 395 and 337 once the call is described.
static uint32_t callOut(oop function, int flags, const uint8_t *types, int argCount, int registerArgCount,
                        oop *stackedArgs, int structBytes, int resultSize, oop resultClass, oop slot1,
                        uint32_t nArgs) {
  // The result object is allocated before the call, so a bad class or lack of memory is reported
  // while the C function has not yet run and had its effects.
  oop result = callOutPreallocate(types[0], resultClass, slot1, (uint32_t)resultSize);
  if (result == 1) return fail(PrimErrBadArgument, nArgs);
  if (!result) return fail(PrimErrNoMemory, nArgs);
  // ntCallOut expects code and value to be cleared by its caller, and errorFromCallFailure reads
  // them afterwards.
  CallOutStatus status = {};
  bool threaded = flags & CallOutThreaded;
  // The Process waits at the primitive's restart point for the pool to deliver.
  if (threaded) primSetResultAtRestart(result);
  // Set only around ntCallOut and cleared before any of the returns below. A threaded call is
  // still unfinished by then, which is why its result object was also stored at the restart point.
  callOutResultObject = result;
  oop answer = ntCallOut(flags, 0, function, types, argCount, registerArgCount, stackedArgs, structBytes,
                         resultSize, &status);
  // Clears floating-point exceptions the C function may have left behind before Smalltalk code
  // continues.
  fpuClearExceptions();
  callOutResultObject = 0;
  if (!answer) return primFailCode(errorFromCallFailure(&status), nArgs);
  if (threaded) return waitForCall(answer);
  return callOutAnswer(answer);
}

// A threaded call's Process waits on the Semaphore with the result object
// above its restart point.
static uint32_t waitForCall(oop semaphore) {
  oop value = ctxFetchStackTop(0);
  semaphoreWaitFromC(semaphore, value);
  return value;
}

// A threaded call run again from its restart point (a callback ran on the
// waiting Process): no new call; the Process waits for the one in progress.
static bool reentered(int flags) { return (flags & CallOutThreaded) && currentStack->receiver == 0; }

// Looks up the Semaphore of the call already in progress for this Process and waits on it again.
// If there is none, the primitive fails with the lookup's code attached to the error.
static uint32_t waitAgain(uint32_t nArgs) {
  int32_t code;
  oop semaphore = thapiFindProcessSemaphore(&code);
  if (!semaphore) return primFailCode(errorWithArgument(primitiveError(PrimErrCallThread), (oop)code), nArgs);
  return waitForCall(semaphore);
}


static uint32_t externalCallPrimitive(oop receiver, uint32_t argCount, uint32_t sp) {
  oop *stacked = reinterpret_cast<oop *>((uintptr_t)sp);
  oop method = primitiveMethod();
  if (externalMethodInstVarOffset < 0) {
    reportError("Attempted external call prior to initialization", UserPrimitiveReport, __FILE__, __LINE__);
    return fail(PrimErrNotInitialized, argCount);
  }
  const ObjectHeader *h = headerOf(method);
  // The sum is taken in 64 bits because an offset near 2147483647 plus 8 would overflow a signed
  // 32-bit value. An offset of 5 needs a method with at least 13 slots.
  if ((uint64_t)externalMethodInstVarOffset + DescriptorVars > slotCount(h)) return fail(PrimErrBadArgument, argCount);
  const oop *v = slotsOf(h) + externalMethodInstVarOffset;
  oop function = v[VarFunction];
  // The per-class table is consulted only while the method has no function of its own. The address
  // found is used for this call and not stored back, so the lookup is repeated next time.
  if (function == nilObject() && v[VarClassTable] != nilObject()) {
    oop f = classTableFunction(v[VarClassTable], receiver);
    if (f == 1) return fail(PrimErrNoMemory, argCount);
    if (f) function = f;
  }
  if (function == nilObject()) sendUnlinkedCall(method, receiver, stacked, argCount);
  // One byte for the result code and one for each argument: three arguments need at least four
  // bytes, and further bytes are accepted here, unlike in 337.
  oop types = v[VarTypes];
  // A descriptor too short for the arguments would be read past its end.
  if (!isByteObject(types) || byteSize(headerOf(types)) < argCount + 1 || !isSmallInteger(v[VarFlags]) ||
      !isSmallInteger(v[VarStructBytes]) || !isSmallInteger(v[VarResultSize]))
    return fail(PrimErrBadArgument, argCount);
  // Has to come before callOut, which would otherwise start the C function a second time for the
  // same Smalltalk call.
  if (reentered(smallIntegerValue(v[VarFlags]))) return waitAgain(argCount);
  return callOut(function, smallIntegerValue(v[VarFlags]), bytesOf(headerOf(types)), (int)argCount, 2, stacked,
                 smallIntegerValue(v[VarStructBytes]), smallIntegerValue(v[VarResultSize]), v[VarResultClass],
                 v[VarSlot1], argCount);
}

// Makes a call described wholly by its arguments, with the C arguments in an Array. They are
// copied in reverse to look like stacked arguments, so that callOut can treat them as it does
// those of 395.
static uint32_t primCallWithArguments(oop receiver, oop function, oop flags, oop args, oop types, oop structBytes,
                                      oop resultSize, oop resultClass, oop slot1) {
  (void)receiver;
  // The argument count of this primitive itself, used for failing; the number of C arguments is
  // count.
  const uint32_t n = 8;
  if (!isPointerOop(args) || classOf(args) != sysOops[SysOopArrayClass] || !isPointerOop(types) ||
      classOf(types) != sysOops[SysOopByteArrayClass] || !isSmallInteger(flags) || !isSmallInteger(structBytes) ||
      !isSmallInteger(resultSize))
    return fail(PrimErrBadArgument, n);
  uint32_t count = slotCount(headerOf(args));
  // The length must match exactly: an Array of three arguments goes with four type codes.
  if (byteSize(headerOf(types)) != count + 1) return fail(PrimErrBadArgument, n);
  if (reentered(smallIntegerValue(flags))) return waitAgain(n);
  // Stacked arguments have the first at the highest index, counted from 1. For a, b, c the copy
  // holds c, b, a, and passing the address one slot below it puts a at index 3 and c at index 1.
  oop reversed = instantiateClassSize(sysOops[SysOopArrayClass], (int32_t)count);
  if (!reversed) return fail(PrimErrNoMemory, n);
  for (uint32_t i = 0; i < count; i++) {
    oop a = slotsOf(headerOf(args))[count - 1 - i];
    slotsOf(headerOf(reversed))[i] = a;
    storeCheck(reversed, a);
  }
  // Argument j at index count - j, counted from 1.
  return callOut(function, smallIntegerValue(flags), bytesOf(headerOf(types)), (int)count, 0,
                 slotsOf(headerOf(reversed)) - 1, smallIntegerValue(structBytes), smallIntegerValue(resultSize),
                 resultClass, slot1, n);
}

// The stack page's recorded primitive error when a user primitive set one, else error 0.
static uint32_t userPrimitiveFailure(uint32_t argCount) {
  oop error = currentStack->primErr;
  return primFailCode(error ? error : primitiveError(PrimErrGeneric), argCount);
}

// A small integer is taken as the 32-bit address itself, so a negative one denotes the upper half
// of the address space: -4096 gives 0xFFFFF000. Other objects go through oopToCInteger, and false
// means the handle is unusable.
static bool functionAddress(oop handle, uint32_t *out) {
  if (isSmallInteger(handle)) {
    *out = (uint32_t)smallIntegerValue(handle);
    return true;
  }
  return oopToCInteger(out, handle, 1, 4) != 0;
}

// The arguments in Smalltalk order: the stacked ones, then the register ones.
static void userArguments(oop *stacked, uint32_t argCount, oop *out) {
  // Two arguments at most come from the register words: of five, 0 to 2 are read from the stack
  // and 3 and 4 from the registers. The caller must have checked argCount against the size of out.
  for (uint32_t j = 0; j < argCount; j++) out[j] = callOutArgument((int)j, (int)argCount, 2, stacked);
}

typedef oop (*UserPrimitive)(oop method, oop receiver, uint32_t argCount, const oop *args);
typedef oop (*OopPrimitive)(oop receiver, oop, oop, oop, oop, oop, oop, oop, oop, oop, oop, oop, oop, oop, oop, oop);

// Calls a native function that receives the method, the receiver, a count and an argument array. A
// zero answer means failure.
static uint32_t primUserPrimitive(oop receiver, uint32_t argCount, uint32_t sp) {
  oop *stacked = reinterpret_cast<oop *>((uintptr_t)sp);
  oop method = primitiveMethod();
  if (userPrimitiveMethodInstVarOffset < 0) {
    reportError("Attempted prim call prior to initialization", UserPrimitiveReport, __FILE__, __LINE__);
    return fail(PrimErrNotInitialized, argCount);
  }
  if (argCount > MaxUserPrimitiveArgs) return fail(PrimErrUnsupported, argCount);
  if ((uint32_t)userPrimitiveMethodInstVarOffset >= slotCount(headerOf(method))) return fail(PrimErrBadValue, argCount);
  oop handle = slotsOf(headerOf(method))[userPrimitiveMethodInstVarOffset];
  if (handle == nilObject()) sendUnlinkedCall(method, receiver, stacked, argCount);
  uint32_t address;
  if (!functionAddress(handle, &address)) return fail(PrimErrBadHandle, argCount);
  oop args[MaxUserPrimitiveArgs];
  userArguments(stacked, argCount, args);
  // Cleared first so that, if the function answers 0 without recording an error,
  // userPrimitiveFailure reports the generic error and not one left by an earlier primitive.
  currentStack->primErr = 0;
  oop answer = reinterpret_cast<UserPrimitive>((uintptr_t)address)(method, receiver, argCount, args);
  fpuClearExceptions();
  return answer ? callOutAnswer(answer) : userPrimitiveFailure(argCount);
}

// Differs from 375 in passing the arguments as separate parameters, without the method or a count,
// so the function must know how many are meant.
static uint32_t primOopPrimitive(oop receiver, uint32_t argCount, uint32_t sp) {
  oop *stacked = reinterpret_cast<oop *>((uintptr_t)sp);
  if (argCount > MaxUserPrimitiveArgs) return fail(PrimErrUnsupported, argCount);
  oop method = primitiveMethod();
  uint32_t offset = (uint32_t)userPrimitiveMethodInstVarOffset;
  if (userPrimitiveMethodInstVarOffset < 0) {
    // With no offset set, the handle is expected in the first variable that the method's class
    // adds to its superclass. If the superclass has 9 named slots, that is index 9; without a
    // superclass it is 0.
    oop super = slotsOf(headerOf(classOf(method)))[ClassSuperclassSlot];
    offset = isPointerOop(super) && super != nilObject() ? formatNamedSlots(classFormatOf(super)) : 0;
  }
  if (offset >= slotCount(headerOf(method))) return fail(PrimErrBadValue, argCount);
  oop handle = slotsOf(headerOf(method))[offset];
  if (handle == nilObject()) sendUnlinkedCall(method, receiver, stacked, argCount);
  uint32_t address;
  if (!functionAddress(handle, &address)) return fail(PrimErrBadHandle, argCount);
  // Zero-filled because all 15 entries are passed whatever argCount is: with two arguments, a[2]
  // to a[14] reach the function as 0.
  oop a[MaxUserPrimitiveArgs] = {};
  userArguments(stacked, argCount, a);
  currentStack->primErr = 0;
  oop answer = reinterpret_cast<OopPrimitive>((uintptr_t)address)(receiver, a[0], a[1], a[2], a[3], a[4], a[5], a[6],
                                                                  a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14]);
  fpuClearExceptions();
  return answer ? callOutAnswer(answer) : userPrimitiveFailure(argCount);
}

// Records the selector for unlinked calls and the descriptor offset. The offset is checked first,
// so a bad one changes nothing, and it is stored last, after the selector is in place.
static uint32_t primSetUnlinkedSelector(oop receiver, oop selector, oop ignored, oop offset) {
  (void)ignored;
  if (!isSmallInteger(offset) || smallIntegerValue(offset) < 0) return fail(PrimErrBadArgument, 3);
  // The index is allocated once and reused, so a later call replaces the selector in the same
  // registry entry.
  if (unlinkedCallSelectorIndex < 0) {
    int32_t index = sysOopAllocateIndex();
    if (index <= 0) return fail(PrimErrNoMemory, 3);
    unlinkedCallSelectorIndex = index;
  }
  sysOopAtPut(selector, (uint32_t)unlinkedCallSelectorIndex);
  externalMethodInstVarOffset = smallIntegerValue(offset);
  return receiver;
}

// Registers the first six elements of the Array as the classes used in converting arguments and
// results, in the order callOutClassIndexes defines. Extra elements are ignored.
static uint32_t primSetCallOutClasses(oop receiver, oop classes) {
  if (!isKindOf(classes, sysOops[SysOopArrayClass]) || slotCount(headerOf(classes)) < 6)
    return fail(PrimErrBadArgument, 1);
  if (callOutClassIndexes[0] < 0) {
    // The indices are collected locally and copied only when all six were obtained, so a failure
    // part way leaves callOutClassIndexes unset and a later call allocates afresh.
    int32_t first[6];
    for (int i = 0; i < 6; i++)
      if ((first[i] = sysOopAllocateIndex()) <= 0) return fail(PrimErrNoMemory, 1);
    memcpy(callOutClassIndexes, first, sizeof first);
  }
  for (int i = 0; i < 6; i++) sysOopAtPut(slotsOf(headerOf(classes))[i], (uint32_t)callOutClassIndexes[i]);
  return receiver;
}

// Makes the variables and primitives known to the engine. Those defined with tPrimDefine have a
// fixed argument count, which must match the function's parameters after the receiver; the
// external ones take any count and get it passed along with the stack pointer.
void registerExternalCallPrimitives() {
  registerEngineVariable(&catchVariable);
  registerEngineVariable(&externalOffsetVariable);
  registerEngineVariable(&userOffsetVariable);
  registerCallSupportPrimitives();
  registerComPrimitives();
  registerHandleTablePrimitive();
  tPrimDefine(334, (const void *)primSetUnlinkedSelector, 3);
  tPrimDefine(336, (const void *)primSetCallOutClasses, 1);
  tPrimDefine(337, (const void *)primCallWithArguments, 8);
  tPrimDefineExternal(375, (const void *)primUserPrimitive);
  tPrimDefineExternal(394, (const void *)primOopPrimitive);
  tPrimDefineExternal(395, (const void *)externalCallPrimitive);
}
