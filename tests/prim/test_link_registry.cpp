// The link registry: growth, lookup, the start-up names and primitive 333.
#include <gtest/gtest.h>
#include "primHarness.h"
#include "primTestHeap.h"
#include "mmSysOop.h"
#include "prIntegerConversion.h"
#include "prLinkRegistry.h"
#include "tPrim.h"
#include <cstring>
#include <string>
#include <zlib.h>

namespace {

// The names offered at start-up, in their order.
const char *const startupNames[] = {
  "adler32", "crc32", "get_crc_table", "compress", "compress2", "deflate", "deflateCopy", "deflateEnd",
  "deflateInit_", "deflateInit2_", "deflateParams", "deflateReset", "deflateSetDictionary", "inflate",
  "inflateEnd", "inflateInit_", "inflateInit2_", "inflateReset", "inflateSetDictionary", "inflateSync",
  "inflateSyncPoint", "gzopen", "gzdopen", "gzsetparams", "gzread", "gzwrite", "gzprintf", "gzputs", "gzgets",
  "gzputc", "gzgetc", "gzflush", "gzseek", "gztell", "gzrewind", "gzeof", "gzclose", "gzerror", "uncompress",
  "zError", "zlibVersion", "oeConflateInitHeapObj", "oeConflateInitAlloc", "imeSetSpot", "imeSetRoot", "imeSetArea",
  "imeSetFont",
};

// Each test starts from an empty registry and gives its array back.
struct LinkRegistryNames : ::testing::Test {
  PrimTestHeap h;
  LinkRegistryNames() {
    // The registry is one global, so names added by an earlier test would shift the counts and
    // entry positions checked here.
    linkRegistry = {nullptr, 0, 0};
    h.heap.giveStandardAccessors();   // a Symbol is a string through what it inherits
  }
  ~LinkRegistryNames() override {
    free(linkRegistry.entries);
    linkRegistry = {nullptr, 0, 0};
  }
  // Makes a byte object holding the characters of s without a terminator; klass 0 stands for the
  // byte string class. The copy is skipped for an empty string, which has no bytes to move.
  oop string(const std::string &s, oop klass = 0) {
    oop o = h.heap.newBytes(klass ? klass : h.heap.byteStringClass, (uint32_t)s.size());
    if (!s.empty()) memcpy(bytesOf(headerOf(o)), s.data(), s.size());
    return o;
  }
  // Reads an answered integer back as 32 bits, whether it is a SmallInteger or a larger one. A
  // failed conversion is recorded against the test, which then goes on.
  uint32_t addressOf(oop integer) {
    uint32_t v = 0;
    EXPECT_TRUE(oopToCInteger(&v, integer, 1, 4));
    return v;
  }
};

// Each step tops the registry up to its count, so added carries over from step to step. The array
// starts at 8 on the first add and doubles when an add finds it full: the 9th entry takes it from
// 8 to 16, the 65th from 64 to 128.
TEST_F(LinkRegistryNames, GrowsThroughEightSixteenThirtyTwo) {
  static char names[70][8];
  struct { uint32_t count, capacity; } steps[] = {{0, 0}, {1, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 32}, {33, 64}, {47, 64}, {65, 128}};
  uint32_t added = 0;
  for (const auto &s : steps) {
    for (; added < s.count; added++) {
      snprintf(names[added], sizeof names[added], "n%u", added);
      // The addresses are made up and never called. They differ from name to name, so a lookup
      // that found the wrong entry would show.
      linkRegistryAdd(names[added], reinterpret_cast<void *>((uintptr_t)(0x1000 + added)));
    }
    EXPECT_EQ(linkRegistry.count, s.count);
    EXPECT_EQ(linkRegistry.capacity, s.capacity) << s.count;
  }
  // Growth keeps every entry and its order.
  for (uint32_t i = 0; i < added; i++) {
    EXPECT_STREQ(linkRegistry.entries[i].name, names[i]);
    EXPECT_EQ(linkRegistryLookup(names[i]), reinterpret_cast<void *>((uintptr_t)(0x1000 + i)));
  }
}

TEST_F(LinkRegistryNames, LookupIsExactAndFirstMatchWins) {
  // An empty registry has a null array, and lookup has to answer null without reading it.
  EXPECT_EQ(linkRegistryLookup("anything"), nullptr);
  EXPECT_EQ(linkRegistryLookup(""), nullptr);
  // Only the addresses of these three are used, as distinct values to look for; their contents are
  // never read.
  int a, b, c;
  linkRegistryAdd("twice", &a);
  linkRegistryAdd("Twice", &b);
  linkRegistryAdd("twice", &c);
  // The empty name is an ordinary key: it found nothing above, and finds &c once it has been
  // added.
  linkRegistryAdd("", &c);
  struct { const char *name; void *want; } cases[] = {
    {"twice", &a}, {"Twice", &b}, {"TWICE", nullptr}, {"twic", nullptr}, {"twice ", nullptr}, {"", &c},
  };
  for (const auto &k : cases) EXPECT_EQ(linkRegistryLookup(k.name), k.want) << '"' << k.name << '"';
}

TEST_F(LinkRegistryNames, StartupNamesInOrder) {
  registerLinkRegistryPrimitives();
  const uint32_t n = sizeof startupNames / sizeof *startupNames;
  // This has to stop the test on a mismatch, because the loop below indexes the entries up to n.
  ASSERT_EQ(linkRegistry.count, n);
  EXPECT_EQ(linkRegistry.capacity, 64u);
  for (uint32_t i = 0; i < n; i++) {
    EXPECT_STREQ(linkRegistry.entries[i].name, startupNames[i]);
    EXPECT_NE(linkRegistry.entries[i].address, nullptr) << startupNames[i];
  }
  EXPECT_EQ(linkRegistryLookup("inflate"), reinterpret_cast<void *>(inflate));
  EXPECT_EQ(linkRegistryLookup("gzclose"), reinterpret_cast<void *>(gzclose));
  // The literal 47 also pins the length of the list above, which n merely follows. 47 entries need
  // the doublings 8, 16, 32, 64.
  EXPECT_EQ(linkRegistry.count, 47u);
  EXPECT_EQ(linkRegistry.capacity, 64u);
  PrimitiveTableEntry *e = tPrimEntry(333);
  EXPECT_EQ(e->kind, PrimKindCall);
  EXPECT_EQ(e->nArgs, 1);
}

TEST_F(LinkRegistryNames, LookupPrimitive) {
  registerLinkRegistryPrimitives();
  // A name of 1023 characters is the longest the primitive accepts. The 1024-character one is
  // registered too, so its refusal comes from its length and not from a missing entry.
  static std::string longest(1023, 'q'), tooLong(1024, 'q');
  linkRegistryAdd(longest.c_str(), reinterpret_cast<void *>(0x1234));
  linkRegistryAdd(tooLong.c_str(), reinterpret_cast<void *>(0x5678));
  // The ByteArray case below holds the same five bytes and is refused, so it is the class of the
  // argument that decides, not its contents.
  oop symbolName = string("crc32", h.heap.symbolClass);
  struct {
    const char *what;
    oop argument;
    uint32_t address;   // 0: fails with error 3
  } cases[] = {
    {"zlibVersion", string("zlibVersion"), (uint32_t)(uintptr_t)zlibVersion},
    {"a Symbol", symbolName, (uint32_t)(uintptr_t)crc32},
    {"1023 characters", string(longest), 0x1234},
    {"1024 characters", string(tooLong), 0},
    {"other letter case", string("ZLIBVERSION"), 0},
    {"unknown name", string("zlibversion2"), 0},
    {"empty name", string(""), 0},
    {"SmallInteger", smallIntegerOop(3), 0},
    {"Character", characterOop('z'), 0},
    {"Array", h.heap.newObject(h.heap.arrayClass, 3), 0},
    {"ByteArray", string("crc32", h.heap.byteArrayClass), 0},
  };
  for (const auto &c : cases) {
    PrimOutcome o = callPrimitiveNumber(333, h.heap.nil, {c.argument});
    if (!c.address) {
      EXPECT_TRUE(o.failed) << c.what;
      EXPECT_EQ(h.heap.primErrorIndex(o.error), PrimErrBadArgument) << c.what;
      continue;
    }
    ASSERT_FALSE(o.failed) << c.what;
    EXPECT_EQ(addressOf(o.result), c.address) << c.what;
    // Addresses below 2^29 are answered as SmallIntegers, such as 0x1234; anything from 2^29 up
    // must come back as another kind of integer.
    EXPECT_EQ(isSmallInteger(o.result), c.address < (1u << 29)) << c.what;
  }
}

// The answered addresses are the functions themselves: crc32 of "hello" is
// 907060870 (Python's zlib.crc32), adler32 of it 103547413 (zlib.adler32).
TEST_F(LinkRegistryNames, AnsweredAddressesCallZlib) {
  registerLinkRegistryPrimitives();
  // A value-returning lambda cannot use ASSERT_FALSE, so a failed lookup is recorded and answered
  // as 0. The callers test for that null before they call through the pointer.
  auto lookUp = [&](const char *name) {
    PrimOutcome o = callPrimitiveNumber(333, h.heap.nil, {string(name)});
    EXPECT_FALSE(o.failed) << name;
    return o.failed ? 0u : addressOf(o.result);
  };
  typedef uLong (*Checksum)(uLong, const Bytef *, uInt);
  const Bytef *hello = reinterpret_cast<const Bytef *>("hello");
  // The answer holds 32 bits and is widened to pointer size here, so the call relies on the
  // function lying in the low 4 GB.
  Checksum crc = reinterpret_cast<Checksum>((uintptr_t)lookUp("crc32"));
  Checksum adler = reinterpret_cast<Checksum>((uintptr_t)lookUp("adler32"));
  ASSERT_TRUE(crc && adler);
  // 0 and 1 are the start values of the two checksums, and the length 5 leaves out the terminator.
  // For adler32 the byte sum plus 1 is 533 and the sum of the running sums 1580, so the result is
  // 1580 * 65536 + 533 = 103547413.
  EXPECT_EQ(crc(0, hello, 5), 907060870u);
  EXPECT_EQ(adler(1, hello, 5), 103547413u);
  typedef const char *(*Version)();
  Version version = reinterpret_cast<Version>((uintptr_t)lookUp("zlibVersion"));
  ASSERT_TRUE(version);
  // This compares the linked library's version with that of the header, so it also fails when the
  // two come from different zlib releases.
  EXPECT_STREQ(version(), ZLIB_VERSION);
}

}  // namespace
