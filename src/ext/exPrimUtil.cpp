/*
 * Moves text between image string objects and C memory, tests class ancestry, and turns failed C
 * calls into error objects. registerStringClass picks the C-string class and fills two parallel
 * map tables; the byte copies then take that class's bytes as they are and send characters of the
 * other string classes through stringMapFind. Until it has run, ByteString itself is the C-string
 * class and is copied unmapped, while a nonzero two-byte character finds no entry and its copy
 * fails.
 */
#include "exPrimUtil.h"
#include "mmAllocate.h"
#include "mmBecome.h"
#include "mmFixed.h"
#include "mmRemember.h"
#include "nmLookup.h"
#include "mmSysOop.h"
#include "ntcodepage.h"
#include "prIntegerConversion.h"
#include "mmIndexed.h"
#include <cstring>

int32_t stringClassIndex = SysOopByteStringClass;
uint16_t stringMapCodes16[256];
uint8_t stringMapCodes8[256];

// Binary search in at most eight probes: from 128 the step halves from 64 down to 1, so i stays
// within 1 to 255. It relies on stringMapCodes16 being in ascending order.
int stringMapFind(uint32_t character) {
  int i = 128, step = 128;
  for (;;) {
    if (stringMapCodes16[i] == character) return i;
    step >>= 1;
    if (step == 0) return -1;
    i = stringMapCodes16[i] > character ? i - step : i + step;
  }
}

static oop cStringClass() { return sysOops[stringClassIndex]; }

bool classMatches(oop object, oop klass) {
  oop c = classOf(object);
  return c == klass || nmStandardClassOf(c, 0) == klass;
}

// Stops at the first character without a map entry, with the earlier bytes already written to the
// output.
static bool mapCharacters(const uint8_t *from, uint32_t n, char *to) {
  for (uint32_t i = 0; i < n; i++) {
    int k = stringMapFind(from[i]);
    if (k < 0) return false;
    to[i] = (char)stringMapCodes8[k];
  }
  return true;
}

static bool mapWideCharacters(const uint16_t *from, uint32_t n, char *to) {
  for (uint32_t i = 0; i < n; i++) {
    int k = stringMapFind(from[i]);
    if (k < 0) return false;
    to[i] = (char)stringMapCodes8[k];
  }
  return true;
}

char *copyStringObjectToCBuffer(oop object, char *buffer, uint32_t n) {
  if (!isByteObject(object)) return nullptr;
  ObjectHeader *h = headerOf(object);
  uint32_t bytes = byteSize(h);
  // Tested before ByteString, because the two classes are the same until registration and this
  // branch copies without mapping.
  if (classMatches(object, cStringClass())) {
    if (bytes < n) return nullptr;
    memcpy(buffer, bytesOf(h), n);
    return buffer;
  }
  if (classMatches(object, sysOops[SysOopByteStringClass]))
    return bytes >= n && mapCharacters(bytesOf(h), n, buffer) ? buffer : nullptr;
  if (classMatches(object, sysOops[SysOopTwoByteStringClass]))
    return bytes / 2 >= n && mapWideCharacters((const uint16_t *)bytesOf(h), n, buffer) ? buffer : nullptr;
  return nullptr;
}

// size leaves out the terminator: a string of exactly size characters puts the zero at
// buffer[size], so the buffer needs size + 1 bytes.
char *copyStringToCBuffer(oop object, char *buffer, uint32_t size) {
  if (!isByteObject(object)) return nullptr;
  uint32_t count = byteSize(headerOf(object));
  if (classMatches(object, sysOops[SysOopTwoByteStringClass])) count /= 2;
  if (count > size) return nullptr;
  buffer[count] = 0;
  return copyStringObjectToCBuffer(object, buffer, count);
}

char *copyToNewCString(oop object) {
  if (!isByteObject(object)) return nullptr;
  // Computed in 64 bits so that adding the terminator cannot wrap. A two-byte string of 10 bytes
  // gets an 11-byte body, of which 5 characters and a zero are used.
  uint64_t size = (uint64_t)byteSize(headerOf(object)) + 1;
  if (size > (uint64_t)SmallIntegerMax) return nullptr;
  oop copy = instantiateClassSize(sysOops[SysOopByteArrayClass], (int32_t)size);
  if (!copy) return nullptr;
  return copyStringToCBuffer(object, (char *)bytesOf(headerOf(copy)), (uint32_t)size - 1);
}

WCHAR *copyWideStringToCBuffer(oop object, WCHAR *buffer, uint32_t n) {
  if (!isByteObject(object) || classOf(object) != cStringClass()) return nullptr;
  ObjectHeader *h = headerOf(object);
  uint32_t bytes = byteSize(h);
  // 2ull widens the product, so a large n cannot wrap and turn away a string that fits.
  if (bytes > 2ull * n) return nullptr;
  uint32_t written = ntAnsiToUcs2(buffer, (const char *)bytesOf(h), bytes, n);
  // Zero written means failure only for a nonempty source; an empty string goes on to get its
  // terminator.
  if (written == 0 && bytes != 0) return nullptr;
  buffer[written / 2] = 0;
  return buffer;
}

WCHAR *newWideCStringObject(oop object) {
  if (!isByteObject(object) || classOf(object) != cStringClass()) return nullptr;
  ObjectHeader *h = headerOf(object);
  // length counts UTF-16 bytes without the terminator: three 16-bit units give 6, the new object
  // gets 8 bytes, and 6 / 2 = 3 is passed as the limit.
  uint64_t length = ntAnsiToUcs2Length((const char *)bytesOf(h), byteSize(h));
  if (length + 2 > (uint64_t)SmallIntegerMax) return nullptr;
  oop copy = instantiateClassSize(cStringClass(), (int32_t)(length + 2));
  if (!copy) return nullptr;
  return copyWideStringToCBuffer(object, (WCHAR *)bytesOf(headerOf(copy)), (uint32_t)(length / 2));
}

oop newStringFromBytes(const void *address, uint32_t n) {
  if (!address || n > (uint32_t)SmallIntegerMax) return 0;
  oop s = instantiateClassSize(cStringClass(), (int32_t)n);
  if (!s) return 0;
  memcpy(bytesOf(headerOf(s)), address, n);
  return s;
}

oop newStringFromWideChars(const WCHAR *address, uint32_t n) {
  // n counts 16-bit units; the halved limit keeps the byte count 2 * n in range.
  if (!address || n > (uint32_t)SmallIntegerMax / 2) return 0;
  uint32_t length = ntUcs2ToAnsiLength(address, 2 * n);
  oop s = instantiateClassSize(cStringClass(), (int32_t)length);
  if (!s) return 0;
  ntUcs2ToAnsi((char *)bytesOf(headerOf(s)), address, 2 * n, length);
  return s;
}

int isCStringCompatible(oop object) {
  if (!isByteObject(object)) return 0;
  ObjectHeader *h = headerOf(object);
  bool fixed = sizeCode(h) == SizeFixed;
  // A fixed-space object of exactly the C-string class is accepted without a look at its contents.
  if (classOf(object) == cStringClass() && fixed) return 1;
  unsigned unit;
  if (classMatches(object, sysOops[SysOopByteStringClass])) unit = 1;
  else if (classMatches(object, sysOops[SysOopTwoByteStringClass])) unit = 2;
  else return 0;
  uint32_t bytes = byteSize(h);
  const uint8_t *body = bytesOf(h);
  auto unitAt = [&](uint32_t i) -> uint32_t {
    return unit == 1 ? body[i] : ((const uint16_t *)body)[i];
  };
  if (!fixed) {
    // The search for a zero includes the padding up to a multiple of 4. A 5-byte string is
    // searched over 8 bytes, so a zero in its 3 padding bytes is enough; an 8-byte string has no
    // padding to search.
    uint32_t rounded = ((bytes + 3) & ~3u) / unit;
    uint32_t i = rounded;
    while (i > 0 && unitAt(i - 1) != 0) i--;
    if (i == 0) return 0;
  }
  for (uint32_t i = 0; i < bytes / unit; i++) {
    // Each character needs a map entry whose platform byte equals its own code, since the body is
    // used without conversion.
    int k = stringMapFind(unitAt(i));
    if (k < 0 || stringMapCodes8[k] != unitAt(i)) return 0;
  }
  return 1;
}

int moveBytesToFixedSpace(oop object) {
  if (!isPointerOop(object)) return 0;
  ObjectHeader *h = headerOf(object);
  if (sizeCode(h) == SizeFixed) return 1;
  if (hasPointers(h)) return 0;
  uint32_t bytes = byteSize(h);
  // The body can stay unfilled because the copy below overwrites all of it.
  oop fixed = allocFixedObject(classOf(object), bytes, 0, FillNone);
  if (!fixed) return 0;
  memcpy(bytesOf(headerOf(fixed)), bytesOf(headerOf(object)), bytes);
  // The exchange lets object keep its identity while taking the fixed body; a refusal becomes the
  // answer 0.
  return becomeObjects(object, fixed);
}

int registerStringClass(oop klass, const uint16_t *codes, uint16_t *copyOut) {
  oop standard = nmStandardClassOf(klass, 0);
  if (!standard || (standard != sysOops[SysOopByteArrayClass] && standard != sysOops[SysOopByteStringClass])) return 0;
  // The first registration takes a new registry slot, so ByteString's own entry is not
  // overwritten; later ones reuse that slot. Running out of slots returns before the class or the
  // map has changed.
  if (stringClassIndex == SysOopByteStringClass) {
    int32_t index = sysOopAllocateIndex();
    if (index < 0) return 0;
    stringClassIndex = index;
  }
  sysOopAtPut(klass, (uint32_t)stringClassIndex);
  for (int i = 0; i < 256; i++) {
    stringMapCodes16[i] = codes[i];
    stringMapCodes8[i] = (uint8_t)i;
    if (copyOut) copyOut[i] = codes[i];
  }
  // Sorts by code point for stringMapFind, exchanging both tables together so that each code keeps
  // its byte. If codes[128] is 0x20AC, the entry that ends up holding 0x20AC still has 128 in
  // stringMapCodes8.
  for (int i = 0; i < 255; i++)
    for (int j = i + 1; j < 256; j++)
      if (stringMapCodes16[i] > stringMapCodes16[j]) {
        uint16_t c = stringMapCodes16[i];
        stringMapCodes16[i] = stringMapCodes16[j];
        stringMapCodes16[j] = c;
        uint8_t b = stringMapCodes8[i];
        stringMapCodes8[i] = stringMapCodes8[j];
        stringMapCodes8[j] = b;
      }
  return 1;
}

// Walks the superclass chain; nil ends it and never matches.
static bool chainHolds(oop klass, const oop *targets, int n) {
  oop nil = nilObject();
  for (oop c = klass; isPointerOop(c) && c != nil; c = slotsOf(headerOf(c))[ClassSuperclassSlot]) {
    // Checked before the loop step reads the superclass slot, so an object too small to have one
    // ends the walk as no match.
    if (!hasPointers(headerOf(c)) || slotCount(headerOf(c)) <= ClassSuperclassSlot) return false;
    for (int i = 0; i < n; i++)
      if (c == targets[i]) return true;
  }
  return false;
}

bool inheritsFrom(oop klass, oop target) { return chainHolds(klass, &target, 1); }
bool inheritsFromAnyOf2(oop klass, oop a, oop b) {
  oop t[] = {a, b};
  return chainHolds(klass, t, 2);
}
bool inheritsFromAnyOf3(oop klass, oop a, oop b, oop c) {
  oop t[] = {a, b, c};
  return chainHolds(klass, t, 3);
}
bool inheritsFromAnyOf4(oop klass, oop a, oop b, oop c, oop d) {
  oop t[] = {a, b, c, d};
  return chainHolds(klass, t, 4);
}
bool isKindOf(oop object, oop klass) { return inheritsFrom(classOf(object), klass); }

oop errorWithArgument(oop error, oop argument) {
  // An object without slots has nowhere to carry the argument.
  if (isImmediate(error) || argument == 0 || !hasPointers(headerOf(error)) || slotCount(headerOf(error)) == 0)
    return error;
  // Storing into the element itself would change it for its later users. If no copy can be made,
  // the error goes out without its argument.
  oop copy = shallowCopyInNewSpace(error);
  if (!copy) return error;
  storeSlot(copy, 0, argument);
  return copy;
}

oop errorFromCallFailure(const CallOutStatus *status) {
  oop code = status->code;
  oop argument = 0;
  // This code carries both values in a two-element Array, with nil for a number that could not be
  // made. Without the Array, argument stays 0 and the error carries none.
  if (code == smallIntegerOop(-18)) {
    oop pair = instantiateClassSize(sysOops[SysOopArrayClass], 2);
    if (pair) {
      oop first = uint64ToInteger(status->value, 0);
      storeSlot(pair, 0, first ? first : nilObject());
      oop second = uint64ToInteger(status->value2, 0);
      storeSlot(pair, 1, second ? second : nilObject());
      argument = pair;
    }
  } else if (status->value != 0 || code == smallIntegerOop(-10)) {
    // The value is treated as signed by extending its sign into the high word: 0xFFFFFFFE becomes
    // -2. Code -10 gets an argument even when the value is 0.
    argument = int64ToInteger(status->value, (int32_t)status->value < 0 ? 0xFFFFFFFF : 0);
  }
  if (code == 0) return errorWithArgument(primitiveError(PrimErrBadArgument), argument);
  // Negative codes count into the error array from 1: -1 selects index 0 and -18 selects index 17.
  if (isSmallInteger(code) && smallIntegerValue(code) < 0) {
    // An index beyond the error array is a generic failure.
    uint32_t index = (uint32_t)(-smallIntegerValue(code) - 1);
    if (index >= slotCount(headerOf(sysOops[SysOopPrimitiveErrors]))) index = PrimErrGeneric;
    return errorWithArgument(primitiveError((int)index), argument);
  }
  return errorWithArgument(code, argument);
}
