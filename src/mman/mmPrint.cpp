// The object and heap debug printers.  They distrust every oop they follow:
// an address is used only when it is aligned and lies in a new-space area
// below its allocation pointer or is an entry of an object table.
#include "mmPrint.h"
#include "mmBoot.h"
#include "mmEnumerate.h"
#include "mmFixed.h"
#include "mmLarge.h"
#include "mmNewSpace.h"
#include "mmOld.h"
#include "mmPerm.h"
#include "mmRemember.h"
#include "mmSpaces.h"
#include "mmSysOop.h"
#include "ntconsole.h"
#include <cstring>
#include <cwchar>
#include <vector>

// Prints headers, bodies, class names and references of heap objects, and answers questions about
// class names. initDebugPrinters learns the slot numbers of class objects from the Array class and
// returns the table of entry points; until it has run, name lookups fail. Names are reached
// through probablyObj, which checks header and body ranges, whereas printHeader, printBody and the
// small field readers need a readable header address from their caller. Output goes to dbgStream,
// or to ntDebugStream(0) while that is null.
FILE *dbgStream;
// All stay -1 until initDebugPrinters sets them: the slot of a class that holds its name, the slot
// count of a metaclass, and the slot of a metaclass that refers to its class.
int32_t classNameX = -1, metaclassSlots = -1, thisClassX = -1;

FILE *dbgOutput() { return dbgStream ? dbgStream : ntDebugStream(0); }

static FILE *out() { return dbgOutput(); }

static bool inArea(uint32_t a, uint32_t start, uint32_t top) { return a >= start && a < top; }

static bool inTable(uint32_t a, uint32_t low, uint32_t high) {
  // Entries are 12 bytes apart, counted down from high, and low itself is outside. With low 0x1000
  // and high 0x1018, the addresses 0x100C and 0x1018 pass and 0x1010 fails.
  return a > low && a <= high && (high - a) % 12 == 0;
}

static bool inObjectTable(uint32_t a) {
  if (inTable(a, permTableLow, permTableHigh)) return true;
  for (OldSegment *s = firstOldSegment; s; s = s->next)
    if (inTable(a, s->tableLow, s->tableHigh)) return true;
  return false;
}

// A header address the printers may read.
static bool validHeader(uint32_t a) {
  // In new space only alignment and range are tested, so a word inside a body can pass too.
  // Callers that follow the body pointer use probablyObj for the further checks.
  if (a == 0 || (a & 3)) return false;
  return inArea(a, edenStart, edenAllocPtr) || inArea(a, pastSpace.start, pastSpace.top) ||
         inArea(a, futureSpace.start, futureSpace.top) || inObjectTable(a);
}

// A filler has a zero class word and keeps its size in words in flags, so its flag bits must not
// be read as flags.
static bool isFiller(const ObjectHeader *h) { return h->klass == 0; }

// The top of the new-space area holding a new header.
static uint32_t newAreaTop(uint32_t a) {
  if (inArea(a, pastSpace.start, pastSpace.top)) return pastSpace.top;
  if (inArea(a, futureSpace.start, futureSpace.top)) return futureSpace.top;
  // Eden is the answer left over, so the address must already be known to lie in new space.
  return edenAllocPtr;
}

// Whether the bytes [from, to) of a body whose header is at h lie in one
// space where such a body may lie: inline after a new header, in perm data
// or an old segment's data for the others, or in large or fixed space.
static bool bodyRangeInSpace(uint32_t h, uint32_t from, uint64_t to) {
  // The last byte is what gets tested, since the end itself may be the first byte of something
  // else. An empty range tests only its start.
  uint32_t last = to > from ? (uint32_t)(to - 1) : from;
  if (isNewAddress(h)) {
    // An inline body starts after its own 12-byte header. If this fails, large and fixed space are
    // still tried below.
    if (from >= h + 12 && to <= newAreaTop(h)) return true;
  } else {
    if (from >= permDataStart && to <= permDataEnd) return true;
    for (OldSegment *s = firstOldSegment; s; s = s->next)
      if (from >= s->dataStart && to <= s->dataTop) return true;
  }
  if (largeSpaceIncludes(from) && largeSpaceIncludes(last)) return true;
  return fixedSpaceIncludes(from) && fixedSpaceIncludes(last);
}

// The order of the tests matters: each makes the next read possible. The header address comes
// first, then the filler test, the body pointer's alignment, the word in front of the body, and
// last the whole body.
bool probablyObj(oop o) {
  if (!validHeader(o)) return false;
  const ObjectHeader *h = headerOf(o);
  if (isFiller(h)) return false;
  uint32_t code = sizeCode(h);
  // A null body pointer is accepted only together with size 0.
  if (h->dataPtr == 0) return code == 0;
  if (h->dataPtr & 3) return false;
  uint32_t from = h->dataPtr;
  if (code > SizeInlineMax) {
    from -= 4;
    // Larger size codes have a word in front of the body. It is checked before byteSize is called
    // below, because an extended size is stored there.
    if (!bodyRangeInSpace(o, from, h->dataPtr)) return false;
  }
  return bodyRangeInSpace(o, from, (uint64_t)h->dataPtr + byteSize(h));
}

// A checked class name: a byte object in the class's name slot.
static bool className(oop klass, const char **name, int *length) {
  // The class and the name object must both pass probablyObj before anything is read from them.
  // The name points into the heap and is not terminated, so it is usable only with its length and
  // only while the object stays in place.
  if (!probablyObj(klass) || classNameX < 0) return false;
  const ObjectHeader *h = headerOf(klass);
  if (!hasPointers(h) || slotCount(h) <= (uint32_t)classNameX) return false;
  oop n = slotsOf(h)[classNameX];
  if (!probablyObj(n) || hasPointers(headerOf(n))) return false;
  *name = reinterpret_cast<const char *>(bytesOf(headerOf(n)));
  *length = (int)byteSize(headerOf(n));
  return true;
}

// Judges by shape alone: a pointer object with as many slots as Array's metaclass. Another object
// of that slot count passes too, so isMetaclass also follows the link to the class and back.
static bool isMetaclassShape(oop o) {
  if (!probablyObj(o) || metaclassSlots < 0) return false;
  const ObjectHeader *h = headerOf(o);
  return hasPointers(h) && slotCount(h) == (uint32_t)metaclassSlots;
}

// Does no checks of its own. isMetaclassShape must have passed, which also ensures that thisClassX
// has been found.
static oop thisClassOf(oop meta) { return slotsOf(headerOf(meta))[thisClassX]; }

static bool isMetaclass(oop o) {
  if (!isMetaclassShape(o)) return false;
  oop c = thisClassOf(o);
  // The class that the metaclass refers to must in turn have this metaclass as its class.
  return probablyObj(c) && headerOf(c)->klass == o;
}

bool dbgClassName(oop klass, const char **name, int *length) { return className(klass, name, length); }
bool dbgIsMetaclass(oop o) { return isMetaclass(o); }
oop dbgThisClass(oop metaclass) { return thisClassOf(metaclass); }
// Makes the same round trip from the other side: the object's metaclass must refer back to the
// object.
bool dbgIsClass(oop o) {
  return probablyObj(o) && isMetaclassShape(headerOf(o)->klass) && thisClassOf(headerOf(o)->klass) == o;
}

static const char *immediateName(oop o) { return isSmallInteger(o) ? "SmallInteger" : "Character"; }

uint32_t printHeader(oop o) {
  FILE *f = out();
  if (isImmediate(o)) {
    fprintf(f, "\nImmediate objects have no headers.\n");
    return 0;
  }
  const ObjectHeader *h = headerOf(o);
  if (isFiller(h)) {
    fprintf(f, "\nNewSpaceDummyObject size = %ld\n", (long)(4 * h->flags));
    return h->flags;
  }
  // In a forwarded header dataPtr is a tagged address rather than a body pointer, so the raw
  // pointer and the size code are shown and byteSize is not called.
  bool forwarded = (h->dataPtr & OopTagForwarded) != 0;
  uint32_t body = forwarded ? h->dataPtr : bodyPtr(h);
  fprintf(f, "\ndataPtr =  0x%lx %s (bodyPtr = 0x%lx)\n", (unsigned long)h->dataPtr, forwarded ? "(forwarded)" : "",
          (unsigned long)body);
  if (body != h->dataPtr) fprintf(f, "bodyPtr =  0x%lx\n", (unsigned long)body);
  fprintf(f, "class =  0x%lx\n", (unsigned long)h->klass);
  fprintf(f, "flags = 0x%08lx\n", (unsigned long)h->flags);
  uint32_t code = sizeCode(h), size = forwarded ? code : byteSize(h);
  uint32_t allocation = (uint32_t)bodyAllocationSize(size);
  fprintf(f, "size =  %ld 0x%lx (sizeField: %ld 0x%lx)", (long)size, (unsigned long)size, (long)code,
          (unsigned long)code);
  fprintf(f, "\tbodySize =  %ld 0x%lx%s\n", (long)allocation, (unsigned long)allocation,
          code == SizeExtended ? " (extended)" : "");
  fprintf(f, "hash =  %ld 0x%lx\n", (long)(h->flags & FlagHashMask), (unsigned long)(h->flags & FlagHashMask));
  fprintf(f, "inRt =  %ld\n", (long)((h->flags & FlagInRt) != 0));
  fprintf(f, "isMarked =  %ld\n", (long)((h->flags & FlagIsMarked) != 0));
  fprintf(f, "isImmutable =  %ld\n", (long)((h->flags & FlagIsImmutable) != 0));
  fprintf(f, "isInOldRt =  %ld\n", (long)((h->flags & FlagIsInOldRt) != 0));
  fprintf(f, "isGCSpecial =  %ld\n", (long)((h->flags & FlagIsGCSpecial) != 0));
  fprintf(f, "ephemeronNotWeak =  %ld\n", (long)((h->flags & FlagEphemeronNotWeak) != 0));
  fprintf(f, "hasPtrs =  %ld\n", (long)((h->flags & FlagHasPtrs) != 0));
  // The answer is the flags word, for a filler its size in words, and for an immediate 0.
  return h->flags;
}

// Chooses the format by content: hex words for pointer objects, one number for a float or double,
// and otherwise the bytes twice, in hex and as characters.
void printBody(oop o) {
  FILE *f = out();
  if (isImmediate(o)) {
    if (isSmallInteger(o)) fprintf(f, "%ld ", (long)smallIntegerValue(o));
    else fprintf(f, "%c ", (int)characterValue(o));
    fprintf(f, "%s 0x%lx has no data\n", immediateName(o), (unsigned long)o);
    return;
  }
  const ObjectHeader *h = headerOf(o);
  if (isFiller(h)) {
    fprintf(f, "\nDummyObject has no valid data.\n");
    return;
  }
  uint32_t n = byteSize(h);
  if (hasPointers(h)) {
    uint32_t slots = slotCount(h);
    for (uint32_t i = 0; i < slots; i++) {
      fprintf(f, " x%08lx", (unsigned long)slotsOf(h)[i]);
      // A line ends after every eighth slot and after the last one: 10 slots print as lines of 8
      // and 2.
      if (i % 8 == 7 || i + 1 == slots) fprintf(f, "\n");
    }
    return;
  }
  oop k = classOf(o);
  // The size is tested along with the class, so the copy stays inside the body even when the
  // object is damaged.
  if (k == sysOops[SysOopFloatClass] && n == 4) {
    float v;
    memcpy(&v, bytesOf(h), 4);
    fprintf(f, "Float %e\n", (double)v);
    return;
  }
  if (k == sysOops[SysOopDoubleClass] && n == 8) {
    double v;
    memcpy(&v, bytesOf(h), 8);
    fprintf(f, "Double %g\n", v);
    return;
  }
  for (uint32_t i = 0; i < n; i++) fprintf(f, " %2x", bytesOf(h)[i]);
  fprintf(f, "\n");
  for (uint32_t i = 0; i < n; i++) fprintf(f, "%c", bytesOf(h)[i]);
  fprintf(f, "\n");
}

// The index starts at 0 and counts slots or bytes, depending on the object. Immediates, fillers
// and indexes out of range answer 0, which cannot be told from a stored 0.
static uint32_t elementAt(oop o, uint32_t i) {
  if (isImmediate(o) || isFiller(headerOf(o))) return 0;
  const ObjectHeader *h = headerOf(o);
  if (hasPointers(h)) return i < slotCount(h) ? slotsOf(h)[i] : 0;
  return i < byteSize(h) ? bytesOf(h)[i] : 0;
}

// Stores straight into the body, with no store check and no entry in a remembered table. Indexes
// out of range are ignored, and a byte object keeps only the low 8 bits of the value.
static void elementAtPut(oop o, uint32_t i, uint32_t v) {
  if (isImmediate(o) || isFiller(headerOf(o))) return;
  const ObjectHeader *h = headerOf(o);
  if (hasPointers(h) && i < slotCount(h)) slotsOf(h)[i] = v;
  else if (!hasPointers(h) && i < byteSize(h)) bytesOf(h)[i] = (uint8_t)v;
}

static uint32_t bodyAddress(oop o) {
  if (isImmediate(o)) {
    fprintf(out(), "\nImmediate objects have no data pointers.\n");
    return 0;
  }
  return headerOf(o)->dataPtr;
}

// An immediate has no header, so its low two tag bits select the class from a table.
static uint32_t classWord(oop o) { return isImmediate(o) ? immediateClassTable[o & 3] : headerOf(o)->klass; }

static void printOopLine(oop o) { printOop(o, "\n", dbgStream); }

// A filler reports its full extent: a flags word of 6 gives 24 bytes. Other objects report the
// body only, in whole slots or in exact bytes.
static uint32_t objectByteSize(oop o) {
  if (isImmediate(o)) return 0;
  const ObjectHeader *h = headerOf(o);
  if (isFiller(h)) return 4 * h->flags;
  return hasPointers(h) ? 4 * slotCount(h) : byteSize(h);
}

// Answers 0 or 1 whatever the position of the mask bit. Fillers answer 0 because their flags word
// holds a size.
static uint32_t flagTest(oop o, uint32_t mask) {
  return isImmediate(o) || isFiller(headerOf(o)) ? 0 : (headerOf(o)->flags & mask) != 0;
}
static uint32_t hasPtrsOf(oop o) { return flagTest(o, FlagHasPtrs); }
static uint32_t isInOldRtOf(oop o) { return flagTest(o, FlagIsInOldRt); }
static uint32_t isMarkedOf(oop o) { return flagTest(o, FlagIsMarked); }
// Forwarding is marked in dataPtr and not in flags, so flagTest cannot be used here.
static uint32_t isForwardedOf(oop o) {
  return isImmediate(o) || isFiller(headerOf(o)) ? 0 : (headerOf(o)->dataPtr & OopTagForwarded) != 0;
}
static uint32_t inRtOf(oop o) { return flagTest(o, FlagInRt); }
static uint32_t hashOf(oop o) { return isImmediate(o) || isFiller(headerOf(o)) ? 0 : headerOf(o)->flags & FlagHashMask; }

static void printSymbol(oop o) {
  FILE *f = out();
  if (isImmediate(o)) {
    fprintf(f, "\nImmediate objects have no selector name.\n");
    return;
  }
  const ObjectHeader *h = headerOf(o);
  if (isFiller(h)) {
    fprintf(f, "\nDummyObject has no selector name.\n");
    return;
  }
  // The byte size limits the output, since the characters in the body are not terminated.
  fprintf(f, "%.*s\n", (int)byteSize(h), reinterpret_cast<const char *>(bytesOf(h)));
}

// The cases run from what is certain to what needs more reading: immediates, unusable addresses,
// fillers, tagged class words, and then names. Each case ends the function except the note about
// future space, after which the object is still described.
void printOop(oop o, const char *suffix, FILE *stream) {
  FILE *f = stream ? stream : ntDebugStream(0);
  if (isSmallInteger(o)) {
    fprintf(f, "SmallInteger %ld%s", (long)smallIntegerValue(o), suffix);
    return;
  }
  if (isCharacter(o)) {
    unsigned long c = characterValue(o);
    fprintf(f, "Character %lc (0%lo 0x%lx)%s", (wint_t)c, c, c, suffix);
    return;
  }
  if (!validHeader(o)) {
    fprintf(f, "Bogus Oop 0x%lx%s", (unsigned long)o, suffix);
    return;
  }
  if (inArea(o, futureSpace.start, futureSpace.top)) fprintf(f, "Object 0x%lx in futureSpace...%s", (unsigned long)o, suffix);
  uint32_t k = headerOf(o)->klass;
  if (k == 0) {
    fprintf(f, "%sDummyObject has no valid class.%s", "", suffix);
    return;
  }
  // These contexts hold a small integer where other objects hold a class pointer, so they must be
  // caught before the class word is followed.
  if (k == smallIntegerOop(SysOopMethodContextClass) || k == smallIntegerOop(SysOopBlockContextClass)) {
    fprintf(f, "Hybrid%sContext%s", k == smallIntegerOop(SysOopMethodContextClass) ? "Method" : "Block", suffix);
    return;
  }
  if (classNameX < 0) {
    fprintf(f, "classNameX uninitialized!\n");
    return;
  }
  const char *name;
  int length;
  if (isMetaclass(o)) {
    oop c = thisClassOf(o);
    if (className(c, &name, &length)) {
      fprintf(f, "a Metaclass (%.*s class)%s", length, name, suffix);
      return;
    }
  } else if (isMetaclassShape(k)) {
    // The object's class has the shape of a metaclass. If it refers back to the object, the object
    // is its current class.
    if (thisClassOf(k) == o && className(o, &name, &length)) {
      fprintf(f, "a Class (%.*s)%s", length, name, suffix);
      return;
    }
    // Array's metaclass supplies the class that metaclasses share. An object whose class is such a
    // metaclass but does not refer back to it is reported as an obsolete class.
    oop metaclassClass = validHeader(sysOops[SysOopArrayClass]) ? headerOf(headerOf(sysOops[SysOopArrayClass])->klass)->klass : 0;
    if (headerOf(k)->klass == metaclassClass && className(o, &name, &length)) {
      fprintf(f, "an Obsolete Class (%.*s) ??%s", length, name, suffix);
      return;
    }
  }
  if (className(k, &name, &length)) {
    fprintf(f, "a %.*s%s", length, name, suffix);
    return;
  }
  // className has failed by now. The name slot is read again with fewer checks, so that the
  // message can show what it holds, or 0 when there is no such slot.
  uint32_t nameOop = validHeader(k) && hasPointers(headerOf(k)) && slotCount(headerOf(k)) > (uint32_t)classNameX
                         ? slotsOf(headerOf(k))[classNameX]
                         : 0;
  fprintf(f, "bad class 0x%lx or class name oop 0x%lx!%s", (unsigned long)k, (unsigned long)nameOop, suffix);
}

// The linker defines these symbols. Only their addresses have a meaning, as bounds of the
// program's code; their contents are not used.
extern "C" char __executable_start, etext;

// The space an address lies in, for the header line; null for none.
static const char *headerSpace(uint32_t a) {
  // The range runs to the end of the area and not to the allocation pointer, so an address in the
  // unused part is reported as vacant instead of as outside.
  if (inArea(a, edenStart, edenEnd)) return a < edenAllocPtr ? "eden new" : "vacant eden new";
  if (inArea(a, pastSpace.start, pastSpace.end)) return a < pastSpace.top ? "past new" : "vacant past new";
  if (inArea(a, futureSpace.start, futureSpace.end)) return a < futureSpace.top ? "future new" : "vacant future new";
  // Without the last test, address 0 would count as perm while the perm variables are still zero.
  if (a >= permDataStart && a <= permTableHigh && permTableHigh) return "perm";
  if (oldSegmentForAddress(a)) return "old";
  return nullptr;
}

// The first letter of the answer carries meaning: instanceOrReference takes N and B as "no usable
// space". A name for a valid space must not start with either.
static const char *dataSpace(uint32_t a) {
  if (inArea(a, edenStart, edenEnd)) return "eden new";
  if (inArea(a, pastSpace.start, pastSpace.end)) return "past new";
  if (inArea(a, futureSpace.start, futureSpace.end)) return "future new";
  // The address is in new space but in none of its three areas.
  if (isNewAddress(a)) return "BOGUS new";
  if (a >= permDataStart && a < permDataEnd) return "perm";
  if (largeSpaceIncludes(a)) return "large";
  if (fixedSpaceIncludes(a)) return "fixed";
  if (oldSegmentForAddress(a)) return "old";
  return "NO ";
}

static const char *placeOutside(uint32_t a) {
  if (a >= (uint32_t)(uintptr_t)&__executable_start && a < (uint32_t)(uintptr_t)&etext) return "in glue code";
  const SpaceLayout &l = spaceLayout;
  // Each test relies on the one before it having failed, so the layout bounds must ascend in this
  // order.
  if (a < l.codeCache) return "below nzone";
  if (a < l.stackZone) return "in ncode";
  if (a < l.survivorA) return "in stack zone";
  return "above nzone";
}

// Prints one line piece by piece and stops where going on would mean reading an address that is
// not known to hold a header.
void checkOop(uint32_t a) {
  FILE *f = out();
  fprintf(f, "object 0x%lx ", (unsigned long)a);
  if (isImmediate(a)) {
    fprintf(f, "is immediate\n");
    return;
  }
  if (a & 3) fprintf(f, "has invalid alignment, ");
  const char *space = headerSpace(a);
  fprintf(f, "header in %sSpace, ", space ? space : "NO ");
  if (!space) {
    fprintf(f, "but is %s\n", placeOutside(a));
    return;
  }
  if (!isNewAddress(a) && !inObjectTable(a)) {
    fprintf(f, "but not in any OT\n");
    return;
  }
  // A misaligned address was only noted above, so its low bits are cleared before the header is
  // read.
  const ObjectHeader *h = headerOf(a & ~3u);
  if (isFiller(h)) fprintf(f, "no data\n");
  else if (h->dataPtr == 0) fprintf(f, "object has no data (zero sized)\n");
  else if (h->dataPtr & 3) fprintf(f, "can't determine data ptr's space\n");
  else fprintf(f, "data 0x%lx in %sSpace\n", (unsigned long)h->dataPtr, dataSpace(h->dataPtr));
  // What follows concerns the remembered tables, which are reported only for perm and old objects.
  if (isFiller(h) || isNewAddress(a)) return;
  // The header flag and the actual table entry are looked up separately, so that a disagreement
  // shows: "inRt," without "actuallyInRt," means the flag is set but the entry is absent.
  bool inRt = h->flags & FlagInRt, actuallyInRt = rtIndexOf(a) != 0;
  bool inOldRt = h->flags & FlagIsInOldRt, reallyInOldRt = oldRt && oldRtIncludes(a);
  bool ephemeron = isEphemeronHeader(h);
  if (inRt || actuallyInRt || inOldRt || reallyInOldRt || ephemeron)
    fprintf(f, "       %s%s%s%s%s%s\n", inRt ? "inRt," : "", actuallyInRt ? "actuallyInRt," : "",
            inOldRt ? "inOldRt," : "", reallyInOldRt ? "reallyInOldRt," : "", ephemeron ? "isEphemeron" : "", "");
}

// Selects objects for enumerateNewAndOld: 1 for an instance of the target, otherwise whether the
// object refers to it.
static int instanceOrReference(oop target, oop header) {
  const ObjectHeader *h = headerOf(header);
  if (h->klass == target) return 1;
  // A body in no known space, recognised by the first letter of dataSpace's answer, is skipped so
  // that objectRefersTo does not scan it.
  if (!hasPointers(h) || h->dataPtr == 0 || dataSpace(h->dataPtr)[0] == 'N' || dataSpace(h->dataPtr)[0] == 'B')
    return 0;
  return objectRefersTo(target, header);
}

void printInstancesAndReferences(oop target) {
  FILE *f = out();
  // The first pass has no buffer and only yields a count, whose sign is dropped. The second pass
  // fills a vector of that size, so the heap must not change between the two.
  int32_t n = enumerateNewAndOld(target, instanceOrReference, nullptr, 0, 0);
  std::vector<oop> found(n < 0 ? -n : n);
  if (!found.empty()) enumerateNewAndOld(target, instanceOrReference, found.data(), (uint32_t)found.size(), 0);
  int insts = 0, refs = 0, column = 0;
  for (oop o : found) {
    // An object that is an instance and also refers to the target counts only as an instance,
    // marked with an asterisk.
    bool instance = headerOf(o)->klass == target;
    (instance ? insts : refs)++;
    fprintf(f, "0x%08x%c ", o, instance ? '*' : ' ');
    if (++column == 6) {
      fprintf(f, "\n");
      column = 0;
    }
  }
  fprintf(f, "\n");
  // The totals appear only when either count reaches 9; shorter results can be counted by eye.
  if (insts >= 9 || refs >= 9) fprintf(f, "(insts: %d, refs: %d)\n", insts, refs);
}

static bool nameIs(oop klass, const char *name, size_t length) {
  const char *n;
  int l;
  // The lengths are compared first, because the name in the heap is not terminated and memcmp must
  // not run past it.
  return className(klass, &n, &l) && (size_t)l == length && memcmp(n, name, length) == 0;
}

bool classIsNamed(const char *name, oop klass) {
  // A tagged class word is no pointer, so it is matched against its two fixed names before any
  // slot is read.
  if (isMarriedContextClassWord(klass))
    return (klass == smallIntegerOop(SysOopMethodContextClass) && !strcmp(name, "HybridMethodContext")) ||
           (klass == smallIntegerOop(SysOopBlockContextClass) && !strcmp(name, "HybridBlockContext"));
  size_t length = strlen(name);
  if (nameIs(klass, name, length)) return true;
  const char *suffix = " class";
  size_t s = strlen(suffix);
  // "Array class" has 11 characters and the suffix 6, so the first 5 are compared with the name of
  // the class that the metaclass refers to.
  return length > s && !strcmp(name + length - s, suffix) && isMetaclass(klass) &&
         nameIs(thisClassOf(klass), name, length - s);
}

static void printClassIfNamed(const char *name, oop klass) {
  if (classIsNamed(name, klass)) fprintf(out(), "0x%07lx is named %s\n", (unsigned long)klass, name);
}

// Accepts names that no class object supplies: the two immediate kinds, and "dummyObj" for a
// filler. Other objects are matched through classIsNamed on their class word.
bool instanceOfNamedClass(const char *name, oop object) {
  if (isSmallInteger(object)) return !strcmp(name, "SmallInteger");
  if (isCharacter(object)) return !strcmp(name, "Character");
  if (!validHeader(object)) return false;
  uint32_t k = headerOf(object)->klass;
  if (k == 0) return !strcmp(name, "dummyObj");
  if (classIsNamed(name, k)) return true;
  // A metaclass's class: "X class class".
  size_t length = strlen(name), s = strlen(" class class");
  // For "Array class class" the suffix takes 12 of 17 characters, and the object must be the
  // metaclass of the class named Array.
  return isMetaclass(object) && length > s && !strcmp(name + length - s, " class class") &&
         nameIs(thisClassOf(object), name, length - s);
}

static void printInstanceIfNamed(const char *name, oop object) {
  if (instanceOfNamedClass(name, object)) fprintf(out(), "0x%07lx\n", (unsigned long)object);
}

// Besides the round trip through the metaclass, the object's own slot count must equal
// metaclassSlots, so a class with a different number of slots answers false.
bool looksLikeClass(uint32_t a) {
  if (!validHeader(a) || isFiller(headerOf(a))) return false;
  oop meta = headerOf(a)->klass;
  if (!isMetaclassShape(meta) || !hasPointers(headerOf(a))) return false;
  return slotCount(headerOf(a)) == (uint32_t)metaclassSlots && thisClassOf(meta) == a;
}

void printWhereIn(oop value, oop object) {
  FILE *f = out();
  if (isImmediate(object) || isFiller(headerOf(object)) || !hasPointers(headerOf(object))) {
    fprintf(f, "as yet implemented only for pointers\n");
    return;
  }
  const ObjectHeader *h = headerOf(object);
  uint32_t named = 0;
  oop k = classOf(object);
  // The number of named slots comes from the format in the class. If that cannot be read, named
  // stays 0 and every slot counts as indexed.
  if (validHeader(k) && hasPointers(headerOf(k)) && slotCount(headerOf(k)) > ClassFormatSlot &&
      isSmallInteger(slotsOf(headerOf(k))[ClassFormatSlot]))
    named = formatNamedSlots(classFormatOf(k));
  // Each match is given as a slot number from 0 and as an index from 1 after the named slots: with
  // 2 named slots, slot 5 prints 5 and 4. A named slot shows an index of 0 or less.
  for (uint32_t i = 0; i < slotCount(h); i++)
    if (slotsOf(h)[i] == value) fprintf(f, "at [%ld], at: %ld\n", (long)i, (long)i - (long)named + 1);
}

// Needs the Array class and the selector in sysOops to be set up already. The selector supplies
// the class that a name object must have.
const void *const *initDebugPrinters() {
  oop array = sysOops[SysOopArrayClass], selectorClass = classOf(sysOops[SysOopDoesNotUnderstandSelector]);
  const ObjectHeader *a = headerOf(array);
  for (uint32_t i = 0; i < slotCount(a) && classNameX < 0; i++) {
    oop v = slotsOf(a)[i];
    if (!isPointerOop(v) || headerOf(v)->klass != selectorClass || hasPointers(headerOf(v))) continue;
    // The first slot of the Array class that holds the symbol "Array" gives the position of the
    // name in every class.
    if (byteSize(headerOf(v)) == 5 && !memcmp(bytesOf(headerOf(v)), "Array", 5)) classNameX = (int32_t)i;
  }
  oop meta = a->klass;
  metaclassSlots = (int32_t)slotCount(headerOf(meta));
  // The slot of the metaclass that points back to Array gives the position of that link.
  for (uint32_t i = 0; i < slotCount(headerOf(meta)); i++)
    if (slotsOf(headerOf(meta))[i] == array) thisClassX = (int32_t)i;
  // Without that slot the metaclass tests are switched off, because thisClassOf would otherwise
  // index with -1.
  if (thisClassX < 0) metaclassSlots = -1;
  // Entries are found by position, so their order must not change, and some printers fill two
  // positions. The pointers carry no type: a caller must convert each back to the function's exact
  // signature.
  static const void *const table[DebugPrinterCount] = {
    (const void *)printHeader,     (const void *)printHeader,     (const void *)printBody,
    (const void *)printBody,       (const void *)elementAt,       (const void *)elementAtPut,
    (const void *)bodyAddress,     (const void *)classWord,       (const void *)printOopLine,
    (const void *)printOopLine,    (const void *)objectByteSize,  (const void *)hasPtrsOf,
    (const void *)isInOldRtOf,     (const void *)isMarkedOf,      (const void *)isForwardedOf,
    (const void *)inRtOf,          (const void *)hashOf,          (const void *)printSymbol,
    (const void *)printSymbol,     (const void *)checkOop,        (const void *)checkOop,
    (const void *)printInstancesAndReferences, (const void *)printInstancesAndReferences,
    (const void *)classIsNamed,    (const void *)printClassIfNamed, (const void *)instanceOfNamedClass,
    (const void *)printInstanceIfNamed, (const void *)looksLikeClass, (const void *)printWhereIn,
  };
  return table;
}
