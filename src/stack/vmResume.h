// Making a context the running activation again.
#pragma once
#include <cstdint>
#include "vmStack.h"
#include "nmCache.h"

// Declares the steps between a heap context and a running frame: its stack page, its native resume
// offset, the root return.
void resumeContext(oop context);
StackPage *ctxToFrame(oop context);
int32_t ctxNativeResumeOffset(oop context, int32_t pc, NMethodHeader *nMethod);
uint32_t nmTranslateWithRetry(oop method);
oop activeContext();
extern "C" uint32_t rootReturn();
extern oop pendingCannotReturnContext;
