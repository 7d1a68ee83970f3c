/*
 * Builds the heap that the C-call tests run in and finds the C functions they call. The
 * constructor makes the classes, enters them in the sysOops registry and points the global
 * call-out indexes at them; the destructor takes those class indexes back. Since these settings
 * are global, two such heaps must not be alive at once. The other methods turn C values into heap
 * objects, and Integers back into text or into the 32-bit word that C sees.
 */
#include "ffiFixture.h"
#include <cstring>
#include <dlfcn.h>
#include "exCallOut.h"
#include "exThapi.h"
#include "mmSysOop.h"
#include "prFloat.h"
#include "tqtest.h"

// The libraries CMake builds from tests/clib.
const std::string &calleeLibraryPath() {
  static const std::string path = std::string(TQ_BUILD_DIR) + "/clib/libtqcallees.so";
  return path;
}

const std::string &userPrimitiveLibraryPath() {
  static const std::string path = std::string(TQ_BUILD_DIR) + "/clib/libtquserprims.so";
  return path;
}

// Opened past the host layer, whose own loads the library tests count.
uint32_t callee(const char *name) {
  // The library is opened at the first call and stays open for the life of the process, so the
  // addresses handed out remain valid.
  static void *library = dlopen(calleeLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  return (uint32_t)(uintptr_t)dlsym(library, name);
}

FfiHeap::FfiHeap() {
  floatClass = heap.makeClass(heap.objectClass, FormatIndexable);
  doubleClass = heap.makeClass(heap.objectClass, FormatIndexable);
  cDataClass = heap.makeClass(heap.objectClass, FormatIndexable);
  twoByteStringClass = heap.makeClass(heap.objectClass, FormatIndexable);
  sysOops[SysOopFloatClass] = floatClass;
  sysOops[SysOopDoubleClass] = doubleClass;
  sysOops[SysOopCDataClass] = cDataClass;
  sysOops[SysOopTwoByteStringClass] = twoByteStringClass;
  structClass = heap.makeClass(heap.objectClass, FormatPointers | 2);
  pointerClass = heap.makeClass(heap.objectClass, FormatPointers | 2);
  pointerSubclass = heap.makeClass(pointerClass, FormatPointers | 2);
  holderClass = heap.makeClass(heap.objectClass, FormatPointers | 2);
  resultClass = heap.makeClass(heap.objectClass, FormatPointers | 2);
  // The position in this array is the position in callOutClassIndexes. Elements 0, 2 and 5 are the
  // classes the tests use; heap.objectClass merely fills the others until they are overwritten
  // below.
  oop classes[6] = {structClass, heap.objectClass, pointerClass, heap.objectClass, heap.objectClass, holderClass};
  // Elements 1, 3 and 4 name a class no test object has.
  oop unused = heap.makeClass(heap.objectClass, FormatPointers | 2);
  classes[1] = classes[3] = classes[4] = unused;
  for (int i = 0; i < 6; i++) {
    // The six classes take registry slots 40 to 45, and the call-out code gets the slot numbers,
    // not the classes.
    sysOops[40 + i] = classes[i];
    callOutClassIndexes[i] = 40 + i;
  }
  stringClassIndex = SysOopByteStringClass;
  catchExternalCallErrors = 1;
  callOutResultObject = 0;
}

FfiHeap::~FfiHeap() {
  // The indexes outlive this heap, so they go back to -1 and no longer lead to its classes.
  for (int i = 0; i < 6; i++) callOutClassIndexes[i] = -1;
  callOutResultObject = 0;
}

oop FfiHeap::bytes(oop klass, const std::string &contents) {
  oop o = heap.newBytes(klass, (uint32_t)contents.size());
  if (!contents.empty()) memcpy(bytesOf(headerOf(o)), contents.data(), contents.size());
  return o;
}

// The length 4 is given because the bytes of a float can contain zeros, where a C string would
// end.
oop FfiHeap::newFloat(float f) { return bytes(floatClass, std::string((const char *)&f, 4)); }

oop FfiHeap::newDouble(double d) {
  oop o = heap.newBytes(doubleClass, 8);
  storeDouble(d, o);
  return o;
}

oop FfiHeap::holding(oop klass, oop slot0) {
  oop o = heap.newObject(klass, 2);
  slotsOf(headerOf(o))[0] = slot0;
  return o;
}

// Numbers over 8 bytes answer "?" because they do not fit the 64-bit sum. Bytes are added lowest
// first, so 0x00 0x01 gives 256. A LargeNegativeInteger stores its magnitude, and the sign comes
// from its class.
std::string FfiHeap::describe(oop o) const {
  if (o == heap.trueObj) return "true";
  if (o == heap.falseObj) return "false";
  if (o == heap.nil) return "nil";
  if (isSmallInteger(o)) return std::to_string(smallIntegerValue(o));
  if (!isPointerOop(o)) return "?";
  oop k = classOf(o);
  if (k != heap.largePositiveClass && k != heap.largeNegativeClass) return "?";
  const ObjectHeader *h = headerOf(o);
  if (byteSize(h) > 8) return "?";
  uint64_t m = 0;
  for (uint32_t i = 0; i < byteSize(h); i++) m |= (uint64_t)bytesOf(h)[i] << (8 * i);
  return (k == heap.largeNegativeClass ? "-" : "") + std::to_string(m);
}

uint32_t FfiHeap::word(oop integer) const {
  if (isSmallInteger(integer)) return (uint32_t)smallIntegerValue(integer);
  const ObjectHeader *h = headerOf(integer);
  uint32_t w = 0;
  memcpy(&w, bytesOf(h), byteSize(h) < 4 ? byteSize(h) : 4);
  // Subtracting the magnitude from 0 in unsigned arithmetic gives the two's complement word: a
  // LargeNegativeInteger of magnitude 0x40000001 becomes 0xBFFFFFFF. Bytes past the fourth are
  // dropped.
  return classOf(integer) == heap.largeNegativeClass ? 0 - w : w;
}
