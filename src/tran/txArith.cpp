// Templates of the SmallInteger primitives (1 to 17), the oop hash, the
// identity hash, identity, class and the Character conversions.  The
// SmallInteger templates fail exactly where their handlers do, except the
// shift, which leaves counts outside the proven range to the handler.
#include "tNative.h"
#include "tState.h"
#include "tEmit.h"

// bt esi,1; jae failure: the argument is no SmallInteger.
static uint8_t *argumentIsSmallInteger(uint8_t *out, TxJumps &fails) {
  out = tEmitBytes(out, {0x0F, 0xBA, 0xE6, 0x01});
  out = fails.jcc(out, ccAE);
  return out;
}

static uint8_t *failure(uint8_t *out, const NativePrimitiveRecord *r, bool drops, bool exact, const TxJumps &fails) {
  txPatchJumpList(fails, out);
  return txEmitFailure(r, out, drops, exact);
}

// + and -: the argument untagged in edx is added to a copy of the receiver
// in edi, so that ebx stays intact on overflow.
static uint8_t *addSubtract(uint8_t *out, const NativePrimitiveRecord *r, bool drops) {
  TxJumps fails{};
  out = argumentIsSmallInteger(out, fails);
  out = tEmitBytes(out, {0x89, 0xF2, 0x83, 0xEA, 0x03, 0x89, 0xDF});
  out = tEmitBytes(out, {r->number == 1 ? (uint8_t)0x03 : (uint8_t)0x2B, 0xFA});
  out = fails.jcc(out, ccO);
  out = tEmitBytes(out, {0x89, 0xFB, 0xC3});
  return failure(out, r, drops, true, fails);
}

// < > <= >= = ~= on the tagged oops, which order as their values.
static uint8_t *compare(uint8_t *out, const NativePrimitiveRecord *r, bool drops) {
  static const uint8_t conditions[6] = {0x7C, 0x7F, 0x7E, 0x7D, 0x74, 0x75};
  TxJumps fails{};
  out = argumentIsSmallInteger(out, fails);
  out = tEmitBytes(out, {0x3B, 0xDE, conditions[r->number - 3], 0x06});
  out = txEmitConstantReturns(out);
  return failure(out, r, drops, true, fails);
}

// *: the receiver untagged times the argument less its tag; the undo puts
// both back before the failure path.
static uint8_t *multiply(uint8_t *out, const NativePrimitiveRecord *r, bool drops) {
  TxJumps fails{};
  out = argumentIsSmallInteger(out, fails);
  out = tEmitBytes(out, {0x89, 0xDA, 0xC1, 0xFB, 0x02, 0x83, 0xEE, 0x03, 0x0F, 0xAF, 0xDE, 0x70, 0x04, 0x83, 0xC3, 0x03,
                    0xC3, 0x83, 0xC6, 0x03, 0x89, 0xD3});
  return failure(out, r, drops, true, fails);
}

// 10 exact quotient, 11 floored remainder, 12 floored quotient, 13
// truncated quotient: idiv of the untagged values in eax and ecx; a
// floored result moves toward negative infinity when the remainder is not 0
// and the signs differ; a quotient of 2^29 (-2^29 / -1) fails.
static uint8_t *divide(uint8_t *out, const NativePrimitiveRecord *r, bool drops) {
  TxJumps fails{};
  out = argumentIsSmallInteger(out, fails);
  out = tEmitBytes(out, {0x83, 0xFE, 0x03});
  out = fails.jcc(out, ccE);
  out = tEmitBytes(out, {0x89, 0xD8, 0xC1, 0xF8, 0x02, 0x89, 0xF1, 0xC1, 0xF9, 0x02, 0x99, 0xF7, 0xF9});
  switch (r->number) {
  case 10:
    out = tEmitBytes(out, {0x85, 0xD2});
    out = fails.jcc(out, ccNE);
    break;
  case 11:
    out = tEmitBytes(out, {0x85, 0xD2, 0x74, 0x08, 0x89, 0xD0, 0x33, 0xC1, 0x79, 0x02, 0x03, 0xD1});
    return failure(tEmitBytes(out, {0x8D, 0x1C, 0x95, 0x03, 0x00, 0x00, 0x00, 0xC3}), r, drops, true, fails);
  case 12:
    out = tEmitBytes(out, {0x85, 0xD2, 0x74, 0x05, 0x33, 0xD1, 0x79, 0x01, 0x48});
    break;
  }
  out = tEmitBytes(out, {0x3D, 0x00, 0x00, 0x00, 0x20});
  out = fails.jcc(out, ccE);
  out = tEmitBytes(out, {0x8D, 0x1C, 0x85, 0x03, 0x00, 0x00, 0x00, 0xC3});
  return failure(out, r, drops, true, fails);
}

// and, or on the tagged operands; xor clears the tag, which is added back.
static uint8_t *bitwise(uint8_t *out, const NativePrimitiveRecord *r, bool drops) {
  TxJumps fails{};
  out = argumentIsSmallInteger(out, fails);
  if (r->number == 14) out = tEmitBytes(out, {0x23, 0xDE, 0xC3});
  else if (r->number == 15) out = tEmitBytes(out, {0x0B, 0xDE, 0xC3});
  else out = tEmitBytes(out, {0x33, 0xDE, 0x83, 0xC3, 0x03, 0xC3});
  return failure(out, r, drops, true, fails);
}

// Left shifts of 0 to 28 places that lose no bit (shifted back and
// compared) and right shifts of 1 to 29 places; x86 masks a count to 5
// bits, so every other count is left to the handler.
static uint8_t *shift(uint8_t *out, const NativePrimitiveRecord *r, bool drops) {
  TxJumps fails{};
  out = argumentIsSmallInteger(out, fails);
  out = tEmitBytes(out, {0x89, 0xF1, 0xC1, 0xF9, 0x02});
  uint8_t *toRight = out = tEmitJccShort(out, ccS, tAddrOf(out));
  out = tEmitBytes(out, {0x83, 0xF9, 28});
  out = fails.jcc(out, ccA);
  out = tEmitBytes(out, {0x89, 0xD8, 0x83, 0xE8, 0x03, 0x89, 0xC2, 0xD3, 0xE2, 0xD3, 0xFA, 0x3B, 0xD0});
  out = fails.jcc(out, ccNE);
  out = tEmitBytes(out, {0xD3, 0xE0, 0x8D, 0x58, 0x03, 0xC3});
  tPatchRel8(toRight, tAddrOf(out));
  out = tEmitBytes(out, {0xF7, 0xD9, 0x83, 0xF9, 29});
  out = fails.jcc(out, ccA);
  out = tEmitBytes(out, {0x89, 0xD8, 0xC1, 0xF8, 0x02, 0xD3, 0xF8, 0x8D, 0x1C, 0x85, 0x03, 0x00, 0x00, 0x00, 0xC3});
  return failure(out, r, drops, false, fails);
}

// ((oop >> 2) * 1664525) AND 0x0FFFFFFF as a SmallInteger.
static uint8_t *oopHash(uint8_t *out, const NativePrimitiveRecord *, bool) {
  return tEmitBytes(out, {0xC1, 0xFB, 0x02, 0xBE, 0x0D, 0x66, 0x19, 0x00, 0x0F, 0xAF, 0xDE, 0x81, 0xE3, 0xFF, 0xFF, 0xFF,
                     0x0F, 0x8D, 0x1C, 0x9D, 0x03, 0x00, 0x00, 0x00, 0xC3});
}

// An identity hash already assigned; an immediate, or an object without a
// hash yet, goes to the handler, which assigns one.
static uint8_t *identityHash(uint8_t *out, const NativePrimitiveRecord *r, bool drops) {
  out = tEmitBytes(out, {0xF6, 0xC3, 0x01, 0x75, 0x12, 0x8B, 0x73, 0x08, 0x81, 0xE6, 0xFF, 0x3F, 0x00, 0x00, 0x74, 0x07,
                    0xC1, 0xE6, 0x02, 0x8D, 0x5E, 0x03, 0xC3});
  return txEmitFailure(r, out, drops, false);
}

static uint8_t *identity(uint8_t *out, const NativePrimitiveRecord *r, bool) {
  out = tEmitBytes(out, {0x3B, 0xF3, r->number == 109 ? (uint8_t)0x75 : (uint8_t)0x74, 0x06});
  return txEmitConstantReturns(out);
}

// The class word, or the immediate class by the tag; a married context's
// class word is a registry index, which the handler reads.
static uint8_t *classOfReceiver(uint8_t *out, const NativePrimitiveRecord *r, bool drops) {
  out = tEmitBytes(out, {0xF6, 0xC3, 0x01});
  uint8_t *toImmediate = out = tEmitJccShort(out, ccNE, tAddrOf(out));
  out = tEmitBytes(out, {0x8B, 0x43, 0x04, 0xA8, 0x01});
  uint8_t *married = out = tEmitJccShort(out, ccNE, tAddrOf(out));
  out = tEmitBytes(out, {0x89, 0xC3, 0xC3});
  tPatchRel8(toImmediate, tAddrOf(out));
  out = tEmitBytes(out, {0x83, 0xE3, 0x03, 0x8B, 0x1C, 0x9D});
  out = tEmitWord(tAddrOf(immediateClassTable), out);
  out = tEmitRet(out, 0);
  tPatchRel8(married, tAddrOf(out));
  return txEmitFailure(r, out, drops, false);
}

static uint8_t *characterCode(uint8_t *out, const NativePrimitiveRecord *, bool) {
  return tEmitBytes(out, {0x83, 0xC3, 0x02, 0xC3});
}

// The Character of a non-negative SmallInteger code: 4n + 3 - 2.
static uint8_t *characterOfCode(uint8_t *out, const NativePrimitiveRecord *r, bool drops) {
  TxJumps fails{};
  out = argumentIsSmallInteger(out, fails);
  out = tEmitBytes(out, {0x85, 0xF6});
  out = fails.jcc(out, ccS);
  out = tEmitBytes(out, {0x8D, 0x5E, 0xFE, 0xC3});
  return failure(out, r, drops, true, fails);
}

static uint8_t *oopAsSmallInteger(uint8_t *out, const NativePrimitiveRecord *, bool) {
  return tEmitBytes(out, {0x83, 0xCB, 0x03, 0x83, 0xF3, 0x00, 0xC3});
}

static uint8_t *largestHash(uint8_t *out, const NativePrimitiveRecord *, bool) {
  return tEmitBytes(out, {0xBB, 0xFF, 0xFF, 0x00, 0x00, 0xC3});
}

NativePrimitiveRecord txArithmeticTable[] = {
  {1, 1, 1, addSubtract, 0, 0},      {2, 1, 1, addSubtract, 0, 0},   {3, 1, 1, compare, 0, 0},
  {4, 1, 1, compare, 0, 0},          {5, 1, 1, compare, 0, 0},       {6, 1, 1, compare, 0, 0},
  {7, 1, 1, compare, 0, 0},          {8, 1, 1, compare, 0, 0},       {9, 1, 1, multiply, 0, 0},
  {10, 1, 1, divide, 0, 0},          {11, 1, 1, divide, 0, 0},       {12, 1, 1, divide, 0, 0},
  {13, 1, 1, divide, 0, 0},          {14, 1, 1, bitwise, 0, 0},      {15, 1, 1, bitwise, 0, 0},
  {16, 1, 1, bitwise, 0, 0},         {17, 1, 1, shift, 0, 0},        {1747, 0, 1, oopHash, 0, 0},
  {75, 0, 0, identityHash, 0, 0},    {109, 1, 192, identity, 0, 0},  {110, 1, 192, identity, 0, 0},
  {111, 0, 192, classOfReceiver, 0, 0}, {410, 0, 192, characterCode, 0, 0}, {411, 1, 0, characterOfCode, 0, 0},
  {820, 0, 192, oopAsSmallInteger, 0, 0}, {1065, 0, 192, largestHash, 0, 0}, {0, 0, 0, nullptr, 0, 0},
};
