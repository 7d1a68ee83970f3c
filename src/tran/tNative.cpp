// Native primitive templates: the feature mask, the registration of the
// record tables in the primitive table, the fallback to the out-of-line
// handler and the helpers every template shares.
#include "tNative.h"
#include "tState.h"
#include "tEmit.h"
#include "tPrim.h"
#include "tTranslate.h"
#include "exOption.h"
#include "glue.h"
#include "mmSysOop.h"
#include "vmSend.h"

uint32_t txFeatureMask;

void txInitNativePrims() {
  const uint32_t templatesDisabled = 0x10;
  txFeatureMask = (engineDebugOptions & templatesDisabled) ? 0 : 1 + 4;
  txRegisterNativePrimTable(txArithmeticTable, txFeatureMask, PrimKindNative);
  txRegisterNativePrimTable(txFloatTable, txFeatureMask, PrimKindNative);
  txRegisterNativePrimTable(txBlockTable, txFeatureMask, PrimKindNative);
  txmemInitNativePrims(txFeatureMask, PrimKindNative);
  txSubscriptInitNativePrims(txFeatureMask, PrimKindNative);
}

static uint32_t arityStub(uint32_t n) {
  static void (*const arity[5])() = {gluePrimCall0, gluePrimCall1, gluePrimCall2, gluePrimCallOut3, gluePrimCallOutN};
  return glueAddress(arity[n < 4 ? n : 4]);
}

// With templates disabled (mask 0) nothing is registered, not even the
// records that need no feature: every primitive keeps its handler.
void txRegisterNativePrimTable(NativePrimitiveRecord *table, uint32_t mask, uint32_t kind) {
  if (!mask) return;
  uint32_t present = mask >> 1;
  for (NativePrimitiveRecord *r = table; r->number; r++) {
    uint32_t required = r->argsAndFeatures >> 5;
    if (required & ~present) continue;
    // The handler the primitive's module registered; a start-up that lays
    // the table out again (a new code cache) registers its handlers again.
    const PrimitiveTableEntry *e = tPrimEntry(r->number);
    if (e->kind != PrimKindNative) {
      r->handler = e->handler;
      r->stub = arityStub(txArgCount(r));
    }
    tPrimDefineEntry(r->number, r, txArgCount(r), kind, r->flags);
  }
}

bool txTemplateTakesReceiver(const NativePrimitiveRecord *record) {
  const MethodInfo &info = tState.info;
  const ObjectHeader *m = headerOf(info.method);
  oop methodClass = slotCount(m) > MethodClassSlot ? slotsOf(m)[MethodClassSlot] : 0;
  uint32_t n = record->number;
  if ((n >= 1 && n <= 17) || n == 40 || n == 589) return info.receiverTag == 3;
  if (n == 410) return info.receiverTag == 1;
  if (n >= 41 && n <= 50) return classInherits(methodClass, sysOops[SysOopFloatClass]);
  if ((n >= 561 && n <= 570) || n == 582) return classInherits(methodClass, sysOops[SysOopDoubleClass]);
  if (n >= 501 && n <= 503) return classInherits(methodClass, sysOops[SysOopBlockClosureClass]);
  if (n == 70 || n == 71) return info.receiverSlots != NoSlotBound && info.receiverSlots > ClassFormatSlot;
  return true;
}

// Every entry into a method comes after a check or a lookup of the
// receiver's class, which inherits the method's.
bool txReceiverMayBeImmediate() {
  const ObjectHeader *m = headerOf(tState.info.method);
  oop methodClass = slotCount(m) > MethodClassSlot ? slotsOf(m)[MethodClassSlot] : 0;
  if (!isPointerOop(methodClass)) return true;
  for (uint32_t tag = 1; tag < 4; tag++)
    if (isPointerOop(immediateClassTable[tag]) && classInherits(immediateClassTable[tag], methodClass)) return true;
  return false;
}

uint8_t *txEmitPrimFallback(const NativePrimitiveRecord *record, uint8_t *out, bool withLanding) {
  uint32_t n = txArgCount(record);
  if (!record->handler) {
    // no handler: the failure code runs with nil, or none
    if (tState.dropsErrorObject) return tEmitAluRR(out, aluXor, rEDX, rEDX);
    return tEmitMovRI(out, rEDX, tState.nilOop);
  }
  out = tEmitMovRI(out, rEDX, record->handler);
  if (n >= 4) out = tEmitLoadCount(out, rECX, n);
  out = tEmitCallGlue(out, record->stub);
  return withLanding ? tEmitPrimLanding(out) : out;
}

uint8_t *txEmitFailure(const NativePrimitiveRecord *record, uint8_t *out, bool drops, bool exact) {
  if (drops && exact) return tEmitAluRR(out, aluXor, rEDX, rEDX);
  return txEmitPrimFallback(record, out, true);
}

uint8_t *txEmitConstantReturns(uint8_t *out) {
  out = tEmitMovRI(out, rEBX, tState.falseOop);
  out = tEmitRet(out, 0);
  out = tEmitMovRI(out, rEBX, tState.trueOop);
  return tEmitRet(out, 0);
}

uint8_t *TxJumps::jcc(uint8_t *out, int cc) {
  if (count == sizeof ends / sizeof ends[0]) tProblem("Too many jumps to one target", nullptr, out, "txprim", __LINE__);
  out = far ? tEmitJccLong(out, cc, tAddrOf(out)) : tEmitJccShort(out, cc, tAddrOf(out));
  wide[count] = far;
  ends[count++] = out;
  return out;
}

void txPatchJumpList(const TxJumps &list, uint8_t *target) {
  for (uint32_t i = 0; i < list.count; i++) {
    if (list.wide[i]) {
      tPatchRel32(list.ends[i], tAddrOf(target));
      continue;
    }
    if (tAddrOf(target) - tAddrOf(list.ends[i]) > 127) tProblem("Template jump out of reach", nullptr, target, "txprim", __LINE__);
    tPatchRel8(list.ends[i], tAddrOf(target));
  }
}
