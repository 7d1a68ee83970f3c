// Images of the class library itself, compiled in process, written with
// every option: they pass the checker and read back into the model's graph.
// The fixture images CMake built pass the checker too.
#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include "../../tools/imagekit/ikCheck.h"
#include "../../tools/imagekit/ikWrite.h"
#include "test_imageFixture.h"

namespace fs = std::filesystem;

namespace {

// The directory iterator promises no order, so the paths are sorted to give each run the same
// compile order. Closures.som is added after the sort and therefore comes last, wherever its path
// would sort.
std::vector<std::string> libraryFiles() {
  std::vector<std::string> files;
  for (auto &e : fs::recursive_directory_iterator(std::string(TQ_SOURCE_DIR) + "/lib"))
    if (e.path().extension() == ".som") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  files.push_back(std::string(TQ_SOURCE_DIR) + "/tests/images/Closures.som");
  return files;
}

// Each case compiles the library into a new model, because finishing changes a model and a
// finished one is refused the second time. The same options go to finishing and to layout.
TEST(ImageLibrary, EveryOptionChecksAndReadsBack) {
  const struct {
    const char *name;
    void (*set)(IkWriteOptions &);
  } cases[] = {
    {"plain", [](IkWriteOptions &) {}},
    {"gzip", [](IkWriteOptions &o) { o.gzip = true; }},
    {"perm", [](IkWriteOptions &o) { o.perm = true; }},
    {"segments", [](IkWriteOptions &o) { o.oldSegments = 4; }},
    {"new", [](IkWriteOptions &o) { o.newObjects = true; }},
    {"large and fixed", [](IkWriteOptions &o) { o.largeBodies = 100, o.fixedBodies = 20; }},
    {"foreign", [](IkWriteOptions &o) { o.foreignByteOrder = true; }},
    {"policy and registry", [](IkWriteOptions &o) { o.loadPolicy = 1, o.registrySize = 45; }},
  };
  std::vector<std::string> files = libraryFiles();
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    IkModel model;
    ikModelInit(model);
    std::string error;
    ASSERT_TRUE(ikCompileFiles(files, model, error)) << error;
    IkWriteOptions o;
    c.set(o);
    std::vector<uint8_t> image;
    ASSERT_TRUE(ikFinishModel(model, o, error)) << error;
    ASSERT_TRUE(ikLayoutImage(model, o, image, error)) << error;
    EXPECT_TRUE(ikCheckImage(image, error)) << error;
    ReadImage img;
    ASSERT_TRUE(readImageBytes(image, img, error)) << error;
    std::map<IkOop, uint32_t> pairs;
    EXPECT_EQ(compareGraph(model, img, pairs), "");
    // compareGraph walks references from the registry outwards, so an object that nothing in that
    // graph refers to can show up only as a difference in the counts.
    EXPECT_EQ(img.objects.size(), model.objects.size());
  }
}

// Reads the images from the build directory and compiles nothing itself, so they must have been
// built before this test runs.
TEST(ImageLibrary, FixtureImagesPassTheChecker) {
  const char *programs[] = {"Hello", "Fib", "Sieve", "Hanoi", "Closures", "Strings"};
  for (const char *p : programs) {
    SCOPED_TRACE(p);
    std::string error;
    EXPECT_TRUE(ikCheckImageFile(std::string(TQ_BUILD_DIR) + "/images/" + p + ".im", error)) << error;
  }
}

}  // namespace
