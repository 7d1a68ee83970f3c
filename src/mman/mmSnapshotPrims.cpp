// The snapshot primitive (405) and the herald text primitives (303, 304).
#include "mmSnapshot.h"
#include "exBanner.h"
#include "exPrimUtil.h"
#include "exVariable.h"
#include "mmAllocate.h"
#include "mmEnumerate.h"
#include "mmFixed.h"
#include "mmIncGC.h"
#include "mmLarge.h"
#include "mmOld.h"
#include "mmRemember.h"
#include "mmScavenge.h"
#include "nmReclaim.h"
#include "tTranslate.h"
#include "vmTranIface.h"
#include "vmResume.h"
#include "vmFrame.h"
#include "mmSysOop.h"
#include "ntImage.h"
#include "ntalarm.h"
#include "tPrim.h"
#include "vmPrimitive.h"
#include <cstring>

enum { SchedulerActiveProcessSlot = 1, ProcessSuspendedContextSlot = 1, SnapshotNameMax = 255, HeraldMax = 100 };

static uint32_t fail(int error, uint32_t nArgs) { return primFailCode(primitiveError(error), nArgs); }

static oop activeProcess() { return slotsOf(headerOf(sysOops[SysOopScheduler]))[SchedulerActiveProcessSlot]; }

static void setSuspendedContext(oop context) {
  oop process = activeProcess();
  if (isPointerOop(process) && process != nilObject()) storeSlot(process, ProcessSuspendedContextSlot, context);
}

static oop suspendedContext() {
  oop process = activeProcess();
  if (!isPointerOop(process) || process == nilObject()) return nilObject();
  return slotsOf(headerOf(process))[ProcessSuspendedContextSlot];
}

// Puts the process state back as it was before the primitive: no saved
// context, the saved context (where the scavenge put it) the running one,
// polling on again.
void mmRestoreActivation() {
  oop context = suspendedContext();
  setSuspendedContext(nilObject());
  ntPollEnable();
  resumeContext(context);
}

// Polling off, the running context saved in the active process.
void mmSuspendActivation() {
  ntPollDisable();
  setSuspendedContext(activeContext());
}

// Once the frames are flushed the primitive's activation is a context: a
// refusal resumes it at its failure code, never through the stub.
[[noreturn]] static void refuse(oop error) {
  mmRestoreActivation();
  primFailFromContext(activeContext(), error);
}

[[noreturn]] static void refuseWithNumber(uint32_t number) {
  refuse(errorWithArgument(primitiveError(PrimErrOsError), smallIntegerOop((int32_t)number)));
}

static uint32_t primSnapshot(oop receiver, oop kindArg) {
  WCHAR name[SnapshotNameMax + 1];
  if (!isPointerOop(receiver) || !hasPointers(headerOf(receiver)) || slotCount(headerOf(receiver)) < 1 ||
      !copyWideStringToCBuffer(slotsOf(headerOf(receiver))[0], name, SnapshotNameMax))
    return fail(PrimErrBadValue, 1);
  if (!isSmallInteger(kindArg) || smallIntegerValue(kindArg) < 0 || smallIntegerValue(kindArg) > 2)
    return fail(PrimErrBadArgument, 1);
  uint8_t kind = (uint8_t)smallIntegerValue(kindArg);

  primSetResult(receiver);
  mmSuspendActivation();
  blowAwayIncGC();
  // The receiver waits in a registry slot while the scavenge moves it.
  int32_t parked = parkOop(receiver);
  bool prepared = parked >= 0 && stackFlushAll() && mmScavengeKeepingWeak() && saveFreeListHeads();
  if (parked >= 0) receiver = unparkOop(parked);
  if (!prepared) refuse(primitiveError(PrimErrNoMemory));
  largeSpaceCompact();
  fixedSpacePackTables();
  if (!mmSnapshotMapContextPCs()) refuse(primitiveError(PrimErrNotRunnable));
  uint32_t error = 0;
  HANDLE file = ntOpenImageFile(name, true, &error);
  if (file == INVALID_HANDLE_VALUE) refuseWithNumber(error);
  // The image goes to a temporary file that replaces the named one only
  // when it is complete: a failed snapshot leaves the previous image whole.
  uint64_t bytes = 0;
  error = mmWriteImage(file, kind, &bytes);
  error = ntFinishImageFile(file, name, error, bytes);
  if (error == NtImageSizeDiffers) refuse(primitiveError(PrimErrOsError));
  if (error) refuseWithNumber(error);
  mmRestoreActivation();
  return primSetResultAndPoll(receiver);
}

static oop newByteString(const char *text) {
  uint32_t n = (uint32_t)strlen(text);
  oop s = instantiateClassSize(sysOops[SysOopByteStringClass], (int32_t)n);
  if (s) memcpy(bytesOf(headerOf(s)), text, n);
  return s;
}

static uint32_t primHeraldString(oop receiver) {
  oop s = newByteString(bannerLine());
  return s ? s : fail(PrimErrNoMemory, 0);
}

static uint32_t primSetHeraldString(oop receiver, oop text) {
  char copy[HeraldMax + 1];
  if (!copyStringToCBuffer(text, copy, HeraldMax)) return fail(PrimErrBadArgument, 1);
  memcpy(heraldString, copy, strlen(copy) + 1);
  return receiver;
}

static RegisteredVariable heraldVariable = {"heraldString", (uint32_t)(uintptr_t)heraldString, textSetter, 12,
                                            VarTextBuffer, (int16_t)sizeof heraldString};

void mmSnapshotRegisterPrimitives() {
  registerEngineVariable(&heraldVariable);
  tPrimDefine(303, (const void *)primHeraldString, 0);
  tPrimDefine(304, (const void *)primSetHeraldString, 1);
  tPrimDefine(405, (const void *)primSnapshot, 1);
}
