// The glue between translated code and the engine's routines.
//
// Translated code runs on the Smalltalk stack (currentStack) with ebx the
// receiver or result, esi and edi the register arguments, edx the selector,
// class, handler or error object, ecx a count.  A call-out parks esp and ebp
// in currentStack, switches esp to the host-stack anchor aligned to 16 at the
// call, and calls the engine routine (cdecl, through glueCalls).  Reloading
// takes esp and ebp back from currentStack, which the routine may have
// changed; eax is then currentStack.  The direction flag is never set and
// %gs is never touched.
#include "glueOffsets.h"

        .section .text.tqglue,"ax",@progbits

// Parks the Smalltalk registers and switches to the host stack, aligned so
// that esp is a multiple of 16 after nargs words are pushed.
.macro PARK nargs
        movl    currentStack, %eax
        movl    %esp, PAGE_SP(%eax)
        movl    %ebp, PAGE_FP(%eax)
        HOST    \nargs
.endm

.macro HOST nargs
        movl    glueCStackAnchor+ANCHOR_SP, %esp
        andl    $-16, %esp
.if ((\nargs * 4) % 16)
        subl    $(16 - ((\nargs * 4) % 16)), %esp
.endif
.endm

.macro RELOAD
        movl    currentStack, %eax
        movl    PAGE_SP(%eax), %esp
        movl    PAGE_FP(%eax), %ebp
.endm

.macro CALLOUT slot
        call    *glueCalls+\slot
.endm

.macro STUB name
        .p2align 2, 0x90
        .globl  \name
        .type   \name, @function
\name:
.endm

        .globl  glueAreaStart
        .type   glueAreaStart, @function
glueAreaStart:
        ret

// ---- Sends: routine(receiver, selector, n); reload and return into the
// continuation the routine pushed.
.macro SENDSTUB name, slot, n
STUB \name
        PARK    3
        pushl   $\n
        pushl   %edx
        pushl   %ebx
        CALLOUT \slot
        RELOAD
        ret
.endm

.macro SENDSTUBN name, slot
STUB \name
        PARK    3
        pushl   %ecx
        pushl   %edx
        pushl   %ebx
        CALLOUT \slot
        RELOAD
        ret
.endm

.macro SUPERSTUB name, n
STUB \name
        PARK    4
        pushl   $\n
        pushl   superSendClass
        pushl   %edx
        pushl   %ebx
        CALLOUT GC_SENDLINKSITESUPER
        RELOAD
        ret
.endm

        SENDSTUB  glueSend0, GC_SENDLINKSITE, 0
        SENDSTUB  glueSend1, GC_SENDLINKSITE, 1
        SENDSTUB  glueSend2, GC_SENDLINKSITE, 2
        SENDSTUB  glueSend3, GC_SENDLINKSITE, 3
        SENDSTUBN glueSendN, GC_SENDLINKSITE
        SENDSTUB  glueSendNoCheck0, GC_SENDLINKSITENOCHECK, 0
        SENDSTUB  glueSendNoCheck1, GC_SENDLINKSITENOCHECK, 1
        SENDSTUB  glueSendNoCheck2, GC_SENDLINKSITENOCHECK, 2
        SENDSTUB  glueSendNoCheck3, GC_SENDLINKSITENOCHECK, 3
        SENDSTUBN glueSendNoCheckN, GC_SENDLINKSITENOCHECK
        SENDSTUB  glueSendNonImm0, GC_SENDLINKSITENONIMM, 0
        SENDSTUB  glueSendNonImm1, GC_SENDLINKSITENONIMM, 1
        SENDSTUB  glueSendNonImm2, GC_SENDLINKSITENONIMM, 2
        SENDSTUB  glueSendNonImm3, GC_SENDLINKSITENONIMM, 3
        SENDSTUBN glueSendNonImmN, GC_SENDLINKSITENONIMM
        SUPERSTUB glueSendSuper0, 0
        SUPERSTUB glueSendSuper1, 1
        SUPERSTUB glueSendSuper2, 2
        SUPERSTUB glueSendSuper3, 3

STUB glueSendSuperN
        PARK    4
        pushl   %ecx
        pushl   superSendClass
        pushl   %edx
        pushl   %ebx
        CALLOUT GC_SENDLINKSITESUPER
        RELOAD
        ret

// ---- Inline-cache and PIC misses.
STUB glueSendSiteMiss
        PARK    1
        pushl   %ebx
        CALLOUT GC_PICMISSMONOMORPHIC
        RELOAD
        popl    %eax
        xorl    %edx, %edx
        jmp     *%eax

STUB gluePicMiss
        PARK    2
        pushl   %ecx
        pushl   %ebx
        CALLOUT GC_PICMISSCLOSED
        RELOAD
        ret

STUB glueOpenPicMiss
        PARK    2
        pushl   %ecx
        pushl   %ebx
        CALLOUT GC_PICMEGAMORPHICDISPATCH
        RELOAD
        ret

STUB gluePicDnu
        PARK    4
        pushl   %ecx
        pushl   %edi
        pushl   %esi
        pushl   %ebx
        CALLOUT GC_DNUDISPATCHFROMPIC
        ud2

STUB glueUnlinkedEntry
        PARK    1
        pushl   %ebx
        CALLOUT GC_ICRELINKCALLER
        RELOAD
        ret

// ---- doesNotUnderstand: never returns.
STUB glueDnu0
        PARK    1
        pushl   %ebx
        CALLOUT GC_DNUSEND0
        ud2

STUB glueDnu1
        PARK    2
        pushl   %esi
        pushl   %ebx
        CALLOUT GC_DNUSEND1
        ud2

.macro DNU2 name, slot
STUB \name
        PARK    3
        pushl   %edi
        pushl   %esi
        pushl   %ebx
        CALLOUT \slot
        ud2
.endm
        DNU2    glueDnu2, GC_DNUSEND2
        DNU2    glueDnu3, GC_DNUSEND3
        DNU2    glueDnuN, GC_DNUSENDN

// ---- Returns.
STUB glueRootReturn
        PARK    0
        CALLOUT GC_ROOTRETURN
        RELOAD
        ret

STUB glueCannotReturn
        PARK    1
        pushl   %ebx
        CALLOUT GC_SENDSPECIALSELECTOR15
        ud2

STUB glueNonLocalReturn
        PARK    2
        pushl   %esi
        pushl   %ebx
        CALLOUT GC_NONLOCALRETURN
        movl    %eax, %ebx
        RELOAD
        ret

STUB glueBadBytecode
        PARK    1
        pushl   %ebx
        CALLOUT GC_NSBADBYTECODE
        ud2

// ---- Stack-limit traps: reload and return into the continuation on top.
STUB glueMethodEntryTrap
        PARK    1
        pushl   %edx
        CALLOUT GC_STACKOVERFLOWTRAP
        RELOAD
        ret

STUB glueBlockEntryTrap
        PARK    0
        CALLOUT GC_STACKOVERFLOWTRAPBLOCK
        RELOAD
        ret

STUB glueLimitTrap
        PARK    0
        CALLOUT GC_STACKLIMITRESET
        RELOAD
        ret

STUB glueCallPrimitive
        PARK    1
        pushl   %ebx
        CALLOUT GC_CALLPRIMITIVEFROMNATIVE
        movl    %eax, %ebx
        RELOAD
        ret

// ---- Context access, with fast paths on the Smalltalk stack.
STUB glueThisContext
        testl   $1, FRAME_NMETHOD(%ebp)
        jz      1f
        movl    FRAME_THISCONTEXT(%ebp), %ebx
        ret
1:      PARK    0
        CALLOUT GC_THISCONTEXTOFCURRENTFRAME
        movl    %eax, %ebx
        RELOAD
        ret

STUB glueContextFetch
        testl   $1, OBJ_CLASS(%ebx)
        jnz     1f
        movl    OBJ_DATAPTR(%ebx), %eax
        movl    (%eax,%ecx), %ebx
        ret
1:      PARK    2
        pushl   %ecx
        pushl   %ebx
        CALLOUT GC_CTXFETCH
        movl    %eax, %ebx
        RELOAD
        ret

STUB glueContextStore
        PARK    3
        pushl   %ecx
        pushl   %ebx
        pushl   %esi
        CALLOUT GC_CTXSTORECHECKED
        movl    %eax, %ebx
        RELOAD
        ret

STUB glueStoreCheck
        PARK    2
        pushl   %ebx
        pushl   %esi
        CALLOUT GC_NSSTORECHECK
        RELOAD
        ret

STUB glueNoModification
        PARK    3
        pushl   %ecx
        pushl   %ebx
        pushl   %esi
        CALLOUT GC_NSSENDNOMODIFICATION
        ud2

STUB glueSendToThisContext
        PARK    0
        CALLOUT GC_SENDTOTHISCONTEXT
        ud2

.macro SPECIAL name, slot
STUB \name
        PARK    2
        pushl   %ecx
        pushl   %ebx
        CALLOUT \slot
        ud2
.endm
        SPECIAL glueSpecialSend1, GC_NSSPECIALSEND1
        SPECIAL glueSpecialSend2, GC_NSSPECIALSEND2
        SPECIAL glueSpecialSend3, GC_NSSPECIALSEND3

// ---- Run-time support answering an object in ebx.
.macro ANSWER1 name, slot, reg
STUB \name
        PARK    1
        pushl   \reg
        CALLOUT \slot
        movl    %eax, %ebx
        RELOAD
        ret
.endm
.macro ANSWER2 name, slot
STUB \name
        PARK    2
        pushl   %esi
        pushl   %ebx
        CALLOUT \slot
        movl    %eax, %ebx
        RELOAD
        ret
.endm
        ANSWER1 glueCreateFullBlock, GC_NSCREATEFULLBLOCK, %ebx
        ANSWER2 glueCreateFullCopyingBlock, GC_NSCREATEFULLCOPYINGBLOCK
        ANSWER2 glueCreateCopyingBlock, GC_NSCREATECOPYINGBLOCK
        ANSWER2 glueCreateCopyingBlock1, GC_NSCREATECOPYINGBLOCK1
        ANSWER1 glueConsArray, GC_NSCONSARRAY, %ebx
        ANSWER1 glueCreateArray, GC_NSCREATEARRAY, %esi

// ---- Primitive stubs.  Entered by a call from a prologue: on top the
// return address into it (the failure address), below it the send's.

// Pops the failure address and records the register block; eax = currentStack.
.macro PRIMENTER
        movl    currentStack, %eax
        popl    PAGE_FAILADDR(%eax)
        movl    %esp, PAGE_SP(%eax)
        movl    %ebp, PAGE_FP(%eax)
        movl    %ebx, PAGE_RECEIVER(%eax)
        movl    %esi, PAGE_ARG0(%eax)
        movl    %edi, PAGE_ARG1(%eax)
.endm

// After the handler: ebx := answer; reload; a handler that completed the
// call itself (receiver cleared) gets its answer stored above the resume address.
.macro PRIMRESULT
        movl    %eax, %ebx
        RELOAD
        cmpl    $0, PAGE_RECEIVER(%eax)
        jne     9f
        movl    %ebx, 4(%esp)
        movl    $0, PAGE_NUMARGS(%eax)
9:
.endm

.macro ARITY name, n
STUB \name
        PRIMENTER
        HOST    (\n + 1)
.if \n >= 2
        pushl   %edi
.endif
.if \n >= 1
        pushl   %esi
.endif
        pushl   %ebx
        call    *%edx
        PRIMRESULT
        movl    $0, PAGE_RECEIVER(%eax)
        ret
.endm
        ARITY   gluePrimCall0, 0
        ARITY   gluePrimCall1, 1
        ARITY   gluePrimCall2, 2

// The zero test and the success tail of the counted stubs.
primCountedTail:
        testl   %ebx, %ebx
        jz      gluePrimFailPath
        movl    $0, PAGE_RECEIVER(%eax)
        popl    %ecx
        movl    PAGE_NUMARGS(%eax), %edx
        cmpl    $2, %edx
        jbe     1f
        leal    -4(%esp,%edx,4), %esp
1:      jmp     *%ecx

STUB gluePrimFailPath
        movl    PAGE_RECEIVER(%eax), %ebx
        movl    PAGE_PRIMERR(%eax), %edx
        movl    PAGE_ARG0(%eax), %esi
        movl    PAGE_ARG1(%eax), %edi
        movl    $0, PAGE_RECEIVER(%eax)
        jmp     *PAGE_FAILADDR(%eax)

STUB gluePrimCallOut
        PRIMENTER
        movl    %ecx, PAGE_NUMARGS(%eax)
        HOST    3
        pushl   PAGE_SP(%eax)
        pushl   %ecx
        pushl   %ebx
        call    *%edx
        PRIMRESULT
        jmp     primCountedTail

// handler(receiver, arg0 .. arg n-1): the pushed arguments, then esi and edi.
// In: eax = currentStack with the register block recorded, ecx = n >= 3,
// edx = the handler.
primCallCounted:
        movl    PAGE_SP(%eax), %esi
        HOST    0
        leal    4(,%ecx,4), %edi
        negl    %edi
        andl    $15, %edi
        subl    %edi, %esp
        pushl   PAGE_ARG1(%eax)
        pushl   PAGE_ARG0(%eax)
        leal    -4(%esi,%ecx,4), %edi
        addl    $4, %esi
1:      cmpl    %edi, %esi
        jae     2f
        pushl   (%esi)
        addl    $4, %esi
        jmp     1b
2:      pushl   PAGE_RECEIVER(%eax)
        call    *%edx
        PRIMRESULT
        jmp     primCountedTail

STUB gluePrimCallOut3
        movl    $3, %ecx
STUB gluePrimCallOutN
        PRIMENTER
        movl    %ecx, PAGE_NUMARGS(%eax)
        jmp     primCallCounted

// User primitives: the hook is called and its answer ignored; then the
// handler runs as for an ordinary primitive, with the zero test.
.macro USERPRIM name, slot, n
STUB \name
        PRIMENTER
        movl    %edx, %ebx
        HOST    (\n + 2)
.if \n >= 2
        pushl   %edi
.endif
.if \n >= 1
        pushl   %esi
.endif
        pushl   PAGE_RECEIVER(%eax)
        pushl   %ebx
        CALLOUT \slot
        movl    %ebx, %edx
        movl    currentStack, %eax
        movl    PAGE_RECEIVER(%eax), %ebx
        HOST    (\n + 1)
.if \n >= 2
        pushl   %edi
.endif
.if \n >= 1
        pushl   %esi
.endif
        pushl   %ebx
        call    *%edx
        PRIMRESULT
        testl   %ebx, %ebx
        jz      gluePrimFailPath
        movl    $0, PAGE_RECEIVER(%eax)
        ret
.endm
        USERPRIM glueUserPrim0, GC_UPGLUEHOOK1, 0
        USERPRIM glueUserPrim1, GC_UPGLUEHOOK2, 1
        USERPRIM glueUserPrim2, GC_UPGLUEHOOK3, 2

STUB glueUserPrim3
        movl    $3, %ecx
        PRIMENTER
        movl    %ecx, PAGE_NUMARGS(%eax)
        movl    %edx, %ebx
        HOST    4
        pushl   %edi
        pushl   %esi
        pushl   PAGE_RECEIVER(%eax)
        pushl   %ebx
        CALLOUT GC_UPGLUEHOOK4
        jmp     userPrimCounted

STUB glueUserPrimN
        PRIMENTER
        movl    %ecx, PAGE_NUMARGS(%eax)
        movl    %edx, %ebx
        HOST    4
        pushl   %ecx
        pushl   %edi
        pushl   %esi
        pushl   %ebx
        CALLOUT GC_UPGLUEHOOK5
userPrimCounted:
        movl    %ebx, %edx
        movl    currentStack, %eax
        movl    PAGE_NUMARGS(%eax), %ecx
        jmp     primCallCounted

// Entered by the return of an arity stub after primFailCode pushed it.
STUB gluePrimFailResume
        movl    PAGE_PRIMERR(%eax), %edx
        movl    PAGE_ARG0(%eax), %esi
        movl    PAGE_ARG1(%eax), %edi
        jmp     *PAGE_FAILADDR(%eax)

// ---- Resume stubs: enter translated code from currentStack.
.macro RESUMERESULT name
STUB \name
        RELOAD
        movl    4(%esp), %ebx
        ret
.endm
        RESUMERESULT glueResumeWithResult
        RESUMERESULT glueResumeWithResult2

.macro POP1 name
STUB \name
        RELOAD
        popl    %ebx
        ret
.endm
        POP1    glueResumePopResult
        POP1    glueResumePop1
        POP1    glueResumePop1b

STUB glueResumePop2
        RELOAD
        popl    %ebx
        popl    %esi
        ret

.macro POP3 name
STUB \name
        RELOAD
        popl    %ebx
        popl    %esi
        popl    %edi
        ret
.endm
        POP3    glueResumePop3
        POP3    glueResumePop3b

        .p2align 4, 0x90
        .globl  glueAreaEnd
        .type   glueAreaEnd, @function
glueAreaEnd:
        .fill   16, 1, 0x90

// ---- The host-stack anchor (outside the labelled area).

// uint32_t glueSetCStackAnchor(uint32_t *cell): returns 0 now, and again
// (with fn's answer) when glueCallOnCStack unwinds to this point.
        .p2align 2, 0x90
        .globl  glueSetCStackAnchor
        .type   glueSetCStackAnchor, @function
glueSetCStackAnchor:
        popl    %ecx
        movl    %esp, glueCStackAnchor+ANCHOR_SP
        movl    %ebp, glueCStackAnchor+ANCHOR_FP
        movl    %ebx, glueCStackAnchor+ANCHOR_EBX
        movl    %esi, glueCStackAnchor+ANCHOR_ESI
        movl    %edi, glueCStackAnchor+ANCHOR_EDI
        movl    (%esp), %eax
        movl    %ecx, (%eax)
        xorl    %eax, %eax
        jmp     *%ecx

// void glueCallOnCStack(arg, fn, continuation): fn(arg, continuation) on the
// anchored stack, then on into continuation with fn's answer in eax.
        .p2align 2, 0x90
        .globl  glueCallOnCStack
        .type   glueCallOnCStack, @function
glueCallOnCStack:
        movl    4(%esp), %eax
        movl    8(%esp), %edx
        movl    12(%esp), %ecx
        movl    glueCStackAnchor+ANCHOR_SP, %esp
        movl    glueCStackAnchor+ANCHOR_FP, %ebp
        andl    $-16, %esp
        subl    $8, %esp
        pushl   %ecx
        pushl   %eax
        call    *%edx
        movl    4(%esp), %ecx
        movl    glueCStackAnchor+ANCHOR_SP, %esp
        movl    glueCStackAnchor+ANCHOR_FP, %ebp
        movl    glueCStackAnchor+ANCHOR_EBX, %ebx
        movl    glueCStackAnchor+ANCHOR_ESI, %esi
        movl    glueCStackAnchor+ANCHOR_EDI, %edi
        jmp     *%ecx


// ---- Call-in entries (outside the labelled area): the thunks of C
// function pointers and image-built vtables call these.  Each calls its
// engine routine with a 16-aligned stack and a result record {eax, edx,
// double}; a non-zero answer of the routine loads the double into st(0),
// otherwise eax and edx are loaded.  ebx, esi, edi and ebp are kept.

// The call-in frame: ebx, esi and edi saved, 32 aligned bytes below them
// (arguments, then the record at 16), eax = the record.
.macro CALLINFRAME
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        andl    $-16, %esp
        subl    $32, %esp
        leal    16(%esp), %eax
.endm

// glueCallThunkEntry(thunk, sp): ntCallThunkEntry(thunk, sp, &record).
        .p2align 2, 0x90
        .globl  glueCallThunkEntry
        .type   glueCallThunkEntry, @function
glueCallThunkEntry:
        CALLINFRAME
        movl    %eax, 8(%esp)
        movl    12(%ebp), %eax
        movl    %eax, 4(%esp)
        movl    8(%ebp), %eax
        movl    %eax, (%esp)
        call    ntCallThunkEntry
        jmp     callInAnswer

// glueCallbackEntry(sp): ntCallbackEntry(sp, &record).
        .p2align 2, 0x90
        .globl  glueCallbackEntry
        .type   glueCallbackEntry, @function
glueCallbackEntry:
        CALLINFRAME
        movl    %eax, 4(%esp)
        movl    8(%ebp), %eax
        movl    %eax, (%esp)
        call    ntCallbackEntry
callInAnswer:
        testl   %eax, %eax
        movl    16(%esp), %eax
        movl    20(%esp), %edx
        jz      1f
        fldl    24(%esp)
1:      leal    -12(%ebp), %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret

        .section .note.GNU-stack,"",@progbits
