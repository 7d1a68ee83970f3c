// Relocation of an nMethod's code during compaction of the code cache: the
// displacements of calls out of the block, the addresses of the block
// itself, and the send sites linked to blocks that move or were freed.
#include "nmMap.h"
#include "tState.h"
#include <cstring>

static inline uint32_t readWord(uint32_t a) { uint32_t w; memcpy(&w, (const void *)(uintptr_t)a, 4); return w; }
static inline void writeWord(uint32_t a, uint32_t w) { memcpy((void *)(uintptr_t)a, &w, 4); }

// The displacement a block's first code word holds while the cache is compacted.
static uint32_t displacementOf(uint32_t block) { return readWord(block + NM_CODE); }

namespace {
struct Relocation {
  uint32_t block;
  uint32_t d;
};
}  // namespace

static void relocateSend(const NMMapEntry &e, const Relocation &r) {
  uint32_t ret = e.position;
  uint32_t rel = readWord(ret - 4);
  uint32_t target = ret + rel;
  if (target < nmZone.bottom || target >= nmZone.top || !sendLinkTable) {
    writeWord(ret - 4, rel - r.d);
    return;
  }
  const SendLinkRecord &record = sendLinkTable[e.sendIndex];
  uint32_t callee = target - record.entryOffset;
  const NMethodHeader *header = reinterpret_cast<const NMethodHeader *>((uintptr_t)callee);
  if (callee >= nmZone.free || header->usedSize == 0) {
    writeWord(ret - 9, header->selector);
    writeWord(ret - 4, record.stub - (ret + r.d));
    return;
  }
  writeWord(ret - 4, rel + displacementOf(callee) - r.d);
}

static int relocateEntry(const NMMapEntry &e, void *data) {
  const Relocation &r = *static_cast<const Relocation *>(data);
  if (e.byte < MapEnd) {
    relocateSend(e, r);
    return 0;
  }
  uint32_t at = e.position - 4;
  if (e.byte == MapRelCall) {
    writeWord(at, readWord(at) - r.d);
  } else if (e.byte == MapLocProg) {
    // (no such word overlaps the unlink jump at the no-check entry: the
    // frame's push of the block address lies beyond it)
    writeWord(at, readWord(at) + r.d);
  }
  return 0;
}

void nmRelocate(NMethodHeader *nMethod) {
  uint32_t block = (uint32_t)(uintptr_t)nMethod;
  Relocation r{block, displacementOf(block)};
  nmMapWalk(nMethod, relocateEntry, &r);
  if (!(nMethod->flags & NMFlagBlock)) {
    uint32_t call = block + TUnlinkedCall + 1;
    writeWord(call, readWord(call) - r.d);
  }
}
