/*
 * Calls functions through the vtable of a foreign interface object, and builds vtables of callback
 * thunks that C can call. Both call primitives end in comCall, which reads the interface pointer
 * out of the object, follows it to the function address and leaves the marshalling to ntCallOut.
 * The class and offsets a call needs must be set first through 338 and 339, or it fails as not
 * initialized. A built vtable is one block holding its entries, thunks and descriptors, and a list
 * of live vtables decides which addresses 488 may free.
 */
#include "exCOM.h"
#include <cstdlib>
#include <cstring>
#include "exCType.h"
#include "exCallOut.h"
#include "exCallPrims.h"
#include "exCellHeap.h"
#include "exError.h"
#include "exPrimUtil.h"
#include "exVariable.h"
#include "mmAllocate.h"
#include "mmRemember.h"
#include "mmSysOop.h"
#include "ntcallback.h"
#include "ntmemory.h"
#include "prIntegerConversion.h"
#include "tPrim.h"
#include "vmPrimitive.h"
#include "vmStack.h"

int32_t comMethodClassIndex = -1, comMethodOffset = -1, comInterfaceOffset = -1;

enum { PrimErrUnsupported = 12, PrimErrNotInitialized = 24 };
// Slots of a COM method, counted from comMethodOffset. Their order is a layout shared with the
// image; ComMethodVars comes last and so is their number, 7.
enum { VarSlot, VarFlags, VarTypes, VarStructBytes, VarResultSize, VarResultClass, VarSlot1, ComMethodVars };
// Slots of one method descriptor given to 487. DescInfo is the first of a run of words whose
// length follows from the type codes.
enum { DescSelector, DescFlags, DescArgCount, DescCodes, DescInfo };
enum : uint32_t { ComCodeBytes = 16, ComReport = 0x1000 };

// The vtables alive, for primitive 488.
static uint32_t *liveVtables;
static uint32_t liveVtableCount, liveVtableCapacity;

static uint32_t fail(int index, uint32_t nArgs) { return primFailCode(primitiveError(index), nArgs); }
static oop *slots(oop o) { return slotsOf(headerOf(o)); }

uint32_t ntComByRefSize(uint32_t flags) {
  if ((flags & 5) || !(flags & (ComCallerPops | ComCalleePops))) return 0;
  return ComCodeBytes;
}

bool comIsLiveVtable(uint32_t address) {
  for (uint32_t i = 0; i < liveVtableCount; i++)
    if (liveVtables[i] == address) return true;
  return false;
}

// A negative SmallInteger is taken as its 32-bit pattern, so -1 gives 0xFFFFFFFF; other objects
// must pass the unsigned 4-byte conversion.
static bool integerOf(oop o, uint32_t *out) {
  if (isSmallInteger(o)) {
    *out = (uint32_t)smallIntegerValue(o);
    return true;
  }
  return oopToCInteger(out, o, 1, 4) != 0;
}

// The interface object's pointer variable, or 0 when it is no integer.
static bool interfacePointer(oop interface, oop *variable, uint32_t *pointer) {
  // The cast turns a negative offset into a huge unsigned value, so the slot test refuses it as
  // well.
  if (!isPointerOop(interface) || !hasPointers(headerOf(interface)) ||
      (uint32_t)comInterfaceOffset >= slotCount(headerOf(interface)))
    return false;
  *variable = slots(interface)[comInterfaceOffset];
  return integerOf(*variable, pointer);
}

// The function in slot index of the interface's vtable; false when either
// word cannot be read.
static bool vtableFunction(uint32_t pointer, int32_t index, uint32_t *function) {
  uint32_t vtable;
  // The pointer comes from the image and may lead nowhere, so both words are read with the guarded
  // copy and a short read is a refusal.
  if (index < 0 || ntMemCopyGuarded(&vtable, reinterpret_cast<const void *>((uintptr_t)pointer), 0, 4) != 4)
    return false;
  // Entries are 4 bytes wide: index 3 is read at vtable + 12.
  const void *entry = reinterpret_cast<const void *>((uintptr_t)(vtable + 4 * (uint32_t)index));
  return ntMemCopyGuarded(function, entry, 0, 4) == 4;
}

static bool reportedUnset(int32_t setting) {
  if (setting >= 0) return false;
  reportError("Attempted COM call prior to initialization", ComReport, __FILE__, __LINE__);
  return true;
}

static uint32_t comCall(oop interface, oop slotIndex, oop flags, const uint8_t *types, uint32_t typesSize,
                        int argCount, int registerArgCount, oop *stacked, oop structBytes, oop resultSize,
                        oop resultClass, oop slot1, uint32_t nArgs) {
  // The codes are those of the result, the interface pointer and each argument, so 3 arguments
  // need at least 5 bytes.
  if (!isSmallInteger(flags) || !isSmallInteger(structBytes) || !isSmallInteger(resultSize) ||
      typesSize < (uint32_t)argCount + 2)
    return fail(PrimErrBadArgument, nArgs);
  if ((smallIntegerValue(flags) & CallOutThreaded) || types[0] == CTypeNone23) return fail(PrimErrUnsupported, nArgs);
  if (reportedUnset(comInterfaceOffset)) return fail(PrimErrNotInitialized, nArgs);
  oop variable;
  uint32_t pointer, function;
  if (!isSmallInteger(slotIndex) || !interfacePointer(interface, &variable, &pointer) ||
      !vtableFunction(pointer, smallIntegerValue(slotIndex), &function))
    return fail(PrimErrBadArgument, nArgs);
  // The result object is made before the call, so that a failure to make it is reported while the
  // function has not yet run. Here 1 marks a bad argument and 0 no memory.
  oop result = callOutPreallocate(types[0], resultClass, slot1, (uint32_t)smallIntegerValue(resultSize));
  if (result == 1) return fail(PrimErrBadArgument, nArgs);
  if (!result) return fail(PrimErrNoMemory, nArgs);
  CallOutStatus status = {};
  // ntCallOut takes the result object from this global, so it is set just before the call and
  // cleared on success and failure alike.
  callOutResultObject = result;
  // A non-zero variable makes ntCallOut use function as a raw address and pass the variable as the
  // first C argument.
  oop answer = ntCallOut(smallIntegerValue(flags), variable, function, types, argCount, registerArgCount, stacked,
                         smallIntegerValue(structBytes), smallIntegerValue(resultSize), &status);
  callOutResultObject = 0;
  if (!answer) return primFailCode(errorFromCallFailure(&status), nArgs);
  return callOutAnswer(answer);
}

static uint32_t primComCall(oop receiver, uint32_t argCount, uint32_t sp) {
  oop method = primitiveMethod();
  if (reportedUnset(comMethodOffset)) return fail(PrimErrNotInitialized, argCount);
  oop klass = comMethodClassIndex > 0 ? sysOops[comMethodClassIndex] : 0;
  if (!klass || !isKindOf(method, klass)) return fail(PrimErrBadValue, argCount);
  // The sum is made in 64 bits so that it cannot wrap. An offset of 6 needs a method of at least
  // 13 slots.
  if ((uint64_t)comMethodOffset + ComMethodVars > slotCount(headerOf(method))) return fail(PrimErrBadArgument, argCount);
  const oop *v = slots(method) + comMethodOffset;
  oop types = v[VarTypes];
  if (!isPointerOop(types) || hasPointers(headerOf(types))) return fail(PrimErrBadArgument, argCount);
  return comCall(receiver, v[VarSlot], v[VarFlags], bytesOf(headerOf(types)), byteSize(headerOf(types)),
                 (int)argCount, 2, reinterpret_cast<oop *>((uintptr_t)sp), v[VarStructBytes], v[VarResultSize],
                 v[VarResultClass], v[VarSlot1], argCount);
}

static uint32_t primComCallWithArguments(oop receiver, oop interface, oop slotIndex, oop flags, oop args, oop types,
                                         oop structBytes, oop resultSize, oop resultClass, oop slot1) {
  (void)receiver;
  // The argument count of this primitive, for its failure codes; the number of C arguments is
  // count.
  const uint32_t n = 9;
  if (!isPointerOop(args) || classOf(args) != sysOops[SysOopArrayClass] || !isPointerOop(types) ||
      classOf(types) != sysOops[SysOopByteArrayClass])
    return fail(PrimErrBadArgument, n);
  uint32_t count = slotCount(headerOf(args));
  if (byteSize(headerOf(types)) != count + 2) return fail(PrimErrBadArgument, n);
  // callOutArgument expects the last argument at the lowest address, as on the stack, and counts
  // from 1. With 3 arguments it reads stacked[3] for the first, which is slot 2 of this array
  // because slots - 1 is passed, and slot 2 holds args[0].
  oop reversed = instantiateClassSize(sysOops[SysOopArrayClass], (int32_t)count);
  if (!reversed) return fail(PrimErrNoMemory, n);
  for (uint32_t i = 0; i < count; i++) {
    oop a = slots(args)[count - 1 - i];
    slots(reversed)[i] = a;
    storeCheck(reversed, a);
  }
  return comCall(interface, slotIndex, flags, bytesOf(headerOf(types)), count + 2, (int)count, 0,
                 slots(reversed) - 1, structBytes, resultSize, resultClass, slot1, n);
}

static uint32_t primSetComMethodClass(oop receiver, oop offset) {
  if (!isSmallInteger(offset)) return fail(PrimErrBadArgument, 1);
  // The registry slot is claimed once; later calls replace the class in the same slot.
  if (comMethodClassIndex < 0) {
    int32_t index = sysOopAllocateIndex();
    if (index <= 0) return fail(PrimErrNoMemory, 1);
    comMethodClassIndex = index;
  }
  sysOopAtPut(receiver, (uint32_t)comMethodClassIndex);
  comMethodOffset = smallIntegerValue(offset);
  return receiver;
}

static uint32_t primSetInterfaceOffset(oop receiver, oop offset) {
  if (!isSmallInteger(offset)) return fail(PrimErrBadArgument, 1);
  comInterfaceOffset = smallIntegerValue(offset);
  return receiver;
}

// The information words a code needs in a vtable entry's descriptor.
static uint32_t infoCount(uint32_t code) {
  // For the codes with words, the first two are handles that primFreeVtable releases; the third
  // word of a structure is not released.
  switch (code) {
  case 11: case 12: case 13: case 19: case 20: case 21: case 22: return 2;
  case CTypeStruct: return 3;
  default: return 0;
  }
}

// One method descriptor checked: its codes, and the bytes of its area.
static uint32_t methodAreaBytes(oop d) {
  if (!isPointerOop(d) || classOf(d) != sysOops[SysOopArrayClass] || slotCount(headerOf(d)) < DescInfo + 1) return 0;
  const oop *s = slots(d);
  oop codes = s[DescCodes];
  if (!isSmallInteger(s[DescSelector]) || !isSmallInteger(s[DescFlags]) || !isSmallInteger(s[DescArgCount]) ||
      !isPointerOop(codes) || classOf(codes) != sysOops[SysOopByteArrayClass] ||
      !ntComByRefSize((uint32_t)smallIntegerValue(s[DescFlags])))
    return 0;
  uint32_t size = byteSize(headerOf(codes));
  // The argument count names the codes after the result code, exactly.
  if (size < 1 || (uint32_t)smallIntegerValue(s[DescArgCount]) != size - 1) return 0;
  const uint8_t *c = bytesOf(headerOf(codes));
  uint32_t info = 0;
  for (uint32_t i = 0; i < size; i++) {
    if (c[i] == CTypeNone14 || c[i] == CTypePointerUnsized || c[i] == CTypeNone23) return 0;
    info += infoCount(c[i]);
  }
  // The words must match the codes exactly: one structure and one code 12 need 3 + 2 = 5, which
  // makes a descriptor of 9 slots.
  if (slotCount(headerOf(d)) - DescInfo != info) return 0;
  // Checked here so that primBuildVtable can ignore the answer of integerOf when it copies these
  // words.
  for (uint32_t i = 0; i < info; i++) {
    uint32_t w;
    if (!integerOf(s[DescInfo + i], &w)) return 0;
  }
  // The area is the flags word, the thunk code and the descriptor; 0 tells the caller to refuse
  // the whole vtable.
  uint32_t descriptor = ntCallbackDescriptorBytes(size - 1, c[0], c + 1);
  return descriptor ? 4 + ComCodeBytes + descriptor : 0;
}

static bool rememberVtable(uint32_t address) {
  if (liveVtableCount == liveVtableCapacity) {
    // Room starts at 16 entries and doubles. When realloc fails the old list stays valid and
    // unchanged.
    uint32_t capacity = liveVtableCapacity ? 2 * liveVtableCapacity : 16;
    uint32_t *grown = static_cast<uint32_t *>(realloc(liveVtables, capacity * sizeof *grown));
    if (!grown) return false;
    liveVtables = grown;
    liveVtableCapacity = capacity;
  }
  liveVtables[liveVtableCount++] = address;
  return true;
}

// Works in two passes: the first checks every descriptor and adds up the sizes, the second fills
// the block and needs no more checks. The block is the entry count, n entry words, then one area
// for each method.
static uint32_t primBuildVtable(oop receiver, oop descriptors) {
  (void)receiver;
  if (!isPointerOop(descriptors) || classOf(descriptors) != sysOops[SysOopArrayClass]) return fail(PrimErrBadArgument, 1);
  uint32_t n = slotCount(headerOf(descriptors));
  if (n == 0) return fail(PrimErrBadArgument, 1);
  uint64_t total = 4 + 4 * (uint64_t)n;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t bytes = methodAreaBytes(slots(descriptors)[i]);
    if (!bytes) return fail(PrimErrBadArgument, 1);
    total += bytes;
  }
  if (total > CellMaximum - 8) return fail(PrimErrNoMemory, 1);
  uint8_t *block = static_cast<uint8_t *>(execHeapAlloc((uint32_t)total));
  if (!block) return fail(PrimErrNoMemory, 1);
  memset(block, 0, (size_t)total);
  uint32_t *words = reinterpret_cast<uint32_t *>(block);
  words[0] = n;
  uint8_t *area = block + 4 + 4 * n;
  for (uint32_t i = 0; i < n; i++) {
    const oop *s = slots(slots(descriptors)[i]);
    oop codes = s[DescCodes];
    uint32_t size = byteSize(headerOf(codes));
    uint32_t flags = (uint32_t)smallIntegerValue(s[DescFlags]);
    // The flags word sits directly before the code, outside the 16 bytes that the entry points at.
    memcpy(area, &flags, 4);
    uint8_t *code = area + 4;
    uint8_t *d = code + ComCodeBytes;
    uint32_t selector = (uint32_t)smallIntegerValue(s[DescSelector]), count = size - 1;
    memcpy(d, &selector, 4);
    memcpy(d + 4, &count, 4);
    memcpy(d + 8, bytesOf(headerOf(codes)), size);
    // The information words start at the next multiple of 4 after the codes: 3 codes end at 11, so
    // the words begin at 12. primFreeVtable repeats this sum and must stay in step.
    uint32_t *info = reinterpret_cast<uint32_t *>(d + ((8 + size + 3) & ~3u));
    for (uint32_t k = DescInfo; k < slotCount(headerOf(slots(descriptors)[i])); k++) integerOf(s[k], info++);
    ntMakeCallbackThunk(code, flags, d);
    words[1 + i] = (uint32_t)(uintptr_t)code;
    // The next area starts right after the last information word, so the size counted by
    // methodAreaBytes must cover all that was written.
    area = reinterpret_cast<uint8_t *>(info);
  }
  // C sees the address after the count word, so the count lies at vtable - 4.
  uint32_t vtable = (uint32_t)(uintptr_t)(block + 4);
  oop answer = uint64ToInteger(vtable, 0);
  // Nothing has been handed to the image yet, so on failure the block can simply be freed.
  if (!answer || !rememberVtable(vtable)) {
    execHeapFree(block);
    return fail(PrimErrNoMemory, 1);
  }
  return answer;
}

static uint32_t primFreeVtable(oop receiver, oop address) {
  uint32_t vtable;
  // Being in the live list must be proved before vtable - 4 is read, and it also makes a second
  // free of the same vtable fail.
  if (!integerOf(address, &vtable) || !comIsLiveVtable(vtable)) return fail(PrimErrBadArgument, 1);
  const uint32_t *words = reinterpret_cast<const uint32_t *>((uintptr_t)(vtable - 4));
  for (uint32_t i = 0, n = words[0]; i < n; i++) {
    const uint8_t *d = reinterpret_cast<const uint8_t *>((uintptr_t)(words[1 + i] + ComCodeBytes));
    uint32_t selector, count;
    memcpy(&selector, d, 4);
    memcpy(&count, d + 4, 4);
    handleTableRelease(selector);
    // Here count leaves out the result code, hence 9 where the builder has 8 + size: a count of 2
    // gives 12 again.
    const uint32_t *info = reinterpret_cast<const uint32_t *>(d + ((9 + count + 3) & ~3u));
    for (uint32_t k = 0; k <= count; k++) {
      uint32_t words = infoCount(d[8 + k]);
      if (words) {
        handleTableRelease(info[0]);
        handleTableRelease(info[1]);
      }
      info += words;
    }
  }
  // The last entry fills the gap, so the list keeps no order.
  for (uint32_t i = 0; i < liveVtableCount; i++)
    if (liveVtables[i] == vtable) liveVtables[i] = liveVtables[--liveVtableCount];
  execHeapFree(reinterpret_cast<void *>((uintptr_t)(vtable - 4)));
  return receiver;
}

void registerComPrimitives() {
  tPrimDefine(338, (const void *)primSetComMethodClass, 1);
  tPrimDefine(339, (const void *)primSetInterfaceOffset, 1);
  tPrimDefine(389, (const void *)primComCallWithArguments, 9);
  // Registered as external because it takes the argument count and stack pointer in place of a
  // fixed list of arguments.
  tPrimDefineExternal(390, (const void *)primComCall);
  tPrimDefine(487, (const void *)primBuildVtable, 1);
  tPrimDefine(488, (const void *)primFreeVtable, 1);
}
