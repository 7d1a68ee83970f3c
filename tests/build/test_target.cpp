// The engine must be a 32-bit i386 executable with IA-32 semantics.
#include <gtest/gtest.h>
#include <cstdint>
#include <fstream>
#include "tqtest.h"

TEST(Target, EngineIsA32BitI386Elf) {
  std::ifstream in(tqBuildPath("tesquan"), std::ios::binary);
  ASSERT_TRUE(in.good());
  unsigned char ident[20] = {};
  in.read(reinterpret_cast<char *>(ident), sizeof ident);
  EXPECT_EQ(0, memcmp(ident, "\x7f" "ELF", 4));
  EXPECT_EQ(1, ident[4]);                       // ELFCLASS32
  EXPECT_EQ(3, ident[18] | (ident[19] << 8));   // EM_386
  EXPECT_EQ(4u, sizeof(void *));
}
