// Byte objects of an image of the other byte order: restored per class,
// and kept through a whole load.
#include <gtest/gtest.h>
#include <cstring>
#include <unistd.h>
#include "exImage.h"
#include "exImageByteOrder.h"
#include "loadFiles.h"
#include "mmBoot.h"
#include "mmLoad.h"
#include "mmNewSpace.h"
#include "mmOld.h"
#include "mmPerm.h"
#include "mmSysOop.h"
#include "tqchild.h"
#include "tqoptions.h"
#include "tqtest.h"

namespace {

struct ByteOrderCase {
  const char *title;
  uint32_t slot, bytes;
  std::vector<uint8_t> stored, expected;
};

const ByteOrderCase byteOrderCases[] = {
#include "byte_order.inc"
};

uint32_t bigEndianWord(const uint8_t *p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

}  // namespace

// Each body as a big-endian writer stored it, after the load's swap of
// every word, is restored to the engine's order by its class.
TEST(ByteOrder, BodiesRestoredByClass) {
  TqChildResult r = tqRunChild([] {
    const size_t n = sizeof byteOrderCases / sizeof *byteOrderCases;
    static ObjectHeader classes[64];
    static oop registry[64];
    for (int i = 0; i < 64; i++) registry[i] = oopOf(&classes[i]);
    sysOops = registry;
    static ObjectHeader table[n];
    static uint32_t bodies[n][16];
    for (size_t i = 0; i < n; i++) {
      const ByteOrderCase &c = byteOrderCases[i];
      for (size_t w = 0; w < c.stored.size() / 4; w++) bodies[i][w] = bigEndianWord(&c.stored[4 * w]);
      table[i] = {(uint32_t)(uintptr_t)bodies[i], registry[c.slot], c.bytes << FlagSizeShift};
    }
    permTableLow = oopOf(&table[0]) - 12;
    permTableHigh = oopOf(&table[n - 1]);
    firstOldSegment = nullptr;
    pastSpace = {0, 0, 0};
    mmRestoreByteObjects();
    for (size_t i = 0; i < n; i++) {
      const ByteOrderCase &c = byteOrderCases[i];
      if (memcmp(bodies[i], c.expected.data(), c.expected.size())) {
        fprintf(stderr, "%s\n", c.title);
        _exit(1);
      }
    }
  });
  EXPECT_EQ(0, r.status) << r.err;
}

TEST(ByteOrder, HelpersOnOneWord) {
  struct Case {
    void (*helper)(oop);
    uint32_t before, after;
  } cases[] = {
    {swapBodyBytes32, 0x11223344, 0x44332211},
    {rotateBodyWords16, 0x11223344, 0x33441122},
    {swapBodyBytes16, 0x11223344, 0x22114433},
  };
  for (Case &c : cases) {
    uint32_t body[2] = {c.before, c.before};
    ObjectHeader h = {(uint32_t)(uintptr_t)body, 0, 5u << FlagSizeShift};
    c.helper(oopOf(&h));
    EXPECT_EQ(c.after, body[0]);
    EXPECT_EQ(c.after, body[1]);  // 5 bytes cover two words
  }
}

// A whole image in the other byte order: its Doubles and LargeIntegers have
// the values Python gives for the literals of Values.som.
TEST(ByteOrder, ForeignImageKeepsItsValues) {
  struct Expected {
    uint32_t slot;
    std::vector<uint8_t> bytes;
  };
  const Expected values[] = {
#include "values.inc"
  };
  for (const char *options : {"", "--foreign", "--foreign --perm", "--foreign --new --segments 2"}) {
    std::string path = loadTempPath("values.im");
    TqRunResult k = tqRun(tqBuildPath("imagekit") + " --lib " + tqSourcePath("lib") + " -o " + path + " " + options +
                          " " + tqSourcePath("tests/load/Values.som"));
    ASSERT_EQ(0, k.status) << k.err;
    TqChildResult r = tqRunChild([&] {
      resetEngineOptions();
      edenSize = 400000;  // so that every space moves
      std::u16string name = utf8ToWide(path.c_str());
      if (!openImage(name.c_str(), true) || !mmInitSpaces()) _exit(10);
      mmBootAfterRead();
      for (const Expected &e : values) {
        bool found = false;
        auto check = [&](uint32_t a) {
          const ObjectHeader *h = headerOf(a);
          if (h->klass == sysOops[e.slot] && byteSize(h) == e.bytes.size() &&
              !memcmp(bytesOf(h), e.bytes.data(), e.bytes.size()))
            found = true;
        };
        for (uint32_t a = permTableLow + 12; a <= permTableHigh; a += 12) check(a);
        for (OldSegment *s = firstOldSegment; s; s = s->next)
          for (uint32_t a = s->tableLow + 12; a <= s->tableHigh; a += 12) check(a);
        if (!found) _exit(20 + (int)(&e - values));
      }
    });
    unlink(path.c_str());
    EXPECT_EQ(0, r.status) << options << "\n" << r.err;
  }
}
