// The machine half of a C call-out: the argument words go on the native
// stack and the function is called; both the caller-pops and the
// callee-pops conventions come back balanced.
#pragma once
#include <cstdint>

// What a C function leaves in the return registers.
struct NativeCallResult {
  uint32_t eax, edx;   // the 32-bit result, or the 64-bit one in edx:eax
  double st0;          // the floating-point result, when one was popped
};

// The exception that ended a call: its code and the faulting instruction.
struct NativeCallFault {
  uint32_t code, address;
};

// Copies bytes of area onto the native stack (16-byte aligned at the call),
// calls function and stores its registers; popsFloat pops st(0) into
// result->st0.  With catchFaults a structured exception of the callee is
// caught: the answer is then 0 and fault is filled; otherwise 1.  Without
// catchFaults the exception goes on to the handlers outside.
int ntCallNative(uint32_t function, const void *area, uint32_t bytes, int popsFloat, int catchFaults,
                 NativeCallResult *result, NativeCallFault *fault);
