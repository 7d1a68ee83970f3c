// Polymorphic inline caches: building closed, open and doesNotUnderstand
// PICs in the code cache, their entry in the PIC table, the readers of their
// cases, and what the collectors and the code-cache compaction ask of them.
//
// A closed PIC compares the receiver's class (an immediate's tag) with up to
// eight classes; the first is the send site's own, reached through the jump
// at entryNoCheck when the class check at entry matches the site's class in
// edx.  An open PIC probes the global lookup cache for its selector.
#include "nmPic.h"
#include "nmHash.h"
#include "nmLookup.h"
#include "tEmit.h"
#include "tState.h"
#include "tTranslate.h"
#include "vmTranIface.h"
#include "glue.h"
#include "mmSpaces.h"
#include "mmScavenge.h"
#include "mmSysOop.h"
#include <cstring>

// 0 until newOpen has built the first open PIC and measured it; later ones are allocated at this
// size.
uint32_t OpenPICSize;

static const uint32_t OpenPICFirstBlock = 240;

static inline uint32_t addrOf(const void *p) { return (uint32_t)(uintptr_t)p; }
static inline uint8_t *bytesAt(uint32_t a) { return reinterpret_cast<uint8_t *>((uintptr_t)a); }
static inline NMethodHeader *blockAt(uint32_t a) { return reinterpret_cast<NMethodHeader *>((uintptr_t)a); }
static inline uint32_t readWord(uint32_t a) { uint32_t w; memcpy(&w, bytesAt(a), 4); return w; }
static inline void writeWord(uint32_t a, uint32_t w) { memcpy(bytesAt(a), &w, 4); }

// The class word that a PIC's class load sees: an immediate's tag, else the
// header's class word.
uint32_t picCaseKey(oop receiver) { return isImmediate(receiver) ? (receiver & 3) : headerOf(receiver)->klass; }

// Receivers that never get a closed-PIC case: classes in new space (they
// move) and the class words of married contexts.
bool picNeedsOpen(oop receiver) {
  if (isImmediate(receiver)) return false;
  uint32_t k = headerOf(receiver)->klass;
  // An odd class word is no class address but a registry index, so it cannot be compared as a
  // class.
  return (k & 1) || isNewAddress(k);
}

// mov ecx, pic; push routine; ret: the miss and MNU entries and the tail.
static uint8_t *emitGlueJump(uint32_t picAddress, void (*routine)(), uint8_t *out) {
  out = tEmitMovRI(out, rECX, picAddress);
  out = tEmitPushI32(out, glueAddress(routine));
  return tEmitRet(out, 0);
}

// Leaves the case key in eax for the compares that follow: the tag, or for a pointer the class
// word at offset 4. The first jump skips the 3-byte load, the second the 5-byte jump at
// PICEntryNoCheck, which must therefore follow directly. When eax equals edx, control falls into
// that jump.
static uint8_t *emitClassLoad(uint8_t *out) {
  out = tEmitMovRR(out, rEAX, rEBX);
  out = tEmitAluRI(out, extAnd, rEAX, 3);
  out = tEmitJccShort(out, ccNE, tAddr(out) + 2 + 3);
  out = tEmitMovRM(out, rEAX, rEBX, 4);
  out = tEmitAluRR(out, aluCmp, rEAX, rEDX);
  return tEmitJccShort(out, ccNE, tAddr(out) + 2 + 5);
}

// cmp eax, key (always the imm32 form); je target.
static uint8_t *emitCase(uint32_t key, uint32_t target, uint8_t *out) {
  // The fixed form keeps each case at 12 bytes: two of opcode, four of key, two of jump opcode and
  // four of displacement. The readers below find the key at the end - 10 and the displacement at
  // the end - 4.
  out = tEmitByte(out, 0x81);
  out = tEmitByte(out, 0xF8);
  out = tEmitWord(key, out);
  return tEmitJccLong(out, ccE, target);
}

static inline uint8_t *picBytes(const NMethodHeader *pic) { return reinterpret_cast<uint8_t *>(const_cast<NMethodHeader *>(pic)); }
// Case 0 is the jump at PICEntryNoCheck and the others follow it in equal steps, so the end of
// case i is also where case i + 1 or the miss tail begins.
static inline uint32_t caseEnd(uint32_t i) { return PICFirstTargetOffset + PICTypeCaseSize * i; }

// Serves case 0 as well, since both its jump and the conditional jump of the other cases end in a
// displacement counted from their end.
uint32_t picTargetAt(const NMethodHeader *pic, uint32_t i) {
  uint32_t end = addrOf(pic) + caseEnd(i);
  return end + readWord(end - 4);
}

// Valid from case 1 on: case 0 has no key, as its class is held by the send site.
static inline uint32_t caseKeyAt(const NMethodHeader *pic, uint32_t i) { return readWord(addrOf(pic) + caseEnd(i) - 10); }
static inline bool isMnuTarget(const NMethodHeader *pic, uint32_t target) { return target == addrOf(pic) + PICMissEntry; }

// The word is 0 when the method is to be looked up at the send, 1 when picFlushSelector has
// condemned the PIC, and otherwise the address of the doesNotUnderstand: nMethod. All such cases
// of a PIC share it.
uint32_t picMnuCase(const NMethodHeader *pic) { return readWord(addrOf(pic) + PICMnuWordOffset); }
static void setMnuCase(NMethodHeader *pic, uint32_t word) { writeWord(addrOf(pic) + PICMnuWordOffset, word); }

uint32_t picCodeEnd(const NMethodHeader *pic) {
  if (picIsOpen(pic)) return addrOf(pic) + OpenPICSize;
  // The full size has room for PICMaxClasses. With eight at most and two present, six case sizes
  // come off the end.
  return addrOf(pic) + ClosedPICSize - (PICMaxClasses - picClassCount(pic)) * PICTypeCaseSize;
}

// The count includes the site's own class, so a PIC with one compare has a count of 2.
static void setClassCount(NMethodHeader *pic, uint32_t k) {
  pic->flags = (pic->flags & ~NMPicCountMask) | (k << NMPicCountShift);
}

int picEnterInTable(NMethodHeader *pic, oop selector) {
  pic->flags &= ~0xFF00u;
  pic->selector = selector;
  if (isPointerOop(selector) && isNewAddress(selector)) {
    pic->flags |= NMFlagHasNewRef;
    // Joining the list comes before the table, so a failure here has no table entry to undo. The
    // block is freed on failure, and callers must not touch it again.
    if (!nmListAdd(pic)) {
      nmFree(pic);
      return 0;
    }
  }
  nmHashInsert(pic);
  return 1;
}

// A PIC block with its header set and its table entry made, or 0.
static NMethodHeader *allocPic(uint32_t size, oop selector, uint32_t numArgs) {
  NMethodHeader *pic = nmAlloc(size);
  if (!pic) return nullptr;
  pic->link = 0;
  pic->flags = (pic->flags & ~0xFFFFu) | NMFlagPic;
  pic->vmethod = 0;
  if (!picEnterInTable(pic, selector)) return nullptr;
  picBytes(pic)[13] = (uint8_t)numArgs;
  return pic;
}

// The doesNotUnderstand: nMethod of a class: the nMethod, 0 when the class
// has none, or the lookup's failure 2 or 3.
static uint32_t dnuMethodOf(oop klass) {
  uint32_t r = nmLookup(sysOops[SysOopDoesNotUnderstandSelector], klass);
  return r == TranslateNotUnderstood ? 0 : r;
}

// From here on the miss entry leads to gluePicDnu, and cases aimed at it are doesNotUnderstand
// cases. Receivers that match no case still reach gluePicMiss through the tail.
static void makeMnuEntry(NMethodHeader *pic, uint32_t dnuMethod) {
  emitGlueJump(addrOf(pic), gluePicDnu, picBytes(pic) + PICMissEntry);
  setMnuCase(pic, dnuMethod);
  pic->flags = (pic->flags & ~NMFlagPicMnuOld) | NMFlagPicMnu;
}

// Cases 1 to k-1 already written; the miss tail follows case k-1.
static void writeTail(NMethodHeader *pic, uint32_t k) {
  emitGlueJump(addrOf(pic), gluePicMiss, picBytes(pic) + caseEnd(k - 1));
}

// Answers the PIC's address or a lookup code below 5. Both lookups come before the allocation, so
// a failed one leaves no block behind. The given nMethod becomes case 0 and the receiver's class
// case 1; a class that does not understand the selector gets a doesNotUnderstand case instead.
uint32_t picNewClosed(oop receiver, NMethodHeader *nMethod) {
  if (picNeedsOpen(receiver)) return picNewOpen(nMethod);
  oop klass = classOf(receiver);
  oop selector = nMethod->selector;
  uint32_t r = nmLookup(selector, klass);
  bool mnu = r == TranslateNotUnderstood;
  if (mnu) {
    r = dnuMethodOf(klass);
    // 0 passes: the PIC is then built with a word of 0, which leaves the method to be looked up at
    // the send.
    if (r != 0 && r < 5) return r;
  } else if (r < 5) {
    return r;
  }
  NMethodHeader *pic = allocPic(ClosedPICSize, selector, nmExtNumArgs(nMethod));
  if (!pic) return TranslateNoRoom;
  setClassCount(pic, 2);
  uint8_t *b = picBytes(pic);
  emitGlueJump(addrOf(pic), gluePicMiss, b + PICMissEntry);
  setMnuCase(pic, 0);
  if (mnu) makeMnuEntry(pic, r);
  emitClassLoad(b + PICEntry);
  // Enters behind the nMethod's class check, because the compare in the class load has already
  // established the site's class.
  tEmitJmpRel(b + PICEntryNoCheck, addrOf(nMethod) + entryNoCheck);
  emitCase(picCaseKey(receiver), mnu ? addrOf(b + PICMissEntry) : r + entryNoCheck, b + PICFirstTargetOffset);
  writeTail(pic, 2);
  codePatchHook();
  return addrOf(pic);
}

uint32_t picNewWithMnuCase(oop selector, uint32_t numArgs, uint32_t dnuMethod) {
  NMethodHeader *pic = allocPic(ClosedPICSize, selector, numArgs);
  if (!pic) return TranslateNoRoom;
  setClassCount(pic, 1);
  uint8_t *b = picBytes(pic);
  makeMnuEntry(pic, dnuMethod);
  emitClassLoad(b + PICEntry);
  // The site's own class is the one that does not understand, so case 0 goes to this PIC's
  // doesNotUnderstand entry. With a count of 1 the tail starts right behind this jump.
  tEmitJmpRel(b + PICEntryNoCheck, addrOf(b + PICMissEntry));
  writeTail(pic, 1);
  codePatchHook();
  return addrOf(pic);
}

uint32_t picNewMnuPic(oop receiver, oop selector, uint32_t numArgs) {
  if (isImmediate(receiver) || picNeedsOpen(receiver)) return TranslateNotUnderstood;
  uint32_t dnu = dnuMethodOf(classOf(receiver));
  if (dnu != 0 && dnu < 5) return TranslateNotUnderstood;
  uint32_t r = picNewWithMnuCase(selector, numArgs, dnu);
  // Any failure, lack of room included, is answered as TranslateNotUnderstood, so callers see
  // either a PIC or that one code.
  return r < 5 ? TranslateNotUnderstood : r;
}

// Emits two probes of the lookup cache, expecting the class in edx and the receiver in ebx, with
// eax and reg as scratch. patchAddress is the end of the caller's jump for immediates, which is
// aimed at the code emitted last. jumpRecord receives the ends of the jumps to be aimed at the
// miss, closed by a null.
uint8_t *tEmitCacheProbe(oop selector, int reg, uint8_t *patchAddress, uint8_t **jumpRecord, uint8_t *out) {
  const uint32_t cache = nmLookupCache;
  if (cache <= 255 || addrOf(immediateClassTable) <= 255 || entryNoCheck < 2 || entryNoCheck > 127)
    tProblem("The lookup cache lies where the open PIC cannot reach it", nullptr, out, "pic", __LINE__);
  uint32_t hash = isImmediate(selector) ? selector >> 2 : headerOf(selector)->flags;
  auto modrm = [](uint8_t *o, int mod, int r, int rm) { *o = (uint8_t)((mod << 6) | (r << 3) | rm); return o + 1; };
  auto probe = [&](uint8_t *o, uint8_t *&selectorCompare) {
    o = tEmitMovRI(o, rEAX, cache);
    o = tEmitByte(o, 0x03); o = modrm(o, 3, rEAX, reg);      // add eax, reg
    o = tEmitByte(o, 0x3B); o = modrm(o, 1, rEDX, rEAX); o = tEmitByte(o, 0);   // cmp edx,[eax+0]
    selectorCompare = o;
    return o;
  };
  // The entry's second word is the nMethod; its word at offset 16 is compared with the selector,
  // because the entry itself is matched by class alone.
  auto checkSelector = [&](uint8_t *o) {
    o = tEmitMovRM(o, rEAX, rEAX, 4);
    o = tEmitMovRM(o, rEAX, rEAX, 16);
    o = tEmitByte(o, 0x81); o = modrm(o, 3, 7, rEAX);       // cmp eax, selector
    return tEmitWord(selector, o);
  };
  // 50: a class word that is a registry index goes to the miss.
  out = tEmitByte(out, 0xF6); out = tEmitByte(out, 0xC2); out = tEmitByte(out, 0x01);
  out = tEmitJccShort(out, ccNE, tAddr(out));
  jumpRecord[0] = out;
  // The path for immediates comes back here, behind the test for a registry index, as its class
  // comes from the table.
  uint8_t *hashed = out;
  // The index is the selector's hash plus the class's word at offset 8, cut to 11 bits and scaled
  // by 8 bytes. A hash of 0x7F0 and low bits of 0x020 give 0x810, cut to 0x010, and so byte offset
  // 0x80.
  out = tEmitMovRI(out, reg, hash & 0x7FF);
  out = tEmitByte(out, 0x03); out = modrm(out, 1, reg, rEDX); out = tEmitByte(out, 8);   // add reg,[edx+8]
  out = tEmitByte(out, 0x81); out = modrm(out, 3, 4, reg); out = tEmitWord(0x7FF, out);
  out = tEmitByte(out, 0xC1); out = modrm(out, 3, 4, reg); out = tEmitByte(out, 3);
  uint8_t *jne;
  out = probe(out, jne);
  out = tEmitJccShort(out, ccNE, tAddr(out));
  uint8_t *firstMiss = out;
  out = checkSelector(out);
  uint8_t *je = out;
  out = tEmitJccShort(out, ccE, tAddr(out));
  uint8_t *missJump = out;
  // The second probe's failures jump here rather than to the miss itself, so the caller has two
  // jumps to aim instead of four.
  out = tEmitJmpShort(out, tAddr(out));
  jumpRecord[1] = out;
  jumpRecord[2] = nullptr;
  tPatchRel8(firstMiss, tAddr(out));
  out = tEmitByte(out, 0x81); out = modrm(out, 3, extAdd, reg); out = tEmitWord(NMLookupSecondProbe * 8, out);
  // 2048 entries of 8 bytes make 0x4000 bytes, so this mask wraps a second probe that runs past
  // the end back into the cache.
  out = tEmitByte(out, 0x81); out = modrm(out, 3, extAnd, reg); out = tEmitWord(0x3FFF, out);
  out = probe(out, jne);
  out = tEmitJccShort(out, ccNE, tAddr(missJump));
  out = checkSelector(out);
  out = tEmitJccShort(out, ccNE, tAddr(missJump));
  tPatchRel8(je + 2, tAddr(out));
  // The hit of either probe: reg still holds the entry's offset, while eax was overwritten by the
  // selector compare. The jump goes behind the nMethod's class check, since the probe has matched
  // the class.
  out = tEmitMovRI(out, rEAX, cache);
  out = tEmitByte(out, 0x03); out = modrm(out, 3, rEAX, reg);
  out = tEmitMovRM(out, rEAX, rEAX, 4);
  out = tEmitAluRI(out, extAdd, rEAX, (int32_t)entryNoCheck);
  out = tEmitJmpReg(out, rEAX);
  tPatchRel8(patchAddress, tAddr(out));
  out = tEmitMovRI(out, rEAX, addrOf(immediateClassTable));
  out = tEmitMovRR(out, rEDX, rEBX);
  out = tEmitAluRI(out, extAnd, rEDX, 3);
  out = tEmitByte(out, 0x8B); out = tEmitByte(out, 0x14); out = tEmitByte(out, 0x90);   // mov edx,[eax+edx*4]
  out = tEmitJmpShort(out, tAddr(hashed));
  return out;
}

static uint32_t newOpen(oop selector, uint32_t numArgs) {
  // The probe embeds the selector's hash: it must not change later.
  if (isPointerOop(selector) && !(headerOf(selector)->flags & FlagHashMask)) assignIdentityHash(headerOf(selector));
  uint32_t size = OpenPICSize ? OpenPICSize : OpenPICFirstBlock;
  NMethodHeader *pic = allocPic(size, selector, numArgs);
  if (!pic) return TranslateNoRoom;
  pic->flags |= NMFlagOpenPic;
  uint8_t *b = picBytes(pic);
  emitGlueJump(addrOf(pic), glueOpenPicMiss, b + PICMissEntry);
  tEmitPadding(b + PICMissEntry + 11, b + PICEntry);
  uint8_t *out = b + PICEntry;
  out = tEmitMovRR(out, rEDX, rEBX);
  out = tEmitAluRI(out, extAnd, rEDX, 3);
  // The jump's target is not known yet; tEmitCacheProbe fills it in through immediateJump.
  out = tEmitJccShort(out, ccNE, tAddr(out));
  uint8_t *immediateJump = out;
  out = tEmitMovRM(out, rEDX, rEBX, 4);
  // The padding puts the probe at the fixed offset PICEntryNoCheck, where the class has to be in
  // edx already.
  out = tEmitPadding(out, b + PICEntryNoCheck);
  uint8_t *misses[3];
  out = tEmitCacheProbe(selector, rECX, immediateJump, misses, out);
  for (uint8_t **m = misses; m < misses + 3 && *m; m++) tPatchRel8(*m, addrOf(b + PICMissEntry));
  uint32_t used = tAddr(out) - addrOf(pic);
  if (!OpenPICSize) {
    // The first PIC is built in a larger block, measured and cut down. A length of 197 rounds up
    // to 200.
    OpenPICSize = (used + 3) & ~3u;
    nmShrink(pic, OpenPICSize);
  }
  codePatchHook();
  return addrOf(pic);
}

uint32_t picNewOpen(NMethodHeader *nMethod) { return newOpen(nMethod->selector, nmExtNumArgs(nMethod)); }

// The open PIC of a selector, or 0.
static NMethodHeader *picFindOpen(oop selector, uint32_t numArgs) {
  NMHashTable &t = nmHashTables[NMPicTable];
  for (uint32_t a = t.buckets[nmOopHash(selector) & t.mask]; a; a = blockAt(a)->link) {
    NMethodHeader *p = blockAt(a);
    // Freed blocks may still hang in the bucket, and a selector can have open PICs for different
    // argument counts.
    if (p->usedSize && picIsOpen(p) && p->selector == selector && picNumArgs(p) == numArgs) return p;
  }
  return nullptr;
}

uint32_t picOpenFor(oop selector, uint32_t numArgs) {
  NMethodHeader *open = picFindOpen(selector, numArgs);
  return open ? addrOf(open) : newOpen(selector, numArgs);
}

// Appends case k (k >= 1) for the receiver to a closed PIC of k classes.
// target is the nMethod, or 0 with mnu for a doesNotUnderstand case whose
// method is dnuMethod (0: looked up at the send).
void picAppendCase(NMethodHeader *pic, oop receiver, uint32_t target, bool mnu, uint32_t dnuMethod) {
  // The count is not checked against PICMaxClasses; the caller must make sure that a case is free.
  uint32_t k = picClassCount(pic);
  uint8_t *b = picBytes(pic);
  uint32_t jumpTo = target + entryNoCheck;
  if (mnu) {
    // All doesNotUnderstand cases share one word, so a second class with another method turns it
    // to 0, a lookup at each send. A word of 1 stays, as the PIC is already condemned.
    if (!(pic->flags & NMFlagPicMnu)) makeMnuEntry(pic, dnuMethod);
    else if (picMnuCase(pic) != dnuMethod && picMnuCase(pic) != 1) setMnuCase(pic, 0);
    jumpTo = addrOf(b + PICMissEntry);
  }
  // The new case overwrites the old tail, which is then written again behind it: with k = 2 the
  // case starts at caseEnd(1) and the new tail at caseEnd(2).
  emitCase(picCaseKey(receiver), jumpTo, b + caseEnd(k - 1));
  setClassCount(pic, k + 1);
  writeTail(pic, k + 1);
  codePatchHook();
}

// A method of 0 flushes every such case. The whole table is walked because it is ordered by the
// PICs' selectors, which say nothing of the doesNotUnderstand: method in use.
void picFlushMnuCases(oop method) {
  NMHashTable &t = nmHashTables[NMPicTable];
  for (uint32_t bucket = 0; bucket <= t.mask; bucket++)
    for (uint32_t a = t.buckets[bucket]; a; a = blockAt(a)->link) {
      NMethodHeader *p = blockAt(a);
      if (!p->usedSize || picIsOpen(p) || !(p->flags & (NMFlagPicMnu | NMFlagPicMnuOld))) continue;
      uint32_t m = picMnuCase(p);
      if (m <= 1 || (method && blockAt(m)->vmethod != method)) continue;
      setMnuCase(p, 0);
      codePatchHook();
    }
}

void picFlushSelector(oop selector) {
  if (selector == sysOops[SysOopDoesNotUnderstandSelector]) picFlushMnuCases(0);
  NMHashTable &t = nmHashTables[NMPicTable];
  for (uint32_t a = t.buckets[nmOopHash(selector) & t.mask]; a; a = blockAt(a)->link) {
    NMethodHeader *p = blockAt(a);
    if (!p->usedSize || picIsOpen(p) || p->selector != selector || !(p->flags & (NMFlagPicMnu | NMFlagPicMnuOld)))
      continue;
    // A class of this PIC may now understand the selector, so its cases cannot merely be looked up
    // again: 1 makes picIsReclaimable condemn the PIC.
    setMnuCase(p, 1);
    p->flags &= ~NMAgeMask;
  }
}

// Reclamation support.

static bool nMethodDead(uint32_t nMethod) { return blockAt(nMethod)->usedSize == 0; }

static bool mnuWordDead(const NMethodHeader *pic) {
  uint32_t m = picMnuCase(pic);
  return m == 1 || (m > 1 && nMethodDead(m));
}

// The PIC's own addresses have to be ruled out first, since subtracting entryNoCheck from them
// gives no nMethod header. A target just behind case 0's jump is what picRebuild leaves when the
// site's own class has lost its method.
static bool targetDead(const NMethodHeader *pic, uint32_t target) {
  if (isMnuTarget(pic, target)) return mnuWordDead(pic);
  if (target == addrOf(pic) + PICFirstTargetOffset) return true;
  return nMethodDead(target - entryNoCheck);
}

// Without all, only case 0 is examined. An open PIC has no nMethod addresses in its code, so
// nothing in it can die this way.
int picHasDeadTarget(const NMethodHeader *pic, int all) {
  if (picIsOpen(pic)) return 0;
  if (targetDead(pic, picTargetAt(pic, 0))) return 1;
  if (!all) return 0;
  for (uint32_t i = 1; i < picClassCount(pic); i++)
    if (targetDead(pic, picTargetAt(pic, i))) return 1;
  return 0;
}

static bool agedOrUnlinked(uint32_t nMethod) {
  const NMethodHeader *n = blockAt(nMethod);
  return n->usedSize == 0 || (n->flags & NMFlagUnlinked) || (n->flags & NMAgeMask) == 0;
}

static bool unmarkedObject(oop o) { return isPointerOop(o) && !(headerOf(o)->flags & FlagIsMarked); }

// Reads the collector's marks, so it must run while they are current. Case 0 is tested by its
// target alone, because the class it stands for is not stored in the PIC.
int picIsReclaimable(const NMethodHeader *pic) {
  if (unmarkedObject(pic->selector) && !isPermAddress(pic->selector)) return 1;
  if (picIsOpen(pic)) return 0;
  if (pic->flags & NMFlagPicMnu) {
    uint32_t m = picMnuCase(pic);
    if (m == 1 || (m > 1 && agedOrUnlinked(m))) return 1;
  }
  uint32_t first = picTargetAt(pic, 0);
  if (!isMnuTarget(pic, first) && (first == addrOf(pic) + PICFirstTargetOffset || agedOrUnlinked(first - entryNoCheck)))
    return 1;
  for (uint32_t i = 1; i < picClassCount(pic); i++) {
    oop key = caseKeyAt(pic, i);
    if (isPointerOop(key) && isOldAddress(key) && !(headerOf(key)->flags & FlagIsMarked)) return 1;
    uint32_t target = picTargetAt(pic, i);
    if (!isMnuTarget(pic, target) && agedOrUnlinked(target - entryNoCheck)) return 1;
  }
  return 0;
}

static inline uint32_t displacementOf(uint32_t block) { return readWord(block + NM_CODE); }

void picRelocateEntry(NMethodHeader *pic) {
  uint32_t a = addrOf(pic);
  uint32_t moved = a + displacementOf(a);
  uint8_t *b = picBytes(pic);
  b[PICMissEntry] = 0xB9;
  // The block has not moved yet, so the instruction is written at the old place with the address
  // it will have.
  writeWord(a + PICMissEntry + 1, moved);
}

// Rewrites a closed PIC in its old place for its new one, dropping cases whose nMethods are dead.
// It reads displacements from the first code words of its callees, so those words must still be
// intact. The class load before PICEntryNoCheck depends on no address and stays.
void picRebuild(NMethodHeader *pic) {
  if (picIsOpen(pic)) return;
  uint32_t a = addrOf(pic);
  uint32_t d = displacementOf(a);
  uint32_t oldMnu = (pic->flags & NMFlagPicMnu) ? picMnuCase(pic) : 0;
  bool mnuKept = !(pic->flags & NMFlagPicMnu) || oldMnu <= 1 || !nMethodDead(oldMnu);
  if ((pic->flags & NMFlagPicMnu) && oldMnu > 1) {
    if (nMethodDead(oldMnu)) pic->flags &= ~(NMFlagPicMnu | NMFlagPicMnuOld);
    else setMnuCase(pic, oldMnu + displacementOf(oldMnu));
  }
  uint32_t count = picClassCount(pic);
  uint32_t keys[PICMaxClasses], targets[PICMaxClasses];   // new target addresses; 0 = the PIC's byte 20
  uint32_t kept = 0;
  bool firstKept = false;
  // Targets and keys are all gathered before anything is written, because the compacted cases
  // overwrite the old ones.
  for (uint32_t i = 0; i < count; i++) {
    uint32_t target = picTargetAt(pic, i);
    uint32_t key = i ? caseKeyAt(pic, i) : 0;
    if (isMnuTarget(pic, target)) {
      if (!mnuKept) continue;
      targets[kept] = 0;
    } else if (target == a + PICFirstTargetOffset || nMethodDead(target - entryNoCheck)) {
      continue;
    } else {
      targets[kept] = target + displacementOf(target - entryNoCheck);
    }
    if (i == 0) firstKept = true;
    keys[kept++] = key;
  }
  uint32_t moved = a + d;
  uint8_t *out = picBytes(pic) + PICEntryNoCheck;
  auto newTarget = [&](uint32_t t) { return t ? t : moved + PICMissEntry; };
  // Displacements are computed for the PIC's new place.
  auto jumpAt = [&](uint8_t *end, uint32_t target) { writeWord(tAddr(end) - 4, newTarget(target) - (tAddr(end) + d)); };
  uint32_t first = 0;
  if (firstKept) {
    out[0] = 0xE9;
    jumpAt(out + 5, targets[0]);
    first = 1;
  } else {
    // The site's own class has no method left: its jump runs through the
    // cases to the miss, and the PIC is freed at the next reclamation.
    out[0] = 0xE9;
    writeWord(tAddr(out) + 1, 0);
    pic->flags &= ~NMAgeMask;
  }
  out += 5;
  for (uint32_t i = first; i < kept; i++) {
    out = emitCase(keys[i], 0, out);
    // Replaces the displacement emitCase computed for the present place.
    jumpAt(out, targets[i]);
  }
  // Case 0 keeps its slot even when its method is gone. Of four classes with the own one and one
  // other dead, two are kept and the count is 3.
  uint32_t classes = kept + (firstKept ? 0 : 1);
  setClassCount(pic, classes);
  // The tail is emitted here rather than by writeTail, which would load the PIC's present address
  // into ecx.
  out = tEmitMovRI(out, rECX, moved);
  out = tEmitPushI32(out, glueAddress(gluePicMiss));
  tEmitRet(out, 0);
}

uint32_t picForwardNewRefs(NMethodHeader *pic) {
  if (!pic->usedSize) return 0;
  oop selector = pic->selector;
  if (!isPointerOop(selector) || !isNewAddress(selector)) {
    pic->flags &= ~NMFlagHasNewRef;
    return 0;
  }
  oop forwarded = selector;
  bool alive = mmForwardIfMoved(&forwarded);
  // An open PIC has the selector embedded in its code, so it is freed when the selector moves. A
  // closed one holds it only in the header and lives on with the new address.
  if (!alive || (picIsOpen(pic) && forwarded != selector)) {
    nmHashRemove(pic);
    nmFree(pic);
    return 0;
  }
  pic->selector = forwarded;
  if (isNewAddress(forwarded)) return addrOf(pic);
  pic->flags &= ~NMFlagHasNewRef;
  return 0;
}
