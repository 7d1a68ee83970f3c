// Fixtures for the run-time tests: a small heap in a buffer (eden, the
// registry, nil and the context, Array and SmallInteger classes), a code cache with fake
// nMethods and a stack zone, for frames laid out by the frame builder.
#pragma once
#include <cstdint>
#include <vector>
#include "vmStack.h"
#include "vmFrame.h"
#include "mmSysOop.h"
#include "mmNewSpace.h"
#include "mmSpaces.h"
#include "nmCache.h"
#include "frameBuilder.h"

// Fake nMethod layout (the translator doubles read it): body entry,
// primitive restart point and return point at fixed offsets.
enum : uint32_t {
  FakeFailOffset = 54,       // failAddr: right after the primitive call
  FakeReturnOffset = 60,     // failAddr + 6
  FakeBodyOffset = 100,
  FakeRestartOffset = 140,
  FakeResumeOffset = 180,    // code: jmp to harness capture 1
  FakeSendReturnOffset = 190,  // code: jmp to harness capture 0
  FakeSize = 400,
};

struct FakeMethodSpec {
  uint32_t nArgs, nTemps, frameSize;
  bool prim = false, block = false, hasReturnPoint = true;
};

void fixtureReset(uint32_t pages = 10);
oop fixtureNil();
oop fixtureObject(uint32_t slots);          // a pointer object in the fixture's old area
// A SmallInteger CompiledMethod (the tests' receivers are SmallIntegers)
// whose header gives that first bytecode.
oop fixtureMethod(uint32_t firstBytecode);
// A fake nMethod with executable code at the fixed offsets: the failure
// landing (harness capture 3), the primitive return point (capture 2), the
// body entry (capture 1), the restart tail calling glueCallPrimitive with
// primEntry, and the two resume points above.
NMethodHeader *fakeNMethod(const FakeMethodSpec &spec, oop method = 0, uint32_t primEntry = 0);
uint32_t addrOf(const void *p);

// Translator doubles' controls.
struct BytecodeMapEntry { oop method; int32_t pc; int32_t offset; };
extern std::vector<BytecodeMapEntry> fakeBytecodeMap;   // tBytecodeToNativePC answers from it, else 0
