// The external-call primitives: ExternalMethods (395), explicit calls
// (337), user-primitive calls (375, 394), the layer's set-up (334, 336),
// the result objects made before a call, and the unlinked-call message.
#pragma once
#include <cstdint>
#include "mmObject.h"

// Index of the first call-descriptor variable of an ExternalMethod and of
// the function variable of a user-primitive method; -1 until set.
extern int32_t externalMethodInstVarOffset;
extern int32_t userPrimitiveMethodInstVarOffset;
// Registry slot of the unlinked-call selector, -1 until primitive 334.
extern int32_t unlinkedCallSelectorIndex;

// Registers the engine variables of the layer, then its primitives (the C
// memory, COM and handle-table ones among them).
void registerExternalCallPrimitives();

// The object a call's result goes into, made before the call by the result
// code: a Float, a Double, an instance of klass for pointers and
// structures (a structure's with a byte object of resultSize), else nil.
// 0 when memory runs out; 1 when klass cannot make such an instance.
oop callOutPreallocate(uint32_t resultCode, oop klass, oop slot1, uint32_t resultSize);
// The CompiledMethod of the primitive being run.
oop primitiveMethod();
// Whether klass is a class of pointer instances with at least two named slots.
bool isPointerResultClass(oop klass);
// Clears the x87 exception flags a callee may have left.
inline void fpuClearExceptions() { __asm__ volatile("fnclex"); }

// Sends the unlinked-call message to method with the receiver and an Array
// of the arguments; its answer is the answer of the send.  Never returns.
[[noreturn]] void sendUnlinkedCall(oop method, oop receiver, oop *stackedArgs, uint32_t argCount);
// The answer of a finished call: pending interrupts are served first.
uint32_t callOutAnswer(oop result);
