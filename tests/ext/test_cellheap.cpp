// Cell heaps: sizes, bump and search allocation, freeing, merging, and
// zlib running on a conflate heap; the executable heap running code.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "exCellHeap.h"

struct CellSizeCase {
  uint32_t items, size;
  uint64_t cell;
};
#include "cell_sizes.inc"

TEST(CellHeap, CellSizes) {
  for (const CellSizeCase &c : cellSizeCases) EXPECT_EQ(c.cell, cellSizeFor(c.items, c.size)) << c.items << " x " << c.size;
}

// A conflate heap over an aligned buffer, addressed by offsets from its cells.
struct Heap {
  std::vector<uint32_t> words;
  ConflateHeap *heap;
  uint32_t cells;
  explicit Heap(uint32_t bytes) : words(bytes / 4 + 1) {
    heap = reinterpret_cast<ConflateHeap *>(words.data());
    EXPECT_NE(nullptr, oeConflateInitAlloc(heap, bytes));
    cells = heap->cells.top;
  }
  uint32_t at(void *p) const { return (uint32_t)(uintptr_t)p - cells; }
  void *alloc(uint32_t items, uint32_t size) { return conflateAlloc(heap, items, size); }
  void release(void *p) { conflateFree(heap, p); }
  uint16_t header(uint32_t offset) const { return *reinterpret_cast<uint16_t *>((uintptr_t)(cells + offset)); }
  uint32_t top() const { return heap->cells.top - cells; }
  uint32_t search() const { return heap->cells.searchStart - cells; }
};

TEST(CellHeap, LayoutOfTheConflateHeap) {
  std::vector<uint32_t> block(32841 / 4 + 1);
  EXPECT_EQ(nullptr, oeConflateInitAlloc(block.data(), 32840));
  z_stream *s = oeConflateInitAlloc(block.data(), 32841);
  ASSERT_NE(nullptr, s);
  uint32_t base = (uint32_t)(uintptr_t)block.data();
  EXPECT_EQ(base + 16, (uint32_t)(uintptr_t)s);
  EXPECT_EQ(base + 72, block[0]);      // top
  EXPECT_EQ(base + 32841, block[1]);   // end
  EXPECT_EQ(base + 72, block[2]);      // search start
  EXPECT_EQ(56u, block[3]);
  EXPECT_EQ((void *)block.data(), s->opaque);
  EXPECT_EQ(conflateAlloc, s->zalloc);
  EXPECT_EQ(conflateFree, s->zfree);
}

TEST(CellHeap, HeadersPadsAndFreeingTheLastCell) {
  Heap h(40000);
  void *a = h.alloc(1, 4);   // 8-byte cell with pad
  void *b = h.alloc(3, 1);   // 8-byte cell without pad
  EXPECT_EQ(4u, h.at(a));
  EXPECT_EQ(8u + 2, h.at(b));
  EXPECT_EQ(2, h.header(0));
  EXPECT_EQ(0, h.header(2));
  EXPECT_EQ(2, h.header(8));
  EXPECT_EQ(16u, h.top());
  h.release(b);              // the last cell: top comes down
  EXPECT_EQ(8u, h.top());
  EXPECT_EQ(b, h.alloc(3, 1));
  h.release(a);              // not the last: marked free
  EXPECT_EQ(3, h.header(0));
  EXPECT_EQ(0u, h.search());
}

TEST(CellHeap, SmallestCellIsEightBytes) {
  Heap h(40000);
  void *a = h.alloc(0, 1);
  void *b = h.alloc(1, 8);
  EXPECT_EQ(8u, h.at(b) - 4);
  h.release(a);              // freed where it is: its header is not mistaken for a pad
  EXPECT_EQ(3, h.header(0));
  EXPECT_EQ(20u, h.top());
}

// Fills a heap with cells of size bytes, then its tail with the smallest
// cells, so that later requests must search.
static void fill(Heap &h, std::vector<void *> &cells, uint32_t size) {
  for (void *p; (p = h.alloc(1, size));) cells.push_back(p);
  while (h.alloc(1, 4)) {}
}

TEST(CellHeap, SearchTakesSplitsAndMerges) {
  struct Case {
    const char *title;
    std::vector<int> freed;    // indexes of 20-byte cells to free (none is the last)
    uint32_t request;          // bytes of a padded request
    int taken;                 // index of the cell the request gets, or -1 for none
    uint16_t firstHeader;      // header of the taken cell's start afterwards
  } cases[] = {
    {"exact fit", {3}, 16, 3, 8},
    {"split a larger cell", {3}, 4, 3, 2},
    {"two free cells merged", {3, 4}, 36, 3, 18},
    {"c + 4 is neither split nor taken", {3}, 12, -1, 9},
    {"too small and followed by a cell in use", {3}, 20, -1, 9},
  };
  for (Case &c : cases) {
    Heap h(32841);
    std::vector<void *> cells;
    fill(h, cells, 16);        // 20-byte cells
    ASSERT_GT(cells.size(), 100u);
    for (int i : c.freed) h.release(cells[i]);
    void *p = h.alloc(1, c.request);
    uint32_t cell3 = h.at(cells[3]) - 4;
    if (c.taken < 0) {
      EXPECT_EQ(nullptr, p) << c.title;
    } else {
      EXPECT_EQ(cells[c.taken], p) << c.title;
    }
    EXPECT_EQ(c.firstHeader, h.header(cell3)) << c.title;
  }
}

TEST(CellHeap, SplitRemainderBecomesTheSearchStart) {
  Heap h(32841);
  std::vector<void *> cells;
  fill(h, cells, 16);
  h.release(cells[5]);
  h.release(cells[6]);
  h.release(cells[7]);
  void *p = h.alloc(1, 40);        // 44 bytes: merges 5 and 6, then 5 + 6 + 7, and splits
  EXPECT_EQ(cells[5], p);
  uint32_t rest = h.at(cells[5]) - 4 + 44;
  EXPECT_EQ(rest, h.search());
  EXPECT_EQ((60 - 44) / 2 - 1, h.header(rest));
}

// Merging stops before a cell would exceed 0x20000 bytes (the header is 16 bits).
TEST(CellHeap, MergingStopsAtTheLargestCell) {
  Heap h(0x60000);
  void *a = h.alloc(1, 0x1FFF0);   // 0x1FFF4-byte cells
  void *b = h.alloc(1, 0x1FFF0);
  void *c = h.alloc(1, 16);
  ASSERT_TRUE(a && b && c);
  std::vector<void *> rest;
  fill(h, rest, 0x1000);
  h.release(a);
  h.release(b);
  EXPECT_EQ(nullptr, h.alloc(1, 0x1FFFB));  // 0x20000 bytes: no single free cell holds it
  EXPECT_EQ(0x1FFF4 / 2 - 1, h.header(0));  // not merged past the limit
  EXPECT_EQ(0x1FFF4 / 2 - 1, h.header(0x1FFF4));
  EXPECT_EQ(a, h.alloc(1, 0x1FFF0));
}

TEST(CellHeap, RequestsAboveTheLimitFail) {
  Heap h(0x30000);
  EXPECT_EQ(nullptr, h.alloc(1, 0x1FFFD));               // a 0x20004-byte cell
  EXPECT_EQ(nullptr, h.alloc(0xFFFFFFFF, 0xFFFFFFFF));    // the product wraps in 32 bits
  EXPECT_EQ(nullptr, h.alloc(0x10000, 0x10000));
  EXPECT_NE(nullptr, h.alloc(1, 0x1FFFC));               // exactly 0x20000 bytes
}

TEST(CellHeap, ZlibRunsOnAConflateHeap) {
  std::string text;
  for (int i = 0; i < 2000; i++) text += "cell heaps hold zlib's working memory " + std::to_string(i) + "\n";
  std::vector<uint32_t> deflateBlock(600000 / 4), inflateBlock(60000 / 4);
  z_stream *d = oeConflateInitAlloc(deflateBlock.data(), 600000);
  ASSERT_EQ(Z_OK, deflateInit2_(d, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION, (int)sizeof(z_stream)));
  std::vector<unsigned char> packed(text.size() + 1000);
  d->next_in = (Bytef *)text.data();
  d->avail_in = (uInt)text.size();
  d->next_out = packed.data();
  d->avail_out = (uInt)packed.size();
  ASSERT_EQ(Z_STREAM_END, deflate(d, Z_FINISH));
  size_t packedSize = packed.size() - d->avail_out;
  deflateEnd(d);
  z_stream *s = oeConflateInitAlloc(inflateBlock.data(), 60000);
  ASSERT_EQ(Z_OK, inflateInit2_(s, -15, ZLIB_VERSION, (int)sizeof(z_stream)));
  std::string out(text.size(), 0);
  s->next_in = packed.data();
  s->avail_in = (uInt)packedSize;
  s->next_out = (Bytef *)out.data();
  s->avail_out = (uInt)out.size();
  EXPECT_EQ(Z_STREAM_END, inflate(s, Z_NO_FLUSH));
  EXPECT_EQ(text, out);
  inflateEnd(s);
}

TEST(CellHeap, ExecutableHeapRunsCode) {
  static const unsigned char answer42[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};
  void *code = execHeapAlloc(sizeof answer42);
  ASSERT_NE(nullptr, code);
  memcpy(code, answer42, sizeof answer42);
  EXPECT_EQ(42, reinterpret_cast<int (*)()>(code)());
  execHeapFree(code);
  EXPECT_EQ(code, execHeapAlloc(sizeof answer42));   // the last cell was given back
  int outside = 0;
  execHeapFree(&outside + 1);                          // in no chunk: ignored
  std::vector<void *> many;
  for (int i = 0; i < 2000; i++) many.push_back(execHeapAlloc(100));   // more than one chunk
  for (void *p : many) ASSERT_NE(nullptr, p);
  EXPECT_EQ(nullptr, execHeapAlloc(131037));
}

TEST(CellHeap, ZlibEntryPointNames) {
  static const char *const names[] = {
    "adler32", "crc32", "get_crc_table", "compress", "compress2", "deflate", "deflateCopy", "deflateEnd",
    "deflateInit_", "deflateInit2_", "deflateParams", "deflateReset", "deflateSetDictionary", "inflate",
    "inflateEnd", "inflateInit_", "inflateInit2_", "inflateReset", "inflateSetDictionary", "inflateSync",
    "inflateSyncPoint", "gzopen", "gzdopen", "gzsetparams", "gzread", "gzwrite", "gzprintf", "gzputs",
    "gzgets", "gzputc", "gzgetc", "gzflush", "gzseek", "gztell", "gzrewind", "gzeof", "gzclose", "gzerror",
    "uncompress", "zError", "zlibVersion", "oeConflateInitHeapObj", "oeConflateInitAlloc",
  };
  ASSERT_EQ(sizeof names / sizeof *names, zlibEntryPointCount);
  for (uint32_t i = 0; i < zlibEntryPointCount; i++) {
    EXPECT_STREQ(names[i], zlibEntryPoints[i].name);
    EXPECT_NE(nullptr, zlibEntryPoints[i].address);
  }
  EXPECT_EQ(reinterpret_cast<void *>(crc32), zlibEntryPoints[1].address);
  EXPECT_EQ(reinterpret_cast<void *>(oeConflateInitAlloc), zlibEntryPoints[42].address);
}
