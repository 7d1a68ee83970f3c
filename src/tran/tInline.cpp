// Inline code for the first special selectors: SmallInteger + and -, the
// comparisons, and identity.  Anything but SmallIntegers takes a slow path
// after the method's last return (tSlowPath.cpp), which tries Doubles and
// then sends.  * and // have no SmallInteger code: their Double path is in
// line, and so is that of + - < > <= >= where an operand is most likely a
// Double (a Double constant, or a Double that code in line kept), with
// SmallIntegers on the slow path.  A Double result that the next operation
// takes stays in an xmm register (slotDouble).
#include "tState.h"
#include "tAction.h"
#include "tEmit.h"
#include "tTranslate.h"
#include "tNative.h"
#include "mmSysOop.h"
#include <cstring>

static const TSlot resultInEbx = TSlot{slotReg, rEBX, 0, 0};

static bool constantInteger(const TSlot &s) { return s.type == slotConst && isSmallInteger(s.value); }

// A Double path is worth its code unless the receiver is an immediate
// constant, or the argument a SmallInteger constant (x + 1: the receiver
// is most likely a SmallInteger too).
static bool mayBeDouble(const TSlot &receiver, const TSlot &arg) {
  return (receiver.type != slotConst || !isImmediate(receiver.value)) && !constantInteger(arg);
}

// A Double kept unmade (the value may be an object too), or a temporary
// kept in an xmm register; and that register.
static bool keptDouble(const TSlot &s) { return s.type == slotDouble || s.type == slotDoubleTemp; }
static int keptXmm(const TSlot &s) {
  return s.type == slotDouble ? s.disp : s.type == slotDoubleTemp ? (int)s.value : 0;
}

static bool named(oop selector, const char *name) {
  uint32_t n = (uint32_t)strlen(name);
  return isPointerOop(selector) && byteSize(headerOf(selector)) == n && memcmp(bytesOf(headerOf(selector)), name, n) == 0;
}

// A kept Double (an entry of type slotDouble) stays in its xmm register
// when the operation that uses it has a Double path for these operands;
// every other use puts it into its object first.
bool tInlineTakesDouble(uint32_t number, oop selector) {
  if (tStackTop < 2) return false;
  const TSlot &arg = tStackAt(0), &rcv = tStackAt(1);
  if ((!keptDouble(rcv) && !keptDouble(arg)) || number > 11 || !mayBeDouble(rcv, arg) ||
      !txDoubleSite(number))
    return false;
  return (number != 8 && number != 11) || named(selector, number == 8 ? "*" : "//");
}

// A Double constant, or a Double kept by Double code in line.
static bool likelyDouble(const TSlot &s) {
  if (s.type == slotDouble) return s.base == 1 || s.base == TUnmarked;
  if (s.type == slotDoubleTemp) return true;
  return s.type == slotConst && isPointerOop(s.value) && headerOf(s.value)->klass == sysOops[SysOopDoubleClass];
}

// The operands of x * x: one temporary, or one frame operand.
static bool sameOperand(const TSlot &rcv, const TSlot &arg) {
  return (tIsTemp(rcv.type) || rcv.type == slotMem) && arg.type == rcv.type && arg.base == rcv.base &&
         arg.disp == rcv.disp && rcv.base == rEBP;
}

// The xmm register of the temporary the instruction at p stores into, when
// it is kept in one, else -1.
static int xmmStoredInto(const uint8_t *p) {
  const MethodInfo &info = tState.info;
  if (p >= info.bytecodesEnd) return -1;
  uint32_t t = *p >= 76 && *p <= 83 ? *p - 76u : *p == 219 && p + 1 < info.bytecodesEnd ? p[1] : UINT32_MAX;
  return t < info.numArgs + info.numTemps ? tRegXmmOf(tTempHome(t)) : -1;
}

// Whether the instruction at p stores into a temporary kept in an xmm register.
static bool storesIntoXmmTemp(const uint8_t *p) { return xmmStoredInto(p) >= 0; }

static bool pointerConstant(const TSlot &s) { return s.type == slotConst && isPointerOop(s.value); }

// Where the operands of a site may be kept Doubles, with the Doubles that
// may still have to be made (kept below the operands, which are off the
// simulated stack already, and the temporaries kept in xmm registers; a
// kept result stored next into such a temporary is its object) and the
// result's register.
static TxDoubleUse doubleUse(const TSlot &rcv, const TSlot &arg, int result, const uint8_t *next) {
  bool same = sameOperand(rcv, arg);
  uint32_t reserved = tStackKeptDoubles() + tRegXmmCount() - (result && storesIntoXmmTemp(next) ? 1 : 0);
  return TxDoubleUse{(uint8_t)keptXmm(rcv), (uint8_t)(same ? 0 : keptXmm(arg)), (uint8_t)result, (uint8_t)reserved,
                     same, false, pointerConstant(rcv), pointerConstant(arg), false, false, false, nullptr,
                     TNoHome, TNoHome, 0};
}

// The receiver a kept Double the site just before left in xmm0 too.
static bool receiverInXmm0(const TSlot &rcv, const uint8_t *out) {
  return rcv.type == slotDouble && (rcv.base == 1 || rcv.base == TUnmarked) && txXmm0Holds(out, rcv.disp);
}

static bool isArithmetic(uint8_t op) {
  return op >= 160 && op <= 171 && (int32_t)(op - 160) <= inlineLevel && txDoubleSite(op - 160u);
}

// The xmm register a Double result may stay in, 0 none: it goes to ebx,
// and up to the operation with a Double path that takes it (as its
// receiver or argument), or a store into a temporary kept in an xmm
// register, come only quiet pushes of no SmallInteger and arithmetic whose
// operands lie straight above it, with at most one other Double kept
// below, and no jump ends in between.  The operands are off the simulated
// stack already.
// *taker: what takes it is the store or the operation right after it (with
// at most its argument pushed between), which may then take it unmarked.
// With ownRegister (a site whose slow path does not come back), a result
// stored next is made in the temporary's own register.
static int keptResult(uint32_t number, int result, const uint8_t *next, uint32_t nextPc, bool atTarget,
                      bool *taker, bool ownRegister) {
  const uint8_t *end = tState.info.bytecodesEnd;
  int xmm = tStackFreeXmm();
  *taker = false;
  if (result != rEBX || atTarget || !txDoubleResult(number) || !xmm) return 0;
  uint32_t pc = nextPc, above = 0;
  for (const uint8_t *p = next; p < end;) {
    if (p != next && tActionAt(pc)) return 0;
    bool smallInteger = false;
    uint32_t push = tQuietPushLength(p, &smallInteger);
    if (push) {
      if (smallInteger) return 0;
      above++;
      p += push;
      pc += push;
      continue;
    }
    // a store next (an entry may still stand for the temporary's value)
    if (!above && storesIntoXmmTemp(p)) {
      int own = xmmStoredInto(p);
      *taker = true;
      return !ownRegister || tState.frameless || tStackRefersTo(tRegXmmHome(own)) ? xmm : own;
    }
    if (!isArithmetic(*p)) return 0;
    if (above <= 1) {
      // the receiver of an operation that takes the result as its argument
      if (!above && (tStackTop == 0 || (tStackAt(0).type == slotConst && isImmediate(tStackAt(0).value)))) return 0;
      *taker = true;
      return xmm;
    }
    if (above > 2 || tStackKeptDoubles() >= 2 || !txDoubleResult(*p - 160u)) return 0;
    above--;
    p++;
    pc++;
  }
  return 0;
}

// The unmarked result waiting for its taker: its site's slow path and
// where that site's code ends.
static int32_t unmarkedPath = -1;
static uint8_t *unmarkedEnd;

void tInlineReset() { unmarkedPath = -1; }

bool tInlineUnmarked(const TSlot &s) { return unmarkedPath >= 0 && s.type == slotDouble && s.base == TUnmarked; }

uint8_t *tInlineMarkKept(uint8_t *out) {
  if (unmarkedPath < 0) return out;
  if (out != unmarkedEnd) tProblem("A kept Double's marker comes too late", nullptr, out, "tinline", __LINE__);
  for (int i = tStackSpilled; i < tStackTop; i++)
    if (tStack[i].type == slotDouble && tStack[i].base == TUnmarked) {
      if (tRegXmmTaken(tStack[i].disp))
        tProblem("A kept Double in a temporary's register", nullptr, out, "tinline", __LINE__);
      tStack[i].base = 1;
    }
  out = tEmitBytes(out, {0x31, 0xDB});   // xor ebx,ebx
  tSlowPathSetContinuation((uint32_t)unmarkedPath, tAddrOf(out));
  unmarkedPath = -1;
  return out;
}

int32_t tInlineTakeUnmarked() {
  int32_t path = unmarkedPath;
  unmarkedPath = -1;
  return path;
}

// An operand that the slow path of an unmarked result's site can load again
// (as the taker's own code loaded it) before the taker's send.
static bool reloadable(const TSlot &s, int index) {
  switch (s.type) {
  case slotConst:
  case slotTempReg: return true;
  case slotTemp:
  case slotMem:
  case slotDoubleTemp: return s.base == rEBP;
  case slotDouble: return s.base != TUnmarked && (s.value == rEDX || s.value == rEDI);
  case slotStack: return index == tStackSpilled - 1 && index == tStackTop - 1;
  }
  return false;
}

// The operands of an in-line Double site of which one may be the unmarked
// result: it is taken (answers 1 for the receiver, 2 for the argument,
// with *from the result's path and *other the other operand as it will be
// loaded) unless the site's spill would push something before its code or
// the other operand could not be loaded again; then it gets its marker.
static int takeUnmarked(bool branches, int32_t *from, TSlot *other, const uint8_t **fromEnd, uint8_t **out) {
  const TSlot &arg = tStackAt(0), &rcv = tStackAt(1);
  int at = tInlineUnmarked(rcv) ? 1 : tInlineUnmarked(arg) ? 2 : 0;
  if (!at) {
    *out = tInlineMarkKept(*out);
    return 0;
  }
  int otherIndex = at == 1 ? tStackTop - 1 : tStackTop - 2;
  *other = tStack[otherIndex];
  if (other->type == slotTemp && other->base == rEBP && tRegHolding(other->disp) >= 0)
    *other = tRegDescriptor(tRegHolding(other->disp));
  if (tState.frameless || !reloadable(*other, otherIndex) ||
      tStackSpillEmits(tStackTop - 2, branches ? spillAll : spillRegisters)) {
    *out = tInlineMarkKept(*out);
    return 0;
  }
  *fromEnd = unmarkedEnd;
  *from = tInlineTakeUnmarked();
  return at;
}

// Receiver into ebx and, unless the argument is a constant, the argument into
// esi; both entries are taken off the simulated stack.  Below them only what
// the operation's send could destroy is spilled; before a branch everything
// is, since the paths must meet with one machine stack.
// (homes: a temporary kept in xmm leaves its home's word unloaded)
static uint8_t *operands(bool argumentConstant, bool branches, uint8_t *out, bool homes = false) {
  int receiver = tStackTop - 2;
  auto load = homes ? tStackLoadLeavingHomes : tStackLoad;
  out = tStackSpill(receiver, branches ? spillAll : spillRegisters, out);
  if (argumentConstant) {
    tStackTop--;
  } else {
    out = load(tStackTop - 1, rESI, out);
    tStackTop--;
  }
  out = load(receiver, rEBX, out);
  tStackTop--;
  return out;
}

// The homes of operands that are temporaries kept in xmm, which an in-line
// Double site compares in place.
static void operandHomes(TxDoubleUse &use, const TSlot &rcv, const TSlot &arg) {
  use.receiverHome = rcv.type == slotDoubleTemp ? rcv.disp : TNoHome;
  use.argumentHome = arg.type == slotDoubleTemp && !use.same ? arg.disp : TNoHome;
  bool aside = rcv.type == slotDouble && rcv.base != TUnmarked && (rcv.value == rEDX || rcv.value == rEDI);
  use.receiverFrom = aside ? (uint8_t)rcv.value : 0;
}

// The register a slot's value is in already (a register value, or a
// temporary the cache holds), else -1.  eax is the operations' scratch.
static int valueRegister(const TSlot &s) {
  int r = -1;
  if (tInRegister(s.type)) r = (int)s.value;
  else if (s.type == slotTemp && s.base == rEBP) r = tRegHolding(s.disp);
  return r == rEAX ? -1 : r;
}

// The operands of + - and the comparisons where they are: a value already
// in a register is used there, any other is loaded (the argument into esi,
// the receiver into ebx).  Both entries are taken off the simulated stack.
// Spilling as operands() does.
struct InPlace {
  int receiver, argument;   // registers; argument -1 when constant
};
static uint8_t *operandsInPlace(bool argumentConstant, bool branches, InPlace &o, uint8_t *out) {
  int receiver = tStackTop - 2;
  out = tStackSpill(receiver, branches ? spillAll : spillRegisters, out);
  o.argument = -1;
  if (!argumentConstant) {
    o.argument = valueRegister(tStackAt(0));
    // the receiver's load into ebx must not overwrite the argument
    if (o.argument < 0 || (o.argument == rEBX && valueRegister(tStackAt(1)) != rEBX)) {
      out = tStackLoad(tStackTop - 1, rESI, out);
      o.argument = rESI;
    }
  }
  tStackTop--;
  o.receiver = valueRegister(tStack[receiver]);
  if (o.receiver < 0) {
    out = tStackLoad(receiver, rEBX, out);
    o.receiver = rEBX;
  }
  tStackTop--;
  return out;
}

// test al,2 after and-ing the tags: both SmallIntegers; else the slow path.
static uint8_t *bothIntegers(int a, int b, uint8_t *out) {
  out = tRegClobber(rEAX, out);
  uint8_t *start = out;
  out = tEmitMovRR(out, rEAX, a);
  out = tEmitAluRR(out, aluAnd, rEAX, b);
  out = tEmitTestRegBit1(out, rEAX);
  out = tEmitJccLong(out, ccE, tAddrOf(out));
  return tRegJoinTagTest(a, b, start, out);
}

// The receiver a SmallInteger; else the slow path.  (bt leaves the bit in
// the carry, test in the zero flag.)
static uint8_t *receiverIsInteger(int r, uint8_t *out) {
  uint8_t *start = out;
  out = tEmitTestRegBit1(out, r);
  out = tEmitJccLong(out, r <= rEBX ? ccE : ccAE, tAddrOf(out));
  return tRegJoinTagTest(r, -1, start, out);
}

// The slow paths of the operations just before whose results the
// operation being made takes untested (see tSlowPathKnownInteger); they
// then go on into its slow path.
static uint32_t knownFrom[2];
static int knownCount;

// The slow path after which the entry is a SmallInteger here, else -1.
static int32_t knownBefore(const TSlot &s, const uint8_t *at) { return tSlowPathKnownInteger(s, at) ? s.disp : -1; }

// The tag test of the operation's receiver (in register r, entry rcv) and
// of its argument (register a, entry arg; a -1 for a constant): an operand
// just made by inlined arithmetic needs none.  Answers the end of the test; *slow the end of its jump to the
// slow path, 0 when nothing was tested.
// (at: where the operation's code began, when what it emitted since is
// only the copy of the receiver into r, which its slow path does not need)
static uint8_t *integerTest(const TSlot &rcv, int r, const TSlot &arg, int a, const uint8_t *at, uint8_t **slow,
                            uint8_t *out) {
  knownCount = 0;
  int32_t fromReceiver = knownBefore(rcv, at), fromArgument = a >= 0 ? knownBefore(arg, at) : -1;
  if (fromReceiver >= 0) knownFrom[knownCount++] = (uint32_t)fromReceiver;
  if (fromArgument >= 0) knownFrom[knownCount++] = (uint32_t)fromArgument;
  bool receiverKnown = fromReceiver >= 0, argumentKnown = fromArgument >= 0;
  *slow = nullptr;
  if ((a < 0 || argumentKnown) && receiverKnown) return out;
  if (a < 0 || argumentKnown) out = receiverIsInteger(r, out);
  else out = receiverKnown ? receiverIsInteger(a, out) : bothIntegers(a, r, out);
  *slow = out;
  return out;
}

static void continueInto(uint32_t path) {
  for (int k = 0; k < knownCount; k++) tSlowPathContinueInto(knownFrom[k], path);
  knownCount = 0;
}

// A store into the temporary the receiver is follows (no join between):
// the result may take the receiver's register.
static bool storesBack(const TSlot &rcv, const uint8_t *next, bool atTarget) {
  if (atTarget || rcv.type != slotTemp || rcv.base != rEBP || next >= tState.info.bytecodesEnd) return false;
  uint32_t t;
  if (*next >= 76 && *next <= 83) t = *next - 76u;
  else if (*next == 219 && next + 1 < tState.info.bytecodesEnd) t = next[1];
  else return false;
  return t < tState.info.numArgs + tState.info.numTemps && tTempHome(t) == rcv.disp;
}

static uint8_t *doubleInLine(uint32_t number, oop selector, uint32_t kind, const uint8_t *next, bool atTarget,
                             uint32_t nextPc, int integerOp, uint8_t *out);

static uint8_t *addSub(uint32_t number, oop selector, uint32_t kind, const uint8_t *next, bool atTarget,
                       uint32_t nextPc, uint8_t *out) {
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
  if (!tSlowPathRoom()) return nullptr;
  bool constant = constantInteger(arg);
  // with a Double operand the Double path comes first, SmallIntegers on the slow path
  if (!constant && mayBeDouble(rcv, arg) && txDoubleSite(number) && (likelyDouble(rcv) || likelyDouble(arg)))
    return doubleInLine(number, selector, kind, next, atTarget, nextPc, plus ? aluAdd : aluSub, out);
  out = tInlineMarkKept(out);
  // x - c as the only argument of the send that follows: x is tested where
  // it is and the result made in esi, where the send takes it
  if (constant && !atTarget && !tInRegister(rcv.type) && next < tState.info.bytecodesEnd && *next >= 128 &&
      *next <= 143) {
    out = tStackSpill(tStackTop - 2, spillRegisters, out);
    tStackTop--;
    int r = valueRegister(tStackAt(0));
    if (r < 0) {
      out = tStackLoad(tStackTop - 1, rESI, out);
      r = rESI;
    }
    tStackTop--;
    out = tRegClobber(rESI, out);
    int32_t c4 = smallIntegerValue(arg.value) * 4;
    TSlowOperands regs{r, -1, rESI, arg.value, tRegSave()};
    slow = out = receiverIsInteger(r, out);
    if (r != rESI) out = tEmitMovRR(out, rESI, r);
    out = tEmitAluRI(out, plus ? extAdd : extSub, rESI, c4);
    undoEnd = tEmitAluRI(undo, plus ? extSub : extAdd, rESI, c4);
    overflow = out = tEmitJccLong(out, ccO, tAddrOf(out));
    tSlowPathAdd(slow, overflow, undo, (uint32_t)(undoEnd - undo), regs, selector, kind, nextPc, out);
    tForgetBodyRegisters();
    tStackPushSlot(TSlot{slotReg, rESI, 0, 0});
    return out;
  }
  InPlace o;
  // x + y with y a value in ebx and x elsewhere: x goes to esi, the sum to
  // ebx (no move of y out of the way)
  bool swapped = plus && !constant && arg.type == slotReg && arg.value == rEBX && !keptDouble(rcv) &&
                 valueRegister(rcv) < 0 && !storesBack(rcv, next, atTarget);
  if (swapped) {
    out = tStackSpill(tStackTop - 2, spillRegisters, out);
    tStackTop--;
    out = tStackLoad(tStackTop - 1, rESI, out);
    tStackTop--;
    o = InPlace{rESI, rEBX};
  } else {
    out = operandsInPlace(constant, false, o, out);
  }
  // The result goes to ebx, or stays in the receiver's register when it is
  // a value of its own or the temporary the result is stored into next
  // (entries below that stand for the temporary's old value are pushed first).
  bool inPlace = !swapped && (tInRegister(rcv.type) || storesBack(rcv, next, atTarget));
  int result = inPlace ? o.receiver : rEBX;
  int addend = swapped ? o.receiver : o.argument;
  if (inPlace && rcv.type == slotTemp) out = tStackSpillTempRefs(rcv.disp, out);
  int32_t c4 = constant ? smallIntegerValue(arg.value) * 4 : 0;
  bool viaEsi = constant && !tFitsByte(c4) && result == rEBX;
  // every register the fast path writes is given up before its first jump
  if (!constant) out = tRegClobber(rEAX, out);
  // the receiver copied into ebx stays where it was for the slow path, so
  // an operand known before the copy is known at the test
  uint8_t *at = nullptr;
  if (!inPlace) {
    out = tRegClobber(rEBX, out);
    if (o.receiver != rEBX && !swapped) {
      at = out;
      out = tEmitMovRR(out, rEBX, o.receiver);
    }
  } else if (tInRegister(rcv.type)) {
    out = tRegClobber(result, out);
  }
  if (viaEsi) out = tRegClobber(rESI, out);
  if (!at || viaEsi) at = out;
  TSlowOperands regs{swapped || at != out ? o.receiver : result, o.argument, result, constant ? arg.value : 0,
                     tRegSave()};
  // in its own register the temporary's old value is gone (the store follows)
  if (inPlace && rcv.type == slotTemp) tRegForgetHome(rcv.disp);
  if (constant) {
    if (!viaEsi) {
      out = integerTest(rcv, result, arg, -1, at, &slow, out);
      out = tEmitAluRI(out, plus ? extAdd : extSub, result, c4);
      undoEnd = tEmitAluRI(undo, plus ? extSub : extAdd, result, c4);
    } else {
      out = tEmitMovRI(out, rESI, (uint32_t)c4);
      out = integerTest(rcv, result, arg, -1, out, &slow, out);
      out = tEmitAluRR(out, plus ? aluAdd : aluSub, result, rESI);
      undoEnd = tEmitAluRR(undo, plus ? aluSub : aluAdd, result, rESI);
    }
  } else {
    out = integerTest(rcv, result, arg, addend, at, &slow, out);
    out = tEmitLea(out, rEAX, addend, -3);
    out = tEmitAluRR(out, plus ? aluAdd : aluSub, result, rEAX);
    undoEnd = tEmitAluRR(undo, plus ? aluSub : aluAdd, result, rEAX);
  }
  overflow = out = tEmitJccLong(out, ccO, tAddrOf(out));
  uint32_t path = tSlowPathAdd(slow, overflow, undo, (uint32_t)(undoEnd - undo), regs, selector, kind, nextPc, out);
  continueInto(path);
  bool taker;
  int kept = mayBeDouble(rcv, arg) ? keptResult(number, result, next, nextPc, atTarget, &taker, false) : 0;
  if (mayBeDouble(rcv, arg)) tSlowPathDouble(path, number, doubleUse(rcv, arg, kept, next));
  tForgetBodyRegisters();
  tStackPushSlot(kept ? TSlot{slotDouble, (uint32_t)result, 0, (int16_t)kept}
                      : TSlot{slotReg, (uint32_t)result, TKnownInteger, (int16_t)path});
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
  return tStackCompareBase(rEBX, TSlot{slotConst, value, 0, 0}, out);
}

static bool conditionalJumpAt(const uint8_t *p) {
  return (*p >= 192 && *p <= 199) || (*p >= 232 && *p <= 239);
}

// A comparison leaves its condition for the conditional jump next, or
// (through: a Double comparison) for the one a jump next leads to, unless
// a jump lands on it.
static bool fuses(const uint8_t *next, bool atTarget, bool through) {
  TJumpToConditional j;
  return next < tState.info.bytecodesEnd && !atTarget &&
         (conditionalJumpAt(next) || (through && tJumpToConditional(next, &j)));
}

// < <= > >= where an operand is most likely a Double: the Double
// comparison in line leaves the condition for the jump it is fused with,
// or the Boolean in ebx; anything else goes to the slow path's send.
static uint8_t *doubleRelation(uint32_t number, oop selector, uint32_t kind, bool fused, uint32_t nextPc,
                               uint8_t *out) {
  static const int doubleCondition[6] = {0, 0, ccA, ccB, ccAE, ccBE};
  int32_t from;
  TSlot other;
  const uint8_t *fromEnd;
  int unmarked = takeUnmarked(fused, &from, &other, &fromEnd, &out);
  TSlot arg = tStackAt(0), rcv = tStackAt(1);
  bool inXmm0 = receiverInXmm0(rcv, out);
  // (the same temporary twice is loaded once: the slow path copies it)
  out = operands(sameOperand(rcv, arg), fused, out, true);
  out = tRegClobber(rEAX, out);
  if (!fused) out = tRegClobber(rEBX, out);
  TSlowOperands regs{rEBX, rESI, rEBX, 0, tRegSave()};
  TxJumps fails{}, none{};
  fails.far = true;
  TxDoubleUse use = doubleUse(rcv, arg, 0, nullptr);
  use.receiverInXmm0 = inXmm0;
  use.receiverUnmarked = unmarked == 1;
  use.argumentUnmarked = unmarked == 2;
  operandHomes(use, rcv, arg);
  TxCold cold{};
  out = txEmitDoubleFlags(out, use, fails, &cold);
  if (!fused) out = materialise(doubleCondition[number], out);
  uint32_t path = tSlowPathAdd(nullptr, nullptr, nullptr, 0, regs, selector, kind, nextPc, out);
  tSlowPathDoubleInLine(path, use, fails, none, 0, cold);
  if (unmarked) tSlowPathGoOnInto((uint32_t)from, path, unmarked == 2, other);
  tForgetBodyRegisters();
  tStackPushSlot(fused ? TSlot{slotCond, (uint32_t)doubleCondition[number], 1, (int16_t)path} : resultInEbx);
  return out;
}

static uint8_t *relation(uint32_t number, oop selector, uint32_t kind, const uint8_t *next, bool atTarget,
                         uint32_t nextPc, uint8_t *out) {
  static const int trueCondition[8] = {0, 0, ccL, ccG, ccLE, ccGE, ccE, ccNE};
  TSlot arg = tStackAt(0), rcv = tStackAt(1);
  uint8_t *slow;
  bool constant = constantInteger(arg);
  bool fused = fuses(next, atTarget, false);
  if (!tSlowPathRoom()) return nullptr;
  if (number <= 5 && !constant && mayBeDouble(rcv, arg) && txDoubleSite(number) &&
      (likelyDouble(rcv) || likelyDouble(arg)))
    return doubleRelation(number, selector, kind, fuses(next, atTarget, true), nextPc, out);
  out = tInlineMarkKept(out);
  InPlace o;
  out = operandsInPlace(constant, fused, o, out);
  // the result overwrites ebx: before the slow path can be taken
  if (!fused) out = tRegClobber(rEBX, out);
  if (constant) {
    out = integerTest(rcv, o.receiver, arg, -1, out, &slow, out);
    out = tEmitAluRI(out, extCmp, o.receiver, (int32_t)arg.value);
  } else {
    out = integerTest(rcv, o.receiver, arg, o.argument, out, &slow, out);
    out = tEmitAluRR(out, aluCmp, o.receiver, o.argument);
  }
  TSlowOperands regs{o.receiver, o.argument, rEBX, constant ? arg.value : 0, tRegSave()};
  if (!fused) out = materialise(trueCondition[number], out);
  uint32_t path = tSlowPathAdd(slow, nullptr, nullptr, 0, regs, selector, kind, nextPc, out);
  continueInto(path);
  if (mayBeDouble(rcv, arg)) tSlowPathDouble(path, number, doubleUse(rcv, arg, 0, nullptr));
  // the jump this comparison is fused with knows its operands are SmallIntegers
  if (fused) {
    tRegKnowSmallInteger(o.receiver);
    if (!constant) tRegKnowSmallInteger(o.argument);
  }
  tForgetBodyRegisters();
  // a fused comparison's condition knows its slow path, which the jump completes
  tStackPushSlot(fused ? TSlot{slotCond, (uint32_t)trueCondition[number], 1, (int16_t)path} : resultInEbx);
  return out;
}

// The Double path in line with the receiver in ebx and the argument in
// esi, answering in ebx; anything else goes to the slow path (which tries
// SmallIntegers for integerOp first, then sends).
static uint8_t *doubleInLine(uint32_t number, oop selector, uint32_t kind, const uint8_t *next, bool atTarget,
                             uint32_t nextPc, int integerOp, uint8_t *out) {
  int32_t from;
  TSlot other;
  const uint8_t *fromEnd;
  int unmarked = takeUnmarked(false, &from, &other, &fromEnd, &out);
  TSlot arg = tStackAt(0), rcv = tStackAt(1);
  bool inXmm0 = receiverInXmm0(rcv, out);
  out = operands(sameOperand(rcv, arg), false, out, true);
  bool taker;
  int kept = keptResult(number, rEBX, next, nextPc, atTarget, &taker, !tState.frameless);
  // what the Double path writes (the object of a result that is not kept in ecx)
  out = tRegClobber(rEBX, out);
  out = tRegClobber(rEAX, out);
  if (!kept) out = tRegClobber(rECX, out);
  TSlowOperands regs{rEBX, rESI, rEBX, 0, tRegSave()};
  TxJumps fails{}, nonFinite{};
  fails.far = nonFinite.far = true;
  TxDoubleUse use = doubleUse(rcv, arg, kept, next);
  use.receiverInXmm0 = inXmm0;
  use.receiverUnmarked = unmarked == 1;
  use.argumentUnmarked = unmarked == 2;
  use.unmarked = kept && taker && !tState.frameless;
  use.coveredFrom = unmarked ? fromEnd : nullptr;
  operandHomes(use, rcv, arg);
  TxCold cold{};
  out = txEmitDoubleSite(out, number, use, fails, nonFinite, &cold);
  uint32_t path = tSlowPathAdd(nullptr, nullptr, nullptr, 0, regs, selector, kind, nextPc, out);
  tSlowPathDoubleInLine(path, use, fails, nonFinite, integerOp, cold);
  if (unmarked) tSlowPathGoOnInto((uint32_t)from, path, unmarked == 2, other);
  tForgetBodyRegisters();
  if (use.unmarked) {
    unmarkedPath = (int32_t)path;
    unmarkedEnd = out;
  }
  tStackPushSlot(kept ? TSlot{slotDouble, rEBX, (uint16_t)(use.unmarked ? TUnmarked : 1), (int16_t)kept} : resultInEbx);
  return out;
}

// * and //: no SmallInteger code, the Double path in line.
static uint8_t *doubleOnly(uint32_t number, oop selector, uint32_t kind, const uint8_t *next, bool atTarget,
                           uint32_t nextPc, uint8_t *out) {
  if (!named(selector, number == 8 ? "*" : "//") || !mayBeDouble(tStackAt(1), tStackAt(0)) || !txDoubleSite(number) ||
      !tSlowPathRoom())
    return nullptr;
  return doubleInLine(number, selector, kind, next, atTarget, nextPc, 0, out);
}

static uint8_t *identity(uint32_t number, const uint8_t *next, bool atTarget, uint8_t *out) {
  out = tInlineMarkKept(out);
  TSlot arg = tStackAt(0), rcv = tStackAt(1);
  bool fused = fuses(next, atTarget, false);
  if (arg.type == slotConst) {
    out = operands(true, fused, out);
    out = compareWith(arg.value, out);
  } else if (rcv.type == slotConst) {
    tStack[tStackTop - 2] = arg;
    tStackTop--;
    out = tStackSpill(tStackTop - 1, fused ? spillAll : spillRegisters, out);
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
  out = tRegClobber(rEBX, out);
  out = materialise(cc, out);
  tStackPushSlot(resultInEbx);
  return out;
}

uint8_t *tInlineSpecial(uint32_t number, oop selector, uint32_t kind, const uint8_t *next, bool atTarget,
                        uint32_t nextPc, uint8_t *out) {
  if (tStackTop < 2) return nullptr;
  if (number <= 1) return addSub(number, selector, kind, next, atTarget, nextPc, out);
  if (number <= 7) return relation(number, selector, kind, next, atTarget, nextPc, out);
  if (number == 8 || number == 11) return doubleOnly(number, selector, kind, next, atTarget, nextPc, out);
  if (number == 19 || number == 22) return identity(number, next, atTarget, out);
  return nullptr;
}
