// The object format: oops, their tags, the three-word object header, size
// codes, class formats, the class of an oop and the new-space walk.  Every
// layer reads objects through these masks; image files depend on the bit
// positions.
#pragma once
#include <cstdint>

typedef uint32_t oop;

// Tags (low two bits of an oop).
enum : uint32_t {
  OopTagMask = 3,
  OopTagPointer = 0,
  OopTagCharacter = 1,
  OopTagForwarded = 2,   // never a valid oop; marks a forwarded header word
  OopTagSmallInteger = 3,
};

const int32_t SmallIntegerMin = -(1 << 29);
const int32_t SmallIntegerMax = (1 << 29) - 1;

inline bool isImmediate(oop o) { return (o & 1) != 0; }
inline bool isSmallInteger(oop o) { return (o & 3) == OopTagSmallInteger; }
inline bool isCharacter(oop o) { return (o & 3) == OopTagCharacter; }
inline bool isPointerOop(oop o) { return (o & 3) == OopTagPointer && o != 0; }
inline int32_t smallIntegerValue(oop o) { return (int32_t)o >> 2; }
inline oop smallIntegerOop(int32_t v) { return ((uint32_t)v << 2) | 3; }
inline bool fitsSmallInteger(int64_t v) { return v >= SmallIntegerMin && v <= SmallIntegerMax; }
inline uint32_t characterValue(oop o) { return o >> 2; }
inline oop characterOop(uint32_t code) { return (code << 2) | 1; }

// The three header words.  Old and perm headers are 12-byte entries of
// object tables; new-space headers precede their bodies.
struct ObjectHeader {
  uint32_t dataPtr;   // body address; 0 for an empty body; forwarding mark in a scavenge
  uint32_t klass;     // class oop; 19/23 (SmallInteger 4/5) for a married context; 0 filler/free
  uint32_t flags;
};
static_assert(sizeof(ObjectHeader) == 12, "object header is three words");

inline ObjectHeader *headerOf(oop o) { return reinterpret_cast<ObjectHeader *>((uintptr_t)o); }
inline oop oopOf(const ObjectHeader *h) { return (oop)(uintptr_t)h; }

// Flag word masks.
enum : uint32_t {
  FlagHashMask = 0x3FFF,              // bits 0-13: identity hash, 0 = unassigned
  FlagIsGCSpecial = 1u << 14,         // weak or ephemeron body
  FlagIsInOldRt = 1u << 15,           // perm object listed in the OldRt
  FlagSizeShift = 16,
  FlagSizeMask = 0x7FFu << 16,        // bits 16-26: size code
  FlagIsImmutable = 1u << 27,
  FlagInRt = 1u << 28,
  FlagIsMarked = 1u << 29,
  FlagEphemeronNotWeak = 1u << 30,
  FlagHasPtrs = 1u << 31,
  // In new space bits 29, 28 and 15 hold the 3-bit scavenge age instead.
  FlagAgeMask = FlagIsMarked | FlagInRt | FlagIsInOldRt,
};

// Size codes held in the size field.
enum : uint32_t {
  SizeInlineMax = 2015,     // 0..2015: the byte size itself
  SizeExtended = 2016,      // the byte size is the word before the body
  SizeLarge = 2017,         // body in large space, size word precedes it
  SizeFixed = 2018,         // body in fixed space, size word precedes it
};

inline uint32_t sizeCode(const ObjectHeader *h) { return (h->flags & FlagSizeMask) >> FlagSizeShift; }
inline void setSizeCode(ObjectHeader *h, uint32_t code) {
  h->flags = (h->flags & ~FlagSizeMask) | (code << FlagSizeShift);
}
inline bool hasSizeWord(const ObjectHeader *h) { return sizeCode(h) > SizeInlineMax; }
// Exact byte size of the body.
inline uint32_t byteSize(const ObjectHeader *h) {
  uint32_t code = sizeCode(h);
  return code <= SizeInlineMax ? code : reinterpret_cast<const uint32_t *>((uintptr_t)h->dataPtr)[-1];
}
inline uint32_t slotCount(const ObjectHeader *h) { return (byteSize(h) + 3) / 4; }
inline bool hasPointers(const ObjectHeader *h) { return (h->flags & FlagHasPtrs) != 0; }
inline bool isImmutableHeader(const ObjectHeader *h) { return (h->flags & FlagIsImmutable) != 0; }
inline bool isEphemeronHeader(const ObjectHeader *h) {
  return (h->flags & (FlagIsGCSpecial | FlagEphemeronNotWeak)) == (FlagIsGCSpecial | FlagEphemeronNotWeak);
}
// Start of the body allocation (the size word when one precedes the body).
inline uint32_t bodyPtr(const ObjectHeader *h) { return hasSizeWord(h) ? h->dataPtr - 4 : h->dataPtr; }
// Bytes a body of this byte size occupies: rounded to 4, plus the size word when extended.
inline uint64_t bodyAllocationSize(uint64_t bytes) { return ((bytes + 3) & ~3ull) + (bytes > SizeInlineMax ? 4 : 0); }
inline oop *slotsOf(const ObjectHeader *h) { return reinterpret_cast<oop *>((uintptr_t)h->dataPtr); }
inline uint8_t *bytesOf(const ObjectHeader *h) { return reinterpret_cast<uint8_t *>((uintptr_t)h->dataPtr); }

// A married context's class word: the SmallInteger of its registry slot (4 or 5).
inline bool isMarriedContextClassWord(uint32_t klass) { return (klass & 1) != 0; }

// Class layout: slot 0 superclass, 1 method dictionary, 2 class format.
enum { ClassSuperclassSlot = 0, ClassMethodDictSlot = 1, ClassFormatSlot = 2 };

// Bits of the class format value (the SmallInteger in slot 2).
enum : uint32_t {
  FormatNamedSlotsMask = 0xFFF,
  FormatIndexable = 1u << 12,
  FormatPointers = 1u << 14,
  FormatWeak = 1u << 15,
  FormatEphemeron = 1u << 16,
};

// Format bits as they sit in the raw SmallInteger oop (two places higher).
enum : uint32_t {
  RawFormatIndexable = FormatIndexable << 2,
  RawFormatPointers = FormatPointers << 2,
};

inline uint32_t formatNamedSlots(uint32_t format) { return format & FormatNamedSlotsMask; }
inline bool formatIsIndexable(uint32_t format) { return (format & FormatIndexable) != 0; }
inline bool formatHasPointers(uint32_t format) { return (format & FormatPointers) != 0; }
inline bool formatIsIndexableBytes(uint32_t format) { return (format & (FormatIndexable | FormatPointers)) == FormatIndexable; }
inline bool formatIsEphemeron(uint32_t format) {
  return (format & (FormatEphemeron | FormatPointers | FormatIndexable | FormatWeak)) == (FormatEphemeron | FormatPointers);
}
// Initial flags (without size) of a new instance of a class of this format.
// Non-indexable classes always make pointer instances.
inline uint32_t instanceFlagsForFormat(uint32_t format) {
  if (formatIsIndexableBytes(format)) return 0;
  uint32_t flags = FlagHasPtrs;
  if (format & (FormatWeak | FormatEphemeron)) flags |= FlagIsGCSpecial;
  if (formatIsEphemeron(format)) flags |= FlagEphemeronNotWeak;
  return flags;
}

// Flags passed to the allocators.
enum : uint32_t {
  AllocPointers = 0x80000000,
  AllocWeak = 0x80004000,
  AllocEphemeron = 0xC0004000,
  AllocBytes = 0,
  FillNone = 1,     // a fill value of 1 leaves the body unwritten
};

// The registry body and the classes of immediates (indexed by oop & 3).
extern oop *sysOops;
extern oop immediateClassTable[4];

// The class of any oop: immediates by the table, a married context's
// SmallInteger class word through the registry.
inline oop classOf(oop o) {
  if (o & 1) return immediateClassTable[o & 3];
  uint32_t k = headerOf(o)->klass;
  return (k & 1) ? sysOops[k >> 2] : k;
}
inline uint32_t classFormatOf(oop klass) { return (uint32_t)smallIntegerValue(slotsOf(headerOf(klass))[ClassFormatSlot]); }

// The marker written at each new-space area's allocation pointer before a walk.
const uint32_t NewSpaceWalkMarker = 0xFFFFFFFC;

// Next header of a new-space walk: fillers skip their word count; an inline
// body is skipped; a header whose body lies elsewhere is followed by the next
// header, or by a SmallInteger count of words to skip.
inline uint32_t newSpaceNextObject(uint32_t h) {
  const ObjectHeader *hd = headerOf(h);
  if (hd->klass == 0) return h + 12 + 4 * hd->flags;
  if (hd->dataPtr != 0 && bodyPtr(hd) == h + 12)
    return h + 12 + (uint32_t)bodyAllocationSize(byteSize(hd));
  uint32_t after = *reinterpret_cast<const uint32_t *>((uintptr_t)(h + 12));
  if ((after & 3) == OopTagSmallInteger) return h + 12 + 4 * (uint32_t)smallIntegerValue(after);
  return h + 12;
}

// Identity hashes.
extern uint32_t identityHashSeed;
uint32_t assignIdentityHash(ObjectHeader *h);

// 0 not a class, 1 a non-indexable class, 2 an indexable class.
int classKind(oop o);

// Gives an object's storage back, in whatever space it lies.
void freeObject(oop header);

// Registers the object primitives (identity, class, hash, immutability, class change).
void registerObjectPrimitives();
