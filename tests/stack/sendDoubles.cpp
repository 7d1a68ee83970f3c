// Translator doubles for the send tests: a lookup answered from a table,
// send-site binding recorded, and the entry offsets of the fake nMethods.
#include "sendDoubles.h"
#include "nmLookup.h"
#include "nmMap.h"
#include "nmHash.h"
#include "vmTranIface.h"
#include "vmFatal.h"

std::vector<LookupEntry> fakeLookups;
std::vector<BindRecord> fakeBinds;
uint32_t fakeLookupCount;

uint32_t entry = 30, entryNoCheck = 36, entryNonImm = 40, blockGlueEntry = 52;

uint32_t nmLookup(oop selector, oop klass) {
  fakeLookupCount++;
  for (LookupEntry &e : fakeLookups)
    if (e.selector == selector && e.klass == klass) {
      uint32_t r = e.results.front();
      if (e.results.size() > 1) e.results.erase(e.results.begin());
      return r;
    }
  return TranslateNotUnderstood;
}

void icBind(uint32_t returnAddress, oop klass, uint32_t target) { fakeBinds.push_back({returnAddress, klass, target}); }

NMethodHeader *nmLookupBlock(oop block, uint32_t numArgs) {
  for (LookupEntry &e : fakeLookups)
    if (e.selector == block && e.klass == smallIntegerOop((int32_t)numArgs))
      return reinterpret_cast<NMethodHeader *>((uintptr_t)e.results.front());
  return nullptr;
}

// The PIC routines the glue reaches: the send tests build no PICs, so a
// miss is a test failure and no doesNotUnderstand PIC is made.
extern "C" {
uint32_t dnuDispatchFromPIC(oop, oop, oop, uint32_t) { mmInternalError(__FILE__, __LINE__); }
uint32_t picMissMonomorphic(oop) { mmInternalError(__FILE__, __LINE__); }
uint32_t picMissClosed(oop, uint32_t) { mmInternalError(__FILE__, __LINE__); }
uint32_t picMegamorphicDispatch(oop, uint32_t) { mmInternalError(__FILE__, __LINE__); }
uint32_t icRelinkCaller(oop) { mmInternalError(__FILE__, __LINE__); }
}
uint32_t picNewMnuPic(oop, oop, uint32_t) { return TranslateNotUnderstood; }

// The scavenger's fractions primitive patches translated code when the
// eden limit moves; the stack tests never move it.
void txPatchEdenLimit() { mmInternalError(__FILE__, __LINE__); }
