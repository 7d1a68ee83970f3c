// Debug printers of PICs: the header and status, the cases, and every
// closed PIC of a given class count.
#include "nmPic.h"
#include "nmHash.h"
#include "tState.h"
#include <string>

// Writes PICs as text to a stream and leaves the blocks unchanged. picPrintByCaseCount walks the
// PIC table and hands its matches to picPrint, which shows the header and status; the cases need a
// separate call of picPrintCases, which decodes the jumps.
static inline NMethodHeader *blockAt(uint32_t a) { return reinterpret_cast<NMethodHeader *>((uintptr_t)a); }
static inline uint32_t addrOf(const void *p) { return (uint32_t)(uintptr_t)p; }

static void selectorText(oop selector, int *length, const char **text) {
  *length = 0;
  *text = "";
  // An immediate selector, or an object made of pointers, prints as empty text. The bytes of
  // others are used in place, so the length must go along as the precision of %.*s instead of
  // relying on a terminating zero.
  if (!isPointerOop(selector) || hasPointers(headerOf(selector))) return;
  *length = (int)byteSize(headerOf(selector));
  *text = reinterpret_cast<const char *>(bytesOf(headerOf(selector)));
}

void picPrint(const NMethodHeader *pic, FILE *stream) {
  char part[64];
  std::string status = pic->usedSize ? " in-use" : "free";
  status += picIsOpen(pic) ? " Open" : " Closed";
  if (pic->flags & NMFlagPicMnu) {
    snprintf(part, sizeof part, " with MNU Case(s)=0x%lx", (unsigned long)picMnuCase(pic));
    status += part;
  }
  // The mark shown is the reclamation age, so "unmarked" means age 0 and says nothing of the
  // garbage collector's mark bit.
  uint32_t age = (pic->flags & NMAgeMask) >> NMAgeShift;
  if (age) {
    snprintf(part, sizeof part, ", mark=%d", (int)age);
    status += part;
  } else {
    status += ", unmarked";
  }
  if (pic->flags & NMFlagHasNewRef) status += ", has new ref";
  if (pic->flags & NMFlagUnlinked) status += " UNLINKED";
  int length;
  const char *text;
  selectorText(pic->selector, &length, &text);
  fprintf(stream,
          "nPIC 0x%lx: %s (entry: 0x%lx)\n  usedSize=0x%x link=0x%lx\n  numArgs=0x%x numCases=%d \n  selector=0x%lx (%.*s)\n",
          (unsigned long)addrOf(pic), status.c_str(), (unsigned long)(addrOf(pic) + PICEntry), pic->usedSize,
          (unsigned long)pic->link, picNumArgs(pic), picIsOpen(pic) ? 0 : (int)picClassCount(pic),
          (unsigned long)pic->selector, length, text);
}

void picPrintCases(const NMethodHeader *pic, FILE *stream) {
  if (picIsOpen(pic)) return;
  uint32_t mnuEntry = addrOf(pic) + PICMissEntry;
  if (pic->flags & NMFlagPicMnu) fprintf(stream, "mnuNMethod: 0x%lx\n", (unsigned long)picMnuCase(pic));
  for (uint32_t i = 0; i < picClassCount(pic); i++) {
    uint32_t target = picTargetAt(pic, i);
    uint32_t nMethod = target - entryNoCheck;
    // For case 1 this reads byte 55 + 12 - 10 = 57, its class word. For case 0 it reads byte 45,
    // which lies before entryNoCheck and is no class, so that case prints without one.
    uint32_t key = *reinterpret_cast<const uint32_t *>((uintptr_t)(addrOf(pic) + PICFirstTargetOffset +
                                                                   PICTypeCaseSize * i - 10));
    if (i == 0) {
      if (target == mnuEntry) fprintf(stream, "case 0 is MNU\n");
      else fprintf(stream, "case 0: 0x%lx\n", (unsigned long)nMethod);
    } else if (target == mnuEntry) {
      fprintf(stream, "case %d is MNU, class 0x%lx\n", (int)i, (unsigned long)key);
    } else {
      fprintf(stream, "case %d: 0x%lx, class 0x%lx\n", (int)i, (unsigned long)nMethod, (unsigned long)key);
    }
  }
}

// The mask is the last bucket's index, hence the <=. Freed blocks may still be chained until a
// purge, so usedSize is tested; open PICs are passed over whatever their count bits hold.
void picPrintByCaseCount(uint32_t count, FILE *stream) {
  NMHashTable &t = nmHashTables[NMPicTable];
  for (uint32_t bucket = 0; bucket <= t.mask; bucket++)
    for (uint32_t a = t.buckets[bucket]; a; a = blockAt(a)->link) {
      const NMethodHeader *p = blockAt(a);
      if (p->usedSize && !picIsOpen(p) && picClassCount(p) == count) picPrint(p, stream);
    }
}
