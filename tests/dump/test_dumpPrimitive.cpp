// The stack dump the image asks for (primitive 1004): appended to
// "stack.txt" of the current folder, one line per frame of the active
// process, under the headline given; a headline that is not a byte
// object is refused with the generic error and writes nothing.
#include <gtest/gtest.h>
#include "dumpWorld.h"
#include "tqchild.h"
#include "tqtest.h"

TEST(ImageDumps, WithAndWithoutAHeadline) {
  ChildFolder folder;
  EngineRun e = runDumpProgram(folder, "StackDump", "");
  const TqRunResult &r = e.run;
  const std::string &dump = e.dump;
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("8\n-1\n", r.out);
  const std::string frames = "frame 0x";
  size_t first = dump.find("\nStack at 0x"), second = dump.find("\nStack at 0x", first + 1);
  ASSERT_NE(std::string::npos, second) << dump;
  EXPECT_EQ(std::string::npos, dump.find("\nStack at 0x", second + 1)) << "two dumps, not three";
  EXPECT_NE(std::string::npos, dump.find(" StackDump inner\n" + frames) ) << dump;
  EXPECT_NE(std::string::npos, dump.find(" StackDump outer\n" + frames)) << dump;
  EXPECT_EQ(dump.find("\nAsked for by the image\n"), dump.rfind("\nAsked for by the image\n")) << dump;
  size_t headline = dump.find("\nAsked for by the image\n");
  EXPECT_TRUE(headline > first && headline < second) << "the second dump's headline: " << dump;
  EXPECT_EQ(std::string::npos, dump.find("\nprocess 0x")) << "the active process only";
}
