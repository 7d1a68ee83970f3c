// Instantiation and copying primitives.
#include "mmAllocate.h"
#include "mmPerm.h"
#include "mmSysOop.h"
#include "exPrimUtil.h"
#include "prIntegerConversion.h"
#include "mmFixed.h"
#include "mmOld.h"
#include "tPrim.h"
#include "vmPrimitive.h"

// Checks the operands of the numbered primitives that create or copy objects, then leaves the work
// to the allocators. A receiver is tested for class shape before its format word is read, and a
// count is tested before it is converted to bytes. The format then decides the byte size, the
// flags and the fill. A zero oop from an allocator means that no space was found and is turned
// into a failure code, mostly one that carries the size asked for.
static uint32_t fail(int error, uint32_t nArgs) { return primFailCode(primitiveError(error), nArgs); }

// Out of memory, carrying the byte size that was asked for.
static uint32_t failNoSpace(uint64_t bytes, uint32_t nArgs) {
  // A size may be too big for a SmallInteger: 0x10000000 pointer elements need 0x40000000 bytes,
  // more than a tagged 32-bit word can hold. Such a size goes to uint64ToInteger as its low and
  // high halves.
  oop size = fitsSmallInteger((int64_t)bytes) ? smallIntegerOop((int32_t)bytes)
                                               : uint64ToInteger((uint32_t)bytes, (uint32_t)(bytes >> 32));
  return primFailCode(errorWithArgument(primitiveError(PrimErrNoMemory), size), nArgs);
}

// A receiver that can be read as a class: a pointer object with a SmallInteger format slot.
static bool hasClassShape(oop c) {
  // The order matters: an immediate has no header to read, and the format slot may be read only
  // once the slot count shows that it exists.
  if (!isPointerOop(c)) return false;
  const ObjectHeader *h = headerOf(c);
  return hasPointers(h) && slotCount(h) > ClassFormatSlot && isSmallInteger(slotsOf(h)[ClassFormatSlot]);
}

static bool validCount(oop n) {
  // Zero is a valid count and MaxInstanceElements itself is still accepted. The sign is tested
  // before the cast to unsigned.
  return isSmallInteger(n) && smallIntegerValue(n) >= 0 && (uint32_t)smallIntegerValue(n) <= MaxInstanceElements;
}

// Byte size of an indexable instance with n elements.
static uint64_t indexableBytes(uint32_t format, uint32_t n) {
  if (formatIsIndexableBytes(format)) return n;
  // Named slots count only for pointer formats: with 2 named slots and n = 10 this gives 4 * (2 +
  // 10) = 48 bytes, while a byte format gives 10.
  return 4ull * (formatNamedSlots(format) + n);
}

static uint32_t primNew(oop c) {
  if (!hasClassShape(c) || formatIsIndexable(classFormatOf(c))) return fail(PrimErrBadReceiver, 0);
  oop h = instantiateClass(c);
  return h ? h : fail(PrimErrNoMemory, 0);
}

static uint32_t primNewSize(oop c, oop n) {
  if (!hasClassShape(c) || !formatIsIndexable(classFormatOf(c))) return fail(PrimErrBadReceiver, 1);
  if (!validCount(n)) return fail(PrimErrBadArgument, 1);
  oop h = instantiateClassSize(c, smallIntegerValue(n));
  // The size is worked out only for the failure report; instantiateClassSize takes the element
  // count.
  return h ? h : failNoSpace(indexableBytes(classFormatOf(c), (uint32_t)smallIntegerValue(n)), 1);
}

static uint32_t primPermNew(oop c) {
  if (!hasClassShape(c)) return fail(PrimErrBadReceiver, 0);
  uint32_t format = classFormatOf(c);
  if (formatIsIndexable(format)) return fail(PrimErrBadReceiver, 0);
  uint32_t named = formatNamedSlots(format);
  // The slots start as nil, so the new object holds valid oops from the start.
  oop h = allocPermObject(c, named, 4 * named, instanceFlagsForFormat(format) | FlagHasPtrs, nilObject());
  return h ? h : fail(PrimErrNoMemory, 0);
}

static uint32_t primPermNewSize(oop c, oop n) {
  if (!hasClassShape(c) || !formatIsIndexable(classFormatOf(c))) return fail(PrimErrBadReceiver, 1);
  if (!validCount(n)) return fail(PrimErrBadArgument, 1);
  uint32_t format = classFormatOf(c), count = (uint32_t)smallIntegerValue(n);
  uint64_t bytes = indexableBytes(format, count);
  bool pointers = !formatIsIndexableBytes(format);
  // Byte bodies are filled with zero and pointer bodies with nil, as a zero word is no object.
  oop h = allocPermObject(c, formatNamedSlots(format), (uint32_t)bytes, instanceFlagsForFormat(format),
                          pointers ? nilObject() : 0);
  return h ? h : failNoSpace(bytes, 1);
}

static uint32_t primNewWeak(oop c, oop n) {
  if (!hasClassShape(c)) return fail(PrimErrBadReceiver, 1);
  uint32_t format = classFormatOf(c);
  uint32_t wanted = FormatIndexable | FormatPointers | FormatWeak;
  // One comparison makes two tests: all three wanted bits must be set and the ephemeron bit must
  // be clear. An ephemeron class fails because its extra bit survives the mask.
  if ((format & (wanted | FormatEphemeron)) != wanted) return fail(PrimErrBadReceiver, 1);
  if (!validCount(n)) return fail(PrimErrBadArgument, 1);
  uint64_t bytes = indexableBytes(format, (uint32_t)smallIntegerValue(n));
  oop h = allocateNewThenOld(c, formatNamedSlots(format), (uint32_t)bytes, AllocWeak, nilObject());
  return h ? h : failNoSpace(bytes, 1);
}

static uint32_t primShallowCopy(oop r) {
  // An immediate has no header or body, so it is its own copy.
  if (r & 1) return r;
  oop h = shallowCopyInNewSpace(r);
  return h ? h : failNoSpace(byteSize(headerOf(r)), 0);
}

static uint32_t primPermShallowCopy(oop r) {
  if (r & 1) return r;
  oop h = shallowCopyInPermSpace(r);
  return h ? h : failNoSpace(byteSize(headerOf(r)), 0);
}

static bool isIndexableByteClass(oop c) { return hasClassShape(c) && formatIsIndexableBytes(classFormatOf(c)); }

// Shared by the filled and unfilled variants, which differ only in the fill they pass. Since the
// class must be a byte class, the count is also the byte size.
static uint32_t newFixed(oop c, oop n, oop fill) {
  if (!isIndexableByteClass(c)) return fail(PrimErrBadReceiver, 1);
  if (!validCount(n)) return fail(PrimErrBadArgument, 1);
  uint32_t bytes = (uint32_t)smallIntegerValue(n);
  oop h = allocFixedObject(c, bytes, AllocBytes, fill);
  return h ? h : failNoSpace(bytes, 1);
}

static uint32_t primNewFixed(oop c, oop n) { return newFixed(c, n, 0); }
static uint32_t primNewFixedUnfilled(oop c, oop n) { return newFixed(c, n, FillNone); }

static uint32_t primIsFixed(oop r) {
  // An immediate receiver fails instead of answering false, because sizeCode needs a header.
  if (r & 1) return fail(PrimErrBadReceiver, 0);
  return booleanObject(sizeCode(headerOf(r)) == SizeFixed);
}

static uint32_t primFixedAddress(oop r) {
  if ((r & 1) || sizeCode(headerOf(r)) != SizeFixed) return fail(PrimErrBadReceiver, 0);
  // The address is 32 bits wide, so the high half is 0. Making the integer can itself run out of
  // memory, hence the test for zero.
  oop address = uint64ToInteger(headerOf(r)->dataPtr, 0);
  return address ? address : fail(PrimErrNoMemory, 0);
}

static uint32_t primNewBytesUnfilled(oop c, oop n) {
  if (!isIndexableByteClass(c)) return fail(PrimErrBadReceiver, 1);
  if (!validCount(n)) return fail(PrimErrBadArgument, 1);
  oop h = instantiateBytesUnfilled(c, smallIntegerValue(n));
  return h ? h : failNoSpace((uint32_t)smallIntegerValue(n), 1);
}

// The last argument of each entry is the argument count without the receiver. It must agree with
// the nArgs that the function passes on failure, such as 0 for primNew and 1 for primNewSize.
void registerAllocationPrimitives() {
  tPrimDefine(70, (const void *)primNew, 0);
  tPrimDefine(71, (const void *)primNewSize, 1);
  tPrimDefine(320, (const void *)primPermNew, 0);
  tPrimDefine(321, (const void *)primPermNewSize, 1);
  tPrimDefine(460, (const void *)primNewWeak, 1);
  tPrimDefine(532, (const void *)primShallowCopy, 0);
  tPrimDefine(533, (const void *)primPermShallowCopy, 0);
  tPrimDefine(1040, (const void *)primNewFixed, 1);
  tPrimDefine(1041, (const void *)primIsFixed, 0);
  tPrimDefine(1044, (const void *)primFixedAddress, 0);
  tPrimDefine(1045, (const void *)primNewFixedUnfilled, 1);
  tPrimDefine(1046, (const void *)primNewBytesUnfilled, 1);
}
