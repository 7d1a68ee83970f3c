// Bad images given to the engine: each ends with its exact report, code and
// exit status, from an image file and from the resource of a packaged copy.
#include <gtest/gtest.h>
#include <cstdlib>
#include <unistd.h>
#include "loadFiles.h"
#include "tqtest.h"

namespace {

std::string engine() { return tqBuildPath("tesquan"); }

struct BadImage {
  const char *title;
  Bytes image;
  std::string options;
  int status;
  std::string err;       // a part of standard error
};

void runBadImages(const std::vector<BadImage> &cases, bool packaged) {
  std::string dir = loadTempPath(packaged ? "packaged" : "files");
  ASSERT_EQ(0, system(("mkdir -p " + dir).c_str()));
  int n = 0;
  for (const BadImage &c : cases) {
    std::string image = dir + "/bad" + std::to_string(n++) + ".im";
    writeBytes(image, c.image);
    std::string command = engine() + c.options + " " + image;
    if (packaged) {
      std::string copy = dir + "/app";
      TqRunResult p = tqRun(tqBuildPath("package") + " -o " + copy + " --image " + image + " " + engine());
      ASSERT_EQ(0, p.status) << p.err;
      // The packaged copy takes its options from string resources only.
      command = copy;
      if (!c.options.empty()) {
        p = tqRun(tqBuildPath("package") + " -o " + copy + " --image " + image + " --string '1=" + c.options.substr(1, 2) +
                  "' --string '2=" + c.options.substr(4) + "' " + engine());
        ASSERT_EQ(0, p.status) << p.err;
      }
    }
    TqRunResult r = tqRun("cd " + dir + " && " + command);
    EXPECT_EQ(c.status, r.status) << c.title << (packaged ? " (packaged)" : "") << "\n" << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.err)) << c.title << (packaged ? " (packaged)" : "") << "\n" << r.err;
  }
  system(("rm -rf " + dir).c_str());
}

Bytes header(HeaderBuilder h) { return h.bytes(); }

}  // namespace

TEST(BadImages, Headers) {
  std::vector<BadImage> cases = {
    {"empty file", Bytes(), "", 1, "Error.\nUnable to read the image file. File may be truncated.\n"},
    {"truncated header", Bytes(511, 0), "", 1, "Error.\nUnable to read the image file. File may be truncated.\n"},
    {"format refused", header(HeaderBuilder().byte(40, 8)), "", 3,
     "Error.\nYour image file is not compatible with the virtual machine.\n"},
    {"minor refused", header(HeaderBuilder().byte(41, 5)), "", 3,
     "Error.\nYour image file is not compatible with the virtual machine.\n"},
    {"64-bit image", header(HeaderBuilder().byte(40, 10)), "", 3,
     "Error: The VM is 32-bit but the image is 64-bit.\nYour image file is not compatible with the virtual machine.\n"},
    {"compressed flag above 1", header(HeaderBuilder().byte(43, 2)), "", 2,
     "Fatal error: unrecognized image format\nCan't load image.\n"},
    {"unknown -l text", header(HeaderBuilder()), " -l fast", 7, "Fatal error: invalid load policy\n"},
  };
  runBadImages(cases, false);
  runBadImages(cases, true);
}
