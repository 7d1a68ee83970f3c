// Templates of the Float and Double primitives: conversion of a SmallInteger
// (40, 589), + - * / (41, 42, 49, 50; 561, 562, 569, 570), the
// comparisons (43-48; 563-568) and the Double square root (582), on the x87 as start-up set it (53-bit
// precision, exceptions masked); Double arithmetic on SSE2, as the
// handlers.  The argument is tested before anything is
// allocated or loaded, so that no failure leaves a value on the FPU stack.
// A result whose exponent bits are all ones fails unless IEEE mode was on
// when the method was translated; the object it was stored in is given back
// to eden.  Any other argument, and a full eden, go to the handler.
// The Double arithmetic and its argument tests also serve the send sites
// of + - * // and the comparisons, before their sends, where an operand
// or the result may be a Double kept in an xmm register.
#include "tNative.h"
#include "tState.h"
#include "tEmit.h"
#include "exOption.h"
#include "exStart.h"
#include "mmNewSpace.h"
#include "mmSysOop.h"

static bool isDouble(uint32_t number) { return number >= 561 || number == 589; }
static uint32_t bodyBytes(uint32_t number) { return isDouble(number) ? 8 : 4; }
// fld / fstp of the body's width: D9 (single) or DD (double).
static uint8_t widthOpcode(uint32_t number) { return isDouble(number) ? 0xDD : 0xD9; }

// The argument in esi: a SmallInteger, or an object whose class is the
// receiver's (klass 0) or klass.
static uint8_t *argumentKind(uint8_t *out, oop klass, TxJumps &fails) {
  out = tEmitBytes(out, {0x0F, 0xBA, 0xE6, 0x01});   // bt esi,1
  uint8_t *small = out = tEmitJccShort(out, ccB, tAddrOf(out));
  out = tEmitBytes(out, {0x89, 0xF0, 0xA8, 0x01});   // mov eax,esi; test al,1
  out = fails.jcc(out, ccNE);
  if (klass) {
    out = tEmitBytes(out, {0x81, 0x7E, 0x04});        // cmp dword [esi+4], klass
    out = tEmitWord(klass, out);
    tMapRecordLiteral(klass, tAddrOf(out));
  } else {
    out = tEmitBytes(out, {0x8B, 0x46, 0x04, 0x3B, 0x43, 0x04});   // mov eax,[esi+4]; cmp eax,[ebx+4]
  }
  out = fails.jcc(out, ccNE);
  tPatchRel8(small, tAddrOf(out));
  return out;
}

// st0 op= the argument (the x87 reg field op), or the argument pushed
// (load): fild of a SmallInteger, else the body of the argument's width.
static uint8_t *withArgument(uint8_t *out, uint32_t number, int op, bool load) {
  out = tEmitBytes(out, {0x0F, 0xBA, 0xE6, 0x01});
  uint8_t *memory = out = tEmitJccShort(out, ccAE, tAddrOf(out));
  out = tEmitBytes(out, {0x89, 0xF0, 0xC1, 0xF8, 0x02, 0x50});   // mov eax,esi; sar eax,2; push eax
  out = tEmitBytes(out, {load ? (uint8_t)0xDB : (uint8_t)0xDA, (uint8_t)(op << 3 | 4), 0x24, 0x83, 0xC4, 0x04});
  uint8_t *done = out = tEmitJmpShort(out, tAddrOf(out));
  tPatchRel8(memory, tAddrOf(out));
  out = tEmitMovRM(out, rEDX, rESI, 0);
  uint8_t opcode = load ? widthOpcode(number) : isDouble(number) ? 0xDC : 0xD8;
  out = tEmitBytes(out, {opcode, (uint8_t)(op << 3 | rEDX)});
  tPatchRel8(done, tAddrOf(out));
  return out;
}

// A new Float or Double at ecx of the given class (0: the receiver's).
static uint8_t *newResult(uint8_t *out, uint32_t number, oop klass, TxJumps &fails) {
  out = txEmitAllocate(out, bodyBytes(number), -1, &fails);
  if (klass) {
    out = txEmitStoreClass(out, rECX, 4, klass);
  } else {
    out = tEmitMovRM(out, rEAX, rEBX, 4);
    out = tEmitMovMR(out, rECX, 4, rEAX);
  }
  *out++ = 0xC7;
  out = tEmitModRM(out, 0, rECX, 8);
  return tEmitWord(FlagIsImmutable | bodyBytes(number) << FlagSizeShift, out);
}

// fstp into the new object; unless IEEE mode is on, an infinity or a NaN
// gives the object back and fails.
static uint8_t *storeResult(uint8_t *out, uint32_t number, TxJumps &nonFinite) {
  out = tEmitBytes(out, {widthOpcode(number), 0x59, 0x0C});
  if (!IEEEFloatingPointPrimitives) {
    uint32_t exponent = isDouble(number) ? 0x7FF00000 : 0x7F800000;
    out = tEmitMovRM(out, rEAX, rECX, isDouble(number) ? 16 : 12);
    out = tEmitBytes(out, {0x25});
    out = tEmitWord(exponent, out);
    out = tEmitBytes(out, {0x3D});
    out = tEmitWord(exponent, out);
    out = nonFinite.jcc(out, ccE);
  }
  out = tEmitMovRR(out, rEBX, rECX);
  return tEmitRet(out, 0);
}

uint8_t *txEmitGiveBack(uint8_t *out, const TxJumps &nonFinite) {
  if (!nonFinite.count) return out;
  txPatchJumpList(nonFinite, out);
  return tEmitMovAbsR(out, tAddrOf(&edenAllocPtr), rECX);
}

static uint8_t *failures(uint8_t *out, const NativePrimitiveRecord *r, bool drops, const TxJumps &fails,
                         const TxJumps &nonFinite) {
  out = txEmitGiveBack(out, nonFinite);
  txPatchJumpList(fails, out);
  return txEmitFailure(r, out, drops, false);
}

static uint8_t *fromSmallInteger(uint8_t *out, const NativePrimitiveRecord *r, bool drops) {
  if (!translatedFloatPrims) return txEmitFailure(r, out, drops, false);
  TxJumps fails{}, none{};
  out = newResult(out, r->number, sysOops[r->number == 40 ? SysOopFloatClass : SysOopDoubleClass], fails);
  out = tEmitBytes(out, {0x89, 0xD8, 0xC1, 0xF8, 0x02, 0x50, 0xDB, 0x04, 0x24, 0x83, 0xC4, 0x04});
  out = tEmitBytes(out, {widthOpcode(r->number), 0x59, 0x0C});
  out = tEmitMovRR(out, rEBX, rECX);
  out = tEmitRet(out, 0);
  return failures(out, r, drops, fails, none);
}

static int operationField(uint32_t number) {
  switch (number % 10) {
  case 1: return 0;   // +
  case 2: return 4;   // -
  case 9: return 1;   // *
  default: return 6;  // /
  }
}

// addsd mulsd subsd divsd by operationField
static const uint8_t sseOpcodes[8] = {0x58, 0x59, 0, 0, 0x5C, 0, 0x5E, 0};

// xmm0 := the receiver's Double, then the SSE2 operation prefix 0F op of
// xmm0 with the argument: a SmallInteger converted in xmm1, else the body.
static uint8_t *withDoubleArgument(uint8_t *out, uint8_t prefix, uint8_t op) {
  out = tEmitMovRM(out, rEAX, rEBX, 0);
  out = tEmitBytes(out, {0xF2, 0x0F, 0x10, 0x00, 0x0F, 0xBA, 0xE6, 0x01});   // movsd xmm0,[eax]; bt esi,1
  uint8_t *memory = out = tEmitJccShort(out, ccAE, tAddrOf(out));
  // mov eax,esi; sar eax,2; cvtsi2sd xmm1,eax; op xmm0,xmm1
  out = tEmitBytes(out, {0x89, 0xF0, 0xC1, 0xF8, 0x02, 0xF2, 0x0F, 0x2A, 0xC8, prefix, 0x0F, op, 0xC1});
  uint8_t *done = out = tEmitJmpShort(out, tAddrOf(out));
  tPatchRel8(memory, tAddrOf(out));
  out = tEmitMovRM(out, rEDX, rESI, 0);
  out = tEmitBytes(out, {prefix, 0x0F, op, 0x02});   // op xmm0,[edx]
  tPatchRel8(done, tAddrOf(out));
  return out;
}

// An infinity or a NaN in xmm0 goes to the list.  The exponent is tested
// in the register: read back from memory it would wait for the store.
static uint8_t *finiteTest(uint8_t *out, TxJumps &nonFinite) {
  out = tEmitBytes(out, {0x66, 0x0F, 0xC5, 0xC0, 0x03, 0x25});   // pextrw eax,xmm0,3; and eax,7FF0h
  out = tEmitWord(0x7FF0, out);
  out = tEmitBytes(out, {0x3D});
  out = tEmitWord(0x7FF0, out);
  return nonFinite.jcc(out, ccE);
}

// movsd [ecx+12],xmm0; then, given a nonFinite list, an infinity or a NaN
// goes to it.
static uint8_t *storeDouble(uint8_t *out, TxJumps *nonFinite) {
  out = tEmitBytes(out, {0xF2, 0x0F, 0x11, 0x41, 0x0C});
  return nonFinite ? finiteTest(out, *nonFinite) : out;
}

// The receiver's Double op the argument, on SSE2 as the handlers compute
// it, stored into the new object at ecx; unless IEEE mode is on, an
// infinity or a NaN goes to nonFinite.
static uint8_t *doubleArithmetic(uint8_t *out, uint32_t number, TxJumps &nonFinite) {
  out = withDoubleArgument(out, 0xF2, sseOpcodes[operationField(number)]);
  return storeDouble(out, IEEEFloatingPointPrimitives ? nullptr : &nonFinite);
}

static uint8_t *arithmetic(uint8_t *out, const NativePrimitiveRecord *r, bool drops) {
  if (!translatedFloatPrims) return txEmitFailure(r, out, drops, false);
  TxJumps fails{}, nonFinite{};
  out = argumentKind(out, 0, fails);
  out = newResult(out, r->number, 0, fails);
  if (isDouble(r->number)) {
    out = doubleArithmetic(out, r->number, nonFinite);
    out = tEmitMovRR(out, rEBX, rECX);
    out = tEmitRet(out, 0);
    return failures(out, r, drops, fails, nonFinite);
  }
  out = tEmitMovRM(out, rEAX, rEBX, 0);
  out = tEmitBytes(out, {widthOpcode(r->number), 0x00});   // fld [eax]
  out = withArgument(out, r->number, operationField(r->number), false);
  out = storeResult(out, r->number, nonFinite);
  return failures(out, r, drops, fails, nonFinite);
}

// 582: the square root of a Double, on SSE2 as the handler computes it.
static uint8_t *squareRoot(uint8_t *out, const NativePrimitiveRecord *r, bool drops) {
  if (!translatedFloatPrims) return txEmitFailure(r, out, drops, false);
  TxJumps fails{}, nonFinite{};
  out = newResult(out, r->number, 0, fails);
  out = tEmitMovRM(out, rEAX, rEBX, 0);
  out = tEmitBytes(out, {0xF2, 0x0F, 0x51, 0x00});   // sqrtsd xmm0,[eax]
  out = storeDouble(out, IEEEFloatingPointPrimitives ? nullptr : &nonFinite);
  out = tEmitMovRR(out, rEBX, rECX);
  out = tEmitRet(out, 0);
  return failures(out, r, drops, fails, nonFinite);
}

// The argument is pushed over the receiver and fucomip compares the two
// the other way round; an unordered pair (a NaN) answers false, or true
// for ~=.
static uint8_t *comparison(uint8_t *out, const NativePrimitiveRecord *r, bool drops) {
  if (!translatedFloatPrims) return txEmitFailure(r, out, drops, false);
  static const uint8_t conditions[6] = {0x77, 0x72, 0x73, 0x76, 0x74, 0x75};
  uint32_t which = (r->number >= 563 ? r->number - 563 : r->number - 43);
  TxJumps fails{}, none{};
  out = argumentKind(out, isDouble(r->number) ? sysOops[SysOopDoubleClass] : 0, fails);
  out = tEmitMovRM(out, rEAX, rEBX, 0);
  out = tEmitBytes(out, {widthOpcode(r->number), 0x00});
  out = withArgument(out, r->number, 0, true);
  out = tEmitBytes(out, {0xDF, 0xE9, 0xDD, 0xD8, 0x7A, which == 5 ? (uint8_t)0x08 : (uint8_t)0x02, conditions[which], 0x06});
  out = txEmitConstantReturns(out);
  return failures(out, r, drops, fails, none);
}

// Send sites of the arithmetic and comparison selectors try Doubles before
// they send: a receiver of the Double class, an argument that is a
// SmallInteger or of the same class, computed as the Double templates do.
// The comparisons answer their Boolean, as the class library's methods
// do: > and >= are not <= and not <, so a NaN makes them true, as it does
// ~=.
namespace {
struct DoubleSite {
  uint16_t primitive;   // the arithmetic template's, 0 for a comparison or none
  int8_t cc;            // the comparison's condition after ucomisd on ordered values, -1 none
  bool unordered;       // the comparison's answer for a NaN
};
const DoubleSite doubleSites[12] = {
  {561, -1, false}, {562, -1, false}, {0, ccB, false}, {0, ccA, true}, {0, ccBE, false}, {0, ccAE, true},
  {0, ccE, false},  {0, ccNE, true},  {569, -1, false}, {0, -1, false}, {0, -1, false}, {570, -1, false},
};
}  // namespace

bool txDoubleSite(uint32_t special) {
  oop klass = sysOops[SysOopDoubleClass];
  if (!translatedFloatPrims || !txFeatureMask || !isPointerOop(klass) || klass == sysOops[SysOopNil] || special >= 12)
    return false;
  return doubleSites[special].primitive || doubleSites[special].cc >= 0;
}

// ebx := true or false by the flags of ucomisd.
static uint8_t *doubleBoolean(uint8_t *out, const DoubleSite &site) {
  uint8_t *unordered = out = tEmitJccShort(out, ccP, tAddrOf(out));
  uint8_t *isTrue = out = tEmitJccShort(out, site.cc, tAddrOf(out));
  uint8_t *falseAt = out;
  out = tEmitMovRI(out, rEBX, tState.falseOop);
  uint8_t *done = out = tEmitJmpShort(out, tAddrOf(out));
  tPatchRel8(isTrue, tAddrOf(out));
  tPatchRel8(unordered, site.unordered ? tAddrOf(out) : tAddrOf(falseAt));
  out = tEmitMovRI(out, rEBX, tState.trueOop);
  tPatchRel8(done, tAddrOf(out));
  return out;
}

// cmp dword [r+4],Double; anything else goes to fails; xmm(x) := its body.
static uint8_t *fromObject(uint8_t *out, int r, int x, TxJumps &fails) {
  oop klass = sysOops[SysOopDoubleClass];
  out = tEmitBytes(out, {0x81, (uint8_t)(0x78 | r), 0x04});
  out = tEmitWord(klass, out);
  tMapRecordLiteral(klass, tAddrOf(out));
  out = fails.jcc(out, ccNE);
  out = tEmitMovRM(out, rEAX, r, 0);
  return tEmitBytes(out, {0xF2, 0x0F, 0x10, (uint8_t)(x << 3)});   // movsd xmm(x),[eax]
}

// A tagged r: xmm(x) := the SmallInteger's value; a Character goes to fails.
static uint8_t *fromInteger(uint8_t *out, int r, int x, TxJumps &fails) {
  out = tEmitBytes(out, {0x0F, 0xBA, (uint8_t)(0xE0 | r), 0x01});   // bt r,1
  out = fails.jcc(out, ccAE);
  out = tEmitMovRR(out, rEAX, r);
  // sar eax,2; cvtsi2sd xmm(x),eax
  return tEmitBytes(out, {0xC1, 0xF8, 0x02, 0xF2, 0x0F, 0x2A, (uint8_t)(0xC0 | x << 3)});
}

static uint8_t *testTag(uint8_t *out, int r) {
  return tEmitBytes(out, {0xF7, (uint8_t)(0xC0 | r), 0x03, 0x00, 0x00, 0x00});   // test r,3
}

// movapd: the whole register, so the copy waits on nothing but its source
// (movsd would merge into the old upper half).
uint8_t *txEmitMovXmm(uint8_t *out, int to, int from) {
  return tEmitBytes(out, {0x66, 0x0F, 0x28, (uint8_t)(0xC0 | to << 3 | from)});   // movapd xmm(to),xmm(from)
}

// xmm(x) := the Double of the object in r, or of a SmallInteger when
// integers is set; anything else goes to fails.  With a kept xmm, r may
// hold 0: the Double is then in that register.  Given cold, only the
// likely kind is tested in line.  Else an object falls through and the
// other kinds come after it.  A pointer constant needs only its class test,
// an unmarked kept Double none; a temporary's home (not TNoHome) is
// compared with 0 in line and loaded into r out of line, and so is the
// register from (not 0) tested and copied.
static uint8_t *doubleOperand(uint8_t *out, int r, int x, bool integers, int kept, bool inXmm0, bool pointer,
                              bool unmarked, int32_t home, int from, TxJumps &fails, TxCold *cold) {
  if (unmarked) return inXmm0 ? out : txEmitMovXmm(out, x, kept);
  if (pointer && !kept) return fromObject(out, r, x, fails);
  if (cold && (kept || integers)) {
    if (kept && home != TNoHome) {
      *out++ = 0x83;   // cmp dword [ebp+home],0
      out = tEmitModRM(out, extCmp, rEBP, home);
      out = tEmitByte(out, 0);
    } else if (kept) {
      int t = from ? from : r;
      out = tEmitBytes(out, {0x85, (uint8_t)(0xC0 | t << 3 | t)});   // test t,t
    } else {
      out = testTag(out, r);
    }
    uint8_t *jump = out = tEmitJccLong(out, ccNE, tAddrOf(out));
    if (!kept) out = fromObject(out, r, x, fails);
    else if (!inXmm0) out = txEmitMovXmm(out, x, kept);
    cold->operands[cold->count++] = TxColdOperand{jump, out, (uint8_t)r, (uint8_t)x, (uint8_t)kept, integers,
                                                  kept ? home : TNoHome, (uint8_t)(kept ? from : 0)};
    return out;
  }
  uint8_t *inXmm2 = nullptr, *tagged = nullptr;
  if (kept) {
    out = tEmitBytes(out, {0x85, (uint8_t)(0xC0 | r << 3 | r)});   // test r,r
    inXmm2 = out = tEmitJccShort(out, ccE, tAddrOf(out));
  }
  out = testTag(out, r);
  if (integers) tagged = out = tEmitJccShort(out, ccNE, tAddrOf(out));
  else out = fails.jcc(out, ccNE);
  out = fromObject(out, r, x, fails);
  if (!inXmm2 && !tagged) return out;
  uint8_t *done[2], **last = done;
  *last++ = out = tEmitJmpShort(out, tAddrOf(out));
  if (inXmm2) {
    tPatchRel8(inXmm2, tAddrOf(out));
    out = txEmitMovXmm(out, x, kept);
    if (tagged) *last++ = out = tEmitJmpShort(out, tAddrOf(out));
  }
  if (tagged) {
    tPatchRel8(tagged, tAddrOf(out));
    out = fromInteger(out, r, x, fails);
  }
  for (uint8_t **j = done; j < last; j++) tPatchRel8(*j, tAddrOf(out));
  return out;
}

uint8_t *txEmitColdOperands(uint8_t *out, const TxCold &cold, TxJumps &fails) {
  for (uint32_t i = 0; i < cold.count; i++) {
    const TxColdOperand &c = cold.operands[i];
    tPatchRel32(c.jump, tAddrOf(out));
    uint8_t *tagged = nullptr;
    if (c.home != TNoHome) out = tEmitMovRM(out, c.r, rEBP, c.home);
    if (c.from) out = tEmitMovRR(out, c.r, c.from);
    if (c.kept) {
      out = testTag(out, c.r);
      if (c.integers) tagged = out = tEmitJccShort(out, ccNE, tAddrOf(out));
      else out = fails.jcc(out, ccNE);
      out = fromObject(out, c.r, c.x, fails);
      out = tEmitJmpRel(out, tAddrOf(c.back));
    }
    if (!c.integers) continue;
    if (tagged) tPatchRel8(tagged, tAddrOf(out));
    out = fromInteger(out, c.r, c.x, fails);
    out = tEmitJmpRel(out, tAddrOf(c.back));
  }
  return out;
}

// xmm0 := the receiver's Double, xmm1 := the argument's (the same
// operand's stays in xmm0 alone).
static uint8_t *doubleOperands(uint8_t *out, const TxDoubleUse &use, TxJumps &fails, TxCold *cold) {
  out = doubleOperand(out, rEBX, 0, false, use.receiver, use.receiverInXmm0, use.receiverPointer,
                      use.receiverUnmarked, use.receiverHome, use.receiverFrom, fails, cold);
  if (use.same || use.argumentUnmarked) return out;
  return doubleOperand(out, rESI, 1, true, use.argument, false, use.argumentPointer, false, use.argumentHome, 0,
                       fails, cold);
}

// The ModRM byte of an operation of xmm(to) with the other of xmm0 and the
// argument's register (xmm1, or the xmm of an unmarked argument, which is
// used where it is), or of xmm0 with itself for the same operand.
static uint8_t withArgumentXmm(const TxDoubleUse &use, int to) {
  int argument = use.argumentUnmarked ? use.argument : 1;
  if (use.same) return 0xC0;
  return (uint8_t)(to ? 0xC0 | argument << 3 : 0xC0 | argument);
}

uint8_t *txEmitDoubleFlags(uint8_t *out, const TxDoubleUse &use, TxJumps &fails, TxCold *cold) {
  out = doubleOperands(out, use, fails, cold);
  return tEmitBytes(out, {0x66, 0x0F, 0x2E, withArgumentXmm(use, 1)});   // ucomisd xmm1,xmm0
}

// Where an in-line site left its kept result in xmm0 as well as in its
// register: the slow path's Double path, the only other way there with
// ebx 0, leaves it so too.
namespace {
struct TxXmm0Copy {
  const uint8_t *at;
  int xmm;
};
TxXmm0Copy xmm0Copy;
}  // namespace

bool txXmm0Holds(const uint8_t *at, int xmm) { return xmm && xmm0Copy.at == at && xmm0Copy.xmm == xmm; }

bool txDoubleResult(uint32_t special) { return special < 12 && doubleSites[special].primitive; }

// The room of n Doubles' objects (12 header and 8 body bytes each).
static uint32_t doublesRoom(uint32_t n) { return 20 * n - 12; }

// The room the last in-line room check checked, and where the site that
// made it (or took its result from one that did) ended with an unmarked
// result, else 0.
namespace {
struct TxCoverable {
  uint32_t bytes;
  const uint8_t *end;
};
TxCoverable coverable;
}  // namespace

// A site that takes the unmarked result of a site whose check covered its
// room needs no check: only that site's fast path comes here, allocating
// nothing on the way.
static uint8_t *roomCheck(uint8_t *out, const TxDoubleUse &use, uint32_t bytes, TxJumps &fails) {
  if (use.coveredFrom && coverable.end == use.coveredFrom && bytes <= coverable.bytes) return out;
  coverable = TxCoverable{bytes, nullptr};
  return txEmitRoomCheck(out, bytes, &fails);
}

uint8_t *txEmitDoubleSite(uint8_t *out, uint32_t special, const TxDoubleUse &use, TxJumps &fails,
                          TxJumps &nonFinite, TxCold *cold) {
  const DoubleSite &site = doubleSites[special];
  out = doubleOperands(out, use, fails, cold);
  if (!site.primitive) {
    out = tEmitBytes(out, {0x66, 0x0F, 0x2E, withArgumentXmm(use, 0)});   // ucomisd xmm0,xmm1
    return doubleBoolean(out, site);
  }
  out = tEmitBytes(out, {0xF2, 0x0F, sseOpcodes[operationField(site.primitive)], withArgumentXmm(use, 0)});
  if (use.result) {
    // nothing is allocated, but eden keeps room for the object until the value is used
    out = roomCheck(out, use, doublesRoom(1 + use.reserved), fails);
    if (!IEEEFloatingPointPrimitives) out = finiteTest(out, fails);
    out = txEmitMovXmm(out, use.result, 0);
    if (!use.unmarked) out = tEmitBytes(out, {0x31, 0xDB});   // xor ebx,ebx
    if (cold) xmm0Copy = TxXmm0Copy{out, use.result};
    coverable.end = use.unmarked && cold ? out : nullptr;
    return out;
  }
  if (use.reserved) out = roomCheck(out, use, doublesRoom(1 + use.reserved), fails);
  coverable.end = nullptr;
  out = txEmitAllocate(out, 8, -1, &fails);
  out = txEmitStoreClass(out, rECX, 4, sysOops[SysOopDoubleClass]);
  *out++ = 0xC7;
  out = tEmitModRM(out, 0, rECX, 8);
  out = tEmitWord(FlagIsImmutable | 8u << FlagSizeShift, out);
  out = storeDouble(out, IEEEFloatingPointPrimitives ? nullptr : &nonFinite);
  return tEmitMovRR(out, rEBX, rECX);
}

// A new Double at ecx of the value in xmm, writing eax.  Eden has room
// for it: the code that left the Double there checked it, and nothing has
// allocated since but what left that room.
static uint8_t *makeDouble(uint8_t *out, int xmm) {
  out = tEmitMovRAbs(out, rECX, tAddrOf(&edenAllocPtr));
  out = tEmitLea(out, rEAX, rECX, 20);
  out = tEmitMovAbsR(out, tAddrOf(&edenAllocPtr), rEAX);
  out = tEmitLea(out, rEAX, rECX, 12);
  out = tEmitMovMR(out, rECX, 0, rEAX);
  out = txEmitStoreClass(out, rECX, 4, sysOops[SysOopDoubleClass]);
  *out++ = 0xC7;
  out = tEmitModRM(out, 0, rECX, 8);
  out = tEmitWord(FlagIsImmutable | 8u << FlagSizeShift, out);
  return tEmitBytes(out, {0xF2, 0x0F, 0x11, (uint8_t)(0x41 | xmm << 3), 0x0C});   // movsd [ecx+12],xmm
}

uint8_t *txEmitBoxDouble(uint8_t *out, int r, int xmm) {
  out = tEmitBytes(out, {0x85, (uint8_t)(0xC0 | r << 3 | r)});   // test r,r
  uint8_t *boxed = out = tEmitJccShort(out, ccNE, tAddrOf(out));
  out = makeDouble(out, xmm);
  out = tEmitMovRR(out, r, rECX);
  tPatchRel8(boxed, tAddrOf(out));
  return out;
}

uint8_t *txEmitBoxHome(uint8_t *out, int32_t disp, int xmm) {
  *out++ = 0x83;   // cmp dword [ebp+disp],0
  out = tEmitModRM(out, extCmp, rEBP, disp);
  out = tEmitByte(out, 0);
  uint8_t *boxed = out = tEmitJccShort(out, ccNE, tAddrOf(out));
  out = tEmitPushR(out, rEAX);
  out = tEmitPushR(out, rECX);
  out = makeDouble(out, xmm);
  out = tEmitMovMR(out, rEBP, disp, rECX);
  out = tEmitPopR(out, rECX);
  out = tEmitPopR(out, rEAX);
  tPatchRel8(boxed, tAddrOf(out));
  return out;
}

NativePrimitiveRecord txFloatTable[] = {
  {40, TxNeedsFloat, 1, fromSmallInteger, 0, 0},  {589, TxNeedsFloat, 1, fromSmallInteger, 0, 0},
  {41, TxNeedsFloat | 1, 0, arithmetic, 0, 0},    {42, TxNeedsFloat | 1, 0, arithmetic, 0, 0},
  {49, TxNeedsFloat | 1, 0, arithmetic, 0, 0},    {50, TxNeedsFloat | 1, 0, arithmetic, 0, 0},
  {561, TxNeedsFloat | 1, 0, arithmetic, 0, 0},   {562, TxNeedsFloat | 1, 0, arithmetic, 0, 0},
  {569, TxNeedsFloat | 1, 0, arithmetic, 0, 0},   {570, TxNeedsFloat | 1, 0, arithmetic, 0, 0},
  {43, TxNeedsFloat | 1, 0, comparison, 0, 0},    {44, TxNeedsFloat | 1, 0, comparison, 0, 0},
  {45, TxNeedsFloat | 1, 0, comparison, 0, 0},    {46, TxNeedsFloat | 1, 0, comparison, 0, 0},
  {47, TxNeedsFloat | 1, 0, comparison, 0, 0},    {48, TxNeedsFloat | 1, 0, comparison, 0, 0},
  {563, TxNeedsFloat | 1, 0, comparison, 0, 0},   {564, TxNeedsFloat | 1, 0, comparison, 0, 0},
  {565, TxNeedsFloat | 1, 0, comparison, 0, 0},   {566, TxNeedsFloat | 1, 0, comparison, 0, 0},
  {567, TxNeedsFloat | 1, 0, comparison, 0, 0},   {568, TxNeedsFloat | 1, 0, comparison, 0, 0},
  {582, TxNeedsFloat, 0, squareRoot, 0, 0},
  {0, 0, 0, nullptr, 0, 0},
};
