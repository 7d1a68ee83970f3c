// Templates of closure evaluation (501-503) and perform (511, 512): a jump
// straight into the block's or the method's nMethod when it is already
// translated and found without a search; anything else is the handler's
// (the full lookup, translation, doesNotUnderstand: and the errors).
#include "tNative.h"
#include "tState.h"
#include "tEmit.h"
#include "tTranslate.h"
#include "nmHash.h"
#include "nmLookup.h"
#include "mmObject.h"

static uint8_t *addConstant(uint8_t *out, int r, uint32_t value) {
  if (value == 1) return tEmitByte(out, (uint8_t)(0x40 + r));
  return tEmitAluRI(out, extAdd, r, (int32_t)value);
}

// The first nMethod of the block's bucket, when it translates the
// closure's CompiledBlock and is not unlinked (an unlinked one's entries
// lead to the relink routine, which expects a send site).  The receiver is
// a closure (the method is one of its class's); a closure whose first slot
// was made an immediate goes to the handler, which refuses it.
static uint8_t *evaluateClosure(uint8_t *out, const NativePrimitiveRecord *r, bool drops) {
  const NMHashTable &table = nmHashTables[NMBlockTable0 + txArgCount(r)];
  TxJumps fails{};
  out = tEmitBytes(out, {0x8B, 0x03, 0x8B, 0x10, 0xF6, 0xC2, 0x03});   // mov eax,[ebx]; mov edx,[eax]; test dl,3
  out = fails.jcc(out, ccNE);
  out = tEmitBytes(out, {0x8B, 0x4A, 0x08});
  out = tEmitAluRI(out, extAnd, rECX, (int32_t)table.mask);
  out = tEmitMovRI(out, rEAX, tAddrOf(table.buckets));
  out = tEmitBytes(out, {0x8B, 0x0C, 0x88, 0x85, 0xC9});
  out = fails.jcc(out, ccE);
  out = tEmitBytes(out, {0x3B, 0x51, 0x0C});
  out = fails.jcc(out, ccNE);
  out = tEmitBytes(out, {0xF6, 0x41, 0x08, (uint8_t)NMFlagUnlinked});
  out = fails.jcc(out, ccNE);
  out = addConstant(out, rECX, blockEntry);
  out = tEmitJmpReg(out, rECX);
  txPatchJumpList(fails, out);
  return txEmitFailure(r, out, drops, false);
}

// The selector in esi and the receiver's class in edx probe the global
// lookup cache at both of its places, as the open PIC does; a hit of the
// right argument count, not unlinked, is entered at its entryNoCheck with
// the argument of 512 moved to esi.
static uint8_t *perform(uint8_t *out, const NativePrimitiveRecord *r, bool drops) {
  const uint32_t cache = nmLookupCache;
  uint32_t targetArgs = txArgCount(r) - 1;
  TxJumps fails{};
  fails.far = true;
  out = tEmitBytes(out, {0x89, 0xF0, 0xA8, 0x03});   // the selector is an object
  out = fails.jcc(out, ccNE);
  out = tEmitBytes(out, {0xF6, 0xC3, 0x01});
  uint8_t *toObject = out = tEmitJccShort(out, ccE, tAddrOf(out));
  out = tEmitBytes(out, {0x89, 0xDA, 0x83, 0xE2, 0x03, 0x8B, 0x14, 0x95});
  out = tEmitWord(tAddrOf(immediateClassTable), out);
  uint8_t *toClass = out = tEmitJmpShort(out, tAddrOf(out));
  tPatchRel8(toObject, tAddrOf(out));
  out = tEmitBytes(out, {0x8B, 0x53, 0x04, 0xF6, 0xC2, 0x01});   // a married context's class word is an index
  out = fails.jcc(out, ccNE);
  tPatchRel8(toClass, tAddrOf(out));
  out = tEmitBytes(out, {0x8B, 0x4E, 0x08, 0x03, 0x4A, 0x08});   // ecx := selector's flags + class's flags
  out = tEmitAluRI(out, extAnd, rECX, NMLookupCacheEntries - 1);
  out = tEmitShiftRI(out, 4, rECX, 3);
  uint8_t *second = nullptr, *hit = nullptr;
  for (int k = 0; k < 2; k++) {
    if (k == 1) {
      tPatchRel8(second, tAddrOf(out));
      out = tEmitAluRI(out, extAdd, rECX, (int32_t)(8 * NMLookupSecondProbe));
      out = tEmitAluRI(out, extAnd, rECX, (int32_t)(8 * NMLookupCacheEntries - 1));
    }
    out = tEmitMovRI(out, rEAX, cache);
    out = tEmitBytes(out, {0x03, 0xC1, 0x3B, 0x10});            // add eax,ecx; cmp edx,[eax]
    if (k == 0) second = out = tEmitJccShort(out, ccNE, tAddrOf(out));
    else out = fails.jcc(out, ccNE);
    out = tEmitBytes(out, {0x8B, 0x40, 0x04, 0x3B, 0x70, 0x10}); // mov eax,[eax+4]; cmp esi,[eax+16]
    if (k == 0) hit = out = tEmitJccShort(out, ccE, tAddrOf(out));
    else out = fails.jcc(out, ccNE);
  }
  tPatchRel8(hit, tAddrOf(out));
  out = tEmitMovRM(out, rECX, rEAX, 8);
  out = tEmitAluRI(out, extAnd, rECX, (int32_t)(NMArgsMask | NMFlagUnlinked));
  out = tEmitAluRI(out, extCmp, rECX, (int32_t)(targetArgs << NMArgsShift));
  out = fails.jcc(out, ccNE);
  if (targetArgs == 1) out = tEmitMovRR(out, rESI, rEDI);
  out = addConstant(out, rEAX, entryNoCheck);
  out = tEmitJmpReg(out, rEAX);
  txPatchJumpList(fails, out);
  return txEmitFailure(r, out, drops, false);
}

NativePrimitiveRecord txBlockTable[] = {
  {501, 0, 0, evaluateClosure, 0, 0}, {502, 1, 0, evaluateClosure, 0, 0}, {503, 2, 0, evaluateClosure, 0, 0},
  {511, 1, 0, perform, 0, 0},         {512, 2, 0, perform, 0, 0},         {0, 0, 0, nullptr, 0, 0},
};
