// Images written with every writer option pass the checker and read back,
// through the tests' own reader, into the object graph of the model.
#include <gtest/gtest.h>
#include <cstring>
#include <unistd.h>
#include <map>
#include "../../tools/imagekit/ikCheck.h"
#include "../../tools/imagekit/ikWrite.h"
#include "test_imageFixture.h"
#include "test_imageReader.h"
#include "tqtest.h"

namespace {

// The process id keeps test processes that run at the same time from writing the same file.
std::string tempPath(const std::string &name) {
  return tqTempPath("tq_kit2_") + std::to_string(getpid()) + "_" + name + ".im";
}

struct OptionCase {
  const char *name;
  IkWriteOptions options;
};

// Lets a table row hold finished options: the lambdas capture nothing, so they convert to the
// plain function pointer taken here.
IkWriteOptions with(void (*set)(IkWriteOptions &)) {
  IkWriteOptions o;
  set(o);
  return o;
}

// Builds a fresh fixture for each case, writes it to a file and looks at the result three ways:
// through the checker, through the graph comparison, and through direct tests of what the option
// should have changed. The expected values are derived from the options, so a new case needs only
// a new row.
TEST(ImageWrite, EveryOptionChecksAndReadsBack) {
  // The fixture's bodies of 3000 and 100 bytes lie on either side of the 2000 limit, so
  // largeBodies moves only the first. A fixedBodies limit of 50 takes in both, unless largeBodies
  // has claimed the big one.
  const OptionCase cases[] = {
    {"plain", {}},
    {"gzip", with([](IkWriteOptions &o) { o.gzip = true; })},
    {"perm", with([](IkWriteOptions &o) { o.perm = true; })},
    {"segments", with([](IkWriteOptions &o) { o.oldSegments = 3; })},
    {"new", with([](IkWriteOptions &o) { o.newObjects = true; })},
    {"large", with([](IkWriteOptions &o) { o.largeBodies = 2000; })},
    {"fixed", with([](IkWriteOptions &o) { o.fixedBodies = 50; })},
    {"largefixed", with([](IkWriteOptions &o) { o.largeBodies = 2000, o.fixedBodies = 50; })},
    {"foreign", with([](IkWriteOptions &o) { o.foreignByteOrder = true; })},
    {"promote", with([](IkWriteOptions &o) { o.loadPolicy = 1; })},
    {"demote", with([](IkWriteOptions &o) { o.loadPolicy = 2, o.perm = true; })},
    {"registry40", with([](IkWriteOptions &o) { o.registrySize = 40; })},
    {"registry100", with([](IkWriteOptions &o) { o.registrySize = 100; })},
    {"everything", with([](IkWriteOptions &o) {
       o.gzip = o.perm = o.newObjects = o.foreignByteOrder = true;
       o.oldSegments = 2, o.largeBodies = 2000, o.fixedBodies = 50, o.loadPolicy = 2, o.registrySize = 70;
     })},
  };
  for (const OptionCase &c : cases) {
    SCOPED_TRACE(c.name);
    ImageFixture f;
    buildImageFixture(f);
    std::string path = tempPath(c.name), error;
    ASSERT_TRUE(ikBuildImage(f.model, c.options, path, error)) << error;
    EXPECT_TRUE(ikCheckImageFile(path, error)) << error;
    ReadImage img;
    ASSERT_TRUE(readImageFile(path, img, error)) << error;
    std::map<IkOop, uint32_t> pairs;
    EXPECT_EQ(compareGraph(f.model, img, pairs), "");
    EXPECT_EQ(img.objects.size(), f.model.objects.size());

    const IkWriteOptions &o = c.options;
    EXPECT_EQ(img.header[43], o.gzip ? 1 : 0);
    EXPECT_EQ(img.header[44] & 1, o.foreignByteOrder ? 0 : 1);
    EXPECT_EQ(img.header[42], o.loadPolicy);
    // The header stores the number of segments less one, so a single segment reads as 0.
    EXPECT_EQ(img.field(120), o.oldSegments - 1);
    EXPECT_EQ(img.at(img.field(124)).slots.size(), o.registrySize);
    EXPECT_EQ(img.field(128), 64u);
    // Perm objects are exactly the compiled ones, and marked.
    uint32_t perm = 0, permCompiled = 0;
    // Walks the pairs rather than the image's objects, because the role is known only to the model
    // object.
    for (auto &e : pairs) {
      const ReadObject &r = img.at(e.second);
      if (r.space == 'p') {
        perm++;
        EXPECT_TRUE(r.flags & (1u << 29));
        permCompiled += ikObject(f.model, e.first).role == IkRoleCompiled;
      } else if (r.space == 'o') {
        EXPECT_FALSE(r.flags & (1u << 29));
      }
    }
    EXPECT_EQ(perm, permCompiled);
    // Keeps the equality above from passing on 0 == 0 when perm space was asked for but left
    // empty.
    EXPECT_EQ(perm > 0, o.perm);
    // Saved new objects: the process's objects, listed referrers in the Rt.
    const ReadObject &scheduler = img.at(img.registrySlot(3));
    const ReadObject &process = img.at(scheduler.slots[1]);
    EXPECT_EQ(process.space, o.newObjects ? 'n' : 'o');
    const ReadObject &rt = img.at(img.registrySlot(31));
    if (o.newObjects) {
      EXPECT_GT(img.field(84), 0u);
      // The scheduler is old and its slot 1 refers to the new process, so it has to be listed. Bit
      // 28 of its flags goes with that entry.
      EXPECT_EQ(rt.slots[0], scheduler.address);
      EXPECT_TRUE(scheduler.flags & (1u << 28));
      EXPECT_EQ(process.flags & ((1u << 29) | (1u << 28) | (1u << 15)), 0u);
    } else {
      EXPECT_EQ(img.field(84), 0u);
      EXPECT_FALSE(scheduler.flags & (1u << 28));
    }
    EXPECT_EQ(rt.slots.size(), 1024u);
    // Slot 0 is taken by the scheduler when new objects are saved, so the search for stray entries
    // then starts at 1.
    for (size_t i = o.newObjects ? 1 : 0; i < rt.slots.size(); i++) ASSERT_EQ(rt.slots[i], 0u);
    // Bodies in large and fixed space.
    const ReadObject &big = img.at(pairs.at(f.bigBytes));
    const ReadObject &medium = img.at(pairs.at(f.mediumString));
    // A size code is the byte size itself up to 2015, which is why the 100-byte string reads as
    // 100 in the ordinary case. The 3000-byte array does not fit and gets 2016, or the code of the
    // space its body went to; large space is asked first.
    EXPECT_EQ(big.sizeCode(), o.largeBodies ? 2017u : o.fixedBodies ? 2018u : 2016u);
    EXPECT_EQ(medium.sizeCode(), o.fixedBodies ? 2018u : 100u);
    EXPECT_EQ(img.field(92) > 0, o.largeBodies != 0);
    EXPECT_EQ(img.field(212) > 0, o.fixedBodies != 0);
    // Chunk descriptors {prev, next, owner, body, size}: the owner's body
    // follows the chunk's size word; a fixed table starts with its count.
    auto owns = [&](uint32_t table, uint32_t bytes, const ReadObject &o, uint32_t words) {
      // Descriptors are five words, or 20 bytes, apart. The first one that names the owner decides
      // the answer, and a table without the owner gives false.
      for (uint32_t d = table; d < table + bytes; d += 20)
        if (img.words.at(d + 8) == o.address)
          return img.words.at(d + 12) + 4 == o.dataPtr && img.words.at(d + 16) == words &&
                 img.words.at(img.words.at(d + 12)) == o.bytes.size();
      return false;
    };
    // 3000 bytes fill 750 words, and the size word in front makes 751.
    if (o.largeBodies) EXPECT_TRUE(owns(img.field(96), img.field(100), big, (3000 + 3) / 4 + 1));
    if (o.fixedBodies) {
      // Fixed chunks round up differently: 100 + 5 over 4 gives 26, and the size word makes 27,
      // one more than the large-space sum would give.
      EXPECT_TRUE(owns(img.field(216), img.field(220), medium, (100 + 5) / 4 + 1));
      // The count sits where the first descriptor would have its owner, as a tagged integer n * 4
      // + 3. A table of 60 bytes has three descriptors, so the word is (3 + 1) * 4 + 3 = 19.
      EXPECT_EQ(img.words.at(img.field(216) + 8), (img.field(220) / 20 + 1) * 4 + 3);
    }
    remove(path.c_str());
  }
}

// Values computed independently with Python (gen_image_refs.py beside this file).
TEST(ImageWrite, HashesFollowTheSeedRule) {
  // The rows overlap on purpose of the rule: seed 12518 gives 6259 and goes on with 10125 and
  // 3866, just as seed 6259 begins. Each hash is thus the seed of the next.
  const struct {
    uint32_t seed;
    uint32_t first[3];
  } cases[] = {
    {1, {10126, 3867, 13992}},
    {6259, {10125, 3866, 13991}},
    {12518, {6259, 10125, 3866}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.seed);
    ImageFixture f;
    // The count must be at least 64, since the selectors of a smaller dictionary get no hash and
    // would all read 0.
    buildImageFixture(f, 70);
    IkWriteOptions o;
    o.hashSeed = c.seed;
    std::string error;
    ASSERT_TRUE(ikFinishModel(f.model, o, error)) << error;
    // Object's 70 selectors get hashes in definition order: m0, m1, m2.
    for (int i = 0; i < 3; i++)
      EXPECT_EQ(ikObject(f.model, f.model.symbols.at("m" + std::to_string(i))).hash, c.first[i]);
  }
}

// Covers both sides of the limit. With 63 pairs the keys have hash 0 and stay in definition order;
// from 64 on they have hashes and are ordered by them.
TEST(ImageWrite, DictionariesSortedFrom64Pairs) {
  const struct {
    int methods;
    bool sorted;
  } cases[] = {{63, false}, {64, true}, {70, true}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.methods);
    ImageFixture f;
    buildImageFixture(f, c.methods);
    std::vector<uint8_t> image;
    std::string error;
    IkWriteOptions o;
    ASSERT_TRUE(ikFinishModel(f.model, o, error)) << error;
    ASSERT_TRUE(ikLayoutImage(f.model, o, image, error)) << error;
    ASSERT_TRUE(ikCheckImage(image, error)) << error;
    ReadImage img;
    ASSERT_TRUE(readImageBytes(image, img, error)) << error;
    std::map<IkOop, uint32_t> pairs;
    ASSERT_EQ(compareGraph(f.model, img, pairs), "");
    // Slot 1 of a class is its method dictionary, which stores pairs flat with the key first: 63
    // methods make 126 slots, and key i is in slot 2 * i.
    const ReadObject &dict = img.at(img.at(pairs.at(f.objectClass)).slots[1]);
    ASSERT_EQ(dict.slots.size(), 2u * c.methods);
    // Starts below any hash, so that the first key passes even when its hash is 0.
    int previous = -1;
    bool ascending = true, inDefinitionOrder = true;
    for (int i = 0; i < c.methods; i++) {
      const ReadObject &key = img.at(dict.slots[2 * i]);
      // The hash is the low 14 bits of the flags.
      int hash = key.flags & 0x3FFF;
      EXPECT_EQ(hash != 0, c.sorted);
      ascending = ascending && hash >= previous;
      previous = hash;
      std::string text(key.bytes.begin(), key.bytes.end());
      inDefinitionOrder = inDefinitionOrder && text == "m" + std::to_string(i);
    }
    // Holds for the unsorted dictionary as well, because its hashes are all 0 and equal neighbours
    // count as ascending.
    EXPECT_TRUE(ascending);
    // Sorting must really have moved keys. With seed 1, for example, m0 draws 10126 and m1 draws
    // 3867, so m1 goes before m0.
    EXPECT_EQ(inDefinitionOrder, !c.sorted);
    // The seed written is the one after the last hash drawn.
    EXPECT_EQ(img.field(156), f.model.hashSeed);
  }
}

// Follows the chain the image starts from: registry slot 3 is the scheduler, its slot 1 the
// process, that one's slot 1 the context, and the context's slot 5 the stack. The graph comparison
// comes first because `pairs` is needed to find the start method and receiver in the image.
TEST(ImageWrite, FirstProcessIsSuspendedAtItsStart) {
  ImageFixture f;
  buildImageFixture(f);
  std::vector<uint8_t> image;
  std::string error;
  IkWriteOptions o;
  ASSERT_TRUE(ikFinishModel(f.model, o, error)) << error;
  ASSERT_TRUE(ikLayoutImage(f.model, o, image, error)) << error;
  ReadImage img;
  ASSERT_TRUE(readImageBytes(image, img, error)) << error;
  std::map<IkOop, uint32_t> pairs;
  ASSERT_EQ(compareGraph(f.model, img, pairs), "");
  uint32_t nil = img.registrySlot(0);
  const ReadObject &scheduler = img.at(img.registrySlot(3));
  const ReadObject &lists = img.at(scheduler.slots[0]);
  // Both slots of a list are nil when it is empty, so no process is waiting in one.
  for (uint32_t l : lists.slots) {
    EXPECT_EQ(img.at(l).slots[0], nil);
    EXPECT_EQ(img.at(l).slots[1], nil);
  }
  const ReadObject &process = img.at(scheduler.slots[1]);
  EXPECT_EQ(process.slots[0], nil);
  EXPECT_EQ(process.slots[3], nil);
  // Shifting by two drops the tag: priority 4 is stored as 4 * 4 + 3 = 19, and 19 >> 2 is 4. The
  // signed cast would let a negative value show as one and fail the lower bound.
  int32_t priority = (int32_t)process.slots[2] >> 2;
  EXPECT_GE(priority, 1);
  // The number of lists is the upper bound for the priority, so the test does not depend on a
  // fixed count.
  EXPECT_LE(priority, (int32_t)lists.slots.size());
  const ReadObject &ctx = img.at(process.slots[1]);
  EXPECT_EQ(ctx.klass, img.registrySlot(4));
  // Must stop the test on failure, since the lines below index up to slot 5.
  ASSERT_EQ(ctx.slots.size(), 6u);
  EXPECT_EQ(ctx.slots[0], pairs.at(f.model.startMethod));
  EXPECT_EQ(ctx.slots[1], 1u * 4 + 3);        // pc 1
  EXPECT_EQ(ctx.slots[2], nil);               // no sender
  EXPECT_EQ(ctx.slots[3], pairs.at(f.model.startReceiver));
  EXPECT_EQ(ctx.slots[4], 1u * 4 + 3);        // stackp: no arguments, one temporary
  const ReadObject &stack = img.at(ctx.slots[5]);
  EXPECT_EQ(stack.klass, img.registrySlot(12));
  EXPECT_EQ(stack.slots.size(), 12u);
  EXPECT_FALSE(stack.flags & (1u << 27));
  // Unused stack slots hold nil, not 0, including the one that stackp already counts as a
  // temporary.
  for (uint32_t s : stack.slots) EXPECT_EQ(s, nil);
}

// Uses default options, so the header is in native order and the reader has left it unchanged.
// That matters for the checksum, which is summed over the bytes as stored.
TEST(ImageWrite, HeaderFieldsAndFreeListHeads) {
  ImageFixture f;
  buildImageFixture(f);
  std::vector<uint8_t> image;
  std::string error;
  IkWriteOptions o;
  ASSERT_TRUE(ikFinishModel(f.model, o, error)) << error;
  ASSERT_TRUE(ikLayoutImage(f.model, o, image, error)) << error;
  ReadImage img;
  ASSERT_TRUE(readImageBytes(image, img, error)) << error;
  EXPECT_EQ(memcmp(img.header + 36, "ZOKA", 4), 0);
  EXPECT_EQ(img.header[40], 9);
  EXPECT_EQ(img.header[41], 4);
  EXPECT_EQ(img.field(200), 0xF6D10000u);
  EXPECT_EQ(img.header[411], 'D');
  // The text at 412 has its newline at index 66 and its terminator at 67. The strlen below adds
  // that no zero byte comes earlier.
  EXPECT_EQ(img.header[412 + 66], '\n');
  EXPECT_EQ(img.header[412 + 67], 0);
  EXPECT_EQ(strlen((const char *)img.header + 412), 67u);
  // The checksum by the header rule, summed here as two interleaved byte sums.
  uint32_t even = 0, odd = 0;
  // Bytes 508 to 511 hold the sum itself and are left out. Each half adds 254 bytes, at most 254 *
  // 255 = 64770, so the even sum cannot carry into the odd one in the upper 16 bits.
  for (int i = 0; i < 508; i += 2) even += img.header[i], odd += img.header[i + 1];
  EXPECT_EQ(img.field(508), even + odd * 65536u);
  // Stored bases: non-zero, in boot-block order.
  const uint32_t order[] = {76, 80, 184, 192, 88, 96, 208, 216, 104, 112};
  for (size_t i = 0; i < sizeof order / sizeof order[0]; i++) {
    EXPECT_NE(img.field(order[i]), 0u) << order[i];
    // Neighbouring bases may be equal, because a space without any bytes does not move the next
    // one on.
    if (i) EXPECT_LE(img.field(order[i - 1]), img.field(order[i])) << order[i];
  }
  // The free-list heads: a 70-word free tree chunk that is its own root.
  uint32_t heads = img.field(140);
  // The chunk's first word is its length in words as a tagged integer, 70 * 4 + 3 = 283.
  EXPECT_EQ(img.words.at(heads), 70u * 4 + 3);
  // Word 5 is the root and refers back to the chunk. The 64 words after it are the other heads,
  // all empty, and end the chunk: 5 + 1 + 64 = 70.
  EXPECT_EQ(img.words.at(heads + 20), heads);
  for (uint32_t k = 1; k <= 64; k++) EXPECT_EQ(img.words.at(heads + 20 + 4 * k), 0u);
  EXPECT_EQ(img.field(148), 1u);
  EXPECT_EQ(img.field(152), 70u);
  // The chunk takes the last 280 bytes (70 words) of the old data.
  EXPECT_EQ(heads + 280, img.field(104) + img.field(108));
}

// Writes the same fixture in both orders. The graph comparison shows that the values read back
// alike, and the stored words of the Double then show that the two images really differ.
TEST(ImageWrite, ForeignOrderKeepsByteObjectValues) {
  for (bool foreign : {false, true}) {
    SCOPED_TRACE(foreign);
    ImageFixture f;
    buildImageFixture(f);
    std::vector<uint8_t> image;
    std::string error;
    IkWriteOptions o;
    o.foreignByteOrder = foreign;
    ASSERT_TRUE(ikFinishModel(f.model, o, error)) << error;
    ASSERT_TRUE(ikLayoutImage(f.model, o, image, error)) << error;
    ReadImage img;
    ASSERT_TRUE(readImageBytes(image, img, error)) << error;
    std::map<IkOop, uint32_t> pairs;
    ASSERT_EQ(compareGraph(f.model, img, pairs), "");
    // Stored words of the Double: its IEEE bits, high word first in a
    // foreign image (0x400921FB54442D18 is pi).
    const ReadObject &pi = img.at(pairs.at(f.pi));
    // The reader has already put each word in native order, so what differs here is only which
    // half of the Double comes first.
    uint32_t w0 = img.words.at(pi.dataPtr), w1 = img.words.at(pi.dataPtr + 4);
    if (foreign) {
      EXPECT_EQ(w0, 0x400921FBu);
      EXPECT_EQ(w1, 0x54442D18u);
    } else {
      EXPECT_EQ(w0, 0x54442D18u);
      EXPECT_EQ(w1, 0x400921FBu);
    }
  }
}

}  // namespace

namespace {

// Each row spoils one thing in an otherwise complete fixture and expects finishing to fail with a
// message that names it. The second half covers a repeated finish and the options that only layout
// tests.
TEST(ImageWrite, RefusesIncompleteModels) {
  const struct {
    const char *name;
    void (*change)(ImageFixture &, IkWriteOptions &);
    const char *message;
  } cases[] = {
    {"registry slot", [](ImageFixture &f, IkWriteOptions &) { f.model.registry[13] = IkNil; },
     "registry slot 13 (Semaphore) is not set"},
    {"start method", [](ImageFixture &f, IkWriteOptions &) { f.model.startMethod = IkNil; },
     "the model has no start method"},
    {"start method arguments",
     [](ImageFixture &f, IkWriteOptions &) {
       // Slot 0 of a method refers to its byte header, so replacing those bytes changes what the
       // method declares without touching its other slots.
       ikObject(f.model, ikObject(f.model, f.model.startMethod).slots[0]).bytes = {0x04, 68, 101};
     },
     "the start method takes arguments"},
    {"method dictionary class",
     [](ImageFixture &f, IkWriteOptions &) { f.model.classByName.erase("MethodDictionary"); },
     "the class MethodDictionary is missing"},
    {"object without class", [](ImageFixture &f, IkWriteOptions &) { ikNewPointers(f.model, IkNil, 1); },
     "has no class"},
    {"small registry", [](ImageFixture &, IkWriteOptions &o) { o.registrySize = 39; },
     "the registry needs at least 40 slots"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each row, since the changes are not undone and an earlier one would hide
    // the next.
    ImageFixture f;
    buildImageFixture(f);
    IkWriteOptions o;
    c.change(f, o);
    std::string error;
    EXPECT_FALSE(ikFinishModel(f.model, o, error));
    // Searches for the text instead of comparing it whole, because some rows, such as "has no
    // class", give only part of the message.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  // Finishing twice, and layout options out of range.
  ImageFixture f;
  buildImageFixture(f);
  IkWriteOptions o;
  std::string error;
  ASSERT_TRUE(ikFinishModel(f.model, o, error)) << error;
  // The refused second call leaves the model finished, so the layout calls below can still use it.
  EXPECT_FALSE(ikFinishModel(f.model, o, error));
  EXPECT_EQ(error, "the model is already finished");
  std::vector<uint8_t> image;
  o.loadPolicy = 3;
  EXPECT_FALSE(ikLayoutImage(f.model, o, image, error));
  EXPECT_EQ(error, "load policy must be 0, 1 or 2");
  // Puts the policy back in range, so that the segment count is the only bad option left.
  o.loadPolicy = 0;
  // One above the upper limit of 64.
  o.oldSegments = 65;
  EXPECT_FALSE(ikLayoutImage(f.model, o, image, error));
  EXPECT_EQ(error, "the number of old segments must be 1 to 64");
}

}  // namespace
