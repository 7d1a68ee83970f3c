// Sends that finish a bytecode the inline code could not: a conditional
// jump on a non-Boolean, a store into an immutable object, an invalid
// bytecode.  Each enters the found method as if called from the code.
#include "vmGlueRoutines.h"
#include "vmSend.h"
#include "vmStack.h"
#include "vmFrame.h"
#include "vmTranIface.h"
#include "vmFatal.h"
#include "nmLookup.h"
#include "mmSysOop.h"
#include "exError.h"
#include "vmDump.h"
#include <cstdio>

// The conditional that called the stub runs again on the answer.
static void backUpResume(uint32_t backOff) { memWord(currentStack->sp) -= backOff; }

extern "C" {

uint32_t nsSpecialSend1(oop receiver, uint32_t backOff) {
  backUpResume(backOff);
  sendFromEngine(receiver, sysOops[SysOopSpecialSendSelector], 0, nullptr);
}

uint32_t nsSpecialSend2(oop d, uint32_t backOff) {
  backUpResume(backOff);
  sendFromEngine(trueObject() + d, sysOops[SysOopSpecialSendSelector], 0, nullptr);
}

uint32_t nsSpecialSend3(oop d, uint32_t backOff) {
  backUpResume(backOff);
  sendFromEngine(falseObject() + d, sysOops[SysOopSpecialSendSelector], 0, nullptr);
}

uint32_t nsSendNoModification(oop object, oop value, uint32_t index) {
  oop args[2] = {value, smallIntegerOop((int32_t)index + 1)};
  sendFromEngine(object, sysOops[SysOopNoModificationSelector], 2, args);
}

uint32_t nsBadBytecode(uint32_t index) {
  oop selector = sysOops[SysOopBadBytecodeSelector];
  if (selector == nilObject()) {
    char headline[40];
    snprintf(headline, sizeof headline, "badBytecodeAt: %ld\n", (long)index);
    dbgDumpToStackFileMsg(1, 1, headline);
    reportError("Bad bytecode (no badBytecodeAt: selector)", ErrorSeverityFatal | ErrorCauseUser, "nsupport", __LINE__);
    mmInternalError(__FILE__, __LINE__);
  }
  oop method = frameNMethod(currentStack->fp)->vmethod;
  oop klass = classOf(method);
  uint32_t r = nmLookup(selector, klass);
  if (r != TranslateNotUnderstood && r < 5) r = sendLookupAndTranslate(klass, selector, r);
  if (r == TranslateNotUnderstood) {
    reportError("No method found for badBytecodeAt:", ErrorSeverityFatal | ErrorCauseUser, "nsupport", __LINE__);
    mmInternalError(__FILE__, __LINE__);
  }
  oop arg = smallIntegerOop((int32_t)index);
  sendFromEngine(method, selector, 1, &arg);
}

}  // extern "C"
