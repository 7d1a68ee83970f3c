// Inline code for the first special selectors: SmallInteger + and -, the
// comparisons, and identity.  Anything but SmallIntegers takes a slow path
// after the method's last return (tSlowPath.cpp), which tries Doubles and
// then sends.  * and // have no SmallInteger code: they go to the slow
// path's Double path at once.
#include "tState.h"
#include "tEmit.h"
#include "tTranslate.h"
#include "tNative.h"
#include <cstring>

static const TSlot resultInEbx = TSlot{slotReg, rEBX, 0, 0};

static bool constantInteger(const TSlot &s) { return s.type == slotConst && isSmallInteger(s.value); }

// A Double path is worth its code unless the receiver is an immediate
// constant, or the argument a SmallInteger constant (x + 1: the receiver
// is most likely a SmallInteger too).
static bool mayBeDouble(const TSlot &receiver, const TSlot &arg) {
  return (receiver.type != slotConst || !isImmediate(receiver.value)) && !constantInteger(arg);
}

static bool named(oop selector, const char *name) {
  uint32_t n = (uint32_t)strlen(name);
  return isPointerOop(selector) && byteSize(headerOf(selector)) == n && memcmp(bytesOf(headerOf(selector)), name, n) == 0;
}

// Receiver into ebx and, unless the argument is a constant, the argument into
// esi; both entries are taken off the simulated stack.  Below them only what
// the operation's send could destroy is spilled; before a branch everything
// is, since the paths must meet with one machine stack.
static uint8_t *operands(bool argumentConstant, bool branches, uint8_t *out) {
  int receiver = tStackTop - 2;
  out = branches ? tStackSpillTo(receiver, out) : tStackSpillClobbered(receiver, out);
  if (argumentConstant) {
    tStackTop--;
  } else {
    out = tStackLoad(tStackTop - 1, rESI, out);
    tStackTop--;
  }
  out = tStackLoad(receiver, rEBX, out);
  tStackTop--;
  return out;
}

// test al,2 after and-ing the tags: both SmallIntegers; else the slow path.
static uint8_t *bothIntegers(uint8_t *out) {
  tRegClobber(rEAX);
  out = tEmitMovRR(out, rEAX, rESI);
  out = tEmitAluRR(out, aluAnd, rEAX, rEBX);
  out = tEmitTestRegBit1(out, rEAX);
  return tEmitJccLong(out, ccE, tAddrOf(out));
}

// The receiver in ebx a SmallInteger; else the slow path.
static uint8_t *receiverIsInteger(uint8_t *out) {
  out = tEmitTestRegBit1(out, rEBX);
  return tEmitJccLong(out, ccE, tAddrOf(out));
}

static uint8_t *addSub(uint32_t number, oop selector, uint32_t kind, uint32_t nextPc, uint8_t *out) {
  bool plus = number == 0;
  TSlot arg = tStackAt(0), rcv = tStackAt(1);
  if (constantInteger(arg) && constantInteger(rcv)) {
    int64_t v = (int64_t)smallIntegerValue(rcv.value) + (plus ? 1 : -1) * (int64_t)smallIntegerValue(arg.value);
    if (!fitsSmallInteger(v)) return nullptr;
    tStackTop--;
    tStackAt(0) = TSlot{slotConst, smallIntegerOop((int32_t)v), 0, 0};
    return out;
  }
  // the slow path undoes the operation with its inverse, as the fast path did it
  uint8_t *slow, *overflow, undo[6], *undoEnd;
  oop constantArgument = 0;
  if (!tSlowPathRoom()) return nullptr;
  if (constantInteger(arg)) {
    int32_t c4 = smallIntegerValue(arg.value) * 4;
    constantArgument = arg.value;
    out = operands(true, false, out);
    if (tFitsByte(c4)) {
      slow = out = receiverIsInteger(out);
      out = tEmitAluRI(out, plus ? extAdd : extSub, rEBX, c4);
      undoEnd = tEmitAluRI(undo, plus ? extSub : extAdd, rEBX, c4);
    } else {
      out = tEmitMovRI(out, rESI, (uint32_t)c4);
      tRegClobber(rESI);
      slow = out = receiverIsInteger(out);
      out = tEmitAluRR(out, plus ? aluAdd : aluSub, rEBX, rESI);
      undoEnd = tEmitAluRR(undo, plus ? aluSub : aluAdd, rEBX, rESI);
    }
  } else {
    out = operands(false, false, out);
    slow = out = bothIntegers(out);
    out = tEmitMovRR(out, rEAX, rESI);
    tRegClobber(rEAX);
    out = tEmitAluRI(out, extSub, rEAX, 3);
    out = tEmitAluRR(out, plus ? aluAdd : aluSub, rEBX, rEAX);
    undoEnd = tEmitAluRR(undo, plus ? aluSub : aluAdd, rEBX, rEAX);
  }
  overflow = out = tEmitJccLong(out, ccO, tAddrOf(out));
  tRegClobber(rEBX);
  uint32_t path = tSlowPathAdd(slow, overflow, undo, (uint32_t)(undoEnd - undo), constantArgument, selector, kind,
                               nextPc, out);
  if (mayBeDouble(rcv, arg)) tSlowPathDouble(path, number);
  tForgetBodyRegisters();
  tStackPushSlot(resultInEbx);
  return out;
}

// ebx := true when the flags satisfy cc, else false.
static uint8_t *materialise(int cc, uint8_t *out) {
  out = tEmitJccShort(out, cc, tAddrOf(out) + 2 + 7);
  out = tEmitMovRI(out, rEBX, tState.falseOop);
  out = tEmitJmpShort(out, tAddrOf(out) + 2 + 5);
  return tEmitMovRI(out, rEBX, tState.trueOop);
}

static uint8_t *compareWith(oop value, uint8_t *out) {
  return tEmitAluRI(out, extCmp, rEBX, (int32_t)value);
}

static bool conditionalJumpAt(const uint8_t *p) {
  return (*p >= 192 && *p <= 199) || (*p >= 232 && *p <= 239);
}

static uint8_t *relation(uint32_t number, oop selector, uint32_t kind, const uint8_t *next, bool atTarget,
                         uint32_t nextPc, uint8_t *out) {
  static const int trueCondition[8] = {0, 0, ccL, ccG, ccLE, ccGE, ccE, ccNE};
  TSlot arg = tStackAt(0), rcv = tStackAt(1);
  uint8_t *slow;
  bool constant = constantInteger(arg);
  bool fused = next < tState.info.bytecodesEnd && conditionalJumpAt(next) && !atTarget;
  if (!tSlowPathRoom()) return nullptr;
  out = operands(constant, fused, out);
  if (constant) {
    slow = out = receiverIsInteger(out);
    out = compareWith(arg.value, out);
  } else {
    slow = out = bothIntegers(out);
    out = tEmitAluRR(out, aluCmp, rEBX, rESI);
  }
  if (!fused) {
    out = materialise(trueCondition[number], out);
    tRegClobber(rEBX);
  }
  uint32_t path = tSlowPathAdd(slow, nullptr, nullptr, 0, constant ? arg.value : 0, selector, kind, nextPc, out);
  if (mayBeDouble(rcv, arg)) tSlowPathDouble(path, number);
  tForgetBodyRegisters();
  // a fused comparison's condition knows its slow path, which the jump completes
  tStackPushSlot(fused ? TSlot{slotCond, (uint32_t)trueCondition[number], 1, (int16_t)path} : resultInEbx);
  return out;
}

// * and //: a jump to the slow path, whose Double path answers in ebx.
static uint8_t *doubleOnly(uint32_t number, oop selector, uint32_t kind, uint32_t nextPc, uint8_t *out) {
  if (!named(selector, number == 8 ? "*" : "//") || !mayBeDouble(tStackAt(1), tStackAt(0)) ||
      !txDoubleSite(number) || !tSlowPathRoom())
    return nullptr;
  out = operands(false, false, out);
  uint8_t *slow = out = tEmitJmpRel(out, tAddrOf(out));
  tRegClobber(rEBX);
  uint32_t path = tSlowPathAdd(slow, nullptr, nullptr, 0, 0, selector, kind, nextPc, out);
  tSlowPathDouble(path, number);
  tForgetBodyRegisters();
  tStackPushSlot(resultInEbx);
  return out;
}

static uint8_t *identity(uint32_t number, const uint8_t *next, bool atTarget, uint8_t *out) {
  TSlot arg = tStackAt(0), rcv = tStackAt(1);
  bool fused = next < tState.info.bytecodesEnd && conditionalJumpAt(next) && !atTarget;
  if (arg.type == slotConst) {
    out = operands(true, fused, out);
    out = compareWith(arg.value, out);
  } else if (rcv.type == slotConst) {
    tStack[tStackTop - 2] = arg;
    tStackTop--;
    out = fused ? tStackSpillTo(tStackTop - 1, out) : tStackSpillClobbered(tStackTop - 1, out);
    out = tStackLoad(tStackTop - 1, rEBX, out);
    tStackTop--;
    out = compareWith(rcv.value, out);
  } else {
    out = operands(false, fused, out);
    out = tEmitAluRR(out, aluCmp, rEBX, rESI);
  }
  int cc = number == 22 ? ccE : ccNE;
  if (fused) {
    tStackPushSlot(TSlot{slotCond, (uint32_t)cc, 0, 0});
    return out;
  }
  out = materialise(cc, out);
  tRegClobber(rEBX);
  tStackPushSlot(resultInEbx);
  return out;
}

uint8_t *tInlineSpecial(uint32_t number, oop selector, uint32_t kind, const uint8_t *next, bool atTarget,
                        uint32_t nextPc, uint8_t *out) {
  if (tStackTop < 2) return nullptr;
  if (number <= 1) return addSub(number, selector, kind, nextPc, out);
  if (number <= 7) return relation(number, selector, kind, next, atTarget, nextPc, out);
  if (number == 8 || number == 11) return doubleOnly(number, selector, kind, nextPc, out);
  if (number == 19 || number == 22) return identity(number, next, atTarget, out);
  return nullptr;
}
