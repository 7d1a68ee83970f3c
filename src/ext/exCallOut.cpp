// Call-out marshalling: each argument is converted by its C type code into
// the argument area, the function is called and its result converted by the
// result code.
#include "exCallOut.h"
#include <cerrno>
#include <cstring>
#include "exCString.h"
#include "exCType.h"
#include "exThapi.h"
#include "vmStack.h"
#include "hostError.h"
#include "mmRemember.h"
#include "mmScheduler.h"
#include "mmSysOop.h"
#include "ntcallout.h"
#include "prFloat.h"
#include "prIntegerConversion.h"
#include "mmIndexed.h"

// Input to ntCallOut: the result object its caller allocated beforehand, checked by
// resultObjectFits before the function runs.
oop callOutResultObject;
// Registry slots of the structure class (0), the four pointer classes (1 to 4) and the memory
// holder class (5). While one is -1, callOutClass answers 0 for it.
int32_t callOutClassIndexes[6] = {-1, -1, -1, -1, -1, -1};
uint32_t catchExternalCallErrors = 1;

enum { StructureClass = 0, MemoryHolderClass = 5 };
// Areas above this are refused: the area lives on the native stack.
const uint64_t MaxArgumentArea = 1u << 20;

static oop callOutClass(int which) {
  int32_t i = callOutClassIndexes[which];
  return i >= 0 && (uint32_t)i < sysOopSize() ? sysOops[i] : 0;
}


// An unset class matches nothing, so its rule is simply skipped.
static bool inheritsFromClass(oop klass, oop target) { return target && inheritsFrom(klass, target); }

// A SmallInteger's value, a Character's code, else a C integer of 4 bytes.
static bool integerWord(oop value, int isUnsigned, uint32_t *out) {
  if (isSmallInteger(value)) {
    *out = (uint32_t)smallIntegerValue(value);
    return true;
  }
  if (isCharacter(value)) {
    *out = characterValue(value);
    return true;
  }
  return oopToCInteger(out, value, isUnsigned, 4) != 0;
}

// An object of one of the four pointer classes gives its slot 0; a memory
// holder the body of its slot-0 byte object; nil 0.
static int32_t pointerObjectValue(oop value, bool byteRules, uint32_t *out) {
  // The exact class is compared first, and the superclass walk happens only when that fails. Nil
  // takes the place of unset classes in the walk.
  oop k = classOf(value);
  oop p1 = callOutClass(1), p2 = callOutClass(2), p3 = callOutClass(3), p4 = callOutClass(4);
  bool pointerClass = (p2 && k == p2) || (p1 && k == p1) || (p3 && k == p3);
  if (!pointerClass) {
    oop n = nilObject();
    pointerClass = inheritsFromAnyOf4(k, p2 ? p2 : n, p1 ? p1 : n, p3 ? p3 : n, p4 ? p4 : n);
  }
  const ObjectHeader *h = headerOf(value);
  if (pointerClass) {
    // A pointer object without slots, or with something in slot 0 that is no integer, is refused
    // rather than passed as null.
    if (slotCount(h) < 1) return 0;
    return integerWord(slotsOf(h)[0], 1, out) ? 1 : 0;
  }
  oop holder = callOutClass(MemoryHolderClass);
  if (holder && inheritsFromClass(k, holder)) {
    oop bytes = slotCount(h) >= 1 ? slotsOf(h)[0] : nilObject();
    if (isByteObject(bytes) && inheritsFromClass(classOf(bytes), sysOops[SysOopCDataClass])) {
      *out = headerOf(bytes)->dataPtr;
      return 1;
    }
    // A holder without a C data body is refused under the ordinary rules but passed as a null
    // pointer under the byte rules.
    if (!byteRules) return 0;
    *out = 0;
    return 1;
  }
  if (value == nilObject()) {
    *out = 0;
    return 1;
  }
  return 0;
}

// Finds the address or integer that C gets for a pointer argument. With byteRules, used for code
// 19, immediates are refused and a byte object gives its body address as it is; without them,
// immediates and integers give their value and strings a terminated form. The answer is 1, 0 for a
// refusal, or CallOutImmutable.
int32_t callOutPointerValue(oop value, bool byteRules, uint32_t *out) {
  if (isImmediate(value)) {
    if (byteRules) return 0;
    return integerWord(value, 1, out) ? 1 : 0;
  }
  const ObjectHeader *h = headerOf(value);
  if (hasPointers(h)) return pointerObjectValue(value, byteRules, out);
  oop k = classOf(value);
  oop cString = sysOops[stringClassIndex];
  oop twoByte = sysOops[SysOopTwoByteStringClass];
  if (byteRules) {
    *out = h->dataPtr;
  } else if (inheritsFromAnyOf3(k, sysOops[SysOopByteStringClass], cString, twoByte)) {
    *out = stringToCString(value);
    if (*out == 0) return 0;
  } else if (!oopToCInteger(out, value, 1, 4)) {
    *out = h->dataPtr;
  }
  // Only the object's own body is protected. An immutable string that had to be copied gives
  // another address and passes.
  if (isImmutableHeader(h) && *out == h->dataPtr) return CallOutImmutable;
  return 1;
}

// Whether stringToCString would hand C a copy instead of the body.
static bool stringNeedsCopy(oop string) {
  const ObjectHeader *h = headerOf(string);
  oop k = classOf(string);
  if (k != sysOops[stringClassIndex] &&
      inheritsFromAnyOf2(k, sysOops[SysOopByteStringClass], sysOops[SysOopTwoByteStringClass]))
    return true;
  // Padding can take the terminator unless the size is a multiple of 4: 7 bytes need no copy, 8
  // need one when the last is not 0, and an empty string needs one. The test must agree with
  // stringToCString.
  uint32_t n = byteSize(h);
  return n % 4 == 0 && (n == 0 || bytesOf(h)[n - 1] != 0);
}

// Moves the body that the pointer rules would hand C to fixed space,
// since C keeps using it after the engine goes on.  False when it cannot
// be moved, or when a String would need a terminated copy.
static bool fixArgumentBody(oop value, bool byteRules) {
  // Immediates have no body to move, so they pass here and are judged by callOutPointerValue.
  if (!isPointerOop(value)) return true;
  const ObjectHeader *h = headerOf(value);
  oop bytes = 0;
  uint32_t ignored;
  if (!hasPointers(h)) {
    // An object that converts to an integer is passed by value, so its body may stay where it is.
    if (byteRules || !oopToCInteger(&ignored, value, 1, 4)) bytes = value;
  } else if (oop holder = callOutClass(MemoryHolderClass); holder && inheritsFromClass(classOf(value), holder) &&
             slotCount(h) >= 1) {
    oop b = slotsOf(h)[0];
    if (isByteObject(b) && inheritsFromClass(classOf(b), sysOops[SysOopCDataClass])) bytes = b;
  }
  if (!bytes) return true;
  oop k = classOf(bytes);
  bool string = !byteRules && inheritsFromAnyOf3(k, sysOops[SysOopByteStringClass], sysOops[stringClassIndex],
                                                 sysOops[SysOopTwoByteStringClass]);
  // A terminated copy would be an ordinary new object that could not be relied on to stay in
  // place, so such a string is refused.
  return !(string && stringNeedsCopy(bytes)) && moveBytesToFixedSpace(bytes);
}

// For an address that C keeps. The body is fixed first, since moving it later would make the
// address stale; an immutable body counts as success here.
int32_t callOutStoredPointerValue(oop value, uint32_t *out) {
  return fixArgumentBody(value, false) && callOutPointerValue(value, false, out) != 0;
}

// The argument area being filled.
struct Marshal {
  // The next free byte; put moves it on by whole words.
  uint8_t *cursor;
  uint8_t *limit;   // the end of the room for arguments
  bool threaded;    // bodies handed over go to fixed space; no raw oops
};

static bool put(Marshal *m, const void *bytes, uint32_t n) {
  // Every value fills whole 4-byte words with zero padding: 5 bytes take 8. Too little room writes
  // nothing and leaves the cursor alone.
  uint32_t room = (n + 3) & ~3u;
  if ((uint64_t)(m->limit - m->cursor) < room) return false;
  memset(m->cursor, 0, room);
  memcpy(m->cursor, bytes, n);
  m->cursor += room;
  return true;
}

static bool putWord(Marshal *m, uint32_t w) { return put(m, &w, 4); }
static bool putLong(Marshal *m, uint64_t v) { return put(m, &v, 8); }

// Converters answer 1, 0 for a bad argument, or CallOutImmutable.
typedef int32_t (*ArgumentConverter)(Marshal *m, oop value);

// Serves the 8, 16 and 32-bit signed codes alike. There is no check against the narrower widths,
// so 300 under code 0 is stored as the full word 300.
static int32_t signedArgument(Marshal *m, oop value) {
  uint32_t w;
  return integerWord(value, 0, &w) && putWord(m, w);
}

// Differs from signedArgument only for integer objects that are not immediate; SmallInteger -1 is
// stored as 0xFFFFFFFF.
static int32_t unsignedArgument(Marshal *m, oop value) {
  uint32_t w;
  return integerWord(value, 1, &w) && putWord(m, w);
}

// Gives the value in both widths so that each caller stores its own. A Float's 4 bytes are copied
// unchanged to narrow, and no conversion touches them on the way to a float argument.
static bool floatingValue(oop value, double *out, float *narrow) {
  if (isSmallInteger(value) || isCharacter(value)) {
    int32_t v = isSmallInteger(value) ? smallIntegerValue(value) : (int32_t)characterValue(value);
    *out = v;
    *narrow = (float)v;
    return true;
  }
  if (!isPointerOop(value)) return false;
  oop k = classOf(value);
  const ObjectHeader *h = headerOf(value);
  if (k == sysOops[SysOopFloatClass] && !hasPointers(h) && byteSize(h) >= 4) {
    memcpy(narrow, bytesOf(h), 4);
    *out = *narrow;
    return true;
  }
  if (k == sysOops[SysOopDoubleClass] && !hasPointers(h) && byteSize(h) >= 8) {
    *out = fetchDouble(value);
    *narrow = (float)*out;
    return true;
  }
  return false;
}

static int32_t floatArgument(Marshal *m, oop value) {
  double d;
  float f;
  return floatingValue(value, &d, &f) && put(m, &f, 4);
}

static int32_t doubleArgument(Marshal *m, oop value) {
  double d;
  float f;
  return floatingValue(value, &d, &f) && put(m, &d, 8);
}

static int32_t pointerArgument(Marshal *m, oop value) {
  uint32_t w;
  // Fixing comes before the address is taken, because a move changes the address.
  if (m->threaded && !fixArgumentBody(value, false)) return 0;
  int32_t r = callOutPointerValue(value, false, &w);
  // Passes CallOutImmutable through, so that ntCallOut can report it apart from a bad argument.
  if (r != 1) return r;
  return putWord(m, w);
}

static int32_t bytesArgument(Marshal *m, oop value) {
  uint32_t w;
  if (m->threaded && !fixArgumentBody(value, true)) return 0;
  int32_t r = callOutPointerValue(value, true, &w);
  if (r != 1) return r;
  return putWord(m, w);
}

// A threaded call goes on while the engine runs, so an object reference in its area could go
// stale.
static int32_t oopArgument(Marshal *m, oop value) { return !m->threaded && putWord(m, value); }

// The structure is passed by value: the whole byte object in slot 0 is copied into the area. Its
// size is not compared with a declared one; put refuses it when the room is too small.
static int32_t structArgument(Marshal *m, oop value) {
  oop k = callOutClass(StructureClass);
  if (!isPointerOop(value) || !k || !inheritsFromClass(classOf(value), k)) return 0;
  const ObjectHeader *h = headerOf(value);
  if (!hasPointers(h) || slotCount(h) < 1) return 0;
  oop bytes = slotsOf(h)[0];
  if (!isByteObject(bytes)) return 0;
  return put(m, bytesOf(headerOf(bytes)), byteSize(headerOf(bytes)));
}

static int32_t longArgument(Marshal *m, oop value) {
  uint64_t v;
  if (isSmallInteger(value)) {
    // The signed step in between extends the sign, so -1 becomes eight bytes of 0xFF rather than
    // 0x00000000FFFFFFFF.
    v = (uint64_t)(int64_t)smallIntegerValue(value);
  } else if (isCharacter(value)) {
    v = characterValue(value);
  } else if (!oopToCInteger(&v, value, 0, 8)) {
    return 0;
  }
  return putLong(m, v);
}

static int32_t booleanArgument(Marshal *m, oop value) {
  // Only the two boolean objects are accepted; integers and nil are refused. The codes up to 32
  // bits all fill one word with 0 or 1.
  if (value != trueObject() && value != falseObject()) return 0;
  return putWord(m, value == trueObject());
}

static int32_t boolean64Argument(Marshal *m, oop value) {
  if (value != trueObject() && value != falseObject()) return 0;
  return putLong(m, value == trueObject());
}

static int32_t refusedArgument(Marshal *, oop) { return 0; }

// Indexed by type code. Codes 31 to 33 are for results only and lie past the end, so ntCallOut
// must check the code before it looks here.
static const ArgumentConverter argumentConverters[CTypeLastArgument + 1] = {
    signedArgument, unsignedArgument, signedArgument, unsignedArgument,        // 0-3
    signedArgument, unsignedArgument, signedArgument, unsignedArgument,        // 4-7
    floatArgument, doubleArgument, doubleArgument,                             // 8-10
    pointerArgument, pointerArgument, pointerArgument,                         // 11-13
    refusedArgument, oopArgument, pointerArgument, structArgument,             // 14-17
    refusedArgument, bytesArgument, pointerArgument, pointerArgument,          // 18-21
    pointerArgument, refusedArgument, longArgument, longArgument,              // 22-25
    booleanArgument, booleanArgument, booleanArgument, booleanArgument,        // 26-29
    boolean64Argument,                                                         // 30
};

// The result of a call, its code and where its value goes.
struct CallResult {
  NativeCallResult raw;
  uint32_t code;
  uint32_t resultSize;
  const uint8_t *hiddenResult;   // where the callee wrote a structure, or null
  CallOutStatus *status;
  oop object;                    // the pre-allocated result object
};

typedef oop (*ResultConverter)(CallResult *r);

static oop smallResult(CallResult *r) {
  // The callee may leave anything in the upper bits, so only the code's own width is used:
  // 0xFFFFFFFF gives -1 for code 0 and 255 for code 1.
  uint32_t v = r->raw.eax;
  switch (r->code) {
  case CTypeInt8: return smallIntegerOop((int8_t)v);
  case CTypeUInt8: return smallIntegerOop((uint8_t)v);
  case CTypeInt16: return smallIntegerOop((int16_t)v);
  default: return smallIntegerOop((uint16_t)v);
  }
}

// Makes a failed integer allocation visible as CallOutNoMemory, as a plain 0 answer would not tell
// the caller why.
static oop integerOrNoMemory(CallResult *r, oop o) {
  if (!o) r->status->code = (oop)CallOutNoMemory;
  return o;
}

static oop signedResult(CallResult *r) {
  // The high word repeats the sign, so 0xFFFFFFFE becomes -2 and not 4294967294.
  return integerOrNoMemory(r, int64ToInteger(r->raw.eax, (int32_t)r->raw.eax < 0 ? 0xFFFFFFFF : 0));
}

static oop unsignedResult(CallResult *r) { return integerOrNoMemory(r, uint64ToInteger(r->raw.eax, 0)); }

static oop floatResult(CallResult *r) {
  // The result comes back as a floating register value and is narrowed into the body of the object
  // allocated beforehand.
  float f = (float)r->raw.st0;
  memcpy(bytesOf(headerOf(r->object)), &f, 4);
  return r->object;
}

static oop doubleResult(CallResult *r) {
  storeDouble(r->raw.st0, r->object);
  return r->object;
}

static oop pointerResult(CallResult *r) {
  oop value = uint64ToInteger(r->raw.eax, 0);
  if (!value) return integerOrNoMemory(r, 0);
  slotsOf(headerOf(r->object))[0] = value;
  // The result object may be older than the new integer, so the store has to be reported to the
  // memory manager.
  storeCheck(r->object, value);
  return r->object;
}

static oop oopResult(CallResult *r) { return r->raw.eax; }

// Every structure comes back through the hidden pointer (the platform ABI).
static oop structResult(CallResult *r) {
  // resultObjectFits has already proved that slot 0 holds a byte object of at least resultSize
  // bytes.
  memcpy(bytesOf(headerOf(slotsOf(headerOf(r->object))[0])), r->hiddenResult, r->resultSize);
  return r->object;
}

static oop voidResult(CallResult *) { return nilObject(); }

static oop longResult(CallResult *r) {
  oop o = r->code == CTypeInt64 ? int64ToInteger(r->raw.eax, r->raw.edx) : uint64ToInteger(r->raw.eax, r->raw.edx);
  return integerOrNoMemory(r, o);
}

static oop booleanResult(CallResult *r) {
  // Bits beyond the code's width must not count: 0x100 is false for code 26 but true for code 27.
  // For 64 bits a value in either half makes it true.
  uint32_t v = r->raw.eax;
  switch (r->code) {
  case CTypeBool8: v &= 0xFF; break;
  case CTypeBool16: v &= 0xFFFF; break;
  case CTypeBool64: v |= r->raw.edx; break;
  default: break;
  }
  return booleanObject(v != 0);
}

static oop statusResult(CallResult *r) {
  // Zero and positive statuses are ordinary answers; a negative one is kept in status for the
  // caller.
  if ((int32_t)r->raw.eax < 0) {
    r->status->code = (oop)CallOutNegativeStatus;
    r->status->value = r->raw.eax;
    return 0;
  }
  return signedResult(r);
}

static oop errnoCheckedResult(CallResult *r) {
  if (r->raw.eax == 0xFFFFFFFF) {
    r->status->code = (oop)CallOutFunctionFailed;
    // The error number is stored negated: errno 2 is kept as 0xFFFFFFFE.
    r->status->value = (uint32_t)-errno;
    return 0;
  }
  return unsignedResult(r);
}

// The last error when the callee set one, else the Windows number of
// errno (both were cleared before the call).
static uint32_t lastErrorOfCall() {
  DWORD error = GetLastError();
  return error ? error : errno ? hostErrorFromErrno(errno) : 0;
}

// The detail of a zero: the call's last error.
static oop zeroCheckedResult(CallResult *r) {
  if (r->raw.eax == 0) {
    r->status->code = (oop)CallOutFunctionFailed;
    r->status->value = lastErrorOfCall();
    return 0;
  }
  return unsignedResult(r);
}

// Indexed by result code. A null entry marks a code that cannot be a result, and each user tests
// for it before calling.
static const ResultConverter resultConverters[CTypeLastResult + 1] = {
    smallResult, smallResult, smallResult, smallResult,                 // 0-3
    signedResult, unsignedResult, signedResult, unsignedResult,         // 4-7
    floatResult, doubleResult, doubleResult,                            // 8-10
    pointerResult, pointerResult, pointerResult,                        // 11-13
    nullptr, oopResult, pointerResult, structResult,                    // 14-17
    voidResult, pointerResult, pointerResult, pointerResult,            // 18-21
    pointerResult, nullptr, longResult, longResult,                     // 22-25
    booleanResult, booleanResult, booleanResult, booleanResult,         // 26-29
    booleanResult, statusResult, errnoCheckedResult, zeroCheckedResult, // 30-33
};

static bool hasBytes(oop o, uint32_t n) { return isByteObject(o) && byteSize(headerOf(o)) >= n; }

// Whether the pre-allocated result object can take a result of this code.
static bool resultObjectFits(oop r, uint32_t code, int resultSize) {
  // The pointer codes need a slot for the address, the floating codes a body to write into and a
  // structure a byte object in slot 0. The remaining codes make no use of the object, so anything
  // fits.
  switch (code) {
  case CTypeFloat: return hasBytes(r, 4);
  case CTypeDouble:
  case CTypeDoubleUnsized: return hasBytes(r, 8);
  case CTypePointer16: case CTypePointer: case CTypeCString: case CTypePointerUnsized:
  case CTypeBytes: case CTypePointer20: case CTypePointer21: case CTypePointer22:
    return isPointerOop(r) && hasPointers(headerOf(r)) && slotCount(headerOf(r)) >= 1;
  case CTypeStruct:
    return isPointerOop(r) && hasPointers(headerOf(r)) && slotCount(headerOf(r)) >= 1 &&
           hasBytes(slotsOf(headerOf(r))[0], (uint32_t)resultSize);
  default: return true;
  }
}

// Finds argument j, counted from 0; the last registerArgCount arguments are kept in the current
// stack record and the others in memory, last one lowest. With 5 arguments and 2 in registers, j =
// 0 reads stackedArgs[3], j = 2 stackedArgs[1], j = 3 arg[0] and j = 4 arg[1].
oop callOutArgument(int j, int argCount, int registerArgCount, oop *stackedArgs) {
  int k = (argCount - registerArgCount > 0 ? argCount - registerArgCount : 0) - j;
  return k >= 1 ? stackedArgs[k] : currentStack->arg[-k];
}

static bool functionAddress(oop function, uint32_t *out) {
  if (isSmallInteger(function)) {
    *out = (uint32_t)smallIntegerValue(function);
    return true;
  }
  return oopToCInteger(out, function, 1, 4) != 0;
}

// Checks the codes, fills an argument area, then either calls the function and converts its
// result, or hands the area to a thread and answers that thread's semaphore. In the failure paths
// here the answer is 0 and status holds the reason.
oop ntCallOut(int flags, oop interface, oop function, const uint8_t *typeDescriptor, int argCount,
              int registerArgCount, oop *stackedArgs, int structArgBytes, int resultSize, CallOutStatus *status) {
  if (flags & CallOutRefused) {
    status->code = (oop)CallOutUnsupported;
    return 0;
  }
  uint32_t address;
  // With an interface the caller has already looked up the function, so the word is an address and
  // not an object.
  if (interface) {
    address = function;
  } else if (!functionAddress(function, &address)) {
    status->code = (oop)CallOutBadFunction;
    return 0;
  }
  uint32_t code = typeDescriptor[0];
  bool threaded = flags & CallOutThreaded;
  // The result side is checked in full before the call, because a refusal afterwards could not
  // undo what the function did.
  if (code > CTypeLastResult || !resultConverters[code] || (threaded && code == CTypeOop) || argCount < 0 ||
      structArgBytes < 0 || resultSize < 0 || !resultObjectFits(callOutResultObject, code, resultSize)) {
    status->code = (oop)CallOutUnsupported;
    return 0;
  }
  // An upper bound: structures and result rounded up to words, 4 bytes more, and 8 for each
  // argument, the widest simple value. Two arguments and a 10-byte result give 0 + 12 + 4 + 16 =
  // 32. The sum is in 64 bits so that it cannot wrap.
  uint64_t areaBytes = ((uint64_t)structArgBytes + 3) / 4 * 4 + ((uint64_t)resultSize + 3) / 4 * 4 + 4 +
                       8 * (uint64_t)argCount;
  if (areaBytes > MaxArgumentArea) {
    status->code = (oop)CallOutUnsupported;
    return 0;
  }
  uint8_t *area;
  tinfo *t = nullptr;
  if (threaded) {
    if (!thapiReady()) {
      status->code = (oop)CallOutUnsupported;
      return 0;
    }
    uint32_t need = (uint32_t)(areaBytes > (uint64_t)resultSize ? areaBytes : (uint64_t)resultSize) + 40;
    int32_t claimed = thapiAcquireThread(slotsOf(headerOf(sysOops[SysOopScheduler]))[SchedActiveProcess], need, &t);
    if (claimed < 0) {
      status->code = (oop)claimed;
      return 0;
    }
    // The area must outlast this function when a thread makes the call, so it lies in the thread's
    // block.
    area = t->block->arguments;
  } else {
    // This memory is gone when the function returns, so the result must be converted before that,
    // as a structure result still lies in it.
    area = static_cast<uint8_t *>(__builtin_alloca((uint32_t)areaBytes));
  }
  // The result room lies at the end of the area, past the arguments.
  uint8_t *resultRoom = area + areaBytes - ((uint32_t)resultSize + 3) / 4 * 4;
  Marshal m = {area, resultRoom, threaded};
  bool hidden = code == CTypeStruct;
  if (hidden) putWord(&m, (uint32_t)(uintptr_t)resultRoom);
  // The interface counts as C argument 0 and uses typeDescriptor[1], so the first real argument
  // then takes its code from typeDescriptor[2].
  int cArgs = argCount + (interface ? 1 : 0);
  for (int i = 0; i < cArgs; i++) {
    oop value = interface && i == 0 ? interface
                                    : callOutArgument(i - (interface ? 1 : 0), argCount, registerArgCount, stackedArgs);
    uint32_t argCode = typeDescriptor[1 + i];
    int32_t r = argCode <= CTypeLastArgument ? argumentConverters[argCode](&m, value) : 0;
    if (r != 1) {
      // A claimed thread has to be given up here, since no call will follow.
      if (t) clearProcessThreadEntries(t);
      status->code = (oop)(r == CallOutImmutable ? CallOutImmutable : CallOutBadArgument);
      // The position counts from 1 and includes the interface when there is one.
      status->value = (uint32_t)i + 1;
      return 0;
    }
  }
  if (threaded) {
    ThreadedCallBlock *b = t->block;
    // All the fields must be set before wakeThread, because ntThreadedCall reads them once the
    // thread runs.
    b->function = address;
    b->resultCode = (uint8_t)code;
    b->faulted = 0;
    b->resultSize = (uint32_t)resultSize;
    // The whole area is recorded and not just the part filled, since ntConvertResult finds the
    // result room by counting back from its end.
    b->argumentBytes = (uint32_t)areaBytes;
    wakeThread(t);
    return thapiSemaphoreOf(t);
  }
  bool popsFloat = code == CTypeFloat || code == CTypeDouble || code == CTypeDoubleUnsized;
  CallResult result = {};
  NativeCallFault fault;
  // Cleared after the arguments are converted and right before the call, so that an older error is
  // not reported as the callee's.
  errno = 0;
  SetLastError(0);
  // Only the bytes actually filled are passed, not the upper bound.
  if (!ntCallNative(address, area, (uint32_t)(m.cursor - area), popsFloat, catchExternalCallErrors != 0, &result.raw,
                    &fault)) {
    status->code = (oop)CallOutException;
    status->value = fault.code;
    status->value2 = fault.address;
    return 0;
  }
  result.code = code;
  result.resultSize = (uint32_t)resultSize;
  result.hiddenResult = hidden ? resultRoom : nullptr;
  result.status = status;
  result.object = callOutResultObject;
  return resultConverters[code](&result);
}

// Bytes of the raw result that a threaded call keeps, by result code.
static uint32_t rawResultBytes(uint32_t code) {
  switch (code) {
  case CTypeInt8: case CTypeUInt8: case CTypeBool8: return 1;
  case CTypeInt16: case CTypeUInt16: case CTypeBool16: return 2;
  case CTypeDouble: case CTypeDoubleUnsized: case CTypeInt64: case CTypeUInt64: case CTypeBool64: return 8;
  // A structure already lies in the result room, so nothing is kept at the start of the area.
  case CTypeStruct: return 0;
  default: return 4;
  }
}

// The thread's side of a threaded call. It creates no objects: it leaves raw bytes and an error
// value in the block, and ntConvertResult turns them into an object later.
void ntThreadedCall(tinfo *t) {
  ThreadedCallBlock *b = t->block;
  uint32_t code = b->resultCode;
  if (code > CTypeLastResult || !resultConverters[code] || code == CTypeOop) return;
  bool popsFloat = code == CTypeFloat || code == CTypeDouble || code == CTypeDoubleUnsized;
  b->faulted = 0;
  NativeCallResult raw = {};
  NativeCallFault fault;
  errno = 0;
  SetLastError(0);
  if (!ntCallNative(b->function, b->arguments, b->argumentBytes, popsFloat, catchExternalCallErrors != 0, &raw,
                    &fault)) {
    // A fault leaves its code and address in the first 8 bytes of the area, where a result would
    // be; the faulted flag tells them apart.
    memcpy(b->arguments, &fault.code, 4);
    memcpy(b->arguments + 4, &fault.address, 4);
    b->errorValue = GetLastError();
    b->faulted = 1;
    return;
  }
  uint8_t bytes[8];
  if (code == CTypeFloat) {
    float f = (float)raw.st0;
    memcpy(bytes, &f, 4);
  } else if (popsFloat) {
    memcpy(bytes, &raw.st0, 8);
  } else {
    // The low word goes first, so taking the first 1, 2 or 4 bytes keeps the low-order part of the
    // result.
    memcpy(bytes, &raw.eax, 4);
    memcpy(bytes + 4, &raw.edx, 4);
  }
  // The arguments are no longer needed after the call, so the result overwrites their start.
  memcpy(b->arguments, bytes, rawResultBytes(code));
  // Taken here because errno and the last error belong to the thread that made the call and cannot
  // be read from another one.
  b->errorValue = code == CTypeStatus ? raw.eax : code == CTypeErrnoChecked ? (uint32_t)-errno : lastErrorOfCall();
}

// Finishes a threaded call: rebuilds the raw result from the block and sends it through the same
// converters as a direct call.
oop ntConvertResult(tinfo *t, CallOutStatus *status, oop resultObject) {
  ThreadedCallBlock *b = t->block;
  uint32_t code = b->resultCode;
  if (b->faulted) {
    memcpy(&status->value, b->arguments, 4);
    memcpy(&status->value2, b->arguments + 4, 4);
    status->code = (oop)CallOutException;
    return 0;
  }
  // Set in advance for the refusals below and not reset on success, so the caller must go by the
  // answer and not by status.
  status->code = (oop)CallOutFunctionFailed;
  status->value = b->errorValue;
  if (code > CTypeLastResult || !resultConverters[code] || code == CTypeOop ||
      !resultObjectFits(resultObject, code, (int)b->resultSize))
    return 0;
  CallResult result = {};
  uint32_t n = rawResultBytes(code);
  uint8_t bytes[8] = {};
  memcpy(bytes, b->arguments, n > 8 ? 8 : n);
  if (code == CTypeFloat) {
    float f;
    memcpy(&f, bytes, 4);
    // Widened again because floatResult expects the value in st0.
    result.raw.st0 = f;
  } else if (code == CTypeDouble || code == CTypeDoubleUnsized) {
    memcpy(&result.raw.st0, bytes, 8);
  } else {
    // Narrow results were kept in their own width, the rest zero.
    memcpy(&result.raw.eax, bytes, 4);
    memcpy(&result.raw.edx, bytes + 4, 4);
  }
  result.code = code;
  result.resultSize = b->resultSize;
  if (code == CTypeStruct) {
    // The callee wrote through the hidden pointer: the result room at the end of the area.
    uint32_t room = (b->resultSize + 3) & ~3u;
    // The room has to lie inside the area, and the area inside the block, before a pointer is
    // formed from the recorded sizes.
    if (room > b->argumentBytes || 32 + (uint64_t)b->argumentBytes > b->capacity) return 0;
    result.hiddenResult = b->arguments + b->argumentBytes - room;
  }
  result.status = status;
  result.object = resultObject;
  // The checked codes report the error value the worker recorded.
  if (code == CTypeErrnoChecked && result.raw.eax == 0xFFFFFFFF) return 0;
  // Answering here keeps the converters from replacing the recorded error with the one of the
  // current thread.
  if (code == CTypeZeroChecked && result.raw.eax == 0) return 0;
  oop answer = resultConverters[code](&result);
  if (!answer && status->code == (oop)CallOutNoMemory) clearProcessThreadEntries(t);
  return answer;
}
