// The start of the first process, once the image is in memory.
#include "mmScheduler.h"
#include "mmSysOop.h"
#include "mmRemember.h"
#include "exError.h"
#include "glue.h"
#include "vmFrame.h"
#include "vmPrimitive.h"
#include "vmResume.h"
#include "vmTranIface.h"

// Chooses the process that runs first and resumes it, or reports a fatal error if none can run.
// The active process recorded in the image comes first, and the ready lists are searched only when
// that slot is nil. A context saved in a finished primitive is skipped in favour of its sender;
// any other is resumed itself.
static inline oop *slots(oop o) { return slotsOf(headerOf(o)); }
static inline oop scheduler() { return sysOops[SysOopScheduler]; }

static const char NoProcessMessage[] = "Image has no processes ready to be activated.";

void activateFirstProcess() {
  oop nil = nilObject();
  if (!schedulerIsSound()) reportError(NoProcessMessage, ErrorSeverityFatal | ErrorCauseUser, __FILE__, __LINE__);
  oop active = slots(scheduler())[SchedActiveProcess];
  if (active == nil) {
    active = wakeHighestPriority();
    if (!active) reportError(NoProcessMessage, ErrorSeverityFatal | ErrorCauseUser, __FILE__, __LINE__);
    storeSlot(scheduler(), SchedActiveProcess, active);
  }
  oop context = hasPointerSlots(active, ProcSlots) ? slots(active)[ProcSuspendedContext] : nil;
  if (!hasPointerSlots(context, CtxSlots))
    reportError(NoProcessMessage, ErrorSeverityFatal | ErrorCauseUser, __FILE__, __LINE__);
  slots(active)[ProcSuspendedContext] = nil;
  oop *c = slots(context);
  oop sender = c[CtxSender];
  // Saved inside a primitive that had finished: the sender takes its answer.
  if (methodFirstBytecode(c[CtxMethod]) == 254 && c[CtxPc] == smallIntegerOop(4) && hasPointerSlots(sender, CtxSlots)) {
    oop stackp = c[CtxStackp];
    // The top of the stack is read only if the stack pointer is positive and within the stack's
    // slots; otherwise the sender receives nil.
    oop answer = isSmallInteger(stackp) && smallIntegerValue(stackp) > 0 && hasPointerSlots(c[CtxStack], smallIntegerValue(stackp))
                     ? ctxFetchStackTop(context)
                     : nil;
    // The finished context is cut off from its sender and marked as not resumable.
    c[CtxSender] = nil;
    c[CtxPc] = smallIntegerOop(-(int32_t)cannotResumeEntry);
    resumeContext(sender);
    // Makes room for one word, since the stack grows downwards, and leaves the answer there for
    // the resume to pop.
    currentStack->sp -= 4;
    memWord(currentStack->sp) = answer;
    glueResumePopResult();
  }
  resumeContext(context);
  glueResumeWithResult2();
}
