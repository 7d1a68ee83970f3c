// The PIC routines that reclamation and the scavenge walk call, until the
// PIC module (nmPic.cpp) replaces this file.  They follow the PIC layout of
// nmPic.h: entry 0 is the jump at entryNoCheck, case i the compare and jump
// whose displacement ends at PICFirstTargetOffset + 12 i.
#include "nmPic.h"
#include "nmHash.h"
#include "tState.h"
#include "glue.h"
#include "mmSpaces.h"
#include "mmScavenge.h"
#include <cstring>

// Decides which PICs must go and carries the others through a compaction or a scavenge. The
// deciding half decodes the jumps of a closed PIC back into nMethod headers and tests their
// usedSize, age and flags; an open PIC has no such targets. In a compaction picRebuild must see a
// PIC before picRelocateEntry does, which overwrites the displacement that both read from the
// first code word.
static inline NMethodHeader *blockAt(uint32_t a) { return reinterpret_cast<NMethodHeader *>((uintptr_t)a); }
static inline uint32_t addrOf(const void *p) { return (uint32_t)(uintptr_t)p; }
static inline uint32_t readWord(uint32_t a) { uint32_t w; memcpy(&w, (const void *)(uintptr_t)a, 4); return w; }
static inline void writeWord(uint32_t a, uint32_t w) { memcpy((void *)(uintptr_t)a, &w, 4); }
// Case 1 ends at byte 55 + 12 = 67, so its jump displacement fills bytes 63-66 and its class word,
// 10 bytes before the end, bytes 57-60.
static inline uint32_t caseEnd(const NMethodHeader *pic, uint32_t i) { return addrOf(pic) + PICFirstTargetOffset + PICTypeCaseSize * i; }
static inline uint32_t ageOf(const NMethodHeader *b) { return (b->flags & NMAgeMask) >> NMAgeShift; }
static inline bool hasMnuCase(const NMethodHeader *pic) { return (pic->flags & (NMFlagPicMnu | NMFlagPicMnuOld)) != 0; }
static inline bool isMnuTarget(const NMethodHeader *pic, uint32_t target) { return target == addrOf(pic) + PICMissEntry; }

uint32_t picTargetAt(const NMethodHeader *pic, uint32_t i) { return caseEnd(pic, i) + readWord(caseEnd(pic, i) - 4); }

static bool targetDead(const NMethodHeader *pic, uint32_t target) {
  return !isMnuTarget(pic, target) && blockAt(target - entryNoCheck)->usedSize == 0;
}

// With all 0 just entry 0 is tested: picRebuild drops later dead cases itself, but entry 0 has no
// class compare, so no other case can take its place.
int picHasDeadTarget(const NMethodHeader *pic, int all) {
  if (picIsOpen(pic)) return 0;
  uint32_t count = all ? picClassCount(pic) : 1;
  for (uint32_t i = 0; i < count; i++)
    if (targetDead(pic, picTargetAt(pic, i))) return 1;
  return 0;
}

static bool condemnedNMethod(uint32_t m) {
  const NMethodHeader *n = blockAt(m);
  return n->usedSize == 0 || (n->flags & NMFlagUnlinked) || ageOf(n) == 0;
}

// Reads mark bits, so the answer means something only after marking; nmFlushNewRefs turns a 1 into
// age 0. A method word of 1 condemns the PIC, a 0 does not.
int picIsReclaimable(const NMethodHeader *pic) {
  oop s = pic->selector;
  if (isPointerOop(s) && !(headerOf(s)->flags & FlagIsMarked)) return 1;
  if (picIsOpen(pic)) return 0;
  uint32_t m = readWord(addrOf(pic) + PICMnuWordOffset);
  if (hasMnuCase(pic) && m != 0 && (m == 1 || condemnedNMethod(m))) return 1;
  for (uint32_t i = 0; i < picClassCount(pic); i++) {
    uint32_t target = picTargetAt(pic, i);
    if (i > 0) {
      oop klass = readWord(caseEnd(pic, i) - 10);
      if (isPointerOop(klass) && !isNewAddress(klass) && !(headerOf(klass)->flags & FlagIsMarked)) return 1;
    }
    if (!isMnuTarget(pic, target) && condemnedNMethod(target - entryNoCheck)) return 1;
  }
  return 0;
}

void picRebuild(NMethodHeader *pic) {
  if (picIsOpen(pic)) return;
  uint32_t self = addrOf(pic);
  uint32_t moved = self + readWord(self + NM_CODE);
  uint32_t mnu = readWord(self + PICMnuWordOffset);
  bool keepMnuCases = true;
  if (hasMnuCase(pic) && mnu > 1) {
    if (blockAt(mnu)->usedSize == 0) {
      pic->flags &= ~(NMFlagPicMnu | NMFlagPicMnuOld);
      keepMnuCases = false;
    } else {
      writeWord(self + PICMnuWordOffset, mnu + readWord(mnu + NM_CODE));
    }
  }
  // The cases are gathered before a byte is written, because the new code overwrites the jumps
  // being read.
  uint32_t targets[PICMaxClasses], classes[PICMaxClasses], kept = 0;
  uint32_t count = picClassCount(pic);
  for (uint32_t i = 0; i < count; i++) {
    uint32_t target = picTargetAt(pic, i);
    if (isMnuTarget(pic, target)) {
      if (!keepMnuCases) continue;
      targets[kept] = moved + PICMissEntry;
    } else {
      uint32_t m = target - entryNoCheck;
      if (blockAt(m)->usedSize == 0) continue;
      targets[kept] = target + readWord(m + NM_CODE);
    }
    classes[kept++] = i > 0 ? readWord(caseEnd(pic, i) - 10) : 0;
  }
  uint8_t *out = reinterpret_cast<uint8_t *>(pic) + PICEntryNoCheck;
  auto at = [&](uint8_t *p) { return moved + (uint32_t)(p - reinterpret_cast<uint8_t *>(pic)); };
  for (uint32_t k = 0; k < kept; k++) {
    if (k > 0) {
      *out++ = 0x81;
      *out++ = 0xF8;
      writeWord(addrOf(out), classes[k]);
      out += 4;
      *out++ = 0x0F;
      *out++ = 0x84;
    } else {
      *out++ = 0xE9;
    }
    // Both ends of a jump move: with the PIC displaced by -200 and the target by -300, a case that
    // keeps its slot gets a displacement 100 smaller.
    writeWord(addrOf(out), targets[k] - at(out + 4));
    out += 4;
  }
  *out++ = 0xB9;
  // The tail that a class matching no case falls into: load the PIC's new address into ecx, push
  // the glue address and return into it. With 8 cases it starts at 50 + 5 + 7 * 12 = 139 and its
  // 11 bytes end at 150, exactly ClosedPICSize.
  writeWord(addrOf(out), moved);
  out += 4;
  *out++ = 0x68;
  writeWord(addrOf(out), glueAddress(gluePicMiss));
  out += 4;
  *out = 0xC3;
  pic->flags = (pic->flags & ~NMPicCountMask) | (kept ? kept : 1) << NMPicCountShift;
}

void picRelocateEntry(NMethodHeader *pic) {
  uint32_t self = addrOf(pic);
  uint32_t moved = self + readWord(self + NM_CODE);
  reinterpret_cast<uint8_t *>(pic)[PICMissEntry] = 0xB9;
  writeWord(self + PICMissEntry + 1, moved);
}

uint32_t picForwardNewRefs(NMethodHeader *pic) {
  oop s = pic->selector;
  if (!isPointerOop(s) || !isNewAddress(s)) {
    pic->flags &= ~NMFlagHasNewRef;
    return 0;
  }
  bool survived = mmForwardIfMoved(&s);
  // A closed PIC can take a moved selector by a store into its header, but an open one has a probe
  // emitted for the old address, so it is freed and made anew on demand.
  if (!survived || (picIsOpen(pic) && s != pic->selector)) {
    if (survived) pic->selector = s;   // the copy keeps the hash its bucket was chosen by
    nmHashRemove(pic);
    nmFree(pic);
    return 0;
  }
  pic->selector = s;
  if (isNewAddress(s)) return addrOf(pic);
  pic->flags &= ~NMFlagHasNewRef;
  return 0;
}
