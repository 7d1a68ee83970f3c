// One-line descriptions of words for the stack printers: immediates,
// objects by their class, and addresses in the glue or the code cache.
// Only objects that probablyObj accepts are read.
#include "vmPrint.h"
#include "mmPrint.h"
#include "mmSysOop.h"
#include "nmCache.h"
#include "glue.h"
#include "vmFrame.h"
#include <cstring>

// Turns a word into a short description or a name. The tag bits are looked at first, then
// probablyObj, then the object's class word, and only then is a class name fetched, so that each
// step guards the reads of the next. A word that fails a step gets a fixed text or its raw
// address.
static uint32_t addressOf(void (*routine)()) { return (uint32_t)(uintptr_t)routine; }

static bool inGlue(uint32_t a) { return a >= addressOf(glueAreaStart) && a < addressOf(glueAreaEnd); }
static bool inCodeCache(uint32_t a) { return a >= nmZone.bottom && a < nmZone.end; }

void dbgDescribe(FILE *f, oop o) {
  if ((o & OopTagMask) == OopTagPointer && !probablyObj(o)) {
    fputs(inGlue(o) ? "<Glue PC>" : inCodeCache(o) ? "<NMethod PC>" : "<Bogus Object>", f);
    return;
  }
  if (isSmallInteger(o)) {
    fprintf(f, "SmallInteger [ %d ]", (int)smallIntegerValue(o));
    return;
  }
  if (isCharacter(o)) {
    fprintf(f, "Character [ %c ]", (int)(characterValue(o) & 0xFF));
    return;
  }
  if ((o & OopTagMask) != OopTagPointer) {
    fputs("<Bogus Immediate>", f);
    return;
  }
  // A married context carries a tag here in place of its class, so the tag is tested before k is
  // treated as an object.
  uint32_t k = headerOf(o)->klass;
  if (isMarriedContextClassWord(k)) {
    fprintf(f, "<Hybrid %s Context>", k == CtxTagMethod ? "Method" : "Block");
    return;
  }
  if (o == nilObject() || o == trueObject() || o == falseObject()) {
    fputs(o == nilObject() ? "<nil>" : o == trueObject() ? "<true>" : "<false>", f);
    return;
  }
  if (!probablyObj(k)) {
    fprintf(f, "<Bogus Class 0x%lx>", (unsigned long)k);
    return;
  }
  const char *name;
  int length;
  // When no name can be had, each case falls through to the next, down to the bare class address.
  if (dbgIsMetaclass(o) && dbgClassName(dbgThisClass(o), &name, &length)) {
    fprintf(f, "a Metaclass (%.*s class)", length, name);
    return;
  }
  if (dbgIsClass(o) && dbgClassName(o, &name, &length)) {
    fprintf(f, "a Class (%.*s)", length, name);
    return;
  }
  if (dbgClassName(k, &name, &length)) {
    fprintf(f, "a(n) %.*s", length, name);
    return;
  }
  fprintf(f, "an instance of 0x%lx", (unsigned long)k);
}

void dbgPrintOop(oop o) { dbgDescribe(dbgOutput(), o); }

void dbgPrintSelector(FILE *f, oop selector) {
  if (isImmediate(selector)) {
    fprintf(f, "Immediate selector %lx\n", (unsigned long)selector);
    return;
  }
  // The order counts: the header is read only after probablyObj accepts the selector, and only an
  // object without pointers is printed as text.
  if (selector == 0 || !probablyObj(selector) || hasPointers(headerOf(selector))) {
    fprintf(f, "0x%lx %s selector\n", (unsigned long)selector, selector == 0 ? "no" : "invalid");
    return;
  }
  const ObjectHeader *h = headerOf(selector);
  fprintf(f, "%.*s\n", (int)byteSize(h), reinterpret_cast<const char *>(bytesOf(h)));
}

void dbgPrintClass(FILE *f, oop klass) {
  const char *name;
  int length;
  if (dbgIsMetaclass(klass) && dbgClassName(dbgThisClass(klass), &name, &length))
    fprintf(f, "%.*s class", length, name);
  else if (dbgIsClass(klass) && dbgClassName(klass, &name, &length))
    fprintf(f, "%.*s", length, name);
  else
    fputs("<Bogus Class>", f);
}

enum { ClassNameLimit = 256 };

const char *dbgClassNameOf(oop o) {
  // The result may point into this one buffer, so a later call can overwrite it and a caller that
  // keeps a name must copy it.
  static char text[ClassNameLimit + 1];
  if (isSmallInteger(o)) return "SmallInteger";
  if (isCharacter(o)) return "Character";
  if (!probablyObj(o)) return "<Bogus Oop>";
  uint32_t k = headerOf(o)->klass;
  if (isMarriedContextClassWord(k)) return "HybridContext";
  bool ofClass = dbgIsMetaclass(k);
  const char *name;
  int length;
  if (!dbgClassName(ofClass ? dbgThisClass(k) : k, &name, &length)) return "<Bogus Class>";
  if (length > ClassNameLimit) length = ClassNameLimit;
  memcpy(text, name, (size_t)length);
  text[length] = 0;
  // The top bit of the first byte marks an object that is itself a class: for the class Process,
  // 'P' 0x50 becomes 0xD0. An empty name is left alone, since the mark would overwrite its
  // terminator.
  if (ofClass && length > 0) text[0] = (char)(text[0] | 0x80);
  return text;
}
