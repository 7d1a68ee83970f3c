// Consistency check of old space: segments, header tables, free lists, the
// size tree, and the tiling of every segment's data into bodies and free
// chunks.
#include "mmOld.h"
#include "mmPerm.h"
#include "mmSpaces.h"
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Gathers object bodies and free chunks as extents, sorts them and requires them to fill each
// segment's data without gap or overlap, except in a first segment joined with perm space. Segment
// links and bounds are checked first because the later walks rely on them. The header tables, free
// header list, free lists and size tree then supply extents and counts, and the counts are
// compared with the global counters. The first inconsistency is printed to stderr and ends the
// check with false.
struct Extent {
  uint32_t start, words;
  const char *what;
};

uint32_t *words(uint32_t a) { return reinterpret_cast<uint32_t *>((uintptr_t)a); }
uint32_t addrOf(const void *p) { return (uint32_t)(uintptr_t)p; }

// Bounds the list and tree walks, so that a cycle is reported instead of looping forever.
const uint32_t WalkLimit = 1u << 26;

// The do-while makes the macro a single statement after an unbraced if. Its return leaves the
// function that uses it, which must therefore return bool.
#define OLD_FAULT(...) do { fprintf(stderr, "old space: "); fprintf(stderr, __VA_ARGS__); fputc('\n', stderr); return false; } while (0)

// Both ends must lie in the same segment. The 64-bit sum keeps a + 4 * n from wrapping near 4 GB.
bool inSomeData(uint32_t a, uint32_t n) {
  for (OldSegment *s = firstOldSegment; s; s = s->next)
    if (a >= s->dataStart && (uint64_t)a + 4ull * n <= s->dataTop) return true;
  return false;
}

bool checkSegments() {
  OldSegment *prev = nullptr;
  bool currentSeen = false;
  uint32_t n = 0;
  for (OldSegment *s = firstOldSegment; s; prev = s, s = s->next) {
    if (++n > 100000) OLD_FAULT("segment list does not end");
    if (s->prev != prev) OLD_FAULT("segment 0x%x: prev link is wrong", addrOf(s));
    // checkTiling depends on this order, because it walks the sorted extents once, in step with
    // the list.
    if (prev && prev >= s) OLD_FAULT("segment 0x%x out of address order", addrOf(s));
    if (s->dataStart != addrOf(s) + 4 * OldSegmentWords) OLD_FAULT("segment 0x%x: data start 0x%x", addrOf(s), s->dataStart);
    // The lowest table entry starts at tableLow + 12, so the data may grow up to that address but
    // not past it.
    if (s->dataTop < s->dataStart || s->dataTop > s->tableLow + 12 || (s->dataTop & 3))
      OLD_FAULT("segment 0x%x: data top 0x%x outside [0x%x, 0x%x]", addrOf(s), s->dataTop, s->dataStart, s->tableLow + 12);
    if (s->tableLow > s->tableHigh || (s->tableHigh - s->tableLow) % 12) OLD_FAULT("segment 0x%x: table 0x%x..0x%x", addrOf(s), s->tableLow, s->tableHigh);
    if (s->dataStart < permSpaceEnd) OLD_FAULT("segment 0x%x lies below permSpaceEnd 0x%x", addrOf(s), permSpaceEnd);
    currentSeen |= s == currentOldSegment;
  }
  // After the loop prev is the final segment, or null for an empty list, and lastOldSegment must
  // match either way.
  if (prev != lastOldSegment) OLD_FAULT("last segment is wrong");
  if (firstOldSegment && !currentSeen) OLD_FAULT("current segment not in the list");
  return true;
}

// Header tables: bodies that lie in old data; free headers are counted.
bool collectTable(uint32_t low, uint32_t high, std::vector<Extent> &out, uint32_t &freeHeaders) {
  for (uint32_t a = low + 12; a <= high; a += 12) {
    const ObjectHeader *h = headerOf(a);
    if (h->klass == 0) {
      freeHeaders++;
      continue;
    }
    uint32_t code = sizeCode(h);
    // Headers without a body, with a size code above SizeExtended, or with a body outside old
    // space have no part in the tiling.
    if (!h->dataPtr || code > SizeExtended || !isOldAddress(h->dataPtr)) continue;
    if (code == SizeExtended && byteSize(h) <= SizeInlineMax) OLD_FAULT("header 0x%x: extended size %u", a, byteSize(h));
    // An extended body has one extra word in front for its size: b bytes take b / 4 words rounded
    // up, plus one.
    uint32_t n = (uint32_t)(((uint64_t)byteSize(h) + 3) / 4) + (code == SizeExtended ? 1 : 0);
    if (n == 0) continue;   // a freed perm header keeps a body address
    if (!inSomeData(bodyPtr(h), n)) OLD_FAULT("header 0x%x: body 0x%x of %u words lies in no segment's data", a, h->dataPtr, n);
    out.push_back({bodyPtr(h), n, "body"});
  }
  return true;
}

bool collectFree(std::vector<Extent> &out) {
  uint64_t words_ = 0, chunks = 0;
  for (uint32_t k = 1; k <= OldFreeListCount; k++) {
    uint32_t n = 0;
    for (uint32_t c = freeLists[k]; c; c = words(c)[0]) {
      if (++n > WalkLimit) OLD_FAULT("list %u does not end", k);
      if (!inSomeData(c, k)) OLD_FAULT("list %u: chunk 0x%x lies in no segment's data", k, c);
      out.push_back({c, k, "list chunk"});
      // A list chunk carries no size of its own; the list number is its size in words.
      words_ += k;
      chunks++;
    }
    // Only this direction is checked: a set bit over an empty list passes.
    if (n && !(freeListBitmap & (1ull << (k - 1)))) OLD_FAULT("list %u holds chunks but its bitmap bit is clear", k);
  }
  // The tree, walked with an explicit stack of (node, lower bound, upper bound).
  struct Item { uint32_t node, parent, lo, hi; };
  std::vector<Item> stack;
  if (freeTree()) stack.push_back({freeTree(), 0, 65, 0xFFFFFFFF});
  uint32_t visited = 0;
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    if (++visited > WalkLimit) OLD_FAULT("tree does not end");
    uint32_t *w = words(it.node);
    // The first word of a tree chunk is its size shifted left by two with both low bits set, so
    // 100 words reads 403.
    if ((w[0] & 3) != 3) OLD_FAULT("tree node 0x%x: size word 0x%x is not tagged", it.node, w[0]);
    uint32_t k = w[0] >> 2;
    if (k < it.lo || k > it.hi) OLD_FAULT("tree node 0x%x of %u words out of order (%u..%u)", it.node, k, it.lo, it.hi);
    if (w[4] != it.parent) OLD_FAULT("tree node 0x%x: parent 0x%x, expected 0x%x", it.node, w[4], it.parent);
    if (!inSomeData(it.node, k)) OLD_FAULT("tree node 0x%x lies in no segment's data", it.node);
    out.push_back({it.node, k, "tree node"});
    words_ += k;
    chunks++;
    uint32_t n = 0;
    for (uint32_t c = w[1]; c; c = words(c)[1]) {
      if (++n > WalkLimit) OLD_FAULT("chain of node 0x%x does not end", it.node);
      // Further chunks of the same size hang off the node through their second word and repeat its
      // size word.
      if (words(c)[0] != w[0]) OLD_FAULT("chain chunk 0x%x: size word 0x%x, node has 0x%x", c, words(c)[0], w[0]);
      if (!inSomeData(c, k)) OLD_FAULT("chain chunk 0x%x lies in no segment's data", c);
      out.push_back({c, k, "chain chunk"});
      words_ += k;
      chunks++;
    }
    // Each child gets the part of the range on its side of the node. Below a root of 100 words,
    // the smaller side may hold 65 to 99 and the larger side 101 and up.
    if (w[2]) stack.push_back({w[2], it.node, it.lo, k - 1});
    if (w[3]) stack.push_back({w[3], it.node, k + 1, it.hi});
  }
  if (words_ != oldFreeWords) OLD_FAULT("oldFreeWords %u, the lists and the tree hold %llu", oldFreeWords, (unsigned long long)words_);
  if (chunks != freeChunkCount) OLD_FAULT("freeChunkCount %u, the lists and the tree hold %llu", freeChunkCount, (unsigned long long)chunks);
  return true;
}

bool checkFreeHeaders(uint32_t freeInTables) {
  uint32_t n = 0;
  // Free headers are linked through dataPtr, and a zero class marks them free.
  for (uint32_t h = freeHeaderList; h; h = headerOf(h)->dataPtr) {
    if (++n > WalkLimit) OLD_FAULT("free header list does not end");
    if (!oldSegmentForOTE(h) || (h - oldSegmentForOTE(h)->tableLow) % 12) OLD_FAULT("free header 0x%x is not a table slot", h);
    if (headerOf(h)->klass != 0) OLD_FAULT("free header 0x%x has class 0x%x", h, headerOf(h)->klass);
  }
  if (n != freeHeaderCount) OLD_FAULT("freeHeaderCount %u, list holds %u", freeHeaderCount, n);
  // A repeated slot would make the walk endless, so the listed slots are distinct. Without a
  // joined perm space, equal counts then mean that no free table slot is missing from the list.
  if (n != freeInTables) OLD_FAULT("%u free headers listed, %u in the tables", n, freeInTables);
  return true;
}

bool checkTiling(std::vector<Extent> &ext) {
  std::sort(ext.begin(), ext.end(), [](const Extent &a, const Extent &b) { return a.start < b.start; });
  size_t i = 0;
  for (OldSegment *s = firstOldSegment; s; s = s->next) {
    uint32_t at = s->dataStart;
    bool joinedPerm = permJoined && s == firstOldSegment;
    while (i < ext.size() && ext[i].start < s->dataTop) {
      // Each extent must start where the one before it ended: after a 3-word body at 0x1000 the
      // next is due at 0x100C. In a joined first segment the extents are only stepped over, so
      // that the next segment begins with its own.
      if (!joinedPerm && ext[i].start != at)
        OLD_FAULT("segment 0x%x: %s at 0x%x, expected 0x%x (%s)", addrOf(s), ext[i].what, ext[i].start, at,
                  ext[i].start < at ? "overlap" : "gap");
      at = ext[i].start + 4 * ext[i].words;
      i++;
    }
    if (!joinedPerm && at != s->dataTop) OLD_FAULT("segment 0x%x: data ends at 0x%x, data top 0x%x", addrOf(s), at, s->dataTop);
  }
  return true;
}

}  // namespace

bool verifyOldSpace() {
  if (!checkSegments()) return false;
  std::vector<Extent> ext;
  uint32_t freeHeaders = 0;
  for (OldSegment *s = firstOldSegment; s; s = s->next) {
    uint32_t before = freeHeaders;
    if (!collectTable(s->tableLow, s->tableHigh, ext, freeHeaders)) return false;
    // Zero-class entries in the joined first segment are left out of the count that is compared
    // with the free header list.
    if (permJoined && s == firstOldSegment) freeHeaders = before;
  }
  uint32_t ignored = 0;
  // Headers in a separate perm table can own bodies in old data, so their extents are needed for
  // the tiling; their zero-class entries are not counted.
  if (permPresent && !permJoined && !collectTable(permTableLow, permTableHigh, ext, ignored)) return false;
  if (!checkFreeHeaders(freeHeaders)) return false;
  if (!collectFree(ext)) return false;
  return checkTiling(ext);
}
