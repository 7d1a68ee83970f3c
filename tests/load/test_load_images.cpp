// Kit images loaded by the engine, from files and from the resource of a
// packaged copy, with every writer option: afterwards the heap verifies and
// its object graph equals the image file's as the tests' own reader sees it.
#include <gtest/gtest.h>
#include <cstdlib>
#include <map>
#include <unistd.h>
#include "exError.h"
#include "exImage.h"
#include "loadCompare.h"
#include "loadFiles.h"
#include "loadSnapshot.h"
#include "mmLoad.h"
#include "mmNewSpace.h"
#include "mmOld.h"
#include "mmPerm.h"
#include "mmRemember.h"
#include "mmSysOop.h"
#include "mmBoot.h"
#include "mmVerify.h"
#include "ntstart.h"
#include "hostResource.h"
#include "tqchild.h"
#include "tqoptions.h"
#include "tqtest.h"

namespace {

// Builds (once per option set) an image of the Strings program, which holds
// strings, symbols, floats and large integers.
// The images built for this process, removed when it ends.
struct BuiltImages : std::map<std::string, std::string> {
  ~BuiltImages() {
    for (auto &e : *this) unlink(e.second.c_str());
  }
};

std::string kitImage(const std::string &options) {
  static BuiltImages built;
  auto it = built.find(options);
  if (it != built.end()) return it->second;
  std::string path = loadTempPath("kit" + std::to_string(built.size()) + ".im");
  TqRunResult r = tqRun(tqBuildPath("imagekit") + " --lib " + tqSourcePath("lib") + " -o " + path + " " + options +
                        " " + tqSourcePath("tests/images/Strings.som"));
  EXPECT_EQ(0, r.status) << options << "\n" << r.err;
  built[options] = path;
  return path;
}

// Loads through the boot's phases and checks the heap; exit status 0 when
// it verifies and equals the file, else a status naming the step.
void loadAndCheck(const std::string &path, const WCHAR *name, bool expectIdentity, bool checkIdentity) {
  if (!openImage(name, true)) _exit(10);
  if (!mmInitSpaces()) _exit(11);
  mmBootAfterRead();
  if (!verifyHeap()) _exit(12);
  bool identity;
  std::string fault = compareLoadedHeap(path, &identity);
  if (!fault.empty()) {
    fprintf(stderr, "%s\n", fault.c_str());
    _exit(13);
  }
  if (checkIdentity && identity != expectIdentity) _exit(14);
}

struct KitCase {
  const char *options;         // imagekit options
  const char *engineOptions;   // option words for the engine ("-m1 400000")
  bool stayInPlace;            // the stored bases equal the load bases
};

const KitCase kitCases[] = {
  {"", "", true},
  {"", "-m1 400000", false},
  {"--gzip", "", true},
  {"--gzip", "-m2 100000", false},
  {"--gzip", "-m5 100000", false},   // zlib's heap in the smallest code cache
  {"--perm", "", true},
  {"--perm", "-m1 400000", false},
  {"--perm", "-m7 300000", false},
  {"--segments 3", "", false},
  {"--segments 3 --gzip", "-m1 400000", false},
  {"--new", "", true},
  {"--new", "-m1 400000", false},
  {"--new", "-m5 1000000", false},
  {"--large 64", "", true},
  {"--large 64", "-m3 400000", false},
  {"--fixed 64", "", true},
  {"--fixed 64", "-m1 400000", false},
  {"--foreign", "", true},
  {"--foreign", "-m1 400000", false},
  {"--foreign --perm --new --large 64 --fixed 64", "", true},
  {"--foreign --perm --new --large 64 --fixed 64 --segments 2", "-m1 400000", false},
  {"--gzip --perm --new --large 64 --fixed 64", "-m4 200000", false},
  {"--gzip --fixed 64 --foreign", "", true},
  {"--perm --fixed 64 --new", "-m1 400000", false},
  {"--policy demote --perm", "", true},
  {"--policy demote --perm", "-m1 400000", false},
  {"--policy promote", "", false},
  {"--policy promote --new --large 64", "-m1 400000", false},
  {"--seed 77 --registry 90", "", true},
};

void setEngineOptions(const std::string &words) {
  resetEngineOptions();
  if (words.empty()) return;
  size_t space = words.find(' ');
  static std::u16string option, value;
  option = utf8ToWide(words.substr(1, space - 1).c_str());
  value = utf8ToWide(words.substr(space + 1).c_str());
  parseEngineOption(option.c_str(), value.c_str());
}

}  // namespace

TEST(LoadImages, FromFiles) {
  for (const KitCase &c : kitCases) {
    std::string path = kitImage(c.options);
    TqChildResult r = tqRunChild([&] {
      setEngineOptions(c.engineOptions);
      std::u16string name = utf8ToWide(path.c_str());
      loadAndCheck(path, name.c_str(), c.stayInPlace, true);
    });
    EXPECT_EQ(0, r.status) << c.options << " / " << c.engineOptions << "\n" << r.err;
  }
}

// Runs in a packaged copy of this program, whose resource is the image
// named by TQ_LOAD_IMAGE.
TEST(LoadImages, FromOwnResource) {
  const char *path = getenv("TQ_LOAD_IMAGE");
  if (!path) GTEST_SKIP() << "runs only in a packaged copy";
  const char *engineOptions = getenv("TQ_LOAD_OPTIONS");
  setEngineOptions(engineOptions ? engineOptions : "");
  imageResource = FindResourceW(nullptr, MAKEINTRESOURCEW(332), MAKEINTRESOURCEW(332));
  ASSERT_NE(nullptr, imageResource);
  // The name is never opened when a resource exists.
  loadAndCheck(path, u"/nonexistent/never-opened.im", false, false);
}

TEST(LoadImages, FromResourcesOfPackagedCopies) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  for (const KitCase &c : kitCases) {
    std::string path = kitImage(c.options);
    std::string copy = loadTempPath("packaged");
    TqRunResult p = tqRun(tqBuildPath("package") + " -o " + copy + " --image " + path + " " + self);
    ASSERT_EQ(0, p.status) << p.err;
    TqRunResult r = tqRun("TQ_LOAD_IMAGE=" + path + " TQ_LOAD_OPTIONS='" + c.engineOptions + "' " + copy +
                          " --gtest_filter=LoadImages.FromOwnResource");
    EXPECT_TRUE(tqOneTestPassed(r)) << c.options << " / " << c.engineOptions << "\n" << r.out << r.err;
    unlink(copy.c_str());
  }
}

// A perm Array refers to an old and to a new object, so that the
// remembered tables list it; registry slot 50 keeps it reachable.
void referOutOfPerm() {
  oop array = 0;
  for (uint32_t a = permTableLow + 12; a <= permTableHigh && !array; a += 12)
    if (headerOf(a)->klass == sysOops[SysOopArrayClass] && slotCount(headerOf(a)) >= 2) array = a;
  if (!array) _exit(20);
  oop old = allocOldObject(sysOops[SysOopByteArrayClass], 5, AllocBytes, 0x07070707, true);
  oop young = allocPastObject(sysOops[SysOopByteArrayClass], 0, 3, AllocBytes, 0x09090909);
  if (!old || !young) _exit(21);
  storeSlot(array, 0, old);
  storeSlot(array, 1, young);
  sysOopAtPut(array, 50);
  if (!(headerOf(array)->flags & FlagInRt) || !oldRtIncludes(array)) _exit(22);
}

// A kit image loaded and written again as a snapshot, which then holds an
// OldRt and the headroom segment: the snapshot loads in place and moved,
// also with perm in place while old space moves, where only the objects the
// remembered tables list are relocated in perm space.
TEST(LoadImages, Snapshots) {
  const struct {
    const char *options;
  } images[] = {{"--perm --new"}, {"--perm --new --large 64 --segments 2"}, {"--new --fixed 64"}, {""}};
  const char *engineOptions[] = {"", "-m1 400000", "-m7 300000", "-m3 400000"};
  int n = 0;
  for (auto &image : images) {
    std::string path = kitImage(image.options), snapshot = loadTempPath("snapshot" + std::to_string(n++) + ".im");
    TqChildResult w = tqRunChild([&] {
      resetEngineOptions();
      std::u16string name = utf8ToWide(path.c_str());
      if (!openImage(name.c_str(), true) || !mmInitSpaces()) _exit(10);
      mmBootAfterRead();
      if (std::string(image.options).find("--perm") != std::string::npos) referOutOfPerm();
      if (!writeTestSnapshot(snapshot)) _exit(11);
    });
    ASSERT_EQ(0, w.status) << image.options << "\n" << w.err;
    for (const char *options : engineOptions) {
      TqChildResult r = tqRunChild([&] {
        setEngineOptions(options);
        std::u16string name = utf8ToWide(snapshot.c_str());
        loadAndCheck(snapshot, name.c_str(), false, false);
        if (std::string(image.options).find("--perm") != std::string::npos && std::string(options) == "-m7 300000" &&
            !relocatePermByTables)
          _exit(15);
      });
      EXPECT_EQ(0, r.status) << image.options << " / " << options << "\n" << r.err;
    }
    unlink(snapshot.c_str());
  }
}

// An image of minor version 1 holds its free old space as one chain: moved
// or not, the chain's chunks go back on the free lists.
TEST(LoadImages, FreeChainOfMinorOne) {
  std::string path = kitImage("--new"), snapshot = loadTempPath("chain.im");
  TqChildResult w = tqRunChild([&] {
    resetEngineOptions();
    std::u16string name = utf8ToWide(path.c_str());
    if (!openImage(name.c_str(), true) || !mmInitSpaces()) _exit(10);
    mmBootAfterRead();
    // Free blocks of several sizes, for the lists and the tree.
    for (uint32_t bytes : {8u, 40u, 400u, 4000u}) {
      oop o = allocOldObject(sysOops[SysOopByteArrayClass], bytes, AllocBytes, 0, true);
      if (!o) _exit(11);
      freeObject(o);
    }
    if (!writeTestSnapshot(snapshot, true)) _exit(12);
  });
  ASSERT_EQ(0, w.status) << w.err;
  for (const char *options : {"", "-m1 400000"}) {
    TqChildResult r = tqRunChild([&] {
      setEngineOptions(options);
      std::u16string name = utf8ToWide(snapshot.c_str());
      loadAndCheck(snapshot, name.c_str(), false, false);
      if (freeChunkCount < 5 || oldFreeWords < 1100) _exit(20);
    });
    EXPECT_EQ(0, r.status) << options << "\n" << r.err;
  }
  unlink(snapshot.c_str());
}

// Freed old headers of a snapshot: moved, an unmarked one goes on the
// rebuilt free-header chain; one still marked becomes an empty ByteArray.
TEST(LoadImages, FreedHeaders) {
  std::string path = kitImage(""), snapshot = loadTempPath("freed.im"), note = loadTempPath("freed.txt");
  TqChildResult w = tqRunChild([&] {
    resetEngineOptions();
    std::u16string name = utf8ToWide(path.c_str());
    if (!openImage(name.c_str(), true) || !mmInitSpaces()) _exit(10);
    mmBootAfterRead();
    oop a = allocOldObject(sysOops[SysOopByteArrayClass], 8, AllocBytes, 0, true);
    oop b = allocOldObject(sysOops[SysOopByteArrayClass], 8, AllocBytes, 0, true);
    if (!a || !b) _exit(11);
    freeObject(a);
    freeObject(b);
    headerOf(b)->flags |= FlagIsMarked;
    FILE *f = fopen(note.c_str(), "w");
    fprintf(f, "%u %u\n", a, b);
    fclose(f);
    if (!writeTestSnapshot(snapshot)) _exit(12);
  });
  ASSERT_EQ(0, w.status) << w.err;
  uint32_t a = 0, b = 0;
  FILE *f = fopen(note.c_str(), "r");
  ASSERT_NE(nullptr, f);
  ASSERT_EQ(2, fscanf(f, "%u %u", &a, &b));
  fclose(f);
  TqChildResult r = tqRunChild([&] {
    setEngineOptions("-m1 400000");
    std::u16string name = utf8ToWide(snapshot.c_str());
    loadAndCheck(snapshot, name.c_str(), false, false);
    const ObjectHeader *marked = headerOf(relocateStoredOop(b));
    if (marked->klass != sysOops[SysOopByteArrayClass] || sizeCode(marked) != 0 || marked->dataPtr != 0) _exit(20);
    uint32_t free = relocateStoredOop(a), count = 0;
    bool onChain = false;
    for (uint32_t h = freeHeaderList; h; h = headerOf(h)->dataPtr, count++) {
      if (headerOf(h)->klass != 0 || count > freeHeaderCount) _exit(21);
      onChain |= h == free;
    }
    if (!onChain || count != freeHeaderCount) _exit(22);
  });
  EXPECT_EQ(0, r.status) << r.err;
  unlink(snapshot.c_str());
  unlink(note.c_str());
}
