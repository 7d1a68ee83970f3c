// What the boot leaves behind: primitives 307 and 407, the load policies'
// perm space, the registry's parked slots and the image source closed.
#include <gtest/gtest.h>
#include <unistd.h>
#include "exError.h"
#include "exImage.h"
#include "exVariable.h"
#include "loadFiles.h"
#include "mmBoot.h"
#include "mmLoad.h"
#include "mmOld.h"
#include "mmPerm.h"
#include "mmSysOop.h"
#include "mmVerify.h"
#include <cstring>
#include "ntImage.h"
#include "tPrim.h"
#include "tqchild.h"
#include "tqoptions.h"
#include "tqtest.h"

namespace {

typedef uint32_t (*Handler0)(oop);

// Builds an image from Hello.som and answers its path; the caller deletes the file. The number n
// keeps the names of one process apart.
std::string kitImage(const std::string &options, int n) {
  std::string path = loadTempPath("state" + std::to_string(n) + ".im");
  TqRunResult r = tqRun(tqBuildPath("imagekit") + " --lib " + tqSourcePath("lib") + " -o " + path + " " + options +
                        " " + tqSourcePath("tests/images/Hello.som"));
  EXPECT_EQ(0, r.status) << r.err;
  return path;
}

}  // namespace

// Boots each image in a child process, because options, spaces and registry are globals that one
// load would leave changed for the next. The child has no other way to report than its exit
// status, so each check has its own number from 10 to 20.
TEST(BootState, AfterTheLoad) {
  // Primitive 407 is expected to answer false only in the two rows where the image itself holds a
  // perm space and eden is set to 400000. With no stored perm space it stays true, even when
  // promote makes one at load.
  struct Case {
    const char *options;
    uint32_t eden;          // -m1, 0 for none
    const char *policy;     // -l, or null
    bool permInPlace;       // primitive 407
    uint32_t permPresent;
    bool permJoined;
  } cases[] = {
    {"", 0, nullptr, true, 0, false},
    {"", 400000, nullptr, true, 0, false},
    {"--perm", 0, nullptr, true, 1, false},
    {"--perm", 400000, nullptr, false, 1, false},
    {"--perm", 0, "demote", true, 0, true},
    {"--perm --policy demote", 400000, nullptr, false, 0, true},
    {"", 0, "promote", true, 1, false},
    {"--policy promote", 400000, nullptr, true, 1, false},
  };
  int n = 0;
  for (Case &c : cases) {
    std::string path = kitImage(c.options, n++);
    TqChildResult r = tqRunChild([&] {
      resetEngineOptions();
      edenSize = c.eden;
      // loadPolicyText keeps a pointer into this string, which must outlive the block for the load
      // to read it; static sees to that.
      static std::u16string policy;
      if (c.policy) {
        policy = utf8ToWide(c.policy);
        loadPolicyText = policy.c_str();
      }
      std::u16string name = utf8ToWide(path.c_str());
      if (!openImage(name.c_str(), true) || !mmInitSpaces()) _exit(10);
      mmBootAfterRead();
      if (ntImageFileIsOpen()) _exit(11);
      oop sizes = ((Handler0)tPrimEntry(307)->handler)(nilObject());
      const int32_t defaults[7] = {307200, 61440, 204800, 40960, 655360, 1048576, 204800};
      // The pointer test comes first because headerOf may only be followed for an object, not for
      // a SmallInteger.
      if (!isPointerOop(sizes) || headerOf(sizes)->klass != sysOops[SysOopArrayClass] || slotCount(headerOf(sizes)) != 7)
        _exit(12);
      for (int i = 0; i < 7; i++)
        if (slotsOf(headerOf(sizes))[i] != smallIntegerOop(defaults[i])) _exit(13);
      if (((Handler0)tPrimEntry(407)->handler)(nilObject()) != booleanObject(c.permInPlace)) _exit(14);
      if (permPresent != c.permPresent || (permJoined != 0) != c.permJoined) _exit(15);
      if (c.permPresent && permTableHigh <= permTableLow) _exit(16);
      // Every perm header is marked; a joined perm space counts as old.
      for (uint32_t a = permTableLow + 12; a <= permTableHigh; a += 12)
        if (!(headerOf(a)->flags & FlagIsMarked)) _exit(17);
      // The range is checked before the slot is used as an index. Parked slots must lie at 64 or
      // above and hold nil after the boot.
      for (int32_t slot : parkedOopSlots)
        if (slot < 64 || (uint32_t)slot >= sysOopSize() || sysOops[slot] != nilObject()) _exit(18);
      if (parkedOopSlots[0] == parkedOopSlots[1]) _exit(19);
      bool showHeraldFound = false, ieeeFound = false;
      // The table can have empty entries, which are skipped.
      for (RegisteredVariable *v : registeredObjectTable)
        if (v) {
          showHeraldFound |= std::string(v->name) == "showHerald";
          ieeeFound |= std::string(v->name) == "IEEEFloatingPointPrimitives";
        }
      if (!showHeraldFound || !ieeeFound) _exit(20);
    });
    unlink(path.c_str());
    EXPECT_EQ(0, r.status) << c.options << " " << c.eden << " " << (c.policy ? c.policy : "") << "\n" << r.err;
  }
}

namespace {

// Filled by the hooks and compared in the same child, since the parent does not see a child's
// writes.
uint32_t hookedCache, hookedCacheBytes, hookedZone, hookedZoneBytes;

// Overwrites the whole cache and then calls its first byte, which returns at once. If the area
// were not writable and executable by now, the child would die here. The answer 1 lets the boot go
// on, unlike the 0 from refuse.
int translatorThatRunsCode(uint32_t cache, uint32_t bytes) {
  hookedCache = cache;
  hookedCacheBytes = bytes;
  // zlib's heap lay here while a gzip body was read: nothing of it is used any more.
  memset(reinterpret_cast<void *>((uintptr_t)cache), 0xCC, bytes);
  *reinterpret_cast<uint8_t *>((uintptr_t)cache) = 0xC3;  // ret
  reinterpret_cast<void (*)()>((uintptr_t)cache)();
  return 1;
}

int stackZoneHook(uint32_t zone, uint32_t bytes) {
  hookedZone = zone;
  hookedZoneBytes = bytes;
  return 1;
}

int refuse(uint32_t, uint32_t) { return 0; }

}  // namespace

// The translator starts on an executable code cache after every segment
// was read; the hooks get the areas of the layout.
TEST(BootState, Hooks) {
  for (const char *options : {"", "--gzip --new"}) {
    std::string path = kitImage(options, 100);
    TqChildResult r = tqRunChild([&] {
      resetEngineOptions();
      bootTranslatorHook = translatorThatRunsCode;
      bootStackZoneHook = stackZoneHook;
      std::u16string name = utf8ToWide(path.c_str());
      if (!openImage(name.c_str(), true) || !mmInitSpaces()) _exit(10);
      mmBootAfterRead();
      const SpaceLayout &l = spaceLayout;
      // The areas adjoin, so each size is the distance to the next start: the cache ends at the
      // stack zone, and the zone at the first survivor space.
      if (hookedCache != l.codeCache || hookedCacheBytes != l.stackZone - l.codeCache) _exit(11);
      if (hookedZone != l.stackZone || hookedZoneBytes != l.survivorA - l.stackZone) _exit(12);
      // The translator hook has overwritten the cache by this point, so a heap that still depended
      // on it would fail here.
      if (!verifyHeap()) _exit(13);
    });
    EXPECT_EQ(0, r.status) << options << "\n" << r.err;
    unlink(path.c_str());
  }
  std::string path = kitImage("", 101);
  // The parts of err are searched for one by one, so their order in the output is not checked.
  struct Failure {
    bool stackZone;
    int status;
    std::vector<std::string> err;
  } failures[] = {
    {true, 4, {"Error: Can't allocate stack zone\nInsufficient memory to allocate heap.\n",
               "Error: Can't initialize VM caches\nInsufficient memory to allocate heap.\n",
               "Fatal error.\nInsufficient memory to allocate heap.\n"}},
    {false, 4, {"Fatal error: Can't initialize N-method zone\nInsufficient memory to allocate heap.\n"}},
  };
  for (Failure &f : failures) {
    TqChildResult r = tqRunChild([&] {
      resetEngineOptions();
      // Just one hook refuses in each case and the other is null, so the report can come from that
      // area alone.
      bootTranslatorHook = f.stackZone ? nullptr : refuse;
      bootStackZoneHook = f.stackZone ? refuse : nullptr;
      std::u16string name = utf8ToWide(path.c_str());
      if (!openImage(name.c_str(), true)) _exit(10);
      // When mmInitSpaces answers false the process is still running, so the final fatal report
      // has to be made here, before mmBootAfterRead could touch spaces that were not set up.
      if (!mmInitSpaces()) reportError(nullptr, 0x604, nullptr, 0);
      mmBootAfterRead();
    });
    EXPECT_EQ(f.status, r.status) << r.err;
    for (const std::string &part : f.err) EXPECT_NE(std::string::npos, r.err.find(part)) << r.err;
  }
  unlink(path.c_str());
}
