// The heap verifier finds each kind of fault it is meant to find.
#include <gtest/gtest.h>
#include <functional>
#include "testHeap.h"
#include "mmVerify.h"
#include "mmSysOop.h"
#include "mmNewSpace.h"
#include "mmPerm.h"
#include "mmRemember.h"
#include "mmLarge.h"
#include "mmOld.h"
#include "mmObjectList.h"

namespace {

// Each case starts from a new heap that must verify first, so the failure demanded afterwards can
// be put down to the damage. Where a routine such as storeSlot would keep the records in step, the
// case writes the slot or flag directly.
TEST(HeapVerifier, FindsFaults) {
  struct { const char *what; std::function<void(TestHeap &)> corrupt; } cases[] = {
    {"old-to-new reference not remembered", [](TestHeap &h) {
       slotsOf(headerOf(h.oldObject(h.arrayClass, 1)))[0] = h.newObject(h.arrayClass, 1);
     }},
    {"inRt without an Rt entry", [](TestHeap &h) { headerOf(h.oldObject(h.arrayClass, 1))->flags |= FlagInRt; }},
    {"Rt entry without inRt", [](TestHeap &h) {
       oop o = h.oldObject(h.arrayClass, 1);
       storeSlot(o, 0, h.newObject(h.arrayClass, 1));
       // storeSlot has already made the Rt entry, so clearing the flag afterwards leaves the entry
       // without its mark.
       headerOf(o)->flags &= ~FlagInRt;
     }},
    {"perm-to-old reference outside the OldRt", [](TestHeap &h) {
       oop p = allocPermObject(h.permObject(h.arrayClass, 3), 0, 4, AllocPointers, smallIntegerOop(0));
       slotsOf(headerOf(p))[0] = h.oldObject(h.arrayClass, 1);
     }},
    {"unmarked perm object", [](TestHeap &h) { headerOf(h.permObject(h.arrayClass, 1))->flags &= ~FlagIsMarked; }},
    {"new-space walk passes its top", [](TestHeap &h) {
       // The 8-byte object now claims size code 40, so a walk that steps by object size overshoots
       // the allocation top.
       setSizeCode(headerOf(h.newBytes(h.byteArrayClass, 8)), 40);
     }},
    {"slot referring to a freed header", [](TestHeap &h) {
       oop a = h.oldObject(h.arrayClass, 1), b = h.oldObject(h.arrayClass, 1);
       slotsOf(headerOf(a))[0] = b;
       freeObject(b);
     }},
    {"slot referring to no header", [](TestHeap &h) { slotsOf(headerOf(h.oldObject(h.arrayClass, 1)))[0] = 0x1234; }},
    {"large body owned by another header", [](TestHeap &h) {
       oop a = allocLargeObject(h.byteArrayClass, 3000, AllocBytes, 0);
       oop b = allocLargeObject(h.byteArrayClass, 3000, AllocBytes, 0);
       // Both headers now point at a's body, which may belong to one header only.
       headerOf(b)->dataPtr = headerOf(a)->dataPtr;
     }},
    {"stale registry body pointer", [](TestHeap &h) { sysOops = sysOops + 1; }},
    {"Rt cursor past its end", [](TestHeap &h) { rtTop = rtEnd + 4; }},
    {"OldRt entry that is not a perm object", [](TestHeap &h) { objectListAppend(&oldRt, h.oldObject(h.arrayClass, 1)); }},
    {"OldRt ring broken", [](TestHeap &h) { objectListPrev(oldRt) = h.oldBytes(h.byteArrayClass, 4012); }},
  };
  for (auto &c : cases) {
    TestHeap heap;
    ASSERT_TRUE(verifyHeap());
    c.corrupt(heap);
    EXPECT_FALSE(verifyHeap()) << c.what;
    // sysOops is a global that outlives each TestHeap, and one case moves it on by an entry; the
    // refresh keeps that shift out of the next case.
    sysOopRefresh();
  }
}

}  // namespace
