// Reading and writing contexts as the image sees them: a married context's
// pc, sender, stackp and stack live in its frame.  ctxFetch and
// ctxStoreChecked (the glue's entries) take byte offsets; these take slot
// indexes.
#pragma once
#include <cstdint>
#include "mmObject.h"

oop ctxFetchNoMarry(oop context, uint32_t index);
oop ctxStore(oop context, oop value, uint32_t index);

// One step of an activation chain: a frame (fp, its context or 0 when
// unmarried) or a heap context (fp 0).  The chain ends at a context that is
// not an object, or nil.
struct CtxActivation {
  uint32_t fp;
  oop context;
};
CtxActivation ctxActivationOf(oop context);
CtxActivation ctxActivationNext(CtxActivation a);
bool ctxActivationEnded(CtxActivation a);
bool ctxActivationIs(CtxActivation a, oop context);
// A walk along a chain.  Heap contexts can be linked into a loop by the
// image: the walk ends where it would come round again.
struct CtxChain {
  CtxActivation at, mark;
  uint32_t steps, span;
};
inline CtxChain ctxChainFrom(CtxActivation a) { return {a, a, 0, 1}; }
inline bool ctxChainEnded(const CtxChain &c) { return ctxActivationEnded(c.at); }
void ctxChainStep(CtxChain &c);

// Whether the activation is marked for unwind (mask = the unwind bit) or
// for handle or unwind, by its nMethod or its method's header.
bool ctxActivationMarked(CtxActivation a, uint32_t frameFlags, uint32_t headerBits);
// The activation's context, marrying an unmarried frame.
oop ctxActivationContext(CtxActivation a);

void ctxRegisterPrimitives();
