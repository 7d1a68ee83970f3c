// The send-site walkers: which linked sites of an nMethod go back to their
// send stub (the callee's selector in the immediate) for a selector flush,
// after blocks were freed, and for reclamation.
#include <gtest/gtest.h>
#include "tranHeap.h"
#include "tTranslate.h"
#include "tState.h"
#include "nmMap.h"
#include "glue.h"

namespace {

// Links a one-send caller to a callee, puts the callee or its class into the state a table row
// names, runs one walker over the caller and reads the outcome back from the machine code. The
// return address that firstSend takes from the caller's map locates the site for icBind and for
// both operand checks. Binding comes before the state changes, so that the walker meets a linked
// site.
NMethodHeader *header(uint32_t a) { return reinterpret_cast<NMethodHeader *>((uintptr_t)a); }
// Operands of code lie on no word boundary.
uint32_t word(uint32_t a) {
  uint32_t w;
  memcpy(&w, reinterpret_cast<const void *>((uintptr_t)a), 4);
  return w;
}

// Entries whose byte is MapEnd or above are passed over; the first one below it supplies the
// return address, and answering 1 ends the walk. Without such an entry the result is 0.
uint32_t firstSend(const NMethodHeader *nm) {
  uint32_t at = 0;
  nmMapWalk(nm, [](const NMMapEntry &e, void *data) {
    if (e.byte >= MapEnd) return 0;
    *static_cast<uint32_t *>(data) = e.position;
    return 1;
  }, &at);
  return at;
}

enum Walker { ToSelector, ToOtherSelector, ToFreed, ToAged, All };
enum Callee { Live, Freed, AgeZero, Unlinked, ClassUnmarked };

TEST(SendSites, WalkersUnlinkTheSitesTheyCondemn) {
  struct Row {
    const char *what;
    Walker walker;
    Callee callee;
    bool unlinked;
  } rows[] = {
    {"selector flush of the callee's selector", ToSelector, Live, true},
    {"selector flush of another selector", ToOtherSelector, Live, false},
    {"a freed callee", ToFreed, Freed, true},
    {"a live callee is not freed", ToFreed, Live, false},
    {"reclamation: a live callee of a marked class", ToAged, Live, false},
    {"reclamation: a callee of age 0", ToAged, AgeZero, true},
    {"reclamation: an UNLINKED callee", ToAged, Unlinked, true},
    {"reclamation: the expected class was not marked", ToAged, ClassUnmarked, true},
    {"every site", All, Live, true},
  };
  for (const Row &r : rows) {
    tranHeap.reset();
    TranHeap &h = tranHeap;
    oop foo = h.symbol("foo"), bar = h.symbol("bar");
    uint32_t caller = tTranslate(h.method({68, 112, 101}, 0, 0, {foo}, h.objectClass), 0, nullptr);
    uint32_t callee = tTranslate(h.method({96, 70, 101}, 0, 0, {}, h.objectClass), foo, nullptr);
    ASSERT_GE(caller, 5u);
    ASSERT_GE(callee, 5u);
    uint32_t site = firstSend(header(caller));
    icBind(site, h.objectClass, callee + entry);
    headerOf(h.objectClass)->flags |= FlagIsMarked;
    NMethodHeader *c = header(callee);
    // Age 1 and the mark on the class are the state in which reclamation keeps the link; each case
    // below except Live then changes one thing.
    c->flags = (c->flags & ~NMAgeMask) | (1u << NMAgeShift);
    switch (r.callee) {
    case Live: break;
    case Freed: nmFree(c); break;
    case AgeZero: c->flags &= ~NMAgeMask; break;
    case Unlinked: c->flags |= NMFlagUnlinked; break;
    case ClassUnmarked: headerOf(h.objectClass)->flags &= ~FlagIsMarked; break;
    }
    int changed = 0;
    switch (r.walker) {
    case ToSelector: changed = nmUnlinkSendsToSelector(header(caller), foo); break;
    case ToOtherSelector: changed = nmUnlinkSendsToSelector(header(caller), bar); break;
    case ToFreed: changed = nmUnlinkSendsToFreed(header(caller)); break;
    case ToAged: changed = nmUnlinkSendsToAged(header(caller)); break;
    case All: changed = nmUnlinkAllSends(header(caller)); break;
    }
    EXPECT_EQ(changed != 0, r.unlinked) << r.what;
    // The site is a 5-byte mov of an immediate and a 5-byte call, so the immediate starts 9 bytes
    // below the return address and the call's displacement 4 below.
    EXPECT_EQ(word(site - 9), r.unlinked ? foo : h.objectClass) << r.what;
    // A call's displacement counts from its return address, so their 32-bit sum is the target,
    // even when that lies lower.
    EXPECT_EQ(site + word(site - 4), r.unlinked ? (uint32_t)(uintptr_t)glueSend0 : callee + entry) << r.what;
  }
}

}  // namespace
