// String copies, the C-string class and its map, class tests and the error
// objects of failing primitives.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "exPrimUtil.h"
#include "mmAllocate.h"
#include "mmSysOop.h"
#include "ntcodepage.h"
#include "prIntegerConversion.h"
#include "testHeap.h"

namespace {

// Builds small heaps and checks how primitives copy strings, test classes and make error objects.
// Each test owns one of these fixtures, which creates the two-byte string class and fills its slot
// in sysOops before any string is made. Tests that need a character map register a class first,
// which moves stringClassIndex and fills two parallel arrays, one of code points and one of bytes.
// Those are globals and outlive the heap, so the destructor puts them back; without that a later
// test would see a class from a heap that is gone.
struct UtilHeap {
  UtilHeap() {
    twoByteString = heap.makeClass(heap.objectClass, FormatIndexable);
    sysOops[SysOopTwoByteStringClass] = twoByteString;
  }
  // The C-string class and its map are process-wide: each test starts and ends without one.
  ~UtilHeap() { forgetStringClass(); }
  static void forgetStringClass() {
    stringClassIndex = SysOopByteStringClass;
    memset(stringMapCodes16, 0, sizeof stringMapCodes16);
    memset(stringMapCodes8, 0, sizeof stringMapCodes8);
  }
  oop bytes(oop klass, const std::string &text) {
    // The body has exactly the length of the text and no terminator, which the compatibility test
    // relies on.
    oop o = heap.newBytes(klass, (uint32_t)text.size());
    memcpy(bytesOf(headerOf(o)), text.data(), text.size());
    return o;
  }
  oop wide(const std::u16string &text) {
    // The size is in bytes, two for each character.
    oop o = heap.newBytes(twoByteString, (uint32_t)(2 * text.size()));
    memcpy(bytesOf(headerOf(o)), text.data(), 2 * text.size());
    return o;
  }
  // Registers a subclass of ByteArray with the identity map.
  oop registerIdentityClass() {
    // Derived from ByteArray and not from ByteString, so ByteString objects are not instances of
    // the registered class and have to go through the map.
    oop cString = heap.makeClass(heap.byteArrayClass, FormatIndexable);
    uint16_t codes[256];
    for (int i = 0; i < 256; i++) codes[i] = (uint16_t)i;
    EXPECT_EQ(registerStringClass(cString, codes, nullptr), 1);
    return cString;
  }
  TestHeap heap;
  oop twoByteString = 0;
};

// What copyStringToCBuffer makes of an object: the text, or "FAIL".
std::string copied(oop o, uint32_t size) {
  char buffer[64];
  // The filler makes a missing terminator visible, as x characters would follow the text.
  memset(buffer, 'x', sizeof buffer);
  if (!copyStringToCBuffer(o, buffer, size)) return "FAIL";
  return std::string(buffer);
}

TEST(PrimUtil, CopiesBeforeAnyStringClassIsRegistered) {
  UtilHeap u;
  // The size counts characters without the terminator, so ten bytes fit a size of 10 and need a
  // buffer of 11. Text that is too long is refused, not shortened. Before a registration
  // ByteString itself is the C-string class, so its instances and those of Symbol are copied
  // directly, while a two-byte string needs the map and finds nothing there.
  struct {
    const char *what;
    oop o;
    uint32_t size;
    std::string expected;
  } cases[] = {
    {"10 bytes, size 10", u.bytes(u.heap.byteStringClass, "0123456789"), 10, "0123456789"},
    {"10 bytes, size 9", u.bytes(u.heap.byteStringClass, "0123456789"), 9, "FAIL"},
    {"empty", u.bytes(u.heap.byteStringClass, ""), 0, ""},
    {"Symbol inherits ByteString", u.bytes(u.heap.symbolClass, "abc"), 3, "abc"},
    {"ByteArray", u.bytes(u.heap.byteArrayClass, "abc"), 3, "FAIL"},
    {"two-byte string through the empty map", u.wide(u"ab"), 2, "FAIL"},
    {"SmallInteger", smallIntegerOop(3), 10, "FAIL"},
    {"pointer object", u.heap.newObject(u.heap.arrayClass, 2), 10, "FAIL"},
  };
  for (auto &c : cases) EXPECT_EQ(copied(c.o, c.size), c.expected) << c.what;

  // Two spare bytes show both limits: the terminator goes to index 10 and index 11 stays
  // untouched.
  char buffer[12];
  memset(buffer, 'x', sizeof buffer);
  ASSERT_TRUE(copyStringToCBuffer(u.bytes(u.heap.byteStringClass, "0123456789"), buffer, 10));
  EXPECT_EQ(buffer[10], 0) << "terminator at index 10";
  EXPECT_EQ(buffer[11], 'x');
}

TEST(PrimUtil, CopiesThroughTheMapOfARegisteredClass) {
  UtilHeap u;
  oop cString = u.registerIdentityClass();
  ASSERT_NE(stringClassIndex, SysOopByteStringClass);
  EXPECT_EQ(sysOops[stringClassIndex], cString);
  // An instance of the registered class is copied byte for byte, so its inner zero is copied too
  // and merely ends the text when it is read back. ByteString and two-byte strings are looked up
  // one character at a time, and a single miss fails the whole copy: U+0100 lies just past the
  // identity map's 0 to 255.
  struct {
    const char *what;
    oop o;
    std::string expected;
  } cases[] = {
    {"C-string class copies bytes", u.bytes(cString, std::string("a\0b", 3)), std::string("a")},
    {"ByteString through the map", u.bytes(u.heap.byteStringClass, "Hi\xE9"), "Hi\xE9"},
    {"the smallest code point is never found", u.bytes(u.heap.byteStringClass, std::string("a\0", 2)), "FAIL"},
    {"two-byte string in the map", u.wide(u"Ok"), "Ok"},
    {"two-byte character outside the map", u.wide(u"O\u0100"), "FAIL"},
    {"ByteArray is not a string", u.bytes(u.heap.byteArrayClass, "ab"), "FAIL"},
  };
  for (auto &c : cases) EXPECT_EQ(copied(c.o, 16), c.expected) << c.what;

  // A class whose accessors are not a byte class's is refused.
  uint16_t codes[256] = {};
  EXPECT_EQ(registerStringClass(u.heap.arrayClass, codes, nullptr), 0);
}

TEST(PrimUtil, MapIsSortedByCodePoint) {
  UtilHeap u;
  oop cString = u.heap.makeClass(u.heap.byteStringClass, FormatIndexable);
  // Bytes 0x80..0x9F of Windows-1252 hold code points above 0xFF.
  uint16_t codes[256], copy[256];
  for (int i = 0; i < 256; i++) codes[i] = (uint16_t)i;
  codes[0x80] = 0x20AC;
  codes[0x99] = 0x2122;
  ASSERT_EQ(registerStringClass(cString, codes, copy), 1);
  EXPECT_EQ(memcmp(codes, copy, sizeof codes), 0);
  // Equal neighbours are allowed, since two bytes may stand for the same code point.
  for (int i = 1; i < 256; i++) EXPECT_LE(stringMapCodes16[i - 1], stringMapCodes16[i]) << i;
  // The result is an index into both arrays, so the byte for a code point is read from the same
  // position. A negative result means not found.
  int euro = stringMapFind(0x20AC), tm = stringMapFind(0x2122);
  ASSERT_GE(euro, 0);
  ASSERT_GE(tm, 0);
  EXPECT_EQ(stringMapCodes8[euro], 0x80);
  EXPECT_EQ(stringMapCodes8[tm], 0x99);
  // The literal is split because the 5 would otherwise be read as another digit of the hex escape.
  EXPECT_EQ(copied(u.wide(u"\u20AC5\u2122"), 8), "\x80" "5\x99");
  EXPECT_LT(stringMapFind(0x80), 0) << "the byte's own code point left the map";
}

TEST(PrimUtil, CStringCompatibility) {
  UtilHeap u;
  oop fixedString = instantiateFixedByteObject(u.heap.byteStringClass, 4);
  ASSERT_NE(fixedString, 0u);
  // Fills the fixed body completely, so there is no zero byte that could explain why it is
  // accepted.
  memcpy(bytesOf(headerOf(fixedString)), "abcd", 4);
  EXPECT_EQ(isCStringCompatible(u.bytes(u.heap.byteStringClass, "abc")), 0) << "no map yet";
  // With the map still zeroed, a body of zero bytes passes where "abc" does not.
  EXPECT_EQ(isCStringCompatible(u.bytes(u.heap.byteStringClass, std::string(3, '\0'))), 1);
  EXPECT_EQ(isCStringCompatible(fixedString), 1) << "fixed body of the C-string class";

  u.registerIdentityClass();
  // Outside a fixed body the terminator has to come from the padding, with sizes rounded up to 4
  // bytes. "abc" leaves one spare byte and u"abc" two, while "abcd" and u"ab" fill their 4 bytes
  // exactly. A zero within the text is refused as well, because a C string would end there.
  struct {
    const char *what;
    oop o;
    int expected;
  } cases[] = {
    {"padding holds the terminator", u.bytes(u.heap.byteStringClass, "abc"), 1},
    {"no zero in the rounded body", u.bytes(u.heap.byteStringClass, "abcd"), 0},
    {"zero inside the body", u.bytes(u.heap.byteStringClass, std::string("ab\0d", 4)), 0},
    {"two-byte string with padding", u.wide(u"abc"), 1},
    {"two-byte string filling its words", u.wide(u"ab"), 0},
    {"ByteArray", u.bytes(u.heap.byteArrayClass, "ab"), 0},
    {"fixed ByteString: no terminator needed", fixedString, 1},
    {"SmallInteger", smallIntegerOop(0), 0},
  };
  for (auto &c : cases) EXPECT_EQ(isCStringCompatible(c.o), c.expected) << c.what;
}

TEST(PrimUtil, WideCopiesAndNewStrings) {
  UtilHeap u;
  WCHAR buffer[8];
  oop s = u.bytes(u.heap.byteStringClass, "h\xE9llo");
  // Seven characters and the terminator fill the buffer of eight.
  ASSERT_TRUE(copyWideStringToCBuffer(s, buffer, 7));
  EXPECT_EQ(std::u16string(buffer), u"h\u00E9llo");
  EXPECT_FALSE(copyWideStringToCBuffer(s, buffer, 2)) << "5 bytes exceed 2 characters";
  EXPECT_FALSE(copyWideStringToCBuffer(u.wide(u"ab"), buffer, 7)) << "not the C-string class";
  WCHAR *made = newWideCStringObject(s);
  ASSERT_TRUE(made);
  EXPECT_EQ(std::u16string(made), u"h\u00E9llo");

  oop fromBytes = newStringFromBytes("abc", 3);
  ASSERT_NE(fromBytes, 0u);
  EXPECT_EQ(classOf(fromBytes), u.heap.byteStringClass);
  EXPECT_EQ(std::string((char *)bytesOf(headerOf(fromBytes)), byteSize(headerOf(fromBytes))), "abc");
  EXPECT_EQ(newStringFromBytes(nullptr, 3), 0u);

  oop fromWide = newStringFromWideChars(u"a\u00FF\u263A", 3);
  ASSERT_NE(fromWide, 0u);
  // U+00FF becomes the single byte 0xFF. U+263A has no byte of its own and turns into a question
  // mark, so the length stays 3.
  EXPECT_EQ(std::string((char *)bytesOf(headerOf(fromWide)), byteSize(headerOf(fromWide))), "a\xFF?");
  EXPECT_EQ(newStringFromWideChars(nullptr, 1), 0u);

  char *c = copyToNewCString(s);
  ASSERT_TRUE(c);
  EXPECT_STREQ(c, "h\xE9llo");
}

TEST(PrimUtil, MoveBytesToFixedSpace) {
  UtilHeap u;
  oop s = u.bytes(u.heap.byteStringClass, "fixed me");
  // If the string started out fixed, the move below would prove nothing.
  ASSERT_NE(sizeCode(headerOf(s)), SizeFixed);
  EXPECT_EQ(moveBytesToFixedSpace(s), 1);
  // The header is fetched again through the oop, as it must be after a move: an address taken
  // earlier could still point at the old body.
  EXPECT_EQ(sizeCode(headerOf(s)), SizeFixed) << "the same oop now has a fixed body";
  EXPECT_EQ(classOf(s), u.heap.byteStringClass);
  EXPECT_EQ(std::string((char *)bytesOf(headerOf(s)), byteSize(headerOf(s))), "fixed me");
  EXPECT_EQ(moveBytesToFixedSpace(s), 1) << "already fixed";
  EXPECT_EQ(moveBytesToFixedSpace(u.heap.newObject(u.heap.arrayClass, 2)), 0);
  EXPECT_EQ(moveBytesToFixedSpace(smallIntegerOop(1)), 0);
}

TEST(PrimUtil, ClassTests) {
  UtilHeap u;
  TestHeap &h = u.heap;
  oop sub = h.makeClass(h.arrayClass, FormatPointers | FormatIndexable);
  oop inst = h.newObject(sub, 1);
  // nil as a class matches nothing, while nil as an object is an ordinary instance below Object.
  struct {
    const char *what;
    oop o, klass;
    bool expected;
  } cases[] = {
    {"SmallInteger kind of its superclass", smallIntegerOop(4), h.objectClass, true},
    {"SmallInteger kind of SmallInteger", smallIntegerOop(4), h.smallIntegerClass, true},
    {"Character is no SmallInteger", characterOop(4), h.smallIntegerClass, false},
    {"instance of a subclass", inst, h.arrayClass, true},
    {"not of a sibling", inst, h.byteArrayClass, false},
    {"nil never matches", inst, h.nil, false},
    {"nil's class", h.nil, h.objectClass, true},
  };
  for (auto &c : cases) EXPECT_EQ(isKindOf(c.o, c.klass), c.expected) << c.what;
  EXPECT_TRUE(inheritsFrom(sub, sub));
  EXPECT_FALSE(inheritsFrom(h.arrayClass, sub));
  EXPECT_TRUE(inheritsFromAnyOf2(sub, h.byteArrayClass, h.arrayClass));
  EXPECT_FALSE(inheritsFromAnyOf3(sub, h.byteArrayClass, h.pointClass, h.nil));
  // nil may fill unused places in the list: it neither matches nor stops the search, so Object in
  // the last place is still found.
  EXPECT_TRUE(inheritsFromAnyOf4(sub, h.nil, h.nil, h.nil, h.objectClass));
}

TEST(PrimUtil, ErrorObjects) {
  UtilHeap u;
  TestHeap &h = u.heap;
  oop element = primitiveError(PrimErrOsError);
  EXPECT_EQ(errorWithArgument(element, 0), element) << "no argument: the shared element";
  oop byteError = h.oldBytes(h.byteArrayClass, 4);
  // A byte object has no slot for an argument, so it comes back unchanged.
  EXPECT_EQ(errorWithArgument(byteError, smallIntegerOop(1)), byteError);
  oop copy = errorWithArgument(element, smallIntegerOop(2));
  EXPECT_NE(copy, element);
  EXPECT_EQ(slotsOf(headerOf(copy))[0], smallIntegerOop(2));
  // The shared element has to keep its nil; a value written into it would turn up in later,
  // unrelated failures.
  EXPECT_EQ(slotsOf(headerOf(element))[0], h.nil);

  oop own = h.oldObject(h.arrayClass, 2);
  struct {
    const char *what;
    // The first field is an error object or a negative SmallInteger that selects an element: -18
    // gives index 17. A number past the array, such as -400, falls back to the generic error. The
    // second field is the argument and its meaning depends on the code: an OS error keeps even 0,
    // for no memory 0 means no argument, and -5 reads 0xFFFFFFFF as -1.
    CallOutStatus status;
    int element;        // -1: a copy of own
    bool shared;        // the element itself, no argument
    int32_t argument;
  } cases[] = {
    {"code 0: bad argument with the index", {0, 2, 0}, PrimErrBadArgument, false, 2},
    {"os error keeps 0", {smallIntegerOop(-10), 0, 0}, PrimErrOsError, false, 0},
    {"os error number", {smallIntegerOop(-10), 5, 0}, PrimErrOsError, false, 5},
    {"no memory, no argument", {smallIntegerOop(-2), 0, 0}, PrimErrNoMemory, true, 0},
    {"signed value", {smallIntegerOop(-5), 0xFFFFFFFF, 0}, PrimErrBadValue, false, -1},
    {"error object of its own", {own, 7, 0}, -1, false, 7},
    {"beyond the error array", {smallIntegerOop(-400), 0, 0}, PrimErrGeneric, true, 0},
  };
  for (auto &c : cases) {
    oop e = errorFromCallFailure(&c.status);
    if (c.element < 0) {
      EXPECT_EQ(classOf(e), h.arrayClass) << c.what;
      // The caller's own object must stay unchanged too, so the argument goes into a copy.
      EXPECT_NE(e, own) << c.what;
    } else {
      EXPECT_EQ(h.primErrorIndex(e), c.element) << c.what;
    }
    if (c.shared) EXPECT_EQ(e, primitiveError(c.element)) << c.what;
    else EXPECT_EQ(slotsOf(headerOf(e))[0], smallIntegerOop(c.argument)) << c.what;
  }

  // This code uses both values: the argument becomes a two-element array holding 0xFFFFFFFF and 7.
  CallOutStatus pair = {smallIntegerOop(-18), 0xFFFFFFFF, 7};
  oop e = errorFromCallFailure(&pair);
  EXPECT_EQ(h.primErrorIndex(e), 17);
  oop array = slotsOf(headerOf(e))[0];
  ASSERT_TRUE(isPointerOop(array));
  EXPECT_EQ(classOf(array), h.arrayClass);
  oop first = slotsOf(headerOf(array))[0];
  uint64_t value = 0;
  // Read back as a C integer, so the check does not depend on which kind of integer object holds
  // the value.
  ASSERT_EQ(oopToCInteger(&value, first, 1, 8), 1);
  EXPECT_EQ(value, 0xFFFFFFFFull) << "values of -18 are unsigned";
  EXPECT_EQ(slotsOf(headerOf(array))[1], smallIntegerOop(7));
}

}  // namespace
