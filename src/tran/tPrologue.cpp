// Entry points, frame set-up, primitive calls, returns and the primitive
// restart tail of every nMethod, the send sites, and the translator's
// start-up.
#include "tState.h"
#include "tEmit.h"
#include "tTranslate.h"
#include "exOption.h"
#include "mmBoot.h"
#include "mmSnapshot.h"
#include "tPrim.h"
#include "tNative.h"
#include "glue.h"
#include "nmHash.h"
#include "nmLookup.h"
#include "vmStack.h"

uint32_t cannotResumeEntry, glueEntry, primitiveJumpSize;
uint32_t abortSendMissReturnOffset, entry, entryNonImm, entryNoCheck, blockEntry, blockGlueEntry;
SendLinkRecord sendLinkTableStore[20];
SendLinkRecord *sendLinkTable;
int32_t inlineLevel = 22;
uint32_t tSuperSendClassDistance;

uint8_t *tEmitCallGlue(uint8_t *out, uint32_t target) {
  out = tEmitCallRel(out, target);
  tMapRecordCall(tAddrOf(out));
  tRegForget();
  return out;
}

// The send site: count, selector and the call of the stub of kind + n.
uint8_t *tEmitSend(oop selector, uint32_t n, uint32_t kind, uint32_t nextPc, uint8_t *out) {
  if (n >= 4) out = tEmitLoadCount(out, rECX, n);
  uint32_t index = tSendIndex(kind, n);
  out = tEmitMovRI(out, rEDX, selector);
  out = tEmitCallRel(out, sendLinkTableStore[index].stub);
  tMapRecordSend(selector, nextPc, tAddrOf(out), index);
  tForgetBodyRegisters();
  tRegForget();
  return out;
}

static uint32_t abortStubFor() {
  uint32_t k = tState.info.numArgs < 2 ? tState.info.numArgs : 2;
  if (tState.frameless) return tStubs.abortSendNoFrame;
  return tState.info.primitive >= 0 ? tStubs.abortPrimFail[k] : tStubs.abortSend[k];
}

static uint8_t *classCheck(uint8_t *b, uint8_t *out) {
  uint32_t miss = tAddrOf(b + TUnlinkedCall);
  switch (tState.info.receiverTag) {
  case 3:
    out = tEmitTestRegBit1(out, rEBX);
    out = tEmitJccShort(out, ccE, miss);
    break;
  case 1:
    out = tEmitMovRR(out, rEAX, rEBX);
    out = tEmitAluRI(out, extAnd, rEAX, 3);
    out = tEmitAluRI(out, extCmp, rEAX, 1);
    out = tEmitJccShort(out, ccNE, miss);
    break;
  default:
    // Two instructions fill each seven-byte half: test bx,3 in its long
    // form; cmp edx,[ebx+4] with a SIB byte and a not-taken hint on its jne.
    out = tEmitBytes(out, {0x66, 0xF7, 0xC3, 0x03, 0x00});
    out = tEmitJccShort(out, ccNE, miss);
    out = tEmitBytes(out, {0x3B, 0x54, 0x23, 0x04, 0x2E});
    out = tEmitJccShort(out, ccNE, miss);
    break;
  }
  return tEmitPadding(out, b + TEntryNoCheck);
}

static uint8_t *frameReturn(uint8_t *out, bool framed);

// After a primitive call: the failure landing (a short jump over the
// back-offset word and the return point to the frame set-up), and the
// primitive return point, which returns the frame's first operand.
uint8_t *tEmitPrimLanding(uint8_t *out) {
  uint8_t *b = reinterpret_cast<uint8_t *>(tState.block);
  tState.failAddr = tAddrOf(out);
  uint8_t *jump = out;
  out = tEmitJmpShort(out, tAddrOf(out));
  out = tEmitWord(tAddrOf(out) - tAddrOf(b), out);
  if (tState.info.primitiveEnd == 4) tState.returnPoint = (int32_t)(tAddrOf(out) - tAddrOf(b));
  out = tEmitMovRM(out, rEBX, rEBP, tStackHome(0));
  out = frameReturn(out, true);
  tPatchRel8(jump + 2, tAddrOf(out));
  return out;
}

// The primitive call by kind and its failure landing.
static uint8_t *primitiveCall(uint8_t *out) {
  PrimitiveTableEntry *e = tPrimEntry((uint32_t)tState.info.primitive);
  uint32_t n = tState.info.numArgs;
  uint32_t stub;
  switch (e->kind) {
  case PrimKindCall:
  case PrimKindUser: {
    static void (*const arity[5])() = {gluePrimCall0, gluePrimCall1, gluePrimCall2, gluePrimCallOut3, gluePrimCallOutN};
    static void (*const user[5])() = {glueUserPrim0, glueUserPrim1, glueUserPrim2, glueUserPrim3, glueUserPrimN};
    out = tEmitMovRI(out, rEDX, e->handler);
    if (n >= 4) out = tEmitLoadCount(out, rECX, n);
    stub = glueAddress((e->kind == PrimKindCall ? arity : user)[n < 4 ? n : 4]);
    break;
  }
  case PrimKindExternal:
  case PrimKindKind4:
    if (!e->handler) {
      if (tState.dropsErrorObject) out = tEmitAluRR(out, aluXor, rEDX, rEDX);
      else out = tEmitMovRI(out, rEDX, tState.nilOop);
      return out;
    }
    out = tEmitMovRI(out, rEDX, e->handler);
    out = tEmitLoadCount(out, rECX, n);
    stub = glueAddress(gluePrimCallOut);
    break;
  case PrimKindNative: {
    const auto *record = reinterpret_cast<const NativePrimitiveRecord *>((uintptr_t)e->handler);
    if (!txTemplateTakesReceiver(record)) return txEmitPrimFallback(record, out, true);
    return record->generator(out, record, tState.dropsErrorObject);
  }
  default:
    tProblem("This primitive type is not recognized", nullptr, out, "tprologue", __LINE__);
  }
  out = tEmitCallGlue(out, stub);
  return tEmitPrimLanding(out);
}

static uint8_t *frameReturn(uint8_t *out, bool framed) {
  if (framed) out = tEmitByte(out, 0xC9);   // leave
  uint32_t n = tState.info.numArgs;
  return tEmitRet(out, (uint16_t)(n > 2 ? 4 * (n - 1) : 0));
}

uint8_t *tEmitReturn(uint8_t *out) { return frameReturn(out, !tState.frameless); }

static uint8_t *frameSetUp(uint8_t *b, uint8_t *out) {
  out = tEmitPushR(out, rEBP);
  out = tEmitMovRR(out, rEBP, rESP);
  out = tEmitAluRI(out, extSub, rESP, 4);
  out = tStackPushValue(TSlot{slotCode, tAddrOf(b), 0, 0}, out);
  TSlot limit{slotAbs, tAddrOf(&stackLimit), 0, 0};
  if (tState.frameSize > 12) {
    out = tEmitLea(out, rEAX, rESP, -4 * (int32_t)(tState.frameSize - 12));
    out = tStackCompareBase(rEAX, limit, out);
  } else {
    out = tStackCompareBase(rESP, limit, out);
  }
  uint32_t abortAt = tAddrOf(b + TCannotResume);
  if (tAddrOf(out) - abortAt + 6 < 127) out = tEmitJccShort(out, ccB, abortAt);
  else out = tEmitJccLong(out, ccB, abortAt);
  out = tEmitPushR(out, rEBX);
  if (tState.info.numArgs >= 1) out = tEmitPushR(out, rESI);
  if (tState.info.numArgs >= 2) out = tEmitPushR(out, rEDI);
  uint32_t t = tState.info.numTemps;
  if (t == 1) {
    out = tEmitPushI32(out, tState.nilOop);
  } else if (t > 1) {
    out = tEmitMovRI(out, rEAX, tState.nilOop);
    for (uint32_t i = 0; i < t; i++) out = tEmitPushR(out, rEAX);
  }
  if (tState.info.primitive >= 0) out = tEmitPushR(out, rEDX);
  return out;
}

// Entry points at byte 20 of the block, the primitive call and its failure
// landing, and the frame set-up.  Answers the body entry.
uint8_t *tEmitPrologue(uint8_t *out) {
  uint8_t *b = reinterpret_cast<uint8_t *>(tState.block);
  out = tEmitMovRI(out, rEAX, abortStubFor());
  out = tEmitCallReg(out, rEAX);
  out = tEmitByte(out, 0x90);
  out = tEmitByte(out, 0x90);
  tState.failAddr = 0;
  tState.returnPoint = -1;
  if (tState.info.block) {
    out = tEmitPadding(out, b + TBlockEntry);
  } else {
    // not in the map: relocation adjusts this call by its fixed place
    out = tEmitCallRel(out, glueAddress(glueSendSiteMiss));
    out = tEmitPadding(out, b + TEntry);
    out = classCheck(b, out);
    if (tState.info.primitive >= 0) out = primitiveCall(out);
  }
  if (!tState.frameless) out = frameSetUp(b, out);
  tEmitHalf((uint16_t)(tAddrOf(out) - tAddrOf(b + TContinuationWord)), b + TContinuationWord);
  return out;
}

// The restart tail: the primitive called again from a context resumed at
// its start; then the restart and return offsets, word-aligned.
uint8_t *tEmitPrimitiveTail(uint8_t *out) {
  if (tState.info.primitive < 0) return out;
  uint8_t *b = reinterpret_cast<uint8_t *>(tState.block);
  uint8_t *restart = out;
  // The primitive's own bytecodes resume at the restart; a following 67 at
  // the return point.
  for (uint32_t pc = 0; pc < tState.info.primitiveEnd; pc++) tMapResumePoint(pc, tAddrOf(restart));
  if (tState.returnPoint >= 0) tMapResumePoint(3, tAddrOf(b) + (uint32_t)tState.returnPoint);
  out = tEmitMovRI(out, rEBX, tAddrOf(tPrimEntry((uint32_t)tState.info.primitive)));
  out = tEmitMovRI(out, rEAX, glueAddress(glueCallPrimitive));
  out = tEmitCallReg(out, rEAX);
  uint8_t *words = reinterpret_cast<uint8_t *>((tAddrOf(restart + 20) + 3) & ~3u);
  if (words < out) words = reinterpret_cast<uint8_t *>((tAddrOf(out) + 3) & ~3u);
  out = tEmitPadding(out, words);
  out = tEmitWord(tAddrOf(restart) - tAddrOf(b), out);
  return tEmitWord((uint32_t)tState.returnPoint, out);
}

static void fillSendStubs() {
  static void (*const stubs[20])() = {
    glueSend0, glueSend1, glueSend2, glueSend3, glueSendN,
    glueSendNoCheck0, glueSendNoCheck1, glueSendNoCheck2, glueSendNoCheck3, glueSendNoCheckN,
    glueSendNonImm0, glueSendNonImm1, glueSendNonImm2, glueSendNonImm3, glueSendNonImmN,
    glueSendSuper0, glueSendSuper1, glueSendSuper2, glueSendSuper3, glueSendSuperN,
  };
  for (int i = 0; i < 20; i++) sendLinkTableStore[i].stub = glueAddress(stubs[i]);
}

// Called once the entry offsets are known (the first method translation).
void tFillSendEntryOffsets() {
  if (sendLinkTable) return;
  for (int i = 0; i < 20; i++) {
    uint32_t kind = i / 5 * 5;
    sendLinkTableStore[i].entryOffset = kind == SendNormal ? entry : kind == SendNonImm ? entryNonImm : entryNoCheck;
  }
  sendLinkTable = sendLinkTableStore;
}

extern void tActionInit();

int tranInit(uint32_t base, uint32_t size) {
  if (!nmZoneInit(base, size)) return 0;
  nmHashClear();
  nmFlushLookupCache();
  tActionInit();
  tPrimTableInit();
  sendLinkTable = nullptr;
  primitiveJumpSize = TPrimJump;
  cannotResumeEntry = TCannotResume;
  abortSendMissReturnOffset = TAbortSendMissReturn;
  entry = TEntry;
  entryNonImm = TEntryNonImm;
  entryNoCheck = glueEntry = TEntryNoCheck;
  blockEntry = blockGlueEntry = TBlockEntry;
  fillSendStubs();
  tStubs = TStubs{};
  tStubNameCount = 0;
  return 1;
}

// The memory boot lays out the code cache, starts the translator on it and
// later sets its inline level, through its hooks.
[[maybe_unused]] static const bool tranBootHooked =
    (bootTranslatorHook = tranInit, bootInlineLevelHook = tranSetInlineLevel,
     snapshotNativeToBytecodePC = tNativeToBytecodePC, true);

void tranSetInlineLevel() {
  if (engineDebugOptions & (1u << 22)) inlineLevel = -1;
  else if (engineDebugOptions & (1u << 20)) inlineLevel = 7;
  else inlineLevel = 22;
}
