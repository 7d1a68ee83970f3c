// What the run-time uses of the translator: lookup and translation of
// methods, pc mapping, and the fixed entry layout of every nMethod.
#pragma once
#include <cstdint>
#include "mmObject.h"
#include "nmCache.h"

// TranslateResult: an nMethod address (>= 5), or one of these.
enum : uint32_t { TranslateNotUnderstood = 1, TranslateNoRoom = 2, TranslateNotTranslatable = 3 };

NMethodHeader *nmFindForMethod(oop method, oop selector);
uint32_t nmTranslateMethod(oop method, oop selector);
int32_t tBytecodeToNativePC(oop method, int32_t pc);
// Primitive failure address -> its nMethod; restart and return points; body entry.
NMethodHeader *nmFromEntry(uint32_t failAddr);
uint32_t nmPrimRestartPoint(NMethodHeader *nMethod);
uint32_t nmPrimReturnPoint(NMethodHeader *nMethod);
uint32_t nmMapOffsetAt(NMethodHeader *nMethod);

// Entry layout constants, fixed once the first prologue is emitted.
extern uint32_t cannotResumeEntry;   // 20
extern uint32_t glueEntry;           // 50
extern uint32_t primitiveJumpSize;   // 6
// Where a bound send site enters: with the class check, without it, for a
// receiver known not to be immediate; and a block's glue entry.
extern uint32_t entry, entryNoCheck, entryNonImm, blockGlueEntry;

// The code profile's tick, from the profile signal on the engine thread:
// while profiling, counts the sample at pc.
void tProfileTick(uint32_t pc);

// Code-cache reclamation used by the translation retries: 1 when room was made.
int nmFlushForSpace();
int nmFlushZone();
