// The simulated operand stack: descriptors of where each value is, and the
// code that puts values where a send, a call or a store needs them.  The
// entries on the machine stack are always the bottom ones.
#include "tState.h"
#include "tEmit.h"
#include "tTranslate.h"
#include "tNative.h"
#include <climits>

TSlot tStack[TStackSlots];
int tStackTop;
int tStackSpilled;

static bool isCachedTemp(const TSlot &s) { return s.type == slotTemp && s.base == rEBP; }

void tStackReset(int depth) {
  tStackTop = tStackSpilled = depth;
  for (int i = 0; i < depth; i++) tStack[i] = TSlot{slotStack, 0, rEBP, (int16_t)tStackHome(i)};
}

void tStackPushSlot(TSlot slot) {
  if (tStackTop >= TStackSlots - 1) tProblem("Simulated stack overflow", nullptr, nullptr, "tstack", __LINE__);
  tStack[tStackTop++] = slot;
  if ((uint32_t)tStackTop > tState.maxDepth) tState.maxDepth = (uint32_t)tStackTop;
}

// Frame homes (displacements from ebp).  Arguments 0 to n-3 were pushed by the
// caller above the return address; the last two (or only) arguments are the
// register arguments the prologue saved below self; temporaries follow them.
int32_t tTempHome(uint32_t temp) {
  uint32_t n = tState.info.numArgs, r = tRegisterArgs();
  if (temp < n) {
    if (n > 2 && temp < n - 2) return (int32_t)(4 * (n - 1 - temp));
    uint32_t k = n > 2 ? temp - (n - 2) : temp;
    return -16 - 4 * (int32_t)k;
  }
  return -12 - 4 * (int32_t)(r + 1 + (temp - n));
}

int32_t tStackHome(int index) {
  uint32_t r = tRegisterArgs();
  return -12 - 4 * (int32_t)(r + tState.info.numTemps + 1 + index);
}

uint8_t *tEmitMovLiteral(uint8_t *out, int reg, oop literal) {
  out = tEmitMovRI(out, reg, literal);
  tMapRecordLiteral(literal, tAddrOf(out));
  return out;
}

uint8_t *tEmitPushLiteral(uint8_t *out, oop literal) {
  if (isImmediate(literal) && tFitsByte((int32_t)literal)) return tEmitPushI(out, literal);
  out = tEmitPushI32(out, literal);
  tMapRecordLiteral(literal, tAddrOf(out));
  return out;
}

static uint8_t *boxDouble(const TSlot &s, uint8_t *out) {
  if (s.value == rEAX || s.value == rECX) tProblem("A Double kept in a scratch register", nullptr, out, "tstack", __LINE__);
  if (s.base == TUnmarked) tProblem("An unmarked Double made", nullptr, out, "tstack", __LINE__);
  out = tRegClobber(rEAX, out);
  out = tRegClobber(rECX, out);
  return txEmitBoxDouble(out, (int)s.value, s.disp);
}

// The untagged value in a register of type 2 or 3 is tagged in place.
static uint8_t *retag(const TSlot &s, uint8_t *out) {
  int r = (int)s.value;
  if (s.type == slotInt) return tEmitTagInt(out, r, r);
  out = tEmitShiftRI(out, 4, r, 2);
  return tEmitByte(out, (uint8_t)(0x40 + r));   // inc r
}

uint8_t *tStackPushValue(const TSlot &slot, uint8_t *out) {
  switch (slot.type) {
  case slotReg:
  case slotFixedReg:
  case slotTempReg: return tEmitPushR(out, (int)slot.value);
  case slotInt:
  case slotChar: return tEmitPushR(retag(slot, out), (int)slot.value);
  case slotDouble:
    out = tInlineUnmarked(slot) ? tInlineMarkKept(out) : out;
    return tEmitPushR(boxDouble(slot, out), (int)slot.value);
  case slotDoubleTemp: return tEmitPushM(txEmitBoxHome(out, slot.disp, (int)slot.value), slot.base, slot.disp);
  case slotConst: return tEmitPushLiteral(out, slot.value);
  case slotCode:
    out = tEmitPushI32(out, slot.value);
    tMapRecordLocProg(tAddrOf(out));
    return out;
  case slotTemp:
    if (isCachedTemp(slot) && tRegHolding(slot.disp) >= 0) return tStackPushValue(tRegDescriptor(tRegHolding(slot.disp)), out);
    return tEmitPushM(out, slot.base, slot.disp);
  case slotMem: return tEmitPushM(out, slot.base, slot.disp);
  }
  tProblem("Bad type in tStackPush", nullptr, out, "tstack", __LINE__);
}

static void spillOne(uint8_t *&out) {
  TSlot &s = tStack[tStackSpilled];
  out = tStackPushValue(s, out);
  s = TSlot{slotStack, s.type == slotConst ? s.value : 0, rEBP, (int16_t)tStackHome(tStackSpilled)};
  tStackSpilled++;
}

// Mode 1 takes what a call or a register load could destroy; frame
// operands and constants survive any call, and kept Doubles the slow paths
// of the operations that may meet them.  Mode 2 adds the temporaries,
// whose homes a store may change, and the kept Doubles.
static bool spillSelects(const TSlot &s, int mode) {
  bool registerBased = (s.type == slotMem || s.type == slotTemp) && s.base != rEBP;
  if (mode == spillRegisters) return (tHoldsRegister(s.type) && s.type != slotDouble) || s.type == slotCond || registerBased;
  if (mode == spillVariables) return !(s.type == slotConst || s.type == slotStack || (s.type == slotMem && !registerBased));
  return true;
}

uint8_t *tStackSpill(int top, int mode, uint8_t *out) {
  int kind = mode & 3;
  if (kind == 0 || mode > 7) tProblem("Bad spill mode", nullptr, out, "tstack", __LINE__);
  if (top > tStackTop) top = tStackTop;
  int highest = 0;
  for (int i = tStackSpilled; i < top; i++)
    if (spillSelects(tStack[i], kind)) highest = i + 1;
  while (tStackSpilled < highest) spillOne(out);
  if (mode & spillToBaseline) {
    out = tRegFlushForget(out);
    tForgetBodyRegisters();
  }
  return out;
}

bool tStackSpillEmits(int top, int mode) {
  if (top > tStackTop) top = tStackTop;
  for (int i = tStackSpilled; i < top; i++)
    if (spillSelects(tStack[i], mode & 3)) return true;
  return false;
}

bool tStackRefersTo(int32_t disp) {
  for (int i = tStackSpilled; i < tStackTop; i++)
    if (tIsTemp(tStack[i].type) && tStack[i].base == rEBP && tStack[i].disp == disp) return true;
  return false;
}

uint8_t *tStackSpillTempRefs(int32_t disp, uint8_t *out) {
  int highest = 0;
  for (int i = tStackSpilled; i < tStackTop; i++)
    if (tIsTemp(tStack[i].type) && tStack[i].base == rEBP && tStack[i].disp == disp) highest = i + 1;
  while (tStackSpilled < highest) spillOne(out);
  return out;
}

// Set while an in-line Double site loads its operands: a temporary kept in
// xmm gives its register up but leaves its home's word unloaded, and a kept
// Double set aside in edx or edi stays there as the receiver.
static bool homesUnloaded;

// The value of a slot into reg, which afterwards holds nothing else the
// cache knows of (or the temporary it was loaded from).
static uint8_t *loadValue(const TSlot &s, int index, int reg, uint8_t *out) {
  switch (s.type) {
  case slotDouble:
    // (taken unmarked: the register means nothing, but the taker's slow
    // path may come in with its object there)
    if (tInlineUnmarked(s)) out = tInlineMarkKept(out);
    else if (s.base == TUnmarked) return tRegClobber(reg, out);
    else if (homesUnloaded && reg == rEBX && (s.value == rEDX || s.value == rEDI)) return tRegClobber(reg, out);
    [[fallthrough]];
  case slotReg:
  case slotFixedReg:
    if ((int)s.value == reg) return out;
    out = tRegClobber(reg, out);
    return tEmitMovRR(out, reg, (int)s.value);
  case slotInt:
    if ((int)s.value != reg) out = tRegClobber(reg, out);
    return tEmitTagInt(out, reg, (int)s.value);
  case slotChar:
    if ((int)s.value != reg) {
      out = tRegClobber(reg, out);
      out = tEmitMovRR(out, reg, (int)s.value);
    }
    return retag(TSlot{slotChar, (uint32_t)reg, 0, 0}, out);
  case slotTempReg:
    if ((int)s.value == reg) return out;
    out = tRegClobber(reg, out);
    out = tEmitMovRR(out, reg, (int)s.value);
    tRegNote(reg, s.disp);
    return out;
  case slotConst:
    out = tRegClobber(reg, out);
    return tEmitMovLiteral(out, reg, s.value);
  case slotCode:
    out = tRegClobber(reg, out);
    out = tEmitMovRI(out, reg, s.value);
    tMapRecordLocProg(tAddrOf(out));
    return out;
  case slotTemp:
    if (isCachedTemp(s)) {
      if (tRegHolding(s.disp) >= 0) return loadValue(tRegDescriptor(tRegHolding(s.disp)), index, reg, out);
      out = tRegClobber(reg, out);
      out = tEmitMovRM(out, reg, s.base, s.disp);
      tRegNote(reg, s.disp);
      return out;
    }
    [[fallthrough]];
  case slotMem:
    // (a base that is reg keeps its value through the clobber)
    out = tRegClobber(reg, out);
    return tEmitMovRM(out, reg, s.base, s.disp);
  case slotStack:
    out = tRegClobber(reg, out);
    return tEmitMovRM(out, reg, rEBP, tStackHome(index));
  case slotDoubleTemp:
    // the home's word: 0 while the Double is in its xmm register
    out = tRegClobber(reg, out);
    return homesUnloaded ? out : tEmitMovRM(out, reg, s.base, s.disp);
  }
  tProblem("Bad type in tStackLoad", nullptr, out, "tstack", __LINE__);
}

// (the cache is the caller's: a reload after a call emits this too)
static uint8_t *emitLoadBase(const TSlot &slot, int reg, uint8_t *out) {
  switch (slot.type) {
  case slotReg:
  case slotFixedReg:
  case slotTempReg: return tEmitMovRM(out, reg, (int)slot.value, 0);
  case slotTemp:
    if (isCachedTemp(slot) && tRegHolding(slot.disp) >= 0)
      return emitLoadBase(tRegDescriptor(tRegHolding(slot.disp)), reg, out);
    [[fallthrough]];
  case slotMem:
    out = tEmitMovRM(out, reg, slot.base, slot.disp);
    return tEmitMovRM(out, reg, reg, 0);
  }
  tProblem("Bad type in tStackLoadBase", nullptr, out, "tstack", __LINE__);
}

uint8_t *tStackLoadBase(const TSlot &slot, int reg, uint8_t *out) {
  bool through = tHoldsRegister(slot.type) && (int)slot.value == reg;
  if (!through) out = tRegClobber(reg, out);
  return emitLoadBase(slot, reg, out);
}

uint8_t *tStackCompareBase(int reg, const TSlot &slot, uint8_t *out) {
  switch (slot.type) {
  case slotReg:
  case slotFixedReg:
  case slotTempReg: return tEmitAluRR(out, aluCmp, reg, (int)slot.value);
  case slotConst:
    // a pointer in new space is followed by its map entry: always the imm32 form
    if (isImmediate(slot.value)) return tEmitAluRI(out, extCmp, reg, (int32_t)slot.value);
    *out++ = 0x81;
    *out++ = (uint8_t)(0xF8 + reg);
    out = tEmitWord(slot.value, out);
    tMapRecordLiteral(slot.value, tAddrOf(out));
    return out;
  case slotTemp:
    if (isCachedTemp(slot) && tRegHolding(slot.disp) >= 0)
      return tStackCompareBase(reg, tRegDescriptor(tRegHolding(slot.disp)), out);
    [[fallthrough]];
  case slotMem: return tEmitAluRM(out, aluCmp, reg, slot.base, slot.disp);
  case slotAbs: return tEmitCmpRAbs(out, reg, slot.value);
  }
  tProblem("Bad type in tStackCompareBase", nullptr, out, "tstack", __LINE__);
}

static bool registerUsed(int reg) {
  for (int i = tStackSpilled; i < tStackTop; i++) {
    const TSlot &o = tStack[i];
    if ((tHoldsRegister(o.type) && (int)o.value == reg) || ((o.type == slotMem || o.type == slotTemp) && o.base == reg))
      return true;
  }
  return false;
}

// A kept Double moves to edx or edi, which the arithmetic and its slow
// paths leave alone; with neither free (or in a method whose edi is an
// argument) it goes into its object.
static uint8_t *setDoubleAside(TSlot &o, uint8_t *out) {
  if (tInlineUnmarked(o)) out = tInlineMarkKept(out);
  int to = tState.frameless ? -1 : !registerUsed(rEDX) ? rEDX : !registerUsed(rEDI) ? rEDI : -1;
  if (to < 0) {
    out = boxDouble(o, out);
    o.type = slotReg;
    return out;
  }
  out = tRegClobber(to, out);
  out = tEmitMovRR(out, to, (int)o.value);
  o.value = (uint32_t)to;
  return out;
}

uint8_t *tStackSetDoublesAside(int limit, uint8_t *out) {
  for (int i = tStackSpilled; i < limit; i++)
    if (tStack[i].type == slotDouble && tStack[i].value != rEDX && tStack[i].value != rEDI)
      out = setDoubleAside(tStack[i], out);
  return out;
}

static uint8_t *moveKeptDoubles(int index, int reg, uint8_t *out) {
  for (int i = tStackSpilled; i < tStackTop; i++)
    if (i != index && tStack[i].type == slotDouble && (int)tStack[i].value == reg) out = setDoubleAside(tStack[i], out);
  return out;
}

// Loads entry index into reg and leaves it describing reg.  Entries that hold
// reg or are based on it are spilled first (kept Doubles move); an entry on
// the machine stack must be the top and is popped.
uint8_t *tStackLoad(int index, int reg, uint8_t *out) {
  TSlot &s = tStack[index];
  if (reg != rEDX && reg != rEDI) out = moveKeptDoubles(index, reg, out);
  int highest = 0;
  for (int i = tStackSpilled; i < tStackTop; i++) {
    if (i == index) continue;
    const TSlot &o = tStack[i];
    if ((tHoldsRegister(o.type) && (int)o.value == reg) || ((o.type == slotMem || o.type == slotTemp) && o.base == reg))
      highest = i + 1;
  }
  if (highest > index) highest = index;
  while (tStackSpilled < highest) spillOne(out);
  if (s.type == slotStack) {
    if (index != tStackSpilled - 1 || index != tStackTop - 1)
      tProblem("Bad type in tStackLoad", nullptr, out, "tstack", __LINE__);
    out = tRegClobber(reg, out);
    out = tEmitPopR(out, reg);
    tStackSpilled--;
  } else {
    out = loadValue(s, index, reg, out);
  }
  if (s.type == slotDoubleTemp) s = TSlot{slotDouble, (uint32_t)reg, 1, (int16_t)s.value};
  else if (s.type == slotDouble) s.value = (uint32_t)reg;
  else s = TSlot{slotReg, (uint32_t)reg, 0, 0};
  return out;
}

uint8_t *tStackLoadLeavingHomes(int index, int reg, uint8_t *out) {
  homesUnloaded = true;
  out = tStackLoad(index, reg, out);
  homesUnloaded = false;
  return out;
}

bool tStackHoldsDoubles() {
  for (int i = tStackSpilled; i < tStackTop; i++)
    if (tStack[i].type == slotDouble || tStack[i].type == slotDoubleTemp) return true;
  return false;
}

uint32_t tStackKeptDoubles() {
  uint32_t n = 0;
  for (int i = tStackSpilled; i < tStackTop; i++) n += tStack[i].type == slotDouble;
  return n;
}

int tStackFreeXmm() {
  for (int x = 2; x < 8; x++) {
    bool used = tRegXmmTaken(x);
    for (int i = tStackSpilled; i < tStackTop; i++) used = used || (tStack[i].type == slotDouble && tStack[i].disp == x);
    if (!used) return x;
  }
  return 0;
}

uint8_t *tStackBoxDoubles(uint8_t *out, int index) {
  for (int i = index > tStackSpilled ? index : tStackSpilled; i < tStackTop; i++) {
    TSlot &s = tStack[i];
    if (s.type == slotDoubleTemp) {
      out = txEmitBoxHome(out, s.disp, (int)s.value);
      s = TSlot{slotTemp, 0, s.base, s.disp};
    }
    if (s.type != slotDouble) continue;
    if (tInlineUnmarked(s)) out = tInlineMarkKept(out);
    out = boxDouble(s, out);
    s.type = slotReg;
  }
  return out;
}

uint32_t tQuietPushLength(const uint8_t *p, bool *smallInteger) {
  const MethodInfo &info = tState.info;
  uint32_t length = 0, literal = UINT32_MAX;
  *smallInteger = false;
  if ((*p >= 16 && *p <= 27) || *p == 68 || (*p >= 70 && *p <= 72)) length = 1;
  else if (*p >= 28 && *p <= 43) length = 1, literal = *p - 28u;
  else if (*p == 209 || *p == 210) length = 2;
  if (!length || p + length > info.bytecodesEnd) return 0;
  if (*p == 210) literal = p[1];
  if (literal != UINT32_MAX) {
    if (literal >= info.literalCount) return 0;
    *smallInteger = isSmallInteger(info.literals[literal]);
  }
  return length;
}

uint8_t *tStackPop(int count, uint8_t *out) {
  int onStack = 0;
  while (count-- > 0) {
    tStackTop--;
    if (tStackTop < tStackSpilled) { tStackSpilled--; onStack++; }
  }
  if (onStack) out = tEmitAluRI(out, extAdd, rESP, 4 * onStack);
  return out;
}

// Receiver to ebx, the first two arguments to esi and edi.  With more than
// two, the receiver and arguments 0 to n-3 are pushed, receiver first, the
// last two go to esi and edi, and ebx still gets the receiver.  Below the
// receiver only frame operands and constants may stay off the machine stack.
uint8_t *tStackMarshalSend(uint32_t n, uint8_t *out) {
  int receiver = tStackTop - 1 - (int)n;
  if (n <= 2) {
    out = tStackSpill(receiver, spillRegisters, out);
    // a register value that an earlier load would overwrite goes on the stack
    static const int targets[3] = {rEBX, rESI, rEDI};
    for (int k = 0; k <= (int)n; k++) {
      const TSlot &o = tStack[receiver + k];
      if (o.type == slotReg && (int)o.value != targets[k] && (o.value == rESI || o.value == rEDI))
        out = tStackSpill(receiver + k + 1, spillAll, out);
    }
    static const int argRegs[2] = {rESI, rEDI};
    for (int k = (int)n - 1; k >= 0; k--) out = loadValue(tStack[receiver + 1 + k], receiver + 1 + k, argRegs[k], out);
    out = loadValue(tStack[receiver], receiver, rEBX, out);
    if (tStackSpilled > receiver) {
      out = tEmitAluRI(out, extAdd, rESP, 4 * (tStackSpilled - receiver));
      tStackSpilled = receiver;
    }
  } else {
    out = tStackSpill(tStackTop - 2, spillAll, out);
    if (tStackSpilled == tStackTop) {
      out = tRegClobber(rEDI, out);
      out = tRegClobber(rESI, out);
      out = tEmitPopR(out, rEDI);
      out = tEmitPopR(out, rESI);
    } else if (tStackSpilled == tStackTop - 1) {
      out = loadValue(tStack[tStackTop - 1], tStackTop - 1, rEDI, out);
      out = tRegClobber(rESI, out);
      out = tEmitPopR(out, rESI);
    } else {
      out = loadValue(tStack[tStackTop - 1], tStackTop - 1, rEDI, out);
      out = loadValue(tStack[tStackTop - 2], tStackTop - 2, rESI, out);
    }
    out = tRegClobber(rEBX, out);
    out = tEmitMovRM(out, rEBX, rEBP, tStackHome(receiver));
    tStackSpilled = receiver;   // the callee drops the pushed words
  }
  tStackTop = receiver;
  return out;
}

static TSlot selfSlot() {
  return tState.frameless ? TSlot{slotFixedReg, rEBX, 0, 0} : TSlot{slotMem, 0, rEBP, -12};
}

uint8_t *tEmitSelfBody(uint8_t *out) { return emitLoadBase(selfSlot(), rEDX, out); }

// edx := the body pointer of self, unless it holds it already.
uint8_t *tLoadSelfBody(uint8_t *out) {
  if (tState.edxBody == TBodySelf) return out;
  out = tStackLoadBase(selfSlot(), rEDX, out);
  tState.edxBody = TBodySelf;
  return out;
}

uint8_t *tEmitVectorBody(uint32_t temp, uint8_t *out) {
  return emitLoadBase(TSlot{slotMem, 0, rEBP, (int16_t)tTempHome(temp)}, rECX, out);
}
