// C memory primitives: allocate and free, copies between C memory and byte
// objects, Strings from C strings, and typed loads and stores.  Every access
// to C memory goes through the guarded copies, so a bad address fails the
// primitive instead of ending the engine.
#include "exCMemory.h"
#include <cstdlib>
#include <cstring>
#include "exCString.h"
#include "exCallOut.h"
#include "mmAllocate.h"
#include "mmRemember.h"
#include "exPrimUtil.h"
#include "mmSysOop.h"
#include "ntmemory.h"
#include "prFloat.h"
#include "prIntegerConversion.h"
#include "tPrim.h"
#include "vmPrimitive.h"
#include "mmIndexed.h"

// Size in bytes of each C type, filled by registerCallSupportPrimitives. A zero entry marks a type
// without a size, which the loads and element addresses refuse.
uint8_t cTypeByteSizes[CTypeTableSize];

// nArgs must be the argument count the primitive was registered with, not counting the receiver.
static uint32_t fail(int index, uint32_t nArgs) { return primFailCode(primitiveError(index), nArgs); }

// Anything less than the full n bytes copied counts as a failure, so callers never use a partly
// filled buffer.
static bool readC(void *to, uint32_t address, uint32_t n) {
  return ntMemCopyGuarded(to, reinterpret_cast<const void *>((uintptr_t)address), 0, (int32_t)n) == (int32_t)n;
}

static bool writeC(uint32_t address, const void *from, uint32_t n) {
  return ntMemCopyGuardedOut(reinterpret_cast<void *>((uintptr_t)address), from, 0, (int32_t)n) == (int32_t)n;
}

// A C-integer oop: SmallInteger, Character, or a 4-byte LargeInteger.
static bool cInteger(oop value, uint32_t *out) { return oopToCInteger(out, value, 1, 4) != 0; }


// Copies the C bit pattern unchanged into a new immutable object, and answers 0 when the
// allocation does.
static oop newFloatingObject(SysOopSlot klass, const void *bytes, uint32_t n) {
  oop o = allocateObject(sysOops[klass], 0, n, FlagIsImmutable, FillNone);
  if (o) memcpy(bytesOf(headerOf(o)), bytes, n);
  return o;
}

// Whether klass makes pointer instances with the two slots a loaded pointer fills.
static bool isPointerResultClass(oop klass) {
  if (classKind(klass) != 1) return false;
  uint32_t format = classFormatOf(klass);
  return formatHasPointers(format) && formatNamedSlots(format) >= 2;
}

// There are three outcomes: CValueRefused for bad arguments or unreadable memory, 0 when an object
// could not be made, else the loaded object. loadAnswer turns the first two into different
// primitive errors.
oop loadCValue(uint32_t address, oop checked, oop typeOop, oop klass, oop slot1) {
  if (!isSmallInteger(checked) || !isSmallInteger(typeOop) || address == 0) return CValueRefused;
  int32_t type = smallIntegerValue(typeOop);
  // The range test must come before type is used as an index into cTypeByteSizes.
  if (type < 0 || type > (int32_t)CTypeLastArgument) return CValueRefused;
  // Zeroed so that a type narrower than 8 bytes leaves the rest of v clear; the Boolean cases test
  // the whole of v.
  uint8_t raw[8] = {};
  uint32_t n = type == CTypeCString ? 4 : cTypeByteSizes[type];
  if (n == 0 || (type == CTypeCString && !isPointerResultClass(klass))) return CValueRefused;
  if (!readC(raw, address, n)) return CValueRefused;
  uint32_t w;
  uint64_t v;
  memcpy(&w, raw, 4);
  memcpy(&v, raw, 8);
  switch (type) {
  case CTypeInt8: return smallIntegerOop((int8_t)raw[0]);
  case CTypeUInt8: return smallIntegerOop(raw[0]);
  // The cast brings the sign back: bytes FE FF join to 0xFFFE, which becomes -2, while the
  // unsigned case below answers 65534.
  case CTypeInt16: return smallIntegerOop((int16_t)(raw[0] | raw[1] << 8));
  case CTypeUInt16: return smallIntegerOop((uint16_t)(raw[0] | raw[1] << 8));
  case CTypeInt32:
  // The high word is made from the sign bit, so 0xFFFFFFFE answers -2 here and 4294967294 in the
  // unsigned case.
  case CTypeLong: return int64ToInteger(w, (int32_t)w < 0 ? 0xFFFFFFFF : 0);
  case CTypeUInt32:
  case CTypeULong: return uint64ToInteger(w, 0);
  case CTypeFloat: return newFloatingObject(SysOopFloatClass, raw, 4);
  case CTypeDouble: return newFloatingObject(SysOopDoubleClass, raw, 8);
  // Only the pointer is loaded, not the characters. The new object gets the address in slot 0 and
  // the caller's slot1 in slot 1; isPointerResultClass has already made sure that both slots
  // exist.
  case CTypeCString: {
    oop o = instantiateClass(klass);
    if (!o) return 0;
    oop value = uint64ToInteger(w, 0);
    if (!value) return 0;
    slotsOf(headerOf(o))[1] = slot1;
    storeCheck(o, slot1);
    slotsOf(headerOf(o))[0] = value;
    storeCheck(o, value);
    return o;
  }
  case CTypeInt64: return int64ToInteger((uint32_t)v, (uint32_t)(v >> 32));
  case CTypeUInt64: return uint64ToInteger((uint32_t)v, (uint32_t)(v >> 32));
  case CTypeBool8:
  case CTypeBool16:
  case CTypeBool32:
  case CTypeBool32b:
  case CTypeBool64: return booleanObject(v != 0);
  default: return CValueRefused;
  }
}

// A Float, Double or SmallInteger as a double; false for anything else.
static bool floatingValue(oop value, double *out) {
  if (isSmallInteger(value)) {
    *out = smallIntegerValue(value);
    return true;
  }
  if (!isByteObject(value)) return false;
  oop k = classOf(value);
  // The size is tested as well as the class, so that the copy never reads past a short body.
  if (k == sysOops[SysOopFloatClass] && byteSize(headerOf(value)) >= 4) {
    float f;
    memcpy(&f, bytesOf(headerOf(value)), 4);
    *out = f;
    return true;
  }
  if (k == sysOops[SysOopDoubleClass] && byteSize(headerOf(value)) >= 8) {
    *out = fetchDouble(value);
    return true;
  }
  return false;
}

// The value is first converted into raw, and C memory is touched only by the last line, so a
// refused value leaves the target unchanged. Answers 1 when stored and 0 when not.
int storeCValue(uint32_t address, oop value, oop typeOop, oop checked) {
  if (address == 0 || !isSmallInteger(checked) || !isSmallInteger(typeOop)) return 0;
  int32_t type = smallIntegerValue(typeOop);
  if (type < 0 || type > (int32_t)CTypeLastArgument) return 0;
  uint8_t raw[8] = {};
  uint32_t n = cTypeByteSizes[type];
  switch (type) {
  case CTypeInt8: case CTypeUInt8: case CTypeInt16: case CTypeUInt16:
  case CTypeInt32: case CTypeUInt32: case CTypeLong: case CTypeULong:
    // cInteger fills four bytes whatever the type, and only the low n are written: 258, which is
    // 0x102, stored as a one-byte type leaves 2.
    if (!cInteger(value, (uint32_t *)raw)) return 0;
    break;
  case CTypeFloat: {
    double d;
    if (!floatingValue(value, &d)) return 0;
    // A Double or a large SmallInteger is rounded here to what a float can hold.
    float f = (float)d;
    memcpy(raw, &f, 4);
    break;
  }
  case CTypeDouble: {
    double d;
    if (!floatingValue(value, &d)) return 0;
    memcpy(raw, &d, 8);
    break;
  }
  case CTypeCString: {
    uint32_t w;
    if (!callOutStoredPointerValue(value, &w)) return 0;
    memcpy(raw, &w, 4);
    // A pointer is always 4 bytes here, whatever the size table says for this type.
    n = 4;
    break;
  }
  case CTypeInt64:
  case CTypeUInt64: {
    uint64_t v;
    // Widening through int64_t extends the sign, so -1 is stored as eight FF bytes.
    if (isImmediate(value) && isSmallInteger(value)) v = (uint64_t)(int64_t)smallIntegerValue(value);
    else if (!oopToCInteger(&v, value, type == CTypeUInt64, 8)) return 0;
    memcpy(raw, &v, 8);
    break;
  }
  case CTypeBool8: case CTypeBool16: case CTypeBool32: case CTypeBool32b: case CTypeBool64:
    // Only the two Boolean objects are accepted, not 0 or 1. Setting the lowest byte is enough for
    // every width, because the other bytes of raw are zero and x86 is little-endian.
    if (value != trueObject() && value != falseObject()) return 0;
    raw[0] = value == trueObject();
    break;
  default: return 0;
  }
  return writeC(address, raw, n) ? 1 : 0;
}

// The address must be that of a live block from malloc or calloc, as free() demands. Address 0
// succeeds and frees nothing. The second argument must be a C integer, but its value is not used.
static uint32_t primFree(oop receiver, oop address, oop second) {
  uint32_t a, ignored;
  if (!cInteger(address, &a) || !cInteger(second, &ignored)) return fail(PrimErrBadArgument, 2);
  if (a) free(reinterpret_cast<void *>((uintptr_t)a));
  return receiver;
}

static uint32_t allocate(oop sizeOop, oop second, bool zeroed) {
  uint32_t size, ignored;
  if (!cInteger(sizeOop, &size) || !cInteger(second, &ignored)) return fail(PrimErrBadArgument, 2);
  void *block = zeroed ? calloc(1, size) : malloc(size);
  // malloc and calloc may answer null for size 0, so that case is not an error and the primitive
  // answers address 0. For other sizes the error carries the requested size.
  if (!block && size != 0) return primFailCode(errorWithArgument(primitiveError(PrimErrNoHostMemory), sizeOop), 2);
  oop answer = uint64ToInteger((uint32_t)(uintptr_t)block, 0);
  // Without an integer object for the address nobody could ever free the block, so it is released
  // here.
  if (!answer) {
    free(block);
    return fail(PrimErrNoMemory, 2);
  }
  return answer;
}

static uint32_t primCalloc(oop, oop size, oop second) { return allocate(size, second, true); }
static uint32_t primMalloc(oop, oop size, oop second) { return allocate(size, second, false); }

static uint32_t primTypeBits(oop, oop code) {
  if (!isSmallInteger(code) || smallIntegerValue(code) < 0 || smallIntegerValue(code) >= (int32_t)CTypeTableSize ||
      cTypeByteSizes[smallIntegerValue(code)] == 0)
    return fail(PrimErrGeneric, 1);
  // Computed from whole bytes, so the answer is always a multiple of 8, even if the type itself
  // has fewer bits.
  return smallIntegerOop(8 * cTypeByteSizes[smallIntegerValue(code)]);
}

// The C address and the byte range of a copy between C memory and a byte
// object (1-based start); false for any bad argument.  An immutable object
// is never written.
static bool copyRange(oop address, oop checked, oop offset, oop bytes, oop count, oop start, bool intoObject,
                      uint32_t *cAddress, uint8_t **body, uint32_t *n) {
  uint32_t a, ignored;
  if (!cInteger(address, &a) || !cInteger(checked, &ignored) || !isSmallInteger(offset) || !isByteObject(bytes) ||
      !isSmallInteger(count) || !isSmallInteger(start))
    return false;
  // Worked out in 64 bits so that the sum cannot overflow. In an object of 10 bytes, start 8 with
  // count 3 ends at 10 and passes, while count 4 is refused; start 11 passes only with count 0.
  int64_t s = smallIntegerValue(start), c = smallIntegerValue(count);
  if (s < 1 || c < 0 || s + c - 1 > (int64_t)byteSize(headerOf(bytes))) return false;
  if (intoObject && isImmutableHeader(headerOf(bytes))) return false;
  *cAddress = a + (uint32_t)smallIntegerValue(offset);
  *body = bytesOf(headerOf(bytes)) + (s - 1);
  *n = (uint32_t)c;
  return true;
}

static uint32_t primCopyFromC(oop receiver, oop address, oop checked, oop offset, oop bytes, oop count, oop start) {
  uint32_t a, n;
  uint8_t *body;
  // copyRange must come first, since readC uses the address, body and count that it sets.
  if (!copyRange(address, checked, offset, bytes, count, start, true, &a, &body, &n) || !readC(body, a, n))
    return fail(PrimErrGeneric, 6);
  return receiver;
}

static uint32_t primCopyToC(oop receiver, oop address, oop checked, oop offset, oop bytes, oop count, oop start) {
  uint32_t a, n;
  uint8_t *body;
  // Passing false for intoObject lets an immutable object be the source of a copy.
  if (!copyRange(address, checked, offset, bytes, count, start, false, &a, &body, &n) || !writeC(a, body, n))
    return fail(PrimErrGeneric, 6);
  return receiver;
}

// Length in bytes of the C string of unit-byte characters at address; false
// when the memory cannot be read before a zero unit is found.
static bool cStringLength(uint32_t address, uint32_t unit, uint32_t *length) {
  uint32_t page = ntMemPageSize();
  uint8_t chunk[4096];
  uint64_t at = address;
  for (;;) {
    // Reads stop at the page end, so a string that ends just before an unreadable page is still
    // found. At offset 4090 of a 4096-byte page the first read takes 6 bytes, and later reads
    // start on the page boundary.
    uint32_t room = page - (uint32_t)(at % page);
    if (room > sizeof chunk) room = sizeof chunk;
    // Only whole units are scanned. A two-byte unit that starts on the last byte of a page leaves
    // room 1, which is cut to 0 and then raised to 2, so that this one read crosses the page.
    room -= room % unit;
    if (room == 0) room = unit;
    // at is 64 bits wide, so running past the top of the 32-bit address space is seen here instead
    // of wrapping to 0.
    if (at + room > 0x100000000ull || !readC(chunk, (uint32_t)at, room)) return false;
    for (uint32_t i = 0; i + unit <= room; i += unit)
      if (chunk[i] == 0 && (unit == 1 || chunk[i + 1] == 0)) {
        *length = (uint32_t)(at + i - address);
        return true;
      }
    at += room;
  }
}

// length counts bytes, not characters, and leaves out the terminator: two wide characters give 4.
// The type argument must be exactly CTypeCString.
static uint32_t stringFromC(oop address, oop type, uint32_t unit) {
  uint32_t a, length;
  if (!cInteger(address, &a) || a == 0 || type != smallIntegerOop(CTypeCString)) return fail(PrimErrBadArgument, 2);
  if (!cStringLength(a, unit, &length)) return fail(PrimErrBadArgument, 2);
  oop s = newStringFromBytes(reinterpret_cast<const void *>((uintptr_t)a), length);
  if (!s) return primFailCode(errorWithArgument(primitiveError(PrimErrNoMemory), smallIntegerOop((int32_t)length)), 2);
  return s;
}

static uint32_t primStringFromC(oop, oop address, oop type) { return stringFromC(address, type, 1); }
static uint32_t primWideStringFromC(oop, oop address, oop type) { return stringFromC(address, type, 2); }

static uint32_t stringOfBytes(const uint8_t *bytes, uint32_t length) {
  oop s = newStringFromBytes(bytes, length);
  if (!s) return primFailCode(errorWithArgument(primitiveError(PrimErrNoMemory), smallIntegerOop((int32_t)length)), 0);
  return s;
}

static uint32_t primStringOfBytes(oop receiver) {
  if (!isByteObject(receiver)) return fail(PrimErrBadReceiver, 0);
  const ObjectHeader *h = headerOf(receiver);
  uint32_t n = byteSize(h);
  // Without a zero byte the whole object is used, so the receiver needs no terminator.
  const uint8_t *nul = static_cast<const uint8_t *>(memchr(bytesOf(h), 0, n));
  return stringOfBytes(bytesOf(h), nul ? (uint32_t)(nul - bytesOf(h)) : n);
}

// Stops at the first zero pair on an even offset. An odd last byte is dropped: 5 bytes without a
// zero pair give a String of 4.
static uint32_t primStringOfUnits(oop receiver) {
  if (!isByteObject(receiver)) return fail(PrimErrBadReceiver, 0);
  const ObjectHeader *h = headerOf(receiver);
  uint32_t n = byteSize(h), i = 0;
  const uint8_t *b = bytesOf(h);
  while (i + 1 < n && (b[i] | b[i + 1]) != 0) i += 2;
  return stringOfBytes(b, i);
}

// The entry of a typed-access descriptor whose key is key, or null.
static oop *descriptorEntry(oop descriptor, oop key) {
  if (!isPointerOop(descriptor) || !hasPointers(headerOf(descriptor))) return nullptr;
  uint32_t named = formatNamedSlots(classFormatOf(classOf(descriptor)));
  uint32_t slots = slotCount(headerOf(descriptor));
  oop *s = slotsOf(headerOf(descriptor));
  // Entries are groups of five slots that follow the named ones: with 2 named slots they start at
  // 2, 7, 12 and so on. An incomplete group at the end is ignored, and keys match by identity.
  for (uint32_t i = named; i + 5 <= slots; i += 5)
    if (s[i] == key) return s + i;
  return nullptr;
}

// Slot positions within one five-slot entry, in stored order.
enum { EntryKey, EntryOffset, EntrySlot1, EntryType, EntryClass };

// The address of an address object by the pointer rules, without the
// immutability rule; 0 when refused.
static uint32_t addressOfObject(oop object) {
  uint32_t a = 0;
  return callOutPointerValue(object, false, &a) != 0 ? a : 0;
}

static uint32_t loadAnswer(oop loaded, uint32_t nArgs) {
  if (loaded == CValueRefused) return fail(PrimErrBadArgument, nArgs);
  if (!loaded) return fail(PrimErrNoMemory, nArgs);
  return loaded;
}

static uint32_t primLoadByKey(oop receiver, oop key, oop addressObject, oop checked) {
  oop *e = descriptorEntry(receiver, key);
  if (!e || !isSmallInteger(e[EntryOffset])) return fail(PrimErrBadArgument, 3);
  uint32_t a = addressOfObject(addressObject);
  // Zero must be refused before the offset is added: a null base with offset 8 would become
  // address 8 and get past the zero test in loadCValue.
  if (!a) return fail(PrimErrBadArgument, 3);
  return loadAnswer(loadCValue(a + (uint32_t)smallIntegerValue(e[EntryOffset]), checked, e[EntryType], e[EntryClass],
                               e[EntrySlot1]),
                    3);
}

static uint32_t primStoreByKey(oop receiver, oop key, oop addressObject, oop value, oop checked) {
  oop *e = descriptorEntry(receiver, key);
  if (!e || !isSmallInteger(e[EntryOffset])) return fail(PrimErrBadArgument, 4);
  // Tested here because addressOfObject leaves the immutability rule out; the caller also gets a
  // distinct error.
  if (isByteObject(addressObject) && isImmutableHeader(headerOf(addressObject))) return fail(PrimErrImmutable, 4);
  uint32_t a = addressOfObject(addressObject);
  if (!a || !storeCValue(a + (uint32_t)smallIntegerValue(e[EntryOffset]), value, e[EntryType], checked))
    return fail(PrimErrBadArgument, 4);
  return receiver;
}

static uint32_t primLoadAt(oop, oop address, oop checked, oop type, oop klass, oop slot1) {
  uint32_t a;
  if (!cInteger(address, &a)) return fail(PrimErrBadArgument, 5);
  return loadAnswer(loadCValue(a, checked, type, klass, slot1), 5);
}

static uint32_t primStoreAt(oop receiver, oop address, oop checked, oop type, oop value) {
  uint32_t a;
  if (!cInteger(address, &a) || !storeCValue(a, value, type, checked)) return fail(PrimErrBadArgument, 4);
  return receiver;
}

// The byte object of a structure and the body address of an entry's field,
// which must lie inside it; null when either is refused.
static ObjectHeader *structureField(oop structure, const oop *e, uint32_t *address) {
  // A negative index means that the structure class is not known, and then every structure is
  // refused.
  oop k = callOutClassIndexes[0] >= 0 ? sysOops[callOutClassIndexes[0]] : 0;
  if (!k || !isPointerOop(structure) || !hasPointers(headerOf(structure)) || slotCount(headerOf(structure)) < 1)
    return nullptr;
  oop bytes = slotsOf(headerOf(structure))[0];
  if (!isKindOf(structure, k) || !isByteObject(bytes) || !isKindOf(bytes, sysOops[SysOopCDataClass]) ||
      !isSmallInteger(e[EntryType]))
    return nullptr;
  // Callers must already have checked that the offset is a SmallInteger; only the type is checked
  // above.
  int32_t type = smallIntegerValue(e[EntryType]), offset = smallIntegerValue(e[EntryOffset]);
  // In an 8-byte body a 4-byte field fits at offset 4 but not at 5. A negative type gets width 0
  // here and is refused later by loadCValue or storeCValue.
  uint32_t width = type == CTypeCString ? 4 : type >= 0 && type < (int32_t)CTypeTableSize ? cTypeByteSizes[type] : 0;
  if (offset < 0 || (uint64_t)offset + width > byteSize(headerOf(bytes))) return nullptr;
  *address = headerOf(bytes)->dataPtr + (uint32_t)offset;
  return headerOf(bytes);
}

static uint32_t primLoadFromStructure(oop receiver, oop key, oop structure) {
  oop *e = descriptorEntry(receiver, key);
  uint32_t a;
  if (!e || !isSmallInteger(e[EntryOffset]) || !structureField(structure, e, &a)) return fail(PrimErrBadArgument, 2);
  // The constant 0 stands in for the checked argument, which only has to be a SmallInteger.
  return loadAnswer(loadCValue(a, smallIntegerOop(0), e[EntryType], e[EntryClass], e[EntrySlot1]), 2);
}

static uint32_t primStoreIntoStructure(oop receiver, oop key, oop structure, oop value) {
  oop *e = descriptorEntry(receiver, key);
  uint32_t a;
  // a is set only when structureField succeeds, so bytes must be tested before a is used.
  ObjectHeader *bytes = e && isSmallInteger(e[EntryOffset]) ? structureField(structure, e, &a) : nullptr;
  if (!bytes) return fail(PrimErrBadArgument, 3);
  if (isImmutableHeader(bytes)) return fail(PrimErrImmutable, 3);
  if (!storeCValue(a, value, e[EntryType], smallIntegerOop(0))) return fail(PrimErrBadArgument, 3);
  return receiver;
}

static uint32_t primIndexOfKey(oop receiver, oop key, oop stride) {
  if (!isSmallInteger(stride)) return fail(PrimErrBadArgument, 2);
  int32_t step = smallIntegerValue(stride);
  // A stride below 1, which could not move the search forward, answers 0 for not found instead of
  // failing.
  if (step < 1 || !isPointerOop(receiver) || !hasPointers(headerOf(receiver))) return smallIntegerOop(0);
  uint32_t named = formatNamedSlots(classFormatOf(classOf(receiver)));
  uint32_t slots = slotCount(headerOf(receiver));
  // Answers a 1-based position counted from the first slot after the named ones: with 2 named
  // slots and stride 5, a key in slot 7 answers 6.
  for (uint32_t i = named; i < slots; i += (uint32_t)step)
    if (slotsOf(headerOf(receiver))[i] == key) return smallIntegerOop((int32_t)(i - named + 1));
  return smallIntegerOop(0);
}

// address + index × the size of type; false for a bad argument or a type without a size.
static bool elementAddress(oop address, oop index, oop type, uint32_t *out) {
  // The index counts from zero: index 3 of a 4-byte type at address 1000 gives 1012. The
  // arithmetic is 32 bits wide and wraps, and a null base is refused whatever the index.
  uint32_t a, i;
  if (!cInteger(address, &a) || !cInteger(index, &i) || !isSmallInteger(type)) return false;
  int32_t t = smallIntegerValue(type);
  if (t < 0 || t >= (int32_t)CTypeTableSize || cTypeByteSizes[t] == 0) return false;
  *out = a + i * cTypeByteSizes[t];
  return a != 0;
}

static uint32_t primLoadElement(oop, oop address, oop index, oop checked, oop type, oop klass, oop slot1) {
  uint32_t a;
  if (!elementAddress(address, index, type, &a)) return fail(PrimErrBadArgument, 6);
  return loadAnswer(loadCValue(a, checked, type, klass, slot1), 6);
}

static uint32_t primStoreElement(oop receiver, oop address, oop index, oop checked, oop type, oop value) {
  uint32_t a;
  if (!elementAddress(address, index, type, &a) || !storeCValue(a, value, type, checked))
    return fail(PrimErrBadArgument, 5);
  return receiver;
}

void registerCallSupportPrimitives() {
  // The sizes must be in place before any primitive here runs. Bits are rounded up to whole bytes:
  // 1 gives 1, 12 gives 2 and 32 gives 4.
  for (uint32_t c = 0; c < CTypeTableSize; c++) cTypeByteSizes[c] = (uint8_t)((ntCTypeBits(c) + 7) / 8);
  // The last number in each definition is the argument count without the receiver, and it must
  // agree with the count the function passes when it fails.
  tPrimDefine(392, (const void *)primFree, 2);
  tPrimDefine(393, (const void *)primCalloc, 2);
  tPrimDefine(396, (const void *)primTypeBits, 1);
  tPrimDefine(397, (const void *)primMalloc, 2);
  tPrimDefine(398, (const void *)primCopyFromC, 6);
  tPrimDefine(399, (const void *)primCopyToC, 6);
  tPrimDefine(335, (const void *)primStringFromC, 2);
  tPrimDefine(382, (const void *)primWideStringFromC, 2);
  tPrimDefine(384, (const void *)primStringOfBytes, 0);
  tPrimDefine(385, (const void *)primStringOfUnits, 0);
  tPrimDefine(480, (const void *)primLoadByKey, 3);
  tPrimDefine(481, (const void *)primStoreByKey, 4);
  tPrimDefine(482, (const void *)primLoadAt, 5);
  tPrimDefine(483, (const void *)primStoreAt, 4);
  tPrimDefine(484, (const void *)primLoadFromStructure, 2);
  tPrimDefine(485, (const void *)primStoreIntoStructure, 3);
  tPrimDefine(486, (const void *)primIndexOfKey, 2);
  tPrimDefine(490, (const void *)primLoadElement, 6);
  tPrimDefine(491, (const void *)primStoreElement, 5);
}
