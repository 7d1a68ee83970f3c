// The load after reading: the steps in their order, the byte order and the
// remembered tables.
#include "mmLoad.h"
#include "mmBoot.h"
#include "exError.h"
#include "exImage.h"
#include "exImageByteOrder.h"
#include "exOption.h"
#include "mmFinalization.h"
#include "mmImage.h"
#include "mmNewSpace.h"
#include "mmObjectList.h"
#include "mmOld.h"
#include "mmPerm.h"
#include "mmRemember.h"
#include "mmScavenge.h"
#include "mmSysOop.h"
#include <algorithm>
#include <vector>

// Turns an image already read into memory into a usable heap, with mmLoadImage as the driver.
// Words are brought to this machine's byte order first, because relocation reads them as
// addresses; byte bodies are put right only afterwards, because that depends on their classes. The
// two remembered tables are then checked and relocated, and the perm objects they list are
// gathered in listedPermObjects to be fixed together. Headroom, finalization queue, tenure
// threshold and the load policy follow once references are valid.
int32_t parkedOopSlots[2] = {-1, -1};

// Perm objects listed in the remembered tables, relocated once each after
// both tables are read.
static std::vector<oop> listedPermObjects;

static uint32_t *wordsAt(uint32_t a) { return reinterpret_cast<uint32_t *>((uintptr_t)a); }

static void swapWords(uint32_t start, uint32_t bytes) {
  uint32_t *w = wordsAt(start);
  for (uint32_t i = 0; i < bytes / 4; i++) w[i] = __builtin_bswap32(w[i]);
}

// Swaps every loaded area as plain 32-bit words, byte bodies included, which mmRestoreByteObjects
// corrects later.
void mmSwapImageWords() {
  const SpaceLayout &l = spaceLayout;
  const ImageHeader &h = imageHeader;
  // With more than one old segment, a row of 16 bytes per segment follows the old data: a field
  // value of 2 means three rows, 48 bytes. A single segment has none.
  uint32_t rows = h.oldSegmentsLess1 ? (h.oldSegmentsLess1 + 1) * 16 : 0;
  swapWords(firstOldSegment->tableLow + ObjectTableEntryBytes, h.oldTableBytes);
  swapWords(firstOldSegment->dataStart, h.oldDataBytes + rows);
  swapWords(permDataStart, h.permDataBytes + h.permTableBytes);
  swapWords(l.large, h.largeDataBytes);
  // This table ends at the top of its area, so its start is found by counting back from the end.
  swapWords(l.largeEnd - h.largeTableBytes, h.largeTableBytes);
  swapWords(l.fixed, h.fixedDataBytes);
  swapWords(l.fixedEnd - h.fixedTableBytes, h.fixedTableBytes);
  swapWords(l.past, h.newBytes);
}

// Undoes the word swap as far as the element size requires. Headers without a class, pointer
// objects and empty bodies have nothing to undo.
static void restoreBytes(ObjectHeader *h) {
  if (!h->klass || hasPointers(h) || !h->dataPtr) return;
  oop k = h->klass;
  // A Float is one 32-bit word, which the swap has already made right.
  if (k == sysOops[SysOopFloatClass]) return;
  if (k == sysOops[SysOopDoubleClass]) {
    uint32_t *w = slotsOf(h);
    // Each half is right by now, but the halves are still in the foreign order.
    if (slotCount(h) >= 2) std::swap(w[0], w[1]);
  } else if (k == sysOops[SysOopTwoByteStringClass] || k == sysOops[SysOopTwoByteSymbolClass]) {
    // After the swap each 16-bit unit is right but the two in a word have changed places: bytes A
    // B C D became D C B A, and the rotation gives B A D C.
    rotateBodyWords16(oopOf(h));
  } else {
    swapBodyBytes32(oopOf(h));
  }
}

static void forEachTableHeader(uint32_t low, uint32_t high, void (*action)(ObjectHeader *)) {
  // The upper bound is inclusive: high is the last entry's address, not the end.
  for (uint32_t a = low; a <= high; a += ObjectTableEntryBytes) action(headerOf(a));
}

// Needs relocated class words and initialized sysOops, since restoreBytes compares the two.
void mmRestoreByteObjects() {
  forEachTableHeader(permTableLow + ObjectTableEntryBytes, permTableHigh, restoreBytes);
  for (OldSegment *s = firstOldSegment; s; s = s->next)
    forEachTableHeader(s->tableLow + ObjectTableEntryBytes, s->tableHigh, restoreBytes);
  for (uint32_t a = pastSpace.start; a < pastSpace.top; a = newSpaceNextObject(a)) restoreBytes(headerOf(a));
}

static bool isOldRtSegment(oop o) { return oldRt && objectListHasSegment(oldRt, o); }

// Walks the ring of segments from the registered one until the link leads back to it. Word 0 is
// the entry count, word 1 the link, and entries start at word 3. A nil registration leaves oldRt
// at 0, and mmLoadImage then builds a new table.
void oldRtLoad(bool swap, bool relocatePerm) {
  oop list = sysOops[SysOopOldRt];
  oldRt = 0;
  if (list == nilObject()) return;
  if (!isPointerOop(list)) badImageOop();
  oop seg = list;
  // No sound ring has more segments than there are old and perm table entries; the bound stops a
  // chain that loops without reaching its start.
  uint32_t limit = oldSpaceOTEntries() + (permTableHigh - permTableLow) / ObjectTableEntryBytes;
  for (uint32_t n = 0;; n++) {
    if (n > limit || !isLoadedObject(seg)) badImageOop();
    // A perm segment's class and body must be relocated before its header can be followed to the
    // words.
    if (relocatePerm && isPermAddress(seg)) relocateClassAndBody(seg);
    ObjectHeader *h = headerOf(seg);
    if (hasPointers(h) || sizeCode(h) > SizeExtended || byteSize(h) != ObjectListSegmentBytes) badImageOop();
    uint32_t *w = slotsOf(h);
    // Segments are byte objects, so mmRestoreByteObjects has put their words back into foreign
    // order and they are swapped here again.
    if (swap)
      for (int i = 0; i < 3; i++) w[i] = __builtin_bswap32(w[i]);
    // Tested before the count serves as a loop bound, or a bad image could drive the loop past the
    // segment.
    if (w[0] > ObjectListEntries) badImageOop();
    w[1] = relocateStoredOop(w[1]);
    w[2] = relocateStoredOop(w[2]);
    for (uint32_t i = 0; i < w[0]; i++) {
      uint32_t e = swap ? __builtin_bswap32(w[3 + i]) : w[3 + i];
      w[3 + i] = relocateStoredOop(e);
      if (!isLoadedObject(w[3 + i])) badImageOop();
      if (relocatePerm && isPointerOop(w[3 + i]) && isPermAddress(w[3 + i])) listedPermObjects.push_back(w[3 + i]);
    }
    if (!isPointerOop(w[1])) badImageOop();
    seg = w[1];
    if (seg == list) break;
  }
  // Set only after the whole ring has passed, and needed by isOldRtSegment later.
  oldRt = list;
}

void rtLoad(bool swap, bool relocatePerm) {
  oop storage = sysOops[SysOopRtArray];
  // a body of its own (pointer bodies never lie in large or fixed chunks)
  if (!isLoadedObject(storage) || !hasPointers(headerOf(storage)) || sizeCode(headerOf(storage)) > SizeExtended)
    badImageOop();
  if (relocatePerm && isPermAddress(storage)) relocateClassAndBody(storage);
  ObjectHeader *h = headerOf(storage);
  oop *entries = slotsOf(h);
  // The storage's words were swapped with its space; they are entries, not slots.
  for (uint32_t i = 0, n = slotCount(h); i < n && entries[i]; i++) {
    entries[i] = relocateStoredOop(entries[i]);
    if (!isLoadedObject(entries[i])) badImageOop();
    if (relocatePerm && isPermAddress(entries[i])) listedPermObjects.push_back(entries[i]);
  }
  rtInit(storage);
}

static void relocateListedPermObjects() {
  std::vector<oop> &v = listedPermObjects;
  // An object may be listed in both tables; sorting brings its duplicates together so that unique
  // can drop them.
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  // The remembered storage and the segments are left out because their loaders have already
  // relocated their words. This therefore has to run after both loads.
  for (oop o : v)
    if (o != sysOopRegistry && o != rtArray && !isOldRtSegment(o)) relocateObjectReferences(o);
  v.clear();
}

// A set oldSpaceHeadroom, in bytes, wins outright. Otherwise the factor counts ten-thousandths of
// 262144 words: 20000 gives 524288 words, to which the heap excess is added.
uint64_t mmHeadroomWords() {
  if (oldSpaceHeadroom) return oldSpaceHeadroom / 4;
  return (uint64_t)(imageHeader.headroomFactor / 10000.0 * 262144 + heapExcessSize / 4);
}

int mmAddHeadroom() {
  const SpaceLayout &l = spaceLayout;
  uint64_t h = mmHeadroomWords();
  uint64_t t = oldSpaceReserve, e = (l.edenEnd - l.eden) / 4;
  // Asks for at least 25000 words beyond the reserve, however small the headroom.
  uint64_t first = std::max(t + h, t + 25000), request = first;
  // A headroom that no 32-bit address space holds is refused as it stands:
  // shrunk to almost nothing it would leave old space without its reserve.
  if (first > 0xFFFFFFFFull / 4) return 0;
  for (;;) {
    if (oldSpaceRoomWords() >= request || addOldSegment(request)) return 1;
    // Each retry gives up a fiftieth of the first request and counts from eden's size instead of
    // the reserve. With e = 50000, h = 100000 and a first request of 160000, the next is 50000 +
    // 96800. At the floor of e + 25000 the request stops changing and the function answers 0.
    h = h > first / 50 ? h - first / 50 : 0;
    uint64_t next = std::max(e + h, e + 25000);
    if (next == request) return 0;
    request = next;
  }
}

void mmLoadImage() {
  const ImageHeader &hd = imageHeader;
  bool swap = hd.foreignByteOrder;
  if (swap) mmSwapImageWords();
  relocateImage();
  sysOopInitialize(hd.knownSlots);
  if (swap) mmRestoreByteObjects();
  oldRtLoad(swap, relocatePermByTables);
  rtLoad(swap, relocatePermByTables);
  // Comes before the check, which would otherwise meet perm references still in their stored form.
  relocateListedPermObjects();
  checkLoadedReferences();
  // Headroom first: an image without a finalization queue gets one in old space.
  if (!mmAddHeadroom()) reportError("Can't allocate OldSpace Headroom", ErrorSeverityFatal | 4, __FILE__, __LINE__);
  initFinalizationQueue();
  // The scavenger caps the threshold at the survivor space.
  double tenureWords = std::min(hd.tenureFactor / 10000.0 * ((pastSpace.end - pastSpace.start) / 4), 1e9);
  // The cap of 1e9 words keeps the product by 4 within 32 bits. A factor of 9000 with 100000
  // survivor words gives 360000 bytes; a factor of 0 selects 40960.
  scavengeSetTenureThreshold(hd.tenureFactor ? (uint32_t)tenureWords * 4 : 40960);
  if (!oldRt && !oldRtBuild()) reportError("Can't allocate OldRt", ErrorSeverityFatal | 4, __FILE__, __LINE__);
  for (int32_t &slot : parkedOopSlots) {
    slot = sysOopAllocateIndex();
    if (slot < 0) reportError("No room in the sysOopRegistry", 0x4406, __FILE__, __LINE__);
  }
  // Promotion and demotion wait until the tables, queue and registry slots exist, so these are in
  // place when objects move.
  if (hd.loadPolicy == LoadPolicyPromote && !promoteOldSpace())
    reportError("Unable to promote objects from OldSpace to PermSpace", 0x4400, __FILE__, __LINE__);
  if (hd.loadPolicy == LoadPolicyDemote && !demotePermSpace())
    reportError("Unable to demote objects from PermSpace to OldSpace", 0x4400, __FILE__, __LINE__);
  if (!(engineDebugOptions & 0x40000) && !(hd.format == ImageFormat && hd.minor < 5))
    reportError("Unable to convert your image's format", ErrorSeverityFatal | 3, __FILE__, __LINE__);
  closeImageSource();
}
