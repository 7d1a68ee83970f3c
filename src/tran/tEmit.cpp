/*
 * Encodes IA-32 instructions into memory the caller supplies. No state is kept between calls and
 * no room is checked: a sequence is built by passing each answered address to the next call, and
 * the caller must have reserved enough space. Memory operands share tEmitModRM, register pairs
 * share regReg. Relative branches are measured from the address being written, so code holding one
 * to a target outside itself must be emitted where it will run; other instructions may be built in
 * a side buffer and copied.
 */
#include "tEmit.h"
#include <cstring>

uint8_t *tEmitByte(uint8_t *out, uint8_t b) { *out = b; return out + 1; }

uint8_t *tEmitBytes(uint8_t *out, std::initializer_list<uint8_t> code) {
  for (uint8_t b : code) *out++ = b;
  return out;
}

// The value comes first and out second, the reverse of the other emitters. memcpy is used because
// an operand may fall at an odd address.
uint8_t *tEmitWord(uint32_t value, uint8_t *out) { memcpy(out, &value, 4); return out + 4; }

uint8_t *tEmitHalf(uint16_t value, uint8_t *out) { memcpy(out, &value, 2); return out + 2; }

// Indexed by length in bytes. The forms move a register onto itself or add 0 to it by lea, so
// registers and flags keep their values.
static const uint8_t padForms[6][6] = {
  {0}, {0x90}, {0x89, 0xDB}, {0x8D, 0x6D, 0x00}, {0x8D, 0x44, 0x20, 0x00}, {0x66, 0x8D, 0x44, 0x20, 0x00},
};

// A gap of 15 becomes two six-byte leas and the three-byte form.
uint8_t *tEmitPadding(uint8_t *from, uint8_t *to) {
  static const uint8_t lea6[6] = {0x8D, 0x80, 0, 0, 0, 0};
  while (to - from >= 6) { memcpy(from, lea6, 6); from += 6; }
  int rest = (int)(to - from);
  if (rest > 0) memcpy(from, padForms[rest], rest);
  return to;
}

uint8_t *tEmitModRM(uint8_t *out, int reg, int base, int32_t disp) {
  // With mod 0 a base field of 5 means an absolute address, so [ebp] is written as [ebp+0] with a
  // byte displacement.
  int mod = (disp == 0 && base != rEBP) ? 0 : tFitsByte(disp) ? 1 : 2;
  *out++ = (uint8_t)((mod << 6) | ((reg & 7) << 3) | (base & 7));
  // A base field of 4 announces a SIB byte; 0x24 names esp with no index. For ecx and [esp+8] the
  // bytes are 4C 24 08.
  if ((base & 7) == rESP) *out++ = 0x24;
  if (mod == 1) *out++ = (uint8_t)disp;
  else if (mod == 2) out = tEmitWord((uint32_t)disp, out);
  return out;
}

// Neither number is masked, so both must be 0-7. For group opcodes reg carries the opcode
// extension instead of a register.
static uint8_t *regReg(uint8_t *out, uint8_t op, int reg, int rm) {
  *out++ = op;
  *out++ = (uint8_t)(0xC0 | (reg << 3) | rm);
  return out;
}

uint8_t *tEmitMovRR(uint8_t *out, int dst, int src) { return regReg(out, 0x89, src, dst); }

uint8_t *tEmitMovRM(uint8_t *out, int dst, int base, int32_t disp) {
  *out++ = 0x8B;
  return tEmitModRM(out, dst, base, disp);
}

uint8_t *tEmitMovMR(uint8_t *out, int base, int32_t disp, int src) {
  *out++ = 0x89;
  return tEmitModRM(out, src, base, disp);
}

// Five bytes for every value, 0 included; materialise in tInline.cpp relies on this length for its
// fixed jump distances.
uint8_t *tEmitMovRI(uint8_t *out, int dst, uint32_t imm) {
  *out++ = (uint8_t)(0xB8 + dst);
  return tEmitWord(imm, out);
}

uint8_t *tEmitMovRAbs(uint8_t *out, int dst, uint32_t address) {
  *out++ = 0x8B;
  *out++ = (uint8_t)(0x05 | (dst << 3));
  return tEmitWord(address, out);
}

uint8_t *tEmitMovAbsR(uint8_t *out, uint32_t address, int src) {
  *out++ = 0x89;
  *out++ = (uint8_t)(0x05 | (src << 3));
  return tEmitWord(address, out);
}

uint8_t *tEmitLea(uint8_t *out, int dst, int base, int32_t disp) {
  *out++ = 0x8D;
  return tEmitModRM(out, dst, base, disp);
}

// 5 becomes 5*4+3 = 23, with the flags untouched. src must not be esp, whose number means "no
// index" in a SIB byte.
uint8_t *tEmitTagInt(uint8_t *out, int dst, int src) {
  *out++ = 0x8D;
  *out++ = (uint8_t)(0x04 | (dst << 3));
  *out++ = (uint8_t)(0x85 | (src << 3));
  return tEmitWord(3, out);
}

uint8_t *tEmitPushR(uint8_t *out, int r) { *out = (uint8_t)(0x50 + r); return out + 1; }
uint8_t *tEmitPopR(uint8_t *out, int r) { *out = (uint8_t)(0x58 + r); return out + 1; }

uint8_t *tEmitPushI(uint8_t *out, uint32_t imm) {
  if (tFitsByte((int32_t)imm)) { out[0] = 0x6A; out[1] = (uint8_t)imm; return out + 2; }
  return tEmitPushI32(out, imm);
}

uint8_t *tEmitPushI32(uint8_t *out, uint32_t imm) {
  *out++ = 0x68;
  return tEmitWord(imm, out);
}

uint8_t *tEmitPushM(uint8_t *out, int base, int32_t disp) {
  *out++ = 0xFF;
  return tEmitModRM(out, 6, base, disp);
}

uint8_t *tEmitAluRR(uint8_t *out, TAlu op, int dst, int src) { return regReg(out, op, dst, src); }

uint8_t *tEmitAluRM(uint8_t *out, TAlu op, int dst, int base, int32_t disp) {
  *out++ = op;
  return tEmitModRM(out, dst, base, disp);
}

// The processor sign-extends the byte form: 124 takes three bytes, 128 takes six. Six is the
// longest, which the undo buffer of addSub in tInline.cpp is sized for.
uint8_t *tEmitAluRI(uint8_t *out, TAluExt ext, int r, int32_t imm) {
  if (tFitsByte(imm)) {
    out = regReg(out, 0x83, ext, r);
    *out++ = (uint8_t)imm;
    return out;
  }
  out = regReg(out, 0x81, ext, r);
  return tEmitWord((uint32_t)imm, out);
}

uint8_t *tEmitCmpRAbs(uint8_t *out, int r, uint32_t address) {
  *out++ = 0x3B;
  *out++ = (uint8_t)(0x05 | (r << 3));
  return tEmitWord(address, out);
}

uint8_t *tEmitShiftRI(uint8_t *out, int ext, int r, uint8_t count) {
  out = regReg(out, 0xC1, ext, r);
  *out++ = count;
  return out;
}

uint8_t *tEmitTestRegBit1(uint8_t *out, int r) {
  // Only registers 0-3 have their low byte under their own number; 4-7 would select ah to bh. A
  // clear bit shows as ZF set here, but as CF clear after bt, so the caller's condition depends on
  // r.
  if (r <= rEBX) {
    out = regReg(out, 0xF6, 0, r);
    *out++ = 2;
    return out;
  }
  *out++ = 0x0F;
  out = regReg(out, 0xBA, 4, r);
  *out++ = 1;
  return out;
}

// Distances count from the end of the four-byte field, modulo 2^32: a jmp at 0x1000 to itself
// stores 0x1000 - 0x1005 = -5.
static uint8_t *rel32(uint8_t *out, uint32_t target) {
  return tEmitWord(target - (tAddr(out) + 4), out);
}

uint8_t *tEmitCallRel(uint8_t *out, uint32_t target) { *out++ = 0xE8; return rel32(out, target); }
uint8_t *tEmitJmpRel(uint8_t *out, uint32_t target) { *out++ = 0xE9; return rel32(out, target); }

// The target must lie within -128 to 127 of the instruction's end, since just the low byte of the
// distance is stored.
uint8_t *tEmitJmpShort(uint8_t *out, uint32_t target) {
  out[0] = 0xEB;
  out[1] = (uint8_t)(target - (tAddr(out) + 2));
  return out + 2;
}

uint8_t *tEmitJccShort(uint8_t *out, int cc, uint32_t target) {
  out[0] = (uint8_t)(0x70 + cc);
  out[1] = (uint8_t)(target - (tAddr(out) + 2));
  return out + 2;
}

uint8_t *tEmitJccLong(uint8_t *out, int cc, uint32_t target) {
  *out++ = 0x0F;
  *out++ = (uint8_t)(0x80 + cc);
  return rel32(out, target);
}

uint8_t *tEmitCallReg(uint8_t *out, int r) { return regReg(out, 0xFF, 2, r); }
uint8_t *tEmitJmpReg(uint8_t *out, int r) { return regReg(out, 0xFF, 4, r); }

uint8_t *tEmitRet(uint8_t *out, uint16_t popBytes) {
  if (popBytes == 0) { *out = 0xC3; return out + 1; }
  *out++ = 0xC2;
  return tEmitHalf(popBytes, out);
}

uint8_t *tEmitLoadCount(uint8_t *out, int r, uint32_t n) {
  if (n > 255) return tEmitMovRI(out, r, n);
  // xor clears the upper 24 bits, so loading the low byte completes the count. Unlike the mov
  // above, it changes the flags.
  out = tEmitAluRR(out, aluXor, r, r);
  if (n != 0) { *out++ = (uint8_t)(0xB0 + r); *out++ = (uint8_t)n; }
  return out;
}

// The new distance must fit a signed byte; a target equal to end stores 0, a jump to the next
// instruction.
void tPatchRel8(uint8_t *end, uint32_t target) { end[-1] = (uint8_t)(target - tAddr(end)); }

void tPatchRel32(uint8_t *end, uint32_t target) { tEmitWord(target - tAddr(end), end - 4); }
