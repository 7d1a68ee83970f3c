// How a primitive handler answers, fails, or completes when it leaves the
// normal path.
#pragma once
#include <cstdint>
#include "mmObject.h"

// A failing handler answers this, given its error object and its own argument count.
uint32_t primFailCode(oop error, uint32_t nArgs);
// Completes a primitive that switches process or flushes the stack.
void primSetResult(oop result);
// As primSetResult, then serves pending interrupts; answers the word the handler returns.
uint32_t primSetResultAndPoll(oop result);
void primSetResultAtRestart(oop value);
