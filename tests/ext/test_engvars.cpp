// Engine variables by name, and the environment primitives registered with them.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "exVariable.h"
#include "exImage.h"
#include "exOption.h"
#include "exPrimUtil.h"
#include "mmScavenge.h"
#include "mmSysOop.h"
#include "primHarness.h"
#include "tPrim.h"
#include "testHeap.h"
#include "tqchild.h"

namespace {

// Sets the globals that the variables read to known values and registers the primitives under
// test. The destructor puts back only imageName; tests that change other globals have to restore
// them where it matters.
struct VariableHeap {
  VariableHeap() {
    semaphoreClass = heap.makeClass(heap.objectClass, FormatPointers | 3);
    sysOops[SysOopSemaphoreClass] = semaphoreClass;
    twoByteString = heap.makeClass(heap.objectClass, FormatIndexable);
    sysOops[SysOopTwoByteStringClass] = twoByteString;
    savedImageName = imageName;
    imageName = u"app.IM";
    // With -1 no slot has been taken for the semaphore yet, and reading ScavengeSemaphore answers
    // nil.
    scavengeSemaphoreIndex = -1;
    acceptQuitEvents = 0;
    // The tests call primitives by number, so the table is set up first and the two groups under
    // test are then added to it.
    tPrimTableInit();
    registerEnvironmentPrimitives();
    registerHandleTablePrimitive();
  }
  ~VariableHeap() { imageName = savedImageName; }
  // A klass of 0 stands for the byte String class. The bytes are copied by length with no
  // terminator added, so zeros inside the text survive, which the two-byte names need.
  oop string(const std::string &text, oop klass = 0) {
    oop s = heap.newBytes(klass ? klass : heap.byteStringClass, (uint32_t)text.size());
    memcpy(bytesOf(headerOf(s)), text.data(), text.size());
    return s;
  }
  PrimOutcome get(const std::string &name) { return callPrimitiveNumber(141, heap.nil, {string(name)}); }
  // The value comes first and the name second; swapping them would make the primitive look up the
  // value as a name.
  PrimOutcome set(const std::string &name, oop value) {
    return callPrimitiveNumber(140, heap.nil, {value, string(name)});
  }
  // Reads by the object's byte size and not up to a zero, so terminators and the high bytes of
  // 16-bit text take part in the comparisons.
  static std::string text(oop s) { return std::string((char *)bytesOf(headerOf(s)), byteSize(headerOf(s))); }
  TestHeap heap;
  oop semaphoreClass = 0, twoByteString = 0;
  const WCHAR *savedImageName;
};

TEST(EngineVariables, Get) {
  VariableHeap v;
  // imageFilename is the raw 16-bit text with its terminator: six characters and a zero make 7 * 2
  // = 14 bytes. The length is passed explicitly because a plain literal would end at the first
  // zero.
  struct {
    const char *name;
    std::string expected;  // the String's bytes
  } cases[] = {
    {"ISA", "IA32"},
    {"moniker", "win"},
    {"imageName", "app.IM"},
    {"imageFilename", std::string("a\0p\0p\0.\0I\0M\0\0\0", 14)},
  };
  for (auto &c : cases) {
    PrimOutcome out = v.get(c.name);
    ASSERT_FALSE(out.failed) << c.name;
    EXPECT_EQ(classOf(out.result), v.heap.byteStringClass) << c.name;
    EXPECT_EQ(VariableHeap::text(out.result), c.expected) << c.name;
  }
  EXPECT_EQ(v.get("sysOopRegistry").result, sysOopRegistry);
  EXPECT_EQ(v.get("acceptQuitEvents").result, v.heap.falseObj);
  EXPECT_EQ(v.get("ScavengeSemaphore").result, v.heap.nil);
  // A Symbol serves as a name just as a String does.
  PrimOutcome bySymbol = callPrimitiveNumber(141, v.heap.nil, {v.string("ISA", v.heap.symbolClass)});
  EXPECT_EQ(VariableHeap::text(bySymbol.result), "IA32");

  // Names must match in full: neither a shorter nor a longer spelling of ISA is found. A name that
  // holds no bytes gives a different error from one that is merely unknown.
  struct {
    const char *what;
    oop name;
    int element;
  } failures[] = {
    {"unknown name", v.string("ISB"), 10},
    {"a prefix of a name", v.string("IS"), 10},
    {"a longer name", v.string("ISAX"), 10},
    {"SmallInteger", smallIntegerOop(3), PrimErrBadArgument},
    {"pointer object", v.heap.newObject(v.heap.arrayClass, 1), PrimErrBadArgument},
  };
  for (auto &f : failures) {
    PrimOutcome out = callPrimitiveNumber(141, v.heap.nil, {f.name});
    ASSERT_TRUE(out.failed) << f.what;
    EXPECT_EQ(v.heap.primErrorIndex(out.error), f.element) << f.what;
    // Setting refuses the same names with the same errors as getting.
    out = callPrimitiveNumber(140, v.heap.nil, {v.heap.nil, f.name});
    ASSERT_TRUE(out.failed) << f.what;
    EXPECT_EQ(v.heap.primErrorIndex(out.error), f.element) << f.what;
  }
}

TEST(EngineVariables, SetRefusals) {
  VariableHeap v;
  // Element 12 marks variables that cannot be set, whatever the value. The remaining rows are
  // settable variables given a value of the wrong kind; a ByteArray is refused as an image name
  // although it holds bytes.
  struct {
    const char *name;
    oop value;
    int element;
  } cases[] = {
    {"ISA", v.string("x86"), 12},
    {"moniker", v.heap.nil, 12},
    {"sysOopRegistry", v.heap.nil, 12},
    {"acceptQuitEvents", smallIntegerOop(1), PrimErrBadReceiver},
    {"ScavengeSemaphore", smallIntegerOop(3), PrimErrBadReceiver},
    {"imageName", v.heap.newObject(v.heap.arrayClass, 1), PrimErrBadReceiver},
    {"imageName", v.string("ab", v.heap.byteArrayClass), PrimErrBadReceiver},
    {"imageFilename", v.heap.newObject(v.heap.arrayClass, 1), PrimErrBadReceiver},
  };
  for (auto &c : cases) {
    PrimOutcome out = v.set(c.name, c.value);
    ASSERT_TRUE(out.failed) << c.name;
    EXPECT_EQ(v.heap.primErrorIndex(out.error), c.element) << c.name;
  }
  // The refused values must leave the name as it was.
  EXPECT_EQ(std::u16string(imageName), u"app.IM");
}

TEST(EngineVariables, SetValues) {
  VariableHeap v;
  oop receiver = v.heap.oldObject(v.heap.objectClass, 0);
  // The setting primitive answers its receiver, so the receiver here is an object that cannot be
  // confused with the value or with nil.
  EXPECT_EQ(callPrimitiveNumber(140, receiver, {v.heap.trueObj, v.string("acceptQuitEvents")}).result, receiver);
  EXPECT_EQ(acceptQuitEvents, 1);
  EXPECT_EQ(v.get("acceptQuitEvents").result, v.heap.trueObj);

  oop s1 = v.heap.oldObject(v.semaphoreClass, 3), s2 = v.heap.oldObject(v.semaphoreClass, 3);
  ASSERT_FALSE(v.set("ScavengeSemaphore", s1).failed);
  // The first semaphore takes a slot in sysOops at index 64 or above. Later values, nil included,
  // are stored in that same slot, so repeated setting does not use up slots.
  int32_t slot = scavengeSemaphoreIndex;
  EXPECT_GE(slot, 64);
  EXPECT_EQ(sysOops[slot], s1);
  ASSERT_FALSE(v.set("ScavengeSemaphore", s2).failed);
  EXPECT_EQ(scavengeSemaphoreIndex, slot) << "the slot is reused";
  EXPECT_EQ(v.get("ScavengeSemaphore").result, s2);
  ASSERT_FALSE(v.set("ScavengeSemaphore", v.heap.nil).failed);
  EXPECT_EQ(sysOops[slot], v.heap.nil);

  // A byte String is widened one byte to one 16-bit character, so E9 becomes U+00E9. A two-byte
  // String is taken as little-endian pairs: 3A 26 is U+263A and 41 00 is U+0041. The one-letter
  // name comes last to show that nothing of a longer name remains.
  struct {
    oop value;
    std::u16string name;
  } names[] = {
    {v.string("longer-name.im"), u"longer-name.im"},
    {v.string("caf\xE9"), u"caf\u00E9"},
    {v.string(std::string("\x3A\x26\x41\x00", 4), v.twoByteString), u"\u263A\u0041"},
    {v.string("x"), u"x"},
  };
  for (auto &n : names) {
    ASSERT_FALSE(v.set("imageName", n.value).failed);
    EXPECT_EQ(std::u16string(imageName), n.name);
    // The expected bytes include the 16-bit terminator: for "x" that is 2 * (1 + 1) = 4 bytes.
    std::string bytes((const char *)n.name.c_str(), 2 * (n.name.size() + 1));
    EXPECT_EQ(VariableHeap::text(v.get("imageFilename").result), bytes) << "the byte view follows the name";
  }
  // Both names are views of one value, so clearing either of them makes both answer nil.
  ASSERT_FALSE(v.set("imageName", v.heap.nil).failed);
  EXPECT_EQ(v.get("imageName").result, v.heap.nil);
  EXPECT_EQ(v.get("imageFilename").result, v.heap.nil);

  // Setting through the byte view takes raw 16-bit text with its terminator: six bytes give the
  // two characters "yz".
  ASSERT_FALSE(v.set("imageFilename", v.string(std::string("y\0z\0\0\0", 6))).failed);
  EXPECT_EQ(VariableHeap::text(v.get("imageName").result), "yz");
  EXPECT_EQ(VariableHeap::text(v.get("imageFilename").result), std::string("y\0z\0\0\0", 6));
  ASSERT_FALSE(v.set("imageFilename", v.heap.nil).failed);
  EXPECT_EQ(v.get("imageName").result, v.heap.nil);
  EXPECT_EQ(v.get("imageFilename").result, v.heap.nil);
}

TEST(EngineVariables, HeraldTextAndRegistration) {
  VariableHeap v;
  // Runs in a child because the last registration ends the process. Each check leaves with its own
  // exit code from 20 to 28, so a status other than 9 tells which step failed.
  TqChildResult r = tqRunChild([&] {
    // The buffer and the variable are static because the table keeps a pointer to the variable, as
    // the check of entry 7 shows, and does not copy it.
    static char herald[101] = "start";
    // The 12 is the length of the name "heraldString", just as the later entries give 6 for
    // "filler" and 8 for "overflow". The 101 is the size of the buffer.
    static RegisteredVariable heraldVariable = {"heraldString", (uint32_t)(uintptr_t)herald, textSetter, 12,
                                                VarTextBuffer, 101};
    registerEngineVariable(&heraldVariable);
    // Seven variables are registered already, at indexes 0 to 6, so the first new one lands at 7.
    if (registeredObjectLast != 7 || registeredObjectTable[7] != &heraldVariable) _exit(20);
    if (VariableHeap::text(v.get("heraldString").result) != "start") _exit(21);
    // The buffer needs one byte for the terminator: 101 characters are refused, while 100 fill it
    // exactly.
    PrimOutcome tooLong = v.set("heraldString", v.string(std::string(101, 'h')));
    if (!tooLong.failed || v.heap.primErrorIndex(tooLong.error) != PrimErrBadArgument) _exit(22);
    if (v.set("heraldString", v.string(std::string(100, 'h'))).failed) _exit(23);
    if (std::string(herald) != std::string(100, 'h')) _exit(24);
    PrimOutcome names = callPrimitiveNumber(142, v.heap.nil);
    if (names.failed || slotCount(headerOf(names.result)) != 8) _exit(25);
    const char *order[] = {"ISA", "moniker", "ScavengeSemaphore", "imageName", "imageFilename",
                           "sysOopRegistry", "acceptQuitEvents", "heraldString"};
    // The names come back in table order, with the newest registration last.
    for (int i = 0; i < 8; i++)
      if (VariableHeap::text(slotsOf(headerOf(names.result))[i]) != order[i]) _exit(26);
    // 24 entries after index 7 fill the table up to index 31. They share one name, so registering
    // does not refuse duplicates.
    static RegisteredVariable filler[24];
    for (auto &f : filler) {
      f = {"filler", 0, nullptr, 6, VarInteger, 0};
      registerEngineVariable(&f);
    }
    if (registeredObjectLast != 31) _exit(27);
    // The table is full, so this registration must stop the process with status 9; code 28 is
    // reached only if it returns.
    static RegisteredVariable overflow = {"overflow", 0, nullptr, 8, VarInteger, 0};
    registerEngineVariable(&overflow);
    _exit(28);
  });
  EXPECT_EQ(r.status, 9) << r.err;
  EXPECT_NE(r.err.find("RegisteredObjectTable overflow"), std::string::npos) << r.err;
}

TEST(EngineVariables, EnvironmentPrimitives) {
  VariableHeap v;
  EXPECT_EQ(callPrimitiveNumber(255, v.heap.nil).result, v.heap.falseObj);
  oop receiver = v.heap.oldObject(v.heap.objectClass, 0);
  EXPECT_EQ(callPrimitiveNumber(470, receiver).result, receiver);

  const uint8_t image[4] = {1, 2, 3, 4}, from[4] = {5, 6, 7, 8};
  memcpy(imageVersionBytes, image, 4);
  memcpy(imageFromVersionBytes, from, 4);
  // The answer is twelve bytes: four fixed ones, then the image's version bytes, then the bytes of
  // the version it came from.
  PrimOutcome version = callPrimitiveNumber(302, v.heap.nil);
  ASSERT_FALSE(version.failed);
  EXPECT_EQ(VariableHeap::text(version.result), std::string("\x48\x2F\x49\x90\1\2\3\4\5\6\7\x8", 12));
  // These are globals, so they are zeroed again for the tests that follow.
  memset(imageVersionBytes, 0, 4);
  memset(imageFromVersionBytes, 0, 4);

  PrimOutcome encoding = callPrimitiveNumber(340, v.heap.nil);
  ASSERT_FALSE(encoding.failed);
  oop name = slotsOf(headerOf(encoding.result))[0], map = slotsOf(headerOf(encoding.result))[1];
  EXPECT_EQ(VariableHeap::text(name), "ISO8859L1");
  EXPECT_EQ(classOf(map), v.twoByteString);
  ASSERT_EQ(byteSize(headerOf(map)), 512u);
  const uint16_t *codes = (const uint16_t *)bytesOf(headerOf(map));
  // In ISO 8859-1 each byte value equals its Unicode code point, so the map of 256 two-byte codes,
  // 512 bytes, is the identity.
  for (int i = 0; i < 256; i++) EXPECT_EQ(codes[i], i);

  oop cString = v.heap.makeClass(v.heap.byteArrayClass, FormatIndexable);
  // 510 bytes hold 255 codes, one short of a full map.
  PrimOutcome shortMap = callPrimitiveNumber(341, cString, {v.string(std::string(510, '\0'), v.twoByteString)});
  EXPECT_EQ(v.heap.primErrorIndex(shortMap.error), PrimErrBadArgument);
  // The map is the valid one from primitive 340, so the receiver is what causes this refusal.
  PrimOutcome refused = callPrimitiveNumber(341, v.heap.arrayClass, {map});
  EXPECT_EQ(v.heap.primErrorIndex(refused.error), PrimErrBadValue);
  EXPECT_EQ(callPrimitiveNumber(341, cString, {map}).result, cString);
  EXPECT_EQ(sysOops[stringClassIndex], cString);
  // Installing the map changed the class used for new strings and both code tables; left in place,
  // they would affect later tests.
  stringClassIndex = SysOopByteStringClass;
  memset(stringMapCodes16, 0, sizeof stringMapCodes16);
  memset(stringMapCodes8, 0, sizeof stringMapCodes8);

  oop errors = sysOops[SysOopPrimitiveErrors];
  PrimOutcome copy = callPrimitiveNumber(400, v.heap.nil);
  ASSERT_FALSE(copy.failed);
  EXPECT_NE(copy.result, errors);
  // 27 elements of 4 bytes each: the copy has equal contents but is a different object.
  EXPECT_EQ(memcmp(slotsOf(headerOf(copy.result)), slotsOf(headerOf(errors)), 27 * 4), 0);

  oop short26 = v.heap.newObject(v.heap.arrayClass, 26);
  EXPECT_EQ(v.heap.primErrorIndex(callPrimitiveNumber(401, v.heap.nil, {short26}).error), PrimErrBadArgument);
  // 108 bytes are exactly the size of 27 elements, so only the kind of object can be the reason
  // for the refusal.
  EXPECT_EQ(v.heap.primErrorIndex(callPrimitiveNumber(401, v.heap.nil, {v.string(std::string(108, 'e'))}).error),
            PrimErrBadArgument);
  oop replacement = v.heap.newObject(v.heap.arrayClass, 27);
  for (int i = 0; i < 27; i++) slotsOf(headerOf(replacement))[i] = smallIntegerOop(-(i + 1));
  EXPECT_EQ(callPrimitiveNumber(401, receiver, {replacement}).result, receiver);
  EXPECT_NE(sysOops[SysOopPrimitiveErrors], replacement) << "a copy is installed";
  // Slot 3 was filled with -(3 + 1) = -4. It is overwritten in the argument only, so the installed
  // copy still has to answer -4.
  slotsOf(headerOf(replacement))[3] = v.heap.nil;
  EXPECT_EQ(primitiveError(3), smallIntegerOop(-4)) << "later changes to the argument do not count";
  sysOops[SysOopPrimitiveErrors] = errors;
}

TEST(EngineVariables, HandleTable) {
  VariableHeap v;
  oop a = v.heap.oldObject(v.heap.objectClass, 0), b = v.heap.oldObject(v.heap.objectClass, 0);
  EXPECT_EQ(handleTableAt(1), v.heap.nil) << "no Array yet";
  EXPECT_EQ(handleTableRelease(1), 0);
  oop table = v.heap.oldObject(v.heap.arrayClass, 5);
  oop *s = slotsOf(headerOf(table));
  // Indexes given to the handle functions count from 1. An object is followed by its count: a at 1
  // with count 2, b at 3 with count 1. The a at 5 is the last element and so has no count.
  s[0] = a, s[1] = smallIntegerOop(2), s[2] = b, s[3] = smallIntegerOop(1), s[4] = a;
  EXPECT_EQ(v.heap.primErrorIndex(callPrimitiveNumber(489, v.heap.nil, {smallIntegerOop(1)}).error), PrimErrBadArgument);
  EXPECT_EQ(callPrimitiveNumber(489, v.heap.nil, {table}).result, v.heap.nil);
  EXPECT_EQ(handleTableAt(1), a);
  EXPECT_EQ(handleTableAt(3), b);
  // An index beyond the Array answers nil.
  EXPECT_EQ(handleTableAt(6), v.heap.nil);
  // Releasing lowers the count and answers what is left: 2 becomes 1 and the object stays. The
  // next release reaches 0 and clears the entry to nil.
  EXPECT_EQ(handleTableRelease(1), 1);
  EXPECT_EQ(handleTableAt(1), a);
  EXPECT_EQ(handleTableRelease(1), 0);
  EXPECT_EQ(handleTableAt(1), v.heap.nil);
  EXPECT_EQ(handleTableRelease(3), 0);
  EXPECT_EQ(handleTableAt(3), v.heap.nil);
  EXPECT_EQ(handleTableRelease(2), 0) << "element 3 is no count";
  EXPECT_EQ(handleTableRelease(5), 0) << "no count beyond the Array";
  // The failed release left the entry alone: without a count, nothing is cleared.
  EXPECT_EQ(handleTableAt(5), a);
}

}  // namespace
