// Hash and byte-swap primitives against Python-computed tables
// (hashCases.inc, oopHashCases.inc, byteSwapCases.inc, written by genHashCases.py).
#include <gtest/gtest.h>
#include "primHarness.h"
#include "primTestHeap.h"
#include "mmFixed.h"
#include "mmLarge.h"
#include "mmSysOop.h"
#include "prByteSwap.h"
#include "prHash.h"
#include "tPrim.h"
#include <cstring>
#include <string>

namespace {

// A receiver's bytes in hexadecimal with the answers expected from 1700, from 1701 using
// mappingTable(), and from 1702. The answers are plain integers, made into SmallIntegers when
// compared.
struct HashCase {
  const char *hex;
  uint32_t byteHash, mappedHash;
  int64_t twoByteHash;   // -1: an odd size
};
const HashCase hashCases[] = {
#include "hashCases.inc"
};

// The oop is a raw bit pattern used directly as the receiver, and value is the hash before it is
// made into a SmallInteger.
struct OopHashCase {
  uint32_t oop, value;
};
const OopHashCase oopHashCases[] = {
#include "oopHashCases.inc"
};

// Holds only the body after the swap; the test makes the input itself as count bytes rising from
// 0x10.
struct SwapCase {
  uint32_t prim, count;
  const char *hex;
};
const SwapCase swapCases[] = {
#include "byteSwapCases.inc"
};

// Reads two digits at a time, so 0aff becomes the bytes 0A and FF. A single digit left at the end
// is ignored.
std::string fromHex(const std::string &hex) {
  std::string b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back((char)std::stoi(hex.substr(i, 2), nullptr, 16));
  return b;
}

// Prints the body in address order and in lower case, so the tables it is compared with must be
// written the same way.
std::string toHex(oop o) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  const uint8_t *b = bytesOf(headerOf(o));
  for (uint32_t i = 0; i < byteSize(headerOf(o)); i++) {
    s.push_back(digits[b[i] >> 4]);
    s.push_back(digits[b[i] & 15]);
  }
  return s;
}

// The order matters: the values index spaceNames, and the tests pick out the large and fixed
// spaces with a comparison against InLargeSpace.
enum Space { InNewSpace, InOldSpace, InLargeSpace, InFixedSpace };
const char *const spaceNames[] = {"new", "old", "large", "fixed"};

struct HashFixture {
  PrimTestHeap h;
  // The member h is built before this body runs, and its constructor initialises the primitive
  // table, so these two registrations add to a table that is ready.
  HashFixture() {
    registerHashPrimitives();
    registerByteSwapPrimitives();
  }
  // A ByteArray holding bytes, its body in the given space.
  oop bytesIn(Space space, const std::string &bytes) {
    uint32_t n = (uint32_t)bytes.size();
    oop k = h.heap.byteArrayClass, o = 0;
    switch (space) {
    case InNewSpace: o = h.heap.newBytes(k, n); break;
    case InOldSpace: o = h.heap.oldBytes(k, n); break;
    case InLargeSpace: o = allocLargeObject(k, n, AllocBytes, 0); break;
    case InFixedSpace: o = allocFixedObject(k, n, AllocBytes, 0); break;
    }
    // A refused allocation is passed on as 0, which the content hash test checks before using the
    // object.
    if (!o) return 0;
    if (n) memcpy(bytesOf(headerOf(o)), bytes.data(), n);
    return o;
  }
  // Success gives -1, which no expected error equals, so a primitive that wrongly succeeds shows
  // up as a mismatch.
  int errorOf(const PrimOutcome &o) const { return o.failed ? h.heap.primErrorIndex(o.error) : -1; }
};

// The 512-byte table of 1701: entry b is (b * 40503 + 12345) & 0xFFFF, little-endian.
std::string mappingTable() {
  std::string t;
  for (uint32_t b = 0; b < 256; b++) {
    // Entry 1 is 52848, or 0xCE70, stored as 70 CE. Entry 2 is 93351, which the mask cuts to
    // 27815, or 0x6CA7.
    uint32_t e = (b * 40503 + 12345) & 0xFFFF;
    t.push_back((char)(e & 0xFF));
    t.push_back((char)(e >> 8));
  }
  return t;
}

TEST(HashPrimitives, ContentHashesAgreeWithPython) {
  HashFixture f;
  // The table lives in old space because eden is rewound for each receiver below; a table made in
  // eden would be overwritten.
  oop table = f.bytesIn(InOldSpace, mappingTable());
  for (const HashCase &c : hashCases) {
    std::string bytes = fromHex(c.hex);
    // The same bytes must hash alike wherever the body lies, so each row is repeated in every
    // space.
    for (Space space : {InNewSpace, InOldSpace, InLargeSpace, InFixedSpace}) {
      // Empty bodies are tried in new and old space only.
      if (bytes.empty() && space >= InLargeSpace) continue;
      f.h.resetEden();
      oop r = f.bytesIn(space, bytes);
      ASSERT_NE(r, 0u) << spaceNames[space] << " " << bytes.size();
      std::string where = std::string(spaceNames[space]) + " " + std::to_string(bytes.size()) + " bytes";
      PrimOutcome plain = callPrimitiveNumber(1700, r);
      ASSERT_FALSE(plain.failed) << where;
      EXPECT_EQ(plain.result, smallIntegerOop((int32_t)c.byteHash)) << where;
      PrimOutcome mapped = callPrimitiveNumber(1701, r, {table});
      ASSERT_FALSE(mapped.failed) << where;
      EXPECT_EQ(mapped.result, smallIntegerOop((int32_t)c.mappedHash)) << where;
      PrimOutcome two = callPrimitiveNumber(1702, r);
      if (c.twoByteHash < 0) {
        EXPECT_EQ(f.errorOf(two), PrimErrBadArgument) << where;
      } else {
        ASSERT_FALSE(two.failed) << where;
        EXPECT_EQ(two.result, smallIntegerOop((int32_t)c.twoByteHash)) << where;
      }
      // Hashing must leave the receiver's bytes as they were.
      EXPECT_EQ(toHex(r), c.hex) << where;
    }
  }
}

TEST(HashPrimitives, WorkedExamples) {
  HashFixture f;
  oop zero = f.bytesIn(InNewSpace, std::string(1, '\0'));
  // This fixed number checks the hash of a single zero byte without relying on the generated
  // table.
  EXPECT_EQ(callPrimitiveNumber(1700, zero).result, smallIntegerOop(1664525));
  // An identity table hashes as the plain bytes do.
  std::string identity;
  // Each entry is a little-endian pair with b in the low byte and zero above it, so looking up b
  // gives b again.
  for (uint32_t b = 0; b < 256; b++) identity += std::string{(char)b, '\0'};
  oop text = f.bytesIn(InNewSpace, "The quick brown fox");
  EXPECT_EQ(callPrimitiveNumber(1701, text, {f.bytesIn(InNewSpace, identity)}).result,
            callPrimitiveNumber(1700, text).result);
  // A String hashes by its bytes; its class is not looked at.
  oop s = f.h.heap.newBytes(f.h.heap.byteStringClass, 19);
  memcpy(bytesOf(headerOf(s)), "The quick brown fox", 19);
  EXPECT_EQ(callPrimitiveNumber(1700, s).result, callPrimitiveNumber(1700, text).result);
}

TEST(HashPrimitives, Refusals) {
  HashFixture f;
  oop text = f.bytesIn(InNewSpace, "abc");
  oop empty = f.bytesIn(InNewSpace, "");
  std::string t = mappingTable();
  // Sizes just below and above 512 show that the table must have exactly that length. The Array
  // has 128 slots of four bytes, so its size is right and only its pointers can be the reason for
  // refusal. The empty receiver shows that the table is checked even when there is nothing to look
  // up. An argument of 0 means the call has none.
  struct {
    const char *what;
    uint32_t prim;
    oop receiver, argument;
    int error;
  } cases[] = {
    {"510-byte table", 1701, text, f.bytesIn(InNewSpace, t.substr(0, 510)), PrimErrBadArgument},
    {"513-byte table", 1701, text, f.bytesIn(InNewSpace, t + "x"), PrimErrBadArgument},
    {"pointer table of 512 bytes", 1701, text, f.h.heap.newObject(f.h.heap.arrayClass, 128), PrimErrBadArgument},
    {"SmallInteger table", 1701, text, smallIntegerOop(512), PrimErrBadArgument},
    {"Character table", 1701, text, characterOop(65), PrimErrBadArgument},
    {"empty receiver, bad table", 1701, empty, f.bytesIn(InNewSpace, "x"), PrimErrBadArgument},
    {"SmallInteger receiver", 1701, smallIntegerOop(7), f.bytesIn(InNewSpace, t), PrimErrBadValue},
    {"odd two-byte receiver", 1702, text, 0, PrimErrBadArgument},
    {"SmallInteger receiver", 1700, smallIntegerOop(7), 0, PrimErrBadValue},
    {"Character receiver", 1702, characterOop(7), 0, PrimErrBadValue},
  };
  for (const auto &c : cases) {
    PrimOutcome o = c.argument ? callPrimitiveNumber(c.prim, c.receiver, {c.argument}) : callPrimitiveNumber(c.prim, c.receiver);
    EXPECT_EQ(f.errorOf(o), c.error) << c.prim << " " << c.what;
  }
  // An empty receiver with a good table answers 0.
  EXPECT_EQ(callPrimitiveNumber(1701, empty, {f.bytesIn(InNewSpace, t)}).result, smallIntegerOop(0));
  EXPECT_EQ(callPrimitiveNumber(1702, empty).result, smallIntegerOop(0));
}

TEST(HashPrimitives, OopHashAgreesWithPython) {
  HashFixture f;
  for (const OopHashCase &c : oopHashCases) {
    // The receiver is a bare number from the table and need not be the address of an object, so
    // the primitive must hash the oop without following it.
    PrimOutcome o = callPrimitiveNumber(1747, c.oop);
    ASSERT_FALSE(o.failed) << std::hex << c.oop;
    EXPECT_EQ(o.result, smallIntegerOop((int32_t)c.value)) << std::hex << c.oop;
    EXPECT_EQ(scrambledOopHash(c.oop), smallIntegerOop((int32_t)c.value)) << std::hex << c.oop;
  }
  // Any object may be the receiver, the answer depending on its oop alone.
  oop a = f.h.heap.newObject(f.h.heap.arrayClass, 3);
  // The expected value is written as raw oop bits: the mask clears the two low bits and adding 3
  // sets both without a carry. An oop of 8, for instance, would give 2 * 6658100 + 3 = 13316203.
  EXPECT_EQ(callPrimitiveNumber(1747, a).result, ((((a >> 2) * 6658100u) & 0x3FFFFFFCu) + 3));
}

TEST(ByteSwapPrimitives, EveryWidthAgreesWithPython) {
  HashFixture f;
  for (const SwapCase &c : swapCases) {
    std::string in;
    // Rising values make neighbouring bytes differ, so a byte that stays put or lands in the wrong
    // place is seen.
    for (uint32_t i = 0; i < c.count; i++) in.push_back((char)(0x10 + i));
    for (Space space : {InNewSpace, InOldSpace, InLargeSpace}) {
      if (c.count == 0 && space == InLargeSpace) continue;
      oop r = f.bytesIn(space, in);
      PrimOutcome o = callPrimitiveNumber(c.prim, r);
      std::string where = std::to_string(c.prim) + " on " + std::to_string(c.count) + " bytes in " + spaceNames[space];
      ASSERT_FALSE(o.failed) << where;
      // The swap works in place and answers the same object, so the bytes are then read from r.
      EXPECT_EQ(o.result, r) << where;
      EXPECT_EQ(toHex(r), c.hex) << where;
      // Twice gives the bytes back.
      callPrimitiveNumber(c.prim, r);
      EXPECT_EQ(fromHex(toHex(r)), in) << where;
    }
  }
}

TEST(ByteSwapPrimitives, ImmutableAndPointerReceivers) {
  HashFixture f;
  // The counts lie on both sides of each primitive's unit of 2, 4, 8 or 16 bytes. With less than
  // one whole unit there is nothing to swap, so even an immutable receiver is answered; from one
  // unit on, the write is refused.
  struct {
    uint32_t prim, count;
    bool fails;
  } cases[] = {
    {1750, 1, false}, {1750, 2, true},  {1751, 3, false}, {1751, 4, true},
    {1752, 7, false}, {1752, 8, true},  {1753, 15, false}, {1753, 16, true}, {1753, 0, false},
  };
  for (const auto &c : cases) {
    std::string in;
    for (uint32_t i = 0; i < c.count; i++) in.push_back((char)(0x10 + i));
    oop r = f.bytesIn(InNewSpace, in);
    headerOf(r)->flags |= FlagIsImmutable;
    PrimOutcome o = callPrimitiveNumber(c.prim, r);
    if (c.fails) EXPECT_EQ(f.errorOf(o), PrimErrGeneric) << c.prim << " " << c.count;
    else EXPECT_EQ(o.result, r) << c.prim << " " << c.count;
    // Holds for both outcomes: a refused swap must not have changed part of the body before
    // failing.
    EXPECT_EQ(fromHex(toHex(r)), in) << c.prim << " " << c.count;
  }
  // Reversing the words of a pointer body would break its references.
  for (uint32_t prim : {1750u, 1751u, 1752u, 1753u}) {
    // Four slots make 16 bytes, a whole unit even for 1753, so the refusal comes from the pointers
    // and not from a short body.
    oop a = f.h.heap.newObject(f.h.heap.arrayClass, 4);
    slotsOf(headerOf(a))[0] = f.h.heap.trueObj;
    EXPECT_EQ(f.errorOf(callPrimitiveNumber(prim, a)), PrimErrBadValue) << prim;
    EXPECT_EQ(slotsOf(headerOf(a))[0], f.h.heap.trueObj) << prim;
    EXPECT_EQ(f.errorOf(callPrimitiveNumber(prim, smallIntegerOop(5))), PrimErrBadValue) << prim;
  }
}

TEST(HashPrimitives, Registration) {
  HashFixture f;
  struct { uint32_t number, nArgs; } entries[] = {
    {1700, 0}, {1701, 1}, {1702, 0}, {1747, 0}, {1750, 0}, {1751, 0}, {1752, 0}, {1753, 0},
  };
  for (const auto &e : entries) {
    // The argument counts leave out the receiver, which is why only 1701, with its mapping table,
    // has one.
    EXPECT_EQ(tPrimEntry(e.number)->kind, PrimKindCall) << e.number;
    EXPECT_EQ(tPrimEntry(e.number)->nArgs, e.nArgs) << e.number;
  }
}

}  // namespace
