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
// Whether the activation is marked for unwind (mask = the unwind bit) or
// for handle or unwind, by its nMethod or its method's header.
bool ctxActivationMarked(CtxActivation a, uint32_t frameFlags, uint32_t headerBits);
// The activation's context, marrying an unmarried frame.
oop ctxActivationContext(CtxActivation a);

void ctxRegisterPrimitives();
