// Entry points of the glue between translated code and the engine, and the
// tables that the translator and the engine read their addresses from.
// None of these is called from C++ as a normal function except the anchor
// routines and the resume stubs (which never return).
#pragma once
#include <cstdint>
#include "glueOffsets.h"
#include "mmObject.h"

extern "C" {

// Send stubs by kind: ebx receiver, edx selector, ecx count (N variants).
void glueSend0(); void glueSend1(); void glueSend2(); void glueSend3(); void glueSendN();
void glueSendNoCheck0(); void glueSendNoCheck1(); void glueSendNoCheck2(); void glueSendNoCheck3(); void glueSendNoCheckN();
void glueSendNonImm0(); void glueSendNonImm1(); void glueSendNonImm2(); void glueSendNonImm3(); void glueSendNonImmN();
void glueSendSuper0(); void glueSendSuper1(); void glueSendSuper2(); void glueSendSuper3(); void glueSendSuperN();
void glueSendSiteMiss(); void gluePicMiss(); void glueOpenPicMiss(); void gluePicDnu(); void glueUnlinkedEntry();
void glueDnu0(); void glueDnu1(); void glueDnu2(); void glueDnu3(); void glueDnuN();
void glueRootReturn(); void glueCannotReturn(); void glueNonLocalReturn(); void glueBadBytecode();
void glueMethodEntryTrap(); void glueBlockEntryTrap(); void glueLimitTrap(); void glueCallPrimitive();
void glueThisContext(); void glueContextFetch(); void glueContextStore(); void glueStoreCheck();
void glueNoModification(); void glueSendToThisContext();
void glueSpecialSend1(); void glueSpecialSend2(); void glueSpecialSend3();
void glueCreateFullBlock(); void glueCreateFullCopyingBlock(); void glueCreateCopyingBlock();
void glueCreateCopyingBlock1(); void glueConsArray(); void glueCreateArray();

// Primitive stubs, called from a prologue before the frame exists.
void gluePrimCall0(); void gluePrimCall1(); void gluePrimCall2();
void gluePrimCallOut(); void gluePrimCallOut3(); void gluePrimCallOutN();
void glueUserPrim0(); void glueUserPrim1(); void glueUserPrim2(); void glueUserPrim3(); void glueUserPrimN();
void gluePrimFailResume();
void gluePrimFailPath();   // the zero-test failure path of the counted stubs

// Resume stubs: load esp and ebp from currentStack and enter translated code.
[[noreturn]] void glueResumeWithResult(); [[noreturn]] void glueResumeWithResult2();
[[noreturn]] void glueResumePopResult();
[[noreturn]] void glueResumePop1(); [[noreturn]] void glueResumePop1b();
[[noreturn]] void glueResumePop2();
[[noreturn]] void glueResumePop3(); [[noreturn]] void glueResumePop3b();

// Bounds of the labelled glue area.
void glueAreaStart(); void glueAreaEnd();

// The host-stack anchor.  glueSetCStackAnchor records its caller's stack and
// frame pointers and the return address (in *cell), then answers 0; a later
// glueCallOnCStack unwinds to that point, where it answers again, non-zero.
__attribute__((returns_twice)) uint32_t glueSetCStackAnchor(uint32_t *cell);
[[noreturn]] void glueCallOnCStack(uint32_t arg, uint32_t (*fn)(uint32_t, uint32_t), uint32_t continuation);
extern uint32_t glueCStackAnchor[ANCHOR_WORDS];   // sp, fp, ebx, esi, edi

// Entered by the call-in thunks (callers' stacks, any alignment): they call
// ntCallThunkEntry and ntCallbackEntry and load the answer into eax, edx:eax
// or st(0).
void glueCallThunkEntry();
void glueCallbackEntry();

// The class literal of a super send, stored by the send site before the call.
extern oop superSendClass;

// Tables of glue addresses (filled statically).
struct GlueLabels {
  uint32_t areaStart, areaEnd;
  uint32_t rootReturn, cannotReturn;
  uint32_t dnu[5];          // 0, 1, 2, 3, 4-or-more arguments
  uint32_t primFailResume;
  uint32_t primFailPath;    // the zero-test failure path shared by the count stubs
};
extern const GlueLabels glueLabels;
extern const uint32_t sendStubs[20];      // SendKind (0, 5, 10, 15) + min(n, 4)
extern const uint32_t primCallStubs[10];  // 0-2 arity, OutN3, OutN, user 0-3, user N

// The engine routines the glue calls, through this table so that every
// transition passes one place (tests put recorders here).
struct GlueCalls {
  uint32_t (*sendLinkSite)(oop receiver, oop selector, uint32_t n);
  uint32_t (*sendLinkSiteNoCheck)(oop receiver, oop selector, uint32_t n);
  uint32_t (*sendLinkSiteNonImm)(oop receiver, oop selector, uint32_t n);
  uint32_t (*sendLinkSiteSuper)(oop receiver, oop selector, oop klass, uint32_t n);
  uint32_t (*picMissMonomorphic)(oop receiver);
  uint32_t (*picMissClosed)(oop receiver, uint32_t pic);
  uint32_t (*picMegamorphicDispatch)(oop receiver, uint32_t pic);
  uint32_t (*dnuDispatchFromPIC)(oop receiver, oop arg0, oop arg1, uint32_t pic);
  uint32_t (*icRelinkCaller)(oop receiver);
  uint32_t (*dnuSend0)(oop receiver);
  uint32_t (*dnuSend1)(oop receiver, oop a0);
  uint32_t (*dnuSend2)(oop receiver, oop a0, oop a1);
  uint32_t (*dnuSend3)(oop receiver, oop a0, oop a1);
  uint32_t (*dnuSendN)(oop receiver, oop a0, oop a1);
  uint32_t (*rootReturn)();
  uint32_t (*sendSpecialSelector15)(oop value);
  oop (*nonLocalReturn)(oop value, uint32_t level);
  uint32_t (*nsBadBytecode)(uint32_t index);
  uint32_t (*stackOverflowTrap)(oop value);
  uint32_t (*stackOverflowTrapBlock)();
  uint32_t (*stackLimitReset)();
  oop (*callPrimitiveFromNative)(uint32_t entry);
  oop (*thisContextOfCurrentFrame)();
  oop (*ctxFetch)(oop context, uint32_t offset);
  oop (*ctxStoreChecked)(oop context, oop value, uint32_t offset);
  uint32_t (*nsStoreCheck)(oop object, oop value);
  uint32_t (*nsSendNoModification)(oop object, oop value, uint32_t index);
  uint32_t (*sendToThisContext)();
  uint32_t (*nsSpecialSend1)(oop receiver, uint32_t backOff);
  uint32_t (*nsSpecialSend2)(oop receiver, uint32_t backOff);
  uint32_t (*nsSpecialSend3)(oop receiver, uint32_t backOff);
  oop (*nsCreateFullBlock)(oop method);
  oop (*nsCreateFullCopyingBlock)(oop method, uint32_t count);
  oop (*nsCreateCopyingBlock)(oop method, uint32_t count);
  oop (*nsCreateCopyingBlock1)(oop method, oop value);
  oop (*nsConsArray)(uint32_t count);
  oop (*nsCreateArray)(uint32_t size);
  uint32_t (*upGlueHook1)(uint32_t handler, oop receiver);
  uint32_t (*upGlueHook2)(uint32_t handler, oop receiver, oop a0);
  uint32_t (*upGlueHook3)(uint32_t handler, oop receiver, oop a0, oop a1);
  uint32_t (*upGlueHook4)(uint32_t handler, oop receiver, oop a0, oop a1);
  uint32_t (*upGlueHook5)(uint32_t handler, oop a0, oop a1, uint32_t count);
};
extern GlueCalls glueCalls;

}  // extern "C"

static_assert(sizeof(GlueCalls) == GC_COUNT * 4, "glue call table size");
static_assert(__builtin_offsetof(GlueCalls, sendLinkSiteSuper) == GC_SENDLINKSITESUPER, "glue call table");
static_assert(__builtin_offsetof(GlueCalls, rootReturn) == GC_ROOTRETURN, "glue call table");
static_assert(__builtin_offsetof(GlueCalls, callPrimitiveFromNative) == GC_CALLPRIMITIVEFROMNATIVE, "glue call table");
static_assert(__builtin_offsetof(GlueCalls, nsCreateArray) == GC_NSCREATEARRAY, "glue call table");
static_assert(__builtin_offsetof(GlueCalls, upGlueHook5) == GC_UPGLUEHOOK5, "glue call table");
