// Messages sent from C: an engine routine on the engine thread sends a
// message to an image object and waits for the answer.  The message is
// wrapped in a C-message record whose handler runs as a nested activation
// on the Smalltalk stack while the C caller's native stack stays where it
// is; primitive 381 returns onto that stack.  Live call-ins form a stack;
// each cuts the fault-guard stack with a barrier, so a fault in its image
// code never reaches the guard of an outer call-out.
#pragma once
#include <cstdint>
#include "mmObject.h"

// Registry indices, -1 until set by primitives 380 and 383/1050.
extern int32_t cMessageClassIndex, cMessageSelectorIndex;
extern int32_t callbackReceiverIndex, callbackSelectorIndex, threadCallbackSelectorIndex, pumpSemaphoreIndex;
extern int32_t callbackProcessIndex;
// Named instance variables of the C-message class's superclass: the
// engine's variables of a record are B + 0 to B + 10.
extern uint32_t cMessageBase;

enum CMessageVar {
  CMessageReceiver = 0,
  CMessageFrame = 1,        // the callback frame while the handler runs, else nil
  CMessageInOut = 2,
  CMessageResume = 3,       // the context to resume, or a one-slot Array (idle)
  CMessageCallOut = 5,      // callOutResultObject of the call-out in progress
  CMessagePriority = 8,
  CMessageAlternative = 9,
  CMessageAnswer = 10,
  CMessageVars = 11,
};

// The answer (an oop); 0 off the engine thread; dflt when the message
// cannot be sent.  resultCell, when given, is copied in and out of B + 2.
oop sendMessageFromC(oop receiver, oop selector, oop arguments, oop *resultCell, oop dflt);
oop sendMessageWithArguments(oop receiver, oop selector, int32_t n, const oop *args, oop *resultCell, oop dflt);
oop sendMessageNoArguments(oop receiver, oop selector, oop *resultCell, oop dflt);
oop sendMessage1Argument(oop receiver, oop selector, oop a, oop *resultCell, oop dflt);
oop sendMessage2Arguments(oop receiver, oop selector, oop a, oop b, oop *resultCell, oop dflt);
oop sendMessage3Arguments(oop receiver, oop selector, oop a, oop b, oop c, oop *resultCell, oop dflt);
// The same with the selector as a C string (made a String of the C-string class).
oop sendMessageNamed(oop receiver, const char *selector, int32_t n, const oop *args, oop *resultCell, oop dflt);
oop sendMessageNamedNoArguments(oop receiver, const char *selector, oop *resultCell, oop dflt);
oop sendMessageNamed1Argument(oop receiver, const char *selector, oop a, oop *resultCell, oop dflt);
oop sendMessageNamed2Arguments(oop receiver, const char *selector, oop a, oop b, oop *resultCell, oop dflt);
oop sendMessageNamed3Arguments(oop receiver, const char *selector, oop a, oop b, oop c, oop *resultCell, oop dflt);

// For C primitives: leave with value (nil for 0, which fails the primitive
// with error 0), or fail with the SmallInteger code.  Neither returns.
[[noreturn]] void unwindCallback(oop value);
[[noreturn]] void signalCallFailure(int32_t code);

// The number of live call-ins (tests).
uint32_t callInDepth();

// Registers 370, 380, 381, 383 and 1050, then the pool's and the callback primitives.
void registerMessagePrimitives();
