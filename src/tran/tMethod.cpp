/*
 * Decodes a method object into a MethodInfo, checking the shape of each object before reading its
 * slots or bytes. A header is a SmallInteger holding flags and bytecodes together, or a byte
 * object with one leading byte or four; bits 4 and 5 of the flags mean the same in all of them.
 * tCheckMethod does the full decoding and looks up the primitive table, so the primitives must be
 * registered before it runs. The smaller queries read the header afresh and need no MethodInfo.
 */
#include "tMethod.h"
#include "tPrim.h"
#include "mmSysOop.h"
#include <algorithm>
#include <cctype>

// The class format of a class object, or 0 when klass is none.
static oop formatOf(oop klass) {
  if (!isPointerOop(klass) || !hasPointers(headerOf(klass)) || slotCount(headerOf(klass)) <= ClassFormatSlot) return 0;
  oop format = slotsOf(headerOf(klass))[ClassFormatSlot];
  return isSmallInteger(format) ? format : 0;
}

static bool isMethodObject(oop method) {
  if (!isPointerOop(method)) return false;
  ObjectHeader *h = headerOf(method);
  if (!hasPointers(h) || slotCount(h) < 1) return false;
  oop format = formatOf(h->klass);
  return format && (smallIntegerValue(format) & FormatIndexable);
}

// Only for an object that isMethodObject accepted, since the class and its format are read here
// unchecked.
static uint32_t namedSlots(oop method) {
  return smallIntegerValue(slotsOf(headerOf(headerOf(method)->klass))[ClassFormatSlot]) & FormatNamedSlotsMask;
}

// The low six bits of v are the flags, so the bytecodes lie in bits 22-29, 14-21 and 6-13, first
// one highest.
static void threeBytes(uint32_t v, uint8_t *out) {
  out[0] = (uint8_t)(v >> 22);
  out[1] = (uint8_t)(v >> 14);
  out[2] = (uint8_t)(v >> 6);
}

int tMethodIsBlock(oop method, uint32_t *numArgs) {
  *numArgs = 0;
  // anything that is no method (a damaged context's, say) is looked for among the methods
  if (!isPointerOop(method) || !hasPointers(headerOf(method)) || slotCount(headerOf(method)) < 1) return 0;
  oop header = slotsOf(headerOf(method))[MethodHeaderSlot];
  if (isSmallInteger(header)) {
    uint32_t v = (uint32_t)smallIntegerValue(header);
    *numArgs = (v >> 2) & 3;
    return (v >> 5) & 1;
  }
  if (!isPointerOop(header) || hasPointers(headerOf(header)) || byteSize(headerOf(header)) < 1) return 0;
  const uint8_t *b = bytesOf(headerOf(header));
  // The extended form keeps its argument count in the second of four leading bytes, so a shorter
  // object is refused before b[1] is read.
  if ((b[0] & 0x80) && byteSize(headerOf(header)) < 4) return 0;
  *numArgs = (b[0] & 0x80) ? b[1] : (b[0] >> 2) & 3;
  return (b[0] >> 5) & 1;
}

int tCheckMethod(oop method, MethodInfo *info) {
  if (!isMethodObject(method)) return 0;
  ObjectHeader *h = headerOf(method);
  uint32_t named = namedSlots(method);
  uint32_t slots = slotCount(h);
  // The header itself must be a named slot, and the literals start right after the named ones.
  if (named > slots || named < 1) return 0;
  oop *body = slotsOf(h);
  oop header = body[MethodHeaderSlot];
  *info = MethodInfo{};
  info->method = method;
  info->literals = body + named;
  info->literalCount = slots - named;
  info->errorTemp = NoErrorTemp;
  info->primitive = PrimNone;
  uint32_t flagsLow;
  if (isSmallInteger(header)) {
    uint32_t v = (uint32_t)smallIntegerValue(header);
    flagsLow = v & 0x3F;
    info->numTemps = v & 3;
    info->numArgs = (v >> 2) & 3;
    // Three bytecodes come from the header. A SmallInteger as the last literal supplies three more
    // and then no longer counts as a literal. Trailing bytes of 64 are cut off afterwards, so n
    // can fall to 0.
    uint32_t n = 3;
    threeBytes(v, info->inlineBytes);
    if (info->literalCount > 0 && isSmallInteger(info->literals[info->literalCount - 1])) {
      threeBytes((uint32_t)smallIntegerValue(info->literals[info->literalCount - 1]), info->inlineBytes + 3);
      info->literalCount--;
      n = 6;
    }
    while (n > 0 && info->inlineBytes[n - 1] == 64) n--;
    // These pointers lead into info itself: a copied MethodInfo would still read the bytes of the
    // original.
    info->bytecodes = info->inlineBytes;
    info->bytecodesEnd = info->inlineBytes + n;
  } else if (isPointerOop(header) && !hasPointers(headerOf(header))) {
    ObjectHeader *hh = headerOf(header);
    uint32_t size = byteSize(hh);
    const uint8_t *b = bytesOf(hh);
    if (size < 1) return 0;
    flagsLow = b[0];
    uint32_t start = 1;
    if (b[0] & 0x80) {
      if (size < 4) return 0;
      info->numArgs = b[1];
      info->numTemps = b[2];
      // In this form bits 2 and 3 of the first byte are the handle and unwind flags; in the short
      // form the same bits hold the argument count.
      info->frameSize = b[3];
      info->unwind = (b[0] >> 3) & 1;
      info->handle = (b[0] >> 2) & 1;
      start = 4;
    } else {
      info->numTemps = b[0] & 3;
      info->numArgs = (b[0] >> 2) & 3;
    }
    info->bytecodes = b + start;
    info->bytecodesEnd = b + size;
  } else {
    return 0;
  }
  // frames keep their counts in bytes
  if (info->numArgs + info->numTemps > 250) return 0;
  info->largeFrame = (flagsLow >> 4) & 1;
  info->block = (flagsLow >> 5) & 1;
  // An extended header's own frame size wins; 12 serves only where none was given.
  if (info->largeFrame && info->frameSize == 0) info->frameSize = 12;
  info->receiverSlots = NoSlotBound;
  // A block runs with its closure as the receiver.
  oop receiverClass = info->block ? sysOops[SysOopBlockClosureClass] : slots > MethodClassSlot ? body[MethodClassSlot] : 0;
  oop format = formatOf(receiverClass);
  if (format) info->receiverSlots = formatNamedSlots((uint32_t)smallIntegerValue(format));
  if (!info->block && slots > MethodClassSlot) {
    oop methodClass = body[MethodClassSlot];
    // The class is compared by identity, so a method of any other class, even an ancestor of these
    // two, keeps tag 0.
    if (methodClass == sysOops[SysOopSmallIntegerClass]) info->receiverTag = 3;
    else if (methodClass == sysOops[SysOopCharacterClass]) info->receiverTag = 1;
  }
  uint32_t n = tBytecodeCount(info);
  const uint8_t *bc = info->bytecodes;
  // Only methods have primitives; in a block 254 is an ordinary (refused) bytecode.
  if (n >= 3 && bc[0] == 254 && !info->block) {
    // The number is stored high byte first: 254, 2, 77 gives 2 * 256 + 77 = 589. PrimMismatch is
    // 65536, just beyond what two bytes can hold, so it cannot collide with a real number.
    int32_t number = bc[1] << 8 | bc[2];
    PrimitiveTableEntry *entry = tPrimEntry((uint32_t)number);
    if (entry->kind != PrimKindExternal && entry->nArgs != info->numArgs) number = PrimMismatch;
    info->primitive = number;
    uint32_t at = 3;
    if (at < n && bc[at] == 67) at++;
    info->primitiveEnd = at;
    // Looks for a store into a temporary right behind the primitive: 76 to 83 name temporaries 0
    // to 7, and 219 takes the index from the next byte. Arguments are numbered first, so with two
    // arguments bytecode 78 gives temp 2 and errorTemp 0. An index below the argument count, or no
    // such store, leaves NoErrorTemp.
    int32_t temp = -1;
    if (at < n && bc[at] >= 76 && bc[at] <= 83) temp = bc[at] - 76;
    else if (at + 1 < n && bc[at] == 219) temp = bc[at + 1];
    if (temp >= info->numArgs) info->errorTemp = (uint8_t)(temp - info->numArgs);
  }
  return 1;
}

// Neither the block flag nor the primitive's argument count is consulted, so the answer can differ
// from the primitive that tCheckMethod stores. A pointer passed here must be an object with a
// header slot.
uint32_t methodPrimitiveNumber(oop method) {
  if (!isPointerOop(method)) return 0;
  oop header = slotsOf(headerOf(method))[MethodHeaderSlot];
  // Reads the tagged word directly: its top byte is the first bytecode and the next two are the
  // number.
  if (isSmallInteger(header)) return (header >> 24) == 254 ? (header >> 8) & 0xFFFF : 0;
  if (!isPointerOop(header)) return 0;
  ObjectHeader *h = headerOf(header);
  const uint8_t *b = bytesOf(h);
  uint32_t size = byteSize(h);
  uint32_t at = (size > 0 && (b[0] & 0x80)) ? 4 : 1;
  if (at + 2 < size && b[at] == 254) return b[at + 1] << 8 | b[at + 2];
  return 0;
}

int32_t tSelectorArity(oop selector) {
  const uint8_t *b = bytesOf(headerOf(selector));
  uint32_t n = byteSize(headerOf(selector));
  if (!n) return -1;
  // The first character decides: "+" gives 1, "size" gives 0 and "at:put:" gives 2.
  return !isalpha(b[0]) && b[0] != '_' ? 1 : (int32_t)std::count(b, b + n, ':');
}
