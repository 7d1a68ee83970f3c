// The code-cache verifier: nothing that can run or be looked up leads to a
// freed or moved block.  Checks the zone's state and every block header,
// every linked send site, every case of every PIC, every frame, the lookup
// cache, the hash chains and the new-reference list.
#pragma once
#include <cstdint>

enum NMVerifyFault {
  NMVerifySound = 0,
  NMVerifyZoneState,     // pointers of the zone out of order
  NMVerifyTiling,        // blocks that do not tile [bottom, free), or a wrong hole count
  NMVerifyHeader,        // a used block's header or first code word
  NMVerifySendSite,      // a linked site whose target is no live entry
  NMVerifyPicCase,       // a PIC case, MNU word or own address that is wrong
  NMVerifyFrame,         // a frame whose nMethod or resume address is no live code
  NMVerifyLookupCache,   // an entry holding no live nMethod
  NMVerifyHashChain,     // a chain holding a dead, misplaced or looping block
  NMVerifyNewRefList,    // a list entry that is no live block with a new reference
};

// Debugging bit of -o: the verifier runs after every code-cache event
// (reclamation, scavenge, freeing condemned code, flushes) and a fault is a
// fatal internal error.
const uint64_t NMDebugVerifyCodeCache = 1ull << 33;

// The first fault, 0 when the cache is sound; its description stays in nmVerifyReport.
NMVerifyFault nmVerifyCodeCache();
extern char nmVerifyReport[256];
// With the debugging bit set: verifies, and reports a fault naming the event.
void nmVerifyIfAsked(const char *event);
