// Laying a finished model out in the engine's spaces at stored base
// addresses, in the order of the engine's boot block, and serialising the
// header and the segments.
#include <algorithm>
#include <cstring>
#include "ikImage.h"
#include "ikWrite.h"
#include "../../src/mman/mmObject.h"

namespace {

// Default sizes of the boot block's spaces, in bytes (the engine's sizes at
// factor 10000), so that an image written here loads without moving.
const uint32_t BootBlockBase = 0x10000000;
const uint32_t CodeCacheBytes = 655360;
const uint32_t StackZoneBytes = 40960;
const uint32_t SurvivorBytes = 61440;
const uint32_t EdenBytes = 307200;
const uint32_t LargeBytes = 204800;
const uint32_t FixedBytes = 204800;
// Address space left free behind each old segment; it takes no room in the file.
const uint32_t SegmentGap = 0x10000;
const uint32_t FreeHeadsWords = 70;
// Five words. layOutChunkArea also counts descriptors as `* 5` words, so the two must change
// together.
const uint32_t DescriptorBytes = 20;

enum Space { SpaceNew, SpacePerm, SpaceOld };
enum Body { BodyInline, BodyLarge, BodyFixed };
enum ByteKind { BytesPlain, BytesDouble, BytesFloat, BytesTwoByte };

// The space decides where the header goes, the body kind where the contents go. An old byte object
// with a large body has its header in its segment's table and its bytes in largeData.
struct Placement {
  Space space = SpaceOld;
  uint32_t segment = 0;
  Body body = BodyInline;
  uint32_t byteSize = 0;
  uint32_t header = 0;     // header address (the oop)
  uint32_t dataPtr = 0;    // body address, 0 for an empty body
  bool inRt = false;
};

// A stretch of the stored address space, in native words.
struct Area {
  // Addresses must be word-aligned and lie inside the area, since put does not check them. With
  // base 0x1000, an address of 0x1008 selects words[2].
  uint32_t base = 0;
  std::vector<uint32_t> words;
  void put(uint32_t addr, uint32_t value) { words[(addr - base) / 4] = value; }
  uint32_t end() const { return base + 4 * (uint32_t)words.size(); }
};

// Marks the words that hold bytes rather than numbers, for swapAreas. The pointer leads into the
// Layout, so its segments vector must not be resized once notes exist.
struct ByteBodyNote {
  Area *area;
  uint32_t addr;
  uint32_t words;
  ByteKind kind;
};

// Inline bodies are in `data` and 12-byte headers in `table`, both in the order of `objects`. The
// data of the first segment also ends with the free-list heads.
struct Segment {
  uint32_t dataStart = 0, dataBytes = 0, tableStart = 0, tableBytes = 0;
  std::vector<uint32_t> objects;
  Area data, table;
};

// The state handed from step to step: classify fills the placements and object lists, assignAreas
// the areas, assignAddresses the header and body addresses, findRtEntries the Rt entries and
// writeObjects the words and byte notes. It refers to the model and the options, which must
// outlive it.
struct Layout {
  const IkModel &model;
  const IkWriteOptions &options;
  std::vector<Placement> place;
  std::vector<Segment> segments;
  std::vector<uint32_t> permObjects, newObjects, largeObjects, fixedObjects;
  Area permData, permTable, past, largeData, largeTable, fixedData, fixedTable;
  uint32_t survivorLow = 0, largeArea = 0, largeTableTop = 0, fixedArea = 0, fixedTableTop = 0;
  uint32_t permDataBytes = 0, largeOwnedWords = 0, fixedOwnedWords = 0;
  uint32_t freeHeads = 0;
  std::vector<ByteBodyNote> byteBodies;
  std::vector<uint32_t> rtEntries;
  Layout(const IkModel &m, const IkWriteOptions &o) : model(m), options(o) {}
};

// Rounds up to a multiple: 10 to a multiple of 4 gives 12, and 12 stays 12.
uint32_t roundUp(uint32_t v, uint32_t to) { return (v + to - 1) / to * to; }

uint32_t bodyBytes(const IkObject &o) { return o.pointers ? 4 * (uint32_t)o.slots.size() : (uint32_t)o.bytes.size(); }

// The room an inline body takes, including the size word in front of an extended one. assignAreas
// sums it and assignAddresses steps by it, so both must use this one function; the sums are
// divided by 4, which needs whole words.
uint32_t inlineBodyBytes(uint32_t bytes) { return (uint32_t)bodyAllocationSize(bytes); }

// Answers 0, not -1, for a class without a format, so that the flag tests in writeObjects simply
// find no bits set.
int32_t classFormat(const IkModel &model, IkOop klass) {
  const IkObject &c = ikObject(model, klass);
  if (!c.pointers || c.slots.size() < 3 || !ikIsSmallInteger(c.slots[2])) return 0;
  return ikSmallIntegerValue(c.slots[2]);
}

// Decides space, body kind and segment before any address exists. Old objects are collected first,
// because their number sets each segment's share.
void classify(Layout &l) {
  const IkModel &m = l.model;
  size_t n = m.objects.size();
  l.place.resize(n);
  std::vector<uint32_t> old;
  for (uint32_t i = 0; i < n; i++) {
    const IkObject &o = m.objects[i];
    Placement &p = l.place[i];
    p.byteSize = bodyBytes(o);
    if (l.options.newObjects && o.role == IkRoleProcess) p.space = SpaceNew;
    else if (l.options.perm && o.role == IkRoleCompiled) p.space = SpacePerm;
    else p.space = SpaceOld;
    // Pointer bodies and empty ones stay inline. The large limit is tested first: with largeBodies
    // 1000 and fixedBodies 100, a body of 5000 bytes goes to large space, one of 500 to fixed
    // space and one of 50 stays inline.
    if (!o.pointers && p.byteSize > 0) {
      if (l.options.largeBodies && p.byteSize >= l.options.largeBodies) p.body = BodyLarge;
      else if (l.options.fixedBodies && p.byteSize >= l.options.fixedBodies) p.body = BodyFixed;
    }
    if (p.space == SpaceNew) l.newObjects.push_back(i);
    else if (p.space == SpacePerm) l.permObjects.push_back(i);
    else old.push_back(i);
    if (p.body == BodyLarge) l.largeObjects.push_back(i);
    if (p.body == BodyFixed) l.fixedObjects.push_back(i);
  }
  uint32_t count = std::max<uint32_t>(1, l.options.oldSegments);
  l.segments.resize(count);
  for (size_t j = 0; j < old.size(); j++) {
    // Splits the old objects into even runs in model order: 10 objects over 3 segments give runs
    // of 4, 3 and 3. With fewer objects than segments some segments stay empty.
    uint32_t seg = (uint32_t)(j * count / old.size());
    l.place[old[j]].segment = seg;
    l.segments[seg].objects.push_back(old[j]);
  }
}

uint32_t inlineWords(const Layout &l, const std::vector<uint32_t> &objects) {
  uint64_t bytes = 0;
  for (uint32_t i : objects) {
    const Placement &p = l.place[i];
    if (p.body == BodyInline) bytes += inlineBodyBytes(p.byteSize);
  }
  return (uint32_t)(bytes / 4);
}

// In new space each header stands directly before its inline body, so one sum covers both; the
// other spaces keep headers in a table of their own.
uint32_t newSpaceBytes(const Layout &l) {
  uint32_t bytes = 0;
  for (uint32_t i : l.newObjects) {
    const Placement &p = l.place[i];
    bytes += 12 + (p.body == BodyInline ? inlineBodyBytes(p.byteSize) : 0);
  }
  return bytes;
}

// One word for the size in front of the body, then the body rounded up to words: 10 bytes take 1 +
// 3 words.
uint32_t largeChunkWords(uint32_t bytes) { return (bytes + 3) / 4 + 1; }
// Leaves at least two bytes behind the body: 12 bytes take 5 words here, but 4 in large space.
uint32_t fixedChunkWords(uint32_t bytes) { return (bytes + 5) / 4 + 1; }

// A chunk area at a (large or fixed space): owned chunks from its bottom, the
// descriptor table (one per object plus the extra ones) below its top, at
// least minimumWords in all with slack words to spare; answers its end.
uint32_t layOutChunkArea(Layout &l, const std::vector<uint32_t> &objects, uint32_t (*chunkWords)(uint32_t),
                         uint32_t extraDescriptors, uint32_t minimumWords, uint32_t slack, uint32_t a,
                         uint32_t &area, Area &data, uint32_t &tableTop, Area &table, uint32_t &ownedWords) {
  // Adds to ownedWords, which must be 0 on entry. A space without objects gets no descriptors, yet
  // still takes its minimum address range.
  for (uint32_t i : objects) ownedWords += chunkWords(l.place[i].byteSize);
  uint32_t descriptors = objects.empty() ? 0 : (uint32_t)objects.size() + extraDescriptors;
  uint32_t words = std::max(minimumWords, ownedWords + descriptors * 5 + slack);
  area = a;
  data.base = a;
  // Storage is made for the owned chunks and the table alone; the free stretch between them exists
  // just as addresses.
  data.words.assign(ownedWords, 0);
  // The table ends exactly at the area's end. With 3 descriptors its base lies 40 bytes below
  // tableTop, the address of the highest descriptor.
  tableTop = a + 4 * words - DescriptorBytes;
  table.base = tableTop + DescriptorBytes - DescriptorBytes * descriptors;
  table.words.assign(descriptors * 5, 0);
  return a + 4 * words;
}

// Stored addresses of every space, in boot-block order.
void assignAreas(Layout &l) {
  uint32_t newBytes = newSpaceBytes(l);
  // Each survivor must hold the saved new objects. Beyond the default 61440 bytes both grow, and
  // every later space moves up.
  uint32_t survivorWords = std::max(SurvivorBytes / 4, newBytes / 4);
  // The default sizes put survivor A at 0x100AA000.
  uint32_t a = BootBlockBase + CodeCacheBytes + StackZoneBytes;
  l.survivorLow = a;
  l.past.base = a;
  l.past.words.assign(newBytes / 4, 0);
  a += 4 * survivorWords + 4;           // survivor A and its spare word
  a += 4 * survivorWords + 4;           // survivor B
  a += EdenBytes + 4;                   // eden
  a += 36;                              // perm's segment descriptor room

  uint32_t permDataWords = inlineWords(l, l.permObjects);
  uint32_t permTableBytes = 12 * (uint32_t)l.permObjects.size();
  l.permDataBytes = permDataWords * 4;
  l.permData.base = a;
  l.permData.words.assign(permDataWords, 0);
  l.permTable.base = a + 4 * permDataWords;
  l.permTable.words.assign(permTableBytes / 4, 0);
  // The whole sum is the condition, as + binds tighter than ?:. An empty perm space takes no room
  // here; otherwise two spare words follow its table.
  uint32_t permAreaWords = permDataWords + permTableBytes / 4 ? permDataWords + permTableBytes / 4 + 2 : 0;
  a += 4 * permAreaWords;

  // The extra descriptor is for the free chunk behind the owned ones.
  a = layOutChunkArea(l, l.largeObjects, largeChunkWords, 1, LargeBytes / 4, 5000, a, l.largeArea, l.largeData,
                      l.largeTableTop, l.largeTable, l.largeOwnedWords);

  a += 36;                              // the fixed segment's descriptor
  // Two extra descriptors: the marker chunk that writeChunks puts first and the free chunk at the
  // end.
  a = layOutChunkArea(l, l.fixedObjects, fixedChunkWords, 2, FixedBytes / 4, 16, a, l.fixedArea, l.fixedData,
                      l.fixedTableTop, l.fixedTable, l.fixedOwnedWords);

  for (size_t s = 0; s < l.segments.size(); s++) {
    Segment &seg = l.segments[s];
    uint32_t dataWords = inlineWords(l, seg.objects) + (s == 0 ? FreeHeadsWords : 0);
    seg.dataStart = a + 36;
    seg.dataBytes = dataWords * 4;
    seg.tableStart = seg.dataStart + seg.dataBytes;
    seg.tableBytes = 12 * (uint32_t)seg.objects.size();
    seg.data.base = seg.dataStart;
    seg.data.words.assign(dataWords, 0);
    seg.table.base = seg.tableStart;
    seg.table.words.assign(seg.tableBytes / 4, 0);
    // The next segment starts on a multiple of 4096, at least SegmentGap bytes beyond this table.
    a = roundUp(seg.tableStart + seg.tableBytes + 8 + SegmentGap, 4096);
  }
}

// Header and body addresses of every object.
void assignAddresses(Layout &l) {
  // The walks below must take objects in the same lists and sizes that assignAreas counted, or
  // Area::put would write outside the reserved words.
  uint32_t cursor = l.past.base;
  for (uint32_t i : l.newObjects) {
    Placement &p = l.place[i];
    p.header = cursor;
    cursor += 12;
    if (p.body == BodyInline && p.byteSize > 0) {
      // A body longer than SizeInlineMax has its size in the word before it, so its address skips
      // that word. writeObjects tests the same limit when it fills the word in.
      p.dataPtr = cursor + (p.byteSize > SizeInlineMax ? 4 : 0);
      cursor += inlineBodyBytes(p.byteSize);
    }
  }
  uint32_t data = l.permData.base, table = l.permTable.base;
  for (uint32_t i : l.permObjects) {
    Placement &p = l.place[i];
    p.header = table;
    table += 12;
    if (p.body == BodyInline && p.byteSize > 0) {
      p.dataPtr = data + (p.byteSize > SizeInlineMax ? 4 : 0);
      data += inlineBodyBytes(p.byteSize);
    }
  }
  for (size_t s = 0; s < l.segments.size(); s++) {
    Segment &seg = l.segments[s];
    data = seg.dataStart;
    table = seg.tableStart;
    for (uint32_t i : seg.objects) {
      Placement &p = l.place[i];
      p.header = table;
      table += 12;
      if (p.body == BodyInline && p.byteSize > 0) {
        p.dataPtr = data + (p.byteSize > SizeInlineMax ? 4 : 0);
        data += inlineBodyBytes(p.byteSize);
      }
    }
    // Behind the last inline body of the first segment the cursor has reached the words reserved
    // for the free-list heads.
    if (s == 0) l.freeHeads = data;
  }
  // Sets body addresses alone: the headers of these objects were placed above with their own
  // space. The skipped first word of each chunk takes the body's size.
  uint32_t chunk = l.largeData.base;
  for (uint32_t i : l.largeObjects) {
    l.place[i].dataPtr = chunk + 4;
    chunk += 4 * largeChunkWords(l.place[i].byteSize);
  }
  chunk = l.fixedData.base;
  for (uint32_t i : l.fixedObjects) {
    l.place[i].dataPtr = chunk + 4;
    chunk += 4 * fixedChunkWords(l.place[i].byteSize);
  }
}

// Turns a model reference into the address of the object's header; a value that is not an object
// reference is stored unchanged.
uint32_t addressOf(const Layout &l, IkOop v) { return ikIsObject(v) ? l.place[ikIndex(v)].header : v; }

bool isNewRef(const Layout &l, IkOop v) { return ikIsObject(v) && l.place[ikIndex(v)].space == SpaceNew; }

// Lists each object outside new space whose class or slots refer into new space, once however many
// such references it has. It stores header addresses, so it must follow assignAddresses. Without
// the newObjects option the list stays empty.
void findRtEntries(Layout &l) {
  for (uint32_t i = 0; i < l.model.objects.size(); i++) {
    Placement &p = l.place[i];
    if (p.space == SpaceNew) continue;
    const IkObject &o = l.model.objects[i];
    bool refers = isNewRef(l, o.klass);
    if (o.pointers)
      for (IkOop v : o.slots) refers = refers || isNewRef(l, v);
    if (refers) {
      p.inRt = true;
      l.rtEntries.push_back(p.header);
    }
  }
}

// The body kind is tested before the space, because a large or fixed body lies apart from its
// header.
Area &dataAreaFor(Layout &l, const Placement &p) {
  if (p.body == BodyLarge) return l.largeData;
  if (p.body == BodyFixed) return l.fixedData;
  if (p.space == SpaceNew) return l.past;
  if (p.space == SpacePerm) return l.permData;
  return l.segments[p.segment].data;
}

Area &headerAreaFor(Layout &l, const Placement &p) {
  if (p.space == SpaceNew) return l.past;
  if (p.space == SpacePerm) return l.permTable;
  return l.segments[p.segment].table;
}

// Matters for foreign byte order alone. Classes are compared by identity with the registry, so an
// instance of a subclass counts as plain bytes.
ByteKind byteKindOf(const Layout &l, IkOop klass) {
  const IkOop *r = l.model.registry;
  if (klass == r[32]) return BytesDouble;
  if (klass == r[9]) return BytesFloat;
  if (klass == r[29] || klass == r[30]) return BytesTwoByte;
  return BytesPlain;
}

// Writes header and body of each object into the words that the addresses select. inRt must be
// settled by now, since it becomes a header flag and rtEntries becomes the Rt Array's contents.
void writeObjects(Layout &l) {
  const IkModel &m = l.model;
  IkOop rtArray = m.registry[31];
  for (uint32_t i = 0; i < m.objects.size(); i++) {
    const IkObject &o = m.objects[i];
    Placement &p = l.place[i];
    // The size field holds the byte size itself up to SizeInlineMax; otherwise a code says where
    // the body is, and the true size goes in the word before it.
    uint32_t code = p.body == BodyLarge ? SizeLarge
                    : p.body == BodyFixed ? SizeFixed
                    : p.byteSize > SizeInlineMax ? SizeExtended
                                                 : p.byteSize;
    uint32_t flags = o.hash | code << FlagSizeShift;
    if (o.pointers) {
      flags |= FlagHasPtrs;
      int32_t format = classFormat(m, o.klass);
      if (format & (FormatWeak | FormatEphemeron)) flags |= FlagIsGCSpecial;
      // Holds for a format with bits 14 and 16 set and bits 12 and 15 clear; bit 13 is not looked
      // at.
      if ((format & 0x1D000) == 0x14000) flags |= FlagIsGCSpecial | FlagEphemeronNotWeak;
    }
    if (o.immutable) flags |= FlagIsImmutable;
    if (p.inRt) flags |= FlagInRt;
    if (p.space == SpacePerm) flags |= FlagIsMarked;
    Area &h = headerAreaFor(l, p);
    h.put(p.header, p.dataPtr);
    h.put(p.header + 4, addressOf(l, o.klass));
    h.put(p.header + 8, flags);
    if (p.byteSize == 0) continue;
    Area &d = dataAreaFor(l, p);
    if (code > SizeInlineMax) d.put(p.dataPtr - 4, p.byteSize);
    if (o.pointers) {
      for (size_t k = 0; k < o.slots.size(); k++) {
        uint32_t v = addressOf(l, o.slots[k]);
        // The Rt Array's own slots are replaced: 3 entries fill slots 0 to 2, and the rest become
        // zero words rather than references to nil.
        if (ikRef(i) == rtArray) v = k < l.rtEntries.size() ? l.rtEntries[k] : 0;
        d.put(p.dataPtr + 4 * (uint32_t)k, v);
      }
    } else {
      uint32_t words = (p.byteSize + 3) / 4;
      for (uint32_t k = 0; k < words; k++) {
        uint8_t b[4] = {0, 0, 0, 0};
        // The last word is padded with zero bytes: 5 bytes make two words, the second with one
        // byte of content.
        for (uint32_t j = 0; j < 4 && 4 * k + j < p.byteSize; j++) b[j] = o.bytes[4 * k + j];
        d.put(p.dataPtr + 4 * k, ikGet32(b));
      }
      l.byteBodies.push_back({&d, p.dataPtr, words, byteKindOf(l, o.klass)});
    }
  }
  // The saved free-list heads: one free tree chunk that is also the tree's root.
  Area &d = l.segments[0].data;
  // The first word comes to 70 * 4 + 3 = 283. The sixth word holds the chunk's own address, which
  // makes it the root; the remaining words keep their initial 0.
  d.put(l.freeHeads, FreeHeadsWords * 4 + 3);
  d.put(l.freeHeads + 20, l.freeHeads);
}

// Chunk tables: descriptors {prev, next, owner, body, size} in chunk order,
// downwards from the top (large space, as its allocation grows the table) or
// upwards from the lowest (fixed space, whose first descriptor, written
// first, tells a reader how many descriptors the segment has).
void writeChunkTable(Area &table, bool upwards, const std::vector<uint32_t> &owners,
                     const std::vector<uint32_t> &bodies, const std::vector<uint32_t> &sizes) {
  // The three vectors have equal length and at least one entry; with none, the downward start
  // address would fall below the table.
  uint32_t n = (uint32_t)owners.size();
  int32_t step = upwards ? (int32_t)DescriptorBytes : -(int32_t)DescriptorBytes;
  uint32_t first = upwards ? table.base : table.base + DescriptorBytes * (n - 1);
  for (uint32_t i = 0; i < n; i++) {
    // Downwards with 3 descriptors and a table at 1000, the order is 1040, 1020, 1000; the one at
    // 1020 has 1040 as prev and 1000 as next. A 0 ends the chain on either side.
    uint32_t d = first + step * (int32_t)i;
    table.put(d, i == 0 ? 0 : d - step);
    table.put(d + 4, i + 1 == n ? 0 : d + step);
    table.put(d + 8, owners[i]);
    table.put(d + 12, bodies[i]);
    table.put(d + 16, sizes[i]);
  }
}

// Appends a descriptor per owned chunk, then the free rest of the area up to
// its table.
void addOwnedChunks(const Layout &l, const std::vector<uint32_t> &objects, uint32_t (*chunkWords)(uint32_t),
                    uint32_t dataBase, uint32_t ownedWords, uint32_t tableBase, std::vector<uint32_t> &owners,
                    std::vector<uint32_t> &bodies, std::vector<uint32_t> &sizes) {
  for (uint32_t i : objects) {
    owners.push_back(l.place[i].header);
    // A chunk starts at its size word, one word before the address the object's header holds.
    bodies.push_back(l.place[i].dataPtr - 4);
    sizes.push_back(chunkWords(l.place[i].byteSize));
  }
  uint32_t rest = dataBase + 4 * ownedWords;
  // Owner 0 marks the free chunk. If it starts at 0x1020 and the table at 0x1100, its size is 0xE0
  // / 4 = 56 words.
  owners.push_back(0);
  bodies.push_back(rest);
  sizes.push_back((tableBase - rest) / 4);
}

// A space without objects has a table of no words, so it must be skipped: even its free chunk
// would have no descriptor to go in.
void writeChunks(Layout &l) {
  if (!l.largeObjects.empty()) {
    std::vector<uint32_t> owners, bodies, sizes;
    addOwnedChunks(l, l.largeObjects, largeChunkWords, l.largeData.base, l.largeOwnedWords, l.largeTable.base, owners,
                   bodies, sizes);
    writeChunkTable(l.largeTable, false, owners, bodies, sizes);
  }
  if (!l.fixedObjects.empty()) {
    // A first chunk of no words stands for the segment in the stored tables:
    // its owner carries the descriptor count, which no owned chunk could.
    std::vector<uint32_t> owners{(uint32_t)smallIntegerOop((int32_t)l.fixedObjects.size() + 3)}, bodies{l.fixedData.base},
        sizes{0};
    addOwnedChunks(l, l.fixedObjects, fixedChunkWords, l.fixedData.base, l.fixedOwnedWords, l.fixedTable.base, owners,
                   bodies, sizes);
    writeChunkTable(l.fixedTable, true, owners, bodies, sizes);
    // The marker's next word names the next segment's stored table; this is
    // the only segment.
    l.fixedTable.put(l.fixedTable.base + 4, 0);
  }
}

void appendArea(std::vector<uint8_t> &out, const Area &a) {
  size_t at = out.size();
  out.resize(at + 4 * a.words.size());
  for (size_t i = 0; i < a.words.size(); i++) ikPut32(&out[at + 4 * i], a.words[i]);
}

// Foreign byte order: every word swapped, byte bodies stored so that the
// loader's swap and its restoration of byte objects give them back.
void swapAreas(Layout &l, std::vector<Area *> areas) {
  // Swaps every word first, including headers and the size words before bodies; the loop over the
  // notes then corrects just the byte contents.
  for (Area *a : areas)
    for (uint32_t &w : a->words) w = ikSwap32(w);
  for (const ByteBodyNote &b : l.byteBodies) {
    uint32_t *w = &b.area->words[(b.addr - b.area->base) / 4];
    switch (b.kind) {
    case BytesPlain:
      // A second swap restores the original order, so plain bytes are stored as they are.
      for (uint32_t k = 0; k < b.words; k++) w[k] = ikSwap32(w[k]);
      break;
    case BytesDouble:
      // Exchanging the two swapped words leaves the eight bytes of a Double fully reversed. A
      // Float is one number per word and needs no more than the first swap.
      if (b.words == 2) std::swap(w[0], w[1]);
      break;
    case BytesFloat:
      break;
    case BytesTwoByte:
      // After the word swap, bytes 0 1 2 3 stand as 3 2 1 0; the rotation makes them 1 0 3 2, so
      // each two-byte character is swapped in its place.
      for (uint32_t k = 0; k < b.words; k++) w[k] = ikRotate16(w[k]);
      break;
    }
  }
}

// Copies at most `width` bytes and no closing NUL; the rest of the field keeps the zeros from
// writeHeader's memset.
void putText(uint8_t *header, uint32_t at, const char *text, size_t width) {
  memcpy(header + at, text, std::min(strlen(text), width));
}

void writeHeader(const Layout &l, uint8_t *h) {
  memset(h, 0, IkHeaderBytes);
  // Lets a shell run the image as a script, which starts tesquan with the image's own path and the
  // arguments passed on.
  putText(h, IkHdrLauncher, "#!/bin/sh\nexec tesquan \"$0\" \"$@\"\n", 36);
  putText(h, IkHdrMagic, "ZOKA", 4);
  h[IkHdrFormat] = IkImageFormat;
  h[IkHdrMinor] = IkImageMinor;
  h[IkHdrLoadPolicy] = l.options.loadPolicy;
  h[IkHdrCompressed] = l.options.gzip ? 1 : 0;
  h[IkHdrByteOrder] = 0x01;
  h[IkHdrNoHerald] = 1;
  putText(h, IkHdrImageRelease, "TQK1", 4);
  h[IkHdrEngineRelease] = 72;
  h[IkHdrEngineRelease + 1] = 47;
  h[IkHdrEngineRelease + 2] = 73;
  h[IkHdrEngineRelease + 3] = 0x90;
  ikPut32(h + IkHdrSurvivorLow, l.survivorLow);
  ikPut32(h + IkHdrPastStart, l.past.base);
  ikPut32(h + IkHdrNewBytes, 4 * (uint32_t)l.past.words.size());
  ikPut32(h + IkHdrLargeData, l.largeArea);
  // Counts the owned chunks alone, as the free rest of the area is not in the file. The fixed
  // space is recorded the same way below.
  ikPut32(h + IkHdrLargeDataBytes, 4 * l.largeOwnedWords);
  // Without large objects there is no stored table, so the field names the place of the highest
  // descriptor instead.
  ikPut32(h + IkHdrLargeTable, l.largeObjects.empty() ? l.largeTableTop : l.largeTable.base);
  ikPut32(h + IkHdrLargeTableBytes, 4 * (uint32_t)l.largeTable.words.size());
  const Segment &first = l.segments[0];
  uint32_t dataBytes = 0, tableBytes = 0;
  // The header holds the first segment's addresses but the sizes of all segments together; with
  // several segments, ikLayoutImage stores a row for each in the body.
  for (const Segment &s : l.segments) dataBytes += s.dataBytes, tableBytes += s.tableBytes;
  ikPut32(h + IkHdrOldData, first.dataStart);
  ikPut32(h + IkHdrOldDataBytes, dataBytes);
  ikPut32(h + IkHdrOldTable, first.tableStart);
  ikPut32(h + IkHdrOldTableBytes, tableBytes);
  ikPut32(h + IkHdrOldSegmentsLess1, (uint32_t)l.segments.size() - 1);
  ikPut32(h + IkHdrRegistry, l.place[ikIndex(l.model.registryArray)].header);
  ikPut32(h + IkHdrKnownSlots, 64);
  ikPut32(h + IkHdrFreeListHeads, l.freeHeads);
  ikPut32(h + IkHdrFreeBlocks, 1);
  ikPut32(h + IkHdrFreeWords, FreeHeadsWords);
  ikPut32(h + IkHdrHashSeed, l.model.hashSeed);
  for (uint32_t f : {IkHdrEdenFactor, IkHdrSurvivorFactor, IkHdrLargeFactor, IkHdrStackFactor, IkHdrCodeCacheFactor,
                     IkHdrFixedFactor})
    ikPut32(h + f, 10000);
  // 8 MB of old-space headroom instead of the engine's 1 MB: an ordinary
  // program runs without growing old space, and a churning one collects
  // seldom.
  ikPut32(h + IkHdrHeadroomFactor, 80000);
  ikPut32(h + IkHdrPermData, l.permData.base);
  ikPut32(h + IkHdrPermDataBytes, l.permDataBytes);
  ikPut32(h + IkHdrPermTable, l.permTable.base);
  ikPut32(h + IkHdrPermTableBytes, 4 * (uint32_t)l.permTable.words.size());
  ikPut32(h + IkHdrKept200, IkKept200Value);
  ikPut32(h + IkHdrFixedData, l.fixedArea);
  ikPut32(h + IkHdrFixedDataBytes, 4 * l.fixedOwnedWords);
  ikPut32(h + IkHdrFixedTable, l.fixedObjects.empty() ? l.fixedTableTop : l.fixedTable.base);
  ikPut32(h + IkHdrFixedTableBytes, 4 * (uint32_t)l.fixedTable.words.size());
  putText(h, IkHdrHeraldText, "Tesquan", 100);
  h[IkHdrHeraldMark] = 'D';
  // The notice: 67 characters ending in a newline, then NUL.
  std::string notice = "Tesquan image kit: an image built from class files";
  // Pads with blanks, or cuts, to 66 characters, so that the newline is always the 67th.
  notice.resize(66, ' ');
  putText(h, IkHdrNotice, (notice + "\n").c_str(), 67);
  if (l.options.foreignByteOrder) {
    h[IkHdrByteOrder] = 0;
    // Swaps just the listed word fields; texts and single-byte fields keep their order.
    for (uint32_t i = 0; i < ikHeaderWordFieldCount; i++)
      ikPut32(h + ikHeaderWordFields[i], ikSwap32(ikGet32(h + ikHeaderWordFields[i])));
  }
  // Comes last, because the sum is taken over the header as stored, with its fields already
  // swapped for foreign byte order.
  ikPut32(h + IkHdrChecksum, ikHeaderChecksum(h));
}

}  // namespace

// Runs the steps in the one order that works: placements, areas, addresses, Rt entries, then
// contents and chunk tables, and only then byte swapping and serialising. `image` is first changed
// after the last step that can fail, so an error leaves it as it was.
bool ikLayoutImage(const IkModel &model, const IkWriteOptions &options, std::vector<uint8_t> &image,
                   std::string &error) {
  if (model.registryArray == IkNil) {
    error = "the model is not finished";
    return false;
  }
  if (options.loadPolicy > 2) {
    error = "load policy must be 0, 1 or 2";
    return false;
  }
  if (options.oldSegments < 1 || options.oldSegments > 64) {
    error = "the number of old segments must be 1 to 64";
    return false;
  }
  Layout l(model, options);
  classify(l);
  assignAreas(l);
  assignAddresses(l);
  findRtEntries(l);
  // Must be tested before writeObjects, which would silently drop the entries that do not fit.
  if (l.rtEntries.size() > ikObject(model, model.registry[31]).slots.size()) {
    error = "the Rt storage is too small for the objects that refer to new objects";
    return false;
  }
  writeObjects(l);
  writeChunks(l);
  std::vector<Area *> areas{&l.permData, &l.permTable, &l.past, &l.largeData, &l.largeTable, &l.fixedData,
                            &l.fixedTable};
  // Pointers into l.segments are taken here, so the vector keeps its size from now on.
  for (Segment &s : l.segments) areas.push_back(&s.data), areas.push_back(&s.table);
  if (options.foreignByteOrder) swapAreas(l, areas);

  std::vector<uint8_t> body;
  for (Area *a : {&l.permData, &l.permTable, &l.past, &l.largeData, &l.largeTable, &l.fixedData, &l.fixedTable})
    appendArea(body, *a);
  // The file keeps the data of all segments together and their tables together, with the rows
  // between them, while in the address space each table directly follows its own data.
  for (Segment &s : l.segments) appendArea(body, s.data);
  // One row of four words per segment, left out for a single segment, which the header describes
  // fully. The rows are not among the swapped areas, so they are swapped here.
  if (l.segments.size() > 1) {
    Area rows;
    for (Segment &s : l.segments)
      for (uint32_t w : {s.dataStart, s.dataBytes, s.tableStart, s.tableBytes})
        rows.words.push_back(options.foreignByteOrder ? ikSwap32(w) : w);
    appendArea(body, rows);
  }
  for (Segment &s : l.segments) appendArea(body, s.table);
  // Compresses the body alone; the header stays plain, and its IkHdrCompressed byte tells a reader
  // which form follows.
  if (options.gzip && !ikGzip(body, error)) return false;
  image.assign(IkHeaderBytes, 0);
  writeHeader(l, image.data());
  image.insert(image.end(), body.begin(), body.end());
  return true;
}
