// The slow paths of inlined arithmetic and comparisons, placed after the
// method's last return so that the fast path falls through: each undoes
// what the fast path did, sends the selector and goes back to where the
// fast path goes on, or, after a comparison fused with a conditional jump,
// tests the send's Boolean and jumps to the branch's target or on.  For
// the arithmetic and comparison selectors a Double path comes first
// (txFloat.cpp) and sends only what it cannot do; where the Double path is
// in line, its failures come to the path (SmallIntegers are tried there
// for + and -).
//
// The fast path reaches its slow path through rel32 jumps, patched here.
// The operand entries below the operation are frame operands, constants
// (the operation spilled the others) or Doubles kept in edx or edi with
// xmm registers, which go into their objects and onto the machine stack
// for the send.
#include "tState.h"
#include "tEmit.h"
#include "tAction.h"
#include "tTranslate.h"
#include "tNative.h"

namespace {

struct SlowPath {
  uint8_t *tagJump;         // end of the jump taken when an operand is no SmallInteger, 0 none
  uint8_t *overflowJump;    // end of the jump taken on overflow, 0 none
  uint8_t undo[6];          // undoes the operation before the send
  uint32_t undoLength;
  TSlowOperands operands;
  oop selector;
  uint32_t kind, nextPc;
  uint32_t continuation;    // where the fast path goes on
  int fused;                // 0; 1 jump if false; 2 jump if true
  uint32_t target;          // the fused branch's target, set when the loop meets it
  TRegState after;          // the register cache where the path goes back
  TRegState atTarget;       // and at the fused branch's target
  int32_t doubleSite;       // special selector whose Double path precedes the send, -1 none
  TxDoubleUse use;          // the operands that may be kept Doubles, and the result's register
  bool inLine;              // the Double path is the fast path: its jumps come here
  TSlot below[2];           // Doubles kept below the operands
  uint32_t belowCount;
  TxJumps fails, nonFinite;
  int integerOp;            // then tries SmallIntegers first: aluAdd or aluSub, 0 none
  int32_t into;             // the path this one goes on into after its send, -1 none
  uint8_t *entries[2];      // the jumps of paths that go on into this one
  uint32_t entryCount;
  TxCold cold;              // the in-line Double path's operand kinds out of line
  // an unmarked result: the path it goes on into with its answer (-1 none),
  // or the home it stores that into (TNoHome none), going on at continuation
  int32_t unmarkedInto, storeHome;
  // the entry for an unmarked result of an earlier path as an operand
  bool objectEntry, objectIsArgument;
  TSlot other;              // the other operand, loaded again there
  TRegState fromAfter;      // the cache where the earlier path goes on
  uint8_t *objectJumps[2];
  uint32_t objectJumpCount;
};

const uint32_t SlowPathMax = 512;
SlowPath slowPaths[SlowPathMax];
uint32_t slowPathCount;
uint32_t slowPathBytes;   // an upper bound of what the pending paths emit
// the most a Double path takes
const uint32_t DoublePathBytes = 192;
// and what a kept Double adds: its test, and its object made before the send
const uint32_t UnboxedBytes = 64;
// an operand kind of the in-line Double path taken out of line
const uint32_t ColdBytes = 64;

// 64 bytes for the undo, the send and the Boolean test, 21 for the operand
// and result moves and the jumps round the target's reload, a store or a
// load (6 bytes at most) for each register of the three states, 5 for each
// load of self's body pointer and 8 for each of a vector's.
uint32_t bodyBytes(const TRegState &s) { return 5 * (s.edxBody == TBodySelf) + 8 * (s.ecxBody < TBodySelf); }

uint32_t boundOf(const SlowPath &p) {
  uint32_t records = 0;
  for (const TRegState *s : {&p.operands.before, &p.after, &p.atTarget}) records += tRegCount(*s);
  for (int32_t home : p.operands.before.xmmHome) records += 9 * (home != TNoHome);
  return 64 + 21 + 6 * records + bodyBytes(p.after) + bodyBytes(p.atTarget) + UnboxedBytes * p.belowCount;
}

}  // namespace

void tSlowPathReset() { slowPathCount = slowPathBytes = 0; }

bool tSlowPathRoom() { return slowPathCount < SlowPathMax; }

// Bytes the pending slow paths will take at the end.
uint32_t tSlowPathBytes() { return slowPathBytes; }

uint32_t tSlowPathAdd(uint8_t *tagJump, uint8_t *overflowJump, const uint8_t *undo, uint32_t undoLength,
                      const TSlowOperands &operands, oop selector, uint32_t kind, uint32_t nextPc, uint8_t *continuation) {
  if (!tSlowPathRoom()) tProblem("Too many slow paths", nullptr, continuation, "tslow", __LINE__);
  SlowPath &p = slowPaths[slowPathCount];
  p = SlowPath{tagJump, overflowJump, {}, undoLength, operands, selector, kind, nextPc, tAddrOf(continuation), 0, 0,
               tRegSave(), tRegSave(), -1, {}, false, {}, 0, {}, {}, 0, -1, {}, 0, {}, -1, TNoHome, false, false,
               {}, {}, {}, 0};
  for (uint32_t i = 0; i < undoLength; i++) p.undo[i] = undo[i];
  for (int i = tStackSpilled; i < tStackTop; i++) {
    if (tStack[i].type != slotDouble) continue;
    if (p.belowCount == 2 || (tStack[i].value != rEDX && tStack[i].value != rEDI))
      tProblem("A kept Double a slow path cannot keep", nullptr, continuation, "tslow", __LINE__);
    p.below[p.belowCount++] = tStack[i];
  }
  // (the fast path gives up the body pointers after the operation)
  p.after.edxBody = p.after.ecxBody = TBodyUnknown;
  p.atTarget = tRegEmptyState();
  slowPathBytes += boundOf(p);
  return slowPathCount++;
}

void tSlowPathDouble(uint32_t index, uint32_t special, const TxDoubleUse &use) {
  if (!txDoubleSite(special)) return;
  slowPaths[index].doubleSite = (int32_t)special;
  slowPaths[index].use = use;
  slowPathBytes += DoublePathBytes + 2 * UnboxedBytes;
}

void tSlowPathDoubleInLine(uint32_t index, const TxDoubleUse &use, const TxJumps &fails, const TxJumps &nonFinite,
                           int integerOp, const TxCold &cold) {
  SlowPath &p = slowPaths[index];
  p.inLine = true;
  p.cold = cold;
  slowPathBytes += ColdBytes * cold.count;
  p.use = use;
  p.fails = fails;
  p.nonFinite = nonFinite;
  p.integerOp = integerOp;
  // (and the operand loads and markers on its own way in)
  slowPathBytes += 2 * UnboxedBytes + (integerOp ? 32 : 0) + 24;
}

// The answer in ebx goes on where the fast path goes on, or for an
// unmarked result into its home or into the path of the operation that
// takes it.
static uint8_t *goOn(SlowPath &p, uint8_t *out) {
  if (p.storeHome != TNoHome) out = tEmitMovMR(out, rEBP, p.storeHome, rEBX);
  if (p.unmarkedInto < 0) return tEmitJmpRel(out, p.continuation);
  SlowPath &q = slowPaths[p.unmarkedInto];
  if (q.objectJumpCount == 2) tProblem("A slow path cannot go on there", nullptr, out, "tslow", __LINE__);
  return q.objectJumps[q.objectJumpCount++] = tEmitJmpRel(out, tAddrOf(out));
}

// The operand other into reg, as the fast path loaded it.
static uint8_t *loadAgain(const TSlot &s, int reg, uint8_t *out) {
  switch (s.type) {
  case slotConst: return tEmitMovLiteral(out, reg, s.value);
  case slotTemp:
  case slotMem:
  case slotDoubleTemp: return tEmitMovRM(out, reg, rEBP, s.disp);
  case slotStack: return tEmitPopR(out, reg);
  }
  return (int)s.value == reg ? out : tEmitMovRR(out, reg, (int)s.value);
}

// Where an earlier path goes on with the answer that is an unmarked
// operand of this one: the cache goes home as that path left it, the
// operands go where this one's send takes them, and on into the send.
static uint8_t *objectEntry(SlowPath &p, uint8_t **into, uint8_t *out) {
  for (uint32_t k = 0; k < p.objectJumpCount; k++) tPatchRel32(p.objectJumps[k], tAddrOf(out));
  if (!p.objectJumpCount) tProblem("A slow path's entry was never reached", nullptr, out, "tslow", __LINE__);
  out = tRegEmitFlush(p.fromAfter, out);
  if (p.objectIsArgument) {
    // (the receiver may be in esi)
    out = tEmitMovRR(out, rEAX, rEBX);
    out = loadAgain(p.other, rEBX, out);
    out = tEmitMovRR(out, rESI, rEAX);
  } else {
    out = loadAgain(p.other, rESI, out);
  }
  return *into = tEmitJmpRel(out, tAddrOf(out));
}

// ebx op esi when both are SmallIntegers and it does not overflow, on to
// the continuation (the fast path wrote only eax and ebx); else on, with
// the operands as they were.
static uint8_t *integersFirst(SlowPath &p, uint8_t *out) {
  out = tEmitMovRR(out, rEAX, rESI);
  out = tEmitAluRR(out, aluAnd, rEAX, rEBX);
  out = tEmitTestRegBit1(out, rEAX);
  uint8_t *notBoth = out = tEmitJccShort(out, ccE, tAddrOf(out));
  out = tEmitMovRR(out, rEAX, rESI);
  out = tEmitAluRI(out, extSub, rEAX, 3);
  out = tEmitAluRR(out, (TAlu)p.integerOp, rEBX, rEAX);
  uint8_t *overflow = out = tEmitJccShort(out, ccO, tAddrOf(out));
  out = goOn(p, out);
  tPatchRel8(overflow, tAddrOf(out));
  out = tEmitAluRR(out, p.integerOp == aluAdd ? aluSub : aluAdd, rEBX, rEAX);
  tPatchRel8(notBoth, tAddrOf(out));
  return out;
}

void tSlowPathFuse(uint32_t index, bool jumpIfTrue, uint8_t *continuation, const TRegState &atTarget) {
  SlowPath &p = slowPaths[index];
  p.fused = jumpIfTrue ? 2 : 1;
  p.continuation = tAddrOf(continuation);
  slowPathBytes -= boundOf(p);
  p.after = tRegSave();
  p.atTarget = atTarget;
  slowPathBytes += boundOf(p);
}

void tSlowPathSetTarget(uint32_t index, uint32_t address) { slowPaths[index].target = address; }

void tSlowPathSetContinuation(uint32_t index, uint32_t address) { slowPaths[index].continuation = address; }

// the entry's loads, a flush and the jumps
const uint32_t ObjectEntryBytes = 96;

void tSlowPathGoOnInto(uint32_t from, uint32_t into, bool argument, const TSlot &other) {
  SlowPath &p = slowPaths[from], &q = slowPaths[into];
  if (from >= into || !p.inLine || !q.inLine || q.objectEntry)
    tProblem("A slow path cannot go on there", nullptr, nullptr, "tslow", __LINE__);
  p.unmarkedInto = (int32_t)into;
  q.objectEntry = true;
  q.objectIsArgument = argument;
  q.other = other;
  q.fromAfter = p.after;
  slowPathBytes += ObjectEntryBytes + 6 * tRegCount(p.after);
}

void tSlowPathGoOnStore(uint32_t from, int32_t disp, uint8_t *continuation) {
  SlowPath &p = slowPaths[from];
  p.storeHome = disp;
  p.continuation = tAddrOf(continuation);
  slowPathBytes += 16;
}

// Whether a path goes on (after its send) where the code is now, and may
// go on into the next operation's path instead.
static bool goesOnAt(const SlowPath &p, const uint8_t *at) {
  if (p.continuation != tAddrOf(at) || p.into >= 0 || p.inLine || p.belowCount) return false;
  // (the next operation's own path must keep no Doubles below its operands)
  for (int i = tStackSpilled; i < tStackTop; i++)
    if (tStack[i].type == slotDouble) return false;
  return true;
}

bool tSlowPathKnownInteger(const TSlot &s, const uint8_t *at) {
  if (s.type != slotReg || s.base != TKnownInteger || (uint32_t)s.disp >= slowPathCount) return false;
  const SlowPath &p = slowPaths[s.disp];
  return !p.fused && p.operands.result == (int)s.value && goesOnAt(p, at);
}

void tSlowPathContinueInto(uint32_t from, uint32_t into) {
  SlowPath &p = slowPaths[from], &q = slowPaths[into];
  if (p.into == (int32_t)into) return;
  if (q.inLine || q.belowCount || q.entryCount == 2) tProblem("A slow path cannot go on there", nullptr, nullptr, "tslow", __LINE__);
  p.into = (int32_t)into;
  q.entryCount++;
}

// esi := the argument oop.
static uint8_t *loadArgument(uint8_t *out, oop value) {
  if (tFitsByte((int32_t)value)) {
    out = tEmitPushI(out, value);
    return tEmitPopR(out, rESI);
  }
  return tEmitMovRI(out, rESI, value);
}

// Receiver to ebx and argument to esi, from wherever the fast path had them.
static uint8_t *placeOperands(const TSlowOperands &o, uint8_t *out) {
  if (o.constantArgument) {
    if (o.receiver != rEBX) out = tEmitMovRR(out, rEBX, o.receiver);
    return loadArgument(out, o.constantArgument);
  }
  if (o.receiver == rESI && o.argument == rEBX) return tEmitBytes(out, {0x87, 0xDE});   // xchg esi,ebx
  if (o.argument == rEBX) {
    out = tEmitMovRR(out, rESI, rEBX);
    return tEmitMovRR(out, rEBX, o.receiver);
  }
  if (o.receiver != rEBX) out = tEmitMovRR(out, rEBX, o.receiver);
  if (o.argument != rESI) out = tEmitMovRR(out, rESI, o.argument);
  return out;
}

// The send's Boolean in ebx: the branch's boolean jumps to the target, the
// other goes on, anything else is sent mustBeBoolean (as the loop's test).
// Either way the cached temporaries come back from their homes first.
static uint8_t *testBoolean(const SlowPath &p, uint8_t *out) {
  bool jumpIfTrue = p.fused == 2;
  uint8_t *start = out;
  out = tEmitAluRI(out, extCmp, rEBX, (int32_t)(jumpIfTrue ? tState.trueOop : tState.falseOop));
  bool cached = p.atTarget.edxBody == TBodySelf || p.atTarget.ecxBody < TBodySelf || tRegCount(p.atTarget);
  if (!cached) {
    out = tEmitJccLong(out, ccE, p.target);
    return tEmitNotBooleanTail(jumpIfTrue, start, out);
  }
  uint8_t *other = out = tEmitJccLong(out, ccNE, tAddrOf(out));
  out = tRegEmitReload(p.atTarget, out);
  out = tEmitJmpRel(out, p.target);
  tPatchRel32(other, tAddrOf(out));
  return tEmitNotBooleanTail(jumpIfTrue, start, out);
}

// Where the Double path's failures go on to the send (a new object goes
// back to eden first).
static uint8_t *doubleFailures(const TxJumps &fails, const TxJumps &nonFinite, uint8_t *out) {
  out = txEmitGiveBack(out, nonFinite);
  txPatchJumpList(fails, out);
  return out;
}

// An operand that was a kept Double goes into its object before the send;
// one of a temporary kept in an xmm register is the object the flush put
// home.
static uint8_t *boxOperandIn(const SlowPath &p, int r, int xmm, uint8_t *out) {
  if (!xmm) return out;
  int32_t home = p.operands.before.xmmHome[xmm];
  if (home == TNoHome) return txEmitBoxDouble(out, r, xmm);
  out = tEmitBytes(out, {0x85, (uint8_t)(0xC0 | r << 3 | r)});   // test r,r
  uint8_t *boxed = out = tEmitJccShort(out, ccNE, tAddrOf(out));
  out = tEmitMovRM(out, r, rEBP, home);
  tPatchRel8(boxed, tAddrOf(out));
  return out;
}

// The argument that is the receiver's temporary is the receiver's value
// (its register may hold the 0 of a temporary kept in xmm, or nothing:
// the site loaded it only once).
static uint8_t *boxOperand(const SlowPath &p, uint8_t *out) {
  out = boxOperandIn(p, rEBX, p.use.receiver, out);
  if (p.use.same) return tEmitMovRR(out, rESI, rEBX);
  return boxOperandIn(p, rESI, p.use.argument, out);
}

// The Double path, with the operands in ebx and esi: its answer in ebx
// jumps (answered) over the send; what it cannot do falls into the send.
static uint8_t *doublePath(const SlowPath &p, uint8_t **answered, uint8_t *out) {
  TxJumps fails{}, nonFinite{};
  fails.far = true;
  out = txEmitDoubleSite(out, (uint32_t)p.doubleSite, p.use, fails, nonFinite, nullptr);
  *answered = out = tEmitJmpRel(out, tAddrOf(out));
  out = doubleFailures(fails, nonFinite, out);
  return boxOperand(p, out);
}

// The temporaries that lived only in registers go home before the send, and
// the registers of the state where the path goes on come back after it.
uint8_t *tSlowPathEmitAll(uint8_t *out) {
  tRegRestore(tRegEmptyState());
  for (uint32_t i = 0; i < slowPathCount; i++) {
    SlowPath &p = slowPaths[i];
    // (the operand kinds out of line come first: the jumps below are patched to what follows)
    TxJumps fails = p.fails;
    if (p.inLine) out = txEmitColdOperands(out, p.cold, fails);
    uint8_t *entered = nullptr;
    if (p.objectEntry) out = objectEntry(p, &entered, out);
    if (p.overflowJump) tPatchRel32(p.overflowJump, tAddrOf(out));
    for (uint32_t k = 0; k < p.undoLength; k++) out = tEmitByte(out, p.undo[k]);
    if (p.tagJump) tPatchRel32(p.tagJump, tAddrOf(out));
    for (uint32_t k = 0; k < p.entryCount; k++) {
      if (!p.entries[k]) tProblem("A slow path's entry was never reached", nullptr, out, "tslow", __LINE__);
      tPatchRel32(p.entries[k], tAddrOf(out));
    }
    if (p.inLine) out = doubleFailures(fails, p.nonFinite, out);
    // the words of the homes and the set-aside receiver the fast path only tested
    if (p.inLine && p.use.receiverHome != TNoHome) out = tEmitMovRM(out, rEBX, rEBP, p.use.receiverHome);
    if (p.inLine && p.use.argumentHome != TNoHome) out = tEmitMovRM(out, rESI, rEBP, p.use.argumentHome);
    if (p.inLine && p.use.receiverFrom) out = tEmitMovRR(out, rEBX, p.use.receiverFrom);
    // an unmarked operand gets its marker on the path's own way in
    if (p.use.receiverUnmarked) out = tEmitBytes(out, {0x31, 0xDB});   // xor ebx,ebx
    if (p.use.argumentUnmarked) out = tEmitBytes(out, {0x31, 0xF6});   // xor esi,esi
    if (entered) tPatchRel32(entered, tAddrOf(out));
    if (p.inLine && p.use.same) out = tEmitMovRR(out, rESI, rEBX);
    if (p.integerOp) out = integersFirst(p, out);
    // (the flush comes before the object is made in ecx)
    out = tRegEmitFlush(p.operands.before, out);
    if (p.inLine) out = boxOperand(p, out);
    out = placeOperands(p.operands, out);
    uint8_t *answered = nullptr;
    if (p.doubleSite >= 0) out = doublePath(p, &answered, out);
    // the Doubles kept below wait as objects on the machine stack
    for (uint32_t k = 0; k < p.belowCount; k++) {
      out = txEmitBoxDouble(out, (int)p.below[k].value, p.below[k].disp);
      out = tEmitPushR(out, (int)p.below[k].value);
    }
    out = tEmitSend(p.selector, 1, p.kind, p.nextPc, out);
    for (uint32_t k = p.belowCount; k-- > 0;) out = tEmitPopR(out, (int)p.below[k].value);
    if (answered) tPatchRel32(answered, tAddrOf(out));
    if (p.operands.result != rEBX) out = tEmitMovRR(out, p.operands.result, rEBX);
    if (p.fused) {
      if (!p.target) tProblem("A slow path's branch target was never met", nullptr, out, "tslow", __LINE__);
      out = testBoolean(p, out);
    }
    out = tRegEmitReload(p.after, out);
    if (p.into < 0) {
      out = goOn(p, out);
      continue;
    }
    SlowPath &q = slowPaths[p.into];
    uint32_t k = 0;
    while (q.entries[k]) k++;
    q.entries[k] = out = tEmitJmpRel(out, tAddrOf(out));
  }
  slowPathCount = slowPathBytes = 0;
  return out;
}
