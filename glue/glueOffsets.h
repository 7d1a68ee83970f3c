// Offsets shared by the glue (.S) and the engine's C++ code.  Only plain
// #defines here: the assembler includes this file too.  The C++ headers that
// declare the matching structures check every value with static_assert.
#pragma once

// Stack pages: 1024 words; the header words, then frames growing down to the base.
#define PAGE_BYTES        4096
#define PAGE_NEXT         0
#define PAGE_PREVIOUS     4
#define PAGE_SP           8
#define PAGE_FP           12
#define PAGE_REALLIM      16
#define PAGE_NUMARGS      20
#define PAGE_RECEIVER     24
#define PAGE_ARG0         28
#define PAGE_ARG1         32
#define PAGE_FAILADDR     36
#define PAGE_PRIMERR      40

// Frame words relative to the frame pointer.
#define FRAME_RETPC        4
#define FRAME_SAVEDFP      0
#define FRAME_THISCONTEXT (-4)
#define FRAME_NMETHOD     (-8)
#define FRAME_RECEIVER    (-12)

// Object header words.
#define OBJ_DATAPTR       0
#define OBJ_CLASS         4
#define OBJ_FLAGS         8

// nMethod header words; the code starts after them.
#define NM_LINK           0
#define NM_USEDSIZE       4
#define NM_FLAGS          8
#define NM_VMETHOD        12
#define NM_SELECTOR       16
#define NM_CODE           20

// The host-stack anchor: the stack and frame pointers call-outs switch onto,
// and the callee-saved registers of the point that set it.
#define ANCHOR_SP         0
#define ANCHOR_FP         4
#define ANCHOR_EBX        8
#define ANCHOR_ESI        12
#define ANCHOR_EDI        16
#define ANCHOR_WORDS      5

// Entries of glueCalls, the table of engine routines the glue calls.
#define GC_SENDLINKSITE            0
#define GC_SENDLINKSITENOCHECK     4
#define GC_SENDLINKSITENONIMM      8
#define GC_SENDLINKSITESUPER       12
#define GC_PICMISSMONOMORPHIC      16
#define GC_PICMISSCLOSED           20
#define GC_PICMEGAMORPHICDISPATCH  24
#define GC_DNUDISPATCHFROMPIC      28
#define GC_ICRELINKCALLER          32
#define GC_DNUSEND0                36
#define GC_DNUSEND1                40
#define GC_DNUSEND2                44
#define GC_DNUSEND3                48
#define GC_DNUSENDN                52
#define GC_ROOTRETURN              56
#define GC_SENDSPECIALSELECTOR15   60
#define GC_NONLOCALRETURN          64
#define GC_NSBADBYTECODE           68
#define GC_STACKOVERFLOWTRAP       72
#define GC_STACKOVERFLOWTRAPBLOCK  76
#define GC_STACKLIMITRESET         80
#define GC_CALLPRIMITIVEFROMNATIVE 84
#define GC_THISCONTEXTOFCURRENTFRAME 88
#define GC_CTXFETCH                92
#define GC_CTXSTORECHECKED         96
#define GC_NSSTORECHECK            100
#define GC_NSSENDNOMODIFICATION    104
#define GC_SENDTOTHISCONTEXT       108
#define GC_NSSPECIALSEND1          112
#define GC_NSSPECIALSEND2          116
#define GC_NSSPECIALSEND3          120
#define GC_NSCREATEFULLBLOCK       124
#define GC_NSCREATEFULLCOPYINGBLOCK 128
#define GC_NSCREATECOPYINGBLOCK    132
#define GC_NSCREATECOPYINGBLOCK1   136
#define GC_NSCONSARRAY             140
#define GC_NSCREATEARRAY           144
#define GC_UPGLUEHOOK1             148
#define GC_UPGLUEHOOK2             152
#define GC_UPGLUEHOOK3             156
#define GC_UPGLUEHOOK4             160
#define GC_UPGLUEHOOK5             164
#define GC_COUNT                   42
