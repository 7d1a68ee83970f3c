// The memory manager's registrations: its primitive sets, the default
// sizes (307), whether perm stayed in place (407) and its engine variables.
#include "mmBoot.h"
#include "exOption.h"
#include "exVariable.h"
#include "mmAllocate.h"
#include "mmBecome.h"
#include "mmEnumerate.h"
#include "mmFinalization.h"
#include "mmFixed.h"
#include "mmGlobalGC.h"
#include "mmImage.h"
#include "mmIndexed.h"
#include "mmOld.h"
#include "mmPrint.h"
#include "mmResources.h"
#include "mmScavenge.h"
#include "mmScheduler.h"
#include "mmSnapshot.h"
#include "mmSysOop.h"
#include "prUnicode.h"
#include "tPrim.h"
#include "vmPrimitive.h"
#include "vmFrame.h"
#include "vmResume.h"
#include "nmReclaim.h"

static const uint32_t defaultSizes[] = {307200, 61440, 204800, 40960, 655360, 1048576, 204800};

static uint32_t primDefaultSizes(oop receiver) {
  const uint32_t n = sizeof defaultSizes / sizeof *defaultSizes;
  oop array = instantiateClassSize(sysOops[SysOopArrayClass], n);
  if (!array) return primFailCode(primitiveError(PrimErrNoMemory), 0);
  for (uint32_t i = 0; i < n; i++) slotsOf(headerOf(array))[i] = smallIntegerOop((int32_t)defaultSizes[i]);
  return array;
}

static uint32_t primPermInPlace(oop receiver) { return booleanObject(permLoadedInPlace); }

enum { VariableKindCInt = 7 };

static oop setBoolean(oop value, RegisteredVariable *record) {
  if (value != trueObject() && value != falseObject()) return primitiveError(PrimErrBadReceiver);
  *reinterpret_cast<uint32_t *>((uintptr_t)record->variable) = value == trueObject();
  return 0;
}

// Translated Float templates test their results by the mode they were
// translated in, and the native pcs of their methods depend on it.  So the
// primitive's activation is completed (its answer replaced by the caller),
// every frame becomes a context at its bytecode pc, the code cache is
// emptied, and only then the mode changes; the activation resumes in
// freshly translated code.
static oop setIEEEFloatingPointPrimitives(oop value, RegisteredVariable *record) {
  if (value != trueObject() && value != falseObject()) return primitiveError(PrimErrBadReceiver);
  bool on = value == trueObject();
  if (on != IEEEFloatingPointPrimitives) {
    primSetResult(nilObject());
    oop active = activeContext();
    bool flushed = stackFlushAll() && mmSnapshotMapContextPCs();
    if (flushed) {
      codeCacheEmpty();
      IEEEFloatingPointPrimitives = on;
    }
    resumeContext(active);
    if (!flushed) return primitiveError(PrimErrNoMemory);
  }
  imageHeader.ieeeImageFlag = IEEEFloatingPointPrimitives;
  return 0;
}

static RegisteredVariable showHeraldVariable = {"showHerald", (uint32_t)(uintptr_t)&showHerald, setBoolean, 10,
                                                VariableKindCInt, 0};
static RegisteredVariable ieeeVariable = {"IEEEFloatingPointPrimitives",
                                          (uint32_t)(uintptr_t)&IEEEFloatingPointPrimitives,
                                          setIEEEFloatingPointPrimitives, 27, VariableKindCInt, 0};

typedef void (*RegistrationFunction)();

// The table of debug routines stays reachable through initDebugPrinters.
static void startDebugPrinters() { initDebugPrinters(); }

// The primitive sets in their order.
static const RegistrationFunction primitiveSets[] = {
  startDebugPrinters,            // debug printers
  mmSubscriptRegisterPrimitives, // indexed access
  mmUnicodeRegisterPrimitives,   // Unicode properties
  registerAllocationPrimitives,  // instantiation
  registerBecomePrimitives,      // become
  registerObjectPrimitives,      // object primitives
  registerScavengerPrimitives,   // scavenger
  registerEnumerationPrimitives, // heap enumeration
  registerSchedulerPrimitives,   // scheduler
  mmSnapshotRegisterPrimitives,  // snapshot
  registerResourcePrimitives,    // memory resources
  registerOldSpacePrimitives,    // old space
  registerGlobalGCPrimitives,    // global collections
  registerIncGCPrimitives,       // incremental collector
  registerFixedSpacePrimitives,  // fixed space
  registerFinalizationPrimitives, // finalization
};

void mmRegisterPrimitives() {
  for (RegistrationFunction f : primitiveSets)
    f();
  tPrimDefine(307, (const void *)primDefaultSizes, 0);
  tPrimDefine(407, (const void *)primPermInPlace, 0);
  registerEngineVariable(&showHeraldVariable);
  registerEngineVariable(&ieeeVariable);
}
