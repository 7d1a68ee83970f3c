// Validating an image: the header, the stored spaces, every header and oop,
// class formats against sizes, method dictionaries and method headers, the
// scheduler's first process, the free-list heads and the Rt.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>
#include "ikCheck.h"
#include "ikImage.h"
#include "ikParse.h"
#include "../../src/mman/mmObject.h"

namespace {

// Tells which table or area a header was found in. The body may lie elsewhere, for instance in
// large or fixed data, so checkObject tests the body's place separately.
enum Space { SpaceNew, SpacePerm, SpaceOld };

// Arguments a selector takes: keywords count their colons, binary
// selectors take one, unary ones none.
int selectorArity(const std::vector<uint8_t> &s) {
  // An empty selector answers -1, on which the callers skip their comparison. By the rules below,
  // "at:put:" takes 2 arguments, "+" takes 1 and "size" takes 0.
  if (s.empty()) return -1;
  if (!isalpha(s[0]) && s[0] != '_') return 1;
  return (int)std::count(s.begin(), s.end(), ':');
}

// One contiguous run of stored addresses and its contents: the word at address addr is words[(addr
// - base) / 4]. Addresses are those the image was saved with, not places in the file.
struct Area {
  const char *name;
  bool old = false;   // an old segment's data
  uint32_t base = 0;
  std::vector<uint32_t> words;
  explicit Area(const char *n, bool isOld = false) : name(n), old(isOld) {}
  // Computed in 64 bits, so that an area reaching up to the 4 GB border has an end above its base
  // instead of wrapping to a small number.
  uint64_t end() const { return base + 4ull * words.size(); }
  bool holds(uint32_t addr, uint64_t bytes) const { return addr >= base && addr + bytes <= (uint64_t)end(); }
};

// The three words of a 12-byte object header, and where it was found. A klass of 0 marks a free
// header; in old space its dataPtr is then the link to the next free one.
struct Header {
  uint32_t dataPtr, klass, flags;
  Space space;
};

// Carries the image and the findings from step to step. The steps depend on one another: areas are
// filled before headers are collected, the registry is set before objects are checked, and the Rt
// and free lists leave tables that later checks read. Each step answers false with its message in
// error, and ikCheckImage stops there.
struct Checker {
  std::string error;
  const uint8_t *h = nullptr;
  // A private copy, because readHeader swaps the word fields of a foreign header in place; field()
  // then reads the same way for either byte order.
  uint8_t hdr[IkHeaderBytes];
  bool foreign = false;
  Area permData{"perm data"}, permTable{"perm table"}, past{"saved new objects"}, largeData{"large data"},
      largeTable{"large table"}, fixedData{"fixed data"}, fixedTable{"fixed table"};
  std::vector<Area> oldData, oldTables;
  std::unordered_map<uint32_t, Header> objects;
  // Header addresses in the order they were found. Walks use this rather than the hash map, so the
  // same image gives the same first error each time.
  std::vector<uint32_t> order;
  uint32_t registry = 0;
  uint32_t metaclass = 0;
  uint32_t rtArray = 0;
  // Filled by checkFreeLists and read by checkOldDataCoverage, which must therefore run after it.
  std::map<uint32_t, uint32_t> freeChunks;   // old-data chunk address -> words
  // Filled when checkObject meets the Rt storage. Other objects are tested against it, so the Rt
  // storage has to be checked before them.
  std::unordered_map<uint32_t, bool> rtListed;
  // The key ends with one extra byte, 0 or 1, for the character width, so a one-byte and a
  // two-byte Symbol with equal bytes stay apart.
  std::map<std::string, uint32_t> symbols;   // text (and width) -> Symbol

  bool fail(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
  uint32_t field(uint32_t at) const { return ikGet32(hdr + at); }
  const Area *areaOf(uint32_t addr, uint64_t bytes) const;
  bool word(uint32_t addr, uint32_t &out) const;
  // Answers 0 for an address that is unaligned or not stored. A stored 0 looks the same, so code
  // that must tell the two apart calls word() instead.
  uint32_t wordAt(uint32_t addr) const {
    uint32_t w = 0;
    word(addr, w);
    return w;
  }
  std::string describe(uint32_t oop) const;
  std::string className(uint32_t klass, int depth = 0) const;
  uint32_t byteSizeOf(const Header &o) const;
  uint32_t slotAt(uint32_t oop, uint32_t index) const;
  uint32_t slotCountOf(uint32_t oop) const;
  // True for a free header as well, since those are collected too; whoever needs a live object
  // also tests that klass is not 0.
  bool isObject(uint32_t oop) const { return (oop & 3) == 0 && oop != 0 && objects.count(oop); }
  uint32_t classOf(uint32_t oop) const;
  std::vector<uint8_t> bytesOf(uint32_t oop) const;

  bool readHeader(const std::vector<uint8_t> &file, std::vector<uint8_t> &body);
  bool splitBody(const std::vector<uint8_t> &body);
  bool collectHeaders();
  bool placeFixedChunks();
  void restoreByteOrder();
  bool checkObject(uint32_t oop);
  bool checkByteValue(uint32_t oop, uint32_t bytes);
  bool checkRegistry();
  bool checkClassesAndMethods();
  bool checkMethod(uint32_t method, uint32_t selector, const std::string &where, bool contextClass);
  bool checkCode(uint32_t method, const IkMethodHeader &mh, const std::string &where, bool contextClass, int depth);
  bool checkScheduler();
  bool checkStandardClasses();
  bool checkFreeLists();
  bool checkOldDataCoverage();
  bool checkFreeChains();
  bool checkChunks(const Area &data, const Area &table, uint32_t code, const char *what);
};

// Answers false in each case so that a check can end with "return fail(...)". The message is cut
// at 511 characters and replaces an earlier one.
bool Checker::fail(const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  error = buf;
  return false;
}

// The whole range has to lie within a single area: a body that starts in one area and ends in the
// next finds none, even if their addresses touch.
const Area *Checker::areaOf(uint32_t addr, uint64_t bytes) const {
  for (const Area *a : {&permData, &permTable, &past, &largeData, &largeTable, &fixedData, &fixedTable})
    if (a->holds(addr, bytes)) return a;
  for (const Area &a : oldData)
    if (a.holds(addr, bytes)) return &a;
  for (const Area &a : oldTables)
    if (a.holds(addr, bytes)) return &a;
  return nullptr;
}

bool Checker::word(uint32_t addr, uint32_t &out) const {
  const Area *a = (addr & 3) ? nullptr : areaOf(addr, 4);
  if (!a) return false;
  out = a->words[(addr - a->base) / 4];
  return true;
}

// Small sizes stand in the flags; larger codes mean that the size is in the word just before the
// body. If that word is not stored the answer is 0, so checkObject tests for its presence itself.
uint32_t Checker::byteSizeOf(const Header &o) const {
  uint32_t code = (o.flags & FlagSizeMask) >> FlagSizeShift;
  return code <= SizeInlineMax ? code : wordAt(o.dataPtr - 4);
}

// Slots of an object whose body lies in a stored area (0 otherwise, so that
// no walk runs over a damaged size).
uint32_t Checker::slotCountOf(uint32_t oop) const {
  auto it = objects.find(oop);
  if (it == objects.end()) return 0;
  uint32_t bytes = byteSizeOf(it->second);
  if (bytes && !areaOf(it->second.dataPtr, (bytes + 3) & ~3ull)) return 0;
  // A partly filled last word counts as a slot: 5 bytes make 2 slots.
  return (bytes + 3) / 4;
}

// Answers 0 for an unknown object or an index past the end. Since 0 is never an object here, calls
// can be nested, as in slotAt(slotAt(registry, s), ClassFormatSlot), without a test at each stage;
// the final test then fails on the 0.
uint32_t Checker::slotAt(uint32_t oop, uint32_t index) const {
  auto it = objects.find(oop);
  if (it == objects.end() || index >= slotCountOf(oop)) return 0;
  return wordAt(it->second.dataPtr + 4 * index);
}

uint32_t Checker::classOf(uint32_t oop) const {
  auto it = objects.find(oop);
  return it == objects.end() ? 0 : it->second.klass;
}

// Empty for a pointer object, an unknown one or one whose body is not stored. Bytes come out
// lowest first within each word: 0x64636261 gives "abcd". In a foreign image this holds only once
// restoreByteOrder has run.
std::vector<uint8_t> Checker::bytesOf(uint32_t oop) const {
  std::vector<uint8_t> out;
  auto it = objects.find(oop);
  if (it == objects.end() || (it->second.flags & FlagHasPtrs)) return out;
  uint32_t n = byteSizeOf(it->second);
  if (n && !areaOf(it->second.dataPtr, (n + 3) & ~3ull)) return out;
  for (uint32_t i = 0; i < n; i++) out.push_back((uint8_t)(wordAt(it->second.dataPtr + (i & ~3u)) >> 8 * (i & 3)));
  return out;
}

// Used for messages about damaged images, so it must end on any input: depth stops a chain of
// objects that name each other as instance, and "?" stands for whatever cannot be named. Slot 3 is
// taken as the name if it is a byte object of 1 to 99 bytes.
std::string Checker::className(uint32_t klass, int depth) const {
  if (!isObject(klass) || depth > 2) return "?";
  uint32_t name = slotAt(klass, 3);
  if (isObject(name) && !(objects.at(name).flags & FlagHasPtrs)) {
    std::vector<uint8_t> b = bytesOf(name);
    if (!b.empty() && b.size() < 100) return std::string(b.begin(), b.end());
  }
  // A metaclass: name its instance.
  uint32_t n = slotCountOf(klass);
  for (uint32_t i = 3; i < n; i++) {
    uint32_t v = slotAt(klass, i);
    if (isObject(v) && classOf(v) == klass) return className(v, depth + 1) + " class";
  }
  return "?";
}

std::string Checker::describe(uint32_t oop) const {
  char buf[64];
  snprintf(buf, sizeof buf, "object 0x%08x", oop);
  std::string s = buf;
  if (isObject(oop)) s += " (a " + className(classOf(oop)) + ")";
  return s;
}

// The checksum is computed over the header as stored, so it has to be compared before any field is
// swapped. The single-byte fields read the same in both byte orders and are tested directly.
bool Checker::readHeader(const std::vector<uint8_t> &file, std::vector<uint8_t> &body) {
  if (file.size() < IkHeaderBytes) return fail("the file is shorter than the 512-byte header");
  memcpy(hdr, file.data(), IkHeaderBytes);
  if (ikGet32(hdr + IkHdrChecksum) != ikHeaderChecksum(hdr)) return fail("the header checksum does not match");
  if (hdr[IkHdrFormat] != IkImageFormat)
    return fail("image format %u, expected 9 (a 32-bit image)", hdr[IkHdrFormat]);
  if (hdr[IkHdrMinor] >= 5) return fail("minor version %u, expected below 5", hdr[IkHdrMinor]);
  if (hdr[IkHdrLoadPolicy] > 2) return fail("load policy %u, expected 0, 1 or 2", hdr[IkHdrLoadPolicy]);
  if (hdr[IkHdrCompressed] > 1) return fail("byte 43 is %u: unrecognized image format", hdr[IkHdrCompressed]);
  // Bit 0 of the byte-order field clear means the words are stored in the opposite order. Just the
  // fields listed in ikHeaderWordFields are swapped, as swapping the whole header would scramble
  // its byte fields.
  foreign = !(hdr[IkHdrByteOrder] & 1);
  if (foreign)
    for (uint32_t i = 0; i < ikHeaderWordFieldCount; i++)
      ikPut32(hdr + ikHeaderWordFields[i], ikSwap32(ikGet32(hdr + ikHeaderWordFields[i])));
  body.assign(file.begin() + IkHeaderBytes, file.end());
  if (hdr[IkHdrCompressed] == 1) {
    std::vector<uint8_t> out;
    bool trailing;
    if (!ikGunzip(body, out, trailing)) return fail("the gzip body is damaged or truncated");
    if (trailing) return fail("bytes follow the gzip body");
    body.swap(out);
  }
  return true;
}

// Cuts the body into areas in their fixed file order; at is the offset of the next unread byte.
// Each call of take moves it on, so the order of the calls is the file format and must not change.
bool Checker::splitBody(const std::vector<uint8_t> &body) {
  uint64_t at = 0;
  auto take = [&](Area &a, uint32_t base, uint32_t bytes) -> bool {
    if (bytes % 4) return fail("the %s holds %u bytes, not a multiple of 4", a.name, bytes);
    // Tested before the resize, so a size larger than the file ends in a message and not in a huge
    // allocation. The sum is 64-bit because at is.
    if (at + bytes > body.size()) return fail("the body ends inside the %s", a.name);
    a.base = base;
    a.words.resize(bytes / 4);
    for (uint32_t i = 0; i < bytes / 4; i++) {
      uint32_t w = ikGet32(&body[at + 4 * i]);
      // All words are swapped here, whatever they belong to. That suits headers and pointers but
      // reverses the contents of byte objects, which restoreByteOrder puts right once the headers
      // are known.
      a.words[i] = foreign ? ikSwap32(w) : w;
    }
    at += bytes;
    return true;
  };
  if (!take(permData, field(IkHdrPermData), field(IkHdrPermDataBytes))) return false;
  if (!take(permTable, field(IkHdrPermTable), field(IkHdrPermTableBytes))) return false;
  if (!take(past, field(IkHdrPastStart), field(IkHdrNewBytes))) return false;
  if (!take(largeData, field(IkHdrLargeData), field(IkHdrLargeDataBytes))) return false;
  if (!take(largeTable, field(IkHdrLargeTable), field(IkHdrLargeTableBytes))) return false;
  if (!take(fixedData, field(IkHdrFixedData), field(IkHdrFixedDataBytes))) return false;
  if (!take(fixedTable, field(IkHdrFixedTable), field(IkHdrFixedTableBytes))) return false;
  // Needs both the fixed data and its table, and must run before any address in fixed space is
  // looked up, because it changes the base of the area.
  if (!placeFixedChunks()) return false;
  // The header stores the count less one, so a stored 0 means a single segment, whose addresses
  // stand in the header itself.
  uint32_t segments = field(IkHdrOldSegmentsLess1) + 1;
  if (segments > 4096) return fail("%u old segments", segments);
  uint32_t dataBytes = field(IkHdrOldDataBytes), tableBytes = field(IkHdrOldTableBytes);
  if (segments == 1) {
    oldData.emplace_back("old data", true);
    if (!take(oldData[0], field(IkHdrOldData), dataBytes)) return false;
    oldTables.emplace_back("old object table");
    if (!take(oldTables[0], field(IkHdrOldTable), tableBytes)) return false;
  } else {
    // With several segments the file holds all old data, then the rows, then all tables. The data
    // can only be split with the rows, so they are read ahead, past the total the header gives. A
    // row is four words: data address, data bytes, table address, table bytes.
    uint64_t rowsAt = at + dataBytes;
    if (rowsAt + 16ull * segments > body.size()) return fail("the body ends inside the old segment rows");
    std::vector<uint32_t> rows(4 * segments);
    for (uint32_t i = 0; i < 4 * segments; i++) {
      uint32_t w = ikGet32(&body[rowsAt + 4 * i]);
      rows[i] = foreign ? ikSwap32(w) : w;
    }
    uint64_t dataSum = 0, tableSum = 0;
    for (uint32_t s = 0; s < segments; s++) dataSum += rows[4 * s + 1], tableSum += rows[4 * s + 3];
    // The rows were located by means of the header's data size, so a sum that disagrees would mean
    // the segments are cut at the wrong places.
    if (dataSum != dataBytes || tableSum != tableBytes)
      return fail("the old segment rows do not add up to the header's old data and table sizes");
    if (rows[0] != field(IkHdrOldData) || rows[2] != field(IkHdrOldTable))
      return fail("the first old segment row does not match the header");
    for (uint32_t s = 0; s < segments; s++) {
      oldData.emplace_back("old data", true);
      if (!take(oldData.back(), rows[4 * s], rows[4 * s + 1])) return false;
      // Segments must rise in address without overlap: each one's data starts at or above the end
      // of the table before it.
      if (s > 0 && rows[4 * s] < rows[4 * (s - 1) + 2] + rows[4 * (s - 1) + 3])
        return fail("old segment %u does not lie above segment %u", s, s - 1);
    }
    // Steps over the rows, which were read ahead, to the first object table.
    at = rowsAt + 16ull * segments;
    for (uint32_t s = 0; s < segments; s++) {
      oldTables.emplace_back("old object table");
      if (!take(oldTables.back(), rows[4 * s + 2], rows[4 * s + 3])) return false;
    }
  }
  // An exact fit is required: bytes left over would mean that some size in the header is wrong,
  // even if each area could be read.
  if (at != body.size())
    return fail("the body holds %llu bytes more than the header accounts for", (unsigned long long)(body.size() - at));
  // Stored bases: non-zero, each space's data below its table, large space
  // below fixed space (perm space may lie above old space after a promote).
  static const struct {
    uint32_t fieldAt;
    const char *name;
  } bases[] = {{IkHdrSurvivorLow, "survivor"}, {IkHdrPastStart, "saved new objects"}, {IkHdrPermData, "perm data"},
               {IkHdrPermTable, "perm table"},  {IkHdrLargeData, "large data"},        {IkHdrLargeTable, "large table"},
               {IkHdrFixedData, "fixed data"}, {IkHdrFixedTable, "fixed table"},      {IkHdrOldData, "old data"},
               {IkHdrOldTable, "old table"}};
  for (auto &b : bases)
    if (field(b.fieldAt) == 0) return fail("the stored %s address is 0", b.name);
  // Pairs of indexes into bases, where the second address may not lie below the first. Equal
  // addresses pass, as empty areas can share one. Perm against old space is left out on purpose,
  // for the reason given above.
  static const uint32_t ordered[][2] = {{0, 1}, {2, 3}, {4, 5}, {5, 6}, {6, 7}, {8, 9}};
  for (auto &o : ordered)
    if (field(bases[o[1]].fieldAt) < field(bases[o[0]].fieldAt))
      return fail("the stored %s address lies below the %s address", bases[o[1]].name, bases[o[0]].name);
  if (past.end() > std::min(field(IkHdrPermData), field(IkHdrLargeData)))
    return fail("the saved new objects reach into perm or large space");
  return true;
}

// Fixed data is stored as the owned chunks one after the other; free chunks
// between them take no room in the file.  Put each owned chunk back at its
// own address, in body order.
bool Checker::placeFixedChunks() {
  std::vector<std::pair<uint32_t, uint32_t>> owned;   // body, words
  const std::vector<uint32_t> &t = fixedTable.words;
  // A descriptor is five words, with the owner in word 2, the body address in word 3 and the size
  // in words in word 4. An owner that is 0 or carries the SmallInteger tag (low bits 3) marks a
  // chunk without stored contents.
  for (size_t d = 0; d + 5 <= t.size(); d += 5) {
    uint32_t owner = t[d + 2];
    if (owner != 0 && (owner & 3) != 3) owned.push_back({t[d + 3], t[d + 4]});
  }
  std::sort(owned.begin(), owned.end());
  uint64_t words = 0;
  for (auto &o : owned) words += o.second;
  if (words != fixedData.words.size())
    return fail("the fixed data holds %u words, its owned chunks %llu", (uint32_t)fixedData.words.size(),
                (unsigned long long)words);
  if (owned.empty()) return true;
  // The span counts the free gaps too, so it can be much larger than the stored data; the limit of
  // 0x10000000 bytes keeps damaged addresses from asking for an enormous buffer.
  uint64_t span = owned.back().first + 4ull * owned.back().second - owned.front().first;
  if (owned.front().first < fixedData.base || span > 0x10000000ull)
    return fail("the fixed-space chunks lie outside the fixed data");
  // Gaps stay zero. With chunks of 4 words at 0x1000 and 2 words at 0x1020, the file holds 6 words
  // and placed gets 10: words 0 to 3 from the first chunk, 4 to 7 zero, 8 and 9 from the second.
  std::vector<uint32_t> placed(span / 4, 0);
  uint32_t from = 0;
  for (size_t i = 0; i < owned.size(); i++) {
    uint32_t at = (owned[i].first - owned.front().first) / 4;
    if (i && owned[i].first < owned[i - 1].first + 4ull * owned[i - 1].second)
      return fail("fixed-space chunks overlap at 0x%08x", owned[i].first);
    std::copy(fixedData.words.begin() + from, fixedData.words.begin() + from + owned[i].second, placed.begin() + at);
    from += owned[i].second;
  }
  // The area now begins at the first owned chunk, so the usual (addr - base) / 4 finds words in
  // fixed space as in any other.
  fixedData.base = owned.front().first;
  fixedData.words.swap(placed);
  return true;
}

// Finds all headers. Perm and old space keep them in tables of 12-byte entries, but new space
// mixes headers and bodies, so there each step has to work out where the next header starts. A
// wrong step would read body words as a header, which is why the end is tested exactly.
bool Checker::collectHeaders() {
  auto add = [&](uint32_t addr, Space space, const Area &a) -> bool {
    uint32_t i = (addr - a.base) / 4;
    Header hd{a.words[i], a.words[i + 1], a.words[i + 2], space};
    objects[addr] = hd;
    order.push_back(addr);
    return true;
  };
  if (permTable.words.size() % 3) return fail("the perm table is not a whole number of 12-byte entries");
  for (uint64_t a = permTable.base; a < permTable.end(); a += 12) add((uint32_t)a, SpacePerm, permTable);
  for (const Area &t : oldTables) {
    if (t.words.size() % 3) return fail("an old object table is not a whole number of 12-byte entries");
    for (uint64_t a = t.base; a < t.end(); a += 12) add((uint32_t)a, SpaceOld, t);
  }
  uint64_t a = past.base;
  while (a < past.end()) {
    if (a + 12 > past.end())
      return fail("a new-space header at 0x%08x runs past the saved new objects", (uint32_t)a);
    uint32_t i = (a - past.base) / 4;
    uint32_t dataPtr = past.words[i], klass = past.words[i + 1], flags = past.words[i + 2];
    // A class word of 0 marks a gap here, with its length in words in the flags position: a value
    // of 5 moves on by 12 + 20 = 32 bytes. It is not recorded as an object.
    if (klass == 0) {
      a += 12 + 4ull * flags;
      continue;
    }
    add((uint32_t)a, SpaceNew, past);
    uint32_t code = (flags & FlagSizeMask) >> FlagSizeShift;
    uint32_t start = code == SizeExtended ? dataPtr - 4 : dataPtr;
    // The body follows its header directly. An extended body has its size word first, so dataPtr
    // is then a + 16 and start still equals a + 12. The step uses the allocated size, which may
    // exceed the object's byte size.
    if (dataPtr && start == a + 12 && code <= SizeExtended) {
      uint32_t bytes = code == SizeExtended ? (a + 16 <= past.end() ? past.words[i + 3] : 0) : code;
      a += 12 + bodyAllocationSize(bytes);
    } else if (a + 16 <= past.end() && (past.words[i + 3] & 3) == 3) {
      a += 12 + 4ull * (past.words[i + 3] >> 2);
    } else {
      a += 12;
    }
  }
  if (a != past.end()) return fail("the last new-space object runs past the saved new objects");
  // The loader tells spaces apart by address: below the lowest perm or large
  // address is new, the old range is old, anything else perm.
  uint32_t low = std::min(field(IkHdrPermData), field(IkHdrLargeData)), oldStart = field(IkHdrOldData);
  // Old space ends where perm data begins if perm lies above it; otherwise it runs to the 4 GB
  // border. The 64-bit type is needed to hold that border.
  uint64_t oldEnd = oldStart < field(IkHdrPermData) ? field(IkHdrPermData) : 1ull << 32;
  for (uint32_t oop : order) {
    Space s = oop < low ? SpaceNew : (oop >= oldStart && oop < oldEnd) ? SpaceOld : SpacePerm;
    if (s != objects[oop].space)
      return fail("the header at 0x%08x lies in the address range of another space", oop);
  }
  return true;
}

// Runs for a foreign image only, after the headers are collected and before contents are checked.
// Pointer objects are already right from splitBody, so the registry can be read to learn which
// classes need special care. It reads the registry address from the header because the registry
// member is not set yet.
void Checker::restoreByteOrder() {
  uint32_t reg = field(IkHdrRegistry);
  auto slot = [&](uint32_t i) { return slotAt(reg, i); };
  uint32_t floatClass = slot(9), doubleClass = slot(32), two1 = slot(29), two2 = slot(30);
  for (uint32_t oop : order) {
    const Header &o = objects[oop];
    if ((o.flags & FlagHasPtrs) || o.klass == 0 || !o.dataPtr) continue;
    uint32_t words = (byteSizeOf(o) + 3) / 4;
    for (uint32_t k = 0; k < words; k++) {
      uint32_t addr = o.dataPtr + 4 * k;
      const Area *a = areaOf(addr, 4);
      if (!a) break;
      uint32_t &w = const_cast<Area *>(a)->words[(addr - a->base) / 4];
      // A Float is one 32-bit number, so the swap done in splitBody was already correct and its
      // body is left alone.
      if (o.klass == floatClass) break;
      if (o.klass == doubleClass) {
        // Each half of a Double is already in order, but the halves stand the wrong way round. The
        // exchange happens at k = 0 only; repeating it at k = 1 would undo it.
        if (words == 2 && k == 0) {
          uint32_t &w1 = const_cast<Area *>(a)->words[(addr - a->base) / 4 + 1];
          std::swap(w, w1);
        }
        continue;
      }
      // Plain bytes are swapped a second time, which restores the file's order. For 16-bit units,
      // file bytes A B C D became D C B A, and the rotation gives B A D C: each unit has its own
      // bytes swapped and the units keep their order.
      w = (o.klass == two1 || o.klass == two2) ? ikRotate16(w) : ikSwap32(w);
    }
  }
}

// Tests go from the header outward: class word, size, place of the body, flag bits, class format,
// then contents. Later tests use what the earlier ones established, so for example the slots are
// read only after the body is known to be stored.
bool Checker::checkObject(uint32_t oop) {
  const Header &o = objects[oop];
  if (o.klass == 0) return true;  // a free header
  if (o.klass & 1) return fail("%s has a married context's class word %u", describe(oop).c_str(), o.klass);
  if (!isObject(o.klass))
    return fail("object 0x%08x has the class word 0x%08x, which is not an object", oop, o.klass);
  uint32_t code = (o.flags & FlagSizeMask) >> FlagSizeShift;
  if (code > SizeFixed) return fail("%s has the unknown size code %u", describe(oop).c_str(), code);
  uint32_t bytes = byteSizeOf(o);
  if (code >= SizeExtended) {
    uint32_t sw;
    if (!word(o.dataPtr - 4, sw)) return fail("%s has no size word before its body", describe(oop).c_str());
    // A size that fits the flags must be stored there; an extended code is allowed only above
    // SizeInlineMax, so that each small size has one representation.
    if (code == SizeExtended && sw <= SizeInlineMax)
      return fail("%s has an extended size of %u bytes, which fits the size field", describe(oop).c_str(), sw);
  }
  if (bytes > 0) {
    // The size code decides first: large and fixed bodies must be in their own data areas,
    // whatever space holds the header. Otherwise the body lies in the header's space, except that
    // a perm header may also have its body in old data.
    const Area *a = areaOf(o.dataPtr, (bytes + 3) & ~3u);
    bool ok = a != nullptr;
    if (ok && code == SizeLarge) ok = a == &largeData;
    else if (ok && code == SizeFixed) ok = a == &fixedData;
    else if (ok && o.space == SpaceNew) ok = a == &past;
    else if (ok && o.space == SpaceOld) ok = a->old;
    else if (ok) ok = a == &permData || a->old;
    if (!ok) return fail("%s has its %u-byte body outside its space", describe(oop).c_str(), bytes);
  } else if (o.dataPtr != 0 && o.space != SpacePerm && !(o.space == SpaceNew && o.dataPtr == oop + 12)) {
    // The engine's new-space objects keep their empty body right after the header.
    return fail("%s has an empty body at a non-zero address", describe(oop).c_str());
  }
  // The mark bit has a fixed resting state in a stored image: set for perm objects and clear for
  // old ones.
  if (o.space == SpacePerm && !(o.flags & FlagIsMarked))
    return fail("perm %s does not have its mark bit set", describe(oop).c_str());
  if (o.space == SpaceOld && (o.flags & FlagIsMarked))
    return fail("old %s has its mark bit set", describe(oop).c_str());
  // One half of a two-way rule: an object flagged as listed must be in the list. The other half,
  // that listed objects carry the flag, is tested while the Rt storage itself is walked, which has
  // to come first.
  if (o.space != SpaceNew && (o.flags & FlagInRt) && !rtListed.count(oop))
    return fail("%s is marked as listed in the Rt but is not in it", describe(oop).c_str());
  if (o.space == SpaceOld && (o.flags & FlagIsInOldRt))
    return fail("old %s is marked as listed in the OldRt", describe(oop).c_str());
  // The class format against the object.
  uint32_t klass = o.klass;
  uint32_t formatOop = slotAt(klass, ClassFormatSlot);
  if (!(objects[klass].flags & FlagHasPtrs) || slotCountOf(klass) < 3 || (formatOop & 3) != 3)
    return fail("the class of object 0x%08x has no class format", oop);
  // The format is a SmallInteger, so the shift by two removes its tag and leaves the named-slot
  // count and the format bits.
  uint32_t format = (uint32_t)((int32_t)formatOop >> 2);
  uint32_t named = format & FormatNamedSlotsMask;
  // A class without indexed slots has pointer objects even if its pointer bit is clear, since its
  // contents are named slots only.
  bool indexable = format & FormatIndexable, pointers = (format & FormatPointers) || !indexable;
  bool hasPtrs = o.flags & FlagHasPtrs;
  if (hasPtrs != pointers)
    return fail("%s is a %s object but its class format says %s", describe(oop).c_str(), hasPtrs ? "pointer" : "byte",
                pointers ? "pointers" : "bytes");
  if (hasPtrs) {
    if (bytes % 4) return fail("pointer %s has %u bytes, not a multiple of 4", describe(oop).c_str(), bytes);
    uint32_t slots = bytes / 4;
    if (!indexable && slots != named)
      return fail("%s has %u slots; its class format gives %u", describe(oop).c_str(), slots, named);
    if (indexable && slots < named)
      return fail("%s has %u slots, fewer than its class's %u named slots", describe(oop).c_str(), slots, named);
    // The Rt storage is filled from the front and its unused tail is zero. Zero is no object, so
    // the general slot test below would refuse it; this branch checks the entries up to the first
    // zero, requires zeros from there on, and returns.
    if (oop == rtArray) {
      uint32_t k = 0;
      for (; k < slots; k++) {
        uint32_t e = slotAt(oop, k);
        if (e == 0) break;
        if (!isObject(e)) return fail("Rt entry %u (0x%08x) is not an object", k, e);
        if (!(objects[e].flags & FlagInRt) || objects[e].space == SpaceNew)
          return fail("Rt entry %u, %s, is not an old or perm object marked as listed", k, describe(e).c_str());
        if (rtListed.count(e)) return fail("%s is listed twice in the Rt", describe(e).c_str());
        rtListed[e] = true;
      }
      for (; k < slots; k++)
        if (slotAt(oop, k) != 0) return fail("the Rt's storage has a non-zero word after its first zero word");
      return true;
    }
    // The class word is a reference like any slot, so a perm or old object whose class is still in
    // new space needs an Rt entry too.
    bool refersToNew = objects[klass].space == SpaceNew;
    for (uint32_t k = 0; k < slots; k++) {
      uint32_t v = slotAt(oop, k);
      // Words with bit 0 set are immediate values, not addresses, and need no further test.
      if (v & 1) continue;
      if ((v & 3) == 2 || v == 0 || !isObject(v))
        return fail("slot %u of %s holds 0x%08x, which is not an object", k, describe(oop).c_str(), v);
      if (objects[v].klass == 0)
        return fail("slot %u of %s refers to a free header", k, describe(oop).c_str());
      refersToNew = refersToNew || objects[v].space == SpaceNew;
    }
    // The Rt lists the perm and old objects that refer to new ones. An object left out of it would
    // hold references to new objects that the list does not account for.
    if (o.space != SpaceNew && refersToNew && !(o.flags & FlagInRt))
      return fail("%s refers to a new object but is not listed in the Rt", describe(oop).c_str());
  } else {
    if (!indexable || (format & FormatPointers))
      return fail("byte %s has a class that is not an indexable byte class", describe(oop).c_str());
    if (o.flags & FlagIsGCSpecial) return fail("byte %s is marked weak", describe(oop).c_str());
    return checkByteValue(oop, bytes);
  }
  return true;
}

// Values the primitives rely on: Doubles of 8 bytes, LargeIntegers in
// normal form, Symbols unique.
bool Checker::checkByteValue(uint32_t oop, uint32_t bytes) {
  uint32_t klass = objects[oop].klass;
  if (klass == slotAt(registry, 32) && bytes != 8) return fail("%s has %u bytes, not 8", describe(oop).c_str(), bytes);
  if (klass == slotAt(registry, 20) || klass == slotAt(registry, 28)) {
    std::vector<uint8_t> b = bytesOf(oop);
    // The last byte is the most significant one, as the loop below shows by starting there. A zero
    // in that place means the number could be stored in fewer bytes.
    if (b.empty() || b.back() == 0)
      return fail("%s is not in normal form (its top byte is zero)", describe(oop).c_str());
    if (b.size() <= 4) {
      uint64_t v = 0;
      for (size_t i = b.size(); i-- > 0;) v = v << 8 | b[i];
      bool negative = klass == slotAt(registry, 28);
      // The bytes hold the magnitude, and the negative range of a SmallInteger reaches one further
      // than the positive one, so a magnitude of SmallIntegerMax + 1 is still too small for a
      // negative LargeInteger. Numbers longer than four bytes skip this test, as they are beyond
      // that range.
      if ((!negative && v <= (uint64_t)SmallIntegerMax) || (negative && v <= (uint64_t)SmallIntegerMax + 1))
        return fail("%s holds a value that a SmallInteger holds", describe(oop).c_str());
    }
  }
  if (klass == slotAt(registry, 22) || klass == slotAt(registry, 30)) {
    std::vector<uint8_t> b = bytesOf(oop);
    std::string key(b.begin(), b.end());
    key += (char)(klass == slotAt(registry, 30));
    auto it = symbols.find(key);
    if (it != symbols.end())
      return fail("the Symbols %s and %s hold the same characters", describe(it->second).c_str(), describe(oop).c_str());
    symbols[key] = oop;
  }
  return true;
}

// Sets registry, rtArray and metaclass, on which later checks rely, so it runs before them. The
// objects it looks at have not been checked themselves yet; it gets by because slotAt and classOf
// answer 0 for anything missing.
bool Checker::checkRegistry() {
  registry = field(IkHdrRegistry);
  if (!isObject(registry)) return fail("the registry 0x%08x is not an object", registry);
  uint32_t n = slotCountOf(registry);
  if (!(objects[registry].flags & FlagHasPtrs) || n < 40)
    return fail("the registry has %u slots, fewer than 40", n);
  uint32_t nil = slotAt(registry, 0), t = slotAt(registry, 1), f = slotAt(registry, 2);
  if (!isObject(nil) || !isObject(t) || !isObject(f) || nil == t || nil == f || t == f)
    return fail("registry slots 0-2 are not three distinct objects nil, true, false");
  if (classOf(registry) != slotAt(registry, 12)) return fail("the registry is not an Array (registry slot 12)");
  rtArray = slotAt(registry, 31);
  if (!isObject(rtArray) || classOf(rtArray) != slotAt(registry, 12) || objects[rtArray].space == SpaceNew)
    return fail("registry slot 31 (the Rt storage) is not an old or perm Array");
  uint32_t arrayClass = slotAt(registry, 12);
  // Array's class is its metaclass, and the class of that is the class all metaclasses share. An
  // object is then taken as a class when the class of its class is this one.
  metaclass = classOf(classOf(arrayClass));
  if (!isObject(metaclass)) return fail("the Array class has no metaclass");
  static const uint32_t classSlots[] = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 19, 20, 21, 22, 24, 28, 29, 30, 32, 34};
  for (uint32_t s : classSlots) {
    uint32_t c = slotAt(registry, s);
    if (!isObject(c) || classOf(classOf(c)) != metaclass) return fail("registry slot %u is not a class", s);
  }
  // Shapes the engine relies on: byte classes, the Array class, the slots
  // of contexts, closures, Messages and Semaphores.
  static const uint32_t byteClassSlots[] = {9, 19, 20, 21, 22, 24, 28, 29, 30, 32};
  for (uint32_t s : byteClassSlots) {
    // A missing format reads as 0 and so fails the indexable test, which means no separate test
    // for its presence is needed.
    uint32_t format = (uint32_t)((int32_t)slotAt(slotAt(registry, s), ClassFormatSlot) >> 2);
    if (!(format & FormatIndexable) || (format & FormatPointers))
      return fail("registry slot %u (%s) is not an indexable byte class", s, className(slotAt(registry, s)).c_str());
  }
  uint32_t arrayFormat = (uint32_t)((int32_t)slotAt(arrayClass, ClassFormatSlot) >> 2);
  if (!(arrayFormat & FormatIndexable) || !(arrayFormat & FormatPointers) || (arrayFormat & FormatNamedSlotsMask))
    return fail("registry slot 12 (%s) is not an indexable pointer class without named slots",
                className(arrayClass).c_str());
  static const struct {
    uint32_t slot, named;
    bool exact;
  } shapes[] = {{4, 6, true}, {5, 6, true}, {6, 3, true}, {11, 3, true}, {13, 3, false}};
  // With exact set the class must have just that many named slots; registry slot 13 may have more,
  // as a class can add slots after those the engine uses.
  for (auto &sh : shapes) {
    uint32_t klass = slotAt(registry, sh.slot);
    uint32_t format = (uint32_t)((int32_t)slotAt(klass, ClassFormatSlot) >> 2);
    uint32_t named = format & FormatNamedSlotsMask;
    if (!(format & FormatPointers) || (sh.exact ? named != sh.named : named < sh.named))
      return fail("registry slot %u (%s) has %u named slots, not %s%u", sh.slot, className(klass).c_str(), named,
                  sh.exact ? "" : "at least ", sh.named);
  }
  uint32_t symbolClass = slotAt(registry, 22), symbol2 = slotAt(registry, 30);
  static const uint32_t selectorSlots[] = {14, 15, 16, 23, 25, 26, 27, 33, 38, 39};
  for (uint32_t s : selectorSlots) {
    uint32_t v = slotAt(registry, s);
    if (!isObject(v) || (classOf(v) != symbolClass && classOf(v) != symbol2))
      return fail("registry slot %u is not a Symbol", s);
  }
  uint32_t table = slotAt(registry, 17);
  if (!isObject(table) || classOf(table) != arrayClass || slotCountOf(table) % 2)
    return fail("registry slot 17 (the special-selector table) is not an Array of pairs");
  // The table is flat: selector and argument count alternate, so k / 2 is the number of the
  // special selector. A nil selector is an unused entry. For a binary selector such as + the count
  // must be 7, which is 1 shifted left by two with the tag 3.
  for (uint32_t k = 0; k + 1 < slotCountOf(table); k += 2) {
    uint32_t sel = slotAt(table, k), args = slotAt(table, k + 1);
    if (sel == nil) continue;
    if ((args & 3) != 3) return fail("special selector %u has no SmallInteger argument count", k / 2);
    int arity = selectorArity(bytesOf(sel));
    if (arity >= 0 && arity != (int32_t)args >> 2)
      return fail("special selector %u takes %d arguments, but the table gives %d", k / 2, arity, (int32_t)args >> 2);
  }
  uint32_t errors = slotAt(registry, 18);
  if (errors != nil && (classOf(errors) != arrayClass || slotCountOf(errors) < 27))
    return fail("registry slot 18 is neither nil nor an Array of at least 27 entries");
  uint32_t fq = slotAt(registry, 34);
  uint32_t fqFormat = (uint32_t)((int32_t)slotAt(fq, ClassFormatSlot) >> 2);
  if (!(fqFormat & FormatPointers) || !(fqFormat & FormatIndexable) || !(fqFormat & FormatWeak))
    return fail("registry slot 34 is not a weak indexable pointer class");
  return true;
}


// The bytecodes of a method or block, then the blocks among its literals.
bool Checker::checkCode(uint32_t method, const IkMethodHeader &mh, const std::string &where, bool contextClass,
                        int depth) {
  // Slot 0 holds the method header. Only a header kept as a byte object is followed by a bytecode
  // check; a SmallInteger header has bit 0 set and skips it. Slots 0 and 1 are no literals, hence
  // the count less 2.
  if (!(slotAt(method, 0) & 1)) {
    bool usesInstVars;
    std::string fault = ikCheckBytecodes(mh, slotCountOf(method) - 2, usesInstVars);
    if (!fault.empty()) return fail("%s: %s", where.c_str(), fault.c_str());
    if (contextClass && usesInstVars)
      return fail("%s: a method of a context class uses instance-variable bytecodes", where.c_str());
  }
  // The compiler nests blocks no deeper; the bound also ends a cycle of blocks.
  if (depth > IkMaxNesting) return fail("%s: blocks nested more than %d deep", where.c_str(), IkMaxNesting);
  // Looks for blocks among the literals by their shape. A literal that fails one of these tests is
  // taken as an ordinary constant and passed over without an error. The first literal is in slot
  // 2, so messages use i - 1.
  for (uint32_t i = 2; i < slotCountOf(method); i++) {
    uint32_t lit = slotAt(method, i);
    if (!isObject(lit) || !(objects[lit].flags & FlagHasPtrs) || slotCountOf(lit) < 2) continue;
    uint32_t h = slotAt(lit, 0);
    // A block's header is a ByteArray: an Array of Symbols or Strings is no block.
    if (!isObject(h) || (objects[h].flags & FlagHasPtrs) || classOf(h) != slotAt(registry, 24)) continue;
    uint32_t format = (uint32_t)((int32_t)slotAt(classOf(lit), ClassFormatSlot) >> 2);
    IkMethodHeader bh = ikDecodeMethodHeader(false, 0, bytesOf(h));
    if (!(format & FormatIndexable) || !bh.valid || !bh.block) continue;
    // The context-class rule is handed down, so a block inside such a method may not use
    // instance-variable bytecodes either.
    if (!checkCode(lit, bh, where + " (block in literal " + std::to_string(i - 1) + ")", contextClass, depth + 1))
      return false;
  }
  return true;
}

// Accepts both header forms, decodes them into one structure and compares the argument count with
// two independent sources: the selector's spelling and, for a primitive, the count known for it. A
// negative answer from either source means there is nothing to compare.
bool Checker::checkMethod(uint32_t method, uint32_t selector, const std::string &where, bool contextClass) {
  if (!isObject(method) || !(objects[method].flags & FlagHasPtrs) || slotCountOf(method) < 2)
    return fail("%s is not a CompiledMethod", where.c_str());
  uint32_t mformat = (uint32_t)((int32_t)slotAt(classOf(method), ClassFormatSlot) >> 2);
  if (!(mformat & FormatIndexable)) return fail("%s: the method's class is not indexable", where.c_str());
  uint32_t hdrOop = slotAt(method, 0);
  IkMethodHeader mh;
  if ((hdrOop & 3) == 3) {
    mh = ikDecodeMethodHeader(true, (int32_t)hdrOop >> 2, {});
  } else if (isObject(hdrOop) && !(objects[hdrOop].flags & FlagHasPtrs)) {
    mh = ikDecodeMethodHeader(false, 0, bytesOf(hdrOop));
  } else {
    return fail("%s: the method header is neither a SmallInteger nor a byte object", where.c_str());
  }
  if (!mh.valid) return fail("%s: %s", where.c_str(), mh.fault.c_str());
  // A block shares the method's layout and would decode well enough, but it cannot be run as the
  // answer to a message lookup.
  if (mh.block) return fail("%s: a CompiledBlock stands in a method dictionary", where.c_str());
  int arity = selectorArity(bytesOf(selector));
  if (arity >= 0 && (uint32_t)arity != mh.numArgs)
    return fail("%s: the method takes %u arguments, its selector %d", where.c_str(), mh.numArgs, arity);
  if (mh.primitive >= 0) {
    int registered = ikPrimitiveArity((uint32_t)mh.primitive);
    if (registered >= 0 && (uint32_t)registered != mh.numArgs)
      return fail("%s: primitive %d takes %d arguments in the engine, the method %u", where.c_str(), mh.primitive,
                  registered, mh.numArgs);
  }
  return checkCode(method, mh, where, contextClass, 0);
}

bool Checker::checkClassesAndMethods() {
  uint32_t nil = slotAt(registry, 0);
  uint32_t symbolClass = slotAt(registry, 22), symbol2 = slotAt(registry, 30);
  for (uint32_t c : order) {
    if (objects[c].klass == 0) continue;
    uint32_t k = classOf(c);
    // Picks out both kinds of class: c is itself a metaclass if its class is the common metaclass,
    // and an ordinary class if the class of its class is. Other objects are skipped.
    bool isClass = k == metaclass || classOf(k) == metaclass;
    if (!isClass) continue;
    uint32_t super = slotAt(c, ClassSuperclassSlot);
    if (super != nil && !(isObject(super) && (classOf(super) == metaclass || classOf(classOf(super)) == metaclass)))
      return fail("the superclass of class %s is not a class", className(c).c_str());
    if (k != metaclass) {
      // c is a class and k its metaclass: k points back to c, and
      // k's superclass is the metaclass of c's superclass.
      bool back = false;
      for (uint32_t i = 3; i < slotCountOf(k); i++) back = back || slotAt(k, i) == c;
      if (!back) return fail("the metaclass of class %s has no slot that refers to it", className(c).c_str());
      if (super != nil && slotAt(k, ClassSuperclassSlot) != classOf(super))
        return fail("the metaclass of class %s does not inherit from the metaclass of its superclass",
                    className(c).c_str());
    }
    uint32_t dict = slotAt(c, ClassMethodDictSlot);
    if (dict == nil) continue;
    bool contextClass = c == slotAt(registry, 4) || c == slotAt(registry, 5);
    if (!isObject(dict) || !(objects[dict].flags & FlagHasPtrs))
      return fail("the method dictionary of class %s is not a pointer object", className(c).c_str());
    // The dictionary's named slots come first and the pairs of selector and method follow, so
    // positions p count from the end of the named slots.
    uint32_t named = (uint32_t)((int32_t)slotAt(classOf(dict), ClassFormatSlot) >> 2) & FormatNamedSlotsMask;
    uint32_t slots = slotCountOf(dict);
    if (slots < named) return fail("the method dictionary of class %s is too short", className(c).c_str());
    uint32_t words = slots - named;
    if (words % 2) return fail("the method dictionary of class %s has an odd number of words", className(c).c_str());
    // From 128 words, that is 64 pairs, a dictionary has to be sorted by the selector's identity
    // hash and completely filled. Smaller ones may be in any order and have nil keys. Equal hashes
    // may stand side by side, as only a falling hash is refused.
    bool sorted = words >= 128;
    int32_t lastHash = -1;
    for (uint32_t p = 0; p < words; p += 2) {
      uint32_t key = slotAt(dict, named + p), method = slotAt(dict, named + p + 1);
      if (key == nil) {
        if (sorted) return fail("the sorted method dictionary of class %s has an empty key", className(c).c_str());
        continue;
      }
      if (!isObject(key) || (classOf(key) != symbolClass && classOf(key) != symbol2))
        return fail("a key of the method dictionary of class %s is not a Symbol", className(c).c_str());
      std::vector<uint8_t> sel = bytesOf(key);
      std::string where = className(c) + ">>" + std::string(sel.begin(), sel.end());
      if (sorted) {
        int32_t hash = (int32_t)(objects[key].flags & FlagHashMask);
        // The hash is kept in the flags of the Symbol's header, where 0 means none was given; a
        // sorted dictionary cannot place such a key.
        if (hash == 0)
          return fail("the method dictionary of class %s holds %u pairs, but %s has no identity hash",
                      className(c).c_str(), words / 2, where.c_str());
        if (hash < lastHash)
          return fail("the method dictionary of class %s is not sorted by identity hash at %s", className(c).c_str(),
                      where.c_str());
        lastHash = hash;
      }
      if (!checkMethod(method, key, where, contextClass)) return false;
      // Slot 1 of a method names the class that owns it, so the same method object cannot stand in
      // the dictionaries of two classes.
      if (slotAt(method, 1) != c) return fail("%s: the method's class slot is not the class that holds it", where.c_str());
    }
  }
  return true;
}

// The method a class runs for a selector, or 0.
static uint32_t lookupIn(const Checker &c, uint32_t klass, uint32_t selector, uint32_t nil) {
  // Climbs the superclass chain through slot 0 and answers the first match, so an override in a
  // subclass hides the inherited method. The scan is linear and works for sorted and unsorted
  // dictionaries. The depth limit ends a chain that loops back on itself.
  for (uint32_t k = klass, depth = 0; k != nil && c.isObject(k) && depth < 10000; k = c.slotAt(k, 0), depth++) {
    uint32_t dict = c.slotAt(k, ClassMethodDictSlot);
    if (!c.isObject(dict)) continue;
    uint32_t named = (uint32_t)((int32_t)c.slotAt(c.classOf(dict), ClassFormatSlot) >> 2) & FormatNamedSlotsMask;
    for (uint32_t i = named; i + 1 < c.slotCountOf(dict); i += 2)
      if (c.slotAt(dict, i) == selector) return c.slotAt(dict, i + 1);
  }
  return 0;
}

bool Checker::checkStandardClasses() {
  uint32_t nil = slotAt(registry, 0);
  static const uint32_t classSlots[] = {12, 19, 24, 29};
  static const struct {
    uint32_t slot;
    int primitive;
  } accessors[] = {{25, 60}, {26, 61}, {27, 62}};
  // Each of the four classes must answer the three selectors with primitives 60, 61 and 62. The
  // method may be inherited, but an override without the primitive is refused even when a
  // superclass has the right one.
  for (uint32_t cs : classSlots) {
    uint32_t klass = slotAt(registry, cs);
    for (auto &a : accessors) {
      uint32_t selector = slotAt(registry, a.slot);
      uint32_t method = lookupIn(*this, klass, selector, nil);
      std::vector<uint8_t> sel = bytesOf(selector);
      std::string where = className(klass) + ">>" + std::string(sel.begin(), sel.end());
      if (!method) return fail("%s is not defined (registry slot %u)", where.c_str(), cs);
      uint32_t hdrOop = slotAt(method, 0);
      IkMethodHeader mh = (hdrOop & 3) == 3 ? ikDecodeMethodHeader(true, (int32_t)hdrOop >> 2, {})
                                            : ikDecodeMethodHeader(false, 0, bytesOf(hdrOop));
      if (mh.primitive != a.primitive)
        return fail("%s is not primitive %d, so the engine would not take the class as standard", where.c_str(),
                    a.primitive);
    }
  }
  return true;
}

bool Checker::checkScheduler() {
  uint32_t nil = slotAt(registry, 0);
  uint32_t scheduler = slotAt(registry, 3);
  if (!isObject(scheduler) || slotCountOf(scheduler) < 2 || !(objects[scheduler].flags & FlagHasPtrs))
    return fail("registry slot 3 is not a scheduler with ready lists and an active process");
  uint32_t lists = slotAt(scheduler, 0);
  uint32_t count = slotCountOf(lists);
  if (!isObject(lists) || !(objects[lists].flags & FlagHasPtrs) || count == 0)
    return fail("the scheduler's ready lists are not an Array of lists");
  bool anyReady = false;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t list = slotAt(lists, i);
    if (!isObject(list) || slotCountOf(list) < 2) return fail("ready list %u has no first and last links", i + 1);
    // A list is either empty, with both links nil, or has a first and a last process; one link
    // alone would leave it half linked.
    if ((slotAt(list, 0) == nil) != (slotAt(list, 1) == nil))
      return fail("ready list %u has only one of its first and last links", i + 1);
    anyReady = anyReady || slotAt(list, 0) != nil;
  }
  uint32_t process = slotAt(scheduler, 1);
  // No active process is acceptable as long as some ready list has one to start with; the context
  // checks below then do not apply.
  if (process == nil) {
    if (!anyReady) return fail("the image has no active process and no process ready to run");
    return true;
  }
  if (!isObject(process) || slotCountOf(process) < 4) return fail("the active process is not a Process");
  uint32_t priority = slotAt(process, 2);
  // The priority is an index, counted from 1, into the ready lists, so its upper bound is their
  // number.
  if ((priority & 3) != 3 || (int32_t)priority >> 2 < 1 || (uint32_t)((int32_t)priority >> 2) > count)
    return fail("the active process's priority is not within 1 to %u", count);
  // The active process is held by the scheduler and not by a list, so both of these slots must be
  // nil.
  if (slotAt(process, 0) != nil || slotAt(process, 3) != nil)
    return fail("the active process is linked into a list");
  uint32_t context = slotAt(process, 1);
  if (!isObject(context) || slotCountOf(context) < 6 || !(objects[context].flags & FlagHasPtrs))
    return fail("the active process has no suspended context");
  uint32_t method = slotAt(context, 0);
  if (!isObject(method) || slotCountOf(method) < 2) return fail("the first context has no method");
  uint32_t hdrOop = slotAt(method, 0);
  IkMethodHeader mh = (hdrOop & 3) == 3 ? ikDecodeMethodHeader(true, (int32_t)hdrOop >> 2, {})
                                        : ikDecodeMethodHeader(false, 0, bytesOf(hdrOop));
  if (!mh.valid) return fail("the first context's method header does not parse: %s", mh.fault.c_str());
  uint32_t pc = slotAt(context, 1), stackp = slotAt(context, 4), stack = slotAt(context, 5);
  if ((pc & 3) != 3) return fail("the first context's pc is not a SmallInteger");
  if ((stackp & 3) != 3) return fail("the first context's stackp is not a SmallInteger");
  if (!isObject(stack) || !(objects[stack].flags & FlagHasPtrs)) return fail("the first context has no stack Array");
  if (objects[stack].flags & FlagIsImmutable) return fail("the first context's stack Array is immutable");
  // The stack pointer counts the used slots, arguments and temporaries included: a method with 2
  // arguments and 3 temporaries needs at least 5. It may equal the size of the stack Array but not
  // pass it.
  int32_t sp = (int32_t)stackp >> 2;
  if (sp < 0 || (uint32_t)sp > slotCountOf(stack) || (uint32_t)sp < mh.numArgs + mh.numTemps)
    return fail("the first context's stackp %d does not fit its method and stack", sp);
  // The current stack pointer may fit while the method still pushes more, so the Array must have
  // room for the frame's full size.
  if (slotCountOf(stack) < ikContextStackSize(mh))
    return fail("the first context's stack Array has %u slots, fewer than its frame needs", slotCountOf(stack));
  return true;
}

bool Checker::checkFreeLists() {
  uint32_t blocks = 0;
  uint64_t words = 0;
  auto inOldData = [&](uint32_t addr, uint64_t bytes) {
    const Area *a = areaOf(addr, bytes);
    return a && a->old;
  };
  // Records each chunk once. Meeting an address a second time is an error, and that also ends a
  // list or tree that runs in a circle.
  auto addChunk = [&](uint32_t addr, uint32_t size) -> bool {
    if (!inOldData(addr, 4ull * size)) return fail("free chunk 0x%08x of %u words lies outside old data", addr, size);
    if (freeChunks.count(addr)) return fail("free chunk 0x%08x is listed twice", addr);
    freeChunks[addr] = size;
    blocks++;
    words += size;
    return blocks < 10000000 || fail("the free lists do not end");
  };
  // The block is 70 words: the tree root is in word 5, at byte 20, and the heads for sizes 1 to 64
  // are in words 6 to 69. It is itself a chunk of the tree and must turn up in the walk below.
  uint32_t heads = field(IkHdrFreeListHeads);
  if (!inOldData(heads, 4 * 70)) return fail("the free-list heads block 0x%08x is not in old data", heads);
  uint32_t w0 = wordAt(heads);
  if ((w0 & 3) != 3 || (w0 >> 2) < 70) return fail("the free-list heads block is not a free tree chunk of 70 words");
  // The tree, from the saved root.
  std::vector<uint32_t> stack{wordAt(heads + 20)};
  // An explicit stack takes the place of recursion, so a damaged, very deep tree cannot exhaust
  // the call stack. Word 0 of a node is its tagged size, word 1 the chain of further chunks of
  // that size, and words 2 and 3 its children.
  while (!stack.empty()) {
    uint32_t node = stack.back();
    stack.pop_back();
    if (!node) continue;
    uint32_t tag = wordAt(node);
    if ((tag & 3) != 3 || (tag >> 2) < 65) return fail("free tree node 0x%08x has no tagged size of 65 words or more", node);
    if (!addChunk(node, tag >> 2)) return false;
    for (uint32_t c = wordAt(node + 4); c; c = wordAt(c + 4)) {
      if (wordAt(c) != tag) return fail("free chunk 0x%08x on a tree chain has another size", c);
      if (!addChunk(c, tag >> 2)) return false;
    }
    stack.push_back(wordAt(node + 8));
    stack.push_back(wordAt(node + 12));
  }
  if (!freeChunks.count(heads)) return fail("the free-list heads block is not reachable from the saved tree root");
  // Chunks of up to 64 words have no size word: the list they are in gives the size, and word 0 is
  // the link. That lets even a one-word chunk be listed.
  for (uint32_t k = 1; k <= 64; k++)
    for (uint32_t c = wordAt(heads + 20 + 4 * k); c; c = wordAt(c))
      if (!addChunk(c, k)) return false;
  // Both totals are compared, since a lost chunk and a wrong size would otherwise leave lists that
  // look sound by themselves.
  if (blocks != field(IkHdrFreeBlocks))
    return fail("the header counts %u free blocks, the free lists hold %u", field(IkHdrFreeBlocks), blocks);
  if (words != field(IkHdrFreeWords))
    return fail("the header counts %u free words, the free lists hold %llu", field(IkHdrFreeWords),
                (unsigned long long)words);
  return true;
}

// The free-header chain (through the headers' first words) and the perm
// free chain ({next, size}; a one-word block is its next with bit 0 set).
bool Checker::checkFreeChains() {
  uint32_t count = 0, limit = (uint32_t)objects.size();
  // The loop step reads the link only after the body has confirmed that h is a known free header.
  // A chain longer than the number of headers must contain a circle.
  for (uint32_t h = field(IkHdrFreeHeaderList); h; h = objects[h].dataPtr) {
    auto it = objects.find(h);
    if (it == objects.end() || it->second.space != SpaceOld || it->second.klass != 0)
      return fail("the free-header chain holds 0x%08x, which is not a free old header", h);
    if (++count > limit) return fail("the free-header chain does not end");
  }
  if (count != field(IkHdrFreeHeaderCount))
    return fail("the header counts %u free headers, the chain holds %u", field(IkHdrFreeHeaderCount), count);
  count = 0;
  for (uint32_t b = field(IkHdrPermFreeChain); b;) {
    uint32_t next = wordAt(b);
    uint64_t words = (next & 1) ? 1 : wordAt(b + 4);
    // A size of 0 is refused, as each block takes at least one word. That is also why a count
    // above the number of perm words proves that the chain runs in a circle.
    if (!permData.holds(b, 4 * words) || words == 0)
      return fail("the perm free chain holds a block at 0x%08x outside perm data", b);
    if (++count > permData.words.size()) return fail("the perm free chain does not end");
    b = next & ~1u;
  }
  return true;
}

// Proves that old data is filled without gaps or overlaps, by laying free chunks and object bodies
// out by address. For an area at 0x2000, a 16-byte body there must be followed by a piece that
// starts at exactly 0x2010, and the last piece must end where the area does.
bool Checker::checkOldDataCoverage() {
  std::map<uint32_t, uint32_t> pieces = freeChunks;   // start -> bytes
  for (auto &e : pieces) e.second *= 4;
  for (uint32_t oop : order) {
    const Header &o = objects[oop];
    if (o.klass == 0 || !o.dataPtr) continue;
    uint32_t code = (o.flags & FlagSizeMask) >> FlagSizeShift;
    // Large and fixed bodies are outside old data and are matched with their chunks in
    // checkChunks. Perm objects are not skipped, since their bodies may lie in old data.
    if (code > SizeExtended) continue;
    const Area *a = areaOf(o.dataPtr, 1);
    if (!a || !a->old) continue;
    // The size word of an extended body belongs to its piece; without it there would seem to be a
    // gap of four bytes before the body.
    uint32_t start = code == SizeExtended ? o.dataPtr - 4 : o.dataPtr;
    if (pieces.count(start)) return fail("%s shares its body with another object or free chunk", describe(oop).c_str());
    pieces[start] = (uint32_t)bodyAllocationSize(byteSizeOf(o));
  }
  for (const Area &a : oldData) {
    uint32_t at = a.base;
    for (auto it = pieces.lower_bound(a.base); it != pieces.end() && it->first < a.end(); ++it) {
      if (it->first < at) return fail("bodies overlap at 0x%08x in old data", it->first);
      if (it->first > at) return fail("old data has a gap without a free chunk at 0x%08x", at);
      at = it->first + it->second;
    }
    if (at != a.end()) return fail("old data has a gap without a free chunk at 0x%08x", at);
  }
  return true;
}

// Matches large or fixed objects with the chunk descriptors of their space, five words each with
// the owner at byte 8 and the chunk body at byte 12. The descriptors are gathered by owner first,
// then each object with this size code must find its own.
bool Checker::checkChunks(const Area &data, const Area &table, uint32_t code, const char *what) {
  // In the fixed table, the owner word of the first descriptor holds the count plus one as a
  // SmallInteger: for 3 descriptors it is 4 x 4 + 3 = 19.
  if (code == SizeFixed && !table.words.empty()) {
    // The first descriptor written counts the segment's descriptors plus one.
    uint32_t count = table.words[2];
    if ((count & 3) != 3 || (count >> 2) - 1 != table.words.size() / 5)
      return fail("the fixed-space table's first descriptor does not count its %u descriptors",
                  (uint32_t)table.words.size() / 5);
  }
  std::map<uint32_t, uint32_t> owners;   // owner header -> chunk body
  for (uint64_t d = table.base; d + 20 <= table.end(); d += 20) {
    uint32_t owner = wordAt(d + 8), body = wordAt(d + 12);
    if (owner == 0 || (owner & 3) == 3) continue;
    if (!isObject(owner)) return fail("a %s chunk's owner 0x%08x is not an object", what, owner);
    owners[owner] = body;
  }
  for (uint32_t oop : order) {
    const Header &o = objects[oop];
    if (o.klass == 0 || ((o.flags & FlagSizeMask) >> FlagSizeShift) != code) continue;
    auto it = owners.find(oop);
    // The chunk body begins with the size word, so the object's data pointer is four bytes further
    // on.
    if (it == owners.end() || it->second + 4 != o.dataPtr)
      return fail("%s has its body in %s space but no chunk there names it as owner", describe(oop).c_str(), what);
    if (!data.holds(o.dataPtr - 4, 4)) return fail("%s has its body outside %s data", describe(oop).c_str(), what);
  }
  return true;
}

}  // namespace

// Runs the steps in the order their shared tables require and stops at the first that fails, so at
// most one fault is reported. error is written on failure only; on success the caller's text stays
// as it was.
bool ikCheckImage(const std::vector<uint8_t> &file, std::string &error) {
  Checker c;
  std::vector<uint8_t> body;
  bool ok = c.readHeader(file, body) && c.splitBody(body) && c.collectHeaders();
  // Has to come before checkObject, because names, LargeIntegers and Symbols are read from byte
  // objects and would be reversed in a foreign image.
  if (ok && c.foreign) c.restoreByteOrder();
  // The Rt storage goes first so that rtListed is complete before other objects are compared with
  // it. The loop then passes over it, as a second visit would find its entries already listed.
  ok = ok && c.checkRegistry() && c.checkObject(c.rtArray);
  for (size_t i = 0; ok && i < c.order.size(); i++) ok = c.order[i] == c.rtArray || c.checkObject(c.order[i]);
  ok = ok && c.checkChunks(c.largeData, c.largeTable, SizeLarge, "large") &&
       c.checkChunks(c.fixedData, c.fixedTable, SizeFixed, "fixed") && c.checkFreeLists() &&
       c.checkFreeChains() && c.checkOldDataCoverage() && c.checkClassesAndMethods() && c.checkStandardClasses() && c.checkScheduler();
  if (!ok) error = c.error;
  return ok;
}

bool ikCheckImageFile(const std::string &path, std::string &error) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot open " + path;
    return false;
  }
  std::vector<uint8_t> file;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) file.insert(file.end(), buf, buf + n);
  // fread answers 0 both at the end of the file and on an error, so the two are told apart here,
  // before fclose ends the use of f.
  bool readError = ferror(f);
  fclose(f);
  if (readError) {
    error = "cannot read " + path;
    return false;
  }
  return ikCheckImage(file, error);
}
