// The listing disassembler against objdump (table from gen_disasm.py) and
// its own conventions (unknown opcodes, register naming, 16-bit mode).
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "tDisasm.h"

namespace {

// Decodes single instructions and compares both the text and the number of bytes consumed, since a
// wrong length would put the rest of a listing out of step. The table tests go through decode,
// which sets listingBase so that offsetName can print targets independently of where the buffer
// lies. The last test walks the whole glue area instead and compares lengths alone.
struct DisCase {
  const char *hex;
  const char *text;
};

const DisCase objdumpCases[] = {
#include "disasm_cases.inc"
};

uint32_t listingBase;

// The difference is unsigned: a target 2 bytes before the instruction prints as _fffffffe. The
// name lasts only until the next call.
const char *offsetName(uint32_t address) {
  static char name[32];
  snprintf(name, sizeof name, "_%x", address - listingBase);
  return name;
}

// A null answer keeps the disassembler's own name, such as %eax.
const char *roleName(int r) { return r == 3 ? "rSelf" : r == 6 ? "rArg0" : nullptr; }

struct Decoded {
  std::string text;
  uint32_t length;
};

Decoded decode(const std::vector<uint8_t> &bytes, int mode32, DisNameRegister names = nullptr) {
  static uint8_t buffer[64];
  // Nops after the instruction keep the bytes of an earlier, longer case from being decoded with
  // this one.
  memset(buffer, 0x90, sizeof buffer);
  memcpy(buffer, bytes.data(), bytes.size());
  listingBase = (uint32_t)(uintptr_t)buffer;
  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  uint32_t next = disInstruction(listingBase, stream, names, offsetName, mode32);
  // Closing the stream brings text up to date, so it must come before the read; the malloc'ed text
  // is freed once Decoded has copied it.
  fclose(stream);
  Decoded d{text, next - listingBase};
  free(text);
  return d;
}

std::vector<uint8_t> fromHex(const char *hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) bytes.push_back((uint8_t)std::stoul(std::string(hex + i, 2), nullptr, 16));
  return bytes;
}

TEST(Disassembler, AgreesWithObjdump) {
  for (const DisCase &c : objdumpCases) {
    std::vector<uint8_t> bytes = fromHex(c.hex);
    Decoded d = decode(bytes, 1);
    EXPECT_EQ(d.text, c.text) << c.hex;
    EXPECT_EQ(d.length, bytes.size()) << c.hex;
  }
}

// With mode32 0, 8b 06 takes a 16-bit address from the next two bytes, low byte first: 00 12 gives
// 0x1200 and length 4. An undecodable ff 38 consumes only the ff, so decoding would resume at 38.
TEST(Disassembler, OwnConventions) {
  struct Row {
    const char *hex;
    int mode32;
    const char *text;
    uint32_t length;
  } rows[] = {
    {"0f0b", 1, ".byte 0x0f,0xb", 2},        // two-byte opcode outside the map
    {"0f31", 1, ".byte 0x0f,0x31", 2},
    {"d6", 1, ".byte 0xd6", 1},              // one-byte opcode without a template
    {"ff38", 1, ".byte 0xff", 1},            // group 5 slot 7
    {"8b46f8", 0, "mov -8(%bp),%ax", 3},     // 16-bit operand and address size
    {"8b07", 0, "mov (%bx),%ax", 2},
    {"8b060012", 0, "mov 0x1200,%ax", 4},
    {"668b07", 0, ".byte 0x66", 1},          // 16-bit mode: 66 ends the prefix scan
    {"f3a5", 1, "repe movsl", 2},
    {"f2ae", 1, "rep(ne) scasb", 2},
  };
  for (const Row &r : rows) {
    Decoded d = decode(fromHex(r.hex), r.mode32);
    EXPECT_EQ(d.text, r.text) << r.hex;
    EXPECT_EQ(d.length, r.length) << r.hex;
  }
}

TEST(Disassembler, RegisterNamesComeFromTheHook) {
  EXPECT_EQ(decode(fromHex("89f3"), 1, roleName).text, "mov rArg0,rSelf");
  EXPECT_EQ(decode(fromHex("8b4304"), 1, roleName).text, "mov 4(rSelf),%eax");
  // byte registers are never renamed
  EXPECT_EQ(decode(fromHex("f6c302"), 1, roleName).text, "testb $2,%bl");
}

}  // namespace

#include "glue.h"
#include "tranTestSupport.h"

namespace {

TEST(Disassembler, SplitsTheGlueAsObjdumpDoes) {
  const uint8_t *from = reinterpret_cast<const uint8_t *>(glueAreaStart);
  const uint8_t *to = reinterpret_cast<const uint8_t *>(glueAreaEnd);
  ASSERT_LT(from, to);
  // One wrong length shifts the start of the next instruction, so comparing the two lists also
  // checks where each instruction begins.
  std::vector<uint32_t> objdump = objdumpLengths(from, to);
  std::vector<uint32_t> own = ownLengths((uint32_t)(uintptr_t)from, (uint32_t)(uintptr_t)to);
  EXPECT_EQ(own, objdump);
}

}  // namespace
