# Test harness: runs translated code on a stack of the test's own, and
# stands in for the send stubs with a C routine.
        .text
        .globl tranCall
# uint32_t tranCall(uint32_t entry, oop receiver, oop arg0, oop arg1, uint32_t stackTop)
tranCall:
        push %ebp
        push %ebx
        push %esi
        push %edi
        mov %esp, tranSavedEsp
        mov 20(%esp), %eax
        mov 24(%esp), %ebx
        mov 28(%esp), %esi
        mov 32(%esp), %edi
        mov 36(%esp), %esp
        call *%eax
        mov tranSavedEsp, %esp
        mov %ebx, %eax
        pop %edi
        pop %esi
        pop %ebx
        pop %ebp
        ret

# uint32_t tranCallFramed(uint32_t entry, oop receiver, uint32_t stackTop, uint32_t framePointer):
# the same with ebp set, so that the called frame's saved frame pointer is
# a stack page's base word.
        .globl tranCallFramed
tranCallFramed:
        push %ebp
        push %ebx
        push %esi
        push %edi
        mov %esp, tranSavedEsp
        mov 20(%esp), %eax
        mov 24(%esp), %ebx
        mov 32(%esp), %ebp
        mov 28(%esp), %esp
        call *%eax
        mov tranSavedEsp, %esp
        mov %ebx, %eax
        pop %edi
        pop %esi
        pop %ebx
        pop %ebp
        ret

# Send stubs for 0, 1 and 2 arguments: tranTestSend(receiver, selector, a0, a1, n)
        .macro SENDSTUB name, count
        .globl \name
\name:
        push %ebp
        mov %esp, %ebp
        and $-16, %esp
        sub $12, %esp
        push $\count
        push %edi
        push %esi
        push %edx
        push %ebx
        call tranTestSend
        mov %eax, %ebx
        mov %ebp, %esp
        pop %ebp
        ret
        .endm
        SENDSTUB tranSendStub0, 0
        SENDSTUB tranSendStub1, 1
        SENDSTUB tranSendStub2, 2

        .data
tranSavedEsp:
        .long 0
        .section .note.GNU-stack,"",@progbits
