/*
 * Translates numeric error codes into category and name texts for the image. Both primitives
 * require a SmallInteger, look up its row by binary search and answer a new String of the text
 * found. The search depends on the table rows being in ascending order of code. An unknown code
 * makes the category primitive fail, while the name primitive answers a fixed text.
 */
#include "nterrnames.h"
#include <cstring>
#include "exPrimUtil.h"
#include "mmSysOop.h"
#include "tPrim.h"
#include "vmPrimitive.h"

static const ErrorNameRow errorNames[] = {
#include "nterrnames.inc"
};

const ErrorNameRow *ntErrorNameLookup(int32_t code) {
  size_t low = 0, high = sizeof errorNames / sizeof *errorNames;
  // The range leaves out high, so both updates below shrink it and an absent code ends with low
  // equal to high.
  while (low < high) {
    size_t mid = (low + high) / 2;
    if (errorNames[mid].code == code) return &errorNames[mid];
    if (errorNames[mid].code < code) low = mid + 1;
    else high = mid;
  }
  return nullptr;
}

static uint32_t answerText(const char *text) {
  oop s = newStringFromBytes(text, (uint32_t)strlen(text));
  // The argument count of 1 fits both callers, which take one argument each.
  return s ? s : primFailCode(primitiveError(PrimErrNoMemory), 1);
}

static uint32_t primErrorCategory(oop receiver, oop code) {
  if (!isSmallInteger(code)) return primFailCode(primitiveError(PrimErrBadArgument), 1);
  const ErrorNameRow *row = ntErrorNameLookup(smallIntegerValue(code));
  if (!row) return primFailCode(primitiveError(PrimErrGeneric), 1);
  return answerText(row->category);
}

static uint32_t primErrorName(oop receiver, oop code) {
  if (!isSmallInteger(code)) return primFailCode(primitiveError(PrimErrBadArgument), 1);
  const ErrorNameRow *row = ntErrorNameLookup(smallIntegerValue(code));
  return answerText(row ? row->name : "ERROR_UNDOCUMENTED");
}

void ntErrorNamesInitialize() {
  tPrimDefine(696, (const void *)primErrorCategory, 1);
  tPrimDefine(697, (const void *)primErrorName, 1);
}
