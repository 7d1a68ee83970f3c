// IA-32 instruction emitter of the translator.  Every routine writes one
// instruction at out and answers the address after it.  Registers are
// numbered as the processor encodes them.
#pragma once
#include <cstdint>
#include <initializer_list>

enum TReg : int { rEAX = 0, rECX = 1, rEDX = 2, rEBX = 3, rESP = 4, rEBP = 5, rESI = 6, rEDI = 7 };

// ALU opcodes of the "reg, r/m" form (the register is the destination).
enum TAlu : uint8_t { aluAdd = 0x03, aluOr = 0x0B, aluAnd = 0x23, aluSub = 0x2B, aluXor = 0x33, aluCmp = 0x3B };
// Group-1 extensions of the immediate forms 81 and 83.
enum TAluExt : int { extAdd = 0, extOr = 1, extAnd = 4, extSub = 5, extXor = 6, extCmp = 7 };
// Condition codes (low nibble of 7x / 0F 8x).
enum TCond : int {
  ccO = 0, ccNO = 1, ccB = 2, ccAE = 3, ccE = 4, ccNE = 5, ccBE = 6, ccA = 7,
  ccS = 8, ccNS = 9, ccP = 10, ccNP = 11, ccL = 12, ccGE = 13, ccLE = 14, ccG = 15,
};

inline bool tFitsByte(int32_t v) { return v >= -128 && v <= 127; }

uint8_t *tEmitByte(uint8_t *out, uint8_t b);
// Bytes of fixed machine code, in order.
uint8_t *tEmitBytes(uint8_t *out, std::initializer_list<uint8_t> code);
uint8_t *tEmitWord(uint32_t value, uint8_t *out);
uint8_t *tEmitHalf(uint16_t value, uint8_t *out);
// Fills [from, to) with no-op instructions; answers to.
uint8_t *tEmitPadding(uint8_t *from, uint8_t *to);

// ModRM (and SIB) for [base + disp] with the register field reg, shortest form.
uint8_t *tEmitModRM(uint8_t *out, int reg, int base, int32_t disp);

uint8_t *tEmitMovRR(uint8_t *out, int dst, int src);                 // 89 /r
uint8_t *tEmitMovRM(uint8_t *out, int dst, int base, int32_t disp);  // 8B /r
uint8_t *tEmitMovMR(uint8_t *out, int base, int32_t disp, int src);  // 89 /r
uint8_t *tEmitMovRI(uint8_t *out, int dst, uint32_t imm);            // B8+r
uint8_t *tEmitMovRAbs(uint8_t *out, int dst, uint32_t address);      // 8B 05+8r
uint8_t *tEmitMovAbsR(uint8_t *out, uint32_t address, int src);      // 89 05+8r
uint8_t *tEmitLea(uint8_t *out, int dst, int base, int32_t disp);    // 8D /r
uint8_t *tEmitTagInt(uint8_t *out, int dst, int src);                // lea dst,[src*4+3]
uint8_t *tEmitPushR(uint8_t *out, int r);
uint8_t *tEmitPopR(uint8_t *out, int r);
uint8_t *tEmitPushI(uint8_t *out, uint32_t imm);                     // 6A ib or 68 id
uint8_t *tEmitPushI32(uint8_t *out, uint32_t imm);                   // always 68 id
uint8_t *tEmitPushM(uint8_t *out, int base, int32_t disp);           // FF /6
uint8_t *tEmitAluRR(uint8_t *out, TAlu op, int dst, int src);
uint8_t *tEmitAluRM(uint8_t *out, TAlu op, int dst, int base, int32_t disp);
uint8_t *tEmitAluRI(uint8_t *out, TAluExt ext, int r, int32_t imm);  // 83 /ext ib or 81 /ext id
uint8_t *tEmitCmpRAbs(uint8_t *out, int r, uint32_t address);        // 3B 05+8r
uint8_t *tEmitShiftRI(uint8_t *out, int ext, int r, uint8_t count);  // C1 /ext ib
uint8_t *tEmitTestRegBit1(uint8_t *out, int r);                      // test r8,2 (ZF) or bt r,1 (CF)
uint8_t *tEmitCallRel(uint8_t *out, uint32_t target);                // E8 rel32
uint8_t *tEmitJmpRel(uint8_t *out, uint32_t target);                 // E9 rel32
uint8_t *tEmitJmpShort(uint8_t *out, uint32_t target);               // EB rel8
uint8_t *tEmitJccShort(uint8_t *out, int cc, uint32_t target);       // 7x rel8
uint8_t *tEmitJccLong(uint8_t *out, int cc, uint32_t target);        // 0F 8x rel32
uint8_t *tEmitCallReg(uint8_t *out, int r);                          // FF /2
uint8_t *tEmitJmpReg(uint8_t *out, int r);                           // FF /4
uint8_t *tEmitRet(uint8_t *out, uint16_t popBytes);                  // C3 or C2 iw
// A count in a register: mov r,imm32 when above 255, else xor r,r and,
// unless 0, mov r8,n (r must have a byte form).
uint8_t *tEmitLoadCount(uint8_t *out, int r, uint32_t n);

// Patching of displacements already emitted (end = address after the field).
void tPatchRel8(uint8_t *end, uint32_t target);
void tPatchRel32(uint8_t *end, uint32_t target);
inline uint32_t tAddr(const uint8_t *p) { return (uint32_t)(uintptr_t)p; }
