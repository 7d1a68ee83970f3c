// Helpers of the translator tests: expected code from byte templates, and
// the emitted code of an nMethod.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>
#include "nmCache.h"
#include "mmObject.h"

// A template is hex bytes with placeholders: {abs:name} the 32-bit value of
// name, {rel:name} a 32-bit displacement from the end of the field to name;
// {lab:name} names the position where it stands, for later fields.
std::vector<uint8_t> expandTemplate(const std::string &text, uint32_t at, const std::map<std::string, uint32_t> &names);
std::string hexString(const uint8_t *from, const uint8_t *to);
std::string hexString(const std::vector<uint8_t> &bytes);
// Code from byte 20 to the end of the code (the primitive's words included).
std::vector<uint8_t> codeOf(const NMethodHeader *nMethod);
// Instruction lengths over a range: by this project's disassembler, and by objdump.
std::vector<uint32_t> ownLengths(uint32_t from, uint32_t to);
std::vector<uint32_t> objdumpLengths(const uint8_t *from, const uint8_t *to);
// Reads of frame words (mov r,[ebp+disp8] and push [ebp+disp8]) by
// displacement, on one pass round the first loop of the code: from the head
// its back jump goes to, up to the back jump's stack-limit test (the trap's
// path after that test runs only on an interrupt).  Instruction boundaries
// come from objdump.  False when the code has no loop.
bool loopFrameReads(const NMethodHeader *nMethod, std::map<int32_t, int> &reads);
// The native offsets that map to a bytecode pc and back: every send's
// return address, the return addresses of the stack-limit trap of loops and
// of non-local returns, the body entry, and a primitive's restart and
// return points.
std::vector<int32_t> resumeOffsets(const NMethodHeader *nMethod);
// When set, the test send stubs answer what it answers; stubFrame is the
// stub's frame pointer: the word there is the sender's frame pointer, the
// word above it the send's return address.
extern oop (*tranSendHook)(oop receiver, oop selector, uint32_t stubFrame);
