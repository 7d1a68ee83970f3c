// 4 KB of zeros anywhere in the data of a kit image: the loader refuses
// the image, or it runs; a method of the image that then cannot be
// translated keeps its report, code and status, and the report adds that
// the image may be damaged.  No window ends the engine by a signal.
#include <gtest/gtest.h>
#include <algorithm>
#include <unistd.h>
#include "loadFiles.h"
#include "tqtest.h"
#include "../kit/test_imageReader.h"

TEST(DamagedBodies, TranslationFailuresPointToTheImage) {
  std::string kit = loadTempPath("damagedkit.im"), damaged = loadTempPath("damaged.im");
  TqRunResult k = tqRun(tqBuildPath("imagekit") + " --lib " + tqSourcePath("lib") + " -o " + kit + " " +
                        tqSourcePath("tests/images/Strings.som"));
  ASSERT_EQ(0, k.status) << k.err;
  Bytes good = readBytes(kit);
  ASSERT_GT(good.size(), 8192u);
  const std::string failure = "unexpected translation failure (selector '";
  int seen = 0;
  for (size_t at = 512; at + 4096 <= good.size(); at += 2048) {
    Bytes b = good;
    std::fill(b.begin() + at, b.begin() + at + 4096, 0);
    writeBytes(damaged, b);
    TqRunResult r = tqRun("WININI=/dev/null timeout -k 5 30 " + tqBuildPath("tesquan") + " " + damaged + " Strings");
    EXPECT_LT(r.status, 124) << "zeros at " << at << ": the engine ended by a signal or a hang\n" << r.err;
    size_t report = r.err.find(failure);
    if (report == std::string::npos) continue;
    seen++;
    size_t line = r.err.find("\n", report);
    EXPECT_EQ(0u, r.err.compare(line, 27, "\nThe image may be damaged.\n")) << "zeros at " << at << "\n" << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Caused by a virtual machine bug.\n")) << "zeros at " << at << "\n" << r.out;
    EXPECT_EQ(6, r.status) << "zeros at " << at << "\n" << r.err;
  }
  // The loader's own checks refuse most of these images before anything
  // runs; those that load and fail in the translator say so.
  RecordProperty("translationFailures", seen);
  unlink(kit.c_str());
  unlink(damaged.c_str());
}

// A block's indirection vector replaced by damage: a SmallInteger, a
// Character or nil where the copied vector was, or an element past its end.
// The block's access reports the instruction as a bad bytecode (the
// library's fault line, status 1) instead of following the word.
TEST(DamagedBodies, AVectorThatIsNoneIsReported) {
  std::string source = loadTempPath("Vec.som"), kit = loadTempPath("vec.im"), damaged = loadTempPath("vecbad.im");
  const std::string text = "Vec = (\n  run = (\n    | x |\n    x := 40.\n    [:y | x := x + y] value: 2.\n"
                           "    x println\n  )\n)\n";
  writeBytes(source, Bytes(text.begin(), text.end()));
  TqRunResult k = tqRun(tqBuildPath("imagekit") + " --lib " + tqSourcePath("lib") + " -o " + kit + " " + source);
  ASSERT_EQ(0, k.status) << k.err;
  Bytes good = readBytes(kit);
  // the block: copied vector into temporary 1, x := x + y, ^x
  const Bytes block = {203, 1, 77, 217, 0x10, 16, 160, 220, 0x10, 217, 0x10, 101};
  auto at = std::search(good.begin(), good.end(), block.begin(), block.end());
  ASSERT_NE(good.end(), at);
  ASSERT_EQ(good.end(), std::search(at + 1, good.end(), block.begin(), block.end()));
  size_t offset = at - good.begin();
  struct Row {
    const char *what;
    size_t index;          // into the block
    Bytes bytes;
  } rows[] = {
    {"SmallInteger 0 for the vector", 0, {73, 64}},
    {"Character A for the vector", 0, {215, 65}},
    {"nil for the vector", 0, {70, 64}},
    {"element 15 of a vector of 1", 4, {0x1F}},
    {"store into element 15 of a vector of 1", 8, {0x1F}},
  };
  TqRunResult r = tqRun("WININI=/dev/null " + tqBuildPath("tesquan") + " " + kit + " Vec");
  EXPECT_EQ("42\n", r.out);
  for (const Row &row : rows) {
    Bytes b = good;
    std::copy(row.bytes.begin(), row.bytes.end(), b.begin() + offset + row.index);
    writeBytes(damaged, b);
    r = tqRun("WININI=/dev/null timeout -k 5 30 " + tqBuildPath("tesquan") + " " + damaged + " Vec");
    const char *report = row.index == 8 ? "Bad bytecode 8 in a block of Vec." : "Bad bytecode 4 in a block of Vec.";
    EXPECT_EQ(1, r.status) << row.what << "\n" << r.err;
    EXPECT_NE(std::string::npos, r.err.find(report)) << row.what << "\n" << r.err;
  }
  unlink(source.c_str());
  unlink(kit.c_str());
  unlink(damaged.c_str());
}

namespace {

// The class of that name in a read image (its name slot, the fourth, a
// String or Symbol of those bytes).
const ReadObject *classNamed(const ReadImage &image, const std::string &name) {
  for (const auto &e : image.objects) {
    const ReadObject &o = e.second;
    if (!o.pointers || o.slots.size() < 4 || !image.objects.count(o.slots[3])) continue;
    const std::vector<uint8_t> &b = image.at(o.slots[3]).bytes;
    if (std::string(b.begin(), b.end()) == name) return &o;
  }
  return nullptr;
}

// The address of the method slot under selector in the class's dictionary.
uint32_t methodSlot(const ReadImage &image, const ReadObject &klass, const std::string &selector) {
  const ReadObject &dict = image.at(klass.slots[1]);
  for (size_t i = 0; i + 1 < dict.slots.size(); i++) {
    auto s = image.objects.find(dict.slots[i]);
    if (s == image.objects.end() || s->second.pointers) continue;
    if (std::string(s->second.bytes.begin(), s->second.bytes.end()) == selector) return dict.dataPtr + 4 * (uint32_t)(i + 1);
  }
  return 0;
}

}  // namespace

// A method dictionary holding a method whose class slot names no class on
// the holder's superclass chain: the translator bounds instance-variable
// accesses by the method's class, and its templates trust its layout, so
// the loader refuses the image.  Before, a send to an instance of the
// holder read and wrote past its body (the other class has more named
// slots), and a method whose class slot is nil took an immediate receiver
// for an object.
TEST(DamagedBodies, AMethodOutsideItsHolderIsRefused) {
  std::string probe = loadTempPath("Probe.som"), wide = loadTempPath("Wide.som");
  std::string kit = loadTempPath("probe.im"), damaged = loadTempPath("probebad.im");
  const std::string probeText = "Probe = (\n  | a |\n  grab = ( ^a )\n  put = ( a := 1 )\n"
                                "  run = ( | p | p := Probe new. p put. p grab println. 3 basicSize println )\n)\n";
  const std::string wideText = "Wide = (\n  | f1 f2 f3 f4 f5 f6 f7 f8 |\n  peek = ( ^f8 )\n  poke = ( f8 := 42 )\n)\n";
  writeBytes(probe, Bytes(probeText.begin(), probeText.end()));
  writeBytes(wide, Bytes(wideText.begin(), wideText.end()));
  TqRunResult k = tqRun(tqBuildPath("imagekit") + " --lib " + tqSourcePath("lib") + " -o " + kit + " " + probe + " " + wide);
  ASSERT_EQ(0, k.status) << k.err;
  Bytes good = readBytes(kit);
  ReadImage image;
  std::string error;
  ASSERT_TRUE(readImageBytes(good, image, error)) << error;
  const ReadObject *probeClass = classNamed(image, "Probe"), *wideClass = classNamed(image, "Wide");
  const ReadObject *objectClass = classNamed(image, "Object");
  ASSERT_TRUE(probeClass && wideClass && objectClass);
  uint32_t grab = methodSlot(image, *probeClass, "grab"), put = methodSlot(image, *probeClass, "put");
  uint32_t peek = methodSlot(image, *wideClass, "peek"), poke = methodSlot(image, *wideClass, "poke");
  uint32_t basicSize = methodSlot(image, *objectClass, "basicSize");
  ASSERT_TRUE(grab && put && peek && poke && basicSize);
  auto wordAt = [&](uint32_t address) { return image.words.at(address); };
  struct Row {
    const char *what;
    uint32_t at, value;   // the stored word at that address takes the value
  } rows[] = {
    {"a read of a class with more named slots", grab, wordAt(peek)},
    {"a store of a class with more named slots", put, wordAt(poke)},
    {"a method of a subclass", image.at(wordAt(basicSize)).dataPtr + 4, probeClass->address},
    {"nil in the class slot", image.at(wordAt(basicSize)).dataPtr + 4, image.registrySlot(0)},
  };
  TqRunResult r = tqRun("WININI=/dev/null " + tqBuildPath("tesquan") + " " + kit + " Probe");
  EXPECT_EQ("1\n0\n", r.out) << r.err;
  for (const Row &row : rows) {
    Bytes b = good;
    size_t offset = readImageOffset(image, row.at);
    ASSERT_NE(0u, offset) << row.what;
    for (int i = 0; i < 4; i++) b[offset + i] = (uint8_t)(row.value >> 8 * i);
    writeBytes(damaged, b);
    r = tqRun("WININI=/dev/null timeout -k 5 30 " + tqBuildPath("tesquan") + " " + damaged + " Probe");
    EXPECT_EQ(2, r.status) << row.what << "\n" << r.out << r.err;
    EXPECT_NE(std::string::npos, r.err.find("Fatal error: Bad oop contained in image")) << row.what << "\n" << r.err;
  }
  for (const std::string &f : {probe, wide, kit, damaged}) unlink(f.c_str());
}
