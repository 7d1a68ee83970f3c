// The marking phase of the incremental collector, as its state machine uses it.
#pragma once
#include <cstdint>
#include "mmObject.h"

// The marking lists (object lists; 0 when absent).
extern oop incMarkStack, incBigList, incWeakList, incEphemeronList;
extern oop incBigObject;
extern uint32_t incBigIndex;
extern int incAbortFlag, incDeferEphemerons, incOldRtScanDone;

// Creates the four lists; 0 (none left) when one cannot be made.
int incGCCreateLists();
// Frees the mark stack, the big list and the ephemeron list; forgets the big object.
void incGCFreeMarkingLists();
void incGCFreeWeakList();
// Greys the roots of a new cycle.
void incGCMarkRoots();

enum IncGCMarkResult { IncGCMarkPaused = 0, IncGCMarkDone = 1, IncGCMarkAborted = 2 };
IncGCMarkResult incGCMarkStep(int checkInterrupts, uint32_t objectBudget, uint32_t byteBudget);

// Pops the next oop; 0 when the list is empty.
oop incGCListPop(oop *list);
// Frees a list's segments, which marking may have marked.
void incGCFreeList(oop *list);
