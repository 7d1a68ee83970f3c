// PC maps of nMethods: reading the map stored at the end of a block, the
// header readers built on it, and the send-site patchers.
#pragma once
#include <cstdint>
#include <cstdio>
#include "mmObject.h"
#include "nmCache.h"

enum : uint8_t {
  MapSend0 = 0x00, MapSend1 = 0x20, MapNonImmSend0 = 0x40, MapNonImmSend1 = 0x60, MapDelta = 0x80,
  MapSend = 0xC0, MapEnd = 0xE0, MapNewLit = 0xE1, MapRelCall = 0xE2, MapLocProg = 0xE3, MapNewSel = 0xE4,
};

// One entry met by a map walk: its byte and the position it stands for.
struct NMMapEntry {
  uint8_t byte;
  uint32_t position;
  uint32_t sendIndex;   // sendLinkTable index for send entries
};
// Walks the map of nMethod, calling fn for every entry but deltas (the end
// byte included); a non-zero answer stops the walk and is answered.
int nmMapWalk(const NMethodHeader *nMethod, int (*fn)(const NMMapEntry &entry, void *data), void *data);

uint8_t *nmMapStart(const NMethodHeader *nMethod);
uint8_t *nmMapTop(const NMethodHeader *nMethod);    // the byte above the map (extended counts excluded)
uint32_t nmPrimRestartPoint(NMethodHeader *nMethod);
uint32_t nmPrimReturnPoint(NMethodHeader *nMethod);
NMethodHeader *nmFromEntry(uint32_t failAddr);
uint32_t nmMapOffsetAt(NMethodHeader *nMethod);
// The end of the code of an nMethod (the restart and return words excluded).
uint32_t nmCodeEnd(const NMethodHeader *nMethod);

void icBind(uint32_t returnAddress, oop klass, uint32_t target);
void icSetTarget(uint32_t returnAddress, uint32_t target);
void icRebindClass(uint32_t returnAddress, oop klass, uint32_t oldEntry, uint32_t newEntry);
void icRebind(uint32_t returnAddress, uint32_t oldEntry, uint32_t newEntry);
NMethodHeader *nmUnlink(NMethodHeader *nMethod);
// Linked send sites of nMethod back to their send stubs (the callee's
// selector in the immediate): every one; those linked to nMethods of a
// selector; to freed blocks; or, for reclamation, to blocks of age 0 or
// UNLINKED, or expecting a class the collector did not mark.  The first
// three answer how many.
int nmUnlinkAllSends(NMethodHeader *nMethod);
int nmUnlinkSendsToSelector(NMethodHeader *nMethod, oop selector);
int nmUnlinkSendsToFreed(NMethodHeader *nMethod);
bool nmUnlinkSendsToAged(NMethodHeader *nMethod);

struct SendLinkRecord;
// The map bytes (deltas excepted) whose position is address; the first max
// are copied to out.  With record, the walk stops at the first and stores
// the send record of the latest send entry.
int nmMapEntriesAt(const NMethodHeader *nMethod, uint32_t address, uint8_t *out, int max,
                   const SendLinkRecord **record);
// Whether the nMethod refers to object: its method or selector, a word of
// the method, or (withSends) the selector of one of its send sites.
int nmReferences(const NMethodHeader *nMethod, oop object, int withSends);

// After a scavenge (only there: outside one, live new objects look dead):
// forwards what the blocks of the new-reference list refer to in new space;
// answers whether a block had to be freed.
bool nmScavengeNewRefs();

void nmPrintMapEntry(FILE *stream, const NMMapEntry &entry);
void nmPrintMap(FILE *stream, const NMethodHeader *nMethod);

// After the blocks' new places are computed (each block's first code word
// holds its displacement, new address - old address) and before they move:
// rewrites what the nMethod's code holds that depends on where it or the
// blocks it calls will lie.  Sites linked to a block that is now a hole are
// unlinked.
void nmRelocate(NMethodHeader *nMethod);
