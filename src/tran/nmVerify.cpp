// The code-cache verifier.  One walk of the block area records where the
// used blocks start (a bit per word); every other check asks that record,
// so the whole verification is linear in the size of the cache.
#include "nmVerify.h"
#include "nmCache.h"
#include "nmHash.h"
#include "nmLookup.h"
#include "nmMap.h"
#include "nmPic.h"
#include "nmReclaim.h"
#include "tState.h"
#include "glue.h"
#include "vmStack.h"
#include "vmFrame.h"
#include "exError.h"
#include "exOption.h"
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Holds the text of the latest fault, cut off at 255 characters; a run that finds nothing leaves
// it empty.
char nmVerifyReport[256];

// One bit for each 4-byte word of [bottom, free), set where a used block starts. The buffer stays
// allocated between runs and is replaced only when the block area needs more.
static uint8_t *liveStarts;
// Capacity of liveStarts; 0 after a failed allocation, so the next run tries again.
static uint32_t liveStartsBytes;
// Used blocks counted by recordBlocks; checkChains takes it as the longest a hash chain can be.
static uint32_t usedBlocks;

static inline NMethodHeader *blockAt(uint32_t a) { return reinterpret_cast<NMethodHeader *>((uintptr_t)a); }
static inline uint32_t addrOf(const void *p) { return (uint32_t)(uintptr_t)p; }
static inline uint32_t readWord(uint32_t a) { uint32_t w; memcpy(&w, (const void *)(uintptr_t)a, 4); return w; }
static inline bool isPic(const NMethodHeader *b) { return (b->flags & NMFlagPic) != 0; }

// Writes the report and hands the kind back, so a check can report and return in one statement.
static NMVerifyFault fault(NMVerifyFault kind, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(nmVerifyReport, sizeof nmVerifyReport, format, args);
  va_end(args);
  return kind;
}

// Answers only from the bits of recordBlocks, which must have run for the present zone. The range
// test comes first, so any word may be asked about, however wild. With bottom 0x1000, address
// 0x1028 is word 10: bit 2 of byte 1. An address inside a block answers false, since only starts
// have a bit.
static bool isLive(uint32_t a) {
  if (a < nmZone.bottom || a >= nmZone.free || (a & 3)) return false;
  uint32_t word = (a - nmZone.bottom) / 4;
  return (liveStarts[word >> 3] >> (word & 7)) & 1;
}
// The order matters: the flags are read only once the address is known to start a used block.
static bool isLiveNMethod(uint32_t a) { return isLive(a) && !isPic(blockAt(a)); }

static NMVerifyFault checkZoneState() {
  const NMethodZone &z = nmZone;
  if (z.compacting) return fault(NMVerifyZoneState, "the zone is being compacted");
  // The gap is added in 64 bits so that a free pointer near the top of the address space cannot
  // wrap and pass. Or-ing the three pointers finds a misaligned one in a single test.
  if (!(z.bottom <= z.lowestHole && z.lowestHole <= z.free && (uint64_t)z.free + NMListGap <= z.list && z.list <= z.top &&
        !((z.free | z.list | z.top) & 3)))
    return fault(NMVerifyZoneState, "bottom 0x%x lowest hole 0x%x free 0x%x list 0x%x top 0x%x out of order", z.bottom,
                 z.lowestHole, z.free, z.list, z.top);
  return NMVerifySound;
}

static NMVerifyFault recordBlocks() {
  // Words rounded up to whole bytes, plus one so that an empty area still asks malloc for
  // something: 100 bytes are 25 words, which gives 4 + 1 = 5 bytes.
  uint32_t bytes = ((nmZone.free - nmZone.bottom) / 4 + 7) / 8 + 1;
  // The old bits are worthless to a new run, so the buffer is freed and allocated afresh rather
  // than copied.
  if (bytes > liveStartsBytes) {
    free(liveStarts);
    liveStarts = static_cast<uint8_t *>(malloc(bytes));
    liveStartsBytes = liveStarts ? bytes : 0;
    if (!liveStarts) return fault(NMVerifyZoneState, "no memory to verify the code cache");
  }
  memset(liveStarts, 0, bytes);
  usedBlocks = 0;
  uint32_t holes = 0;
  uint32_t p = nmZone.bottom;
  while (p < nmZone.free) {
    NMethodHeader *b = blockAt(p);
    uint32_t size = nmBlockSize(b);
    // Tested before the step, because the walk trusts the size to find the next header: a size of
    // 0 would never advance, and one that is no multiple of 4 would misalign all later blocks.
    if (size < 20 || (size & 3) || (uint64_t)p + size > nmZone.free)
      return fault(NMVerifyTiling, "block 0x%x of size %u does not fit the block area", p, size);
    // A usedSize of 0 marks a hole. Holes get no bit, so whatever still leads to one is found by
    // the later checks.
    if (b->usedSize) {
      uint32_t word = (p - nmZone.bottom) / 4;
      liveStarts[word >> 3] |= (uint8_t)(1 << (word & 7));
      usedBlocks++;
    } else {
      holes += size;
    }
    p += size;
  }
  if (holes != nmZone.holes) return fault(NMVerifyTiling, "holes hold %u bytes, the zone counts %u", holes, nmZone.holes);
  return NMVerifySound;
}

static NMVerifyFault checkHeader(const NMethodHeader *b) {
  uint32_t a = addrOf(b);
  if (b->flags & 1) return fault(NMVerifyHeader, "block 0x%x has flags bit 0 set", a);
  if (isPic(b)) {
    if (!b->selector) return fault(NMVerifyHeader, "PIC 0x%x has no selector", a);
    // Only a closed PIC is measured here. checkPic relies on the count being at least 1 when it
    // computes the place of the miss tail.
    if (!picIsOpen(b) && (picClassCount(b) < 1 || picClassCount(b) > PICMaxClasses || b->usedSize < ClosedPICSize))
      return fault(NMVerifyHeader, "closed PIC 0x%x has %u classes in %u bytes", a, picClassCount(b), b->usedSize);
    return NMVerifySound;
  }
  if (!isPointerOop(b->vmethod)) return fault(NMVerifyHeader, "nMethod 0x%x has method 0x%x", a, b->vmethod);
  if (*nmMapStart(b) != MapEnd) return fault(NMVerifyHeader, "nMethod 0x%x has no end to its map", a);
  // Compaction keeps a block's displacement in this word, so a mismatch also shows a block whose
  // word was not put back. Before the stubs are built there is no call to compare with.
  if (tStubs.built && readWord(a + NM_CODE) != nmFirstCodeWord(b))
    return fault(NMVerifyHeader, "nMethod 0x%x does not begin with its abort call", a);
  return NMVerifySound;
}

namespace {
// What the map walk carries to checkSite: the nMethod to name in the report, and the fault, which
// stays NMVerifySound if no site is bad.
struct SiteCheck {
  const NMethodHeader *nMethod;
  NMVerifyFault result;
};
}  // namespace

static int checkSite(const NMMapEntry &e, void *data) {
  SiteCheck &q = *static_cast<SiteCheck *>(data);
  // Map bytes from MapEnd up are not send sites, and without the link table the entry offset of a
  // callee cannot be known.
  if (e.byte >= MapEnd || !sendLinkTable) return 0;
  // The position is the return address, and the call's displacement is the word just before it,
  // relative to that address.
  uint32_t target = e.position + readWord(e.position - 4);
  if (target < nmZone.bottom || target >= nmZone.top) return 0;
  // A link enters its callee at the site's entry offset: with offset 0x10, a target of 0x5030
  // means the block at 0x5020. The callee may be an nMethod or a PIC, hence isLive and not
  // isLiveNMethod.
  uint32_t callee = target - sendLinkTable[e.sendIndex].entryOffset;
  if (isLive(callee)) return 0;
  q.result = fault(NMVerifySendSite, "nMethod 0x%x: the site returning to 0x%x calls 0x%x, no live entry",
                   addrOf(q.nMethod), e.position, target);
  return 1;
}

static NMVerifyFault checkSites(const NMethodHeader *b) {
  SiteCheck q{b, NMVerifySound};
  nmMapWalk(b, checkSite, &q);
  return q.result;
}

// A closed PIC: each case a live nMethod's entryNoCheck or its own byte 20,
// the MNU word 0, 1 or a live nMethod, its own address in the miss tail and
// in an MNU entry.
static NMVerifyFault checkPic(const NMethodHeader *pic) {
  uint32_t a = addrOf(pic);
  const uint8_t *code = reinterpret_cast<const uint8_t *>(pic);
  bool mnu = (pic->flags & (NMFlagPicMnu | NMFlagPicMnuOld)) != 0;
  // 0xB9 is mov ecx,imm32; its operand must be the PIC's present address, so a PIC moved without
  // being patched is caught here.
  if ((picIsOpen(pic) || mnu) && (code[PICMissEntry] != 0xB9 || readWord(a + PICMissEntry + 1) != a))
    return fault(NMVerifyPicCase, "PIC 0x%x: its entry at byte 20 does not name it", a);
  if (picIsOpen(pic)) return NMVerifySound;
  uint32_t count = picClassCount(pic);
  for (uint32_t i = 0; i < count; i++) {
    uint32_t target = picTargetAt(pic, i);
    if (target != a + PICMissEntry && !isLiveNMethod(target - entryNoCheck))
      return fault(NMVerifyPicCase, "PIC 0x%x: case %u leads to 0x%x, no live nMethod", a, i, target);
  }
  // The miss tail stands where the target of the last case ends the code: with 3 classes, two case
  // sizes beyond the first target offset.
  uint32_t tail = a + PICFirstTargetOffset + PICTypeCaseSize * (count - 1);
  if (code[tail - a] != 0xB9 || readWord(tail + 1) != a)
    return fault(NMVerifyPicCase, "PIC 0x%x: its miss tail does not name it", a);
  uint32_t m = readWord(a + PICMnuWordOffset);
  if (mnu && m > 1 && !isLiveNMethod(m))
    return fault(NMVerifyPicCase, "PIC 0x%x: its doesNotUnderstand: nMethod 0x%x is not live", a, m);
  return NMVerifySound;
}

static NMVerifyFault checkBlocks() {
  // Steps by block size without testing it again; recordBlocks has already proved that the blocks
  // tile the area.
  for (uint32_t p = nmZone.bottom; p < nmZone.free; p += nmBlockSize(blockAt(p))) {
    const NMethodHeader *b = blockAt(p);
    if (!b->usedSize) continue;
    NMVerifyFault r = checkHeader(b);
    // The header goes first, since the PIC check uses its class count and the site walk needs a
    // map with an end.
    if (!r) r = isPic(b) ? checkPic(b) : checkSites(b);
    if (r) return r;
  }
  return NMVerifySound;
}

// Static because the stack walk's callback has no argument for data; nmVerifyCodeCache clears it
// before each walk, and the first fault is kept.
static NMVerifyFault frameResult;
static void checkFrame(uint32_t fp, uint32_t address) {
  if (frameResult) return;
  // Blocks are word-aligned, so the low two bits of the frame's word are no part of the address
  // and are masked off.
  uint32_t nm = memWord(fp + FRAME_NMETHOD) & ~3u;
  uint32_t resume = memWord(address);
  if (!isLiveNMethod(nm)) {
    frameResult = fault(NMVerifyFrame, "frame 0x%x runs 0x%x, no live nMethod", fp, nm);
  } else if (resume >= nmZone.bottom && resume < nmZone.top &&
             (resume < nm + NM_CODE || resume >= nm + blockAt(nm)->usedSize)) {
    frameResult = fault(NMVerifyFrame, "frame 0x%x resumes at 0x%x, outside its nMethod 0x%x", fp, resume, nm);
  }
}

static NMVerifyFault checkLookupCache() {
  const LookupCacheEntry *cache = nmLookupCacheEntries();
  for (uint32_t i = 0; i < NMLookupCacheEntries; i++)
    if (cache[i].klass && !isLiveNMethod(cache[i].nMethod))
      return fault(NMVerifyLookupCache, "lookup cache entry %u holds 0x%x, no live nMethod", i, cache[i].nMethod);
  return NMVerifySound;
}

// The bucket a block belongs in, by the hash its key already has.
static bool inBucket(const NMethodHeader *b, const NMHashTable &t, uint32_t bucket) {
  // A PIC is filed under its selector, an nMethod under its method.
  oop key = isPic(b) ? b->selector : b->vmethod;
  uint32_t hash = isImmediate(key) ? key >> 2 : headerOf(key)->flags & FlagHashMask;
  // An object whose hash bits are 0 has no hash yet and cannot have been filed, so it fails in any
  // bucket. Otherwise hash 10 under mask 7 must be in bucket 2.
  return nmTableForNMethod(b) == &t && (isImmediate(key) || hash) && (hash & t.mask) == bucket;
}

static NMVerifyFault checkChains() {
  for (int table = 0; table < NMTableCount; table++) {
    const NMHashTable &t = nmHashTables[table];
    for (uint32_t i = 0; i <= t.mask; i++) {
      uint32_t steps = 0;
      for (uint32_t p = t.buckets[i]; p; p = blockAt(p)->link) {
        // Asked before the link is followed, so the walk never goes on through a freed block.
        if (!isLive(p)) return fault(NMVerifyHashChain, "table %d bucket %u holds 0x%x, no live block", table, i, p);
        if (!inBucket(blockAt(p), t, i))
          return fault(NMVerifyHashChain, "table %d bucket %u holds 0x%x, which belongs elsewhere", table, i, p);
        // A chain without a loop holds each used block at most once, so more steps than used
        // blocks prove a cycle.
        if (++steps > usedBlocks) return fault(NMVerifyHashChain, "table %d bucket %u loops", table, i);
      }
    }
  }
  return NMVerifySound;
}

static NMVerifyFault checkNewRefList() {
  for (uint32_t w = nmZone.list; w < nmZone.top; w += 4) {
    uint32_t m = readWord(w);
    if (!isLive(m) || !(blockAt(m)->flags & NMFlagHasNewRef))
      return fault(NMVerifyNewRefList, "new-reference list word 0x%x holds 0x%x, no live block with a new reference", w, m);
  }
  return NMVerifySound;
}

// The order is needed: the zone's pointers bound the walk of recordBlocks, and its bits answer the
// liveness questions of all later checks. Each check runs only while r is still 0, so the report
// describes the first fault.
NMVerifyFault nmVerifyCodeCache() {
  nmVerifyReport[0] = 0;
  NMVerifyFault r = checkZoneState();
  if (!r) r = recordBlocks();
  if (!r) r = checkBlocks();
  if (!r) {
    frameResult = NMVerifySound;
    stackForEachReturnPC(checkFrame);
    r = frameResult;
  }
  if (!r) r = checkLookupCache();
  if (!r) r = checkChains();
  if (!r) r = checkNewRefList();
  return r;
}

void nmVerifyIfAsked(const char *event) {
  // The verifier runs as the second operand, thus only when the debugging bit is set; a result of
  // 0 means sound and returns quietly.
  if (!(engineDebugOptions & NMDebugVerifyCodeCache) || !nmVerifyCodeCache()) return;
  char message[400];
  snprintf(message, sizeof message, "Code cache inconsistent after %s: %s", event, nmVerifyReport);
  reportError(message, ErrorSeverityFatal | ErrorCauseVMBug, "nmverify", __LINE__);
}
