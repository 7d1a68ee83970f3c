// The stack zone: fixed 4096-byte pages on which translated code runs its
// frames.  currentStack is the page of the running activation; its header
// words numArgs..primErr are the register block of translated code.
#pragma once
#include <cstdint>
#include "glueOffsets.h"
#include "mmObject.h"

struct StackPage {
  uint32_t next;       // free chain or allocated ring
  uint32_t previous;   // allocated ring
  uint32_t sp;         // saved stack pointer of the top frame (word at sp = its resume address)
  uint32_t fp;         // frame pointer of the top frame; word 1023 when the page has none
  uint32_t realLim;    // lowest sp allowed at a limit check (word 557)
  uint32_t numArgs;    // argument count of the primitive in progress
  uint32_t receiver;   // non-zero exactly while a stub-entered primitive runs
  uint32_t arg[2];     // register arguments saved by a primitive stub
  uint32_t failAddr;   // where the primitive's method continues on failure
  uint32_t primErr;    // error object of a failing primitive
  uint32_t words[1013];
};
static_assert(sizeof(StackPage) == PAGE_BYTES, "stack page size");
static_assert(__builtin_offsetof(StackPage, sp) == PAGE_SP, "page sp");
static_assert(__builtin_offsetof(StackPage, fp) == PAGE_FP, "page fp");
static_assert(__builtin_offsetof(StackPage, realLim) == PAGE_REALLIM, "page realLim");
static_assert(__builtin_offsetof(StackPage, numArgs) == PAGE_NUMARGS, "page numArgs");
static_assert(__builtin_offsetof(StackPage, receiver) == PAGE_RECEIVER, "page receiver");
static_assert(__builtin_offsetof(StackPage, arg) == PAGE_ARG0, "page arg0");
static_assert(__builtin_offsetof(StackPage, failAddr) == PAGE_FAILADDR, "page failAddr");
static_assert(__builtin_offsetof(StackPage, primErr) == PAGE_PRIMERR, "page primErr");

// Word indexes of the page base and the limit.
enum : uint32_t {
  PageWords = 1024,
  PageRealLimWord = 557,
  PageRootReturnWord = 1019,   // root-return stub: return address of the bottom frame
  PageSenderWord = 1020,       // sender context of the bottom frame, or nil
  PageNMethodWord = 1021,      // nMethod of the bottom frame (refreshed by the return-pc walk)
  PageContextWord = 1022,      // context of the bottom frame, 0 when none
  PageBaseWord = 1023,         // 0: ends the frame chain
  PageVictimMaxBytes = 96,     // a page with at most this many bytes of frames is a cheap victim
  PageRelocateFloorBytes = 2592,  // stackMakeRoom never walks past a caller at or above this
};

inline uint32_t *pageWord(StackPage *page, uint32_t index) { return &reinterpret_cast<uint32_t *>(page)[index]; }
inline uint32_t pageAddr(StackPage *page, uint32_t index) { return (uint32_t)(uintptr_t)pageWord(page, index); }
inline uint32_t pageEnd(StackPage *page) { return (uint32_t)(uintptr_t)page + PAGE_BYTES; }
// A word of memory at any address: the words of frames, and the operands
// of translated code, which lie on no word boundary.
typedef uint32_t __attribute__((aligned(1))) MemWord;
inline MemWord &memWord(uint32_t address) { return *reinterpret_cast<MemWord *>((uintptr_t)address); }

extern "C" {
extern StackPage *currentStack;
extern uint32_t stackLimit;   // written by any thread (atomic stores), read by translated code
}
extern uint32_t stackZoneBase;
extern uint32_t stackZoneEnd;
extern uint32_t stackPageCount;
extern uint64_t pageStealCount;
// The sentinel of the allocated ring: {Newest, Oldest} in place of {next, previous}.
extern uint32_t stackRing[2];
extern uint32_t stackFreeChain;
extern StackPage *overflowPage;
extern uint32_t overflowCount;

inline StackPage *stackPageOf(uint32_t address) {
  return reinterpret_cast<StackPage *>((uintptr_t)(stackZoneBase + ((address - stackZoneBase) & ~(uint32_t)(PAGE_BYTES - 1))));
}
inline bool stackZoneHolds(uint32_t address) { return address >= stackZoneBase && address < stackZoneEnd; }
inline StackPage *stackNewest() { return stackRing[0] == (uint32_t)(uintptr_t)stackRing ? nullptr : reinterpret_cast<StackPage *>((uintptr_t)stackRing[0]); }
inline bool stackIsSentinel(uint32_t page) { return page == (uint32_t)(uintptr_t)stackRing; }

int stackZoneInitialize(void *memory, uint32_t pageCount);
void stackZoneResetPages();
StackPage *stackPageAllocate(int mayFail);
void stackPageFree(StackPage *page);
void stackPageMakeCurrent(StackPage *page);
void stackPageMakeSecondNewest(StackPage *page);
int stackPageFlushVictim();
void stackMakeRoom();
// Loads stackLimit from currentStack, poisoned again when interrupts are pending.
void stackLoadLimit();

// Root walks over every allocated page, Newest to Oldest.
void stackScavengeRoots();
void stackForEachOop(void (*fn)(oop));
void stackForEachSlot(void (*fn)(uint32_t address));
void stackForEachReturnPC(void (*fn)(uint32_t fp, uint32_t address));
