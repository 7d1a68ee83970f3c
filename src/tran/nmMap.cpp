// Readers of the PC map at the end of an nMethod, and the send-site
// patchers.  The map's bytes lie reversed below the block's end (below the
// extended counts when the frame field is 15), so a walk reads them
// downwards and meets them in the order they were written.  A method with a
// primitive keeps its restart and return offsets in the two words just below
// the map's lowest byte rounded down to a multiple of 4.
#include "nmMap.h"
#include "nmHash.h"
#include "tState.h"
#include "glue.h"
#include "mmSpaces.h"
#include "mmScavenge.h"
#include "nmPic.h"
#include <cstring>

static inline uint32_t addressOf(const void *p) { return (uint32_t)(uintptr_t)p; }
// Goes through memcpy because the words read here, such as a call's displacement four bytes before
// a return address, need not lie on a multiple of 4.
static inline uint32_t readWord(uint32_t a) { uint32_t w; memcpy(&w, (const void *)(uintptr_t)a, 4); return w; }
static inline void writeWord(uint32_t a, uint32_t w) { memcpy((void *)(uintptr_t)a, &w, 4); }

uint8_t *nmMapTop(const NMethodHeader *nMethod) {
  uint32_t end = addressOf(nMethod) + nMethod->usedSize;
  if (((nMethod->flags & NMFrameMask) >> NMFrameShift) == NMFrameExtended) end -= 3;
  return reinterpret_cast<uint8_t *>((uintptr_t)end);
}

// Answers the address of the end byte, the lowest of the map. The search gives up at the first
// code byte, so a block without an end byte yields that address instead of a walk out of the
// block.
uint8_t *nmMapStart(const NMethodHeader *nMethod) {
  uint8_t *p = nmMapTop(nMethod) - 1;
  uint8_t *floor = (uint8_t *)(uintptr_t)(addressOf(nMethod) + NM_CODE);
  while (p > floor && *p != MapEnd) p--;
  return p;
}

// With the end byte at 0x1237 this gives 0x1234: the restart offset then lies at 0x122C and the
// return offset at 0x1230.
static uint32_t pointWords(const NMethodHeader *nMethod) { return addressOf(nmMapStart(nMethod)) & ~3u; }

uint32_t nmPrimRestartPoint(NMethodHeader *nMethod) { return addressOf(nMethod) + readWord(pointWords(nMethod) - 8); }

uint32_t nmPrimReturnPoint(NMethodHeader *nMethod) {
  int32_t offset = (int32_t)readWord(pointWords(nMethod) - 4);
  // A negative offset stands for no return point and is answered as 0.
  return offset < 0 ? 0 : addressOf(nMethod) + (uint32_t)offset;
}

uint32_t nmCodeEnd(const NMethodHeader *nMethod) {
  if (nMethod->flags & NMFlagHasPrim) return pointWords(nMethod) - 8;
  return addressOf(nmMapStart(nMethod));
}

NMethodHeader *nmFromEntry(uint32_t failAddr) {
  // This word, the last of the TPrimJump bytes from failAddr, holds its own distance from the
  // header, so subtracting it from its address gives the nMethod.
  uint32_t word = failAddr + TPrimJump - 4;
  return reinterpret_cast<NMethodHeader *>((uintptr_t)(word - readWord(word)));
}

// Answers an address, not an offset: the 16-bit word at TContinuationWord counts from its own
// place.
uint32_t nmMapOffsetAt(NMethodHeader *nMethod) {
  uint16_t continuation;
  memcpy(&continuation, (const uint8_t *)nMethod + TContinuationWord, 2);
  return addressOf(nMethod) + TContinuationWord + continuation;
}

// Positions are stored as distances from the entry before, at most 31 to a byte, so deltas bridge
// longer gaps. Reading 0x83, 0x25, 0xC2 from position P: the delta moves to P+3 unreported, 0x25
// reports a send at P+8 with index 1, and 0xC2 reports another at P+8 with index 2.
int nmMapWalk(const NMethodHeader *nMethod, int (*fn)(const NMMapEntry &, void *), void *data) {
  const uint8_t *p = nmMapTop(nMethod) - 1;
  const uint8_t *low = nmMapStart(nMethod);
  uint32_t position = addressOf(nMethod) + NM_CODE;
  for (; p >= low; p--) {
    uint8_t b = *p;
    NMMapEntry e{b, position, 0};
    switch (b >> 5) {
    case 0: case 1: case 2: case 3: {
      // In these four kinds the low five bits are the distance, which leaves no room for an index;
      // the kind itself selects it here.
      static const uint32_t records[4] = {0, 1, 10, 11};
      position += b & 31;
      e.position = position;
      e.sendIndex = records[b >> 5];
      break;
    }
    case 4:
      position += b & 31;
      continue;
    case 5:
      continue;
    case 6:
      e.sendIndex = b & 31;
      break;
    }
    int r = fn(e, data);
    if (r) return r;
    if (b == MapEnd) break;
  }
  return 0;
}

static void patchDone() { codePatchHook(); }

// A site keeps a 4-byte immediate at the return address - 9 and the call's displacement at the
// return address - 4, with one byte between them. The displacement counts from the return address:
// for 0x1000 and a target of 0x1400 it is 0x400, and a lower target wraps to a negative one.
void icBind(uint32_t returnAddress, oop klass, uint32_t target) {
  writeWord(returnAddress - 9, klass);
  writeWord(returnAddress - 4, target - returnAddress);
  patchDone();
}

void icSetTarget(uint32_t returnAddress, uint32_t target) {
  writeWord(returnAddress - 4, target - returnAddress);
  patchDone();
}

void icRebindClass(uint32_t returnAddress, oop klass, uint32_t oldEntry, uint32_t newEntry) {
  // Adding the difference keeps the place within the block that the site called: a call to
  // oldEntry + n becomes one to newEntry + n.
  writeWord(returnAddress - 4, readWord(returnAddress - 4) + (newEntry - oldEntry));
  writeWord(returnAddress - 9, klass);
  patchDone();
}

void icRebind(uint32_t returnAddress, uint32_t oldEntry, uint32_t newEntry) {
  writeWord(returnAddress - 4, readWord(returnAddress - 4) + (newEntry - oldEntry));
  patchDone();
}

NMethodHeader *nmUnlink(NMethodHeader *nMethod) {
  uint8_t *b = reinterpret_cast<uint8_t *>(nMethod);
  b[TUnlinkedCall] = 0xE8;
  writeWord(addressOf(b + TUnlinkedCall + 1), glueAddress(glueUnlinkedEntry) - addressOf(b + TUnlinkedCall + 5));
  b[TEntryNoCheck] = 0xEB;
  // A short jump counts from its own end, two bytes on, and has one signed byte, so TUnlinkedCall
  // must lie within 127 bytes of there. The call it leads to has been written already.
  b[TEntryNoCheck + 1] = (uint8_t)(TUnlinkedCall - (TEntryNoCheck + 2));
  patchDone();
  // Age 0 and the flag each make isAged condemn the sites still linked to this block.
  nMethod->flags = (nMethod->flags & ~NMAgeMask) | NMFlagUnlinked;
  return nmHashMoveToEnd(nMethod);
}

namespace {
// Which linked sites a walk unlinks: those whose callee (and expected
// class) the test condemns; all of them without a test.
struct SiteUnlink {
  bool (*condemned)(const NMethodHeader *callee, oop expectedClass, oop selector);
  oop selector;
  int count;
};
}  // namespace

static int unlinkSite(const NMMapEntry &e, void *data) {
  SiteUnlink &q = *static_cast<SiteUnlink *>(data);
  if (e.byte >= MapEnd || !sendLinkTable) return 0;
  uint32_t ret = e.position;
  uint32_t target = ret + readWord(ret - 4);
  // A target outside the used zone is no nMethod, as with a site that already calls its stub;
  // reading a header there would be wrong.
  if (target < nmZone.bottom || target >= nmZone.top) return 0;
  const NMethodHeader *callee =
      reinterpret_cast<const NMethodHeader *>((uintptr_t)(target - sendLinkTable[e.sendIndex].entryOffset));
  // The expected class must be read before the next write replaces it with the selector.
  if (q.condemned && !q.condemned(callee, readWord(ret - 9), q.selector)) return 0;
  // The selector is taken from the callee's header even when the callee is a freed block, so
  // freeing must leave that field intact until the sites are unlinked.
  writeWord(ret - 9, callee->selector);
  writeWord(ret - 4, sendLinkTable[e.sendIndex].stub - ret);
  q.count++;
  return 0;
}

static int unlinkSites(NMethodHeader *nMethod, bool (*condemned)(const NMethodHeader *, oop, oop), oop selector) {
  SiteUnlink q{condemned, selector, 0};
  nmMapWalk(nMethod, unlinkSite, &q);
  // One call of the hook serves all the sites patched, and none is made when nothing changed.
  if (q.count) patchDone();
  return q.count;
}

int nmUnlinkAllSends(NMethodHeader *nMethod) { return unlinkSites(nMethod, nullptr, 0); }

static bool hasSelector(const NMethodHeader *callee, oop, oop selector) { return callee->selector == selector; }
static bool isFreed(const NMethodHeader *callee, oop, oop) { return callee->usedSize == 0; }

// Depends on the collector's marks, so it gives a sensible answer only while they are current. The
// pointer test keeps an immediate's tag from being followed as a class.
static bool isAged(const NMethodHeader *callee, oop expectedClass, oop) {
  if ((callee->flags & NMAgeMask) == 0 || (callee->flags & NMFlagUnlinked)) return true;
  return isPointerOop(expectedClass) && !(headerOf(expectedClass)->flags & FlagIsMarked);
}

int nmUnlinkSendsToSelector(NMethodHeader *nMethod, oop selector) { return unlinkSites(nMethod, hasSelector, selector); }
int nmUnlinkSendsToFreed(NMethodHeader *nMethod) { return unlinkSites(nMethod, isFreed, 0); }
bool nmUnlinkSendsToAged(NMethodHeader *nMethod) { return unlinkSites(nMethod, isAged, 0) != 0; }

static const char *entryName(uint8_t b) {
  static const char *const kinds[8] = {"send0", "send1", "non-imm-send0", "non-imm-send1", "delta", "unused", "send", 0};
  static const char *const specials[5] = {"end", "new-lit", "rel-call", "loc-prog", "new-sel"};
  if ((b >> 5) < 7) return kinds[b >> 5];
  return (b & 31) < 5 ? specials[b & 31] : nullptr;
}

void nmPrintMapEntry(FILE *stream, const NMMapEntry &e) {
  const char *name = entryName(e.byte);
  if (!name) fprintf(stream, "0x%x?", e.byte);
  else if ((e.byte >> 5) < 7) fprintf(stream, "0x%x: %s(%d)", e.position, name, e.byte & 31);
  else fprintf(stream, "0x%x: %s", e.position, name);
}

static int printOne(const NMMapEntry &e, void *data) {
  FILE *stream = static_cast<FILE *>(data);
  nmPrintMapEntry(stream, e);
  fputs(e.byte == MapEnd ? "\n" : " ", stream);
  return 0;
}

void nmPrintMap(FILE *stream, const NMethodHeader *nMethod) { nmMapWalk(nMethod, printOne, stream); }

namespace {
struct EntriesAt {
  uint32_t address;
  uint8_t *out;
  int max, count;
  const SendLinkRecord **record;
  const SendLinkRecord *latestSend;
};
}  // namespace

static int collectAt(const NMMapEntry &e, void *data) {
  EntriesAt &q = *static_cast<EntriesAt *>(data);
  // Done before the position test, so that a send lying at the address itself counts as the
  // latest.
  if (e.byte < MapEnd && sendLinkTable) q.latestSend = &sendLinkTable[e.sendIndex];
  if (e.position != q.address) return 0;
  if (q.count < q.max) q.out[q.count] = e.byte;
  // Counts on past max, so the answer can exceed the number of bytes copied.
  q.count++;
  if (q.record) {
    *q.record = q.latestSend;
    return 1;
  }
  return 0;
}

int nmMapEntriesAt(const NMethodHeader *nMethod, uint32_t address, uint8_t *out, int max,
                   const SendLinkRecord **record) {
  // When no entry lies at the address, the record is not written; the caller has to check for an
  // answer of 0 first.
  EntriesAt q{address, out, max, 0, record, nullptr};
  nmMapWalk(nMethod, collectAt, &q);
  return q.count;
}

namespace {
struct References {
  oop object;
  bool found;
};
}  // namespace

static int sendReferences(const NMMapEntry &e, void *data) {
  References &q = *static_cast<References *>(data);
  if (e.byte >= MapEnd || !sendLinkTable) return 0;
  uint32_t ret = e.position;
  uint32_t target = ret + readWord(ret - 4);
  oop selector = readWord(ret - 9);
  // A linked site's immediate holds the expected class, so the selector comes from the callee; an
  // unlinked site has it in the immediate.
  if (target >= nmZone.bottom && target < nmZone.zoneLimit)
    selector = reinterpret_cast<const NMethodHeader *>((uintptr_t)(target - sendLinkTable[e.sendIndex].entryOffset))->selector;
  if (selector == q.object) { q.found = true; return 1; }
  return 0;
}

int nmReferences(const NMethodHeader *nMethod, oop object, int withSends) {
  if (nMethod->selector == object) return 1;
  // A PIC has a vmethod of 0 and its code carries no PC map to walk, so its selector is all that
  // is compared.
  if (nMethod->flags & NMFlagPic) return 0;
  oop method = nMethod->vmethod;
  if (method == object) return 1;
  if (isPointerOop(method)) {
    ObjectHeader *h = headerOf(method);
    for (uint32_t i = 0; i < slotCount(h); i++)
      if (slotsOf(h)[i] == object) return 1;
  }
  if (!withSends) return 0;
  References q{object, false};
  nmMapWalk(nMethod, sendReferences, &q);
  return q.found;
}

// After a scavenge: the new-space objects an nMethod's code refers to are
// forwarded; an nMethod whose method or literal died is freed.  PICs of the
// list have their own walk.
namespace {
// Carries the result out of forwardNMethod, whose own answer tells nmListFilter something else.
bool anyFreed;

struct NewRefs {
  bool died, stillNew;
};

// Answers false only when the object died. Immediates and objects outside new space are left as
// they are.
bool forward(uint32_t *ref, NewRefs &q) {
  if (!isPointerOop(*ref) || *ref >= newSpaceLimit) return true;
  if (!mmForwardIfMoved(ref)) return false;
  if (*ref < newSpaceLimit) q.stillNew = true;
  return true;
}

int forwardEntry(const NMMapEntry &e, void *data) {
  NewRefs &q = *static_cast<NewRefs *>(data);
  uint32_t at;
  // A literal's position is just behind its four bytes; a selector's is the return address of its
  // send.
  if (e.byte == MapNewLit) at = e.position - 4;
  else if (e.byte == MapNewSel) at = e.position - 9;
  else return 0;
  uint32_t word = readWord(at), before = word;
  if (!forward(&word, q)) { q.died = true; return 1; }
  if (word != before) {
    writeWord(at, word);
    codePatchHook();
  }
  return 0;
}

// Answers the entry while the block still refers to new space, and 0 once it has no need of the
// list.
uint32_t forwardNMethod(uint32_t entry) {
  NMethodHeader *n = reinterpret_cast<NMethodHeader *>((uintptr_t)entry);
  if (n->usedSize == 0) return 0;
  if (n->flags & NMFlagPic) {
    uint32_t kept = picForwardNewRefs(n);
    if (n->usedSize == 0) anyFreed = true;
    return kept;
  }
  NewRefs q{false, false};
  if (!forward(&n->vmethod, q)) q.died = true;
  // A dead selector is only cleared, while a dead method or literal condemns the block.
  if (!q.died && !forward(&n->selector, q)) n->selector = 0;
  if (!q.died) nmMapWalk(n, forwardEntry, &q);
  if (q.died) {
    // The table entry goes while the block is still allocated, so no bucket is left pointing at a
    // freed one.
    nmHashRemove(n);
    nmFree(n);
    anyFreed = true;
    return 0;
  }
  if (q.stillNew) return entry;
  n->flags &= ~NMFlagHasNewRef;
  return 0;
}
}  // namespace

bool nmScavengeNewRefs() {
  anyFreed = false;
  nmListFilter(forwardNMethod);
  return anyFreed;
}
