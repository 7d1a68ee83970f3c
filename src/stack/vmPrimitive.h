// How a primitive handler answers, fails, or completes when it leaves the
// normal path.  Handlers run on the host stack while the register block of
// currentStack describes the call.
#pragma once
#include <cstdint>
#include "mmObject.h"
#include "nmCache.h"

// A failing handler answers this, given its error object and its own argument count.
uint32_t primFailCode(oop error, uint32_t nArgs);
// Completes a primitive that switches process or flushes the stack.
void primSetResult(oop result);
// As primSetResult, then serves pending interrupts; answers the word the handler returns.
uint32_t primSetResultAndPoll(oop result);
// As primSetResult, but the activation runs the primitive again when resumed.
void primSetResultAtRestart(oop value);
// Builds the frame of the primitive's method on currentStack, resuming at resumeAddress.
void primBuildFrame(NMethodHeader *nMethod, oop result, uint32_t resumeAddress);
[[noreturn]] void primFailFromContext(oop context, oop error);
extern "C" oop callPrimitiveFromNative(uint32_t entry);
// The first bytecode of a method, from its header (slot 0).
uint32_t methodFirstBytecode(oop method);
void ctxResumeAfterPrimitive(oop context);
void ctxStoreStackSlot(oop context, oop value, int failed);
oop ctxFetchStackTop(oop context);
