// Inline caches and polymorphic inline caches (PICs): the miss routines
// that turn a monomorphic send site into a call of a closed PIC (up to 8
// classes) or of its selector's open PIC (a probe of the lookup cache), the
// doesNotUnderstand cases, and what reclamation and the scavenger ask of
// PICs.  A PIC is a code-cache block with flags bit 3 set.
#pragma once
#include <cstdint>
#include <cstdio>
#include "mmObject.h"
#include "nmCache.h"

// Layout of every PIC block.
enum : uint32_t {
  PICMissEntry = 20,            // B9 pic, 68 glue, C3: the miss or MNU entry
  PICMnuWordOffset = 32,        // the doesNotUnderstand: nMethod, 0 or 1
  PICEntry = 36,                // class load and check against edx
  PICEntryNoCheck = 50,         // E9 rel32: the site's own class
  PICFirstTargetOffset = 55,    // cases: 81 F8 class, 0F 84 rel32
  PICTypeCaseSize = 12,
  ClosedPICSize = 150,
  PICMaxClasses = 8,
};
extern uint32_t OpenPICSize;    // 0 until the first open PIC is built

enum : uint32_t {
  NMFlagOpenPic = 1u << 6,
  NMFlagPicMnu = 1u << 10,      // a case leads to doesNotUnderstand
  NMFlagPicMnuOld = 1u << 11,
  NMPicCountShift = 12, NMPicCountMask = 15u << 12,
};

inline bool picIsOpen(const NMethodHeader *pic) { return (pic->flags & NMFlagOpenPic) != 0; }
inline uint32_t picClassCount(const NMethodHeader *pic) { return (pic->flags & NMPicCountMask) >> NMPicCountShift; }
inline uint32_t picNumArgs(const NMethodHeader *pic) { return reinterpret_cast<const uint8_t *>(pic)[13]; }

// Creation; each answers the PIC, or a TranslateResult below 5.
uint32_t picNewClosed(oop receiver, NMethodHeader *nMethod);
uint32_t picNewOpen(NMethodHeader *nMethod);
uint32_t picNewWithMnuCase(oop selector, uint32_t numArgs, uint32_t dnuMethod);
uint32_t picNewMnuPic(oop receiver, oop selector, uint32_t numArgs);
// Clears flag bits 8-15, stores the selector, lists a new-space selector and
// inserts the PIC in its bucket; 0 (the PIC freed) when the list is full.
int picEnterInTable(NMethodHeader *pic, oop selector);
uint32_t picMissOpen(oop receiver, NMethodHeader *pic);
// icRelinkCaller, then whether the continuation it left is an nMethod's glue entry.
uint32_t icRelinkCallerTest(oop receiver);

// The word a PIC's class load compares: an immediate's tag, else the class
// word.  Receivers whose class is in new space (or a married context's
// registry index) only ever get open PICs.
uint32_t picCaseKey(oop receiver);
bool picNeedsOpen(oop receiver);
// The selector's open PIC, found in the PIC table or made (or a failure below 5).
uint32_t picOpenFor(oop selector, uint32_t numArgs);
// Appends a case for the receiver's class to a closed PIC of fewer than 8:
// to target's entryNoCheck, or with mnu to the doesNotUnderstand entry
// whose method is dnuMethod (0: looked up at the send).
void picAppendCase(NMethodHeader *pic, oop receiver, uint32_t target, bool mnu, uint32_t dnuMethod);

uint32_t picMnuCase(const NMethodHeader *pic);
void picFlushMnuCases(oop method);
void picFlushSelector(oop selector);

// Reclamation and relocation support.  A target is dead when its nMethod's
// usedSize is 0.  picRebuild and picRelocateEntry run during compaction,
// while every block's first code word holds its displacement.
int picHasDeadTarget(const NMethodHeader *pic, int all);
int picIsReclaimable(const NMethodHeader *pic);
void picRebuild(NMethodHeader *pic);
void picRelocateEntry(NMethodHeader *pic);
// The scavenge walk for a PIC of the new-reference list: answers the list
// entry to keep (the PIC) or 0; a PIC whose selector died or whose open
// selector moved is unchained and freed (usedSize 0 afterwards).
uint32_t picForwardNewRefs(NMethodHeader *pic);
uint32_t picCodeEnd(const NMethodHeader *pic);
// The targets of a closed PIC: entry 0 is the jump at entryNoCheck, entry i
// case i; each answers the jump's target address.
uint32_t picTargetAt(const NMethodHeader *pic, uint32_t i);

// Writes the open PIC's probe of the lookup cache (bytes 50-167 for ecx);
// answers the end.  jumpRecord gets the three jumps to the miss.
uint8_t *tEmitCacheProbe(oop selector, int reg, uint8_t *patchAddress, uint8_t **jumpRecord, uint8_t *out);

void picPrint(const NMethodHeader *pic, FILE *stream);
void picPrintCases(const NMethodHeader *pic, FILE *stream);
void picPrintByCaseCount(uint32_t count, FILE *stream);
