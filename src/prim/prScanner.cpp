// Character-scanning primitives.  The receiver is a scanner: slot 0 the
// current x, slot 1 the last index, slot 2 (for 956) the width table.  The
// stops argument holds 256 little-endian 16-bit entries, one per byte value:
// 0xFFFF a stop character, else the width's slot (956) or page and slot (972).
#include "prScanner.h"
#include "mmObject.h"
#include "mmSysOop.h"
#include "exPrimUtil.h"
#include "tPrim.h"
#include "vmPrimitive.h"
#include "mmIndexed.h"

enum { ScanX = 0, ScanLastIndex = 1, ScanWidths = 2 };

static const uint32_t StopsBytes = 512;
static const uint32_t TableSlots = 256;
static const uint32_t StopEntry = 0xFFFF;
static const int32_t AnswerPastRight = -2;
static const int32_t AnswerEndOfRun = -1;

// Where a scan gets its widths: the receiver's table or the pages argument.
struct WidthSource {
  bool paged;
  const oop *table;       // 956: the width table's slots
  uint32_t tableSize;
  const oop *pages;       // 972: the pages' indexed slots
  uint32_t pageCount;
  uint32_t pageNumber;    // of the page in hand, NoPage when none
  const oop *page;
};
static const uint32_t NoPage = 0xFFFFFFFF;

// Whose failure is whose: 956 fails with the table's errors, 972 with 0 throughout.
struct ScanErrors {
  int argument, index, receiver;
  uint32_t nArgs;
};
static const ScanErrors tableErrors = {PrimErrBadArgument, PrimErrIndex, PrimErrBadValue, 5};
static const ScanErrors pageErrors = {PrimErrGeneric, PrimErrGeneric, PrimErrGeneric, 6};


static bool isArrayOfWidths(oop o) {
  return isPointerOop(o) && classOf(o) == sysOops[SysOopArrayClass] && slotCount(headerOf(o)) >= TableSlots;
}

// The width selected by a stops entry; false when there is none (956: an
// entry beyond the table; 972: a page number beyond the pages or a bad page).
static bool widthAt(WidthSource *s, uint32_t entry, int32_t *width) {
  oop w;
  if (!s->paged) {
    if (entry >= s->tableSize) return false;
    w = s->table[entry];
  } else {
    uint32_t number = entry >> 8;
    if (number != s->pageNumber) {
      if (number >= s->pageCount || !isArrayOfWidths(s->pages[number])) return false;
      s->pageNumber = number;
      s->page = slotsOf(headerOf(s->pages[number]));
    }
    w = s->page[entry & 0xFF];
  }
  if (!isSmallInteger(w)) return false;
  *width = smallIntegerValue(w);
  return true;
}

// Checks the common arguments and runs the scan; the receiver is written only on success.
static uint32_t scan(oop receiver, oop start, oop stop, oop source, oop rightX, oop stops, WidthSource *widths,
                     const ScanErrors &e) {
  auto fail = [&](int error) { return primFailCode(primitiveError(error), e.nArgs); };
  if (!isSmallInteger(start) || !isSmallInteger(stop) || !isSmallInteger(rightX)) return fail(e.argument);
  int32_t right = smallIntegerValue(rightX);
  if (right <= 0 || !isByteObject(source) || !isByteObject(stops) || byteSize(headerOf(stops)) < StopsBytes)
    return fail(e.argument);
  int32_t first = smallIntegerValue(start), last = smallIntegerValue(stop);
  if (first <= 0 || last < 1 || (uint32_t)last > byteSize(headerOf(source))) return fail(e.index);
  if (!isPointerOop(receiver) || !hasPointers(headerOf(receiver)) ||
      slotCount(headerOf(receiver)) < (widths->paged ? 2u : 3u))
    return fail(e.receiver);
  oop *slots = slotsOf(headerOf(receiver));
  if (!isSmallInteger(slots[ScanX])) return fail(e.receiver);
  if (!widths->paged) {
    if (!isArrayOfWidths(slots[ScanWidths])) return fail(e.receiver);
    widths->table = slotsOf(headerOf(slots[ScanWidths]));
    widths->tableSize = slotCount(headerOf(slots[ScanWidths]));
  }
  const uint8_t *bytes = bytesOf(headerOf(source)), *stopBytes = bytesOf(headerOf(stops));
  // Widths may be negative: x is kept wide and must end as a SmallInteger.
  int64_t x = smallIntegerValue(slots[ScanX]);
  int32_t answer = AnswerEndOfRun, index = last;
  for (int32_t i = first; i <= last; i++) {
    uint32_t b = bytes[i - 1];
    uint32_t entry = stopBytes[2 * b] | (uint32_t)stopBytes[2 * b + 1] << 8;
    if (entry == StopEntry) {
      answer = (int32_t)b;
      index = i;
      break;
    }
    int32_t w;
    if (!widthAt(widths, entry, &w)) return fail(e.receiver);
    x += w;
    if (x > right) {
      x -= w;
      answer = AnswerPastRight;
      index = i;
      break;
    }
  }
  if (!fitsSmallInteger(x)) return fail(e.receiver);
  slots[ScanX] = smallIntegerOop((int32_t)x);
  slots[ScanLastIndex] = smallIntegerOop(index);
  return smallIntegerOop(answer);
}

static uint32_t primScanCharacters(oop receiver, oop start, oop stop, oop source, oop rightX, oop stops) {
  WidthSource widths = {};
  return scan(receiver, start, stop, source, rightX, stops, &widths, tableErrors);
}

static uint32_t primScanCharactersPaged(oop receiver, oop start, oop stop, oop source, oop rightX, oop stops,
                                        oop pages) {
  if (!isPointerOop(pages) || !hasPointers(headerOf(pages)) || !isKindOf(pages, sysOops[SysOopArrayClass]))
    return primFailCode(primitiveError(PrimErrGeneric), 6);
  uint32_t named = formatNamedSlots(classFormatOf(classOf(pages)));
  uint32_t slots = slotCount(headerOf(pages));
  WidthSource widths = {};
  widths.paged = true;
  widths.pages = slotsOf(headerOf(pages)) + named;
  widths.pageCount = slots > named ? slots - named : 0;
  widths.pageNumber = NoPage;
  return scan(receiver, start, stop, source, rightX, stops, &widths, pageErrors);
}

void registerScannerPrimitives() {
  tPrimDefine(956, (const void *)primScanCharacters, 5);
  tPrimDefine(972, (const void *)primScanCharactersPaged, 6);
}
