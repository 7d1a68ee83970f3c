// Fixed space through a snapshot: the writer's chained tables and the
// loader's running cursor, and the loader's refusals of malformed tables.
#include <gtest/gtest.h>
#include <algorithm>
#include "testHeap.h"
#include "mmFixed.h"
#include "mmNewSpace.h"
#include "mmVerify.h"
#include <cstring>
#include <map>
#include <vector>

namespace {

// Writes fixed space to memory buffers and loads it back into a freshly laid out boot segment,
// checking both the round trip and the loader's refusals. The fixture's write sends everything
// through one sink and splits the result into chunk data and descriptor table. The freshBoot
// method then resets the segment and copies the data in, which has to precede
// fixedSpaceLoadTables. Object headers stay in place throughout, so the contents map can be keyed
// by header address and used to compare bodies after loading.
struct Buffer {
  std::vector<uint8_t> bytes;
  static int write(void *context, const void *data, uint32_t n) {
    auto *b = static_cast<Buffer *>(context);
    const uint8_t *p = static_cast<const uint8_t *>(data);
    b->bytes.insert(b->bytes.end(), p, p + n);
    return 0;
  }
};

int failingWrite(void *, const void *, uint32_t) { return -1; }
// Passed to the loader as its address mapping; the headers do not move between writing and
// loading, so addresses stay as they are.
uint32_t identity(uint32_t a) { return a; }

struct Snapshot {
  std::vector<uint8_t> data;
  std::vector<uint32_t> table;
};

struct FixedSnapshot : ::testing::Test {
  TestHeap heap;
  std::map<oop, std::vector<uint8_t>> contents;
  FixedSegment *boot = nullptr;
  uint32_t bootEnd = 0;

  void SetUp() override {
    boot = firstFixedSegment;
    // The end lies one descriptor past tableTop. It is saved before a test adds segments or
    // objects, so that each fresh layout covers the same range.
    bootEnd = (uint32_t)(uintptr_t)boot->table.tableTop + sizeof(ChunkDescriptor);
  }
  oop fixed(uint32_t bytes, uint8_t seed) {
    oop h = allocFixedObject(heap.byteArrayClass, bytes, AllocBytes, 1);
    if (!h) return 0;
    std::vector<uint8_t> v(bytes);
    // The pattern depends on seed and position and wraps at 256, so a shifted or swapped body
    // shows up. With seed 2, byte 79 is 2 + 553 = 555, stored as 43.
    for (uint32_t i = 0; i < bytes; i++) v[i] = (uint8_t)(seed + 7 * i);
    if (bytes) memcpy(bytesOf(headerOf(h)), v.data(), bytes);
    contents[h] = v;
    return h;
  }
  // Forgets the expected bytes along with the body, so contents lists just the objects the
  // snapshot has to hold.
  void drop(oop h) {
    freeObject(h);
    contents.erase(h);
  }
  Snapshot write() {
    Buffer data, all;
    uint64_t dataBytes = 0, tableBytes = 0;
    SnapshotSink sink{&all, Buffer::write};
    EXPECT_EQ(fixedSpaceWriteSnapshot(&sink, &dataBytes, &tableBytes), 0);
    Snapshot s;
    // The sink receives all chunk data first and the tables after it, so dataBytes is the point of
    // division.
    s.data.assign(all.bytes.begin(), all.bytes.begin() + (long)dataBytes);
    s.table.resize(tableBytes / 4);
    memcpy(s.table.data(), all.bytes.data() + dataBytes, tableBytes);
    EXPECT_EQ(all.bytes.size(), dataBytes + tableBytes);
    return s;
  }
  // Lays the boot segment out fresh, as a starting engine does, and reads the data into it.
  void freshBoot(const Snapshot &s) {
    fixedSpaceInit(boot, bootEnd);
    memcpy(reinterpret_cast<void *>((uintptr_t)boot->table.first->body), s.data.data(), s.data.size());
  }
};

TEST_F(FixedSnapshot, RoundTripClosesGaps) {
  std::vector<oop> a;
  for (int i = 0; i < 6; i++) a.push_back(fixed(100 + 13 * i, (uint8_t)i));
  ASSERT_EQ(fixedSpaceAddSegment(3000), 1);
  for (int i = 0; i < 4; i++) a.push_back(fixed(300 + i, (uint8_t)(40 + i)));
  ASSERT_EQ(fixedSpaceAddSegment(2000), 1);
  for (int i = 0; i < 3; i++) a.push_back(fixed(i * 5, (uint8_t)(80 + i)));
  ASSERT_EQ(fixedSegmentCount(), 3u);
  // Frees bodies between live ones, leaving gaps that the loaded segment must not have.
  for (int i : {1, 3, 7}) drop(a[(size_t)i]);
  ASSERT_TRUE(verifyFixedSpace());

  // Segments are listed by address and written in that order, wherever
  // the region allocator placed them.
  std::vector<std::pair<uint32_t, oop>> writingOrder;
  for (oop h : a)
    if (contents.count(h)) writingOrder.push_back({headerOf(h)->dataPtr, h});
  std::sort(writingOrder.begin(), writingOrder.end());

  Snapshot s = write();
  EXPECT_TRUE(verifyFixedSpace()) << "the marked descriptors are restored";
  uint64_t owned = 0;
  // Each body costs its whole chunk, not just its bytes: 100 bytes take (100 + 5) / 4 + 1 = 27
  // words, or 108 bytes, and an empty body still takes 2 words.
  for (auto &e : contents) owned += 4 * fixedChunkWords(e.second.size());
  EXPECT_EQ(s.data.size(), owned) << "only owned chunks are written";

  freshBoot(s);
  ASSERT_EQ(fixedSpaceLoadTables(s.table.data(), (uint32_t)s.table.size(), s.data.size(), identity), 1);
  ASSERT_TRUE(verifyFixedSpace());
  EXPECT_EQ(fixedSegmentCount(), 1u);
  // Ten of the thirteen objects are left, so there are ten owned chunks and one free chunk behind
  // them: 11 descriptors.
  EXPECT_EQ(chunkTableDescriptors(&boot->table), contents.size() + 1);
  for (auto &e : contents) {
    const ObjectHeader *h = headerOf(e.first);
    ASSERT_TRUE(fixedSpaceIncludes(h->dataPtr));
    ASSERT_EQ(byteSize(h), e.second.size());
    if (!e.second.empty()) {
      EXPECT_EQ(memcmp(bytesOf(h), e.second.data(), e.second.size()), 0) << "object 0x" << std::hex << e.first;
    }
  }
  // Bodies keep the writing order.
  uint32_t prev = 0;
  for (auto &w : writingOrder) {
    EXPECT_GT(headerOf(w.second)->dataPtr, prev);
    prev = headerOf(w.second)->dataPtr;
  }
  EXPECT_TRUE(verifyHeap());
}

TEST_F(FixedSnapshot, LoaderRefusesMalformedTables) {
  oop x = fixed(40, 1), y = fixed(80, 2);
  ASSERT_TRUE(x && y);
  Snapshot good = write();
  // Two owned chunks and one free chunk. The spoilers below rely on a descriptor being five words
  // long.
  ASSERT_EQ(good.table.size(), 3u * ChunkDescriptorWords);
  // Word offsets within a descriptor: 0 prev, 1 next, 2 owner, 3 body, 4 size.
  struct Case {
    const char *name;
    void (*spoil)(Snapshot &);
  };
  // Each spoiler breaks one rule. Those that edit descriptors step through the owner words, at 2,
  // 7 and 12; a SmallInteger there marks the descriptor that holds the count and the chain to the
  // next segment, while a pointer marks an owned chunk.
  const Case cases[] = {
      {"no marked descriptor", [](Snapshot &s) { for (size_t i = 2; i < s.table.size(); i += 5) if (isSmallInteger(s.table[i])) s.table[i] = 0; }},
      {"count beyond the table", [](Snapshot &s) { for (size_t i = 2; i < s.table.size(); i += 5) if (isSmallInteger(s.table[i])) s.table[i] = smallIntegerOop(9); }},
      {"chained to a missing segment", [](Snapshot &s) { for (size_t i = 2; i < s.table.size(); i += 5) if (isSmallInteger(s.table[i])) s.table[i - 1] = 0x1000; }},
      {"data shorter than the chunks", [](Snapshot &s) { s.data.resize(s.data.size() - 4); }},
      {"owned chunk of one word", [](Snapshot &s) { for (size_t i = 2; i < s.table.size(); i += 5) if (isPointerOop(s.table[i])) { s.table[i + 2] = 1; break; } }},
      {"size word too big for its chunk", [](Snapshot &s) { *reinterpret_cast<uint32_t *>(s.data.data()) = 4000; }},
      {"partial descriptor", [](Snapshot &s) { s.table.pop_back(); }},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // Every case spoils its own copy, so damage from one cannot cause the refusal of the next.
    Snapshot s = good;
    k.spoil(s);
    freshBoot(s);
    EXPECT_EQ(fixedSpaceLoadTables(s.table.data(), (uint32_t)s.table.size(), s.data.size(), identity), 0);
    EXPECT_TRUE(verifyFixedSpace()) << "nothing is changed by a refused table";
    // One descriptor means the segment is still a single free chunk, with no part of the table
    // applied.
    EXPECT_EQ(chunkTableDescriptors(&boot->table), 1u);
  }
  // The unspoiled snapshot must still load after all the refusals.
  freshBoot(good);
  ASSERT_EQ(fixedSpaceLoadTables(good.table.data(), (uint32_t)good.table.size(), good.data.size(), identity), 1);
  EXPECT_EQ(bytesOf(headerOf(y))[79], contents[y][79]);
  SnapshotSink failing{nullptr, failingWrite};
  uint64_t d, t;
  // The writer marks descriptors while it works, so they have to be restored when the sink fails
  // as well.
  EXPECT_EQ(fixedSpaceWriteSnapshot(&failing, &d, &t), -1);
  EXPECT_TRUE(verifyFixedSpace());
}

TEST_F(FixedSnapshot, LoaderRefusesDataThatDoesNotFit) {
  // A snapshot from an engine with a bigger fixed space: its owned data
  // exceeds this boot segment.
  ASSERT_EQ(fixedSpaceAddSegment(20000), 1);
  std::vector<oop> big;
  // Each body of 6000 bytes needs 1502 words, so the ten together need 15020 words.
  for (int i = 0; i < 10; i++) big.push_back(fixed(4 * 1500, (uint8_t)i));
  Snapshot s = write();
  ASSERT_GT(s.data.size(), 4ull * heap.sizes.fixedWords);
  // Only the layout is reset here. Copying the data in as freshBoot does would run past the end of
  // the boot segment.
  fixedSpaceInit(boot, bootEnd);
  std::vector<uint32_t> table = s.table;
  EXPECT_EQ(fixedSpaceLoadTables(table.data(), (uint32_t)table.size(), s.data.size(), identity), 0);
  EXPECT_TRUE(verifyFixedSpace());
  // The reset segment no longer owns these bodies, so the headers become fillers instead of
  // pointing at memory that belongs to no object.
  for (oop h : big) {
    initFillerHeader(h);
    headerOf(h)->flags = 0;
  }
}

}  // namespace
