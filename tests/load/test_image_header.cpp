// The header reader: every field from its offset, a foreign-order header,
// the flags, the load policy and the derived relocation bounds.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "exBanner.h"
#include "exImage.h"
#include "loadFiles.h"
#include "mmImage.h"
#include "tqchild.h"
#include "tqoptions.h"

namespace {

// Pairs a byte offset in the header with the ImageHeader member decoded from it. The pointer to
// member lets one table drive both the writing in distinctHeader and the checks after the decode,
// so a new word field needs only a new row.
struct Field {
  uint32_t offset;
  uint32_t ImageHeader::*member;
};

// Word 144 has no row here. distinctHeader fills it separately, and no member is compared with it.
const Field wordFields[] = {
  {56, &ImageHeader::edenReserveFactor}, {60, &ImageHeader::tenureFactor}, {64, &ImageHeader::largeSoftFactor},
  {76, &ImageHeader::survivorLow}, {80, &ImageHeader::pastStart}, {84, &ImageHeader::newBytes},
  {88, &ImageHeader::largeData}, {92, &ImageHeader::largeDataBytes}, {96, &ImageHeader::largeTable},
  {100, &ImageHeader::largeTableBytes}, {104, &ImageHeader::oldData}, {108, &ImageHeader::oldDataBytes},
  {112, &ImageHeader::oldTable}, {116, &ImageHeader::oldTableBytes}, {120, &ImageHeader::oldSegmentsLess1},
  {124, &ImageHeader::registry}, {128, &ImageHeader::knownSlots}, {132, &ImageHeader::freeHeaderList},
  {136, &ImageHeader::freeHeaderCount}, {140, &ImageHeader::freeListHeads}, {148, &ImageHeader::freeBlocks},
  {152, &ImageHeader::freeWords}, {156, &ImageHeader::hashSeed}, {160, &ImageHeader::edenFactor},
  {164, &ImageHeader::survivorFactor}, {168, &ImageHeader::largeFactor}, {172, &ImageHeader::stackFactor},
  {176, &ImageHeader::codeCacheFactor}, {180, &ImageHeader::headroomFactor}, {184, &ImageHeader::permData},
  {188, &ImageHeader::permDataBytes}, {192, &ImageHeader::permTable}, {196, &ImageHeader::permTableBytes},
  {200, &ImageHeader::kept200}, {204, &ImageHeader::permFreeChain}, {208, &ImageHeader::fixedData},
  {212, &ImageHeader::fixedDataBytes}, {216, &ImageHeader::fixedTable}, {220, &ImageHeader::fixedTableBytes},
  {224, &ImageHeader::fixedFactor},
};

// A value whose four bytes all differ, so a missed or extra swap shows.
uint32_t valueFor(uint32_t offset) { return 0x01020304u * (offset / 4) + 0x10203040u; }

// Builds a header in which each listed word has its own value, so a member read from a wrong
// offset shows. For offset 56 the value is 14 * 0x01020304 + 0x10203040 = 0x1E3C5A78. With foreign
// set the words are stored byte-swapped, yet must decode to the same values.
HeaderBuilder distinctHeader(bool foreign) {
  HeaderBuilder h;
  for (const Field &f : wordFields) h.word(f.offset, foreign ? __builtin_bswap32(valueFor(f.offset)) : valueFor(f.offset));
  h.word(144, 0xDEADBEEF);
  // Bit 0 of byte 44 tells the reader the byte order: 1 for its own, 0 for foreign. It must agree
  // with the swapping above, or the words decode reversed.
  h.byte(44, foreign ? 0 : 1);
  // Launcher, magic and version bytes are single bytes, so they are stored alike in both orders
  // and must come back unswapped.
  for (int i = 0; i < 36; i++) h.byte(i, (uint8_t)('a' + i % 26));
  h.byte(36, 'Z').byte(37, 'O').byte(38, 'K').byte(39, 'A');
  for (int i = 0; i < 4; i++) h.byte(68 + i, (uint8_t)(9 + i)).byte(72 + i, (uint8_t)(72 + i));
  const char herald[] = "An image of the tests";
  // sizeof counts the closing NUL, which the reader needs to accept the herald.
  for (size_t i = 0; i < sizeof herald; i++) h.byte(310 + i, (uint8_t)herald[i]);
  return h;
}

}  // namespace

TEST(ImageHeader, FieldsOfBothByteOrders) {
  for (bool foreign : {false, true}) {
    resetEngineOptions();
    HeaderBuilder h = distinctHeader(foreign);
    // The decode answers 1 for an accepted header and leaves its results in globals such as
    // imageHeader and heraldString, which the checks below read.
    ASSERT_EQ(1, mmDecodeImageHeader(h.b, true)) << foreign;
    for (const Field &f : wordFields) EXPECT_EQ(valueFor(f.offset), imageHeader.*f.member) << f.offset << " " << foreign;
    EXPECT_EQ(foreign, imageHeader.foreignByteOrder);
    EXPECT_EQ(0, memcmp(imageHeader.launcher, "abcdefghijklmnopqrstuvwxyzabcdefghij", 36));
    EXPECT_EQ(0, memcmp(imageHeader.magic, "ZOKA", 4));
    const uint8_t image[4] = {9, 10, 11, 12}, from[4] = {72, 73, 74, 75};
    EXPECT_EQ(0, memcmp(imageVersionBytes, image, 4));
    EXPECT_EQ(0, memcmp(imageFromVersionBytes, from, 4));
    EXPECT_STREQ("An image of the tests", heraldString);
    // distinctHeader leaves bytes 40 and 41 alone, so the 9 and 4 come from what HeaderBuilder
    // starts with.
    EXPECT_EQ(9, imageHeader.format);
    EXPECT_EQ(4, imageHeader.minor);
  }
  // The herald is global and would outlive this test, so it is emptied.
  heraldString[0] = 0;
}

// The herald is taken only as a text that ends within its 101 bytes and
// holds no control byte; anything else leaves it empty (the built-in banner).
TEST(ImageHeader, HeraldText) {
  // Fills bytes 310 to 409 exactly. Byte 410 then decides: 0 ends the longest herald that is
  // accepted, while 'x' leaves no NUL within the 101 bytes.
  std::string hundred(100, 'h');
  const struct {
    const char *title;
    std::string bytes;   // from byte 310; the rest of the 101 bytes stays 0
    bool nul101;         // byte 410 is not 0 either
    std::string herald;
  } cases[] = {
    {"text", "An image", false, "An image"},
    {"100 characters", hundred, false, hundred},
    {"empty", "", false, ""},
    {"no NUL in 101 bytes", hundred, true, ""},
    {"line feed", "two\nlines", false, ""},
    {"escape", "\x1b[2Jcleared", false, ""},
    {"DEL", "a\x7f", false, ""},
    {"tab", "a\tb", false, ""},
    {"bytes above 127", "Gr\xc3\xbc\xc3\x9f", false, "Gr\xc3\xbc\xc3\x9f"},
    {"control after the NUL", std::string("ok\0\x01", 4), false, "ok"},
  };
  for (const auto &c : cases) {
    resetEngineOptions();
    // A known old text makes the empty cases meaningful: a decode that rejected the herald but
    // left the buffer untouched would fail them.
    strcpy(heraldString, "before");
    HeaderBuilder h;
    // The length comes from the std::string, so the bytes after an embedded NUL are stored too. In
    // the last row that puts the control byte 1 at 313, behind the NUL at 312, where it must not
    // matter.
    for (size_t i = 0; i < c.bytes.size(); i++) h.byte(310 + i, (uint8_t)c.bytes[i]);
    if (c.nul101) h.byte(410, 'x');
    ASSERT_EQ(1, mmDecodeImageHeader(h.b, true)) << c.title;
    EXPECT_EQ(c.herald, std::string(heraldString)) << c.title;
  }
  heraldString[0] = 0;
}

// Covers members that are not plain copies of a stored word. permBase takes the perm address only
// if it is strictly above the old one, otherwise 0xFFFFFFFF; lowestPermOrLarge is the smaller of
// words 88 and 184. With minor 0 the stored fixed factor 3 is ignored in favour of 10000.
TEST(ImageHeader, SpecialValues) {
  struct Case {
    const char *title;
    HeaderBuilder header;
    uint32_t ImageHeader::*member;
    uint32_t expected;
  } cases[] = {
    {"seed 0 is read as 1", HeaderBuilder().word(156, 0), &ImageHeader::hashSeed, 1},
    {"seed kept", HeaderBuilder().word(156, 77), &ImageHeader::hashSeed, 77},
    {"fixed factor of minor 0", HeaderBuilder().byte(41, 0).word(224, 3), &ImageHeader::fixedFactor, 10000},
    {"fixed factor of minor 1", HeaderBuilder().byte(41, 1).word(224, 3), &ImageHeader::fixedFactor, 3},
    {"perm above old: a perm base", HeaderBuilder().word(104, 0x1000).word(184, 0x2000), &ImageHeader::permBase, 0x2000},
    {"perm below old: none", HeaderBuilder().word(104, 0x3000).word(184, 0x2000), &ImageHeader::permBase, 0xFFFFFFFF},
    {"perm equal to old: none", HeaderBuilder().word(104, 0x2000).word(184, 0x2000), &ImageHeader::permBase, 0xFFFFFFFF},
    {"lowest perm or large: perm", HeaderBuilder().word(88, 0x5000).word(184, 0x4000), &ImageHeader::lowestPermOrLarge, 0x4000},
    {"lowest perm or large: large", HeaderBuilder().word(88, 0x3000).word(184, 0x4000), &ImageHeader::lowestPermOrLarge, 0x3000},
  };
  for (Case &c : cases) {
    resetEngineOptions();
    ASSERT_EQ(1, mmDecodeImageHeader(c.header.b, true)) << c.title;
    EXPECT_EQ(c.expected, imageHeader.*c.member) << c.title;
  }
}

// The primitives end up on if either the option or bit 5 (0x20) of byte 44 is set, while
// ieeeImageFlag follows the bit alone. Bit 0 of byte 45 turns the herald off. In the last row 0xDF
// has all bits but bit 5 and 0xFE all but bit 0, so neither flag counts as set.
TEST(ImageHeader, FlagBytes) {
  struct Case {
    uint8_t byte44, byte45;
    bool ieeeOption;
    bool ieee, imageFlag, herald;
    uint32_t show;
  } cases[] = {
    {0x01, 0, false, false, false, true, 1},
    {0x21, 0, false, true, true, true, 1},
    {0x01, 0, true, true, false, true, 1},
    {0x21, 0, true, true, true, true, 1},
    {0x01, 1, false, false, false, false, 0},
    {0xDF, 0xFE, false, false, false, true, 1},  // other bits are ignored
  };
  for (Case &c : cases) {
    resetEngineOptions();
    // Set between the reset and the decode, because the decode merges the image's flag into this
    // same global.
    IEEEFloatingPointPrimitives = c.ieeeOption;
    HeaderBuilder h;
    h.byte(44, c.byte44).byte(45, c.byte45);
    ASSERT_EQ(1, mmDecodeImageHeader(h.b, true));
    EXPECT_EQ(c.ieee, IEEEFloatingPointPrimitives) << (int)c.byte44;
    EXPECT_EQ(c.imageFlag, imageHeader.ieeeImageFlag) << (int)c.byte44;
    EXPECT_EQ(c.herald, heraldEnabled) << (int)c.byte45;
    EXPECT_EQ(c.show, showHerald) << (int)c.byte45;
  }
}

// The option text, when given, wins over byte 42: normal is 0, promote 1, demote 2. Each row with
// an option stores a different policy from the one expected, so a reader that ignored the option
// would fail.
TEST(ImageHeader, LoadPolicy) {
  struct Case {
    const WCHAR *option;
    uint8_t stored;
    uint8_t expected;
  } cases[] = {
    {nullptr, 0, 0}, {nullptr, 1, 1}, {nullptr, 2, 2},
    {u"normal", 2, 0}, {u"promote", 0, 1}, {u"demote", 1, 2},
  };
  for (Case &c : cases) {
    resetEngineOptions();
    loadPolicyText = c.option;
    HeaderBuilder h;
    h.byte(42, c.stored);
    ASSERT_EQ(1, mmDecodeImageHeader(h.b, true));
    EXPECT_EQ(c.expected, imageHeader.loadPolicy) << c.stored;
  }
}

// Refusals that return (the fatal ones end the process: see the engine runs).
TEST(ImageHeader, Compatibility) {
  // Format 9 passes with minor 0 and 4 but not 5. Format 137 is 9 with the top bit set, which
  // shows that the whole byte is compared. Without report a refusal still answers 0 but prints
  // nothing, and debug bit 0x40000 lets even 8.9 through silently.
  struct Case {
    uint8_t format, minor;
    uint64_t debugBits;
    bool report;
    int expected;
    std::string err;
  } cases[] = {
    {9, 0, 0, true, 1, ""},
    {9, 4, 0, true, 1, ""},
    {9, 5, 0, true, 0, "Error.\nYour image file is not compatible with the virtual machine."},
    {8, 4, 0, true, 0, "Error.\nYour image file is not compatible with the virtual machine."},
    {137, 4, 0, true, 0, "Error.\nYour image file is not compatible"},
    {10, 0, 0, true, 0, "Error: The VM is 32-bit but the image is 64-bit.\n"},
    {10, 0, 0, false, 0, ""},
    {8, 9, 0, false, 0, ""},
    {8, 9, 0x40000, true, 1, ""},
  };
  for (Case &c : cases) {
    // A child process lets the error output be captured for each row, and keeps the changed debug
    // options out of the other tests.
    TqChildResult r = tqRunChild([&] {
      resetEngineOptions();
      engineDebugOptions = c.debugBits;
      HeaderBuilder h;
      h.byte(40, c.format).byte(41, c.minor);
      // The child can hand back only an exit status, so the comparison is made there and 0 means
      // the answer matched.
      _exit(mmDecodeImageHeader(h.b, c.report) == c.expected ? 0 : 1);
    });
    EXPECT_EQ(0, r.status) << (int)c.format << "." << (int)c.minor;
    // An empty expectation demands no output whatever; otherwise the text need only occur
    // somewhere in it.
    if (c.err.empty()) EXPECT_EQ("", r.err) << (int)c.format;
    else EXPECT_NE(std::string::npos, r.err.find(c.err)) << (int)c.format << r.err;
  }
}

// The checksum rule, against values worked by hand: the sum of
// byte[i] + byte[i+1] * 65536 over even i below 508.
TEST(ImageHeader, Checksum) {
  // An even offset weighs 1 and an odd one 65536, so 0xFF at 507 gives 0xFF0000. Bytes 508 to 511
  // hold the stored sum itself and must not count.
  struct Case {
    uint32_t at;
    uint8_t value;
    uint32_t expected;
  } cases[] = {
    {0, 1, 1}, {1, 1, 65536}, {506, 0xFF, 0xFF}, {507, 0xFF, 0xFF0000}, {508, 0xFF, 0}, {511, 0xFF, 0},
  };
  for (Case &c : cases) {
    uint8_t b[512] = {};
    b[c.at] = c.value;
    EXPECT_EQ(c.expected, imageHeaderChecksum(b)) << c.at;
  }
  // The last four bytes are 0xFF as well, so counting them would add two terms. The sum,
  // 4244831490, is still below 2^32, and since every byte is at its maximum, no header can make it
  // wrap.
  uint8_t all[512];
  memset(all, 0xFF, sizeof all);
  // 254 terms of 255 + 255 * 65536 = 16711935, modulo 2^32.
  EXPECT_EQ((uint32_t)(254ull * 16711935ull), imageHeaderChecksum(all));
}
