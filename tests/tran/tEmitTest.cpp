// The instruction emitter against GNU as and objdump (gen_emit.py), and the
// padding forms.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "tEmit.h"

namespace {

// Runs emitters on buffers filled with 0xCC and compares the bytes they leave with expected hex.
// An emitter takes the place to write and answers the address just past its last byte; hexOf uses
// that as its end. The patch functions take the same end address, because the displacement they
// rewrite lies directly below it.
struct EmitCase {
  uint8_t *(*emit)(uint8_t *o);
  const char *hex;
  const char *objdump;
};

const EmitCase emitCases[] = {
#include "emit_cases.inc"
};

std::string hexOf(const uint8_t *from, const uint8_t *to) {
  std::string s;
  char b[3];
  for (; from < to; from++) { snprintf(b, sizeof b, "%02x", *from); s += b; }
  return s;
}

TEST(Emitter, MatchesTheAssembler) {
  alignas(16) static uint8_t buffer[64];
  for (const EmitCase &c : emitCases) {
    memset(buffer, 0xCC, sizeof buffer);
    uint8_t *end = c.emit(buffer + 16);
    EXPECT_EQ(hexOf(buffer + 16, end), c.hex) << c.objdump;
    // The position comes from the expected length, two hex digits to a byte, and not from the
    // answered end.
    EXPECT_EQ(buffer[16 + strlen(c.hex) / 2], 0xCC) << "wrote past its end: " << c.objdump;
  }
}

// Lengths above 6 start with the 6-byte form and pad the remainder: 11 is 6 + 5. The forms change
// neither register values nor flags.
TEST(Emitter, PaddingForms) {
  struct Row {
    int length;
    const char *hex;
  } rows[] = {
    {0, ""},
    {1, "90"},
    {2, "89db"},
    {3, "8d6d00"},
    {4, "8d442000"},
    {5, "668d442000"},
    {6, "8d8000000000"},
    {7, "8d800000000090"},
    {11, "8d8000000000668d442000"},
    {12, "8d80000000008d8000000000"},
  };
  uint8_t buffer[32];
  for (const Row &r : rows) {
    memset(buffer, 0xCC, sizeof buffer);
    uint8_t *end = tEmitPadding(buffer, buffer + r.length);
    EXPECT_EQ(end, buffer + r.length);
    EXPECT_EQ(hexOf(buffer, end), r.hex) << r.length;
    EXPECT_EQ(buffer[r.length], 0xCC);
  }
}

TEST(Emitter, PatchesDisplacements) {
  uint8_t buffer[16] = {};
  uint8_t *end = tEmitJccShort(buffer, ccE, tAddr(buffer));  // placeholder target
  // The short jump ends at offset 2, so target 12 gives 12 - 2 = 10.
  tPatchRel8(end, tAddr(buffer) + 12);
  EXPECT_EQ(buffer[1], 10);
  end = tEmitJmpRel(buffer + 4, tAddr(buffer));
  // This jump ends at offset 9: 2 - 9 = -7, stored as f9 ff ff ff.
  tPatchRel32(end, tAddr(buffer) + 2);
  EXPECT_EQ(hexOf(buffer + 4, end), "e9f9ffffff");
}

}  // namespace
