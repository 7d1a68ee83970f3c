// The tables of glue addresses read by the translator and the engine, and
// the table of engine routines the glue calls.
#include "glue.h"
#include "vmGlueRoutines.h"
#include "vmPrimitive.h"
#include "vmResume.h"

// Fixes the addresses through which generated code, glue and engine reach each other. Glue labels
// and stubs become 32-bit numbers, so the glue must lie below 4 GB, while engine routines stay
// typed function pointers. Entries have meaning by position alone.
#define A(f) ((uint32_t)(uintptr_t)(f))

oop superSendClass;
uint32_t glueCStackAnchor[ANCHOR_WORDS];

const GlueLabels glueLabels = {
  A(glueAreaStart), A(glueAreaEnd), A(glueRootReturn), A(glueCannotReturn),
  {A(glueDnu0), A(glueDnu1), A(glueDnu2), A(glueDnu3), A(glueDnuN)},
  A(gluePrimFailResume), A(gluePrimFailPath),
};

// Each kind of send takes five consecutive entries, by argument count, so glueSendSuper2 is at 15
// + 2 = 17.
const uint32_t sendStubs[20] = {
  A(glueSend0), A(glueSend1), A(glueSend2), A(glueSend3), A(glueSendN),
  A(glueSendNoCheck0), A(glueSendNoCheck1), A(glueSendNoCheck2), A(glueSendNoCheck3), A(glueSendNoCheckN),
  A(glueSendNonImm0), A(glueSendNonImm1), A(glueSendNonImm2), A(glueSendNonImm3), A(glueSendNonImmN),
  A(glueSendSuper0), A(glueSendSuper1), A(glueSendSuper2), A(glueSendSuper3), A(glueSendSuperN),
};

const uint32_t primCallStubs[10] = {
  A(gluePrimCall0), A(gluePrimCall1), A(gluePrimCall2), A(gluePrimCallOut3), A(gluePrimCallOutN),
  A(glueUserPrim0), A(glueUserPrim1), A(glueUserPrim2), A(glueUserPrim3), A(glueUserPrimN),
};

// The order must follow the fields of GlueCalls. Neighbours such as dnuSend2 and dnuSend3 share a
// signature, so the compiler would accept them swapped.
GlueCalls glueCalls = {
  sendLinkSite, sendLinkSiteNoCheck, sendLinkSiteNonImm, sendLinkSiteSuper,
  picMissMonomorphic, picMissClosed, picMegamorphicDispatch, dnuDispatchFromPIC, icRelinkCaller,
  dnuSend0, dnuSend1, dnuSend2, dnuSend3, dnuSendN,
  rootReturn, sendSpecialSelector15, nonLocalReturn, nsBadBytecode,
  stackOverflowTrap, stackOverflowTrapBlock, stackLimitReset, callPrimitiveFromNative,
  thisContextOfCurrentFrame, ctxFetch, ctxStoreChecked, nsStoreCheck, nsSendNoModification,
  sendToThisContext, nsSpecialSend1, nsSpecialSend2, nsSpecialSend3,
  nsCreateFullBlock, nsCreateFullCopyingBlock, nsCreateCopyingBlock, nsCreateCopyingBlock1,
  nsConsArray, nsCreateArray,
  upGlueHook1, upGlueHook2, upGlueHook3, upGlueHook4, upGlueHook5,
};
