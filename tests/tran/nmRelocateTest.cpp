// Relocation of nMethods while the code cache is compacted: after their new
// places are computed and the code is moved, the calls out of each block,
// its own address, and the send sites linked to moved or freed blocks are
// right; the moved code runs.
#include <gtest/gtest.h>
#include <cstring>
#include "tranHeap.h"
#include "tranTestSupport.h"
#include "tTranslate.h"
#include "tState.h"
#include "nmMap.h"
#include "glue.h"
#include "vmStack.h"

extern "C" uint32_t tranCall(uint32_t entry, oop receiver, oop arg0, oop arg1, uint32_t stackTop);

namespace {

uint32_t addr(const void *p) { return (uint32_t)(uintptr_t)p; }
uint32_t glue(void (*f)()) { return (uint32_t)(uintptr_t)f; }
NMethodHeader *header(uint32_t a) { return reinterpret_cast<NMethodHeader *>((uintptr_t)a); }

alignas(16) uint8_t runStack[16 * 1024];

// The return address of the first send site in an nMethod's map.
uint32_t firstSend(const NMethodHeader *nm) {
  uint32_t at = 0;
  nmMapWalk(nm, [](const NMMapEntry &e, void *data) {
    if (e.byte >= MapEnd) return 0;
    *static_cast<uint32_t *>(data) = e.position;
    return 1;
  }, &at);
  return at;
}

const char *const anyClassCheck = "66f7c30300 75f2 3b542304 2e75eb";
const char *const framed0 = "55 89e5 83ec04 68 {abs:block} 3b25 {abs:stackLimit} 72cf";

std::string entries(const char *missCall) {
  return std::string("b8 {abs:abortSend0} ffd0 2b00 e8 {rel:") + missCall + "} 89db " + anyClassCheck + " ";
}

class Relocate : public ::testing::Test {
 protected:
  void SetUp() override {
    tranHeap.reset();
    stackLimit = 0;
  }
  TranHeap &h = tranHeap;

  uint32_t translate(const std::vector<uint8_t> &bytecodes, const std::vector<oop> &literals, oop selector) {
    uint32_t r = tTranslate(h.method(bytecodes, 0, 0, literals, h.objectClass), selector, nullptr);
    EXPECT_GE(r, 5u);
    return r;
  }

  void expectCode(const char *what, uint32_t nm, const std::string &text, std::map<std::string, uint32_t> names) {
    names["block"] = nm;
    names["glueSendSiteMiss"] = glue(glueSendSiteMiss);
    names["glueUnlinkedEntry"] = glue(glueUnlinkedEntry);
    names["glueSend0"] = glue(glueSend0);
    names["glueSend1"] = glue(glueSend1);
    names["glueThisContext"] = glue(glueThisContext);
    names["stackLimit"] = addr(&stackLimit);
    names["abortSend0"] = tStubs.abortSend[0];
    std::vector<uint8_t> expected = expandTemplate(text, nm + 20, names);
    std::vector<uint8_t> actual = codeOf(header(nm));
    ASSERT_GE(actual.size(), expected.size()) << what;
    EXPECT_EQ(hexString(actual.data(), actual.data() + expected.size()), hexString(expected)) << what;
  }
};

TEST_F(Relocate, MovedCodeCallsWhatItCalledBefore) {
  struct Row {
    const char *what;
    bool unlinkD;   // D is an UNLINKED nMethod when it is relocated
  } rows[] = {{"linked nMethods", false}, {"an unlinked nMethod among them", true}};
  for (const Row &row : rows) {
    SetUp();
    oop foo = h.symbol("foo"), bar = h.symbol("bar");
    oop receiver = h.allocate(h.objectClass, 4, true);
    slotsOf(headerOf(receiver))[0] = smallIntegerOop(21);
    // X and C become holes below A, B and D: A "^self foo" linked to B
    // "^iv0 + 1"; D "self bar. ^thisContext" linked to C.
    uint32_t x = translate({96}, {}, foo);
    uint32_t a = translate({68, 112, 101}, {foo}, 0);
    uint32_t c = translate({70, 101}, {}, bar);
    uint32_t b = translate({0, 200, 101}, {}, foo);
    uint32_t d = translate({68, 113, 102, 84, 101}, {foo, bar}, 0);
    ASSERT_TRUE(x < a && a < c && c < b && b < d);
    icBind(firstSend(header(a)), h.objectClass, b + entry);
    icBind(firstSend(header(d)), h.objectClass, c + entry);
    ASSERT_EQ(tranCall(a + entryNoCheck, receiver, 0, 0, addr(runStack + sizeof runStack)), smallIntegerOop(22));
    if (row.unlinkD) nmUnlink(header(d));
    uint32_t sizeX = header(x)->usedSize, sizeC = header(c)->usedSize, sizeA = header(a)->usedSize;
    uint32_t end = d + header(d)->usedSize;
    nmFree(header(x));
    nmFree(header(c));
    // new places, as compaction computes them into each first code word
    uint32_t firstWord = *reinterpret_cast<uint32_t *>((uintptr_t)(a + 20));
    uint32_t moved[3] = {a, b, d}, delta[3] = {0u - sizeX, 0u - sizeX - sizeC, 0u - sizeX - sizeC};
    for (int k = 0; k < 3; k++) memcpy((void *)(uintptr_t)(moved[k] + 20), &delta[k], 4);
    for (uint32_t m : moved) nmRelocate(header(m));
    // slide, and restore the first code words
    uint32_t a2 = x, b2 = x + sizeA, d2 = b2 + (d - b);
    memmove((void *)(uintptr_t)a2, (void *)(uintptr_t)a, sizeA);
    memmove((void *)(uintptr_t)b2, (void *)(uintptr_t)b, end - b);
    for (uint32_t m : {a2, b2, d2}) memcpy((void *)(uintptr_t)(m + 20), &firstWord, 4);
    nmZone.free = b2 + (end - b);

    std::map<std::string, uint32_t> names = {
      {"cls", h.objectClass}, {"Bentry", b2 + entry}, {"plus", h.specials[0]}, {"bar", bar}};
    expectCode(row.what, a2, entries("glueSendSiteMiss") + framed0 + " 53 8b5df4 ba {abs:cls} e8 {rel:Bentry} c9 c3",
               names);
    // the fast path falls through to the return; the slow path after it
    // undoes the add, sends + and jumps back
    std::string fast = entries("glueSendSiteMiss") + framed0 + " 53 8b55f4 8b12 8b1a f6c302 0f840e000000 83c304 0f8002000000";
    std::map<std::string, uint32_t> layout = names;
    layout["abortSend0"] = layout["glueSendSiteMiss"] = layout["block"] = layout["stackLimit"] = 0;
    names["Bcontinue"] = b2 + 20 + (uint32_t)expandTemplate(fast, b2 + 20, layout).size();
    expectCode(row.what, b2, fast + " c9 c3 83eb04 6a07 5e ba {abs:plus} e8 {rel:glueSend1} e9 {rel:Bcontinue}",
               names);
    // the site linked to the freed C is unlinked: the selector and the send stub again
    std::string dCode = entries(row.unlinkD ? "glueUnlinkedEntry" : "glueSendSiteMiss") + framed0 +
                        " 53 8b5df4 ba {abs:bar} e8 {rel:glueSend0} e8 {rel:glueThisContext} c9 c3";
    if (row.unlinkD) dCode.replace(dCode.find("55 89e5"), 7, "eb e9e5");
    expectCode(row.what, d2, dCode, names);
    EXPECT_EQ(tranCall(a2 + entryNoCheck, receiver, 0, 0, addr(runStack + sizeof runStack)), smallIntegerOop(22))
        << row.what;
  }
}

}  // namespace
