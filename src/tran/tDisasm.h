// Disassembler for code listings: one IA-32 instruction to one line of
// AT&T-syntax text.  A debugging aid; nothing depends on its output.
#pragma once
#include <cstdint>
#include <cstdio>

// May answer a name to print instead of register r (0-7, full size), or 0.
typedef const char *(*DisNameRegister)(int r);
// May answer a name for an address (jump and call targets), or 0.
typedef const char *(*DisNameAddress)(uint32_t address);

// Decodes the instruction at address, writes its text to stream, answers
// the address after it.  mode32 selects 32-bit default operand and address size.
uint32_t disInstruction(uint32_t address, FILE *stream, DisNameRegister nameRegister,
                        DisNameAddress nameAddress, int mode32);
uint32_t disDumpInstruction(uint32_t address, FILE *stream, DisNameRegister nameRegister,
                            DisNameAddress nameAddress);
uint32_t disDumpInstructionRaw(uint32_t address, FILE *stream, DisNameRegister nameRegister,
                               DisNameAddress nameAddress);
