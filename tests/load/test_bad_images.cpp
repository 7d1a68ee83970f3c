// Bad images given to the engine: each ends with its exact report, code and
// exit status, from an image file and from the resource of a packaged copy.
#include <gtest/gtest.h>
#include <cstdlib>
#include <unistd.h>
#include "loadFiles.h"
#include "tqtest.h"
#include "tqchild.h"
#include "tqoptions.h"
#include "exBanner.h"
#include "exImage.h"
#include "mmBoot.h"

namespace {

std::string engine() { return tqBuildPath("tesquan"); }

// One image and what the engine must do with it. Options are either empty or one option with a
// value, written as a space, a dash, a letter, a space and the value; runBadImages cuts the string
// at these fixed positions for packaged copies.
struct BadImage {
  const char *title;
  Bytes image;
  std::string options;
  int status;
  std::string err;       // a part of standard error
};

// Writes each image to a numbered file in a scratch folder, runs the engine on it and compares the
// exit status exactly, but standard error only for containing err. With packaged the image is
// first built into a copy of the engine, which is then run without arguments. A failed ASSERT
// returns from this function at once and leaves the folder behind.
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
      // Packages again, this time with the option split over two string resources. For " -l fast",
      // substr(1, 2) gives "-l" as string 1 and substr(4) gives "fast" as string 2.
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

// Fills bytes 310 to 410 with noise. Setting the low bit turns a 0 into 1, so no byte in the range
// can end the text early.
HeaderBuilder randomHerald(HeaderBuilder h) {
  Bytes noise = pattern(101, 7);
  for (uint32_t i = 0; i < 101; i++) h.byte(310 + i, noise[i] | 1);
  return h;
}

}  // namespace

// Apart from the two short files, the cases start from the builder's valid defaults and alter at
// most one field besides the herald, so the report can be traced to that field. 511 bytes is one
// short of a whole header. The exit status tells the kinds apart: 1 for a file that can't be read,
// 2 for an unrecognized format, 3 for an incompatible one and 7 for a bad load policy.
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
    // A herald of random bytes (control bytes, no NUL) is never written out.
    {"random herald", header(randomHerald(HeaderBuilder().byte(40, 8))), "", 3,
     std::string("\n") + builtInBanner + "\nError.\nYour image file is not compatible with the virtual machine.\n"},
  };
  runBadImages(cases, false);
  runBadImages(cases, true);
}

namespace {

// Runs imagekit on Strings.som with the given options and answers the image as bytes, so that the
// tests can damage copies of it in memory. A failed run is only recorded by EXPECT and the bytes
// may then be empty, which is why the callers assert a minimum size before they index into the
// result.
Bytes kit(const std::string &options) {
  std::string path = loadTempPath("badkit.im");
  TqRunResult r = tqRun(tqBuildPath("imagekit") + " --lib " + tqSourcePath("lib") + " -o " + path + " " + options +
                        " " + tqSourcePath("tests/images/Strings.som"));
  EXPECT_EQ(0, r.status) << r.err;
  Bytes image = readBytes(path);
  unlink(path.c_str());
  return image;
}

// Reads a little-endian word; at + 3 must lie inside the bytes. The top byte is widened to
// unsigned before the shift, as a value of 0x80 or more would otherwise reach the sign bit of an
// int.
uint32_t get32(const Bytes &b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24; }
void put32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}
Bytes cut(const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + n); }
// Takes the bytes by value, so the caller's good image stays intact and calls can be nested to
// change two words.
Bytes withWord(Bytes b, size_t at, uint32_t v) {
  put32(b, at, v);
  return b;
}
Bytes withByte(Bytes b, size_t at, uint8_t v) {
  b[at] = v;
  return b;
}

const std::string readFailure = "Unable to read the image file. File may be truncated.";
const std::string heapFailure = "Fatal error.\nInsufficient memory to allocate heap.\n";

}  // namespace

// Damaged bodies: each read failure names its segment, then the boot's
// fatal report follows.
TEST(BadImages, Bodies) {
  // Between them the two images hold the segments that the truncation cases cut: this one has
  // perm, saved new, large and three old segments, the next one has fixed objects.
  Bytes all = kit("--perm --new --large 64 --segments 3");
  Bytes fixed = kit("--fixed 64");
  ASSERT_GT(all.size(), 512u);
  ASSERT_GT(fixed.size(), 512u);
  // Offsets of the segments in the file.
  uint32_t permTable = 512 + get32(all, 188), past = permTable + get32(all, 196), large = past + get32(all, 84);
  uint32_t largeTable = large + get32(all, 92), oldData = largeTable + get32(all, 100) + get32(all, 212) + get32(all, 220);
  // An image of several old segments has a row of 16 bytes for each between the old data and the
  // old tables. The 3 must agree with --segments 3 above.
  uint32_t rows = oldData + get32(all, 108), oldTables = rows + 16 * 3;
  uint32_t fixedData = 512 + get32(fixed, 188) + get32(fixed, 196) + get32(fixed, 84) + get32(fixed, 92) + get32(fixed, 100);
  uint32_t fixedTables = fixedData + get32(fixed, 212);
  // A body address between the first and the second stored old segment.
  uint32_t gap = get32(all, rows) + get32(all, rows + 4) + 8;
  // Steps over 12-byte table entries to the first with an inline body, whose size code in bits 16
  // to 26 is 1 to 2015. Subtracting 1 in unsigned arithmetic tests both ends at once: code 0
  // becomes 0xFFFFFFFF and is skipped, 2016 becomes 2015 and is skipped, 2015 becomes 2014 and is
  // taken.
  uint32_t withBody = oldTables;
  while (withBody < all.size() && ((get32(all, withBody + 8) >> 16 & 0x7FF) - 1) >= 2015) withBody += 12;
  ASSERT_LT(withBody, all.size());
  std::string perm = "Error: Can't initialize PermSpace\n" + readFailure;
  std::string caches = "Error.\n" + readFailure + "\n";
  std::string cachesAfter = "Error: Can't initialize VM caches\nInsufficient memory to allocate heap.\n";
  std::string old = "Error: Can't initialize OldSpace\n" + readFailure;
  // Cuts are placed a few bytes into a segment, so the ones before it still read completely and
  // the report must name the right one. The sizes near 2^32 are chosen to wrap when added up:
  // 0x80000004 and 0x80000000 make 0x100000004, which is only 4 in 32 bits, yet the heap failure
  // is expected.
  std::vector<BadImage> cases = {
    {"truncated in the perm data", cut(all, 600), "", 4, perm},
    {"truncated in the perm table", cut(all, permTable + 100), "", 4, perm},
    {"truncated in the saved new objects", cut(all, past + 20), "", 4, caches},
    {"truncated in the large data", cut(all, large + 100), "", 4, cachesAfter},
    {"truncated in the large table", cut(all, largeTable + 10), "", 4, cachesAfter},
    {"truncated in the fixed data", cut(fixed, fixedData + 100), "", 4, cachesAfter},
    {"truncated in the fixed tables", cut(fixed, fixedTables + 30), "", 4, cachesAfter},
    {"truncated in the old data", cut(all, oldData + 100), "", 4, old},
    {"truncated in the segment rows", cut(all, rows + 20), "", 4, old},
    {"truncated in the old tables", cut(all, all.size() - 1), "", 4, old},
    {"old data beyond the file", withWord(all, 108, get32(all, 108) + 4096), "", 4, old},
    {"perm data beyond the file", withWord(all, 188, (uint32_t)all.size()), "", 4, perm},
    {"perm data not in words", withWord(all, 188, get32(all, 188) + 1), "", 4, perm},
    {"old data near 2^32 bytes", withWord(all, 108, 0xFFFFFFF0), "", 4, heapFailure},
    {"large table near 2^32 bytes", withWord(all, 100, 0xFFFFFFF0), "", 4, heapFailure},
    {"eden factor near 2^32", withWord(all, 160, 0xFFFFFFFF), "", 4, heapFailure},
    {"headroom factor beyond the address space", withWord(all, 180, 0x7FFFFFFF), "", 4,
     "Fatal error: Can't allocate OldSpace Headroom\n"},
    {"headroom factor of 2^31", withWord(all, 180, 0x80000000), "", 4, "Fatal error: Can't allocate OldSpace Headroom\n"},
    {"old table near 2^32 bytes, summed with the data", withWord(withWord(all, 116, 0x80000004), 108, 0x80000000),
     "", 4, heapFailure},
    {"a body in no stored segment", withWord(all, withBody, gap), "", 2,
     "Fatal error: Bad oop contained in image\nCan't load image.\n"},
    {"a class in no stored segment", withWord(all, withBody + 4, gap & ~3u), "", 2,
     "Fatal error: Bad oop contained in image\n"},
    {"promote with perm present", all, " -l promote", 9, "Fatal error: Unable to promote objects from OldSpace to PermSpace\n"},
  };
  runBadImages(cases, false);
  runBadImages(cases, true);
}

namespace {

// File offsets of a single-segment kit image: the old data and the old table.
struct OldOffsets {
  uint32_t data, table;
};

// Adds the sizes of what is stored ahead of the old data. The table directly follows the data only
// when there is a single old segment; with more, the segment rows lie between them and this result
// would be wrong.
OldOffsets oldOffsets(const Bytes &b) {
  uint32_t data = 512 + get32(b, 188) + get32(b, 196) + get32(b, 84) + get32(b, 92) + get32(b, 100) + get32(b, 212) +
                  get32(b, 220);
  return {data, data + get32(b, 108)};
}

// The file offset of a table entry, and of an address in old data.
uint32_t entryAt(const Bytes &b, uint32_t oop) { return oldOffsets(b).table + (oop - get32(b, 112)); }
// Header word 104 is the address of the first byte of old data. If it were 0x10000, address
// 0x10010 would map to 16 bytes into the data. An address below it wraps around, so the argument
// must lie in old data.
uint32_t dataAt(const Bytes &b, uint32_t address) { return oldOffsets(b).data + (address - get32(b, 104)); }

}  // namespace

// Stored words the loader follows are checked before they are followed: the
// registry word, the count of known registry slots, body addresses and
// sizes, class words, pointer slots and the free lists.  Each leads to the
// same fatal report, never to a signal.
TEST(BadImages, WordsThatLeadNowhere) {
  Bytes plain = kit("");
  ASSERT_GT(plain.size(), 1024u);
  // Both oldOffsets and the two lookups built on it depend on this.
  ASSERT_EQ(0u, get32(plain, 120));   // one old segment
  uint32_t registry = get32(plain, 124);
  // Two steps lead to the registry's slots in the file: its table entry gives the body address in
  // the first word, and dataAt turns that into a file offset.
  uint32_t registryBody = dataAt(plain, get32(plain, entryAt(plain, registry)));
  // The table entry with the highest inline body.
  OldOffsets at = oldOffsets(plain);
  // The entry with the highest body is wanted because nothing inline lies after it, so enlarging
  // its size runs off the old data instead of into a neighbour.
  uint32_t last = 0, lastBody = 0;
  for (uint32_t e = at.table; e + 12 <= plain.size(); e += 12) {
    uint32_t code = get32(plain, e + 8) >> 16 & 0x7FF;
    // Entries without a class word and those whose size code is not an inline one are passed over.
    if (get32(plain, e + 4) && code && code < 2016 && get32(plain, e) > lastBody) {
      last = e;
      lastBody = get32(plain, e);
    }
  }
  ASSERT_NE(0u, last);
  uint32_t heads = dataAt(plain, get32(plain, 140));
  const std::string bad = "Fatal error: Bad oop contained in image\nCan't load image.\n";
  std::vector<BadImage> cases;
  for (uint32_t v : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, registry + 2, registryBody})
    cases.push_back({"registry word", withWord(plain, 124, v), "", 2, bad});
  for (uint32_t v : {0u, 1u, 2u, 39u}) cases.push_back({"known registry slots", withWord(plain, 128, v), "", 2, bad});
  cases.push_back({"a body not on a word", withWord(plain, last, lastBody + 2), "", 2, bad});
  // Clears the size code in bits 16 to 26 and puts in 2015, the highest inline code; the other
  // bits of the word keep their values.
  cases.push_back({"a body past the old data", withWord(plain, last + 8, (get32(plain, last + 8) & ~0x7FF0000u) | 2015u << 16),
                   "", 2, bad});
  // The first registry slot holds nil. This value and the next differ only in their low two bits,
  // which make one a pointer and the other a SmallInteger.
  cases.push_back({"nil an address in no space", withWord(plain, registryBody, 0x7FFFFFFC), "", 2, bad});
  cases.push_back({"nil a SmallInteger", withWord(plain, registryBody, 0x7FFFFFFF), "", 2, bad});
  cases.push_back({"a class word that is no class", withWord(plain, entryAt(plain, registry) + 4, 0x7FFFFFFF), "", 2, bad});
  // Slot 14, 56 bytes into the registry's body, holds a String. The class word then names a real
  // object, so checking the address alone would not catch it.
  cases.push_back({"a class word that is a String", withWord(plain, entryAt(plain, registry) + 4, get32(plain, registryBody + 4 * 14)),
                   "", 2, bad});
  cases.push_back({"a free-list tree outside old data", withWord(plain, heads + 20, 0x7FFFFFFC), "", 2, bad});
  // The list word is given the address of the block that contains it, so following the list leads
  // back to where it began.
  cases.push_back({"a free list that loops", withWord(plain, heads + 24, get32(plain, 140)), "", 2, bad});
  runBadImages(cases, false);
  // The same words of an image that moves at load.
  Bytes moving = kit("--perm --new --large 64 --segments 3");
  cases.clear();
  for (uint32_t v : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu})
    cases.push_back({"registry word of a moving image", withWord(moving, 124, v), "", 2, bad});
  for (uint32_t v : {0u, 2u, 39u}) cases.push_back({"known slots of a moving image", withWord(moving, 128, v), "", 2, bad});
  runBadImages(cases, false);
}

// With -v the header is read silently and the image's versions are shown.
TEST(BadImages, VersionOfAnImage) {
  std::string path = loadTempPath("version.im");
  writeBytes(path, kit(""));
  TqRunResult r = tqRun("cd " + tqTempDir() + " && " + engine() + " -v " + path);
  EXPECT_EQ(0, r.status) << r.err;
  // The kit's release bytes are "TQK1"; its writer's are 72, 47, 73, 0x90.
  EXPECT_NE(std::string::npos, r.err.find("VI   version: 84 minor: 81 release: 75 variant: 49\n")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("From version: 72 platform: 47 release: 73.10 flags: 0")) << r.err;
  // Format byte 40 set to 10 is the 64-bit image that the Headers test sees refused with status 3.
  // With -v it must still end with 0 and print nothing about 64 bits.
  writeBytes(path, withByte(kit(""), 40, 10));
  r = tqRun("cd " + tqTempDir() + " && " + engine() + " -v " + path);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(std::string::npos, r.err.find("64-bit")) << r.err;
  unlink(path.c_str());
}

TEST(BadImages, DamagedGzipBodies) {
  // The gzip member starts at offset 512, so 512 is its first magic byte and 515 its flag byte. A
  // cut at 517 leaves 5 of the 10 header bytes. The last 8 bytes are the CRC and then the length,
  // so changing size - 8 hits the first and size - 1 the second.
  Bytes good = kit("--gzip");
  ASSERT_GT(good.size(), 600u);
  std::string old = "Error: Can't initialize OldSpace\n" + readFailure;
  std::vector<BadImage> cases = {
    {"bad magic", withByte(good, 512, 0x1E), "", 4, "Error: compressed image data has incorrect header\nCan't load image.\n"},
    {"non-zero flag byte", withByte(good, 515, 0x08), "", 4, "Error: compressed image data has incorrect header\n"},
    {"body shorter than the gzip header", cut(good, 517), "", 4, "Error: compressed image data has incorrect header\n"},
    {"truncated deflate", cut(good, 512 + (good.size() - 512) / 2), "", 4, "Error: read past end of compressed image "},
    {"wrong CRC", withByte(good, good.size() - 8, good[good.size() - 8] ^ 1), "", 4,
     "Error: compressed image data is damaged\nCan't load image.\n"},
    {"wrong length", withByte(good, good.size() - 1, good[good.size() - 1] ^ 1), "", 4,
     "Error: compressed image data is damaged\n"},
    {"no trailer", cut(good, good.size() - 8), "", 4, "Error: compressed image data is damaged\n"},
  };
  runBadImages(cases, false);
  runBadImages(cases, true);
  // Every damaged body ends with the boot's fatal report after its message.
  cases.resize(1);
  cases[0].err = old;
  runBadImages(cases, false);
}

// Words of the body or the header changed at random (a fixed seed): the
// load either completes or ends with a report, never with a signal or a hang.
TEST(BadImages, CorruptedImagesNeverCrash) {
  Bytes good = kit("--new --large 64 --segments 2");
  ASSERT_GT(good.size(), 1024u);
  std::string path = loadTempPath("corrupt.im");
  uint32_t x = 12345;
  // The same seed gives the same sequence of changes in each run, so a failing word can be
  // reproduced.
  auto next = [&x] { return x = x * 1103515245u + 12345u; };
  for (int i = 0; i < 120; i++) {
    Bytes b = good;
    bool header = i % 3 == 0;
    // A third of the rounds change a header word at 56 to 56 + 4 * 42 = 224; the others change a
    // whole word of the body. Both stay inside the image.
    uint32_t at = header ? 56 + 4 * (next() % 43) : 512 + 4 * (next() % ((b.size() - 512) / 4));
    uint32_t word = get32(b, at);
    // Either replaces the word or flips one of its bits. A flip leaves a value close to the right
    // one, which can pass rough checks that a random word fails.
    put32(b, at, next() % 2 ? next() : word ^ (1u << (next() % 32)));
    writeBytes(path, b);
    TqChildResult r = tqRunChild([&] {
      resetEngineOptions();
      // A load that hangs is ended by SIGALRM after 20 seconds, so it counts as a signal as a
      // crash does. The exits with 1 and 4 below are orderly failures and pass.
      alarm(20);
      std::u16string name = utf8ToWide(path.c_str());
      if (!openImage(name.c_str(), true)) _exit(1);
      if (!mmInitSpaces()) _exit(4);
      mmBootAfterRead();
    });
    EXPECT_LT(r.status, 128) << (header ? "header" : "body") << " word at " << at << "\n" << r.err;
  }
  unlink(path.c_str());
}
