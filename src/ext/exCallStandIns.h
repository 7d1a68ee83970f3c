// Stand-ins for routines of other layers that the C-call layer calls.  Each
// keeps its final name and signature; its owner replaces it.
#pragma once
#include <cstdint>
#include "hostTypes.h"
#include "mmObject.h"

struct CallOutStatus;

// The threaded call-out pool: a pooled thread's call block and record.
struct ThreadedCallBlock {
  ThreadedCallBlock *previous;   // the block of the enclosing callback, or null
  uint32_t thunk;
  uint32_t capacity;
  uint32_t function;
  uint32_t errorValue;
  uint8_t resultCode;
  uint32_t resultSize;
  uint32_t argumentBytes;
  uint8_t arguments[];           // afterwards the raw result
};
static_assert(__builtin_offsetof(ThreadedCallBlock, arguments) == 32, "argument bytes at 32");

struct tinfo {
  tinfo *next;
  uint32_t threadId;
  HANDLE threadHandle;
  HANDLE semaphore;
  uint8_t started, waiting, state, kind;
  uint32_t index;
  int32_t callOutCount;
  ThreadedCallBlock *block;
  uint32_t callInThunk;
  uint32_t callInStack;
};
// Releases a record's claim on its Process when it serves no call.
void clearProcessThreadEntries(tinfo *t);

// Stack pages: the two register-argument words of the current page.
extern oop stackPageArgWords[2];
// Primitive utilities: the registry slot of the C string class.
extern int32_t stringClassIndex;
bool inheritsFromAnyOf3(oop klass, oop a, oop b, oop c);
bool inheritsFromAnyOf4(oop klass, oop a, oop b, oop c, oop d);
// The first n characters of a string into buffer, unterminated; 0 on failure.
char *copyStringObjectToCBuffer(oop object, char *buffer, uint32_t n);
// The characters of a String of the C string class as UTF-16 into buffer
// (n + 1 characters), terminated; 0 on failure.
WCHAR *copyWideStringToCBuffer(oop object, WCHAR *buffer, uint32_t n);
// A new String of the C string class holding n bytes from address; 0 when
// address is null or allocation fails.
oop newStringFromBytes(const void *address, uint32_t n);
// The error object of a failed call's status record.
oop errorFromCallFailure(const CallOutStatus *status);
// Handle registry: id of a new (handle, type) entry, or 0; the id of the
// first matching entry, or 0; removal of the first matching entry.
uint32_t ntHandleRegister(uint32_t handle, uint32_t type);
uint32_t ntHandleId(uint32_t handle, uint32_t type);
void ntHandleUnregister(uint32_t handle, uint32_t type);
