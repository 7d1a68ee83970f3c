// Native primitive templates against their out-of-line handlers: every
// method is translated twice, once with the template and once calling the
// handler that the template falls back to, and both run natively through
// the real glue on the same receivers and arguments.  A failing run answers
// {receiver. arguments. error object} from the method's body, so a failure
// that changed ebx or a register argument shows; methods whose failure
// code drops the error object take the template's 33 D2 path into the body.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "tranHeap.h"
#include "tranTestSupport.h"
#include "tTranslate.h"
#include "tState.h"
#include "tPrim.h"
#include "tNative.h"
#include "glue.h"
#include "vmStack.h"
#include "mmSpaces.h"
#include "mmNewSpace.h"
#include "mmSysOop.h"
#include "mmIndexed.h"
#include "mmAllocate.h"
#include "prArithmetic.h"
#include "prFloat.h"
#include "prHash.h"
#include "nmHash.h"
#include "vmSend.h"
#include "exOption.h"

extern "C" uint32_t tranCall(uint32_t entry, oop receiver, oop arg0, oop arg1, uint32_t stackTop);

namespace {

// x86 stacks grow downwards, so users of the two stacks pass the address one past the end.
alignas(16) uint8_t runStack[64 * 1024];
alignas(16) uint8_t hostStack[256 * 1024];
alignas(16) uint8_t edenSpace[1024 * 1024];
StackPage registerBlock;

uint32_t addr(const void *p) { return (uint32_t)(uintptr_t)p; }
oop si(int32_t v) { return smallIntegerOop(v); }
const int32_t Max = SmallIntegerMax, Min = SmallIntegerMin;

// Rebuilds the object memory, eden and primitive tables for each test. The usual path is agree,
// which has translateBoth make two nMethods of one method, sends each row through run on both, and
// compares the texts that describe makes of the answers. Texts are compared because a result may
// be a new object, whose address says nothing about its contents.
class Templates : public ::testing::Test {
 protected:
  TranHeap &h = tranHeap;
  oop floatClass, doubleClass, largePositive, largeNegative, pointClass, byteStringClass, errors;
  oop savedImmediateClasses[2];

  void SetUp() override {
    h.reset();
    // This has to follow reset, which sets the limit to 0. Objects of the test heap lie below the
    // new value, so a store into them skips glueStoreCheck. As a signed number it is -16, which
    // fits the one-byte immediate that GoldenBytes expects.
    newSpaceLimit = 0xFFFFFFF0;
    stackLimit = 0;
    edenStart = edenAllocPtr = addr(edenSpace);
    edenSoftLimit = edenEnd = addr(edenSpace + sizeof edenSpace);
    currentStack = &registerBlock;
    glueCStackAnchor[0] = addr(hostStack + sizeof hostStack);
    glueCStackAnchor[1] = 0;
    savedImmediateClasses[0] = immediateClassTable[1];
    savedImmediateClasses[1] = immediateClassTable[3];
    // The class template indexes this table with the low two bits of an immediate: 1 for a
    // Character, 3 for a SmallInteger. The table outlives the fixture, hence the saved entries.
    immediateClassTable[1] = h.characterClass;
    immediateClassTable[3] = h.smallIntegerClass;
    floatClass = h.newClass(h.objectClass, FormatIndexable);
    doubleClass = h.newClass(h.objectClass, FormatIndexable);
    largePositive = h.newClass(h.objectClass, FormatIndexable);
    largeNegative = h.newClass(h.objectClass, FormatIndexable);
    pointClass = h.newClass(h.objectClass, FormatPointers | 2);
    byteStringClass = h.newClass(h.objectClass, FormatIndexable);
    // the kit's error array: element i is the SmallInteger -(i + 1)
    std::vector<oop> codes;
    for (int i = 0; i < 27; i++) codes.push_back(si(-(i + 1)));
    errors = h.newArray(codes);
    h.registry[SysOopFloatClass] = floatClass;
    h.registry[SysOopDoubleClass] = doubleClass;
    h.registry[SysOopLargePositiveIntegerClass] = largePositive;
    h.registry[SysOopLargeNegativeIntegerClass] = largeNegative;
    h.registry[SysOopPointClass] = pointClass;
    h.registry[SysOopByteStringClass] = byteStringClass;
    h.registry[SysOopPrimitiveErrors] = errors;
    registerFloatPrimitives();
    registerDoublePrimitives();
    registerArithmeticPrimitives();
    registerObjectPrimitives();
    registerHashPrimitives();
    mmSubscriptRegisterPrimitives();
    registerAllocationPrimitives();
  }
  void TearDown() override {
    currentStack = nullptr;
    edenStart = edenAllocPtr = edenSoftLimit = edenEnd = 0;
    immediateClassTable[1] = savedImmediateClasses[0];
    immediateClassTable[3] = savedImmediateClasses[1];
    IEEEFloatingPointPrimitives = false;
    engineDebugOptions = 0;
  }

  oop newFloat(float f) {
    oop o = h.allocate(floatClass, 4, false);
    memcpy(bytesOf(headerOf(o)), &f, 4);
    return o;
  }
  oop newDouble(double d) {
    oop o = h.allocate(doubleClass, 8, false);
    memcpy(bytesOf(headerOf(o)), &d, 8);
    return o;
  }
  // The sign is in the class and the body holds the magnitude alone. 0x20000000 is one more than
  // the largest 30-bit SmallInteger.
  oop newLarge(uint32_t magnitude, bool negative) {
    oop o = h.allocate(negative ? largeNegative : largePositive, 4, false);
    memcpy(bytesOf(headerOf(o)), &magnitude, 4);
    return o;
  }
  oop newBytes(oop klass, const std::vector<uint8_t> &b) {
    oop o = h.allocate(klass, (uint32_t)b.size(), false);
    if (!b.empty()) memcpy(bytesOf(headerOf(o)), b.data(), b.size());
    return o;
  }

  // The receiver's body, which stores change.
  std::vector<uint8_t> body(oop o) {
    // Immediates and empty objects give an empty vector, which setBody ignores, so agree needs no
    // special case for such receivers.
    if (!isPointerOop(o) || !headerOf(o)->dataPtr) return {};
    return std::vector<uint8_t>(bytesOf(headerOf(o)), bytesOf(headerOf(o)) + byteSize(headerOf(o)));
  }
  void setBody(oop o, const std::vector<uint8_t> &b) {
    if (!b.empty()) memcpy(bytesOf(headerOf(o)), b.data(), b.size());
  }

  // Values as text: new objects by their contents, the operands by name.
  std::string describe(oop o, const std::vector<oop> &operands, int depth = 0) {
    // Operands are matched first, so a nil argument prints as operand1, not as nil. Immediates are
    // left out of the match: 3 + 0 must print 3, whichever operand happens to have that value.
    for (size_t i = 0; i < operands.size(); i++)
      if (o == operands[i] && !isImmediate(o)) return "operand" + std::to_string(i);
    if (o == h.nil) return "nil";
    if (o == h.trueObj) return "true";
    if (o == h.falseObj) return "false";
    if (isSmallInteger(o)) return std::to_string(smallIntegerValue(o));
    if (isCharacter(o)) return "$" + std::to_string(characterValue(o));
    // The depth limit also ends the walk through objects that refer to each other in a ring.
    if (!isPointerOop(o) || depth > 3) return "?";
    const ObjectHeader *hd = headerOf(o);
    char text[64];
    if (hd->klass == floatClass || hd->klass == doubleClass || hd->klass == largePositive || hd->klass == largeNegative) {
      std::string s = hd->klass == floatClass ? "F" : hd->klass == doubleClass ? "D" : hd->klass == largePositive ? "L+" : "L-";
      // Bytes go out from the highest address down, so a little-endian body reads as a number: the
      // Float 1.0 prints as F3f800000.
      for (uint32_t i = byteSize(hd); i > 0; i--) {
        snprintf(text, sizeof text, "%02x", bytesOf(hd)[i - 1]);
        s += text;
      }
      return s;
    }
    if (hasPointers(hd)) {
      std::string s = hd->klass == pointClass ? "Point{" : hd->klass == h.arrayClass ? "{" : "Object{";
      for (uint32_t i = 0; i < slotCount(hd); i++) s += (i ? " " : "") + describe(slotsOf(hd)[i], operands, depth + 1);
      return s + "}";
    }
    return "bytes" + std::to_string(byteSize(hd));
  }

  // The method's bytecodes: the primitive, then either the error object
  // stored into its temporary and {self. arguments. error} answered, or
  // (drops) the error popped and {self. arguments} answered.
  oop method(uint32_t number, uint32_t n, bool drops, oop methodClass) {
    // The primitive number goes in high byte first: 1747 is 6, 211. The error's temporary comes
    // after the n arguments, so for n = 1 the store is 77, the values pushed after the receiver
    // are 16 and 17, and the array byte is followed by a count of 2 plus the receiver's place as
    // the method form requires.
    std::vector<uint8_t> code = {254, (uint8_t)(number >> 8), (uint8_t)number, 67};
    code.push_back(drops ? 102 : (uint8_t)(76 + n));
    code.push_back(68);
    for (uint32_t k = 0; k < n + (drops ? 0 : 1); k++) code.push_back((uint8_t)(16 + k));
    code.insert(code.end(), {213, (uint8_t)(n + (drops ? 0 : 1)), 101});
    return h.method(code, n, drops ? 0 : 1, {}, methodClass);
  }

  // The template's nMethod and the handler's, for the same method.
  std::pair<uint32_t, uint32_t> translateBoth(uint32_t number, uint32_t n, bool drops, oop methodClass) {
    oop m = method(number, n, drops, methodClass);
    uint32_t withTemplate = tTranslate(m, 0, nullptr);
    PrimitiveTableEntry *e = tPrimEntry(number);
    EXPECT_EQ(e->kind, PrimKindNative) << number;
    // For a native entry the handler field holds the address of a record, and the record names the
    // out-of-line handler. Defining the number with that handler for one translation gives the
    // second nMethod; the saved entry then goes back, so later translations use the template
    // again.
    auto *record = reinterpret_cast<NativePrimitiveRecord *>((uintptr_t)e->handler);
    PrimitiveTableEntry saved = *e;
    tPrimDefine(number, (const void *)(uintptr_t)record->handler, n);
    uint32_t withHandler = tTranslate(m, 0, nullptr);
    *e = saved;
    return {withTemplate, withHandler};
  }

  std::string run(uint32_t nm, oop receiver, const std::vector<oop> &args) {
    oop a0 = args.size() > 0 ? args[0] : 0, a1 = args.size() > 1 ? args[1] : 0;
    oop answer = tranCall(nm + entryNoCheck, receiver, a0, a1, addr(runStack + sizeof runStack));
    std::vector<oop> operands = {receiver};
    operands.insert(operands.end(), args.begin(), args.end());
    return describe(answer, operands);
  }

  // Every receiver-arguments row through both translations, in both failure forms.
  void agree(uint32_t number, oop methodClass, const std::vector<std::vector<oop>> &rows) {
    // The first row sets the argument count, so rows must not be empty and must all have the same
    // length.
    uint32_t n = (uint32_t)rows[0].size() - 1;
    for (bool drops : {false, true}) {
      auto nms = translateBoth(number, n, drops, methodClass);
      // A result below 5 is not the address of an nMethod and must not be entered.
      ASSERT_GE(nms.first, 5u);
      ASSERT_GE(nms.second, 5u);
      for (const auto &row : rows) {
        std::vector<oop> args(row.begin() + 1, row.end());
        // The handler runs first and the template second, from the same receiver body and the same
        // start of eden. Without the restore, a template that stored nothing would still find the
        // handler's bytes in place and pass. The body is not put back after the second run, so a
        // later row may start from values stored by an earlier one. Changes to arguments are not
        // undone.
        std::vector<uint8_t> before = body(row[0]);
        edenAllocPtr = addr(edenSpace);
        std::string handler = run(nms.second, row[0], args);
        std::vector<uint8_t> byHandler = body(row[0]);
        setBody(row[0], before);
        edenAllocPtr = addr(edenSpace);
        std::string fast = run(nms.first, row[0], args);
        std::string what = "primitive " + std::to_string(number) + (drops ? " (drops)" : "") + " on " +
                           describe(row[0], {}) + (n ? " " + describe(row[1], {}) : "") +
                           (n > 1 ? " " + describe(row[2], {}) : "");
        EXPECT_EQ(fast, handler) << what;
        EXPECT_TRUE(body(row[0]) == byHandler) << what << ": the receiver's body differs";
      }
    }
  }
};

std::vector<std::vector<oop>> pairs(const std::vector<oop> &receivers, const std::vector<oop> &args) {
  std::vector<std::vector<oop>> rows;
  for (oop r : receivers)
    for (oop a : args) rows.push_back({r, a});
  return rows;
}

// The values sit on both sides of the overflow limits. 23170 squared is 536848900, which still
// fits below 2 to the 29th, while 23171 squared is 536895241 and does not. Signs are mixed because
// division and remainder round differently for negative operands.
TEST_F(Templates, SmallIntegerArithmeticAndComparisonAgreeWithTheHandlers) {
  std::vector<oop> values = {si(0), si(1), si(-1), si(7), si(-7), si(2), si(-2), si(3), si(-6), si(Max), si(Min),
                             si(Max - 1), si(Min + 1), si(23170), si(23171), si(-23171), si(16384), si(1 << 28)};
  std::vector<oop> args = values;
  args.insert(args.end(), {h.nil, newFloat(2.5f), newLarge(0x20000000, false), newLarge(0x20000001, true),
                           characterOop(65)});
  auto rows = pairs(values, args);
  for (uint32_t number = 1; number <= 16; number++) agree(number, h.smallIntegerClass, rows);
}

TEST_F(Templates, ShiftsOfEveryCountFromMinus33To33) {
  // These receivers overflow at known counts: 1 << 27 shifted left by 1 fits, but by 2 it is one
  // past Max, while the negative one shifted by 2 lands exactly on Min.
  std::vector<oop> receivers = {si(0), si(1), si(-1), si(5), si(-5), si(Max), si(Min), si(1 << 27), si(-(1 << 27)),
                                si(3 << 26)};
  // The x86 shift uses only the low five bits of its count, so an unchecked shift by 33 would act
  // as a shift by 1. The range passes 32 on both sides to show that.
  std::vector<oop> counts = {h.nil, newLarge(0x20000000, false)};
  for (int c = -33; c <= 33; c++) counts.push_back(si(c));
  agree(17, h.smallIntegerClass, pairs(receivers, counts));
}

TEST_F(Templates, IdentityClassHashAndCharacters) {
  oop object = h.allocate(h.objectClass, 8, true);
  oop hashed = h.allocate(h.objectClass, 8, true);
  // The identity hash is in the low bits of flags, where 0 means that none has been given.
  headerOf(hashed)->flags |= 1234;
  std::vector<oop> receivers = {si(0), si(Max), si(Min), characterOop(97), object, hashed, h.nil};
  agree(109, h.objectClass, pairs(receivers, {object, si(0), characterOop(97)}));
  agree(110, h.objectClass, pairs(receivers, {object, si(0), characterOop(97)}));
  std::vector<std::vector<oop>> single;
  for (oop r : receivers) single.push_back({r});
  agree(111, h.objectClass, single);
  agree(1747, h.objectClass, single);
  // 820 has no handler: the receiver's oop with the SmallInteger tag
  uint32_t oopAsInteger = tTranslate(method(820, 0, false, h.objectClass), 0, nullptr);
  // Setting both tag bits turns an address into the SmallInteger of a quarter of its value, and a
  // Character into the integer of its code.
  for (oop r : receivers) EXPECT_EQ(run(oopAsInteger, r, {}), std::to_string(smallIntegerValue(r | 3))) << r;
  agree(1065, h.objectClass, single);
  // an object without a hash yet gets one from the handler: the template's
  // run follows the handler's, which took the seed's next value
  oop fresh = h.allocate(h.objectClass, 8, true);
  auto nms = translateBoth(75, 0, false, h.objectClass);
  // The fixed seed makes the new hash predictable. The first run has to fall back because the
  // object has none; the second finds the stored hash and must answer the same.
  identityHashSeed = 1;
  std::string first = run(nms.first, fresh, {});
  EXPECT_EQ(first, std::to_string(10126));
  EXPECT_EQ(run(nms.first, fresh, {}), first);
  EXPECT_EQ(run(nms.first, si(3), {}), run(nms.second, si(3), {}));
  EXPECT_EQ(run(nms.first, hashed, {}), "1234");
  std::vector<std::vector<oop>> characters = {{characterOop(0)}, {characterOop(255)}, {characterOop(0x10FFFF)}};
  // A Character and its code as a SmallInteger differ only in the tag, 1 against 3, so this
  // template just adds 2.
  agree(410, h.characterClass, characters);
  agree(411, h.objectClass, pairs({h.nil}, {si(0), si(65), si(-1), si(Max), h.nil, characterOop(3)}));
}

// ((oop >> 2) * 1664525) AND 0x0FFFFFFF, computed here in 64 bits.
TEST_F(Templates, OopHashFollowsItsFormula) {
  oop object = h.allocate(h.objectClass, 8, true);
  auto nms = translateBoth(1747, 0, false, h.objectClass);
  // The last two values are no objects; the template computes on the oop itself and does not read
  // through it. It shifts arithmetically where the formula shifts logically. That changes only
  // bits 30 and 31 of the factor, whose products are multiples of 2 to the 30th and fall to the
  // 28-bit mask. For characterOop(65) the factor is 65 and the result 108194125.
  for (oop o : {si(0), si(Max), si(Min), characterOop(65), object, (oop)0x80000000, (oop)0xFFFFFFF0}) {
    uint64_t expected = ((uint64_t)(o >> 2) * 1664525u) & 0x0FFFFFFF;
    EXPECT_EQ(run(nms.first, o, {}), std::to_string(expected)) << std::hex << o;
  }
}

TEST_F(Templates, FloatAndDoubleArithmeticAndComparisons) {
  const double inf = INFINITY, nan = NAN;
  // 3.0e38 added to itself passes the largest float, near 3.4e38, and 1.0e308 the largest double,
  // near 1.8e308. 1.0e-310 is a subnormal double and becomes 0 as a float.
  std::vector<double> values = {0.0, -0.0, 1.0, -2.5, 3.0e38, 1.0e308, 1.0e-310, inf, -inf, nan};
  for (bool ieee : {false, true}) {
    // each mode translates afresh: the mode is read at translation
    SetUp();
    // This must come after SetUp and before the first agree, which is where translation reads the
    // mode.
    IEEEFloatingPointPrimitives = ieee;
    std::vector<oop> floats, doubles;
    for (double v : values) {
      floats.push_back(newFloat((float)v));
      doubles.push_back(newDouble(v));
    }
    std::vector<oop> floatArgs = floats, doubleArgs = doubles;
    for (oop o : {si(0), si(3), si(-7), si(Max), h.nil, newLarge(5, false)}) {
      floatArgs.push_back(o);
      doubleArgs.push_back(o);
    }
    floatArgs.push_back(newDouble(2.0));
    doubleArgs.push_back(newFloat(2.0f));
    for (uint32_t number = 41; number <= 50; number++) agree(number, floatClass, pairs(floats, floatArgs));
    for (uint32_t number = 561; number <= 570; number++) agree(number, doubleClass, pairs(doubles, doubleArgs));
    std::vector<std::vector<oop>> roots;
    // The template looks at the exponent of the root: all ones, as for infinity, NaN and the root
    // of -2.5, goes to the handler. The root of -0.0 is -0.0 and stays inline.
    for (double v : {0.0, -0.0, 2.0, 1.0e-310, 1.0e308, -2.5, inf, -inf, nan}) roots.push_back({newDouble(v)});
    agree(582, doubleClass, roots);
  }
  std::vector<std::vector<oop>> integers;
  // 16777217 is 2 to the 24th plus 1, the first positive integer that a float cannot hold exactly.
  for (int32_t v : {0, 1, -1, Max, Min, 16777217}) integers.push_back({si(v)});
  agree(40, h.smallIntegerClass, integers);
  agree(589, h.smallIntegerClass, integers);
}

TEST_F(Templates, IndexedAccessAgreesWithTheHandlers) {
  // 2015 is the largest byte size that the flags hold themselves; 2016 is the first that needs the
  // size word before the body.
  std::vector<uint8_t> b2015(2015), b2016(2016);
  for (size_t i = 0; i < b2016.size(); i++) b2016[i] = (uint8_t)(i * 7);
  for (size_t i = 0; i < b2015.size(); i++) b2015[i] = (uint8_t)(i * 5);
  oop immutable = newBytes(h.byteArrayClass, {1, 2, 3, 4});
  headerOf(immutable)->flags |= FlagIsImmutable;
  std::vector<oop> byteObjects = {newBytes(h.byteArrayClass, {}), newBytes(h.byteArrayClass, {0x41, 0xFF}),
                                  newBytes(h.byteArrayClass, b2015), newBytes(h.byteArrayClass, b2016), immutable};
  oop named = h.newClass(h.objectClass, FormatPointers | FormatIndexable | 2);
  // Two of the five slots are named, so index 1 is slot 2 and the last valid index is 3.
  oop withNamed = h.allocate(named, 4 * 5, true);
  // The array of 2016 bytes has 504 elements, which is why the indexes below include 504 and 505.
  std::vector<oop> pointerObjects = {h.newArray({}), h.newArray({si(1), si(2)}), withNamed,
                                     h.allocate(h.arrayClass, 2016, true), h.allocate(h.objectClass, 8, true)};
  // bodies elsewhere, as large and fixed space hold them: the size word before the body
  static uint32_t largeBody[1 + 600], fixedBody[1 + 600];
  largeBody[0] = 2100;
  fixedBody[0] = 4 * 600;
  for (uint32_t i = 1; i <= 600; i++) fixedBody[i] = si((int32_t)i);
  // Allocating with size 0 leaves the size field and dataPtr at 0, so the marker can be set by a
  // plain or. The body starts one word into the array, which puts the size where the templates
  // look for it, four bytes before dataPtr.
  oop large = h.allocate(h.byteArrayClass, 0, false), fixed = h.allocate(h.arrayClass, 0, true);
  headerOf(large)->dataPtr = addr(largeBody + 1);
  headerOf(large)->flags |= (uint32_t)SizeLarge << FlagSizeShift;
  headerOf(fixed)->dataPtr = addr(fixedBody + 1);
  headerOf(fixed)->flags |= (uint32_t)SizeFixed << FlagSizeShift;
  byteObjects.push_back(large);
  pointerObjects.push_back(fixed);
  std::vector<oop> receivers = byteObjects;
  receivers.insert(receivers.end(), pointerObjects.begin(), pointerObjects.end());
  receivers.push_back(si(3));
  std::vector<oop> indexes = {si(0), si(1), si(2), si(3), si(4), si(2015), si(2016), si(2017), si(504), si(505),
                              si(600), si(601), si(2100), si(2101),
                              si(-1), h.nil, newFloat(1.5f)};
  auto reads = pairs(receivers, indexes);
  for (uint32_t number : {60u, 63u, 412u, 420u, 423u, 540u, 544u, 548u, 550u}) agree(number, h.objectClass, reads);
  std::vector<std::vector<oop>> sizes;
  for (oop r : receivers) sizes.push_back({r});
  agree(62, h.objectClass, sizes);
  // 255 and 65535 are the largest values for one and two bytes. Each limit appears as an integer
  // and as a Character, since the stores differ in which of them they take.
  std::vector<oop> values = {si(0), si(255), si(256), si(65535), si(65536), si(-1), characterOop(255), characterOop(256),
                             characterOop(65535), characterOop(65536), h.nil, newFloat(0.5f), newDouble(0.25)};
  for (uint32_t number : {61u, 64u, 413u, 421u, 424u, 549u, 551u}) {
    std::vector<std::vector<oop>> rows;
    for (oop r : receivers)
      for (oop i : {si(0), si(1), si(2), si(5), si(2016), si(-1), h.nil})
        for (oop v : values) rows.push_back({r, i, v});
    agree(number, h.objectClass, rows);
  }
  // Methods of Array and of an indexable class with named slots read and
  // write their own instances first; they are never entered with an
  // immediate receiver.
  oop immutableArray = h.newArray({si(1), si(2), si(3)});
  headerOf(immutableArray)->flags |= FlagIsImmutable;
  oop young = h.newArray({si(7), si(8)});
  std::vector<oop> objects = pointerObjects;
  // The byte objects are instances of neither method class, so they lead past the class test into
  // the general path.
  objects.insert(objects.end(), {immutableArray, young, byteObjects[1], byteObjects[3], large});
  std::vector<oop> ownIndexes = {si(0), si(1), si(2), si(3), si(4), si(504), si(505), si(600), si(601), si(-1), h.nil};
  for (oop klass : {h.arrayClass, named}) {
    agree(60, klass, pairs(objects, ownIndexes));
    std::vector<std::vector<oop>> rows;
    for (oop r : objects)
      for (oop i : {si(0), si(1), si(2), si(3), si(4), si(505), si(600), si(601), si(-1), h.nil})
        for (oop v : {si(5), h.nil, newFloat(0.5f), characterOop(65)}) rows.push_back({r, i, v});
    agree(61, klass, rows);
  }
}

// The template's bytes from entryNoCheck, as written from the instruction
// forms the templates must take (assembled with as --32 and decoded by
// objdump; as prefers 01/29/39 for the register forms of add, sub and cmp
// that are written here as 03/2B/3B, and A3 for the store of eax at an
// address, 89 05 here).  Templates whose every failure is the handler's
// own end in 33 D2 when the method drops the error object; the others in
// the fallback call.
TEST_F(Templates, GoldenBytes) {
  // Reading primitive 1 with 3 + 4: ebx is 15 and esi 19. 0fbae601 tests the argument's tag, and
  // 730e jumps 14 bytes ahead, to 33d2, when it is no SmallInteger. Then edx becomes 19 - 3 = 16
  // and edi 15 + 16 = 31, the oop of 7. The sum is built in edi so that an overflow, taken by
  // 7003, leaves the receiver in ebx unchanged for the failure code.
  struct Row {
    uint32_t number;
    uint32_t numArgs;
    bool drops;
    int tag;   // the method class: 3 SmallInteger, 1 Character, 0 Object, 4 Array, 5 Double
    std::string code;
  } rows[] = {
    {1, 1, true, 3, "0fbae601 730e 89f2 83ea03 89df 03fa 7003 89fb c3 33d2"},
    {2, 1, false, 3, "0fbae601 730e 89f2 83ea03 89df 2bfa 7003 89fb c3 ba {abs:handler} e8 {rel:gluePrimCall1}"},
    {3, 1, true, 3, "0fbae601 7310 3bde 7c06 bb {abs:false} c3 bb {abs:true} c3 33d2"},
    {8, 1, true, 3, "0fbae601 7310 3bde 7506 bb {abs:false} c3 bb {abs:true} c3 33d2"},
    {9, 1, true, 3, "0fbae601 7316 89da c1fb02 83ee03 0fafde 7004 83c303 c3 83c603 89d3 33d2"},
    {14, 1, true, 3, "0fbae601 7303 23de c3 33d2"},
    {16, 1, true, 3, "0fbae601 7306 33de 83c303 c3 33d2"},
    {17, 1, true, 3,
     "0fbae601 7337 89f1 c1f902 781a 83f91c 772b 89d8 83e803 89c2 d3e2 d3fa 3bd0 751c d3e0 8d5803 c3"
     " f7d9 83f91d 770f 89d8 c1f802 d3f8 8d1c8503000000 c3 ba {abs:handler} e8 {rel:gluePrimCall1}"},
    {1747, 0, true, 0, "c1fb02 be0d661900 0fafde 81e3ffffff0f 8d1c9d03000000 c3"},
    {75, 0, true, 0, "f6c301 7512 8b7308 81e6ff3f0000 7407 c1e602 8d5e03 c3 ba {abs:handler} e8 {rel:gluePrimCall0}"},
    {110, 1, true, 0, "3bf3 7406 bb {abs:false} c3 bb {abs:true} c3"},
    {111, 0, true, 0,
     "f6c301 750a 8b4304 a801 750e 89c3 c3 83e303 8b1c9d {abs:immediateClassTable} c3 ba {abs:handler} e8"
     " {rel:gluePrimCall0}"},
    {410, 0, true, 1, "83c302 c3"},
    {820, 0, true, 0, "83cb03 83f300 c3"},
    {1065, 0, true, 0, "bbffff0000 c3"},
    {18, 1, true, 3,
     "8b0d {abs:edenAllocPtr} 8d4114 81f8 {abs:edenSoftLimit} 7722 8905 {abs:edenAllocPtr} 8d410c 8901 c74104 {abs:Point}"
     " c7410800000880 89590c 897110 89cb c3 ba {abs:handler} e8 {rel:gluePrimCall1}"},
    {60, 1, true, 0,
     "f6c301 7566 0fbae601 7360 8b5308 89d1 c1e910 81e1ff070000 81f9df070000 7605 8b0b 8b49fc 89f0 c1f802 48 85d2 7812"
     " 3bc1 7337 8b13 0fb61c02 8d1c9d03000000 c3 8b5304 f6c201 7521 8b12 8b5208 81e2fc3f0000 c1ea02 c1e902 2bca 720c"
     " 3bc1 7308 03c2 8b13 8b1c82 c3 ba {abs:handler} e8 {rel:gluePrimCall1}"},
    // an instance of the method's own class first; its receiver is never immediate
    {60, 1, true, 4,
     "0fbae601 0f83a1000000 817b04 {abs:Array} 7528 0fb74b0a 81e1ff070000 81f9df070000 7605 8b0b 8b49fc 8d46f9 3bc1"
     " 0f8376000000 8b13 8b1c02 c3 8b5308 89d1 c1e910 81e1ff070000 81f9df070000 7605 8b0b 8b49fc 89f0 c1f802 48 85d2"
     " 7816 3bc1 0f8343000000 8b13 0fb61c02 8d1c9d03000000 c3 8b5304 f6c201 0f8529000000 8b12 8b5208 81e2fc3f0000"
     " c1ea02 c1e902 2bca 0f8210000000 3bc1 0f8308000000 03c2 8b13 8b1c82 c3 ba {abs:handler} e8 {rel:gluePrimCall1}"},
    // the fixture's new space reaches 0xFFFFFFF0, an imm8 compare
    {61, 2, true, 4,
     "0fbae601 0f830c010000 817b04 {abs:Array} 7553 f6430b08 0f85f9000000 0fb74b0a 81e1ff070000 81f9df070000 7605 8b0b"
     " 8b49fc 8d46f9 3bc1 0f83d7000000 8b13 893c02 83fbf0 721a 89f8 a801 7514 83fff0 7306 f6430b10 7509 89de 89fb"
     " e9 {rel:glueStoreCheck} 89fb c3 8b5308 89d1 c1e910 81e1ff070000 81f9df070000 7605 8b0b 8b49fc 89f0 c1f802 48"
     " 0fbae21b 0f8285000000 85d2 782b 3bc1 0f8379000000 81ffff030000 0f876d000000 0fbae701 0f8363000000 8b13 89f9"
     " c1e902 880c02 89fb c3 8b5304 f6c201 0f854a000000 8b12 8b5208 81e2fc3f0000 c1ea02 c1e902 2bca 0f8231000000"
     " 3bc1 0f8329000000 03c2 8b13 893c82 83fbf0 721a 89f8 a801 7514 83fff0 7306 f6430b10 7509 89de 89fb"
     " e9 {rel:glueStoreCheck} 89fb c3 ba {abs:handler} e8 {rel:gluePrimCall2}"},
    {582, 0, true, 5,
     "8b0d {abs:edenAllocPtr} 8d4114 81f8 {abs:edenSoftLimit} 773d 8905 {abs:edenAllocPtr} 8d410c 8901 8b4304 894104"
     " c7410800000808 8b03 f20f5100 f20f11410c 660fc5c003 25f07f0000 3df07f0000 7403 89cb c3 890d {abs:edenAllocPtr}"
     " ba {abs:handler} e8 {rel:gluePrimCall0}"},
  };
  for (const Row &r : rows) {
    // A row's tag indexes this array. 1 and 3 match the tag bits of the immediates; no row uses 2.
    const oop classes[6] = {h.objectClass, h.characterClass, 0, h.smallIntegerClass, h.arrayClass, doubleClass};
    oop m = method(r.number, r.numArgs, r.drops, classes[r.tag]);
    uint32_t nm = tTranslate(m, 0, nullptr);
    ASSERT_GE(nm, 5u) << r.number;
    PrimitiveTableEntry *e = tPrimEntry(r.number);
    ASSERT_EQ(e->kind, PrimKindNative) << r.number;
    // edenAllocPtr is given by address because the code loads and stores it, but edenSoftLimit by
    // value because the code compares with an immediate. A limit that changes therefore calls for
    // patching or a new translation.
    std::map<std::string, uint32_t> names = {
      {"false", h.falseObj}, {"true", h.trueObj}, {"gluePrimCall0", addr((void *)gluePrimCall0)},
      {"gluePrimCall1", addr((void *)gluePrimCall1)}, {"gluePrimCall2", addr((void *)gluePrimCall2)},
      {"glueStoreCheck", addr((void *)glueStoreCheck)}, {"newSpaceLimit", newSpaceLimit}, {"Array", h.arrayClass},
      {"immediateClassTable", addr(immediateClassTable)},
      {"edenAllocPtr", addr(&edenAllocPtr)}, {"edenSoftLimit", edenSoftLimit}, {"Point", pointClass},
      {"handler", reinterpret_cast<NativePrimitiveRecord *>((uintptr_t)e->handler)->handler},
    };
    uint32_t at = nm + entryNoCheck;
    std::vector<uint8_t> expected = expandTemplate(r.code, at, names);
    const uint8_t *code = reinterpret_cast<const uint8_t *>((uintptr_t)at);
    EXPECT_EQ(hexString(code, code + expected.size()), hexString(expected)) << r.number;
    // The bytes can match while this project's disassembler splits them wrongly, so its lengths
    // are held against those of objdump over the same range.
    EXPECT_EQ(ownLengths(at, at + (uint32_t)expected.size()), objdumpLengths(code, code + expected.size())) << r.number;
  }
}

// An allocation that ends exactly at the eden limit is inline; one byte
// more is the handler's, which takes eden's reserve.
TEST_F(Templates, AllocationUpToTheLimitAndBeyond) {
  oop plain = h.newClass(h.objectClass, FormatPointers | 3);
  oop indexable = h.newClass(h.objectClass, FormatPointers | FormatIndexable | 1);
  oop bytes = h.newClass(h.objectClass, FormatIndexable);
  oop weak = h.newClass(h.objectClass, FormatPointers | FormatIndexable | FormatWeak);
  struct Row {
    uint32_t number;
    oop receiver, argument;
    // Worked sizes: a Point is 12 + 2 * 4 = 20. The indexable class has one named slot, so 2
    // elements make 12 + 3 * 4 = 24. A 5-byte body is rounded up to 8 and gives 20. 502 elements
    // and the named slot are 2012 bytes, the longest pointer body whose size still fits the flags.
    uint32_t objectBytes;   // header and body
    std::string answer;
  } rows[] = {
    {18, si(3), si(7), 20, "Point{3 7}"},
    {70, plain, 0, 24, "Object{nil nil nil}"},
    {71, indexable, si(2), 24, "Object{nil nil nil}"},
    {71, bytes, si(5), 20, "bytes5"},
    {71, bytes, si(1024), 12 + 1024, "bytes1024"},
    {71, indexable, si(502), 12 + 2012, "Object"},
  };
  for (const Row &r : rows) {
    uint32_t n = r.argument ? 1 : 0;
    oop klass = r.number == 18 ? h.smallIntegerClass : h.objectClass;
    uint32_t nm = tTranslate(method(r.number, n, false, klass), 0, nullptr);
    std::vector<oop> args;
    if (n) args.push_back(r.argument);
    for (uint32_t room : {r.objectBytes, r.objectBytes - 1}) {
      edenAllocPtr = addr(edenSpace);
      edenSoftLimit = edenAllocPtr + room;
      std::string answer = run(nm, r.receiver, args);
      EXPECT_EQ(answer.substr(0, r.answer.size()), r.answer) << r.number << " in " << room;
      EXPECT_EQ(edenAllocPtr, addr(edenSpace) + r.objectBytes) << r.number << " in " << room;
    }
    edenSoftLimit = edenEnd;
  }
  // the handler's cases: a weak class, a byte object for large space, 2016 bytes
  for (const Row &r : std::vector<Row>{{71, weak, si(1), 16, "Object{nil}"},
                                       {71, indexable, si(503), 12 + 4 + 2016, "Object"}}) {
    uint32_t nm = tTranslate(method(r.number, 1, false, h.objectClass), 0, nullptr);
    auto nms = translateBoth(r.number, 1, false, h.objectClass);
    edenAllocPtr = addr(edenSpace);
    std::string byHandler = run(nms.second, r.receiver, {r.argument});
    uint32_t handlerEnd = edenAllocPtr;
    edenAllocPtr = addr(edenSpace);
    // The yardstick here is the handler's own run from the same start of eden: the answer and the
    // final allocation pointer must both be equal.
    EXPECT_EQ(run(nm, r.receiver, {r.argument}), byHandler);
    EXPECT_EQ(edenAllocPtr, handlerEnd);
    EXPECT_EQ(byHandler.substr(0, r.answer.size()), r.answer);
  }
}

// value of a closure whose block is translated: the first nMethod of its
// bucket is entered at once; a block second in its bucket, or one not yet
// translated, is the handler's, which finds or translates it.
TEST_F(Templates, ClosureEvaluationFirstAndSecondInItsBucket) {
  sendRegisterPerformPrimitives();
  oop closureClass = h.newClass(h.objectClass, FormatPointers | 3);
  h.registry[SysOopBlockClosureClass] = closureClass;
  // Each block answers its own number, so the answer tells which of them was entered.
  oop first = h.method({216, 42, 101}, 0, 0, {}, h.objectClass, true);
  oop second = h.method({216, 43, 101}, 0, 0, {}, h.objectClass, true);
  oop untranslated = h.method({216, 44, 101}, 0, 0, {}, h.objectClass, true);
  // one bucket for all three: hashes that agree under the table's mask
  const NMHashTable &table = nmHashTables[NMBlockTable0];
  // mask + 1 is the number of buckets, and adding multiples of it leaves the masked hash at 5.
  // With a mask of 255 the hashes would be 5, 261 and 517. They differ as a whole but share a
  // bucket.
  headerOf(second)->flags |= 5;
  headerOf(first)->flags |= 5 + (table.mask + 1);
  headerOf(untranslated)->flags |= 5 + 2 * (table.mask + 1);
  // The order matters: first is inserted last, so that it stands at the head of the bucket.
  for (oop block : {second, first}) {
    uint32_t nm = tTranslate(block, 0, nullptr);
    ASSERT_GE(nm, 5u);
    nmHashInsert(reinterpret_cast<NMethodHeader *>((uintptr_t)nm));
  }
  ASSERT_EQ(table.buckets[5] != 0, true);
  auto closure = [&](oop block) {
    oop c = h.allocate(closureClass, 12, true);
    slotsOf(headerOf(c))[0] = block;
    return c;
  };
  uint32_t value = tTranslate(method(501, 0, true, closureClass), 0, nullptr);
  // 8b03 loads the closure's dataPtr and 8b10 its slot 0, the block: evidence that the template is
  // in use and not a call of the handler.
  EXPECT_EQ(hexString(reinterpret_cast<uint8_t *>((uintptr_t)value + entryNoCheck),
                      reinterpret_cast<uint8_t *>((uintptr_t)value + entryNoCheck + 4)), "8b038b10");
  EXPECT_EQ(run(value, closure(first), {}), "42");
  EXPECT_EQ(run(value, closure(second), {}), "43");
  // This closure comes last because its run translates the block, which could change the bucket
  // that the two runs above depend on.
  EXPECT_EQ(run(value, closure(untranslated), {}), "44");
}

// When the eden limit moves, the code cache is emptied and the stubs'
// compares take the new limit in their immediates; the opcodes stay.
TEST_F(Templates, TheEdenLimitPatcherRewritesOnlyTheImmediates) {
  // Puts one nMethod into the cache, so that the check for an empty cache below has something to
  // show.
  ASSERT_GE(tTranslate(method(18, 1, true, h.smallIntegerClass), 0, nullptr), 5u);
  std::vector<uint8_t> before[2];
  uint32_t stubs[2] = {tStubs.createArray, tStubs.makeCopyingBlock1};
  uint32_t compares[2] = {0, 0};
  for (int k = 0; k < 2; k++) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>((uintptr_t)stubs[k]);
    before[k].assign(p, p + 64);
    // 81 F8 compares eax with a 32-bit immediate, and the match also requires the present limit as
    // that immediate. The stored offset points at the immediate, two bytes in, so 0 is free to
    // mean that nothing was found.
    for (uint32_t i = 0; i + 6 <= 64 && !compares[k]; i++)
      if (p[i] == 0x81 && p[i + 1] == 0xF8 && memcmp(p + i + 2, &edenSoftLimit, 4) == 0) compares[k] = i + 2;
    ASSERT_NE(compares[k], 0u) << "no compare with the limit in stub " << k;
  }
  uint32_t newLimit = edenSoftLimit - 4096;
  // The variable changes before the patcher is called, since the patcher gets no argument and
  // takes the limit from there.
  edenSoftLimit = newLimit;
  txPatchEdenLimit();
  EXPECT_EQ(nmZone.free, nmZone.bottom) << "the code cache is empty";
  for (int k = 0; k < 2; k++) {
    // The expected bytes are the old ones with just the four of the immediate replaced, so a
    // change to an opcode or to the code around it shows as a difference.
    std::vector<uint8_t> expected = before[k];
    memcpy(expected.data() + compares[k], &newLimit, 4);
    const uint8_t *p = reinterpret_cast<const uint8_t *>((uintptr_t)stubs[k]);
    EXPECT_EQ(hexString(p, p + 64), hexString(expected)) << "stub " << k;
  }
  // code translated afterwards compares with the new limit
  uint32_t nm = tTranslate(method(18, 1, true, h.smallIntegerClass), 0, nullptr);
  std::map<std::string, uint32_t> names = {{"edenAllocPtr", addr(&edenAllocPtr)}, {"limit", newLimit}};
  // The template has no rel field, so its position does not matter and 0 will do. 8d4114 adds 20,
  // the size of a Point.
  std::vector<uint8_t> head = expandTemplate("8b0d {abs:edenAllocPtr} 8d4114 81f8 {abs:limit}", 0, names);
  const uint8_t *code = reinterpret_cast<const uint8_t *>((uintptr_t)nm + entryNoCheck);
  EXPECT_EQ(hexString(code, code + head.size()), hexString(head));
}

TEST_F(Templates, WithoutTemplatesNoneIsRegistered) {
  // The option is set before this second reset, which runs tranInit again; the reset in SetUp came
  // before it. TearDown sets the option back to 0, so later tests get their templates.
  engineDebugOptions = 0x10;
  h.reset();
  ASSERT_GE(tTranslate(h.method({96}, 0, 0, {}, h.objectClass), 0, nullptr), 5u);
  for (uint32_t number : {1u, 2u, 17u, 18u, 40u, 41u, 60u, 61u, 70u, 71u, 75u, 109u, 110u, 111u, 410u, 501u, 511u,
                          589u, 820u, 1065u, 1747u})
    EXPECT_NE(tPrimEntry(number)->kind, PrimKindNative) << number;
}

}  // namespace
