// C memory primitives: allocation, copies, Strings from C, typed loads and
// stores, typed-access descriptors; unreadable memory fails cleanly.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include "exCMemory.h"
#include "exCallOut.h"
#include "ffiFixture.h"
#include "mmSysOop.h"
#include "prFloat.h"
#include "primHarness.h"
#include "tPrim.h"

namespace {

// Two pages: the first readable and writable, the second PROT_NONE.
struct GuardedPages {
  uint8_t *base;
  uint32_t page;
  // Both pages come from one mapping, so the denied page starts right after the last readable
  // byte. An access that runs even one byte past the first page faults instead of landing in some
  // neighbouring mapping.
  GuardedPages() {
    page = (uint32_t)sysconf(_SC_PAGESIZE);
    base = (uint8_t *)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    mprotect(base + page, page, PROT_NONE);
  }
  // One munmap covers both pages although their protection differs. Addresses taken with at() are
  // good only while this object lives.
  ~GuardedPages() { munmap(base, 2 * page); }
  // Primitives take an address as a 32-bit word, so this relies on host pointers fitting in 32
  // bits. An offset equal to page gives the first denied byte.
  uint32_t at(uint32_t offset) const { return (uint32_t)(uintptr_t)(base + offset); }
  uint32_t denied() const { return at(page); }
};

struct CMemory : ::testing::Test {
  FfiHeap h;
  GuardedPages pages;
  // The primitive table is set up first and the call-support primitives are registered after it,
  // so that the tests can reach both by number.
  CMemory() {
    tPrimTableInit();
    registerCallSupportPrimitives();
  }
  oop integer(uint32_t v) { return uint64ToIntegerOop(v); }
  // Values up to SmallIntegerMax become tagged SmallIntegers; larger ones become a large positive
  // integer holding the word's four bytes in host order. On a little-endian host 0xFFFFFFF0
  // becomes the bytes F0 FF FF FF.
  oop uint64ToIntegerOop(uint32_t v) {
    if (v <= (uint32_t)SmallIntegerMax) return smallIntegerOop((int32_t)v);
    oop o = h.bytes(h.heap.largePositiveClass, std::string((const char *)&v, 4));
    return o;
  }
  // Answers -1 for success, because 0 is a real error index here. A call that succeeds
  // unexpectedly therefore never matches an expected error.
  int errorOf(const PrimOutcome &r) { return r.failed ? h.heap.primErrorIndex(r.error) : -1; }
  // Takes the length from the object's header and not from a NUL, so embedded zero bytes stay in
  // the comparison.
  std::string text(oop s) { return std::string((const char *)bytesOf(headerOf(s)), byteSize(headerOf(s))); }
};

TEST_F(CMemory, AllocateZeroedAndFree) {
  PrimOutcome r = callPrimitiveNumber(393, h.heap.nil, {smallIntegerOop(64), smallIntegerOop(0)});
  ASSERT_FALSE(r.failed);
  uint32_t address = h.word(r.result);
  ASSERT_NE(address, 0u);
  // Both strings are built with an explicit length of 64, so every byte is compared; a C string
  // comparison would stop at the first zero.
  EXPECT_EQ(std::string((const char *)(uintptr_t)address, 64), std::string(64, '\0'));
  EXPECT_FALSE(callPrimitiveNumber(392, h.heap.nil, {r.result, smallIntegerOop(0)}).failed);
  // Freeing address 0 succeeds and does nothing, as free does with a null pointer.
  EXPECT_FALSE(callPrimitiveNumber(392, h.heap.nil, {smallIntegerOop(0), smallIntegerOop(0)}).failed);
  // Primitive 397 also allocates, but unlike with 393 nothing is expected of the contents. The
  // block is freed through 392 as well.
  PrimOutcome m = callPrimitiveNumber(397, h.heap.nil, {smallIntegerOop(8), smallIntegerOop(0)});
  ASSERT_FALSE(m.failed);
  callPrimitiveNumber(392, h.heap.nil, {m.result, smallIntegerOop(0)});
  // Neither argument may be anything but a C integer.
  EXPECT_EQ(errorOf(callPrimitiveNumber(393, h.heap.nil, {h.string("8"), smallIntegerOop(0)})), 3);
  // Address 0 was accepted above, so the failure here comes from the second argument alone.
  EXPECT_EQ(errorOf(callPrimitiveNumber(392, h.heap.nil, {smallIntegerOop(0), h.heap.nil})), 3);
  // No host memory: error 2 carrying the size.
  PrimOutcome big = callPrimitiveNumber(397, h.heap.nil, {integer(0xFFFFFFF0u), smallIntegerOop(0)});
  // Only the error's index is compared here; the size it carries is not looked at.
  EXPECT_EQ(errorOf(big), 2);
}

TEST_F(CMemory, TypeWidths) {
  // Widths from the type table: {code, bits}, -1 for a failure with error 0.
  const int cases[][2] = {{0, 8}, {2, 16}, {8, 32}, {9, 64}, {10, -1}, {11, 16}, {14, -1}, {15, 32},
                          {17, -1}, {24, 64}, {26, 8}, {30, 64}, {33, 32}, {34, -1}, {35, -1}, {-1, -1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c[0]);
    PrimOutcome r = callPrimitiveNumber(396, h.heap.nil, {smallIntegerOop(c[0])});
    // A negative width marks a code that must fail. Since errorOf gives -1 for success, comparing
    // with 0 also catches a code that wrongly answers a width.
    if (c[1] < 0) {
      EXPECT_EQ(errorOf(r), 0);
    } else {
      ASSERT_FALSE(r.failed);
      // SmallIntegers are immediate values, so comparing the two words compares the numbers. Code
      // 9, for example, must answer 64, the width in bits and not in bytes.
      EXPECT_EQ(r.result, smallIntegerOop(c[1]));
    }
  }
}

TEST_F(CMemory, CopiesBetweenCMemoryAndByteObjects) {
  // Each digit stands at its own offset, so a copy from the wrong place shows in the resulting
  // text.
  memcpy(pages.base, "0123456789", 10);
  // The rows below share this object and run in order. The first one turns it into "abc234", and
  // the refused or empty copies after it must leave exactly that text.
  oop target = h.bytes(h.heap.byteArrayClass, "abcdef");
  oop frozen = h.bytes(h.heap.byteArrayClass, "abcdef");
  headerOf(frozen)->flags |= FlagIsImmutable;
  // The offset into C memory counts from 0 and the start in the object from 1. Offset 2, count 3,
  // start 4 takes "234" and puts it in positions 4 to 6 of "abcdef", giving "abc234". With count 4
  // the last position would be 7, one past the six bytes. Count 0 with start 7 is still allowed,
  // because nothing is copied.
  struct Case {
    const char *what;
    uint32_t address;
    int offset, count, start;
    oop object;
    bool ok;
    const char *after;
  };
  const Case cases[] = {
      {"into the last byte", pages.at(0), 2, 3, 4, target, true, "abc234"},
      {"one past the end", pages.at(0), 0, 4, 4, target, false, "abc234"},
      {"start 0", pages.at(0), 0, 1, 0, target, false, "abc234"},
      {"negative count", pages.at(0), 0, -1, 1, target, false, "abc234"},
      {"count 0", pages.at(0), 0, 0, 7, target, true, "abc234"},
      {"immutable target", pages.at(0), 0, 1, 1, frozen, false, "abcdef"},
      {"from a denied page", pages.denied(), 0, 2, 1, target, false, nullptr},
      {"across into a denied page", pages.at(pages.page - 1), 0, 2, 1, target, false, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PrimOutcome r = callPrimitiveNumber(398, h.heap.nil,
                                        {integer(c.address), smallIntegerOop(0), smallIntegerOop(c.offset), c.object,
                                         smallIntegerOop(c.count), smallIntegerOop(c.start)});
    EXPECT_EQ(r.failed, !c.ok);
    if (r.failed) {
      EXPECT_EQ(errorOf(r), 0);
    }
    // The rows that read denied memory have no expected text, so the test says nothing about bytes
    // that may have been copied before the fault.
    if (c.after) {
      EXPECT_EQ(text(c.object), c.after);
    }
  }
  oop source = h.bytes(h.heap.byteArrayClass, "WXYZ");
  // Primitive 399 takes its arguments in the same order but copies from the object to C memory.
  // Start 2 and count 3 pick "XYZ" from "WXYZ", which replaces the digits at offsets 5 to 7.
  PrimOutcome out = callPrimitiveNumber(399, h.heap.nil,
                                        {integer(pages.at(0)), smallIntegerOop(0), smallIntegerOop(5), source,
                                         smallIntegerOop(3), smallIntegerOop(2)});
  EXPECT_FALSE(out.failed);
  EXPECT_EQ(std::string((const char *)pages.base, 10), "01234XYZ89");
  // The source range is valid here, so only the write to the denied page can fail. It must come
  // back as error 0 and not as a signal that ends the process.
  PrimOutcome denied = callPrimitiveNumber(399, h.heap.nil,
                                           {integer(pages.denied()), smallIntegerOop(0), smallIntegerOop(0), source,
                                            smallIntegerOop(1), smallIntegerOop(1)});
  EXPECT_EQ(errorOf(denied), 0);
}

TEST_F(CMemory, StringsFromCStrings) {
  memcpy(pages.base, "hello\0", 6);
  // A string whose NUL is the last readable byte.
  memcpy(pages.base + pages.page - 4, "abc\0", 4);
  // Without a NUL before the denied page.
  GuardedPages unterminated;
  // The whole readable page is filled, so a scan from offset 100 finds no zero byte before it
  // reaches the denied page.
  memset(unterminated.base, 'z', unterminated.page);
  // Three UTF-16 units and a terminator, 8 bytes in all. The expected answer has only the first 6,
  // so the terminator must not become part of the String.
  const char16_t wide[] = u"h\u00e9!";
  // Offset 200 keeps the wide string clear of "hello" at the start of the page and of "abc" at its
  // end.
  memcpy(pages.base + 200, wide, sizeof wide);
  struct Case {
    const char *what;
    uint32_t primitive;
    uint32_t address;
    int type;
    int error;   // -1: answers expected
    std::string expected;
  };
  const Case cases[] = {
      {"byte string", 335, pages.at(0), 13, -1, "hello"},
      {"ends at the page end", 335, pages.at(pages.page - 4), 13, -1, "abc"},
      {"runs into a denied page", 335, unterminated.at(100), 13, 3, ""},
      {"denied page", 335, pages.denied(), 13, 3, ""},
      {"zero address", 335, 0, 13, 3, ""},
      {"type other than 13", 335, pages.at(0), 12, 3, ""},
      {"wide string", 382, pages.at(200), 13, -1, std::string((const char *)wide, 6)},
      {"wide string, denied page", 382, pages.denied(), 13, 3, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PrimOutcome r = callPrimitiveNumber(c.primitive, h.heap.nil, {integer(c.address), smallIntegerOop(c.type)});
    if (c.error >= 0) {
      EXPECT_EQ(errorOf(r), c.error);
    } else {
      ASSERT_FALSE(r.failed);
      // The wide primitive answers a byte String too: its body is the raw UTF-16 bytes, two for
      // each unit, not converted characters.
      EXPECT_EQ(classOf(r.result), h.heap.byteStringClass);
      EXPECT_EQ(text(r.result), c.expected);
    }
  }
}

TEST_F(CMemory, StringsOfByteObjects) {
  // The bytes are the receiver's body. Primitive 384 cuts it at the first zero byte, 385 at the
  // first zero 16-bit unit. In "a\0b\0\0\0c\0" the units are a, b, 0 and c, so 385 keeps the first
  // 4 bytes; the single zero bytes inside a and b do not end it. A body without a terminator is
  // taken up to its end.
  struct Case {
    uint32_t primitive;
    std::string bytes, expected;
  };
  const Case cases[] = {
      {384, std::string("ab\0cd", 5), "ab"},
      {384, "abcd", "abcd"},
      {384, "", ""},
      {385, std::string("a\0b\0\0\0c\0", 8), std::string("a\0b\0", 4)},
      {385, std::string("a\0b\0", 4), std::string("a\0b\0", 4)},
      // An odd last byte is never taken as a unit.
      {385, std::string("a\0b", 3), std::string("a\0", 2)},
      {385, std::string("\0\0a\0", 4), ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.primitive);
    PrimOutcome r = callPrimitiveNumber(c.primitive, h.bytes(h.heap.byteArrayClass, c.bytes), {});
    ASSERT_FALSE(r.failed);
    EXPECT_EQ(text(r.result), c.expected);
  }
  // A receiver without bytes fails with 5, where the bad arguments of the other String primitives
  // fail with 3.
  EXPECT_EQ(errorOf(callPrimitiveNumber(384, smallIntegerOop(1), {})), 5);
}

// The length of bytes also decides how much memory is checked: two hexadecimal digits for each
// byte. The digits must be lower case, because they are compared as text with what the test
// prints.
struct TypedCase {
  int type;
  const char *stored;     // what is stored (decimal, true/false) ...
  const char *bytes;      // ... the bytes it leaves, as hexadecimal ...
  const char *loaded;     // ... and what a load of them answers
};

// Generated by gen_typed_access.py.
const TypedCase typedCases[] = {
#include "typed_access.inc"
};

TEST_F(CMemory, TypedStoresAndLoadsAtAnAddress) {
  // Turns the text of a case into an object: a Boolean, a SmallInteger where the number fits, and
  // otherwise a large integer whose class carries the sign and whose body is the magnitude.
  auto value = [&](const std::string &t) -> oop {
    if (t == "true") return h.heap.trueObj;
    if (t == "false") return h.heap.falseObj;
    bool negative = t[0] == '-';
    uint64_t m = std::stoull(negative ? t.substr(1) : t);
    // The negative range reaches one further than the positive one, hence the extra 1. The
    // negation is done unsigned and then narrowed: for "-5", 0 - 5 wraps to 0xFFFFFFFFFFFFFFFB,
    // whose low 32 bits are -5.
    if (m <= (uint64_t)SmallIntegerMax + (negative ? 1 : 0)) return smallIntegerOop(negative ? (int32_t)(0 - m) : (int32_t)m);
    std::string b;
    // Writes the magnitude with its least significant byte first and stops at the highest byte
    // that is not zero. 4294967296 gives 00 00 00 00 01, five bytes.
    for (uint64_t v = m; v; v >>= 8) b.push_back((char)(v & 0xFF));
    return h.bytes(negative ? h.heap.largeNegativeClass : h.heap.largePositiveClass, b);
  };
  for (const TypedCase &c : typedCases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.stored);
    // The filler is written anew for each case, so a byte the store fails to write shows up as
    // "ee" and not as a fitting value left by the case before.
    memset(pages.base, 0xEE, 16);
    PrimOutcome s = callPrimitiveNumber(483, h.heap.nil,
                                        {integer(pages.at(0)), smallIntegerOop(0), smallIntegerOop(c.type), value(c.stored)});
    ASSERT_FALSE(s.failed);
    std::string hex;
    for (size_t i = 0; i < strlen(c.bytes) / 2; i++) {
      char two[3];
      // The leading zero keeps two digits for each byte; the third char of the buffer is for the
      // NUL.
      snprintf(two, 3, "%02x", pages.base[i]);
      hex += two;
    }
    EXPECT_EQ(hex, c.bytes);
    // Loads what the store above left, so each case checks both directions over the same bytes.
    // The last two arguments matter for pointer loads and are nil here.
    PrimOutcome l = callPrimitiveNumber(482, h.heap.nil,
                                        {integer(pages.at(0)), smallIntegerOop(0), smallIntegerOop(c.type), h.heap.nil,
                                         h.heap.nil});
    ASSERT_FALSE(l.failed);
    EXPECT_EQ(h.describe(l.result), c.loaded);
  }
}

TEST_F(CMemory, FloatsPointersAndRefusals) {
  oop d = h.newDouble(0.1);
  // The Float holds 0.1 in double precision, while type 8 is 32 bits wide, so the store has to
  // round it.
  ASSERT_FALSE(callPrimitiveNumber(483, h.heap.nil, {integer(pages.at(0)), smallIntegerOop(0), smallIntegerOop(8), d}).failed);
  PrimOutcome f = callPrimitiveNumber(482, h.heap.nil,
                                      {integer(pages.at(0)), smallIntegerOop(0), smallIntegerOop(8), h.heap.nil, h.heap.nil});
  ASSERT_FALSE(f.failed);
  EXPECT_EQ(classOf(f.result), h.floatClass);
  EXPECT_TRUE(isImmutableHeader(headerOf(f.result)));
  // 0x3DCCCCCD is the single-precision value nearest to 0.1. Comparing the bits shows that the
  // answer keeps the stored single and is not widened to a double.
  EXPECT_EQ(*(uint32_t *)bytesOf(headerOf(f.result)), 0x3DCCCCCDu);
  // A SmallInteger is accepted for a floating-point type and converted. -3 is exact as a double,
  // so the load below can be compared for equality.
  ASSERT_FALSE(callPrimitiveNumber(483, h.heap.nil, {integer(pages.at(8)), smallIntegerOop(0), smallIntegerOop(9), smallIntegerOop(-3)}).failed);
  PrimOutcome g = callPrimitiveNumber(482, h.heap.nil,
                                      {integer(pages.at(8)), smallIntegerOop(0), smallIntegerOop(9), h.heap.nil, h.heap.nil});
  ASSERT_FALSE(g.failed);
  EXPECT_EQ(fetchDouble(g.result), -3.0);

  // A pointer loads into a new instance of the class, slot 1 as given.
  *(uint32_t *)pages.base = 0xCAFEF00D;
  // The tag is checked by identity below: the new object must hold this very String and not a
  // copy.
  oop tag = h.string("tag");
  PrimOutcome p = callPrimitiveNumber(482, h.heap.nil,
                                      {integer(pages.at(0)), smallIntegerOop(0), smallIntegerOop(13), h.resultClass, tag});
  ASSERT_FALSE(p.failed);
  EXPECT_EQ(classOf(p.result), h.resultClass);
  // 3405705229 is 0xCAFEF00D read as unsigned. It does not fit a SmallInteger, so the slot holds a
  // large integer and is compared by its description.
  EXPECT_EQ(h.describe(slotsOf(headerOf(p.result))[0]), "3405705229");
  EXPECT_EQ(slotsOf(headerOf(p.result))[1], tag);
  oop bytes = h.bytes(h.heap.byteArrayClass, "abcd");
  ASSERT_FALSE(callPrimitiveNumber(483, h.heap.nil, {integer(pages.at(0)), smallIntegerOop(0), smallIntegerOop(13), bytes}).failed);
  // The stored address outlives the call: the body went to fixed space first.
  EXPECT_EQ(*(uint32_t *)pages.base, headerOf(bytes)->dataPtr);
  EXPECT_EQ(sizeCode(headerOf(bytes)), SizeFixed);
  // This local hides the fixture's text() for the rest of the test. Three characters leave room
  // for a NUL in the String's last word, so its own body can serve as a C string. "abcd" fills the
  // word, which is why the table below expects it to be refused.
  oop text = h.string("abc");
  ASSERT_FALSE(callPrimitiveNumber(483, h.heap.nil, {integer(pages.at(0)), smallIntegerOop(0), smallIntegerOop(13), text}).failed);
  EXPECT_EQ(*(uint32_t *)pages.base, headerOf(text)->dataPtr);
  EXPECT_EQ(sizeCode(headerOf(text)), SizeFixed);
  // Follows the stored address as C would, so the terminator is checked along with the characters.
  EXPECT_STREQ((const char *)(uintptr_t)*(uint32_t *)pages.base, "abc");

  struct Refusal {
    const char *what;
    uint32_t primitive;
    // The list only refers to an array that the compiler keeps alive as long as the table
    // initialized with it. Rows must therefore be written in the table's own braces and not built
    // elsewhere and copied in.
    std::initializer_list<oop> args;
  };
  // The rows vary one thing against a call that would work, so the failure can be put down to it.
  // Where the type or the value is wrong the address is readable, and where the address is wrong
  // the type is a valid one.
  const Refusal refusals[] = {
      {"load type 10", 482, {integer(pages.at(0)), smallIntegerOop(0), smallIntegerOop(10), h.heap.nil, h.heap.nil}},
      {"load type 31", 482, {integer(pages.at(0)), smallIntegerOop(0), smallIntegerOop(31), h.heap.nil, h.heap.nil}},
      {"load, checked word not a SmallInteger", 482, {integer(pages.at(0)), h.heap.nil, smallIntegerOop(4), h.heap.nil, h.heap.nil}},
      {"load at 0", 482, {smallIntegerOop(0), smallIntegerOop(0), smallIntegerOop(4), h.heap.nil, h.heap.nil}},
      {"load from a denied page", 482, {integer(pages.denied()), smallIntegerOop(0), smallIntegerOop(4), h.heap.nil, h.heap.nil}},
      {"double from a denied page", 482, {integer(pages.denied()), smallIntegerOop(0), smallIntegerOop(9), h.heap.nil, h.heap.nil}},
      {"pointer into a class that is none", 482, {integer(pages.at(0)), smallIntegerOop(0), smallIntegerOop(13), h.heap.nil, h.heap.nil}},
      {"store into a denied page", 483, {integer(pages.denied()), smallIntegerOop(0), smallIntegerOop(4), smallIntegerOop(1)}},
      {"store a Boolean that is none", 483, {integer(pages.at(0)), smallIntegerOop(0), smallIntegerOop(26), smallIntegerOop(1)}},
      {"store a float of a string", 483, {integer(pages.at(0)), smallIntegerOop(0), smallIntegerOop(8), h.string("1")}},
      {"store a String that needs a terminated copy", 483, {integer(pages.at(0)), smallIntegerOop(0), smallIntegerOop(13), h.string("abcd")}},
      {"store type 18", 483, {integer(pages.at(0)), smallIntegerOop(0), smallIntegerOop(18), smallIntegerOop(1)}},
      {"element of a type without size", 490, {integer(pages.at(0)), smallIntegerOop(1), smallIntegerOop(0), smallIntegerOop(17), h.heap.nil, h.heap.nil}},
      {"element store at 0", 491, {smallIntegerOop(0), smallIntegerOop(1), smallIntegerOop(0), smallIntegerOop(4), smallIntegerOop(1)}},
  };
  for (const Refusal &r : refusals) {
    SCOPED_TRACE(r.what);
    // Unlike the copies, which report denied memory with error 0, the typed accesses answer 3 for
    // a bad address as well as for a bad type or value.
    EXPECT_EQ(errorOf(callPrimitiveNumber(r.primitive, h.heap.nil, r.args)), 3);
  }
}

TEST_F(CMemory, ElementsAtAnIndex) {
  for (int i = 0; i < 4; i++)
    ASSERT_FALSE(callPrimitiveNumber(491, h.heap.nil, {integer(pages.at(0)), smallIntegerOop(i), smallIntegerOop(0),
                                                       smallIntegerOop(2), smallIntegerOop(1000 * (i + 1))}).failed);
  // The index counts from 0 and is scaled by the width of the type. Type 2 is 16 bits wide, so
  // element 2 lies at byte 4 and holds the third value, 3000.
  EXPECT_EQ(((int16_t *)pages.base)[2], 3000);
  PrimOutcome r = callPrimitiveNumber(490, h.heap.nil, {integer(pages.at(0)), smallIntegerOop(3), smallIntegerOop(0),
                                                        smallIntegerOop(2), h.heap.nil, h.heap.nil});
  ASSERT_FALSE(r.failed);
  EXPECT_EQ(r.result, smallIntegerOop(4000));
}

TEST_F(CMemory, TypedAccessDescriptors) {
  // One named variable, then entries {key, offset, slot-1 value, type, class}.
  oop descriptorClass = h.heap.makeClass(h.heap.objectClass, FormatPointers | FormatIndexable | 1);
  // Keys are found by identity, so these variables must be used for the lookups that should
  // succeed; a new String with the same characters is a different key.
  oop keyA = h.string("a"), keyB = h.string("b"), keyC = h.string("c"), keyFar = h.string("far");
  // Each of the four entries takes five slots. keyC has no offset, so access through it must fail.
  // keyFar covers bytes 6 to 9, which do not fit in the 8-byte bodies used below.
  oop entries[] = {keyA, smallIntegerOop(0), h.heap.nil, smallIntegerOop(4), h.heap.nil,
                   keyB, smallIntegerOop(4), h.heap.nil, smallIntegerOop(2), h.heap.nil,
                   keyC, h.heap.nil, h.heap.nil, smallIntegerOop(4), h.heap.nil,
                   keyFar, smallIntegerOop(6), h.heap.nil, smallIntegerOop(4), h.heap.nil,
                   keyA};   // a trailing partial entry
  oop descriptor = h.heap.newObject(descriptorClass, 1 + 21);
  // The indexed part begins after the one named variable, hence the shift by 1. The count of 21 is
  // four whole entries and the partial one.
  for (int i = 0; i < 21; i++) slotsOf(headerOf(descriptor))[1 + i] = entries[i];

  // The answer is a 1-based index into the indexed slots: keyB starts the second entry, so 1 + 5 =
  // 6. A key that is not found answers 0.
  EXPECT_EQ(callPrimitiveNumber(486, descriptor, {keyB, smallIntegerOop(5)}).result, smallIntegerOop(6));
  EXPECT_EQ(callPrimitiveNumber(486, descriptor, {keyA, smallIntegerOop(5)}).result, smallIntegerOop(1));
  EXPECT_EQ(callPrimitiveNumber(486, descriptor, {h.string("a"), smallIntegerOop(5)}).result, smallIntegerOop(0));
  // With a step of 0 the search answers 0 even for the key in the first slot, where a scan
  // advancing by it would never end.
  EXPECT_EQ(callPrimitiveNumber(486, descriptor, {keyA, smallIntegerOop(0)}).result, smallIntegerOop(0));
  EXPECT_EQ(errorOf(callPrimitiveNumber(486, descriptor, {keyA, h.heap.nil})), 3);

  // Through an address object: a ByteArray's body.
  oop memory = h.bytes(h.heap.byteArrayClass, std::string(8, '\0'));
  // keyB is a 16-bit value at offset 4, so this writes bytes 4 and 5 of the ByteArray. Reading -2
  // back shows that the sign survives the narrow type.
  ASSERT_FALSE(callPrimitiveNumber(481, descriptor, {keyB, memory, smallIntegerOop(-2), smallIntegerOop(0)}).failed);
  PrimOutcome b = callPrimitiveNumber(480, descriptor, {keyB, memory, smallIntegerOop(0)});
  ASSERT_FALSE(b.failed);
  EXPECT_EQ(b.result, smallIntegerOop(-2));
  EXPECT_EQ(errorOf(callPrimitiveNumber(480, descriptor, {keyC, memory, smallIntegerOop(0)})), 3);
  EXPECT_EQ(errorOf(callPrimitiveNumber(480, descriptor, {h.string("b"), memory, smallIntegerOop(0)})), 3);
  EXPECT_EQ(errorOf(callPrimitiveNumber(480, descriptor, {keyA, smallIntegerOop(0), smallIntegerOop(0)})), 3);
  oop frozen = h.bytes(h.heap.byteArrayClass, std::string(8, '\0'));
  headerOf(frozen)->flags |= FlagIsImmutable;
  // Writing to an immutable object has its own error, 23, so it can be told from the bad arguments
  // that answer 3.
  EXPECT_EQ(errorOf(callPrimitiveNumber(481, descriptor, {keyA, frozen, smallIntegerOop(1), smallIntegerOop(0)})), 23);

  // Through a structure: its slot-0 bytes, never past their end.
  oop cData = h.bytes(h.cDataClass, std::string(8, '\0'));
  oop structure = h.holding(h.structClass, cData);
  ASSERT_FALSE(callPrimitiveNumber(485, descriptor, {keyA, structure, smallIntegerOop(77)}).failed);
  // The value is looked up in cData and not in the structure, which shows that the store went into
  // the held bytes themselves.
  EXPECT_EQ(*(int32_t *)bytesOf(headerOf(cData)), 77);
  EXPECT_EQ(callPrimitiveNumber(484, descriptor, {keyA, structure}).result, smallIntegerOop(77));
  EXPECT_EQ(errorOf(callPrimitiveNumber(484, descriptor, {keyFar, structure})), 3);
  EXPECT_EQ(errorOf(callPrimitiveNumber(485, descriptor, {keyFar, structure, smallIntegerOop(1)})), 3);
  // Both the holder and what it holds are checked: a pointer object with the right bytes is
  // refused, and so is a structure whose slot 0 is a plain ByteArray.
  EXPECT_EQ(errorOf(callPrimitiveNumber(484, descriptor, {keyA, h.holding(h.pointerClass, cData)})), 3);
  EXPECT_EQ(errorOf(callPrimitiveNumber(484, descriptor, {keyA, h.holding(h.structClass, memory)})), 3);
  // Set last, because the stores above need these bytes writable. keyA lies within them, so the
  // flag alone explains error 23.
  headerOf(cData)->flags |= FlagIsImmutable;
  EXPECT_EQ(errorOf(callPrimitiveNumber(485, descriptor, {keyA, structure, smallIntegerOop(1)})), 23);
}

}  // namespace
