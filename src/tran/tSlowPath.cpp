// The slow paths of inlined arithmetic and comparisons, placed after the
// method's last return so that the fast path falls through: each undoes
// what the fast path did, sends the selector and goes back to where the
// fast path goes on, or, after a comparison fused with a conditional jump,
// tests the send's Boolean and jumps to the branch's target or on.  For
// the arithmetic and comparison selectors a Double path comes first
// (txFloat.cpp) and sends only what it cannot do.
//
// The fast path reaches its slow path through rel32 jumps, patched here.
// The operand entries below the operation are frame operands or constants
// (the operation spilled the others), so the send disturbs none of them.
#include "tState.h"
#include "tEmit.h"
#include "tAction.h"
#include "tTranslate.h"
#include "tNative.h"

namespace {

struct SlowPath {
  uint8_t *tagJump;         // end of the jump taken when an operand is no SmallInteger
  uint8_t *overflowJump;    // end of the jump taken on overflow, 0 none
  uint8_t undo[6];          // undoes the operation before the send
  uint32_t undoLength;
  oop constantArgument;     // loaded into esi; 0 when esi holds the argument
  oop selector;
  uint32_t kind, nextPc;
  uint32_t continuation;    // where the fast path goes on
  int fused;                // 0; 1 jump if false; 2 jump if true
  uint32_t target;          // the fused branch's target, set when the loop meets it
  int8_t cachedRegs[8];     // the temporaries the continuation expects in registers
  int32_t cachedHomes[8];
  uint32_t cachedCount;
  int32_t doubleSite;       // special selector whose Double path precedes the send, -1 none
};

const uint32_t SlowPathMax = 512;
SlowPath slowPaths[SlowPathMax];
uint32_t slowPathCount, doublePathCount;
// the most a Double path and its way back take
const uint32_t DoublePathBytes = 192;

}  // namespace

void tSlowPathReset() { slowPathCount = doublePathCount = 0; }

bool tSlowPathRoom() { return slowPathCount < SlowPathMax; }

// Bytes the pending slow paths will take at the end.
uint32_t tSlowPathBytes() { return 64 * slowPathCount + DoublePathBytes * doublePathCount; }

uint32_t tSlowPathAdd(uint8_t *tagJump, uint8_t *overflowJump, const uint8_t *undo, uint32_t undoLength,
                      oop constantArgument, oop selector, uint32_t kind, uint32_t nextPc, uint8_t *continuation) {
  if (!tSlowPathRoom()) tProblem("Too many slow paths", nullptr, continuation, "tslow", __LINE__);
  SlowPath &p = slowPaths[slowPathCount];
  p = SlowPath{tagJump, overflowJump, {}, undoLength, constantArgument, selector, kind, nextPc, tAddrOf(continuation),
               0, 0, {}, {}, 0, -1};
  for (uint32_t i = 0; i < undoLength; i++) p.undo[i] = undo[i];
  p.cachedCount = tRegState(p.cachedRegs, p.cachedHomes);
  return slowPathCount++;
}

void tSlowPathDouble(uint32_t index, uint32_t special) {
  if (!txDoubleSite(special)) return;
  slowPaths[index].doubleSite = (int32_t)special;
  doublePathCount++;
}

void tSlowPathFuse(uint32_t index, bool jumpIfTrue, uint8_t *continuation) {
  SlowPath &p = slowPaths[index];
  p.fused = jumpIfTrue ? 2 : 1;
  p.continuation = tAddrOf(continuation);
  p.cachedCount = tRegState(p.cachedRegs, p.cachedHomes);
}

// The send left the registers unknown: the cached temporaries are loaded
// from their homes again (ebx too, unless it holds the result).  Only
// those in the registers of mask (bit r for register r) are.
static uint8_t *restoreCache(const SlowPath &p, uint8_t *out, uint32_t mask) {
  for (uint32_t k = 0; k < p.cachedCount; k++)
    if (mask >> p.cachedRegs[k] & 1) out = tEmitMovRM(out, p.cachedRegs[k], rEBP, p.cachedHomes[k]);
  return out;
}

// The Double path and its way back; what it cannot do falls into the send.
static uint8_t *doublePath(const SlowPath &p, uint8_t *out) {
  if (p.fused && !p.target) tProblem("A slow path's branch target was never met", nullptr, out, "tslow", __LINE__);
  TxJumps fails{}, nonFinite{};
  fails.far = true;
  out = txEmitDoubleSite(out, (uint32_t)p.doubleSite, p.fused, p.target, fails, nonFinite);
  out = restoreCache(p, out, 1u << rEAX | 1u << rECX | 1u << rEDX);
  out = tEmitJmpRel(out, p.continuation);
  out = txEmitGiveBack(out, nonFinite);
  txPatchJumpList(fails, out);
  return out;
}

void tSlowPathSetTarget(uint32_t index, uint32_t address) { slowPaths[index].target = address; }

// esi := the argument oop.
static uint8_t *loadArgument(uint8_t *out, oop value) {
  if (tFitsByte((int32_t)value)) {
    out = tEmitPushI(out, value);
    return tEmitPopR(out, rESI);
  }
  return tEmitMovRI(out, rESI, value);
}

// The send's Boolean in ebx: the branch's boolean jumps to the target, the
// other goes on, anything else is sent mustBeBoolean (as the loop's test).
static uint8_t *testBoolean(const SlowPath &p, uint8_t *out) {
  bool jumpIfTrue = p.fused == 2;
  uint8_t *start = out;
  out = tEmitAluRI(out, extCmp, rEBX, (int32_t)(jumpIfTrue ? tState.trueOop : tState.falseOop));
  out = tEmitJccLong(out, ccE, p.target);
  return tEmitNotBooleanTail(jumpIfTrue, start, out);
}

uint8_t *tSlowPathEmitAll(uint8_t *out) {
  for (uint32_t i = 0; i < slowPathCount; i++) {
    const SlowPath &p = slowPaths[i];
    if (p.overflowJump) tPatchRel32(p.overflowJump, tAddrOf(out));
    for (uint32_t k = 0; k < p.undoLength; k++) out = tEmitByte(out, p.undo[k]);
    tPatchRel32(p.tagJump, tAddrOf(out));
    if (p.constantArgument) out = loadArgument(out, p.constantArgument);
    if (p.doubleSite >= 0) out = doublePath(p, out);
    out = tEmitSend(p.selector, 1, p.kind, p.nextPc, out);
    if (p.fused) {
      if (!p.target) tProblem("A slow path's branch target was never met", nullptr, out, "tslow", __LINE__);
      out = testBoolean(p, out);
    }
    out = restoreCache(p, out, 0xFF);
    out = tEmitJmpRel(out, p.continuation);
  }
  slowPathCount = doublePathCount = 0;
  return out;
}
