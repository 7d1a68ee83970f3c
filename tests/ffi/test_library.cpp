// Library primitives over real shared libraries: load, look up, free, and
// the refusal of user-primitive libraries.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <string>
#include "ffiFixture.h"
#include "hostError.h"
#include "hostLibrary.h"
#include "hostString.h"
#include "ntdll.h"
#include "nthandle.h"
#include "ntstart.h"
#include "primHarness.h"
#include "tPrim.h"

namespace {

// Every test gets its own heap, with the handle registry and the library layer initialized before
// the first library is loaded.
struct Library : ::testing::Test {
  FfiHeap h;
  Library() {
    tPrimTableInit();
    ntHandleRegistryInitialize();
    ntDllInitialize();
  }
  int errorOf(const PrimOutcome &r) { return r.failed ? h.heap.primErrorIndex(r.error) : -1; }
  // The argument an error copy carries in its first slot.
  oop errorArgument(const PrimOutcome &r) { return slotsOf(headerOf(r.error))[0]; }
  PrimOutcome load(const std::string &path) { return callPrimitiveNumber(330, h.heap.nil, {h.string(path)}); }
};

TEST_F(Library, LoadLookUpAndFree) {
  PrimOutcome loaded = load(calleeLibraryPath());
  ASSERT_FALSE(loaded.failed);
  oop handle = loaded.result;
  // RTLD_NOLOAD answers a handle only for a library that is already mapped, so this also proves
  // that primitive 330 loaded it. The call takes a reference of its own, which is given back
  // below.
  void *own = dlopen(calleeLibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(own, nullptr);
  // A name is tried as given and also with a leading underscore: "onlyUnderscored" must find
  // "_onlyUnderscored". A SmallInteger is taken as an ordinal, and one that is not there fails
  // like a missing name.
  struct Case {
    oop name;
    const char *symbol;   // the symbol whose address is answered, or null for error 9
    uint32_t osError;
  };
  const Case cases[] = {
      {h.string("id32"), "id32", 0},
      {h.string("onlyUnderscored"), "_onlyUnderscored", 0},
      {h.string("_onlyUnderscored"), "_onlyUnderscored", 0},
      {h.string("missing"), nullptr, ERROR_PROC_NOT_FOUND},
      {smallIntegerOop(1), nullptr, ERROR_PROC_NOT_FOUND},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.symbol ? c.symbol : "none");
    PrimOutcome r = callPrimitiveNumber(332, h.heap.nil, {c.name, handle});
    if (c.symbol) {
      ASSERT_FALSE(r.failed);
      // The address is compared with what the host's loader gives for the same symbol.
      EXPECT_EQ(h.word(r.result), (uint32_t)(uintptr_t)dlsym(own, c.symbol));
    } else {
      EXPECT_EQ(errorOf(r), 9);
      EXPECT_EQ(errorArgument(r), smallIntegerOop((int32_t)c.osError));
    }
  }
  dlclose(own);
  // Arguments of the wrong kind fail with 3, while a lookup that finds nothing fails with 9 and
  // carries the system's error code.
  EXPECT_EQ(errorOf(callPrimitiveNumber(332, h.heap.nil, {smallIntegerOop(5), h.string("x")})), 3);
  EXPECT_EQ(errorOf(callPrimitiveNumber(332, h.heap.nil, {h.heap.nil, handle})), 3);

  EXPECT_FALSE(callPrimitiveNumber(331, h.heap.nil, {handle}).failed);
  // Freed: neither a second free nor a lookup reaches the loader.
  EXPECT_EQ(errorOf(callPrimitiveNumber(331, h.heap.nil, {handle})), 3);
  PrimOutcome stale = callPrimitiveNumber(332, h.heap.nil, {h.string("id32"), handle});
  EXPECT_EQ(errorOf(stale), 9);
  EXPECT_EQ(errorArgument(stale), smallIntegerOop(ERROR_INVALID_HANDLE));
}

TEST_F(Library, RefusalsAndFailures) {
  PrimOutcome refused = load(userPrimitiveLibraryPath());
  EXPECT_EQ(errorOf(refused), 25);
  // The refusal must leave nothing mapped: a null answer here means that the library is not
  // loaded.
  EXPECT_EQ(dlopen(userPrimitiveLibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);

  PrimOutcome missing = load("/nonexistent/libnothing.so");
  EXPECT_EQ(errorOf(missing), 9);
  EXPECT_EQ(errorArgument(missing), smallIntegerOop(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(errorOf(callPrimitiveNumber(330, h.heap.nil, {smallIntegerOop(3)})), 3);
  // An overlong path is a bad argument, 3, and not a missing library, 9.
  EXPECT_EQ(errorOf(load(std::string(261, 'a'))), 3);

  // Handles that primitive 330 never answered are not freed.
  for (oop bad : {smallIntegerOop(0), smallIntegerOop(4096), h.string("x"), h.heap.nil})
    EXPECT_EQ(errorOf(callPrimitiveNumber(331, h.heap.nil, {bad})), 3);
}

TEST_F(Library, NilLoadsTheExecutableItself) {
  char own[4096];
  // readlink writes no NUL, so the length it returns is passed on to the conversion.
  ssize_t n = readlink("/proc/self/exe", own, sizeof own - 1);
  ASSERT_GT(n, 0);
  std::u16string path = utf8ToWide(own, (size_t)n);
  path.copy(modulePath, StartPathLength - 1);
  // copy() adds no terminator either, so it is set here before primitive 330 reads the path for
  // its nil argument.
  modulePath[path.size()] = 0;
  PrimOutcome r = callPrimitiveNumber(330, h.heap.nil, {h.heap.nil});
  ASSERT_FALSE(r.failed);
  EXPECT_FALSE(callPrimitiveNumber(331, h.heap.nil, {r.result}).failed);
}

}  // namespace
