// Translated code on a real heap through the events that touch the code
// cache: a scavenge that moves or kills a literal the code embeds, the
// condemning of become and of the incremental mark, each followed by the
// heap verifier and the code-cache verifier; a PIC leading to freed code is
// freed with it.
#include "test_scavenge_fixture.h"
#include "nmHash.h"
#include "nmLookup.h"
#include "nmMap.h"
#include "nmPic.h"
#include "nmReclaim.h"
#include "nmVerify.h"
#include <cstring>

namespace scavengetest {
namespace {

struct CodeEvents : ScavengeFixture {
  oop methodClass = 0, klass = 0, selector = 0;

  void SetUp() override {
    ScavengeFixture::SetUp();
    codeCacheEmpty();   // the primitive harness's stand-in blocks are no code
    methodClass = heap->makeClass(heap->objectClass, FormatPointers | FormatIndexable | 2);
    klass = heap->makeClass(heap->objectClass, FormatPointers);
    selector = heap->oldBytes(heap->symbolClass, 5);
  }
  // An old method "^literal" of klass for selector.
  oop literalMethod(oop literal) {
    oop m = heap->oldObject(methodClass, 3);
    put(m, 0, smallIntegerOop((int32_t)(28u << 22 | 101u << 14 | 64u << 6)));
    put(m, 2, literal);
    oop dictionary = heap->oldObject(heap->arrayClass, 2);
    put(dictionary, 0, selector);
    put(dictionary, 1, m);
    put(klass, ClassMethodDictSlot, dictionary);
    return m;
  }
  // The literal word the code of nMethod embeds.
  static oop embedded(uint32_t nMethod) {
    oop found = 0;
    nmMapWalk(reinterpret_cast<NMethodHeader *>((uintptr_t)nMethod), [](const NMMapEntry &e, void *data) {
      if (e.byte == MapNewLit) memcpy(data, (const void *)(uintptr_t)(e.position - 4), 4);
      return 0;
    }, &found);
    return found;
  }
  static bool cached(uint32_t nMethod) {
    for (uint32_t e = 0; e < NMLookupCacheEntries; e++)
      if (nmLookupCacheEntries()[e].klass && nmLookupCacheEntries()[e].nMethod == nMethod) return true;
    return false;
  }
  void expectSound(const char *what) {
    EXPECT_TRUE(verifyHeap()) << what;
    EXPECT_EQ(nmVerifyCodeCache(), NMVerifySound) << what << ": " << nmVerifyReport;
  }
};

TEST_F(CodeEvents, EachEventLeavesNoCodeOrEntryBehind) {
  struct Row {
    const char *what;
    int event;       // 0 scavenge, 1 become, 2 incremental mark
    bool keep;       // the method keeps its literal (scavenge), the method is marked (mark)
    bool survives;
  } rows[] = {
    {"a scavenge moves the literal", 0, true, true},
    {"a scavenge kills the literal", 0, false, false},
    {"become of the literal", 1, true, false},
    {"a mark that reaches the method", 2, true, true},
    {"a mark that misses the method", 2, false, false},
  };
  for (const Row &row : rows) {
    SetUp();
    oop literal = newTagged(7);
    oop m = literalMethod(literal);
    uint32_t r = nmLookup(selector, klass);
    ASSERT_GE(r, 5u) << row.what;
    NMethodHeader *n = reinterpret_cast<NMethodHeader *>((uintptr_t)r);
    ASSERT_TRUE(n->flags & NMFlagHasNewRef) << row.what;
    ASSERT_EQ(embedded(r), literal) << row.what;
    // A closed PIC whose cases lead to that code: a subclass's receiver met
    // the method's class check.
    oop sub = heap->makeClass(klass, FormatPointers);
    uint32_t p = picNewClosed(heap->oldObject(sub, 0), n);
    ASSERT_GE(p, 5u) << row.what;
    NMethodHeader *pic = reinterpret_cast<NMethodHeader *>((uintptr_t)p);
    expectSound(row.what);
    if (row.event == 0) {
      if (!row.keep) put(m, 2, heap->nil);
      ASSERT_EQ(mmScavengeInterrupt(), 1);
    } else if (row.event == 1) {
      ASSERT_TRUE(nmInvalidateReferencing(literal)) << row.what;
      nmFlushNewRefs(true);
    } else {
      oop marked[] = {m, selector, klass, sub};
      for (oop o : marked)
        if (row.keep || o != m) headerOf(o)->flags |= FlagIsMarked;
      nmFlushNewRefs(nmSweepUnmarkedMethods());
      for (oop o : marked) headerOf(o)->flags &= ~FlagIsMarked;
    }
    EXPECT_EQ(n->usedSize != 0, row.survives) << row.what;
    EXPECT_EQ(pic->usedSize != 0, row.survives) << row.what << ": a PIC with a dead target goes with it";
    EXPECT_EQ(cached(r), row.survives) << row.what;
    if (row.survives && row.event == 0) {
      EXPECT_EQ(embedded(r), slot(m, 2)) << row.what << ": the code holds the moved literal";
    }
    expectSound(row.what);
    uint32_t again = nmLookup(selector, klass);
    EXPECT_GE(again, 5u) << row.what;
    expectSound(row.what);
  }
}

}  // namespace
}  // namespace scavengetest
