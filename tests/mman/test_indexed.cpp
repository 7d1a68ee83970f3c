// Indexed-access primitives: every element primitive over every format at
// the edges of its range, the order of failures, stream steps, block copies,
// searches, comparisons, tables and little-endian fields.
#include <gtest/gtest.h>
#include "testHeap.h"
#include "primHarness.h"
#include "mmIndexed.h"
#include "mmVerify.h"
#include "mmSysOop.h"
#include "mmRemember.h"
#include "mmNewSpace.h"
#include "exOption.h"
#include "mmLarge.h"
#include "mmFixed.h"
#include "mmAllocate.h"
#include "tPrim.h"
#include <cstring>
#include <string>
#include <vector>

// Calls the indexed-access primitives by number on objects built in a test heap, then compares the
// error index, the answer and the bytes or slots left behind. Most tests fill a table of cases and
// hand it to runCases, which works through it in order on shared objects; later rows and the
// checks after the table depend on what earlier rows stored. Expected values are computed in the
// test or written out as constants. Where stores could break the heap's bookkeeping, verifyHeap
// closes the test.
extern bool primStandInFailed;
// callMapped calls a handler directly, so it has to clear and read this pair itself. The error has
// a meaning only when primStandInFailed is set.
extern oop primStandInError;

namespace {

// The fixture makes its own float and two-byte classes and enters them in sysOops, where the tests
// need them to be known as the standard ones. The helpers build objects with exact contents, so
// that a row can be written as receiver, arguments and outcome.
struct Indexed : ::testing::Test {
  TestHeap heap;
  oop floatClass = 0, doubleClass = 0, twoByteStringClass = 0, twoByteSymbolClass = 0;
  void SetUp() override {
    floatClass = heap.makeClass(heap.objectClass, FormatIndexable);
    doubleClass = heap.makeClass(heap.objectClass, FormatIndexable);
    twoByteStringClass = heap.makeClass(heap.objectClass, FormatIndexable);
    // A subclass of the two-byte string class, so that the symbol lookup can be tried with wide
    // symbols as well as with plain wide strings.
    twoByteSymbolClass = heap.makeClass(twoByteStringClass, FormatIndexable);
    sysOops[SysOopFloatClass] = floatClass;
    sysOops[SysOopDoubleClass] = doubleClass;
    sysOops[SysOopTwoByteStringClass] = twoByteStringClass;
    sysOops[SysOopTwoByteSymbolClass] = twoByteSymbolClass;
    mmSubscriptRegisterPrimitives();
  }
  static oop si(int32_t v) { return smallIntegerOop(v); }
  static oop ch(uint32_t c) { return characterOop(c); }
  oop bytes(oop klass, const std::vector<uint8_t> &b, bool old = false) {
    oop o = old ? heap.oldBytes(klass, (uint32_t)b.size()) : heap.newBytes(klass, (uint32_t)b.size());
    // An empty vector may have a null data pointer, so the copy is skipped when there is nothing
    // to copy.
    if (!b.empty()) memcpy(bytesOf(headerOf(o)), b.data(), b.size());
    return o;
  }
  oop str(const char *s) { return bytes(heap.byteStringClass, std::vector<uint8_t>(s, s + strlen(s))); }
  oop wide(const std::vector<uint16_t> &units, oop klass = 0) {
    std::vector<uint8_t> b;
    // The low byte goes first: 0x263A is stored as 3A 26. The comparison and field tests rely on
    // this order.
    for (uint16_t u : units) b.push_back((uint8_t)u), b.push_back((uint8_t)(u >> 8));
    return bytes(klass ? klass : twoByteStringClass, b);
  }
  oop array(std::initializer_list<oop> slots, bool old = false) {
    oop a = old ? heap.oldObject(heap.arrayClass, (uint32_t)slots.size()) : heap.newObject(heap.arrayClass, (uint32_t)slots.size());
    uint32_t i = 0;
    // Filled through storeSlot instead of raw writes, because an old Array may be given a new
    // object here and the heap has to learn of it.
    for (oop s : slots) storeSlot(a, i++, s);
    return a;
  }
  oop immutable(oop o) {
    // Set after the contents are in place. The same oop is returned, so a constructor call can be
    // wrapped where it stands.
    headerOf(o)->flags |= FlagIsImmutable;
    return o;
  }
  // "ok" when the answer is expected, else the error index (-2 for nil as the error).
  int errorOf(const PrimOutcome &out) {
    if (!out.failed) return -1;
    // Primitive 426 can fail with nil itself as the error. That is told apart here, before the
    // error is looked up as an index.
    if (out.error == heap.nil) return -2;
    return heap.primErrorIndex(out.error);
  }
};

// The two values errorOf returns for outcomes that have no error index: success and a failure
// whose error is nil.
const int OK = -1, NIL_ERROR = -2;

// One primitive call and its outcome. An answer of 0 means that the result is not compared, which
// suits failures; a success whose result matters must name it.
struct Case {
  const char *what;
  uint32_t prim;
  oop receiver;
  std::vector<oop> args;
  int error;        // OK or the error index
  oop answer;       // checked when it is not 0 and error is OK
};

// A failed expectation does not end the loop, so the remaining rows still run and still make the
// stores on which later rows count.
void runCases(Indexed &t, const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    PrimOutcome out;
    switch (c.args.size()) {
    case 0: out = callPrimitiveNumber(c.prim, c.receiver); break;
    case 1: out = callPrimitiveNumber(c.prim, c.receiver, {c.args[0]}); break;
    case 2: out = callPrimitiveNumber(c.prim, c.receiver, {c.args[0], c.args[1]}); break;
    case 3: out = callPrimitiveNumber(c.prim, c.receiver, {c.args[0], c.args[1], c.args[2]}); break;
    // The arguments are spelled out for each count because the harness takes a braced list. Four
    // is the largest count handled here; a primitive with five goes through callMapped.
    default: out = callPrimitiveNumber(c.prim, c.receiver, {c.args[0], c.args[1], c.args[2], c.args[3]}); break;
    }
    EXPECT_EQ(t.errorOf(out), c.error) << c.what << " (primitive " << c.prim << ")";
    if (c.error == OK && c.answer) {
      EXPECT_EQ(out.result, c.answer) << c.what << " (primitive " << c.prim << ")";
    }
  }
}

// Covers reads just outside and just inside the range for slots, bytes, two-byte units, large
// bodies, fixed bodies and contexts. The index is one-based in these primitives, so 0 and size + 1
// are the nearest wrong values.
TEST_F(Indexed, ElementReadsAtTheEdgesOfEveryFormat) {
  oop arr = array({si(10), si(20), si(30)});
  oop oldArr = array({si(7), heap.nil}, true);
  // Two named slots and no indexed part. Index 1 fails for primitive 60, while primitive 73, which
  // reads named slots, accepts 1 and 2 and fails at 3.
  oop pt = heap.newObject(heap.pointClass, 2);
  oop ctx = heap.newObject(heap.methodContextClass, 8);   // 6 named, 2 indexed
  // Slots 6 and 7 follow the six named ones, so they are indexed elements 1 and 2. Reading 66 at
  // index 1 shows that the named slots were skipped.
  slotsOf(headerOf(ctx))[6] = si(66);
  slotsOf(headerOf(ctx))[7] = si(77);
  // The class word becomes a SmallInteger, the form of a married context. The primitives must
  // still find the number of named slots, or index 1 would not land on slot 6.
  headerOf(ctx)->klass = smallIntegerOop(SysOopMethodContextClass);
  oop ba = bytes(heap.byteArrayClass, {1, 2, 250});
  // The third byte is above 127. Primitive 63 answers it as a Character, whereas 342 accepts bytes
  // below 128 and fails on it.
  oop s = str("ab\x85");
  // The same object has three elements for 412 and 423 but size 6 for primitive 62, which counts
  // bytes. 0xFFFF checks that a unit is read without a sign.
  oop w = wide({0x41, 0x100, 0xFFFF});
  oop odd = bytes(twoByteStringClass, {0x41, 0, 0x42});   // 1.5 elements: one counts
  oop large = allocLargeObject(heap.byteArrayClass, 1500, AllocBytes, 0);
  // The last byte is the one marked, so the row at index 1500 passes only if the whole body in
  // large space is addressed correctly. The fixed body gets the same treatment at its byte 30.
  bytesOf(headerOf(large))[1499] = 9;
  oop fixed = allocFixedObject(heap.byteArrayClass, 30, AllocBytes, 0);
  bytesOf(headerOf(fixed))[29] = 8;
  std::vector<Case> cases = {
    {"60 immediate", 60, si(1), {si(1)}, PrimErrBadReceiver, 0},
    {"60 index kind", 60, arr, {ch(1)}, PrimErrBadArgument, 0},
    {"60 pointers index 0", 60, arr, {si(0)}, PrimErrIndex, 0},
    {"60 pointers index 1", 60, arr, {si(1)}, OK, si(10)},
    {"60 pointers index size", 60, arr, {si(3)}, OK, si(30)},
    {"60 pointers index size+1", 60, arr, {si(4)}, PrimErrIndex, 0},
    {"60 old pointers index size", 60, oldArr, {si(2)}, OK, heap.nil},
    {"60 non-indexable index 1", 60, pt, {si(1)}, PrimErrIndex, 0},
    {"60 married context after its named slots", 60, ctx, {si(1)}, OK, si(66)},
    {"60 married context index size", 60, ctx, {si(2)}, OK, si(77)},
    {"60 married context index size+1", 60, ctx, {si(3)}, PrimErrIndex, 0},
    {"60 bytes index 0", 60, ba, {si(0)}, PrimErrIndex, 0},
    {"60 bytes index 1", 60, ba, {si(1)}, OK, si(1)},
    {"60 bytes index size", 60, ba, {si(3)}, OK, si(250)},
    {"60 bytes index size+1", 60, ba, {si(4)}, PrimErrIndex, 0},
    {"60 large body index size", 60, large, {si(1500)}, OK, si(9)},
    {"60 large body index size+1", 60, large, {si(1501)}, PrimErrIndex, 0},
    {"60 fixed body index size", 60, fixed, {si(30)}, OK, si(8)},
    {"60 fixed body index size+1", 60, fixed, {si(31)}, PrimErrIndex, 0},
    {"62 large body", 62, large, {}, OK, si(1500)},
    {"160 pointers", 160, heap.nil, {arr, si(2)}, OK, si(20)},
    {"160 married context", 160, heap.nil, {ctx, si(2)}, OK, si(77)},
    {"160 immediate object", 160, heap.nil, {ch(3), si(1)}, PrimErrBadReceiver, 0},
    {"160 index kind", 160, heap.nil, {arr, heap.nil}, PrimErrBadArgument, 0},
    {"160 index size+1", 160, heap.nil, {ba, si(4)}, PrimErrIndex, 0},
    {"63 index 0", 63, s, {si(0)}, PrimErrIndex, 0},
    {"63 index 1", 63, s, {si(1)}, OK, ch('a')},
    {"63 index size", 63, s, {si(3)}, OK, ch(0x85)},
    {"63 index size+1", 63, s, {si(4)}, PrimErrIndex, 0},
    {"63 index kind", 63, s, {heap.nil}, PrimErrBadArgument, 0},
    {"63 pointer receiver", 63, arr, {si(1)}, PrimErrBadReceiver, 0},
    {"342 below 128", 342, s, {si(2)}, OK, ch('b')},
    {"342 byte 128 or more", 342, s, {si(3)}, PrimErrGeneric, 0},
    {"342 index size+1", 342, s, {si(4)}, PrimErrIndex, 0},
    {"420 index 1", 420, ba, {si(1)}, OK, si(1)},
    {"420 index size", 420, ba, {si(3)}, OK, si(250)},
    {"420 index 0", 420, ba, {si(0)}, PrimErrIndex, 0},
    {"420 index size+1", 420, ba, {si(4)}, PrimErrIndex, 0},
    {"412 index 1", 412, w, {si(1)}, OK, ch(0x41)},
    {"412 index size", 412, w, {si(3)}, OK, ch(0xFFFF)},
    {"412 index 0", 412, w, {si(0)}, PrimErrIndex, 0},
    {"412 index size+1", 412, w, {si(4)}, PrimErrIndex, 0},
    {"412 odd byte size", 412, odd, {si(2)}, PrimErrIndex, 0},
    {"423 index 2", 423, w, {si(2)}, OK, si(0x100)},
    {"423 index size", 423, w, {si(3)}, OK, si(0xFFFF)},
    {"423 index size+1", 423, w, {si(4)}, PrimErrIndex, 0},
    {"423 index kind", 423, w, {ch(1)}, PrimErrBadArgument, 0},
    {"62 pointers", 62, arr, {}, OK, si(3)},
    {"62 empty Array", 62, array({}), {}, OK, si(0)},
    {"62 bytes", 62, ba, {}, OK, si(3)},
    {"62 two-byte string counts bytes", 62, w, {}, OK, si(6)},
    {"62 married context", 62, ctx, {}, OK, si(2)},
    {"62 non-indexable", 62, pt, {}, PrimErrBadReceiver, 0},
    {"62 immediate", 62, si(5), {}, PrimErrBadReceiver, 0},
    {"162 argument", 162, heap.nil, {arr}, OK, si(3)},
    {"162 immediate", 162, heap.nil, {si(3)}, PrimErrBadReceiver, 0},
    {"73 index 1", 73, pt, {si(1)}, OK, heap.nil},
    {"73 index 0", 73, pt, {si(0)}, PrimErrIndex, 0},
    {"73 index named+1", 73, pt, {si(3)}, PrimErrIndex, 0},
    {"73 Array has no named slots", 73, arr, {si(1)}, PrimErrIndex, 0},
    {"73 bytes have no named slots", 73, ba, {si(1)}, PrimErrIndex, 0},
    {"73 index kind", 73, pt, {heap.nil}, PrimErrBadArgument, 0},
    {"73 immediate", 73, si(3), {si(1)}, PrimErrBadReceiver, 0},
    {"73 married context", 73, ctx, {si(6)}, OK, heap.nil},
    {"173 married context", 173, heap.nil, {ctx, si(6)}, OK, heap.nil},
    {"173 index named+1", 173, heap.nil, {ctx, si(7)}, PrimErrIndex, 0},
    {"410 code", 410, ch(0x263A), {}, OK, si(0x263A)},
    {"410 not a Character", 410, si(3), {}, PrimErrBadReceiver, 0},
    {"411 Character", 411, heap.nil, {si(0x10FFFF)}, OK, ch(0x10FFFF)},
    {"411 negative", 411, heap.nil, {si(-1)}, PrimErrBadArgument, 0},
    {"411 not a SmallInteger", 411, heap.nil, {ch(1)}, PrimErrBadArgument, 0},
    {"534", 534, arr, {}, OK, heap.falseObj},
  };
  runCases(*this, cases);
  EXPECT_TRUE(verifyHeap());
}

// Every element primitive over every receiver format at indexes 0, 1, size
// and size + 1, mutable and immutable.
TEST_F(Indexed, EveryElementPrimitiveOverEveryFormat) {
  // A receiver and what is needed to predict each outcome: whether it holds slots, and its size in
  // slots or bytes. The expected results are derived from these instead of being listed row by
  // row.
  struct Format {
    const char *name;
    oop object;
    bool pointers;
    uint32_t bytes;   // byte size, or slot count for pointers
  };
  // Builds a new set for each pass, so that what the mutable pass wrote is not seen by the
  // immutable one.
  auto makeFormats = [&](bool frozen) {
    // Element i is 10 * i, which lets the expected answer be computed from the index.
    oop arr = array({si(10), si(20), si(30)}, true);
    oop ba = bytes(heap.byteArrayClass, {1, 2, 3, 4, 5});
    // As units these are 0x0101, 0x7F02 and 0xFF03. Read as bytes, index 6 gives 0xFF, which makes
    // 342 fail there with a generic error.
    oop w = bytes(twoByteStringClass, {1, 1, 2, 0x7F, 3, 0xFF});
    oop big = allocLargeObject(heap.byteArrayClass, 1200, AllocBytes, 0);
    // Values stay below 100, so the primitive limited to bytes below 128 accepts them. Index 1
    // holds 1, and index 1200 holds 1200 % 100 = 0.
    for (uint32_t i = 0; i < 1200; i++) bytesOf(headerOf(big))[i] = (uint8_t)((i + 1) % 100);
    std::vector<Format> f = {{"Array", arr, true, 3}, {"ByteArray", ba, false, 5}, {"two-byte", w, false, 6},
                             {"large bytes", big, false, 1200}};
    // Frozen after filling. The reads must give the same results on immutable objects; the writes
    // must fail.
    if (frozen) for (Format &x : f) immutable(x.object);
    return f;
  };
  // Reads: width 0 reads slots or bytes (60); 1 bytes; 2 two-byte units.
  struct Read { uint32_t prim; uint32_t width; bool character; } reads[] = {
    {60, 0, false}, {63, 1, true}, {342, 1, true}, {420, 1, false}, {412, 2, true}, {423, 2, false},
  };
  struct Write { uint32_t prim; uint32_t width; bool character; } writes[] = {
    {61, 0, false}, {64, 1, true}, {343, 1, true}, {421, 1, false}, {413, 2, true}, {424, 2, false},
  };
  for (bool frozen : {false, true}) {
    for (const Format &f : makeFormats(frozen)) {
      // Reads come before writes on each object, because the writes put 65 into the first and last
      // elements and the expected values come from the original contents.
      for (const Read &r : reads) {
        bool accepts = r.width == 0 || !f.pointers;
        // Halving drops an odd last byte: the five-byte ByteArray has two two-byte elements, so
        // index 3 is out of range for it.
        uint32_t size = f.pointers ? f.bytes : r.width == 2 ? f.bytes / 2 : f.bytes;
        for (int32_t i : {0, 1, (int32_t)size, (int32_t)size + 1}) {
          std::string what = std::string(f.name) + (frozen ? " immutable" : "") + " read " + std::to_string(r.prim) +
                             " at " + std::to_string(i);
          PrimOutcome out = callPrimitiveNumber(r.prim, f.object, {si(i)});
          // The kind of receiver is decided before the index, so a pointer object given to a byte
          // primitive fails as a bad receiver even at index 0.
          int expected = !accepts ? PrimErrBadReceiver : (i >= 1 && (uint32_t)i <= size) ? OK : PrimErrIndex;
          const uint8_t *raw = bytesOf(headerOf(f.object));
          // The bytes are looked at only for a valid index, since index 0 would reach in front of
          // the body. For the ByteArray at two-byte index 2 this is 3 | 4 << 8, or 1027.
          uint32_t v = expected != OK || f.pointers ? 0 : r.width == 2 ? raw[2 * i - 2] | (raw[2 * i - 1] << 8) : raw[i - 1];
          // Changed after v is known, because here the outcome depends on the byte's value and not
          // only on its position.
          if (r.prim == 342 && v >= 128) expected = PrimErrGeneric;
          ASSERT_EQ(errorOf(out), expected) << what;
          if (expected != OK) continue;
          oop answer = f.pointers ? si(10 * i) : r.character ? ch(v) : si((int32_t)v);
          EXPECT_EQ(out.result, answer) << what;
        }
      }
      for (const Write &w : writes) {
        bool accepts = w.width == 0 || !f.pointers;
        uint32_t size = f.pointers ? f.bytes : w.width == 2 ? f.bytes / 2 : f.bytes;
        // 65 is valid as a slot value, a byte, a Character below 128 and a two-byte unit. The
        // value is therefore no reason to fail, and receiver, index and mutability decide.
        oop value = w.character ? ch(65) : si(65);
        for (int32_t i : {0, 1, (int32_t)size, (int32_t)size + 1}) {
          std::string what = std::string(f.name) + (frozen ? " immutable" : "") + " write " + std::to_string(w.prim) +
                             " at " + std::to_string(i);
          PrimOutcome out = callPrimitiveNumber(w.prim, f.object, {si(i), value});
          bool inRange = i >= 1 && (uint32_t)i <= size;
          // The order matters: a bad index on a frozen object is reported as an index error, and
          // immutability shows up only when the store would otherwise have happened.
          int expected = !accepts ? PrimErrBadReceiver : !inRange ? PrimErrIndex : frozen ? PrimErrImmutable : OK;
          ASSERT_EQ(errorOf(out), expected) << what;
          if (expected != OK) continue;
          EXPECT_EQ(out.result, value) << what;
          // Read back with a primitive of the same width that answers integers, so that a
          // Character store is also checked as the number 65.
          PrimOutcome back = callPrimitiveNumber(f.pointers ? 60 : w.width == 2 ? 423 : 420, f.object, {si(i)});
          EXPECT_EQ(back.result, si(65)) << what << " reads back";
        }
      }
    }
  }
  EXPECT_TRUE(verifyHeap());
}

// Each failure row breaks one condition, or two when the order of checks is the point. For
// example, 256 stored into frozen bytes is a bad argument, while 1 stored at the same place fails
// as immutable.
TEST_F(Indexed, ElementStoresCheckIndexThenValueThenMutability) {
  // Allocated in old space so that storing the new object young into it exercises the store check.
  oop arr = array({si(1), si(2)}, true);
  oop frozen = immutable(array({si(1), si(2)}, true));
  // Rows below store into this object several times. Its final contents are checked once, after
  // the table has run.
  oop ba = bytes(heap.byteArrayClass, {0, 0, 0});
  oop frozenBytes = immutable(bytes(heap.byteArrayClass, {0, 0}));
  oop s = str("abc");
  oop w = wide({0, 0});
  oop pt = heap.newObject(heap.pointClass, 2);
  oop frozenPt = immutable(heap.newObject(heap.pointClass, 2));
  oop young = heap.newObject(heap.arrayClass, 1);
  std::vector<Case> cases = {
    {"61 immediate", 61, si(3), {si(1), si(1)}, PrimErrBadReceiver, 0},
    {"61 index kind", 61, arr, {heap.nil, si(1)}, PrimErrBadArgument, 0},
    {"61 pointers index 0", 61, arr, {si(0), si(1)}, PrimErrIndex, 0},
    {"61 pointers index size+1", 61, arr, {si(3), si(1)}, PrimErrIndex, 0},
    {"61 pointers index size", 61, arr, {si(2), young}, OK, young},
    {"61 immutable, index out of range", 61, frozen, {si(3), si(1)}, PrimErrIndex, 0},
    {"61 immutable, valid index", 61, frozen, {si(1), si(9)}, PrimErrImmutable, 0},
    {"61 bytes index 1", 61, ba, {si(1), si(255)}, OK, si(255)},
    {"61 bytes index size", 61, ba, {si(3), si(0)}, OK, si(0)},
    {"61 bytes index size+1", 61, ba, {si(4), si(1)}, PrimErrIndex, 0},
    {"61 bytes 256", 61, ba, {si(2), si(256)}, PrimErrBadArgument, 0},
    {"61 bytes -1", 61, ba, {si(2), si(-1)}, PrimErrBadArgument, 0},
    {"61 bytes Character", 61, ba, {si(2), ch(1)}, PrimErrBadArgument, 0},
    {"61 immutable bytes, bad value before mutability", 61, frozenBytes, {si(1), si(256)}, PrimErrBadArgument, 0},
    {"61 immutable bytes", 61, frozenBytes, {si(1), si(1)}, PrimErrImmutable, 0},
    {"161 argument", 161, heap.nil, {ba, si(3), si(77)}, OK, si(77)},
    {"161 immediate", 161, heap.nil, {si(1), si(1), si(1)}, PrimErrBadReceiver, 0},
    {"64 stores a Character", 64, s, {si(3), ch(0xFF)}, OK, ch(0xFF)},
    {"64 Character 256", 64, s, {si(1), ch(256)}, PrimErrBadArgument, 0},
    {"64 SmallInteger", 64, s, {si(1), si(65)}, PrimErrBadArgument, 0},
    {"64 index size+1", 64, s, {si(4), ch(65)}, PrimErrIndex, 0},
    {"343 Character 127", 343, s, {si(1), ch(127)}, OK, ch(127)},
    {"343 Character 128", 343, s, {si(1), ch(128)}, PrimErrBadArgument, 0},
    {"343 immutable", 343, frozenBytes, {si(1), ch(1)}, PrimErrImmutable, 0},
    {"421 255", 421, ba, {si(2), si(255)}, OK, si(255)},
    {"421 256", 421, ba, {si(2), si(256)}, PrimErrBadArgument, 0},
    {"421 index 0", 421, ba, {si(0), si(1)}, PrimErrIndex, 0},
    {"413 Character 65535", 413, w, {si(2), ch(0xFFFF)}, OK, ch(0xFFFF)},
    {"413 Character 65536", 413, w, {si(2), ch(0x10000)}, PrimErrBadArgument, 0},
    {"413 index size+1", 413, w, {si(3), ch(1)}, PrimErrIndex, 0},
    {"424 65535", 424, w, {si(1), si(65535)}, OK, si(65535)},
    {"424 65536", 424, w, {si(1), si(65536)}, PrimErrBadArgument, 0},
    {"424 -1", 424, w, {si(1), si(-1)}, PrimErrBadArgument, 0},
    {"424 pointer receiver", 424, arr, {si(1), si(1)}, PrimErrBadReceiver, 0},
    {"74 named slot", 74, pt, {si(2), si(5)}, OK, si(5)},
    {"74 index named+1", 74, pt, {si(3), si(5)}, PrimErrIndex, 0},
    {"74 immutable", 74, frozenPt, {si(1), si(5)}, PrimErrImmutable, 0},
    {"74 immutable, index out of range", 74, frozenPt, {si(0), si(5)}, PrimErrIndex, 0},
    {"174 argument", 174, heap.nil, {pt, si(1), si(6)}, OK, si(6)},
    {"174 immediate", 174, heap.nil, {si(1), si(1), si(6)}, PrimErrBadReceiver, 0},
  };
  runCases(*this, cases);
  EXPECT_EQ(slotsOf(headerOf(arr))[1], young);
  // Without this flag a scavenge could miss that the old Array refers to a new object.
  EXPECT_TRUE(headerOf(arr)->flags & FlagInRt) << "an old Array that took a new object is remembered";
  EXPECT_EQ(slotsOf(headerOf(frozen))[0], si(1));
  // The bytes are now 255, 255 and 77: index 1 was set by 61, index 2 by 421, and index 3 first to
  // 0 by 61 and then to 77 by 161. The rejected values left no trace.
  EXPECT_EQ(bytesOf(headerOf(ba))[0], 255);
  EXPECT_EQ(bytesOf(headerOf(ba))[1], 255);
  EXPECT_EQ(bytesOf(headerOf(ba))[2], 77);
  // The frozen bytes were the target of failing stores, both with bad values and with good ones,
  // and still hold 0.
  EXPECT_EQ(bytesOf(headerOf(frozenBytes))[0], 0);
  EXPECT_EQ(bytesOf(headerOf(s))[0], 127);
  EXPECT_EQ(bytesOf(headerOf(s))[2], 0xFF);
  // 413 filled the second unit and 424 the first, so byte 0 belongs to the one store and byte 3 to
  // the other.
  EXPECT_EQ(bytesOf(headerOf(w))[0], 0xFF);
  EXPECT_EQ(bytesOf(headerOf(w))[3], 0xFF);
  EXPECT_EQ(slotsOf(headerOf(pt))[0], si(6));
  EXPECT_EQ(slotsOf(headerOf(pt))[1], si(5));
  EXPECT_TRUE(verifyHeap());
}

TEST_F(Indexed, StreamSteps) {
  oop s = str("xy");
  // A plain Array of four slots serves as the stream: collection, position, read limit and write
  // limit. The position counts elements already passed, so the next one has index position + 1.
  auto stream = [&](oop coll, oop pos, oop readLimit, oop writeLimit) {
    oop st = heap.newObject(heap.arrayClass, 4);
    oop *sl = slotsOf(headerOf(st));
    sl[0] = coll, sl[1] = pos, sl[2] = readLimit, sl[3] = writeLimit;
    return st;
  };
  // The first four rows share this stream. Two reads take the position from 0 to 2, the third
  // fails at the limit, and the end test then answers true.
  oop r = stream(s, si(0), si(2), si(2));
  oop ba = bytes(heap.byteArrayClass, {1, 2});
  oop frozen = immutable(str("pq"));
  // Stream rows depend on their order in a second way: the read of 'y' comes before the row that
  // overwrites that byte with 'z'.
  std::vector<Case> cases = {
    {"65 first", 65, r, {}, OK, ch('x')},
    {"65 second", 65, r, {}, OK, ch('y')},
    {"65 at the limit", 65, r, {}, PrimErrIndex, 0},
    {"67 at end", 67, r, {}, OK, heap.trueObj},
    {"67 not at end", 67, stream(s, si(1), si(2), si(2)), {}, OK, heap.falseObj},
    {"67 limit not a SmallInteger", 67, stream(s, si(1), heap.nil, si(2)), {}, PrimErrBadValue, 0},
    {"65 position not a SmallInteger", 65, stream(s, heap.nil, si(2), si(2)), {}, PrimErrBadValue, 0},
    {"65 limit beyond the collection", 65, stream(s, si(2), si(5), si(2)), {}, PrimErrIndex, 0},
    {"65 negative position", 65, stream(s, si(-1), si(5), si(2)), {}, PrimErrIndex, 0},
    {"65 collection not a ByteString", 65, stream(ba, si(0), si(2), si(2)), {}, PrimErrGeneric, 0},
    {"65 collection immediate", 65, stream(si(3), si(0), si(2), si(2)), {}, PrimErrGeneric, 0},
    {"65 receiver too small", 65, array({s, si(0)}), {}, PrimErrBadReceiver, 0},
    {"66 stores", 66, stream(s, si(1), si(0), si(2)), {ch('z')}, OK, ch('z')},
    {"66 at the write limit", 66, stream(s, si(1), si(2), si(1)), {ch('z')}, PrimErrIndex, 0},
    {"66 value", 66, stream(s, si(0), si(0), si(2)), {ch(256)}, PrimErrBadArgument, 0},
    {"66 collection immutable", 66, stream(frozen, si(0), si(0), si(2)), {ch('a')}, PrimErrImmutable, 0},
    {"66 receiver without a write limit", 66, array({s, si(0), si(2)}), {ch('a')}, PrimErrBadReceiver, 0},
  };
  runCases(*this, cases);
  // Two successful reads give 2. The failed third read must not have moved the position.
  EXPECT_EQ(slotsOf(headerOf(r))[1], si(2)) << "the position advanced by one per step";
  // The store at position 1 changed the second byte. The store at the write limit and the one with
  // value 256 changed nothing.
  EXPECT_EQ(std::string((char *)bytesOf(headerOf(s)), 2), "xz");
  EXPECT_EQ(bytesOf(headerOf(frozen))[0], 'p');
}

// 558 takes five arguments, more than the harness passes.
PrimOutcome callMapped(oop r, oop start, oop stop, oop source, oop from, oop map) {
  // Cleared first, because the flag stays set after an earlier failing call and would make this
  // one look failed.
  primStandInFailed = false;
  primStandInError = 0;
  // The handler is stored without its signature, so the cast must match it exactly: the receiver
  // and five arguments, all oops, with a 32-bit answer.
  auto h = (uint32_t(*)(oop, oop, oop, oop, oop, oop))primHandler(558);
  uint32_t answer = h(r, start, stop, source, from, map);
  if (primStandInFailed) return {true, 0, primStandInError};
  return {false, answer, 0};
}

// The arguments are start, stop, source and the source index of the first element. Receivers and
// sources are reused between rows, so the final strings reflect the successful copies in table
// order.
TEST_F(Indexed, BlockCopies) {
  oop a = str("abcdef");
  // It is the source of the first copy and then the receiver of the overlapping one, so the first
  // row must see "123" before the second changes it.
  oop b = str("123");
  oop ba = bytes(heap.byteArrayClass, {9, 8, 7});
  // An empty range on it succeeds since nothing would be stored; a range of one element fails.
  oop frozen = immutable(str("zz"));
  std::vector<Case> cases = {
    {"105 copy", 105, a, {si(2), si(3), b, si(2)}, OK, a},
    {"105 overlapping within one object", 105, b, {si(2), si(3), b, si(1)}, OK, b},
    {"105 source of another class", 105, a, {si(1), si(1), ba, si(1)}, PrimErrGeneric, 0},
    {"105 stop beyond the receiver", 105, a, {si(6), si(7), b, si(1)}, PrimErrGeneric, 0},
    {"105 source too short", 105, a, {si(1), si(3), b, si(2)}, PrimErrGeneric, 0},
    {"105 start 0", 105, a, {si(0), si(1), b, si(1)}, PrimErrGeneric, 0},
    {"105 empty range on an immutable receiver", 105, frozen, {si(1), si(0), b, si(1)}, OK, frozen},
    {"105 empty range with r beyond the source", 105, a, {si(1), si(0), b, si(4)}, PrimErrGeneric, 0},
    {"105 immutable", 105, frozen, {si(1), si(1), b, si(1)}, PrimErrGeneric, 0},
    {"105 pointer receiver", 105, array({si(1)}), {si(1), si(1), array({si(2)}), si(1)}, PrimErrGeneric, 0},
    {"559 source of any byte class", 559, a, {si(6), si(6), ba, si(3)}, OK, a},
    {"559 index kind", 559, a, {si(1), heap.nil, ba, si(1)}, PrimErrGeneric, 0},
  };
  runCases(*this, cases);
  // Copying "23" to positions 2 and 3 gives "a23def"; then 559 puts the byte 7 from the ByteArray
  // at position 6.
  EXPECT_EQ(std::string((char *)bytesOf(headerOf(a)), 6), std::string("a23de\x07"));
  // Positions 2 and 3 receive the old "12". Copying forward byte by byte would have spread the
  // first byte and left "111".
  EXPECT_EQ(std::string((char *)bytesOf(headerOf(b)), 3), "112");

  oop oldArr = array({si(0), si(0), si(0)}, true);
  oop young = heap.newObject(heap.arrayClass, 0);
  // Used first as the source for oldArr and afterwards copied onto itself, so the copy to oldArr
  // sees young, 5, 6 in their original places.
  oop src = array({young, si(5), si(6)});
  // Old and frozen, with a source of the same class and a valid range in its row, so that
  // immutability is the one condition left to fail.
  oop frozenArr = immutable(array({si(0)}, true));
  oop pt = heap.newObject(heap.pointClass, 2);
  std::vector<Case> slotCases = {
    {"450 source immediate", 450, oldArr, {si(1), si(1), si(3), si(1)}, PrimErrBadArgument, 0},
    {"450 source of another class", 450, oldArr, {si(1), si(1), pt, si(1)}, PrimErrBadArgument, 0},
    {"450 bounds not SmallIntegers", 450, oldArr, {si(1), heap.nil, src, si(1)}, PrimErrBadArgument, 0},
    {"450 stop beyond", 450, oldArr, {si(1), si(4), src, si(1)}, PrimErrIndex, 0},
    {"450 negative count", 450, oldArr, {si(3), si(1), src, si(1)}, PrimErrIndex, 0},
    {"450 immutable", 450, frozenArr, {si(1), si(1), array({si(1)}), si(1)}, PrimErrImmutable, 0},
    {"450 bytes receiver", 450, a, {si(1), si(1), a, si(1)}, PrimErrBadReceiver, 0},
    {"450 copy", 450, oldArr, {si(1), si(3), src, si(1)}, OK, oldArr},
    {"450 overlapping", 450, src, {si(2), si(3), src, si(1)}, OK, src},
  };
  runCases(*this, slotCases);
  EXPECT_EQ(slotsOf(headerOf(oldArr))[0], young);
  EXPECT_TRUE(headerOf(oldArr)->flags & FlagInRt) << "the copy remembers the receiver as a whole";
  // The overlapping copy moved young and 5 up by one slot, giving young, young, 5. A plain forward
  // copy would have left young in the last slot as well.
  EXPECT_EQ(slotsOf(headerOf(src))[1], young);
  EXPECT_EQ(slotsOf(headerOf(src))[2], si(5));

  // 512 bytes make 256 two-byte entries, one for each possible source byte. Entries are set by
  // zero-based index, so the byte value itself is the index.
  oop map = bytes(heap.byteArrayClass, std::vector<uint8_t>(512, 0));
  // Lower-case letters map to the code 32 lower, so 'h', 104, becomes 'H', 72. Other bytes map to
  // themselves.
  for (int i = 0; i < 256; i++) twoByteAtPut(map, (uint32_t)i, (uint32_t)(i >= 'a' && i <= 'z' ? i - 32 : i));
  // 300 does not fit a byte. It does no harm until a copied range contains '!', as the second
  // call's does and the first call's does not.
  twoByteAtPut(map, '!', 300);
  oop m = str("hello!x");
  // The receiver is its own source at the same place, so the five letters are converted where they
  // stand and the rest of the string is untouched.
  PrimOutcome out = callMapped(m, si(1), si(5), m, si(1), map);
  EXPECT_FALSE(out.failed);
  EXPECT_EQ(std::string((char *)bytesOf(headerOf(m)), 7), "HELLO!x");
  oop target = str(".....");
  out = callMapped(target, si(1), si(5), str("ab!cd"), si(1), map);
  EXPECT_TRUE(out.failed) << "an entry above 255 for a byte in the source";
  EXPECT_EQ(heap.primErrorIndex(out.error), PrimErrGeneric);
  // The mapping works byte by byte and stops at the bad entry. A caller must therefore expect a
  // partly changed receiver after this failure.
  EXPECT_EQ(std::string((char *)bytesOf(headerOf(target)), 5), "AB...") << "the bytes before the fault stay";
  oop m2 = str("abc");
  // The source "ab" overlaps the target by one byte. The expected "aAB" requires 'b' to be read
  // before the mapped 'A' replaces it; reading it afterwards would give "aAA".
  out = callMapped(m2, si(2), si(3), m2, si(1), map);
  EXPECT_EQ(std::string((char *)bytesOf(headerOf(m2)), 3), "aAB") << "overlap within one object";
  out = callMapped(m2, si(1), si(1), m2, si(1), str("short"));
  EXPECT_TRUE(out.failed) << "a map that is not 512 bytes";
  EXPECT_TRUE(verifyHeap());
}

// The arguments are the object sought, its replacement, start and stop. A start above stop
// searches backwards, and the answer is the index of the one slot replaced, or 0 when there is
// none.
TEST_F(Indexed, ReplaceIdentity) {
  oop x = heap.newObject(heap.arrayClass, 0);
  // The object x occurs twice, at 2 and 4, so the direction of the search shows in the index
  // answered.
  oop arr = array({si(1), x, si(3), x}, true);
  // Its single element is the object sought, so the row reaches the point where a store would be
  // needed.
  oop frozen = immutable(array({x}, true));
  // Each success changes the Array for the rows after it. The forward search turns slot 2 into 9,
  // the backward one then finds the remaining x at 4, and the third finds none.
  std::vector<Case> cases = {
    {"422 forwards", 422, arr, {x, si(9), si(1), si(4)}, OK, si(2)},
    {"422 backwards", 422, arr, {x, si(8), si(4), si(1)}, OK, si(4)},
    {"422 none", 422, arr, {x, si(8), si(1), si(4)}, OK, si(0)},
    {"422 old == new stores nothing", 422, arr, {si(3), si(3), si(1), si(4)}, OK, si(3)},
    {"422 new object into an old Array", 422, arr, {si(1), x, si(1), si(1)}, OK, si(1)},
    {"422 start not a SmallInteger", 422, arr, {x, x, heap.nil, si(1)}, PrimErrBadArgument, 0},
    {"422 stop beyond", 422, arr, {x, x, si(1), si(5)}, PrimErrIndex, 0},
    {"422 start 0", 422, arr, {x, x, si(0), si(2)}, PrimErrIndex, 0},
    {"422 empty object, 1 to 0", 422, array({}), {x, x, si(1), si(0)}, OK, si(0)},
    {"422 immutable", 422, frozen, {x, si(1), si(1), si(1)}, PrimErrImmutable, 0},
  };
  runCases(*this, cases);
  // Slot 1 was 1 and received x last. This is the store of a new object into an old Array that
  // verifyHeap examines below.
  EXPECT_EQ(slotsOf(headerOf(arr))[0], x);
  EXPECT_EQ(slotsOf(headerOf(arr))[1], si(9));
  EXPECT_EQ(slotsOf(headerOf(arr))[3], si(8));
  EXPECT_TRUE(verifyHeap()) << "the store check remembered the old Array";
}

TEST_F(Indexed, Searches) {
  // The letter 'a' is at 1 and 3, and a code above 255 lies between them. The two places tell
  // forward from backward searches and show that start is included.
  oop w = wide({'a', 0x263A, 'a', 'c'});
  oop s = str("abca");
  // Finding nothing answers nil, as does a start of 5 with a stop of 4. The one-byte searches
  // reject Character 128 as an argument, while the two-byte search lets 0x10000 through and
  // answers nil.
  std::vector<Case> cases = {
    {"344 first", 344, w, {ch('a'), si(1), si(4)}, OK, si(1)},
    {"344 from 2", 344, w, {ch('a'), si(2), si(4)}, OK, si(3)},
    {"344 wide code", 344, w, {ch(0x263A), si(1), si(4)}, OK, si(2)},
    {"344 not found", 344, w, {ch('z'), si(1), si(4)}, OK, heap.nil},
    {"344 start > stop", 344, w, {ch('a'), si(5), si(4)}, OK, heap.nil},
    {"344 code above 65535", 344, w, {ch(0x10000), si(1), si(4)}, OK, heap.nil},
    {"344 stop beyond", 344, w, {ch('a'), si(1), si(5)}, PrimErrIndex, 0},
    {"344 start 0", 344, w, {ch('a'), si(0), si(4)}, PrimErrIndex, 0},
    {"344 not a Character", 344, w, {si(97), si(1), si(4)}, PrimErrBadArgument, 0},
    {"344 bound not a SmallInteger", 344, w, {ch('a'), si(1), heap.nil}, PrimErrBadArgument, 0},
    {"345 backwards", 345, w, {ch('a'), si(4), si(1)}, OK, si(3)},
    {"345 backwards to the start", 345, w, {ch('a'), si(2), si(1)}, OK, si(1)},
    {"345 start beyond", 345, w, {ch('a'), si(5), si(1)}, PrimErrIndex, 0},
    {"345 stop 0", 345, w, {ch('a'), si(4), si(0)}, PrimErrIndex, 0},
    {"418 first", 418, s, {ch('c'), si(1), si(4)}, OK, si(3)},
    {"418 Character 128", 418, s, {ch(128), si(1), si(4)}, PrimErrBadArgument, 0},
    {"418 stop beyond", 418, s, {ch('a'), si(1), si(5)}, PrimErrIndex, 0},
    {"419 backwards", 419, s, {ch('a'), si(4), si(1)}, OK, si(4)},
    {"419 backwards from 3", 419, s, {ch('a'), si(3), si(1)}, OK, si(1)},
    {"419 not found", 419, s, {ch('z'), si(4), si(1)}, OK, heap.nil},
    {"418 pointer receiver", 418, array({}), {ch('a'), si(1), si(1)}, PrimErrBadReceiver, 0},
  };
  runCases(*this, cases);
}

// 417 orders two collections and answers -1, 0 or 1, and 223 answers whether two are equal. In 417
// a fault on the receiver's side is a bad value and one on the argument's side is a bad argument,
// so the error tells which was wrong.
TEST_F(Indexed, ComparisonAndEquality) {
  oop chars = array({ch('a'), ch('b')});
  // Its first element equals that of chars, so the comparison goes on to the second, where the
  // argument holds a SmallInteger and fails.
  oop mixed = array({ch('a'), si(1)});
  // As a receiver its first element is already no Character, so the error is the one for the
  // receiver although the argument has the same defect.
  oop mixed2 = array({si(1)});
  // In the two-byte row 0x100 is above 0xFF, so the answer is 1 although the receiver is shorter.
  // Comparing single bytes would meet 00 against FF first and answer -1.
  std::vector<Case> cases = {
    {"417 abc < abd", 417, str("abc"), {str("abd")}, OK, si(-1)},
    {"417 abc > ab", 417, str("abc"), {str("ab")}, OK, si(1)},
    {"417 equal", 417, str("abc"), {str("abc")}, OK, si(0)},
    {"417 unsigned bytes", 417, str("\xff"), {str("a")}, OK, si(1)},
    {"417 two-byte units", 417, wide({0x100}), {wide({0xFF, 1})}, OK, si(1)},
    {"417 Arrays of Characters", 417, chars, {array({ch('a'), ch('c')})}, OK, si(-1)},
    {"417 Array prefix", 417, array({ch('a')}), {chars}, OK, si(-1)},
    {"417 receiver element not a Character", 417, mixed2, {array({si(1)})}, PrimErrBadValue, 0},
    {"417 argument's differing element", 417, chars, {mixed}, PrimErrBadArgument, 0},
    {"417 receiver immediate", 417, si(1), {str("a")}, PrimErrBadValue, 0},
    {"417 argument immediate", 417, str("a"), {si(1)}, PrimErrBadArgument, 0},
    {"417 argument of another standard class", 417, str("a"), {wide({'a'})}, PrimErrBadArgument, 0},
    {"417 ByteArray", 417, bytes(heap.byteArrayClass, {1}), {bytes(heap.byteArrayClass, {1})}, PrimErrBadValue, 0},
    {"417 no standard class", 417, heap.newObject(heap.pointClass, 2), {str("a")}, PrimErrBadValue, 0},
    {"417 subclass of ByteString", 417, bytes(heap.symbolClass, {'b'}), {str("a")}, OK, si(1)},
    {"223 equal", 223, str("abc"), {str("abc")}, OK, heap.trueObj},
    {"223 differ", 223, str("abc"), {str("abd")}, OK, heap.falseObj},
    {"223 sizes differ", 223, str("ab"), {str("abc")}, OK, heap.falseObj},
    {"223 another class", 223, str("ab"), {bytes(heap.byteArrayClass, {'a', 'b'})}, PrimErrBadArgument, 0},
    {"223 immediate", 223, str("ab"), {si(1)}, PrimErrBadArgument, 0},
  };
  runCases(*this, cases);
}

// In a two-level table the one-based index selects a page and an entry in it: index i uses page (i
// - 1) / 256 and entry (i - 1) % 256. So 256 is the last entry of the first page, and 257 the
// first of the second.
TEST_F(Indexed, TwoLevelTablesAndSymbolBuckets) {
  oop page = bytes(heap.byteArrayClass, std::vector<uint8_t>(512, 0));
  twoByteAtPut(page, 0, 1234);
  twoByteAtPut(page, 255, 0xFFFF);
  // One real page and one nil page. Reading through the nil page answers 0, but storing through it
  // fails with nil as the error.
  oop table = array({page, heap.nil});
  // One named slot comes before the indexed ones, so the pages start at slot 1 and slot 0 holds
  // the guard.
  oop guardedClass = heap.makeClass(heap.objectClass, FormatPointers | FormatIndexable | 1);
  oop guarded = heap.newObject(guardedClass, 2);
  // With true in the guard slot a store fails with nil, even though the page is present and
  // writable.
  slotsOf(headerOf(guarded))[0] = heap.trueObj;
  slotsOf(headerOf(guarded))[1] = page;
  oop open = heap.newObject(guardedClass, 2);
  // With false in the guard slot the store goes through. Both objects share page with the plain
  // table, so its final contents show which stores took effect.
  slotsOf(headerOf(open))[0] = heap.falseObj;
  slotsOf(headerOf(open))[1] = page;
  oop frozenPage = immutable(bytes(heap.byteArrayClass, std::vector<uint8_t>(512, 0)));
  // Two bytes short of a full page, so both the read and the store must reject it as a bad value.
  oop badPage = bytes(heap.byteArrayClass, std::vector<uint8_t>(510, 0));
  std::vector<Case> cases = {
    {"425 first entry", 425, table, {si(1)}, OK, si(1234)},
    {"425 last entry of the page", 425, table, {si(256)}, OK, si(0xFFFF)},
    {"425 nil page", 425, table, {si(257)}, OK, si(0)},
    {"425 index 0", 425, table, {si(0)}, PrimErrIndex, 0},
    {"425 page beyond the slots", 425, table, {si(513)}, PrimErrIndex, 0},
    {"425 index kind", 425, table, {heap.nil}, PrimErrBadArgument, 0},
    {"425 other page", 425, array({badPage}), {si(1)}, PrimErrBadValue, 0},
    {"426 stores", 426, table, {si(2), si(65535)}, OK, si(65535)},
    {"426 nil page fails with nil", 426, table, {si(300), si(1)}, NIL_ERROR, 0},
    {"426 value", 426, table, {si(2), si(65536)}, PrimErrBadArgument, 0},
    {"426 guarded table", 426, guarded, {si(1), si(1)}, NIL_ERROR, 0},
    {"426 open table", 426, open, {si(3), si(7)}, OK, si(7)},
    {"426 immutable page", 426, array({frozenPage}), {si(1), si(1)}, PrimErrImmutable, 0},
    {"426 other page", 426, array({badPage}), {si(1), si(1)}, PrimErrBadValue, 0},
  };
  runCases(*this, cases);
  EXPECT_EQ(twoByteAt(page, 1), 65535);
  // Index 3 of the open table is entry 2 of the page. The value 1 from the guarded table did not
  // arrive anywhere.
  EXPECT_EQ(twoByteAt(page, 2), 7);

  oop sym = bytes(heap.symbolClass, {'a', 't'});
  oop wideSym = wide({'a', 0x263A}, twoByteSymbolClass);
  // The plain string "at" stands first and has the same characters as the symbol. The lookup must
  // pass over it and answer the symbol.
  oop bucket = array({str("at"), sym, wideSym});
  // Both keys have 200 characters. The one that would fit single bytes is rejected as too long to
  // narrow; the wide one needs no narrowing and is simply not found.
  std::vector<uint16_t> longKey(200, 'x'), wideLongKey(200, 0x263A);
  std::vector<Case> symbols = {
    {"432 ByteString key", 432, bucket, {str("at")}, OK, sym},
    {"432 symbol key", 432, bucket, {bytes(heap.symbolClass, {'a', 't'})}, OK, sym},
    {"432 missing", 432, bucket, {str("a")}, OK, heap.nil},
    {"432 narrowed two-byte key", 432, bucket, {wide({'a', 't'})}, OK, sym},
    {"432 wide key", 432, bucket, {wide({'a', 0x263A})}, OK, wideSym},
    {"432 narrowable key of 200 characters", 432, bucket, {wide(longKey)}, PrimErrBadArgument, 0},
    {"432 wide key of 200 characters", 432, bucket, {wide(wideLongKey)}, OK, heap.nil},
    {"432 key of another class", 432, bucket, {bytes(heap.byteArrayClass, {'a', 't'})}, PrimErrBadArgument, 0},
    {"432 immediate key", 432, bucket, {ch('a')}, PrimErrBadArgument, 0},
  };
  runCases(*this, symbols);
}

// Expected values from gen_indexed_fields.py (Python's struct module).
struct FieldCase {
  // The primitive, the one-based byte index and the expected Integer as 64 bits of two's
  // complement. One unsigned type can so hold the signed and unsigned results.
  uint32_t prim;
  int32_t index;
  uint64_t value;
};
// Fields overlap, since the index advances by one byte and not by the field's width. At index 2
// the bytes 80 FF give 0xFF80, which 540 answers as 65408 and 542 as -128. The rows stop at the
// last whole field of the 16 bytes: index 15, 13 or 9.
const FieldCase fieldCases[] = {
  {540, 1, 0x0000000000008001ull},  // 32769
  {540, 2, 0x000000000000ff80ull},  // 65408
  {540, 3, 0x0000000000007fffull},  // 32767
  {540, 4, 0x000000000000007full},  // 127
  {540, 5, 0x0000000000000000ull},  // 0
  {540, 6, 0x0000000000008000ull},  // 32768
  {540, 7, 0x000000000000bf80ull},  // 49024
  {540, 8, 0x000000000000febfull},  // 65215
  {540, 9, 0x000000000000fffeull},  // 65534
  {540, 10, 0x000000000000ffffull},  // 65535
  {540, 11, 0x000000000000ffffull},  // 65535
  {540, 12, 0x000000000000ffffull},  // 65535
  {540, 13, 0x000000000000ffffull},  // 65535
  {540, 14, 0x000000000000ffffull},  // 65535
  {540, 15, 0x0000000000007fffull},  // 32767
  {542, 1, 0xffffffffffff8001ull},  // -32767
  {542, 2, 0xffffffffffffff80ull},  // -128
  {542, 3, 0x0000000000007fffull},  // 32767
  {542, 4, 0x000000000000007full},  // 127
  {542, 5, 0x0000000000000000ull},  // 0
  {542, 6, 0xffffffffffff8000ull},  // -32768
  {542, 7, 0xffffffffffffbf80ull},  // -16512
  {542, 8, 0xfffffffffffffebfull},  // -321
  {542, 9, 0xfffffffffffffffeull},  // -2
  {542, 10, 0xffffffffffffffffull},  // -1
  {542, 11, 0xffffffffffffffffull},  // -1
  {542, 12, 0xffffffffffffffffull},  // -1
  {542, 13, 0xffffffffffffffffull},  // -1
  {542, 14, 0xffffffffffffffffull},  // -1
  {542, 15, 0x0000000000007fffull},  // 32767
  {544, 1, 0x000000007fff8001ull},  // 2147450881
  {544, 2, 0x00000000007fff80ull},  // 8388480
  {544, 3, 0x0000000000007fffull},  // 32767
  {544, 4, 0x000000008000007full},  // 2147483775
  {544, 5, 0x00000000bf800000ull},  // 3212836864
  {544, 6, 0x00000000febf8000ull},  // 4273963008
  {544, 7, 0x00000000fffebf80ull},  // 4294885248
  {544, 8, 0x00000000fffffebfull},  // 4294966975
  {544, 9, 0x00000000fffffffeull},  // 4294967294
  {544, 10, 0x00000000ffffffffull},  // 4294967295
  {544, 11, 0x00000000ffffffffull},  // 4294967295
  {544, 12, 0x00000000ffffffffull},  // 4294967295
  {544, 13, 0x000000007fffffffull},  // 2147483647
  {546, 1, 0x000000007fff8001ull},  // 2147450881
  {546, 2, 0x00000000007fff80ull},  // 8388480
  {546, 3, 0x0000000000007fffull},  // 32767
  {546, 4, 0xffffffff8000007full},  // -2147483521
  {546, 5, 0xffffffffbf800000ull},  // -1082130432
  {546, 6, 0xfffffffffebf8000ull},  // -21004288
  {546, 7, 0xfffffffffffebf80ull},  // -82048
  {546, 8, 0xfffffffffffffebfull},  // -321
  {546, 9, 0xfffffffffffffffeull},  // -2
  {546, 10, 0xffffffffffffffffull},  // -1
  {546, 11, 0xffffffffffffffffull},  // -1
  {546, 12, 0xffffffffffffffffull},  // -1
  {546, 13, 0x000000007fffffffull},  // 2147483647
  {552, 1, 0xbf8000007fff8001ull},  // 13799029260410650625
  {552, 2, 0xfebf8000007fff80ull},  // 18356531343682174848
  {552, 3, 0xfffebf8000007fffull},  // 18446391680232882175
  {552, 4, 0xfffffebf8000007full},  // 18446742697172533375
  {552, 5, 0xfffffffebf800000ull},  // 18446744068332453888
  {552, 6, 0xfffffffffebf8000ull},  // 18446744073688547328
  {552, 7, 0xfffffffffffebf80ull},  // 18446744073709469568
  {552, 8, 0xfffffffffffffebfull},  // 18446744073709551295
  {552, 9, 0x7ffffffffffffffeull},  // 9223372036854775806
  {554, 1, 0xbf8000007fff8001ull},  // -4647714813298900991
  {554, 2, 0xfebf8000007fff80ull},  // -90212730027376768
  {554, 3, 0xfffebf8000007fffull},  // -352393476669441
  {554, 4, 0xfffffebf8000007full},  // -1376537018241
  {554, 5, 0xfffffffebf800000ull},  // -5377097728
  {554, 6, 0xfffffffffebf8000ull},  // -21004288
  {554, 7, 0xfffffffffffebf80ull},  // -82048
  {554, 8, 0xfffffffffffffebfull},  // -321
  {554, 9, 0x7ffffffffffffffeull},  // 9223372036854775806
};

// The mix of set and clear top bits gives both signs at each width, and the zeros and FF runs give
// small magnitudes as well as large ones.
const std::vector<uint8_t> fieldPattern = {0x01, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0xBF,
                                           0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};

// An Integer answer as its 64-bit two's complement.
uint64_t integerBits(Indexed &t, oop v) {
  // Widened through a signed type first, so that -2 becomes 0xFFFFFFFFFFFFFFFE.
  if (isSmallInteger(v)) return (uint64_t)(int64_t)smallIntegerValue(v);
  const ObjectHeader *h = headerOf(v);
  uint64_t m = 0;
  // The magnitude is gathered from the lowest byte up. It must not exceed 8 bytes, or the shift
  // would reach the width of the type.
  for (uint32_t i = 0; i < byteSize(h); i++) m |= (uint64_t)bytesOf(h)[i] << (8 * i);
  // Large integers keep their sign in the class and a positive magnitude in the bytes. A negative
  // one with magnitude 0x7FFFFF81 becomes 0xFFFFFFFF8000007F, the 546 entry at index 4.
  return h->klass == t.heap.largeNegativeClass ? 0 - m : m;
}

TEST_F(Indexed, IntegerFieldsReadAtEveryByteIndex) {
  oop b = bytes(heap.byteArrayClass, fieldPattern);
  for (const FieldCase &c : fieldCases) {
    // No alignment is assumed: odd indexes are read just like even ones.
    PrimOutcome out = callPrimitiveNumber(c.prim, b, {si(c.index)});
    ASSERT_FALSE(out.failed) << c.prim << " at " << c.index;
    EXPECT_EQ(integerBits(*this, out.result), c.value) << c.prim << " at " << c.index;
    if (!isSmallInteger(out.result)) {
      const ObjectHeader *h = headerOf(out.result);
      // The top byte must not be zero, so that equal integers have equal bytes; a leading zero
      // would give one value two forms.
      EXPECT_TRUE(byteSize(h) >= 4 && bytesOf(h)[byteSize(h) - 1] != 0) << "normal form";
    }
  }
  // One past the last whole field, index 0, index kind, receiver kind.
  struct { uint32_t prim, width; } widths[] = {{540, 2}, {542, 2}, {544, 4}, {546, 4}, {548, 4}, {550, 8}, {552, 8}, {554, 8}};
  for (auto &w : widths) {
    // For width 2 this is index 16, where the field would need a 17th byte; the last valid index
    // is 15. Widths 4 and 8 give 14 and 10.
    EXPECT_EQ(errorOf(callPrimitiveNumber(w.prim, b, {si(16 - (int32_t)w.width + 2)})), PrimErrIndex) << w.prim;
    EXPECT_EQ(errorOf(callPrimitiveNumber(w.prim, b, {si(0)})), PrimErrIndex) << w.prim;
    EXPECT_EQ(errorOf(callPrimitiveNumber(w.prim, b, {ch(1)})), PrimErrBadArgument) << w.prim;
    EXPECT_EQ(errorOf(callPrimitiveNumber(w.prim, array({}), {si(1)})), PrimErrBadReceiver) << w.prim;
  }
}

// The bytes are the magnitude, lowest first, and the sign selects the class. Nothing is
// normalised, so the caller has to pass a top byte that is not zero.
oop largeInteger(Indexed &t, bool negative, std::vector<uint8_t> b) {
  return t.bytes(negative ? t.heap.largeNegativeClass : t.heap.largePositiveClass, b);
}

// Values sit on both sides of each limit: for a signed 4-byte field -2^31 is accepted and -2^31 -
// 1 is not, while 2^31 fits only the unsigned one.
TEST_F(Indexed, IntegerFieldStores) {
  oop b = bytes(heap.byteArrayClass, std::vector<uint8_t>(8, 0));
  oop frozen = immutable(bytes(heap.byteArrayClass, std::vector<uint8_t>(8, 0)));
  oop lpi4 = largeInteger(*this, false, {0xFF, 0xFF, 0xFF, 0xFF});      // 2^32 - 1
  oop lpi4high = largeInteger(*this, false, {0, 0, 0, 0x80});           // 2^31
  oop lni4 = largeInteger(*this, true, {0, 0, 0, 0x80});                // -2^31
  oop lni4low = largeInteger(*this, true, {1, 0, 0, 0x80});             // -2^31 - 1
  oop lpi5 = largeInteger(*this, false, {0, 0, 0, 0, 1});               // 2^32
  oop lpi8 = largeInteger(*this, false, {0, 0, 0, 0, 0, 0, 0, 0x80});   // 2^63
  oop lni8 = largeInteger(*this, true, {0, 0, 0, 0, 0, 0, 0, 0x80});    // -2^63
  oop lni8low = largeInteger(*this, true, {1, 0, 0, 0, 0, 0, 0, 0x80}); // -2^63 - 1
  oop lpi9 = largeInteger(*this, false, {0, 0, 0, 0, 0, 0, 0, 0, 1});   // 2^64
  struct StoreCase {
    const char *what;
    uint32_t prim;
    oop value;
    int error;
    // A narrow field leaves the bytes after it at zero. So -1 gives 0xFFFFFFFF with the 4-byte 547
    // and 64 set bits with the 8-byte 555.
    uint64_t bytesAfter;   // the first 8 bytes, little-endian, when it succeeded
  } cases[] = {
    {"541 65535", 541, si(65535), OK, 0xFFFF},
    {"541 65536", 541, si(65536), PrimErrBadArgument, 0},
    {"541 -1", 541, si(-1), PrimErrBadArgument, 0},
    {"543 -32768", 543, si(-32768), OK, 0x8000},
    {"543 32768", 543, si(32768), PrimErrBadArgument, 0},
    {"545 SmallInteger", 545, si(0x1FFFFFFF), OK, 0x1FFFFFFF},
    {"545 -1", 545, si(-1), PrimErrBadArgument, 0},
    {"545 4-byte LargePositiveInteger", 545, lpi4, OK, 0xFFFFFFFF},
    {"545 5-byte LargePositiveInteger", 545, lpi5, PrimErrBadArgument, 0},
    {"545 LargeNegativeInteger", 545, lni4, PrimErrBadArgument, 0},
    {"547 -1", 547, si(-1), OK, 0xFFFFFFFF},
    {"547 2^31", 547, lpi4high, PrimErrBadArgument, 0},
    {"547 -2^31", 547, lni4, OK, 0x80000000},
    {"547 -2^31 - 1", 547, lni4low, PrimErrBadArgument, 0},
    {"553 2^63", 553, lpi8, OK, 0x8000000000000000ull},
    {"553 2^64", 553, lpi9, PrimErrBadArgument, 0},
    {"553 -1", 553, si(-1), PrimErrBadArgument, 0},
    {"553 2^32", 553, lpi5, OK, 0x100000000ull},
    {"555 -1 sign-extended", 555, si(-1), OK, 0xFFFFFFFFFFFFFFFFull},
    {"555 2^63", 555, lpi8, PrimErrBadArgument, 0},
    {"555 -2^63", 555, lni8, OK, 0x8000000000000000ull},
    {"555 -2^63 - 1", 555, lni8low, PrimErrBadArgument, 0},
    {"555 nil", 555, heap.nil, PrimErrBadArgument, 0},
  };
  for (auto &c : cases) {
    // Reset before each case, so that the comparison below sees this store alone and a failing one
    // must leave 0.
    memset(bytesOf(headerOf(b)), 0, 8);
    PrimOutcome out = callPrimitiveNumber(c.prim, b, {si(1), c.value});
    EXPECT_EQ(errorOf(out), c.error) << c.what;
    uint64_t after;
    // All eight bytes are compared, not just those of the field, which also catches a store that
    // writes beyond its width.
    memcpy(&after, bytesOf(headerOf(b)), 8);
    EXPECT_EQ(after, c.error == OK ? c.bytesAfter : 0) << c.what;
    if (c.error == OK) {
      EXPECT_EQ(out.result, c.value) << c.what;
      EXPECT_EQ(errorOf(callPrimitiveNumber(c.prim, frozen, {si(1), c.value})), PrimErrImmutable) << c.what;
      // At index 8 of 8 bytes even a two-byte field runs over the end. The object is frozen too,
      // and the index error must win.
      EXPECT_EQ(errorOf(callPrimitiveNumber(c.prim, frozen, {si(8), c.value})), PrimErrIndex) << c.what << ": index before mutability";
    }
  }
}

// The buffer holds 1.0 as a float at index 1, -1.0 as a double at 5, and an infinity of each width
// at 13 and 17. The double at 5 is not on an 8-byte boundary, so the read may not depend on one.
TEST_F(Indexed, FloatFields) {
  // 1.0f is 0x3F800000, -1.0 is 0xBFF0000000000000, +inf 0x7F800000 / 0x7FF0000000000000.
  oop b = bytes(heap.byteArrayClass, {0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0xF0, 0xBF, 0, 0, 0x80, 0x7F,
                                      0, 0, 0, 0, 0, 0, 0xF0, 0x7F});
  PrimOutcome out = callPrimitiveNumber(548, b, {si(1)});
  ASSERT_FALSE(out.failed);
  EXPECT_EQ(headerOf(out.result)->klass, floatClass);
  EXPECT_EQ(byteSize(headerOf(out.result)), 4u);
  // Float and double answers are new objects that must carry the immutable flag, so that later
  // code cannot change a number in place.
  EXPECT_TRUE(isImmutableHeader(headerOf(out.result)));
  float f;
  // Copied out instead of read through a cast pointer, which would depend on the body's alignment
  // and break the aliasing rules.
  memcpy(&f, bytesOf(headerOf(out.result)), 4);
  EXPECT_EQ(f, 1.0f);
  out = callPrimitiveNumber(550, b, {si(5)});
  ASSERT_FALSE(out.failed);
  EXPECT_EQ(headerOf(out.result)->klass, doubleClass);
  EXPECT_TRUE(isImmutableHeader(headerOf(out.result)));
  double d;
  memcpy(&d, bytesOf(headerOf(out.result)), 8);
  EXPECT_EQ(d, -1.0);
  // With the IEEE option off, a result that is not finite makes the primitive fail. The same bytes
  // are read again below with the option on.
  EXPECT_EQ(errorOf(callPrimitiveNumber(548, b, {si(13)})), PrimErrGeneric) << "an infinity";
  EXPECT_EQ(errorOf(callPrimitiveNumber(550, b, {si(17)})), PrimErrGeneric) << "an infinity";
  IEEEFloatingPointPrimitives = true;
  EXPECT_EQ(errorOf(callPrimitiveNumber(548, b, {si(13)})), OK) << "IEEE mode answers it";
  EXPECT_EQ(errorOf(callPrimitiveNumber(550, b, {si(17)})), OK) << "IEEE mode answers it";
  // The option is a global, so it is switched back before the stores below and before other tests
  // run.
  IEEEFloatingPointPrimitives = false;

  oop aFloat = bytes(floatClass, {0, 0, 0xC0, 0x3F});                    // 1.5f
  // 2.5 can be represented exactly as a float, yet 549 refuses it: the class of the value decides,
  // not whether the number would fit.
  oop aDouble = bytes(doubleClass, {0, 0, 0, 0, 0, 0, 0x04, 0x40});      // 2.5
  oop frozen = immutable(bytes(heap.byteArrayClass, std::vector<uint8_t>(8, 0)));
  oop t = bytes(heap.byteArrayClass, std::vector<uint8_t>(8, 0));
  // Integers are converted: 3 is stored as the float 0x40400000 and -2 as the double
  // 0xC000000000000000. A Float stored by 551 is widened, so 1.5 changes from 0x3FC00000 to
  // 0x3FF8000000000000.
  struct { const char *what; uint32_t prim; oop value; int error; uint64_t after; } stores[] = {
    {"549 SmallInteger", 549, si(3), OK, 0x40400000},
    {"549 Float", 549, aFloat, OK, 0x3FC00000},
    {"549 Double", 549, aDouble, PrimErrBadArgument, 0},
    {"549 nil", 549, heap.nil, PrimErrBadArgument, 0},
    {"551 SmallInteger", 551, si(-2), OK, 0xC000000000000000ull},
    {"551 Double", 551, aDouble, OK, 0x4004000000000000ull},
    {"551 Float widened", 551, aFloat, OK, 0x3FF8000000000000ull},
    {"551 Character", 551, ch(1), PrimErrBadArgument, 0},
  };
  for (auto &s : stores) {
    memset(bytesOf(headerOf(t)), 0, 8);
    EXPECT_EQ(errorOf(callPrimitiveNumber(s.prim, t, {si(1), s.value})), s.error) << s.what;
    uint64_t after;
    memcpy(&after, bytesOf(headerOf(t)), 8);
    // A rejected value must leave the zeros written by memset. After 549 the upper four bytes are
    // zero as well, because it writes four.
    EXPECT_EQ(after, s.after) << s.what;
    // On the frozen bytes a value of the wrong kind still gets its own error, so the value is
    // examined before mutability.
    EXPECT_EQ(errorOf(callPrimitiveNumber(s.prim, frozen, {si(1), s.value})), s.error == OK ? PrimErrImmutable : s.error) << s.what;
  }
  EXPECT_TRUE(verifyHeap());
}

}  // namespace
