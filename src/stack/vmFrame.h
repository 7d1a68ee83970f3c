// Frames of translated code and the contexts married to them.
//
// A frame, high to low: [pushed receiver and args 0..n-3 when n > 2], retpc
// (fp+4), saved fp (fp), thisContext (fp-4), nMethod with bit 0 = married
// (fp-8), receiver (fp-12), min(n,2) register args, temporaries, operand stack.
#pragma once
#include <cstdint>
#include "vmStack.h"
#include "nmCache.h"

// Context slots (MethodContext and BlockContext).
enum : uint32_t {
  CtxMethod = 0, CtxPc = 1, CtxSender = 2, CtxReceiver = 3, CtxStackp = 4, CtxStack = 5,
  CtxSlots = 6,
  CtxTagMethod = 19,     // SmallInteger 4 in a married context's class word
  CtxTagBlock = 23,      // SmallInteger 5
  CtxMinStackSlots = 12,
  NMFrameMarried = 1,    // bit 0 of a frame's nMethod word
};

inline NMethodHeader *frameNMethod(uint32_t fp) {
  return reinterpret_cast<NMethodHeader *>((uintptr_t)(memWord(fp + FRAME_NMETHOD) & ~3u));
}
inline bool frameIsMarried(uint32_t fp) { return (memWord(fp + FRAME_NMETHOD) & NMFrameMarried) != 0; }
inline uint32_t frameNumArgs(uint32_t fp) { return nmExtNumArgs(frameNMethod(fp)); }
// Address of the word that receives the frame's retpc after a pop (the
// caller's stack pointer after the frame's pushed words are dropped).
inline uint32_t framePopSlot(uint32_t fp) { uint32_t n = frameNumArgs(fp); return n > 2 ? fp + 4 * n : fp + 4; }
// First word above the pushed words of a frame: the stack top of its caller.
inline uint32_t frameCallerStackTop(uint32_t fp) { uint32_t n = frameNumArgs(fp); return n > 2 ? fp + 4 * (n + 1) : fp + 8; }
inline bool frameCallerIsBase(uint32_t fp) { return memWord(memWord(fp)) == 0; }

inline oop *ctxSlots(oop context) { return slotsOf(headerOf(context)); }

oop frameMarry(uint32_t fp, int mayFail);
oop frameFetchStack(uint32_t fp, uint32_t stackTop);
bool ctxIsMarried(oop context);
oop frameStabilize(StackPage *page, int widow);
bool stabilizeThisContext(oop context, int mayFail);
bool frameRelocate(uint32_t fp, int mayFail, int keepCurrent);
bool stackPageMarryAll(StackPage *page);
bool stackPageFlush(StackPage *page);
bool stackMarryAll();
bool stackFlushAll();
bool stackFlushOtherPages();
bool stackFramesOfMethod(oop method);

// Computed slots of a married context (the context-access routines read them).
oop frameComputedPc(uint32_t fp);
oop frameComputedSender(uint32_t fp);
oop frameComputedStackp(uint32_t fp);
// The resume address of the frame at fp (the word at sp for the top frame,
// else the retpc of the frame above it) and its stack top.
uint32_t frameResumeAddress(uint32_t fp);
uint32_t frameStackTop(uint32_t fp);
// The frame whose saved fp is fp on fp's page, or 0 when fp is the top frame.
uint32_t frameAbove(uint32_t fp);
