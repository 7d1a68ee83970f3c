// The debug printers against hand-written text, on a heap whose classes
// carry names and whose metaclasses point back to their classes.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include "mmBoot.h"
#include "mmLarge.h"
#include "mmNewSpace.h"
#include "mmOld.h"
#include "mmPrint.h"
#include "mmRemember.h"
#include "mmSysOop.h"
#include "testHeap.h"
#include "dbgCapture.h"

namespace {

// Compares the debug printers' output with expected text character by character, using hex to fill
// in addresses known only at run time. captured runs a printer and returns what it sent to the
// debug stream. The Printers fixture puts named classes into the well-known oops and then calls
// initDebugPrinters, which finds the name slot and metaclass shape that the descriptions rely on.
// Several tests forge headers or change globals to reach rare cases, so the shared values are set
// back afterwards.
std::string hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%x", v);
  return b;
}

std::string captured(const std::function<void()> &fn) { return captureDbgStream(fn); }

struct Printers : ::testing::Test {
  TestHeap heap;
  oop pointClass = 0, pointMeta = 0, floatClass = 0, doubleClass = 0;
  void SetUp() override {
    // These globals outlive a test. Setting them to -1, the uninitialised value, makes
    // initDebugPrinters find them afresh for this heap.
    classNameX = metaclassSlots = thisClassX = -1;
    sysOopAtPut(symbol("doesNotUnderstand:"), SysOopDoesNotUnderstandSelector);
    sysOopAtPut(namedClass(heap.objectClass, FormatPointers | FormatIndexable, "Array"), SysOopArrayClass);
    pointClass = namedClass(heap.objectClass, FormatPointers | 2, "Point");
    pointMeta = headerOf(pointClass)->klass;
    floatClass = namedClass(heap.objectClass, FormatIndexable, "Float");
    doubleClass = namedClass(heap.objectClass, FormatIndexable, "Double");
    sysOopAtPut(floatClass, SysOopFloatClass);
    sysOopAtPut(doubleClass, SysOopDoubleClass);
    // Runs last, when the selector and the named classes are already in place for its search.
    initDebugPrinters();
  }
  // The heap is not verified here, which lets tests leave forged class words and headers behind.
  void TearDown() override { classNameX = metaclassSlots = thisClassX = -1; }
  oop symbol(const char *text) { return heap.symbol(text); }
  oop namedClass(oop superclass, uint32_t format, const char *name) { return heap.namedClass(superclass, format, name); }
  std::string oopLine(oop o) {
    return captured([&] { printOop(o, "|", dbgStream); });
  }
};

TEST_F(Printers, FindsTheNameSlotAndTheMetaclassShape) {
  EXPECT_EQ(3, classNameX);
  // A metaclass has four slots, and the last one, index 3, points back to its class.
  EXPECT_EQ(4, metaclassSlots);
  EXPECT_EQ(3, thisClassX);
}

TEST_F(Printers, OneLineDescriptions) {
  oop point = heap.oldObject(pointClass, 2);
  oop obsolete = heap.oldObject(pointMeta, 4);   // a class its metaclass no longer names
  // Slot 3 is the name slot, so the printer can still name the class although its metaclass points
  // to another one.
  slotsOf(headerOf(obsolete))[3] = symbol("Point");
  oop badName = heap.oldObject(pointMeta, 4);
  oop ofBadName = heap.oldObject(badName, 0);
  // An immediate in the name slot is no usable name. Small integers are encoded as 4 * n + 3, so 0
  // appears as oop 0x3 in the expected text.
  slotsOf(headerOf(badName))[3] = smallIntegerOop(0);
  oop method = heap.newObject(heap.methodContextClass, 6), block = heap.newObject(heap.blockContextClass, 6);
  // An immediate class word holding a well-known index, in place of a class oop, marks the hybrid
  // contexts. They are allocated with a real class first and changed afterwards.
  headerOf(method)->klass = smallIntegerOop(SysOopMethodContextClass);
  headerOf(block)->klass = smallIntegerOop(SysOopBlockContextClass);
  oop filler = heap.newObject(heap.arrayClass, 2);
  // A zero class word makes the header a filler, which the printer must recognise before it looks
  // for a class name.
  headerOf(filler)->klass = 0;
  headerOf(filler)->flags = 2;
  // Each text ends with the bar that oopLine passes as terminator. 0x12345678 and point + 4 are
  // aligned like object pointers but are not the address of a header, so they must be reported as
  // bogus and not followed.
  const struct {
    oop o;
    std::string text;
  } cases[] = {
    {smallIntegerOop(-7), "SmallInteger -7|"},
    {characterOop('A'), "Character A (0101 0x41)|"},
    {0x12345678, "Bogus Oop 0x12345678|"},
    {point + 4, "Bogus Oop " + hex(point + 4) + "|"},
    {point, "a Point|"},
    {pointClass, "a Class (Point)|"},
    {pointMeta, "a Metaclass (Point class)|"},
    {obsolete, "an Obsolete Class (Point) ??|"},
    {ofBadName, "bad class " + hex(badName) + " or class name oop 0x3!|"},
    {method, "HybridMethodContext|"},
    {block, "HybridBlockContext|"},
    {filler, "DummyObject has no valid class.|"},
  };
  for (auto &c : cases) EXPECT_EQ(c.text, oopLine(c.o)) << hex(c.o);
}

TEST_F(Printers, UninitializedNameSlot) {
  classNameX = -1;
  // This message replaces the whole description, so the terminator is missing too.
  EXPECT_EQ("classNameX uninitialized!\n", oopLine(heap.oldObject(pointClass, 2)));
  // Married contexts need no class name.
  oop method = heap.newObject(heap.methodContextClass, 6);
  headerOf(method)->klass = smallIntegerOop(SysOopMethodContextClass);
  EXPECT_EQ("HybridMethodContext|", oopLine(method));
}

TEST_F(Printers, Headers) {
  oop bytes = heap.oldBytes(heap.byteArrayClass, 5);
  headerOf(bytes)->flags |= 0x12 | FlagIsImmutable;
  const ObjectHeader *h = headerOf(bytes);
  // The flags word packs several fields: size 5 shifted left by 16 is 0x00050000, the hash 0x12
  // sits in the low bits and the immutable bit is 0x08000000. Five bytes occupy a body of 8
  // because bodies are whole words.
  std::string want = "\ndataPtr =  " + hex(h->dataPtr) + "  (bodyPtr = " + hex(h->dataPtr) + ")\nclass =  " +
                     hex(heap.byteArrayClass) + "\nflags = 0x08050012\nsize =  5 0x5 (sizeField: 5 0x5)" +
                     "\tbodySize =  8 0x8\nhash =  18 0x12\ninRt =  0\nisMarked =  0\nisImmutable =  1\n" +
                     "isInOldRt =  0\nisGCSpecial =  0\nephemeronNotWeak =  0\nhasPtrs =  0\n";
  uint32_t flags = 0;
  EXPECT_EQ(want, captured([&] { flags = printHeader(bytes); }));
  // printHeader returns the flags word as well as printing it.
  EXPECT_EQ(0x08050012u, flags);

  oop big = heap.oldObject(heap.arrayClass, 600);
  const ObjectHeader *b = headerOf(big);
  // 600 slots are 2400 bytes, too many for the size field, which stays at 2016. The real size
  // needs a word in front of the data, so the body starts 4 bytes before dataPtr and measures
  // 2404. The flags are 2016 shifted left by 16 plus the pointer bit 0x80000000.
  want = "\ndataPtr =  " + hex(b->dataPtr) + "  (bodyPtr = " + hex(b->dataPtr - 4) + ")\nbodyPtr =  " +
         hex(b->dataPtr - 4) + "\nclass =  " + hex(heap.arrayClass) + "\nflags = 0x87e00000\n" +
         "size =  2400 0x960 (sizeField: 2016 0x7e0)\tbodySize =  2404 0x964 (extended)\nhash =  0 0x0\n" +
         "inRt =  0\nisMarked =  0\nisImmutable =  0\nisInOldRt =  0\nisGCSpecial =  0\nephemeronNotWeak =  0\n" +
         "hasPtrs =  1\n";
  EXPECT_EQ(want, captured([&] { printHeader(big); }));

  // A filler has no data and no class, and its last word counts words: 6 words print as 24 bytes.
  ObjectHeader filler = {0, 0, 6};
  EXPECT_EQ("\nNewSpaceDummyObject size = 24\n", captured([&] { printHeader(oopOf(&filler)); }));
  EXPECT_EQ("\nImmediate objects have no headers.\n", captured([&] { printHeader(smallIntegerOop(1)); }));
}

TEST_F(Printers, Bodies) {
  oop array = heap.oldObject(heap.arrayClass, 9);
  // Slot i holds 4 * i + 3, so the ninth value prints as 0x23. Nine slots are one more than a line
  // of eight, which forces a second line.
  for (int i = 0; i < 9; i++) slotsOf(headerOf(array))[i] = smallIntegerOop(i);
  oop text = heap.oldBytes(heap.byteStringClass, 3);
  // A byte string prints twice, as hex bytes and then as text.
  memcpy(bytesOf(headerOf(text)), "Hi!", 3);
  oop f = heap.oldBytes(floatClass, 4), d = heap.oldBytes(doubleClass, 8);
  float fv = 1.5f;
  double dv = 0.1;
  memcpy(bytesOf(headerOf(f)), &fv, 4);
  memcpy(bytesOf(headerOf(d)), &dv, 8);
  ObjectHeader filler = {0, 0, 2};
  // Immediates print their value and their raw oop: 42 is 4 * 42 + 3 = 0xab, and z, code 122, is 4
  // * 122 + 1 = 0x1e9.
  const struct {
    oop o;
    std::string text;
  } cases[] = {
    {array, " x00000003 x00000007 x0000000b x0000000f x00000013 x00000017 x0000001b x0000001f\n x00000023\n"},
    {text, " 48 69 21\nHi!\n"},
    {f, "Float 1.500000e+00\n"},
    {d, "Double 0.1\n"},
    {smallIntegerOop(42), "42 SmallInteger 0xab has no data\n"},
    {characterOop('z'), "z Character 0x1e9 has no data\n"},
    {oopOf(&filler), "\nDummyObject has no valid data.\n"},
  };
  for (auto &c : cases) EXPECT_EQ(c.text, captured([&] { printBody(c.o); })) << hex(c.o);
}

TEST_F(Printers, CheckOop) {
  oop young = heap.newObject(heap.arrayClass, 1);
  oop old = heap.oldObject(heap.arrayClass, 1);
  // The store of a new object into an old one enters the old one in the remembered table, hence
  // inRt and actuallyInRt in its expected text.
  storeSlot(old, 0, young);
  oop empty = heap.oldObject(heap.arrayClass, 0);
  oop large = allocLargeObject(heap.byteArrayClass, 3000, AllocBytes, 0);
  oop perm = heap.permObject(heap.arrayClass, 2);
  // The layout is replaced by small made-up bounds so that 0x800, 0x1400 and 0x2400 fall below the
  // code cache, inside it and inside the stack zone. The copy is put back at the end because
  // spaceLayout is shared.
  const SpaceLayout saved = spaceLayout;
  spaceLayout.codeCache = 0x1000;
  spaceLayout.stackZone = 0x2000;
  spaceLayout.survivorA = 0x3000;
  const struct {
    // Header and data are located separately, so a large object shows its header in eden and its
    // data in large space. The last case passes a body address, which lies in old space but is no
    // table entry.
    uint32_t address;
    std::string text;
  } cases[] = {
    {smallIntegerOop(1), "object 0x7 is immediate\n"},
    {0x2400, "object 0x2400 header in NO Space, but is in stack zone\n"},
    {0x1400, "object 0x1400 header in NO Space, but is in ncode\n"},
    {0x0800, "object 0x800 header in NO Space, but is below nzone\n"},
    {(uint32_t)(uintptr_t)&printHeader, "object " + hex((uint32_t)(uintptr_t)&printHeader) +
                                            " header in NO Space, but is in glue code\n"},
    {large, "object " + hex(large) + " header in eden newSpace, data " + hex(headerOf(large)->dataPtr) +
                " in largeSpace\n"},
    {perm, "object " + hex(perm) + " header in permSpace, data " + hex(headerOf(perm)->dataPtr) + " in permSpace\n" +
               "       inOldRt,reallyInOldRt,\n"},   // its nil slots refer to old space
    {young, "object " + hex(young) + " header in eden newSpace, data " + hex(headerOf(young)->dataPtr) +
                " in eden newSpace\n"},
    {edenAllocPtr + 64, "object " + hex(edenAllocPtr + 64) + " header in vacant eden newSpace, no data\n"},
    {old, "object " + hex(old) + " header in oldSpace, data " + hex(headerOf(old)->dataPtr) +
              " in oldSpace\n       inRt,actuallyInRt,\n"},
    {empty, "object " + hex(empty) + " header in oldSpace, object has no data (zero sized)\n"},
    {headerOf(old)->dataPtr, "object " + hex(headerOf(old)->dataPtr) + " header in oldSpace, but not in any OT\n"},
  };
  // The address is past the eden allocation pointer, where memory may hold anything. Twelve zero
  // bytes form a header without a data address, so the result is predictable.
  memset(reinterpret_cast<void *>((uintptr_t)(edenAllocPtr + 64)), 0, 12);
  for (auto &c : cases) EXPECT_EQ(c.text, captured([&] { checkOop(c.address); })) << hex(c.address);
  spaceLayout = saved;
}

TEST_F(Printers, NamesAndShapes) {
  oop point = heap.oldObject(pointClass, 2);
  EXPECT_TRUE(classIsNamed("Point", pointClass));
  // The whole name has to match; a prefix is not enough.
  EXPECT_FALSE(classIsNamed("Poin", pointClass));
  EXPECT_TRUE(classIsNamed("Point class", pointMeta));
  EXPECT_FALSE(classIsNamed("Point class", pointClass));
  EXPECT_TRUE(classIsNamed("HybridBlockContext", smallIntegerOop(SysOopBlockContextClass)));
  EXPECT_FALSE(classIsNamed("HybridBlockContext", smallIntegerOop(SysOopMethodContextClass)));
  EXPECT_TRUE(instanceOfNamedClass("Point", point));
  // This function tests the class of its argument, so one more " class" is needed at each step up
  // from the instance.
  EXPECT_TRUE(instanceOfNamedClass("Point class", pointClass));
  EXPECT_TRUE(instanceOfNamedClass("Point class class", pointMeta));
  EXPECT_TRUE(instanceOfNamedClass("SmallInteger", smallIntegerOop(3)));
  EXPECT_TRUE(instanceOfNamedClass("Character", characterOop(3)));
  EXPECT_FALSE(instanceOfNamedClass("Character", smallIntegerOop(3)));
  EXPECT_TRUE(looksLikeClass(pointClass));
  EXPECT_FALSE(looksLikeClass(point));
  EXPECT_FALSE(looksLikeClass(pointMeta));
  const void *const *table = initDebugPrinters();
  // initDebugPrinters returns a table of untyped addresses. The cast has to match the real
  // signature of entry 24, which takes a name and an oop and prints only when they match.
  auto printIfNamed = reinterpret_cast<void (*)(const char *, oop)>(const_cast<void *>(table[24]));
  char want[64];
  snprintf(want, sizeof want, "0x%07x is named Point\n", pointClass);
  EXPECT_EQ(want, captured([&] { printIfNamed("Point", pointClass); }));
  EXPECT_EQ("", captured([&] { printIfNamed("Array", pointClass); }));
}

TEST_F(Printers, WhereIn) {
  oop target = heap.oldObject(heap.arrayClass, 0);
  oop point = heap.oldObject(pointClass, 4);   // two named slots, two indexed
  slotsOf(headerOf(point))[0] = target;
  slotsOf(headerOf(point))[3] = target;
  // The bracketed number is the raw slot index. The at: number is 1-based and skips the two named
  // slots: slot 3 gives 3 - 2 + 1 = 2, and named slot 0 gives -1.
  EXPECT_EQ("at [0], at: -1\nat [3], at: 2\n", captured([&] { printWhereIn(target, point); }));
  EXPECT_EQ("as yet implemented only for pointers\n",
            captured([&] { printWhereIn(target, heap.oldBytes(heap.byteArrayClass, 4)); }));
}

TEST_F(Printers, InstancesAndReferences) {
  oop target = heap.oldObject(heap.arrayClass, 0);
  oop r1 = heap.oldObject(heap.arrayClass, 1), i1 = heap.oldObject(pointClass, 2);
  storeSlot(r1, 0, target);
  headerOf(i1)->klass = target;   // an instance of the target, as the walk sees it
  char want[64];
  // The star marks the object whose class is the target; the other one only refers to it from a
  // slot.
  snprintf(want, sizeof want, "0x%08x* 0x%08x  \n", i1, r1);
  EXPECT_EQ(want, captured([&] { printInstancesAndReferences(target); }));
}

}  // namespace
