// Loading the image once its segments are in memory: byte order,
// relocation of every stored address, the registry, the remembered tables,
// the finalization queue, headroom and the load policy.
#pragma once
#include <cstdint>
#include "mmObject.h"

// The two registry slots that park oops across operations that may move them.
extern int32_t parkedOopSlots[2];

// The load after reading (every step up to closing the source); failures are fatal.
void mmLoadImage();

// Reverses the bytes of every word of every loaded segment.
void mmSwapImageWords();
// Applies the relocation deltas to every stored address and sets up the
// chunk tables, the free lists and the registry oop.  A stored address in
// no stored space is fatal.
void relocateImage();
// After a swap of every word: puts the bytes of byte objects back in order.
void mmRestoreByteObjects();
// The remembered tables from their registry slots.
void oldRtLoad(bool swap, bool relocatePerm);
void rtLoad(bool swap, bool relocatePerm);
// The old-space headroom wanted, in words: -m6, else the header factor of
// 262144 words plus a quarter of -h.
uint64_t mmHeadroomWords();
// Asks old space for the headroom; 1, or 0.
int mmAddHeadroom();
// The load policies; 1, or 0.
int promoteOldSpace();
int demotePermSpace();

// A stored word that leads nowhere: fatal "Bad oop contained in image".
[[noreturn]] void badImageOop();
// The areas that the bodies of the loaded image may occupy (old and perm
// data, the saved new objects); set before the first body is followed.
void setLoadBodyAreas();
// Whether a header's body, at its loaded address, lies inside one area.
bool loadedBodyFits(const ObjectHeader *h);
// Whether [a, a + 4 words) lies in the data of one old segment.
bool inLoadedOldData(uint32_t a, uint64_t words);
// The old free lists and tree from their stored heads (the tree's root,
// then the lists of 1 to 64 words), each link read at map(link): every
// chunk aligned inside old data, sizes and parent links in order, no more
// words than old space holds.  A fault is fatal.
void checkStoredFreeLists(const uint32_t *heads, uint32_t (*map)(uint32_t));
// Whether a is a live object of the loaded image (valid after the check).
bool isLoadedObject(uint32_t a);
// The checks of the loaded image before the engine follows its words; a
// fault is fatal.  First, once every body is relocated, the bodies and the
// walk of the saved new objects; then, once every word is relocated, the
// class words, the pointer slots (not those of the Rt's storage, which are
// entries), the chunk owners, the free chains and the registry slots that
// the boot follows.
void checkLoadedBodies(oop rtStorage);
void checkLoadedReferences();

// Relocation of one stored oop, or of a stored body address of a header
// (old or perm rule); valid while the image loads.
uint32_t relocateStoredOop(uint32_t stored);
// Whether the relocation of perm objects is left to the remembered tables
// (perm kept its addresses while other spaces moved).
extern bool relocatePermByTables;
// Class word, body and pointer slots of a header that still holds stored addresses.
void relocateObjectReferences(oop header);
// Its class word and body pointer only (the remembered tables' own storage).
void relocateClassAndBody(oop header);
