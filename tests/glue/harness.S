// A player of translated code for the glue tests: loads the registers of a
// HarnessRegs record (esp and ebp on a stack page) and jumps to a glue
// entry.  The capture entries, reached by the glue's returns and jumps,
// store every register, the flags and their own number in the output
// record and go back to the host stack of harnessRun.
        .text
        .globl  harnessRun
        .type   harnessRun, @function
// void harnessRun(const HarnessRegs *in, void (*target)(), HarnessRegs *out)
harnessRun:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    %esp, harnessHostEsp
        leal    -16384(%esp), %eax
        movl    %eax, glueCStackAnchor
        movl    %ebp, glueCStackAnchor+4
        movl    16(%ebp), %eax
        movl    %eax, harnessOut
        movl    12(%ebp), %eax
        movl    %eax, harnessTarget
        movl    8(%ebp), %eax
        movl    0(%eax), %ecx
        movl    %ecx, harnessInEax
        movl    4(%eax), %ebx
        movl    8(%eax), %ecx
        movl    12(%eax), %edx
        movl    16(%eax), %esi
        movl    20(%eax), %edi
        movl    24(%eax), %ebp
        movl    28(%eax), %esp
        movl    harnessInEax, %eax
        jmp     *harnessTarget

.macro CAPTURE k
        .globl  harnessCapture\k
        .type   harnessCapture\k, @function
harnessCapture\k:
        movl    %eax, harnessInEax
        movl    harnessOut, %eax
        movl    %ebx, 4(%eax)
        movl    %ecx, 8(%eax)
        movl    %edx, 12(%eax)
        movl    %esi, 16(%eax)
        movl    %edi, 20(%eax)
        movl    %ebp, 24(%eax)
        movl    %esp, 28(%eax)
        movl    harnessInEax, %ecx
        movl    %ecx, 0(%eax)
        pushfl
        popl    32(%eax)
        movl    $\k, 36(%eax)
        movl    harnessHostEsp, %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret
.endm
        CAPTURE 0
        CAPTURE 1
        CAPTURE 2
        CAPTURE 3

        .bss
        .p2align 2
harnessHostEsp: .long 0
harnessOut:     .long 0
harnessTarget:  .long 0
harnessInEax:   .long 0
        .section .note.GNU-stack,"",@progbits
