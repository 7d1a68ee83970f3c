// The machine half of a C call-out.
#include "ntcallout.h"
#include "hostSignal.h"

extern "C" void ntCallFunction(uint32_t function, const void *area, uint32_t bytes, int popsFloat,
                               NativeCallResult *result);

// The stack below the caller is probed page by page before the arguments
// are copied, since they may span more than one page; after the call the
// stack pointer comes back from the frame pointer, whoever popped what.
asm(R"(
  .text
  .globl ntCallFunction
  .type ntCallFunction, @function
ntCallFunction:
  pushl %ebp
  movl %esp, %ebp
  pushl %esi
  pushl %edi
  pushl %ebx
  movl %esp, %eax
  subl 16(%ebp), %eax
  andl $-16, %eax
  movl %esp, %edx
1:
  subl $4096, %edx
  cmpl %eax, %edx
  jb 2f
  orl $0, (%edx)
  jmp 1b
2:
  movl %eax, %esp
  movl %eax, %edi
  movl 12(%ebp), %esi
  movl 16(%ebp), %ecx
  cld
  rep movsb
  call *8(%ebp)
  movl 24(%ebp), %ecx
  movl %eax, (%ecx)
  movl %edx, 4(%ecx)
  cmpl $0, 20(%ebp)
  je 3f
  fstpl 8(%ecx)
3:
  leal -12(%ebp), %esp
  popl %ebx
  popl %edi
  popl %esi
  popl %ebp
  ret
  .size ntCallFunction, .-ntCallFunction
)");

int ntCallNative(uint32_t function, const void *area, uint32_t bytes, int popsFloat, int catchFaults,
                 NativeCallResult *result, NativeCallFault *fault) {
  if (!catchFaults) {
    ntCallFunction(function, area, bytes, popsFloat, result);
    return 1;
  }
  HostGuard guard;
  hostGuardPush(&guard, nullptr, nullptr);
  if (sigsetjmp(guard.jump, 1) == 0) {
    ntCallFunction(function, area, bytes, popsFloat, result);
    hostGuardPop(&guard);
    return 1;
  }
  // The callee may have left values on the x87 stack: empty it, keeping the
  // control word.
  uint16_t control;
  asm volatile("fnstcw %0" : "=m"(control));
  asm volatile("fninit");
  asm volatile("fldcw %0" : : "m"(control));
  fault->code = guard.record.ExceptionCode;
  fault->address = (uint32_t)(uintptr_t)guard.record.ExceptionAddress;
  return 0;
}
