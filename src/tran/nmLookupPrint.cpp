// The method printers of the stack printers and crash dumps.  A method is
// named by the class whose dictionary holds it and the key it is held
// under.  Every object followed is checked first and every walk is bounded,
// so corrupt classes and contexts print instead of faulting.
#include "nmLookup.h"
#include "mmPrint.h"
#include "mmSysOop.h"
#include "tMethod.h"
#include "vmFrame.h"
#include "vmPrint.h"

// Superclasses and outer contexts followed at most.
static const uint32_t ChainLimit = 10000;

static bool pointerObject(oop o, uint32_t slots) {
  return probablyObj(o) && hasPointers(headerOf(o)) && slotCount(headerOf(o)) >= slots;
}

static oop slotAt(oop o, uint32_t i) { return slotsOf(headerOf(o))[i]; }

static bool isBlockMethod(oop method) {
  if (!pointerObject(method, MethodHeaderSlot + 1)) return false;
  oop header = slotAt(method, MethodHeaderSlot);
  if (isSmallInteger(header)) return (smallIntegerValue(header) >> 5) & 1;
  if (!probablyObj(header) || hasPointers(headerOf(header)) || byteSize(headerOf(header)) == 0) return false;
  return (bytesOf(headerOf(header))[0] >> 5) & 1;
}

// The class of a receiver, or 0 when it is no object.
static oop receiverClass(oop receiver) {
  if (isImmediate(receiver)) return immediateClassTable[receiver & 3];
  if (!probablyObj(receiver)) return 0;
  uint32_t k = headerOf(receiver)->klass;
  if (!isMarriedContextClassWord(k)) return k;
  return k == CtxTagMethod ? sysOops[SysOopMethodContextClass] : k == CtxTagBlock ? sysOops[SysOopBlockContextClass] : 0;
}

// The key under which the class's method dictionary holds the method, or 0.
static oop keyOf(oop klass, oop method) {
  if (!pointerObject(klass, ClassFormatSlot + 1)) return 0;
  oop dict = slotAt(klass, ClassMethodDictSlot);
  if (!pointerObject(dict, 0)) return 0;
  oop dictClass = headerOf(dict)->klass;
  uint32_t named = 0;
  if (pointerObject(dictClass, ClassFormatSlot + 1) && isSmallInteger(slotAt(dictClass, ClassFormatSlot)))
    named = formatNamedSlots((uint32_t)smallIntegerValue(slotAt(dictClass, ClassFormatSlot)));
  const oop *words = slotsOf(headerOf(dict));
  for (uint32_t k = named, n = slotCount(headerOf(dict)); k + 1 < n; k += 2)
    if (words[k + 1] == method) return words[k];
  return 0;
}

// The context of the method a block's closure was made in, through the
// outer contexts of the closures of enclosing blocks; 0 when none is found.
static oop homeContext(oop closure) {
  for (uint32_t i = 0; i < ChainLimit; i++) {
    if (!pointerObject(closure, 2)) return 0;
    oop outer = slotAt(closure, 1);
    if (!pointerObject(outer, CtxSlots)) return 0;
    if (!isBlockMethod(slotAt(outer, CtxMethod))) return outer;
    closure = slotAt(outer, CtxReceiver);
  }
  return 0;
}

static void printKey(FILE *f, oop key) {
  if (probablyObj(key) && !hasPointers(headerOf(key)))
    fprintf(f, "%.*s", (int)byteSize(headerOf(key)), reinterpret_cast<const char *>(bytesOf(headerOf(key))));
  else
    dbgDescribe(f, key);
}

void nmPrintMethodName(oop method, FILE *f, oop receiver, oop klass) {
  if (isBlockMethod(method)) {
    fputs("[] in ", f);
    oop home = homeContext(receiver);
    if (home) {
      oop homeReceiver = slotAt(home, CtxReceiver);
      nmPrintMethodName(slotAt(home, CtxMethod), f, homeReceiver, receiverClass(homeReceiver));
      return;
    }
  } else {
    oop c = klass;
    for (uint32_t i = 0; i < ChainLimit && c != nilObject() && pointerObject(c, ClassFormatSlot + 1); i++) {
      if (oop key = keyOf(c, method)) {
        dbgPrintClass(f, klass);
        if (c != klass) {
          fputc('(', f);
          dbgPrintClass(f, c);
          fputc(')', f);
        }
        fputs(">>", f);
        printKey(f, key);
        return;
      }
      c = slotAt(c, ClassSuperclassSlot);
    }
  }
  dbgPrintClass(f, klass);
  fputs(">>unboundMethod", f);
}

void nmPrintMethodOfContext(FILE *f, oop receiver, oop method) {
  nmPrintMethodName(method, f, receiver, receiverClass(receiver));
}
