// Engine start and the registration lists.
#include "exStart.h"
#include "exBanner.h"
#include "exVariable.h"
#include "exError.h"
#include "exCallPrims.h"
#include "exExit.h"
#include "exMessage.h"
#include "exImage.h"
#include "exOption.h"
#include "exQuit.h"
#include "exTimer.h"
#include "mmAllocate.h"
#include "mmSysOop.h"
#include "ntherald.h"
#include "prArithmetic.h"
#include "prByteSwap.h"
#include "prFloat.h"
#include "prHash.h"
#include "prLargeInt.h"
#include "prLinkRegistry.h"
#include "prScanner.h"
#include "ntbitblt.h"
#include "ntdll.h"
#include "ntclipboard.h"
#include "ntgraph.h"
#include "ntinput.h"
#include "nterrnames.h"
#include "exThapi.h"
#include "nthandle.h"
#include "ntpump.h"
#include "ntio.h"
#include "nttime.h"
#include "vmContext.h"
#include "vmInterrupt.h"
#include "vmSend.h"

extern "C" void tnmprimInitialize() __attribute__((weak));
#include <cstdio>

int32_t timerSemaphoreIndex = -1;
int32_t inputSemaphoreIndex = -1;
bool translatedFloatPrims = true;
bool translatedFloatPrimsSecond = true;

typedef void (*RegistrationFunction)();

// Filled in by each module as it is built; an empty slot is skipped.
static const RegistrationFunction primitiveModules[] = {
  registerFloatPrimitives,
  registerDoublePrimitives,
  registerLargeIntegerPrimitives,
  registerArithmeticPrimitives,
  upInitialize,  // user primitives, then the threaded call-out pool
  registerLinkRegistryPrimitives,
  registerHashPrimitives,
  registerByteSwapPrimitives,
};

static const RegistrationFunction extensions[] = {
  ctxRegisterPrimitives,
  sendRegisterPerformPrimitives,
  tnmprimInitialize,  // absent from the unit tests that stand in for the code cache
  initHostPrimitives,  // graphics, the handle registry, the windows thread, the error names
  ntBitBltInitialize,  // one-bit BitBlt
  registerScannerPrimitives,
  registerEnvironmentPrimitives,
  registerQuitPrimitives,
  registerTimerPrimitives,
  registerInterruptSemaphorePrimitive,
  ntIoInitialize,  // I/O channels, files and the environment queries beside them
  registerExternalCallPrimitives,
  registerMessagePrimitives,
  ntDllInitialize,
  allocateExtRegistrySlots,
  initInputQueue,
};

static void runList(const RegistrationFunction *list, size_t count) {
  for (size_t i = 0; i < count; i++)
    if (list[i]) list[i]();
}

void initializePrimitiveModules() { runList(primitiveModules, sizeof primitiveModules / sizeof *primitiveModules); }

void initializeExtensions() { runList(extensions, sizeof extensions / sizeof *extensions); }

// The registry slots of the timer and input semaphores, and a default
// primitive error array when the image brings none of at least 27 elements.
void allocateExtRegistrySlots() {
  timerSemaphoreIndex = sysOopAllocateIndex();
  inputSemaphoreIndex = timerSemaphoreIndex > 0 ? sysOopAllocateIndex() : -1;
  if (timerSemaphoreIndex <= 0 || inputSemaphoreIndex <= 0) reportError("No room in registry", 0x8400, __FILE__, __LINE__);
  oop errors = sysOops[SysOopPrimitiveErrors];
  if (isPointerOop(errors) && errors != nilObject() && byteSize(headerOf(errors)) >= 27 * 4) return;
  const uint32_t DefaultErrorCount = 37;
  oop array = allocateObject(sysOops[SysOopArrayClass], 0, DefaultErrorCount * 4, AllocPointers, nilObject());
  if (!array) reportError(nullptr, 0x8406, __FILE__, __LINE__);
  for (uint32_t i = 0; i < DefaultErrorCount; i++) slotsOf(headerOf(array))[i] = smallIntegerOop(-(int32_t)(i + 1));
  sysOopAtPut(array, SysOopPrimitiveErrors);
}

void setFloatPrimSwitches() {
  if (engineDebugOptions & 0x10) translatedFloatPrims = translatedFloatPrimsSecond = false;
  if (engineDebugOptions & 0x10000) {
    bool old = translatedFloatPrims;
    printf("%sabling translated float prims; default %sabled\n", old ? "dis" : "en", old ? "en" : "dis");
    translatedFloatPrims = !old;
  }
}

void startEngine() {
  vmInterruptInit();
  ntTimeInitialize();
  setFloatPrimSwitches();
  bool opened = openImage(imageName, !printVersionOnly);
  if (opened && !printVersionOnly) {
    if (heraldEnabled) ntHeraldShow(bannerLine());
    mmBootMemory();
  }
  if (printVersionOnly)
    ntShowReleaseIdentification(bannerLine(), vmVersion, vmPlatform, vmRelease, vmMinorAndFlags, imageVersionBytes,
                                imageFromVersionBytes);
  closeImageSource();
  ntExit((int)lastErrorCode);
}
