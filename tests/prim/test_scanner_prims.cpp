// Character scanning (956 with the receiver's width table, 972 with paged
// widths).  Widths: a = 1, b = 2 ... z = 26, every other byte 5; the space
// and the carriage return are stop characters.  For 972 the letters from n
// on take their widths from page 1, the rest from page 0.
#include <gtest/gtest.h>
#include "primHarness.h"
#include "primTestHeap.h"
#include "mmSysOop.h"
#include "prScanner.h"
#include "tPrim.h"
#include <cstring>
#include <string>

namespace {

// Builds the receiver, source, stops and width tables for both primitives. The receiver has three
// slots: x, the index of the last position reached, and the width table.
struct ScanFixture {
  PrimTestHeap h;
  oop scannerClass, arraySubclass;
  ScanFixture() {
    registerScannerPrimitives();
    scannerClass = h.heap.makeClass(h.heap.objectClass, FormatPointers | 3);
    // An Array subclass with one named slot before its pages.
    arraySubclass = h.heap.makeClass(h.heap.arrayClass, FormatPointers | FormatIndexable | 1);
  }
  static int32_t widthOf(uint32_t b) { return b >= 'a' && b <= 'z' ? (int32_t)(b - 'a' + 1) : 5; }
  // Slot i holds the width of byte i, and klass 0 stands for Array. The refusal tests ask for 255
  // slots, or for another class, to get a table that is almost right.
  oop widthArray(uint32_t slots, oop klass = 0) {
    oop a = h.heap.newObject(klass ? klass : h.heap.arrayClass, slots);
    for (uint32_t i = 0; i < slots; i++) slotsOf(headerOf(a))[i] = smallIntegerOop(widthOf(i & 0xFF));
    return a;
  }
  oop bytes(const std::string &s) {
    oop o = h.heap.newBytes(h.heap.byteStringClass, (uint32_t)s.size());
    if (!s.empty()) memcpy(bytesOf(headerOf(o)), s.data(), s.size());
    return o;
  }
  // Stops of 256 16-bit entries; paged ones put n..z on page 1.
  oop stops(bool paged, uint32_t size = 512) {
    // With a size of 510 the loop ends after entry 254, which leaves the table one entry short.
    std::string t(size, '\0');
    for (uint32_t b = 0; b < 256 && 2 * b + 1 < size; b++) {
      // 0xFFFF marks a stop character. Any other entry says where the width is: the byte itself
      // for 956, or page number in the high byte and slot in the low byte for 972. So 'n' (0x6E)
      // gives 0x006E unpaged and 0x016E paged.
      uint32_t e = b == ' ' || b == '\r' ? 0xFFFF : paged && b >= 'n' && b <= 'z' ? 0x100 | b : b;
      // Entries are stored low byte first.
      t[2 * b] = (char)(e & 0xFF);
      t[2 * b + 1] = (char)(e >> 8);
    }
    return bytes(t);
  }
  // Slot 0 is the named slot of the subclass, so page p sits in slot p + 1. A primitive that
  // ignored the named slot would take the nil for page 0.
  oop pages() {
    oop p = h.heap.newObject(arraySubclass, 3);
    slotsOf(headerOf(p))[0] = h.heap.nil;
    slotsOf(headerOf(p))[1] = widthArray(256);
    slotsOf(headerOf(p))[2] = widthArray(256);
    return p;
  }
  // The index slot starts at 99, a value no case expects as a result, so both a missing write and
  // an unwanted one can be seen.
  oop scanner(oop x, oop table) {
    oop s = h.heap.newObject(scannerClass, 3);
    slotsOf(headerOf(s))[0] = x;
    slotsOf(headerOf(s))[1] = smallIntegerOop(99);
    slotsOf(headerOf(s))[2] = table;
    return s;
  }
};

oop si(int32_t v) { return smallIntegerOop(v); }

TEST(ScannerPrimitives, ScansBothWays) {
  ScanFixture f;
  // The answer is the stop character's code, -1 when the run was used up, or -2 when the next
  // width would take x past right. In "one short of the sum", 10 + 4 + 5 = 19 fits below 24 but
  // adding 6 for f gives 25, so x stays 19 and the index is that of f, 7. Reaching right exactly
  // is allowed. An empty run leaves x alone and sets the index to stop, even if start lies beyond
  // the source.
  struct {
    const char *what;
    const char *text;
    int32_t start, stop, right, x;
    int32_t answer, wantX, wantIndex;
  } cases[] = {
    {"stop character", "abc def", 1, 7, 100, 10, ' ', 16, 4},
    {"whole run", "abc def", 5, 7, 100, 10, -1, 25, 7},
    {"widths sum to right x", "abc def", 5, 7, 25, 10, -1, 25, 7},
    {"one short of the sum", "abc def", 5, 7, 24, 10, -2, 19, 7},
    {"first character passes", "abc def", 5, 7, 10, 10, -2, 10, 5},
    {"start beyond stop", "abc def", 5, 4, 100, 10, -1, 10, 4},
    {"start beyond stop and size", "abc", 9, 3, 100, 10, -1, 10, 3},
    {"stop at the first position", "abc def", 4, 7, 100, 10, ' ', 10, 4},
    {"carriage return", "xyz\rnm", 1, 6, 1000, 0, '\r', 24 + 25 + 26, 4},
    {"letters of both pages", "nopqrsm", 1, 7, 1000, 3, -1, 3 + 14 + 15 + 16 + 17 + 18 + 19 + 13, 7},
    {"other bytes", "AB\x80\xff", 1, 4, 1000, -7, -1, 13, 4},
    {"negative x", "zz", 1, 2, 1, -60, -1, -8, 2},
    {"run inside the source", "zzabczz", 3, 5, 1000, 0, -1, 6, 5},
  };
  for (const auto &c : cases)
    for (uint32_t prim : {956u, 972u}) {
      std::string where = std::to_string(prim) + " " + c.what;
      f.h.resetEden();
      // The receiver gets a width table for both primitives, though 972 takes its widths from the
      // pages passed as its sixth argument.
      oop s = f.scanner(si(c.x), f.widthArray(256));
      oop source = f.bytes(c.text);
      PrimOutcome o = prim == 956 ? callPrimitiveNumber(956, s, {si(c.start), si(c.stop), source, si(c.right), f.stops(false)})
                                  : callPrimitiveNumber(972, s, {si(c.start), si(c.stop), source, si(c.right), f.stops(true), f.pages()});
      ASSERT_FALSE(o.failed) << where;
      EXPECT_EQ(o.result, si(c.answer)) << where;
      EXPECT_EQ(slotsOf(headerOf(s))[0], si(c.wantX)) << where;
      EXPECT_EQ(slotsOf(headerOf(s))[1], si(c.wantIndex)) << where;
    }
}

// Each case breaks one thing of a good call; the receiver keeps its slots.
TEST(ScannerPrimitives, RefusalsInOrder) {
  ScanFixture f;
  enum Break {
    StartNil, StopCharacter, RightNil, RightZero, RightNegative, SourceImmediate, SourceArray, StopsShort,
    StopsArray, StartZero, StopZero, StopPastEnd, RightZeroAndStartZero, StopPastEndAndXNil, XNil, XLarge,
    TableNil, TableShort, TableSubclass, ReceiverImmediate, WidthNil, EntryBeyondTable, StopBeforeBadWidth,
    PagesImmediate, PagesByteObject, PagesNotArray, PageNumberTooLarge, PageShort, PageNil, PagesPlainArray,
  };
  // A 0 in the last column is a real expectation: 972 reports its refusals with error index 0,
  // where 956 tells bad arguments, bad indexes and bad receiver state apart. Cases with two faults
  // pin the order of 956's tests.
  struct {
    const char *what;
    Break b;
    int error956;   // -1: succeeds; -2: not applicable
    int error972;
  } cases[] = {
    {"start nil", StartNil, PrimErrBadArgument, 0},
    {"stop a Character", StopCharacter, PrimErrBadArgument, 0},
    {"right x nil", RightNil, PrimErrBadArgument, 0},
    {"right x 0", RightZero, PrimErrBadArgument, 0},
    {"right x negative", RightNegative, PrimErrBadArgument, 0},
    {"source immediate", SourceImmediate, PrimErrBadArgument, 0},
    {"source a pointer object", SourceArray, PrimErrBadArgument, 0},
    {"stops of 510 bytes", StopsShort, PrimErrBadArgument, 0},
    {"stops a pointer object", StopsArray, PrimErrBadArgument, 0},
    {"start 0", StartZero, PrimErrIndex, 0},
    {"stop 0", StopZero, PrimErrIndex, 0},
    {"stop one past the end", StopPastEnd, PrimErrIndex, 0},
    {"right x tested before start", RightZeroAndStartZero, PrimErrBadArgument, 0},
    {"indexes tested before the receiver", StopPastEndAndXNil, PrimErrIndex, 0},
    {"x nil", XNil, PrimErrBadValue, 0},
    {"x a LargeInteger", XLarge, PrimErrBadValue, 0},
    {"width table nil", TableNil, PrimErrBadValue, -1},
    {"width table of 255 slots", TableShort, PrimErrBadValue, -1},
    {"width table of an Array subclass", TableSubclass, PrimErrBadValue, -1},
    {"receiver immediate", ReceiverImmediate, PrimErrBadValue, 0},
    {"a width nil", WidthNil, PrimErrBadValue, 0},
    {"stops entry beyond the table", EntryBeyondTable, PrimErrBadValue, -2},
    {"a bad width after the stop", StopBeforeBadWidth, -1, -1},
    {"pages immediate", PagesImmediate, -2, 0},
    {"pages a byte object", PagesByteObject, -2, 0},
    {"pages not a kind of Array", PagesNotArray, -2, 0},
    {"page number beyond the pages", PageNumberTooLarge, -2, 0},
    {"page of 255 slots", PageShort, -2, 0},
    {"page nil", PageNil, -2, 0},
    {"pages a plain Array", PagesPlainArray, -2, -1},
  };
  for (const auto &c : cases)
    for (uint32_t prim : {956u, 972u}) {
      int want = prim == 956 ? c.error956 : c.error972;
      if (want == -2) continue;
      std::string where = std::to_string(prim) + " " + c.what;
      f.h.resetEden();
      oop table = f.widthArray(256);
      // Unbroken, this call succeeds: "abc" takes x from 10 to 16, well below 100. So a refusal is
      // due to the one thing the case changes.
      oop x = si(10), start = si(1), stop = si(3), right = si(100), source = f.bytes("abc d");
      oop stops = f.stops(prim == 972), pages = f.pages();
      // 0 means that no case has set a receiver; it is then built after the switch, from the x and
      // table the case left.
      oop receiver = 0;
      switch (c.b) {
      case StartNil: start = f.h.heap.nil; break;
      case StopCharacter: stop = characterOop(3); break;
      case RightNil: right = f.h.heap.nil; break;
      case RightZero: right = si(0); break;
      case RightNegative: right = si(-4); break;
      case SourceImmediate: source = si(4); break;
      case SourceArray: source = f.h.heap.newObject(f.h.heap.arrayClass, 5); break;
      case StopsShort: stops = f.stops(prim == 972, 510); break;
      // 128 slots of 4 bytes are 512 bytes, so the size is right and only the kind of object is
      // wrong.
      case StopsArray: stops = f.h.heap.newObject(f.h.heap.arrayClass, 128); break;
      case StartZero: start = si(0); break;
      case StopZero: stop = si(0); break;
      case StopPastEnd: stop = si(6); break;
      case RightZeroAndStartZero: right = si(0); start = si(0); break;
      case StopPastEndAndXNil: stop = si(6); x = f.h.heap.nil; break;
      case XNil: x = f.h.heap.nil; break;
      // This value needs more than 32 bits, so it cannot be a SmallInteger.
      case XLarge: x = f.h.integer("0x123456789"); break;
      case TableNil: table = f.h.heap.nil; break;
      case TableShort: table = f.widthArray(255); break;
      // 956 wants exactly an Array for its width table, while 972 accepts an Array subclass for
      // its pages.
      case TableSubclass: table = f.widthArray(256, f.arraySubclass); break;
      case ReceiverImmediate: receiver = si(1); break;
      case WidthNil:
        // The bad width belongs to the third character, after a and b have been measured. The
        // receiver must still hold x = 10 and not the 13 reached by then. Both tables are broken
        // so that one case serves both primitives.
        slotsOf(headerOf(table))['c'] = f.h.heap.nil;
        slotsOf(headerOf(slotsOf(headerOf(pages))[1]))['c'] = f.h.heap.nil;
        break;
      case EntryBeyondTable: {
        uint8_t *t = bytesOf(headerOf(stops));
        t[2 * 'b'] = 0x2C;   // entry 300
        t[2 * 'b' + 1] = 0x01;
        break;
      }
      case StopBeforeBadWidth:
        // The space at position 3 ends the scan before d is reached, so the nil width of d is
        // never looked up and the call succeeds.
        stop = si(5);
        source = f.bytes("ab dx");
        slotsOf(headerOf(table))['d'] = f.h.heap.nil;
        slotsOf(headerOf(slotsOf(headerOf(pages))[1]))['d'] = f.h.heap.nil;
        break;
      case PagesImmediate: pages = si(2); break;
      case PagesByteObject: pages = f.bytes("pages"); break;
      // A scanner is a pointer object with enough slots, so only its class can be the reason for
      // the refusal.
      case PagesNotArray: pages = f.scanner(si(0), f.h.heap.nil); break;
      case PageNumberTooLarge: {
        // A good page lies just past the pages' last indexed slot.
        pages = f.h.heap.newObject(f.arraySubclass, 4);
        for (uint32_t i = 1; i < 4; i++) slotsOf(headerOf(pages))[i] = f.widthArray(256);
        // The size is cut to 12 bytes, three slots, after all four are filled. Entry 'a' then
        // names page 2, which would be slot 3: without a bounds check the call would find a good
        // page there and succeed.
        setSizeCode(headerOf(pages), 12);
        bytesOf(headerOf(stops))[2 * 'a' + 1] = 2;
        break;
      }
      case PageShort: slotsOf(headerOf(pages))[1] = f.widthArray(255); break;
      case PageNil: slotsOf(headerOf(pages))[1] = f.h.heap.nil; break;
      case PagesPlainArray: {
        // A plain Array has no named slots, so page 0 is slot 0. One page is enough because a, b
        // and c all take their widths from page 0.
        pages = f.h.heap.newObject(f.h.heap.arrayClass, 1);
        slotsOf(headerOf(pages))[0] = f.widthArray(256);
        break;
      }
      }
      if (!receiver) receiver = f.scanner(x, table);
      PrimOutcome o = prim == 956 ? callPrimitiveNumber(956, receiver, {start, stop, source, right, stops})
                                  : callPrimitiveNumber(972, receiver, {start, stop, source, right, stops, pages});
      if (want == -1) {
        EXPECT_FALSE(o.failed) << where;
        continue;
      }
      ASSERT_TRUE(o.failed) << where;
      EXPECT_EQ(f.h.heap.primErrorIndex(o.error), want) << where;
      // An immediate receiver has no slots to look at.
      if (isPointerOop(receiver)) {
        EXPECT_EQ(slotsOf(headerOf(receiver))[0], x) << where;
        EXPECT_EQ(slotsOf(headerOf(receiver))[1], si(99)) << where;
      }
    }
}

TEST(ScannerPrimitives, Registration) {
  // The fixture's constructor registers the primitives, so it has to exist before the table is
  // read.
  ScanFixture f;
  EXPECT_EQ(tPrimEntry(956)->nArgs, 5);
  EXPECT_EQ(tPrimEntry(972)->nArgs, 6);
}

}  // namespace
