/*
 * Lets the image read, write and list engine variables by name, and adds primitives for version
 * bytes, text encoding, the error Array and a handle Array. A name is looked up in
 * registeredObjectTable; the record's kind then tells how to read its 32-bit variable word, and
 * its setter checks a new value and, for kinds outside the registry, stores it. The records
 * imageName and imageFilename view one pointer, so their setters share setterCopy to know which
 * memory they may free. registerEnvironmentPrimitives measures imageName, so the start-up name
 * must be in place before it runs.
 */
#include "exVariable.h"
#include <cstdlib>
#include <cstring>
#include "exError.h"
#include "exImage.h"
#include "exOption.h"
#include "exPrimUtil.h"
#include "mmAllocate.h"
#include "mmRemember.h"
#include "mmScavenge.h"
#include "mmSysOop.h"
#include "ntcodepage.h"
#include "prIntegerConversion.h"
#include "tPrim.h"
#include "vmPrimitive.h"

int acceptQuitEvents;

// Used with element beside the PrimErr indexes: 10 when no record has the name, 12 when the record
// cannot be written.
enum { ErrNoName = 10, ErrReadOnly = 12 };

static oop element(int index) { return primitiveError(index); }
// Approves a value without storing it. Both records that use it are of kind VarTextAt, which
// primSetVariable refuses afterwards, so writing "ISA" still ends in ErrReadOnly.
static oop acceptAnything(oop value, RegisteredVariable *record) { return 0; }

// Only checks. The record holds a registry index, and primSetVariable enters the value in the
// registry once this answers 0. Nil is accepted so that the semaphore can be taken away; a
// subclass instance is not, because the class is compared exactly.
static oop scavengeSemaphoreSetter(oop value, RegisteredVariable *record) {
  if (value == nilObject() || (isPointerOop(value) && classOf(value) == sysOops[SysOopSemaphoreClass])) return 0;
  return element(PrimErrBadReceiver);
}

// Records keep addresses in 32 bits and widen them again on use, so whatever a record points at
// must lie in the low 4 GB.
static const char isaText[] = "IA32", monikerText[] = "win";

// The name length is written by hand and must match the text: lookup compares it first, so a wrong
// count makes the variable impossible to find.
static RegisteredVariable isaVariable = {"ISA", (uint32_t)(uintptr_t)isaText, acceptAnything, 3, VarTextAt, 0};
static RegisteredVariable monikerVariable = {"moniker", (uint32_t)(uintptr_t)monikerText, acceptAnything, 7, VarTextAt, 0};
static RegisteredVariable scavengeVariable = {"ScavengeSemaphore", (uint32_t)(uintptr_t)&scavengeSemaphoreIndex,
                                              scavengeSemaphoreSetter, 17, VarRegistryIndexAt, 0};
// A fixedLength of 0 tells textSetter that the target is a pointer to replace, not a buffer to
// fill.
static RegisteredVariable imageNameVariable = {"imageName", (uint32_t)(uintptr_t)&imageName, textSetter, 9,
                                               VarWideTextAt, 0};
// Views the same pointer as raw bytes. Its length starts at 0 and is set by
// registerEnvironmentPrimitives, then kept up to date by both setters.
static RegisteredVariable imageFilenameVariable = {"imageFilename", (uint32_t)(uintptr_t)&imageName, byteSetter, 13,
                                                   VarBytesAt, 0};
static RegisteredVariable registryVariable = {"sysOopRegistry", (uint32_t)(uintptr_t)&sysOopRegistry, nullptr, 14,
                                              VarOopAt, 0};
static RegisteredVariable acceptQuitVariable = {"acceptQuitEvents", (uint32_t)(uintptr_t)&acceptQuitEvents,
                                                booleanSetter, 16, VarBooleanAt, 0};

RegisteredVariable *registeredObjectTable[RegisteredObjectTableSize] = {
  &isaVariable, &monikerVariable, &scavengeVariable, &imageNameVariable,
  &imageFilenameVariable, &registryVariable, &acceptQuitVariable,
};
// The seven static records are in use from the start.
uint32_t registeredObjectLast = 6;

void registerEngineVariable(RegisteredVariable *record) {
  // A record registered again (its module started twice) stays one variable.
  for (uint32_t i = 0; i < RegisteredObjectTableSize; i++)
    if (registeredObjectTable[i] == record) return;
  // The search starts at the last used index. With last at 6 and slot 6 taken, it moves to 7 and
  // the record goes there, which also brings slot 7 within reach of lookup.
  while (registeredObjectTable[registeredObjectLast]) {
    if (++registeredObjectLast >= RegisteredObjectTableSize) {
      // The index is put back to 31, since the loops that run up to and including it would
      // otherwise read past the table.
      registeredObjectLast = RegisteredObjectTableSize - 1;
      reportError("RegisteredObjectTable overflow", 0x8400, __FILE__, __LINE__);
      return;
    }
  }
  registeredObjectTable[registeredObjectLast] = record;
}

RegisteredVariable *lookupEngineVariable(oop name) {
  // The class is not tested, so any object with a byte body can serve as a name. Callers must
  // compare the result with both 0 and 1 before following it.
  if (!isPointerOop(name) || hasPointers(headerOf(name))) return (RegisteredVariable *)0;
  uint32_t n = byteSize(headerOf(name));
  const uint8_t *bytes = bytesOf(headerOf(name));
  for (uint32_t i = 0; i <= registeredObjectLast; i++) {
    RegisteredVariable *r = registeredObjectTable[i];
    // The whole name must match byte for byte, including case. Comparing lengths first also keeps
    // memcmp inside both texts.
    if (r && r->nameLength == n && memcmp(r->name, bytes, n) == 0) return r;
  }
  return (RegisteredVariable *)1;
}

static int32_t *intAt(RegisteredVariable *r) { return (int32_t *)(uintptr_t)r->variable; }

// An index below 1 means that no registry entry has been allocated yet, which reads as nil.
static oop registryValue(int32_t index) { return index < 1 ? nilObject() : sysOops[index]; }

// Stops at the first zero byte or at limit, so a completely filled buffer without a terminator is
// not read past its end.
static oop textString(const char *text, uint32_t limit) {
  uint32_t n = 0;
  while (n < limit && text[n]) n++;
  return newStringFromBytes(text, n);
}

oop engineVariableValue(RegisteredVariable *r, oop receiver) {
  switch (r->kind) {
  case VarRegistryIndexAt: return registryValue(*intAt(r));
  case VarRegistryIndex: return registryValue((int32_t)r->variable);
  case VarBytesAt: {
    const void *bytes = *(const void **)(uintptr_t)r->variable;
    // A length of 0 reads as nil even when the pointer is set.
    if (r->fixedLength == 0 || !bytes) return nilObject();
    // A negative length marks UTF-16 bytes counted with their terminator. A name of 5 characters
    // has -(5 + 1) * 2 = -12 and answers 12 bytes.
    return newStringFromBytes(bytes, (uint32_t)abs(r->fixedLength));
  }
  case VarTextBuffer: return textString((const char *)(uintptr_t)r->variable, (uint32_t)r->fixedLength);
  case VarTextAt:
    // The variable is the text's own address, with no pointer between, and only the terminator
    // ends it.
    return r->variable ? textString((const char *)(uintptr_t)r->variable, UINT32_MAX) : nilObject();
  case VarWideTextAt: {
    const WCHAR *text = *(const WCHAR **)(uintptr_t)r->variable;
    return text ? newStringFromWideChars(text, (uint32_t)wideLength(text)) : nilObject();
  }
  case VarOopAt: return *(oop *)(uintptr_t)r->variable;
  case VarBooleanAt: return booleanObject(*intAt(r) != 0);
  case VarBoolean: return booleanObject(r->variable != 0);
  case VarIntegerAt: {
    int32_t v = *intAt(r);
    // The second argument is the high word, filled with the sign: -1 passes 0xFFFFFFFF twice,
    // while 7 passes 7 and 0.
    return int64ToInteger((uint32_t)v, v < 0 ? 0xFFFFFFFF : 0);
  }
  case VarInteger: {
    int32_t v = (int32_t)r->variable;
    return int64ToInteger((uint32_t)v, v < 0 ? 0xFFFFFFFF : 0);
  }
  default: return receiver;
  }
}

oop booleanSetter(oop value, RegisteredVariable *r) {
  // Compares identity with the two Boolean objects, so integers and nil are refused and the C int
  // becomes exactly 0 or 1.
  if (value != trueObject() && value != falseObject()) return element(PrimErrBadReceiver);
  *intAt(r) = value == trueObject();
  return 0;
}

oop integerSetter(oop value, RegisteredVariable *r) {
  // Only SmallIntegers are taken; a larger integer object is refused, not truncated.
  if (!isSmallInteger(value)) return element(PrimErrBadArgument);
  *intAt(r) = smallIntegerValue(value);
  return 0;
}

// The copy of a name that the text or the byte setter last made (both set
// imageName, through its two views), freed when the name is set again.
static void *setterCopy;

static void dropSetterCopy(void **pointer) {
  // Frees the memory only while the variable still points at the setters' own copy, so a name
  // placed there by other code is left alone. The record of the copy is forgotten in either case.
  if (setterCopy && *pointer == setterCopy) {
    free(setterCopy);
    *pointer = nullptr;
  }
  setterCopy = nullptr;
}

// Works in two modes: a non-zero fixedLength means an 8-bit buffer to fill in place, and 0 means a
// pointer to a UTF-16 text that is replaced by a fresh copy.
oop textSetter(oop value, RegisteredVariable *r) {
  bool buffer = r->fixedLength != 0;
  if (value == nilObject()) {
    if (buffer) {
      *(char *)(uintptr_t)r->variable = 0;
    } else {
      // The byte view's length is left as it was, which does no harm because engineVariableValue
      // tests the pointer for null as well.
      dropSetterCopy((void **)(uintptr_t)r->variable);
      *(WCHAR **)(uintptr_t)r->variable = nullptr;
    }
    return 0;
  }
  bool wide = isPointerOop(value) && classMatches(value, sysOops[SysOopTwoByteStringClass]);
  if (!isPointerOop(value) || hasPointers(headerOf(value)) ||
      !(wide || classMatches(value, sysOops[SysOopByteStringClass])))
    return element(PrimErrBadReceiver);
  // Counts characters, not bytes: a TwoByteString of 10 bytes has 5.
  uint32_t count = byteSize(headerOf(value)) / (wide ? 2 : 1);
  if (buffer) {
    // One place is kept for the terminator, so a 16-byte buffer takes at most 15 characters.
    if (count >= (uint32_t)r->fixedLength) return element(PrimErrBadArgument);
    if (!copyStringToCBuffer(value, (char *)(uintptr_t)r->variable, (uint32_t)r->fixedLength - 1))
      return element(PrimErrBadArgument);
    return 0;
  }
  // The byte view's length must fit its 16-bit field.
  if (count > (uint32_t)INT16_MAX / 2 - 1) return element(PrimErrBadArgument);
  // The largest count let through is 16382, giving a byte view of 16383 * 2 = 32766, just inside
  // 32767. One more character would give 32768.
  WCHAR *text = (WCHAR *)malloc(((size_t)count + 1) * sizeof(WCHAR));
  if (!text) return element(PrimErrNoHostMemory);
  const uint8_t *body = bytesOf(headerOf(value));
  // Two-byte text is copied as it stands. Byte text is converted and must yield exactly two bytes
  // for each character; any other length is refused. Empty text skips that test.
  if (wide) memcpy(text, body, (size_t)count * 2);
  else if (ntAnsiToUcs2(text, (const char *)body, count, count) != 2 * count && count != 0) {
    free(text);
    return element(PrimErrBadReceiver);
  }
  text[count] = 0;
  // The old copy goes only after the new text is complete, so every failure above leaves the
  // former name in force.
  dropSetterCopy((void **)(uintptr_t)r->variable);
  *(WCHAR **)(uintptr_t)r->variable = text;
  setterCopy = text;
  // A byte view of the same text ("imageFilename") answers its UTF-16 bytes
  // with the terminator: it must not read past the new text.
  for (RegisteredVariable *other : registeredObjectTable)
    if (other && other->kind == VarBytesAt && other->variable == r->variable)
      other->fixedLength = (int16_t)(-(int32_t)((count + 1) * 2));
  return 0;
}

oop byteSetter(oop value, RegisteredVariable *r) {
  void *fresh = nullptr;
  uint32_t n = 0;
  if (value != nilObject()) {
    // The class must be exactly the one at stringClassIndex; textSetter is looser and uses
    // classMatches.
    if (!isPointerOop(value) || hasPointers(headerOf(value)) || classOf(value) != sysOops[stringClassIndex])
      return element(PrimErrBadReceiver);
    n = byteSize(headerOf(value));
    // The length is kept in a signed 16-bit field, so 32767 bytes is the limit.
    if (n > INT16_MAX) return element(PrimErrBadArgument);
    // malloc(0) may answer null, which would look like a lack of memory, so an empty String still
    // asks for one byte.
    fresh = malloc(n ? n : 1);
    if (!fresh) return element(PrimErrNoHostMemory);
  }
  void **pointer = (void **)(uintptr_t)r->variable;
  // Must come before dropSetterCopy, which clears both sides of this comparison. The length goes
  // to 0 together with the bytes it described.
  if (setterCopy && *pointer == setterCopy) r->fixedLength = 0;
  dropSetterCopy(pointer);
  if (!fresh) return 0;
  memcpy(fresh, bytesOf(headerOf(value)), n);
  r->fixedLength = (int16_t)n;
  *pointer = fresh;
  setterCopy = fresh;
  return 0;
}

// nArgs is the argument count of the calling primitive and agrees with the number given to
// tPrimDefine.
static uint32_t fail(int index, uint32_t nArgs) { return primFailCode(element(index), nArgs); }

static uint32_t primSetVariable(oop receiver, oop value, oop name) {
  RegisteredVariable *r = lookupEngineVariable(name);
  if (r == (RegisteredVariable *)0) return fail(PrimErrBadArgument, 2);
  if (r == (RegisteredVariable *)1) return fail(ErrNoName, 2);
  if (!r->setter) return fail(ErrReadOnly, 2);
  // The setter runs before the kind is looked at. For the registry kinds it has only checked the
  // value, and the switch below does the storing.
  oop error = r->setter(value, r);
  if (error) return primFailCode(error, 2);
  switch (r->kind) {
  case VarRegistryIndexAt:
  case VarRegistryIndex: {
    int32_t index = r->kind == VarRegistryIndex ? (int32_t)r->variable : *intAt(r);
    // The first write allocates the registry entry and puts its index back where it came from: in
    // the record itself for VarRegistryIndex, in the engine's variable for VarRegistryIndexAt.
    // Later writes reuse it.
    if (index < 1) {
      index = sysOopAllocateIndex();
      if (index < 1) return fail(PrimErrNoMemory, 2);
      if (r->kind == VarRegistryIndex) r->variable = (uint32_t)index;
      else *intAt(r) = index;
    }
    sysOopAtPut(value, (uint32_t)index);
    break;
  }
  case VarBytesAt:
  case VarTextBuffer:
  case VarWideTextAt:
  case VarBooleanAt:
  case VarIntegerAt: break;
  // Text addresses, oops and values held in the record end here even if their setter raised no
  // objection.
  default: return fail(ErrReadOnly, 2);
  }
  return primSetResultAndPoll(receiver);
}

static uint32_t primGetVariable(oop receiver, oop name) {
  RegisteredVariable *r = lookupEngineVariable(name);
  if (r == (RegisteredVariable *)0) return fail(PrimErrBadArgument, 1);
  if (r == (RegisteredVariable *)1) return fail(ErrNoName, 1);
  oop value = engineVariableValue(r, receiver);
  return value ? value : fail(PrimErrNoMemory, 1);
}

static uint32_t primVariableNames(oop receiver) {
  uint32_t n = 0;
  // Counts the filled slots first to size the Array. The second loop skips the same empty ones, so
  // k ends at n.
  for (uint32_t i = 0; i <= registeredObjectLast; i++) n += registeredObjectTable[i] != nullptr;
  oop names = instantiateClassSize(sysOops[SysOopArrayClass], (int32_t)n);
  if (!names) return fail(PrimErrNoMemory, 0);
  uint32_t k = 0;
  for (uint32_t i = 0; i <= registeredObjectLast; i++) {
    RegisteredVariable *r = registeredObjectTable[i];
    if (!r) continue;
    oop name = newStringFromBytes(r->name, r->nameLength);
    if (!name) return fail(PrimErrNoMemory, 0);
    storeSlot(names, k++, name);
  }
  return names;
}

static uint32_t primFalse(oop receiver) { return falseObject(); }
static uint32_t primReceiver(oop receiver) { return receiver; }

static uint32_t primVersionBytes(oop receiver) {
  static const uint8_t engineVersion[4] = {0x48, 0x2F, 0x49, 0x90};
  // Three groups of four bytes: the engine's version at 0, then imageVersionBytes at 4 and
  // imageFromVersionBytes at 8.
  oop bytes = instantiateClassSize(sysOops[SysOopByteArrayClass], 12);
  if (!bytes) return fail(PrimErrGeneric, 0);
  uint8_t *b = bytesOf(headerOf(bytes));
  memcpy(b, engineVersion, 4);
  memcpy(b + 4, imageVersionBytes, 4);
  memcpy(b + 8, imageFromVersionBytes, 4);
  return bytes;
}

static uint32_t primTextEncoding(oop receiver) {
  oop twoByte = sysOops[SysOopTwoByteStringClass];
  if (!isPointerOop(twoByte) || twoByte == nilObject()) return fail(PrimErrNoMemory, 0);
  oop pair = instantiateClassSize(sysOops[SysOopArrayClass], 2);
  // Each allocation is tried only if the one before succeeded, so testing map alone covers all
  // three.
  oop name = pair ? instantiateClassSize(sysOops[SysOopByteStringClass], 9) : 0;
  oop map = name ? instantiateClassSize(twoByte, 512) : 0;
  if (!map) return fail(PrimErrNoMemory, 0);
  memcpy(bytesOf(headerOf(name)), "ISO8859L1", 9);
  uint16_t *codes = (uint16_t *)bytesOf(headerOf(map));
  // Each byte maps to the same 16-bit code, 233 to 233, because Latin-1 is the first 256 codes of
  // Unicode. 256 codes of two bytes fill the 512 bytes.
  for (int i = 0; i < 256; i++) codes[i] = (uint16_t)i;
  storeSlot(pair, 0, name);
  storeSlot(pair, 1, map);
  return pair;
}

static uint32_t primRegisterStringClass(oop receiver, oop map) {
  // The map must have the form primTextEncoding answers: a TwoByteString of at least 256 codes.
  // The receiver is the string class being registered.
  if (!isPointerOop(map) || classOf(map) != sysOops[SysOopTwoByteStringClass] || hasPointers(headerOf(map)) ||
      byteSize(headerOf(map)) < 512)
    return fail(PrimErrBadArgument, 1);
  if (!registerStringClass(receiver, (const uint16_t *)bytesOf(headerOf(map)), nullptr)) return fail(PrimErrBadValue, 1);
  return receiver;
}

static uint32_t failCopy(oop array, uint32_t nArgs) {
  uint32_t bytes = byteSize(headerOf(array));
  // The error carries the byte size of the Array that could not be copied, so the image can see
  // how much room was needed.
  return primFailCode(errorWithArgument(element(PrimErrNoMemory), smallIntegerOop((int32_t)bytes)), nArgs);
}

static uint32_t primErrorArray(oop receiver) {
  oop errors = sysOops[SysOopPrimitiveErrors];
  // The image gets a copy, so changing it has no effect on the engine until it is handed back
  // through primSetErrorArray.
  oop copy = shallowCopyInNewSpace(errors);
  return copy ? copy : failCopy(errors, 0);
}

static uint32_t primSetErrorArray(oop receiver, oop array) {
  if (!isPointerOop(array) || classOf(array) != sysOops[SysOopArrayClass] || byteSize(headerOf(array)) < 108)
    return fail(PrimErrBadArgument, 1);
  // Copied on the way in too, so later stores into the caller's Array do not reach the engine's
  // errors.
  oop copy = shallowCopyInNewSpace(array);
  if (!copy) return failCopy(array, 1);
  sysOopAtPut(copy, SysOopPrimitiveErrors);
  return receiver;
}

void registerEnvironmentPrimitives() {
  size_t n = imageName ? wideLength(imageName) : 0;
  // Counts UTF-16 bytes with the terminator, negated as in textSetter. Without a name the length
  // is -2, but the null pointer still reads as nil.
  imageFilenameVariable.fixedLength = (int16_t)(-(int32_t)((n + 1) * 2));
  tPrimDefine(140, (const void *)primSetVariable, 2);
  tPrimDefine(141, (const void *)primGetVariable, 1);
  tPrimDefine(142, (const void *)primVariableNames, 0);
  tPrimDefine(255, (const void *)primFalse, 0);
  tPrimDefine(302, (const void *)primVersionBytes, 0);
  tPrimDefine(340, (const void *)primTextEncoding, 0);
  tPrimDefine(341, (const void *)primRegisterStringClass, 1);
  tPrimDefine(400, (const void *)primErrorArray, 0);
  tPrimDefine(401, (const void *)primSetErrorArray, 1);
  tPrimDefine(470, (const void *)primReceiver, 0);
}

static int32_t handleTableIndex = -1;

static oop handleTable() { return handleTableIndex < 1 ? 0 : sysOops[handleTableIndex]; }

oop handleTableAt(uint32_t i) {
  oop table = handleTable();
  // Handles count from 1, so i reads slot i - 1. A missing table or an index out of range gives
  // nil.
  if (!table || !isPointerOop(table) || table == nilObject() || i < 1 || i > slotCount(headerOf(table)))
    return nilObject();
  return slotsOf(headerOf(table))[i - 1];
}

int32_t handleTableRelease(uint32_t i) {
  oop table = handleTable();
  // An entry takes two slots: the object at i - 1 and its count at i. With 4 slots, 3 is the
  // highest usable i, hence >= here where handleTableAt has >.
  if (!table || !isPointerOop(table) || table == nilObject() || i < 1 || i >= slotCount(headerOf(table))) return 0;
  oop count = slotsOf(headerOf(table))[i];
  if (!isSmallInteger(count)) return 0;
  int32_t n = smallIntegerValue(count) - 1;
  // A SmallInteger refers to no object, so it is assigned directly, while the nil below goes
  // through storeSlot.
  slotsOf(headerOf(table))[i] = smallIntegerOop(n);
  // The object is dropped only when the count goes from 1 to 0. A count already at 0 becomes -1
  // and leaves the slot alone.
  if (n + 1 == 1) storeSlot(table, i - 1, nilObject());
  return n;
}

static uint32_t primHandleTable(oop receiver, oop array) {
  if (!isPointerOop(array) || classOf(array) != sysOops[SysOopArrayClass]) return fail(PrimErrBadArgument, 1);
  if (handleTableIndex < 1) {
    int32_t index = sysOopAllocateIndex();
    if (index < 1) return fail(PrimErrNoMemory, 1);
    // Set only after a successful allocation, so a failed call can be tried again. Later calls
    // replace the Array under the same index.
    handleTableIndex = index;
  }
  sysOopAtPut(array, (uint32_t)handleTableIndex);
  return receiver;
}

void registerHandleTablePrimitive() { tPrimDefine(489, (const void *)primHandleTable, 1); }
