// Registration and control of user primitives, the start-up hook of the
// primitive-module list and the console entry of an engine built with a
// module.  A module's upiInitialize and upLinkRegistryHook replace the
// engine's empty ones, which are weak for that.
#include "exUserPrim.h"
#include <cstdlib>
#include <cstring>
#include "exMessage.h"
#include "exStart.h"
#include "exThapi.h"
#include "exUserPrimCore.h"
#include "hostString.h"
#include "ntstart.h"
#include "mmSysOop.h"
#include "tPrim.h"
#include "vmGlueRoutines.h"
#include "vmInterrupt.h"
#include "vmStack.h"

enum { FirstUserPrimitive = 10000, LastUserPrimitive = 65535, MaxUserPrimitiveArgs = 15 };

void upInitialize() {
  upiInitialize();
  thapiInitialize();
}

extern "C" {

__attribute__((weak)) void upiInitialize() {}
__attribute__((weak)) void upLinkRegistryHook() {}

// Called by the user-primitive glue before each call; the answer is not
// used.  A user primitive that answers 0 without failing fails with error
// 0, never with a word left by an earlier failure (or none, 0, which the
// image would take for an object).
static uint32_t beforeUserPrimitive() {
  currentStack->primErr = primitiveError(PrimErrGeneric);
  return 0;
}
uint32_t upGlueHook1(uint32_t handler, oop receiver) { return beforeUserPrimitive(); }
uint32_t upGlueHook2(uint32_t handler, oop receiver, oop a0) { return beforeUserPrimitive(); }
uint32_t upGlueHook3(uint32_t handler, oop receiver, oop a0, oop a1) { return beforeUserPrimitive(); }
uint32_t upGlueHook4(uint32_t handler, oop receiver, oop a0, oop a1) { return beforeUserPrimitive(); }
uint32_t upGlueHook5(uint32_t handler, oop a0, oop a1, uint32_t count) { return beforeUserPrimitive(); }

int upDefinePrimitive(int number, const void *function, int argCount) {
  if (number < FirstUserPrimitive || number > LastUserPrimitive || !function || argCount < 0 ||
      argCount > MaxUserPrimitiveArgs)
    return 0;
  return tPrimDefineUser((uint32_t)number, function, (uint32_t)argCount);
}

int upDefinePrimitiveUnchecked(int number, const void *function, int argCount) {
  upValidating = false;
  return upDefinePrimitive(number, function, argCount);
}

void upFail(int code) { signalCallFailure(code); }
void upFailCode(int code) { signalCallFailure(code); }

UpErrorHook upSetErrorHook(UpErrorHook hook) {
  UpErrorHook previous = upErrorHook;
  upErrorHook = hook;
  return previous;
}

UpInterruptHook upSetInterruptHook(UpInterruptHook hook) {
  UpInterruptHook previous = upInterruptHook;
  upInterruptHook = hook;
  return previous;
}

// Any thread: the bit is set under the interrupt lock and the engine woken.
void upPostInterrupt() { vmInterruptSetAndWake(InterruptUserPrimitive, 0, 0); }

// The argument vector as wide text, kept for the whole run: options point into it.
int upMainConsole(int argc, char **argv) {
  if (argc < 0) argc = 0;
  WCHAR **wide = static_cast<WCHAR **>(calloc((size_t)argc + 1, sizeof(WCHAR *)));
  for (int i = 0; wide && i < argc; i++) {
    std::u16string w = utf8ToWide(argv[i] ? argv[i] : "");
    wide[i] = static_cast<WCHAR *>(malloc((w.size() + 1) * sizeof(WCHAR)));
    if (!wide[i]) return 1;
    memcpy(wide[i], w.c_str(), (w.size() + 1) * sizeof(WCHAR));
  }
  if (!wide) return 1;
  return ntStartConsole(argc, wide);
}
}
