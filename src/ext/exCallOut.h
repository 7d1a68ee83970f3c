// Calling a C function on the image's behalf: arguments marshalled by their
// C type codes, the result converted into an object.
#pragma once
#include <cstdint>
#include "exPrimUtil.h"
#include "mmObject.h"

// Codes of a CallOutStatus (the word read as an oop).  0: an argument could
// not be converted (value its 1-based position); otherwise -(4k + 1) for
// element k of the primitive error array.  A caught exception puts its code
// in value and the faulting instruction in value2.  The caller clears code
// and value before the call.
enum : int32_t {
  CallOutBadArgument = 0,
  CallOutNoMemory = -5,
  CallOutNoHostMemory = -9,
  CallOutFunctionFailed = -37,
  CallOutNoThread = -45,
  CallOutUnsupported = -49,
  CallOutBadFunction = -53,
  CallOutThreadLimit = -65,
  CallOutException = -69,
  CallOutNegativeStatus = -73,
  CallOutImmutable = -93,
};

enum : uint32_t {
  CallOutRefused = 1,       // flag bit 0
  CallOutThreaded = 64,     // flag bit 6
};

// The pre-allocated result object of the direct call in progress, 0 when none.
extern oop callOutResultObject;
// Registry indices (-1 until set) of the structure class, the four pointer
// classes and the memory-holder class.
extern int32_t callOutClassIndexes[6];
// Non-zero: a call-out catches the structured exceptions of its callee.
extern uint32_t catchExternalCallErrors;

// Marshals the arguments by the type descriptor (result code first, then one
// code per C argument), calls the function and converts its result.  With an
// interface, function is the raw address and interface is C argument 0.
// Answers the result, or 0 with status filled.  A threaded call (flag 64)
// answers the Semaphore on which the active Process waits for its result.
oop ntCallOut(int flags, oop interface, oop function, const uint8_t *typeDescriptor, int argCount,
              int registerArgCount, oop *stackedArgs, int structArgBytes, int resultSize, CallOutStatus *status);

// Smalltalk argument j of a call: the earlier ones lie on the Smalltalk
// stack (stackedArgs[k], the first at the highest index), the last
// registerArgCount in the page's register-argument words.
oop callOutArgument(int j, int argCount, int registerArgCount, oop *stackedArgs);

struct tinfo;
// On a pooled thread: calls the function of the record's block with the
// block's argument bytes and stores the raw result and the error value
// into the block.  A caught fault leaves its code and address there and
// marks the block faulted.
void ntThreadedCall(tinfo *t);
// On the engine thread: the object of a finished threaded call's raw
// result, stored into resultObject where the code wants one; 0 with status
// filled when the call failed (a faulted call with its code and address).
oop ntConvertResult(tinfo *t, CallOutStatus *status, oop resultObject);

// The C value of an address-like argument by the pointer rules (byteRules:
// those of code 19).  1 converted, 0 bad argument, CallOutImmutable when it
// would pass the body of an immutable object.
int32_t callOutPointerValue(oop value, bool byteRules, uint32_t *out);
// The same for a value stored into C memory, which outlives the call: a
// body handed over (a byte object's or a memory holder's) is first moved
// to fixed space.  0 when it cannot be moved, or when a String would need
// a terminated copy.
int32_t callOutStoredPointerValue(oop value, uint32_t *out);
