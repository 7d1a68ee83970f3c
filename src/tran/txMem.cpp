// Inline allocation in eden: the sequence every allocating template and
// stub shares, the templates of primitives 18 (Point), 70 and 71 (new
// instances), the "create array" and "make copying block 1 value" stubs,
// and the eden limit they compare with.
//
// The limit is an immediate.  When it moves, the code cache is emptied and
// the compares of the permanent stubs (threshold refs) are rewritten; code
// in nMethods is never patched, because none is left.
#include "tNative.h"
#include "tState.h"
#include "tEmit.h"
#include "tTranslate.h"
#include "tPrim.h"
#include "glue.h"
#include "mmNewSpace.h"
#include "mmSysOop.h"
#include "nmReclaim.h"

static uint32_t thresholdRefs[4];
static uint32_t thresholdRefCount;

// Code being built into the permanent area (a stub's second emission; the
// first goes to scratch space below the list).
static bool inPermanentArea(const uint8_t *p) { return tAddrOf(p) >= nmZone.top && tAddrOf(p) < nmZone.end; }

static void recordThresholdRef(uint8_t *immediate) {
  if (!inPermanentArea(immediate)) return;
  if (thresholdRefCount == 4) tProblem("threshold_refs table too small", nullptr, nullptr, "txmem", 906);
  thresholdRefs[thresholdRefCount++] = tAddrOf(immediate);
}

uint8_t *txEmitRoomCheck(uint8_t *out, uint32_t bodyBytes, TxJumps *fails) {
  // in a method (emptied with the cache when the limit moves): one compare
  // of the pointer with the limit less the object
  if (!inPermanentArea(out) && edenSoftLimit >= 12 + bodyBytes) {
    out = tEmitBytes(out, {0x81, 0x3D});   // cmp dword [edenAllocPtr], limit - size
    out = tEmitWord(tAddrOf(&edenAllocPtr), out);
    out = tEmitWord(edenSoftLimit - (12 + bodyBytes), out);
    return fails->jcc(out, ccA);
  }
  out = tEmitMovRAbs(out, rEAX, tAddrOf(&edenAllocPtr));
  out = tEmitLea(out, rEAX, rEAX, (int32_t)(12 + bodyBytes));
  out = tEmitBytes(out, {0x3D});   // cmp eax, limit
  recordThresholdRef(out);
  out = tEmitWord(edenSoftLimit, out);
  return fails->jcc(out, ccA);
}

uint8_t *txEmitAllocate(uint8_t *out, uint32_t bodyBytes, int bodyRegister, TxJumps *fails) {
  out = tEmitMovRAbs(out, rECX, tAddrOf(&edenAllocPtr));
  if (bodyRegister < 0) {
    out = tEmitLea(out, rEAX, rECX, (int32_t)(12 + bodyBytes));
  } else {
    // lea eax,[ecx + reg + 12]
    out = tEmitBytes(out, {0x8D, 0x44, (uint8_t)(bodyRegister << 3 | rECX), 12});
  }
  out = tEmitBytes(out, {0x81, 0xF8});
  recordThresholdRef(out);
  out = tEmitWord(edenSoftLimit, out);
  out = fails->jcc(out, ccA);
  out = tEmitMovAbsR(out, tAddrOf(&edenAllocPtr), rEAX);
  out = tEmitLea(out, rEAX, rECX, 12);
  return tEmitMovMR(out, rECX, 0, rEAX);
}

uint8_t *txEmitStoreClass(uint8_t *out, int base, int32_t disp, oop klass) {
  *out++ = 0xC7;
  out = tEmitModRM(out, 0, base, disp);
  out = tEmitWord(klass, out);
  tMapRecordLiteral(klass, tAddrOf(out));
  return out;
}

// rep stosd of eax over the body of the header in ecx, whose byte size is
// in countRegister; the header ends in ebx.
static uint8_t *fillBody(uint8_t *out, int countRegister) {
  out = tEmitMovRR(out, rEBX, rECX);
  out = tEmitMovRR(out, rECX, countRegister);
  out = tEmitShiftRI(out, 5, rECX, 2);
  out = tEmitLea(out, rEDI, rEBX, 12);
  out = tEmitBytes(out, {0xF3, 0xAB});
  return tEmitRet(out, 0);
}

// The class word (the class in ebx) and the flags of a pointer object
// whose byte size is in sizeRegister, at the header in ecx.
static uint8_t *pointerHeader(uint8_t *out, int sizeRegister) {
  out = tEmitMovMR(out, rECX, 4, rEBX);
  out = tEmitMovRR(out, rEAX, sizeRegister);
  out = tEmitShiftRI(out, 4, rEAX, 16);
  out = tEmitBytes(out, {0x0D, 0x00, 0x00, 0x00, 0x80});
  return tEmitMovMR(out, rECX, 8, rEAX);
}

// 18: a Point of the receiver and the argument, neither tested.
static uint8_t *makePoint(uint8_t *out, const NativePrimitiveRecord *r, bool drops) {
  TxJumps fails{};
  out = txEmitAllocate(out, 8, -1, &fails);
  out = txEmitStoreClass(out, rECX, 4, sysOops[SysOopPointClass]);
  out = tEmitBytes(out, {0xC7, 0x41, 0x08, 0x00, 0x00, 0x08, 0x80});
  out = tEmitMovMR(out, rECX, 12, rEBX);
  out = tEmitMovMR(out, rECX, 16, rESI);
  out = tEmitMovRR(out, rEBX, rECX);
  out = tEmitRet(out, 0);
  txPatchJumpList(fails, out);
  return txEmitFailure(r, out, drops, false);
}

// edx := the class format of the receiver in ebx (a pointer object).
static uint8_t *loadFormat(uint8_t *out, TxJumps &fails) {
  out = tEmitBytes(out, {0xF6, 0xC3, 0x03});
  out = fails.jcc(out, ccNE);
  out = tEmitMovRM(out, rEDX, rEBX, 0);
  return tEmitMovRM(out, rEDX, rEDX, 4 * ClassFormatSlot);
}

// eax := the raw format in edx AND mask; on to the failure unless it equals want.
static uint8_t *formatIs(uint8_t *out, uint32_t mask, uint32_t want, TxJumps &fails) {
  out = tEmitMovRR(out, rEAX, rEDX);
  out = tEmitBytes(out, {0x25});
  out = tEmitWord(mask, out);
  out = tEmitBytes(out, {0x3D});
  out = tEmitWord(want, out);
  out = fails.jcc(out, ccNE);
  return out;
}

// 70: an instance of a class whose format has, of the indexable, pointers,
// weak and ephemeron bits, only pointers, with at most 256 named slots,
// all nil.
static uint8_t *newInstance(uint8_t *out, const NativePrimitiveRecord *r, bool drops) {
  TxJumps fails{};
  out = loadFormat(out, fails);
  out = formatIs(out, 0x74003, 0x10003, fails);
  out = tEmitAluRI(out, extAnd, rEDX, 0x3FFC);
  out = tEmitAluRI(out, extCmp, rEDX, 1024);
  out = fails.jcc(out, ccA);
  out = txEmitAllocate(out, 0, rEDX, &fails);
  out = pointerHeader(out, rEDX);
  out = tEmitMovLiteral(out, rEAX, tState.nilOop);
  out = fillBody(out, rEDX);
  txPatchJumpList(fails, out);
  return txEmitFailure(r, out, drops, false);
}

// 71: an indexable instance of n elements of a class that is neither weak
// nor an ephemeron: pointers (named + n slots, nil) up to 2015 bytes, bytes
// (n, zeroed) up to 1024, beyond which the handler places the body in large
// space.
static uint8_t *newIndexable(uint8_t *out, const NativePrimitiveRecord *r, bool drops) {
  TxJumps fails{}, bigFails{};
  fails.far = bigFails.far = true;
  out = loadFormat(out, fails);
  out = tEmitBytes(out, {0x0F, 0xBA, 0xE6, 0x01});   // bt esi,1
  out = fails.jcc(out, ccAE);
  out = tEmitBytes(out, {0x85, 0xF6});               // test esi,esi
  out = fails.jcc(out, ccS);
  out = formatIs(out, 0x64003, 0x4003, fails);
  out = tEmitBytes(out, {0x0F, 0xBA, 0xE2, 0x10});   // bt edx,16: pointers
  uint8_t *toBytes = out = tEmitJccShort(out, ccAE, tAddrOf(out));
  // pointers: edx := 4 * (named + n)
  out = tEmitAluRI(out, extAnd, rEDX, 0x3FFC);
  out = tEmitLea(out, rEAX, rESI, -3);
  out = tEmitAluRI(out, extCmp, rEAX, (int32_t)SizeInlineMax);
  out = fails.jcc(out, ccA);
  out = tEmitAluRR(out, aluAdd, rEDX, rEAX);
  out = tEmitAluRI(out, extCmp, rEDX, (int32_t)SizeInlineMax);
  out = fails.jcc(out, ccA);
  out = txEmitAllocate(out, 0, rEDX, &bigFails);
  out = pointerHeader(out, rEDX);
  out = tEmitMovLiteral(out, rEAX, tState.nilOop);
  out = fillBody(out, rEDX);
  // bytes: edx := n, edi := n rounded up to 4
  tPatchRel8(toBytes, tAddrOf(out));
  out = tEmitMovRR(out, rEDX, rESI);
  out = tEmitShiftRI(out, 5, rEDX, 2);
  out = tEmitAluRI(out, extCmp, rEDX, 1024);
  out = bigFails.jcc(out, ccA);
  out = tEmitLea(out, rEDI, rEDX, 3);
  out = tEmitAluRI(out, extAnd, rEDI, -4);
  out = txEmitAllocate(out, 0, rEDI, &bigFails);
  out = tEmitMovMR(out, rECX, 4, rEBX);
  out = tEmitShiftRI(out, 4, rEDX, 16);
  out = tEmitMovMR(out, rECX, 8, rEDX);
  out = tEmitAluRR(out, aluXor, rEAX, rEAX);
  out = fillBody(out, rEDI);
  txPatchJumpList(fails, out);
  txPatchJumpList(bigFails, out);
  return txEmitFailure(r, out, drops, false);
}

// A new Array: esi its body size in bytes, ebx the class, edx nil.  Bumps
// edenAllocPtr when the body fits inline and eden has room, else the glue.
static uint8_t *createArrayStub(uint8_t *out) {
  TxJumps full{};
  out = tEmitAluRI(out, extCmp, rESI, (int32_t)SizeInlineMax);
  out = full.jcc(out, ccA);
  out = txEmitAllocate(out, 0, rESI, &full);
  out = pointerHeader(out, rESI);
  out = tEmitMovRR(out, rEAX, rEDX);
  out = fillBody(out, rESI);
  txPatchJumpList(full, out);
  out = tEmitPushI32(out, glueAddress(glueCreateArray));
  return tEmitRet(out, 0);
}

// A closure of the block method in ebx, no outer context and the one
// copied value in esi; the class and nil come from the registry, which may
// move.
static uint8_t *makeCopyingBlock1Stub(uint8_t *out) {
  TxJumps full{};
  out = txEmitAllocate(out, 12, -1, &full);
  out = tEmitMovRAbs(out, rEAX, tAddrOf(&sysOops));
  out = tEmitMovRM(out, rEDX, rEAX, 4 * SysOopBlockClosureClass);
  out = tEmitMovMR(out, rECX, 4, rEDX);
  out = tEmitBytes(out, {0xC7, 0x41, 0x08, 0x00, 0x00, 0x0C, 0x80});
  out = tEmitMovMR(out, rECX, 12, rEBX);
  out = tEmitMovRM(out, rEDX, rEAX, 4 * SysOopNil);
  out = tEmitMovMR(out, rECX, 16, rEDX);
  out = tEmitMovMR(out, rECX, 20, rESI);
  out = tEmitMovRR(out, rEBX, rECX);
  out = tEmitRet(out, 0);
  txPatchJumpList(full, out);
  out = tEmitPushI32(out, glueAddress(glueCreateCopyingBlock1));
  return tEmitRet(out, 0);
}

static NativePrimitiveRecord allocationTable[] = {
  {18, 1, 0, makePoint, 0, 0}, {70, 0, 0, newInstance, 0, 0}, {71, 1, 0, newIndexable, 0, 0}, {0, 0, 0, nullptr, 0, 0},
};

// Without templates the translated code calls the engine's routines, which
// take the same registers.
void txmemInitNativePrims(uint32_t mask, uint32_t kind) {
  thresholdRefCount = 0;
  if (!mask) {
    tStubs.createArray = glueAddress(glueCreateArray);
    tStubs.makeCopyingBlock1 = glueAddress(glueCreateCopyingBlock1);
    return;
  }
  tStubs.createArray = tAddrOf(tBuildStub(createArrayStub, "create array"));
  tStubs.makeCopyingBlock1 = tAddrOf(tBuildStub(makeCopyingBlock1Stub, "make copying block 1 value"));
  txRegisterNativePrimTable(allocationTable, mask, kind);
}

// Only the immediate is rewritten: the compares stay 81 F8 (cmp eax).
void txPatchEdenLimit() {
  codeCacheEmpty();
  for (uint32_t i = 0; i < thresholdRefCount; i++) {
    tEmitWord(edenSoftLimit, reinterpret_cast<uint8_t *>((uintptr_t)thresholdRefs[i]));
    codePatchHook();
  }
}
