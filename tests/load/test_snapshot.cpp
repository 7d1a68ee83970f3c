// The snapshot primitive on kit images loaded by the boot's phases: the
// file it writes loads again, verifies, equals both itself as the tests'
// reader sees it and the image it came from, and passes the kit's checker;
// its refusals leave no file and an intact heap.
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>
#include <csignal>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include "exImage.h"
#include "hostError.h"
#include "hostString.h"
#include "loadCompare.h"
#include "loadFiles.h"
#include "mmAllocate.h"
#include "mmBoot.h"
#include "mmImage.h"
#include "mmOld.h"
#include "mmPerm.h"
#include "mmRemember.h"
#include "mmSnapshot.h"
#include "mmSysOop.h"
#include "mmVerify.h"
#include "nmMap.h"
#include "nmReclaim.h"
#include "tTranslate.h"
#include "vmFrame.h"
#include "primHarness.h"
#include "tqchild.h"
#include "tqoptions.h"
#include "tqtest.h"

namespace {

std::string kitImage(const std::string &options, int n) {
  std::string path = loadTempPath("snapkit" + std::to_string(n) + ".im");
  TqRunResult r = tqRun(tqBuildPath("imagekit") + " --lib " + tqSourcePath("lib") + " -o " + path + " " + options +
                        " " + tqSourcePath("tests/images/Strings.som"));
  EXPECT_EQ(0, r.status) << r.err;
  return path;
}

// The primitive's method is the harness's block, which the translator
// cannot read: its return point is bytecode pc 4, as for a translated
// method; every other method's pcs the translator maps.  The mapping asks
// again after each flush of the code cache, where the translator would
// make the method's code anew: so the harness makes its freed blocks again,
// at the offsets the flushed contexts hold.
int32_t harnessMethodPC(oop method, int32_t offset) {
  primHarnessRemakeMethods();
  for (uint32_t n = 0; n < 7; n++) {
    NMethodHeader *nm = primHarnessNMethod(n);
    if (nm->vmethod == method && (uint32_t)offset == nmPrimReturnPoint(nm) - (uint32_t)(uintptr_t)nm) return 4;
  }
  return tNativeToBytecodePC(method, offset);
}

void loadKit(const std::string &path) {
  resetEngineOptions();
  std::u16string name = utf8ToWide(path.c_str());
  if (!openImage(name.c_str(), true) || !mmInitSpaces()) _exit(10);
  mmBootAfterRead();
  primHarnessInit();   // a code cache for the harness; its table starts empty
  primHarnessMakeMethods();   // the frames are flushed: the activation's context names its method
  snapshotNativeToBytecodePC = harnessMethodPC;
  mmSnapshotRegisterPrimitives();
}

oop activeProcess() { return slotsOf(headerOf(sysOops[SysOopScheduler]))[1]; }

// After the primitive its activation runs again, married to a context of
// its method, and the process saves no context.
bool resumedAsBefore() {
  if (slotsOf(headerOf(activeProcess()))[1] != nilObject() || !currentStack) return false;
  uint32_t fp = currentStack->fp;
  return frameNMethod(fp) == primHarnessNMethod(1) && frameIsMarried(fp) &&
         headerOf(memWord(fp + FRAME_THISCONTEXT))->klass == CtxTagMethod;
}

oop newString(const std::string &text) {
  oop s = instantiateClassSize(sysOops[SysOopByteStringClass], (int32_t)text.size());
  memcpy(bytesOf(headerOf(s)), text.data(), text.size());
  return s;
}

// The receiver of primitive 405: an Array whose first slot is the name.
oop snapshotReceiver(oop name) {
  oop r = instantiateClassSize(sysOops[SysOopArrayClass], 2);
  slotsOf(headerOf(r))[0] = name;
  return r;
}

// Index of an error element, or of a copy carrying an argument in slot 0.
int errorIndex(oop error) {
  oop errors = sysOops[SysOopPrimitiveErrors];
  for (uint32_t i = 0; i < slotCount(headerOf(errors)); i++) {
    oop e = slotsOf(headerOf(errors))[i];
    if (e == error) return (int)i;
  }
  for (uint32_t i = 0; i < slotCount(headerOf(errors)); i++) {
    oop e = slotsOf(headerOf(errors))[i];
    if (!isPointerOop(e) || !isPointerOop(error) || !hasPointers(headerOf(e)) || classOf(e) != classOf(error) ||
        slotCount(headerOf(e)) != slotCount(headerOf(error)) || slotCount(headerOf(e)) == 0)
      continue;
    bool same = true;
    for (uint32_t k = 1; k < slotCount(headerOf(e)); k++) same &= slotsOf(headerOf(e))[k] == slotsOf(headerOf(error))[k];
    if (same) return (int)i;
  }
  return -1;
}

// The object graph from the registry, independent of addresses: per object
// its class, kind, size, hash and slots (objects by their order of first
// reach) or bytes.  The registry slots a snapshot and a load may change are
// left out: the Rt's entries, the OldRt, the finalization queue, and 64 on;
// so is the context the active process saves in the snapshot.
std::string describeGraph() {
  oop process = activeProcess();
  std::map<oop, uint32_t> order;
  std::vector<oop> work;
  auto ref = [&](oop o) -> std::string {
    if (!isPointerOop(o)) return "i" + std::to_string(o);
    auto it = order.find(o);
    if (it != order.end()) return std::to_string(it->second);
    order[o] = (uint32_t)work.size();
    work.push_back(o);
    return std::to_string(work.size() - 1);
  };
  std::string out;
  ref(sysOopRegistry);
  for (size_t n = 0; n < work.size(); n++) {
    oop o = work[n];
    const ObjectHeader *h = headerOf(o);
    out += ref(classOf(o)) + (hasPointers(h) ? " p " : " b ") + std::to_string(byteSize(h)) + " h" +
           std::to_string(h->flags & FlagHashMask) + ":";
    if (o == sysOops[SysOopRtArray]) {
      out += " (rt)\n";
      continue;
    }
    if (hasPointers(h)) {
      for (uint32_t i = 0; i < slotCount(h); i++) {
        bool changed = (o == sysOopRegistry && (i == SysOopOldRt || i == SysOopFinalizationQueue || i >= 64)) ||
                       (o == process && i == 1);
        out += " " + (changed ? std::string("-") : ref(slotsOf(h)[i]));
      }
    } else {
      for (uint32_t i = 0; i < byteSize(h); i++) out += " " + std::to_string(bytesOf(h)[i]);
    }
    out += "\n";
  }
  return out;
}

// The kit's library leaves the primitive error array to the image: one of
// 27 elements, each {nil, its index}, to tell the failures apart.
void installPrimitiveErrors() {
  oop errors = allocOldObject(sysOops[SysOopArrayClass], 27 * 4, AllocPointers, nilObject(), true);
  for (int i = 0; i < 27; i++) {
    oop e = allocOldObject(sysOops[SysOopArrayClass], 8, AllocPointers, nilObject(), true);
    slotsOf(headerOf(e))[1] = smallIntegerOop(i);
    storeSlot(errors, i, e);
  }
  sysOopAtPut(errors, SysOopPrimitiveErrors);
}

void writeText(const std::string &path, const std::string &text) { writeBytes(path, Bytes(text.begin(), text.end())); }

uint32_t headerWord(const Bytes &b, uint32_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

}  // namespace

// The saved process continues at the primitive's return point (pc 4) of
// the activation that took the snapshot, the receiver its answer.
bool savedActivationAnswers(const std::string &snapshot) {
  oop c = slotsOf(headerOf(activeProcess()))[1];
  if (!isPointerOop(c) || classOf(c) != sysOops[SysOopMethodContextClass]) return false;
  oop *s = slotsOf(headerOf(c));
  if (s[1] != smallIntegerOop(4) || s[2] != nilObject() || !isSmallInteger(s[4]) || smallIntegerValue(s[4]) < 2)
    return false;
  oop receiver = s[3], stack = s[5];
  if (slotsOf(headerOf(stack))[smallIntegerValue(s[4]) - 1] != receiver) return false;
  if (!isPointerOop(receiver) || classOf(receiver) != sysOops[SysOopArrayClass]) return false;
  oop name = slotsOf(headerOf(receiver))[0];
  return byteSize(headerOf(name)) == snapshot.size() && !memcmp(bytesOf(headerOf(name)), snapshot.data(), snapshot.size());
}

TEST(SnapshotPrimitive, WritesImagesThatLoadAgain) {
  const struct Case {
    const char *options;   // imagekit options
    int kind;
    bool permAfterLoad;    // the reloaded heap has perm objects
  } cases[] = {
    {"", 0, false},
    {"--new --large 64 --fixed 64", 0, false},
    {"--perm --new", 0, true},
    {"--perm --new --large 64 --fixed 64 --segments 3", 0, true},
    {"--perm --new", 1, true},     // perm written as old, promoted again
    {"--perm --fixed 64", 2, false},  // perm written as old and kept old
    {"--segments 2 --gzip --foreign", 0, false},
    {"", 1, true},
    {"--perm --policy demote", 0, false},   // perm already joined to old space
    {"--perm --policy demote --new", 1, true},
  };
  int n = 0;
  for (const Case &c : cases) {
    std::string kit = kitImage(c.options, n), graph = loadTempPath("graph" + std::to_string(n) + ".txt"),
                snapshot = loadTempPath("snap" + std::to_string(n++) + ".im");
    TqChildResult w = tqRunChild([&] {
      loadKit(kit);
      oop receiver = snapshotReceiver(newString(snapshot));
      writeText(graph, describeGraph());
      PrimOutcome r = callPrimitiveNumber(405, receiver, {smallIntegerOop(c.kind)});
      if (r.failed) _exit(20 + errorIndex(r.error));
      // The answer is the receiver, wherever the scavenge put it.
      if (classOf(r.result) != sysOops[SysOopArrayClass]) _exit(11);
      oop name = slotsOf(headerOf(r.result))[0];
      if (byteSize(headerOf(name)) != snapshot.size() || memcmp(bytesOf(headerOf(name)), snapshot.data(), snapshot.size()))
        _exit(12);
      if (!verifyHeap()) _exit(13);
      if (!resumedAsBefore()) _exit(14);
    });
    ASSERT_EQ(0, w.status) << c.options << " kind " << c.kind << "\n" << w.err;

    Bytes image = readBytes(snapshot);
    ASSERT_GE(image.size(), 512u);
    EXPECT_EQ(9, image[HdrFormat]);
    EXPECT_EQ(4, image[HdrMinor]);
    EXPECT_EQ(c.kind, image[HdrLoadPolicy]);
    EXPECT_EQ(0, image[HdrCompressed]);
    EXPECT_EQ(1, image[HdrByteOrder] & 1);
    if (c.kind != 0) {
      EXPECT_EQ(0u, headerWord(image, HdrPermDataBytes)) << c.options;
      EXPECT_EQ(0u, headerWord(image, HdrPermTableBytes)) << c.options;
    }

    TqRunResult check = tqRun(tqBuildPath("imagekit") + " --check " + snapshot);
    EXPECT_EQ(0, check.status) << c.options << " kind " << c.kind << "\n" << check.out << check.err;

    for (const char *eden : {"", "400000"}) {
      TqChildResult r = tqRunChild([&] {
        resetEngineOptions();
        static std::u16string option = u"m1", value;
        value = utf8ToWide(eden);
        if (*eden) parseEngineOption(option.c_str(), value.c_str());
        std::u16string name = utf8ToWide(snapshot.c_str());
        if (!openImage(name.c_str(), true) || !mmInitSpaces()) _exit(10);
        mmBootAfterRead();
        if (!verifyHeap()) _exit(11);
        bool identity;
        std::string fault = compareLoadedHeap(snapshot, &identity);
        Bytes before = readBytes(graph);
        if (fault.empty() && describeGraph() != std::string(before.begin(), before.end()))
          fault = "the graph differs from the heap that took the snapshot";
        if (!fault.empty()) {
          fprintf(stderr, "%s\n", fault.c_str());
          _exit(12);
        }
        if ((permTableHigh > permTableLow) != c.permAfterLoad) _exit(13);
        if (!savedActivationAnswers(snapshot)) _exit(15);
        // Old objects are unmarked at rest, also those that were perm.
        for (OldSegment *s = firstOldSegment; s; s = s->next)
          for (uint32_t a = s->tableLow + 12; a <= s->tableHigh; a += 12)
            if (headerOf(a)->klass && (headerOf(a)->flags & FlagIsMarked)) _exit(14);
      });
      EXPECT_EQ(0, r.status) << c.options << " kind " << c.kind << " -m1 " << eden << "\n" << r.err;
    }
    unlink(snapshot.c_str());
    unlink(graph.c_str());
    unlink(kit.c_str());
  }
}

// Every refusal in its order, each leaving no file behind and a heap that
// still verifies.  Those before the frames are flushed fail through the
// primitive's stub; the later ones resume the primitive's activation at its
// failure code with the error.
TEST(SnapshotPrimitive, Refusals) {
  std::string kit = kitImage("--new", 90), dir = loadTempPath("snapdir");
  TqChildResult w = tqRunChild([&] {
    loadKit(kit);
    installPrimitiveErrors();
    std::string good = loadTempPath("refused.im");
    // Receivers are made just before each call: a scavenge of an earlier
    // call may have moved anything made before it.
    enum Receiver { NameReceiver, NoStringReceiver, ImmediateReceiver, BytesReceiver };
    const struct {
      const char *what;
      Receiver receiver;
      std::string name;
      oop kind;
      int error;
      int number;   // the carried error number, or -1
    } cases[] = {
      {"kind 3", NameReceiver, good, smallIntegerOop(3), PrimErrBadArgument, -1},
      {"kind -1", NameReceiver, good, smallIntegerOop(-1), PrimErrBadArgument, -1},
      {"kind nil", NameReceiver, good, nilObject(), PrimErrBadArgument, -1},
      {"name of 256", NameReceiver, std::string(256, 'a'), smallIntegerOop(0), PrimErrBadValue, -1},
      {"name checked first", NameReceiver, std::string(256, 'a'), smallIntegerOop(3), PrimErrBadValue, -1},
      {"name no string", NoStringReceiver, "", smallIntegerOop(0), PrimErrBadValue, -1},
      {"receiver immediate", ImmediateReceiver, "", smallIntegerOop(0), PrimErrBadValue, -1},
      {"receiver bytes", BytesReceiver, good, smallIntegerOop(0), PrimErrBadValue, -1},
      {"no such folder", NameReceiver, dir + "/none/x.im", smallIntegerOop(0), PrimErrOsError, 3},
      {"name of 255", NameReceiver, "/nonexistent/" + std::string(242, 'b'), smallIntegerOop(0), PrimErrOsError, 3},
      {"a folder", NameReceiver, "/tmp", smallIntegerOop(0), PrimErrOsError, 5},
      // Only a regular file is replaced: a device is refused before a byte is written.
      {"a device", NameReceiver, "/dev/full", smallIntegerOop(0), PrimErrOsError, 5},
      {"another device", NameReceiver, "/dev/null", smallIntegerOop(0), PrimErrOsError, 5},
    };
    for (auto &c : cases) {
      oop receiver = c.receiver == NameReceiver       ? snapshotReceiver(newString(c.name))
                     : c.receiver == NoStringReceiver ? snapshotReceiver(smallIntegerOop(5))
                     : c.receiver == BytesReceiver    ? newString(c.name)
                                                      : smallIntegerOop(1);
      PrimOutcome r = callPrimitiveNumber(405, receiver, {c.kind});
      if (!r.failed || errorIndex(r.error) != c.error) {
        fprintf(stderr, "%s: failed %d error %d\n", c.what, r.failed, r.failed ? errorIndex(r.error) : -1);
        _exit(20);
      }
      if (slotsOf(headerOf(r.error))[0] != (c.number >= 0 ? smallIntegerOop(c.number) : nilObject())) {
        fprintf(stderr, "%s: carries 0x%x\n", c.what, slotsOf(headerOf(r.error))[0]);
        _exit(21);
      }
      if (access(good.c_str(), F_OK) == 0 || access((c.name + ".part").c_str(), F_OK) == 0) _exit(22);
      if (!verifyHeap()) _exit(23);
      // Refusals after the preparation began restore the process state.
      if (c.error == PrimErrOsError && !resumedAsBefore()) _exit(28);
    }
    // A context whose native pc cannot be mapped: reported, refused with 8.
    // The mapping's retries free the code of the primitive's method; the
    // refusal resumes its activation in the code made again.
    oop context = allocOldObject(sysOops[SysOopMethodContextClass], 24, AllocPointers, nilObject(), true);
    slotsOf(headerOf(context))[1] = smallIntegerOop(-40);
    sysOopAtPut(context, 60);
    uint64_t flushes = nmFlushCount;
    PrimOutcome r = callPrimitiveNumber(405, snapshotReceiver(newString(good)), {smallIntegerOop(0)});
    if (!r.failed || errorIndex(r.error) != PrimErrNotRunnable) _exit(24);
    if (nmFlushCount != flushes + 2) _exit(34);
    if (access(good.c_str(), F_OK) == 0) _exit(25);
    if (slotsOf(headerOf(context))[1] != smallIntegerOop(-40)) _exit(26);
    if (!verifyHeap()) _exit(27);
    if (!resumedAsBefore()) _exit(29);
    // Old space without room for what new space holds: the scavenge after
    // the flush is refused, and so is the snapshot, with 1.
    {
      sysOopAtPut(nilObject(), 60);
      for (uint32_t bytes = 64 * 1024; bytes >= 4; bytes /= 4)
        while (allocOldObject(sysOops[SysOopArrayClass], bytes, AllocPointers, nilObject(), true)) {
        }
      PrimOutcome r = callPrimitiveNumber(405, snapshotReceiver(newString(good)), {smallIntegerOop(0)});
      if (!r.failed || errorIndex(r.error) != PrimErrNoMemory) {
        fprintf(stderr, "full old space: failed %d error %d\n", r.failed, r.failed ? errorIndex(r.error) : -1);
        _exit(30);
      }
      if (access(good.c_str(), F_OK) == 0) _exit(31);
      if (!verifyHeap()) _exit(32);
      if (!resumedAsBefore()) _exit(33);
    }
  });
  EXPECT_EQ(0, w.status) << w.err;
  EXPECT_NE(std::string::npos, w.err.find("Unmappable n-PC encountered:\n\t\t\tn-PC = 0x28/40,\n\t\t\tv-PC = 0x0/0,\n"))
      << w.err;
  unlink(kit.c_str());
}

// A program writes a snapshot of itself 300 frames deep, inside a block,
// and goes on; the engine started from that snapshot goes on from the same
// place with the same state.  A snapshot into a missing folder is refused
// in both.  The same with sends relinked monomorphically (debug bit 32).
TEST(SnapshotPrimitive, ProgramContinuesInItsSnapshot) {
  std::string image = loadTempPath("snapprog.im"), snapshot = loadTempPath("snapprog-out.im");
  TqRunResult k = tqRun(tqBuildPath("imagekit") + " --lib " + tqSourcePath("lib") + " -o " + image + " " +
                        tqSourcePath("tests/images/SnapshotResume.som"));
  ASSERT_EQ(0, k.status) << k.err;
  for (const char *options : {"", "-o 0x100000000 "}) {
    unlink(snapshot.c_str());
    TqRunResult w = tqRun(tqBuildPath("tesquan") + " " + options + image + " SnapshotResume " + snapshot);
    EXPECT_EQ(0, w.status) << options << w.err;
    EXPECT_EQ("writing\ncontinued, count 2\nrefused\n", w.out) << options << w.err;
    TqRunResult c = tqRun(tqBuildPath("imagekit") + " --check " + snapshot);
    EXPECT_EQ(0, c.status) << "the kit's checker takes the engine's snapshot: " << c.err;
    TqRunResult r = tqRun(tqBuildPath("tesquan") + " " + options + snapshot);
    EXPECT_EQ(0, r.status) << options << r.err;
    EXPECT_EQ("continued, count 2\nrefused\n", r.out) << options << r.err;
  }
  unlink(snapshot.c_str());
  unlink(image.c_str());
}

namespace {

// The snapshot primitive on a loaded kit image, writing path; exits the
// child with 20 + the error index unless the outcome is the one expected
// (number: the error number carried, 0 success), and with 40 and more when
// the process state or the heap is not as before.
void snapshotInChild(const std::string &kit, const std::string &path, int number, const std::function<void()> &before) {
  loadKit(kit);
  installPrimitiveErrors();
  before();
  PrimOutcome r = callPrimitiveNumber(405, snapshotReceiver(newString(path)), {smallIntegerOop(0)});
  if (number == 0 ? r.failed : !r.failed || errorIndex(r.error) != PrimErrOsError ||
                                   slotsOf(headerOf(r.error))[0] != smallIntegerOop(number)) {
    fprintf(stderr, "failed %d error %d carrying 0x%x\n", r.failed, r.failed ? errorIndex(r.error) : -1,
            r.failed ? slotsOf(headerOf(r.error))[0] : 0);
    _exit(20);
  }
  if (!verifyHeap()) _exit(40);
  if (!resumedAsBefore()) _exit(41);
}

// Starts the image at path in a child: it loads, verifies and holds the
// activation that took it; marker is the SmallInteger it keeps in registry
// slot 60, or 0 for none.
std::string loadsAndContinues(const std::string &path, int32_t marker) {
  TqChildResult r = tqRunChild([&] {
    resetEngineOptions();
    std::u16string name = utf8ToWide(path.c_str());
    if (!openImage(name.c_str(), true) || !mmInitSpaces()) _exit(10);
    mmBootAfterRead();
    if (!verifyHeap()) _exit(11);
    if (!savedActivationAnswers(path)) _exit(12);
    if (sysOops[60] != (marker ? smallIntegerOop(marker) : nilObject())) _exit(13);
  });
  return r.status == 0 ? "" : "status " + std::to_string(r.status) + "\n" + r.err;
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// A small tmpfs of its own at folder, in a mount namespace of the child's
// own (also without root, in a user namespace when the system allows one).
bool mountSmallTmpfs(const std::string &folder, uint64_t bytes) {
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (unshare(CLONE_NEWNS) != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    FILE *f = fopen("/proc/self/setgroups", "w");
    if (f) fputs("deny", f), fclose(f);
    f = fopen("/proc/self/uid_map", "w");
    if (!f) return false;
    fprintf(f, "%u %u 1", (unsigned)uid, (unsigned)uid);
    fclose(f);
    f = fopen("/proc/self/gid_map", "w");
    if (!f) return false;
    fprintf(f, "%u %u 1", (unsigned)gid, (unsigned)gid);
    fclose(f);
  }
  std::string size = "size=" + std::to_string(bytes);
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) == 0;
}

}  // namespace

// A snapshot that finds the disk full, one into a read-only folder and one
// killed while it writes each leave the previous image loadable and byte
// for byte as it was; the first two leave no temporary file.  The killed
// one's temporary file is never taken for the image and the next snapshot
// replaces it; that snapshot loads again and continues.
TEST(SnapshotPrimitive, FailuresKeepThePreviousImage) {
  std::string kit = kitImage("--new", 91), dir = loadTempPath("keep");
  ASSERT_EQ(0, mkdir(dir.c_str(), 0777));
  ASSERT_EQ(0, chmod(dir.c_str(), 0777));
  std::string image = dir + "/image.im", part = image + ".part";
  TqChildResult w = tqRunChild([&] { snapshotInChild(kit, image, 0, [] {}); });
  ASSERT_EQ(0, w.status) << w.err;
  ASSERT_EQ(0, chmod(image.c_str(), 0666));
  const Bytes previous = readBytes(image);
  ASSERT_GT(previous.size(), 20000u);
  auto unchanged = [&](const char *what, bool partLeft) {
    EXPECT_EQ(previous, readBytes(image)) << what;
    EXPECT_EQ(partLeft, exists(part)) << what;
    EXPECT_EQ("", loadsAndContinues(image, 0)) << what;
  };

  // The disk fills up: an injected limit on the size of files the process
  // writes (EFBIG, the platform's disk-full number).
  w = tqRunChild([&] {
    snapshotInChild(kit, image, ERROR_DISK_FULL, [] {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {8192, RLIM_INFINITY};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(50);
    });
  });
  EXPECT_EQ(0, w.status) << w.err;
  unchanged("file size limit", false);

  // A real full disk: a tmpfs that holds the previous image and 16 KB more.
  std::string small = dir + "/small";
  ASSERT_EQ(0, mkdir(small.c_str(), 0777));
  w = tqRunChild([&] {
    if (!mountSmallTmpfs(small, previous.size() + 16384)) _exit(77);
    std::string inside = small + "/image.im";
    writeBytes(inside, previous);
    if (readBytes(inside) != previous) _exit(51);
    snapshotInChild(kit, inside, ERROR_DISK_FULL, [] {});
    if (readBytes(inside) != previous) _exit(52);
    if (exists(inside + ".part")) _exit(53);
  });
  if (w.status == 77) {
    std::cout << "no tmpfs can be mounted here: the file size limit stands for the full disk\n";
  } else {
    EXPECT_EQ(0, w.status) << w.err;
  }

  // A folder the process may not write (as root too: the child gives it up).
  ASSERT_EQ(0, chmod(dir.c_str(), 0555));
  w = tqRunChild([&] {
    snapshotInChild(kit, image, ERROR_ACCESS_DENIED, [] {
      if (!tqBecomeUnprivileged()) _exit(54);
    });
  });
  ASSERT_EQ(0, chmod(dir.c_str(), 0777));
  EXPECT_EQ(0, w.status) << w.err;
  unchanged("read-only folder", false);

  // Killed with SIGKILL in the middle of writing: when the file passes 16 KB.
  w = tqRunChild([&] {
    snapshotInChild(kit, image, 0, [] {
      signal(SIGXFSZ, [](int) { kill(getpid(), SIGKILL); });
      struct rlimit limit = {16384, RLIM_INFINITY};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(50);
    });
    _exit(55);
  });
  EXPECT_EQ(128 + SIGKILL, w.status) << w.err;
  unchanged("killed", true);
  EXPECT_EQ(16384u, readBytes(part).size());

  // The next snapshot replaces the temporary file, and is the image.
  w = tqRunChild([&] { snapshotInChild(kit, image, 0, [] { sysOopAtPut(smallIntegerOop(4711), 60); }); });
  EXPECT_EQ(0, w.status) << w.err;
  EXPECT_FALSE(exists(part));
  EXPECT_NE(previous, readBytes(image));
  EXPECT_EQ("", loadsAndContinues(image, 4711));
  system(("rm -rf " + dir).c_str());
  unlink(kit.c_str());
}

// The engine running a program: a snapshot that finds its files limited to
// 8 KB is refused and the program goes on; one killed by the limit's signal
// while it writes leaves its temporary file.  Either way the previous
// snapshot stays byte for byte and still starts; the next snapshot
// replaces the temporary file.
TEST(SnapshotPrimitive, ProgramKeepsItsPreviousSnapshot) {
  std::string image = loadTempPath("keepprog.im"), snapshot = loadTempPath("keepprog-out.im"), part = snapshot + ".part";
  TqRunResult k = tqRun(tqBuildPath("imagekit") + " --lib " + tqSourcePath("lib") + " -o " + image + " " +
                        tqSourcePath("tests/images/SnapshotResume.som"));
  ASSERT_EQ(0, k.status) << k.err;
  std::string run = tqBuildPath("tesquan") + " " + image + " SnapshotResume " + snapshot;
  TqRunResult w = tqRun(run);
  ASSERT_EQ(0, w.status) << w.err;
  const Bytes previous = readBytes(snapshot);
  auto unchanged = [&](const char *what) {
    EXPECT_EQ(previous, readBytes(snapshot)) << what;
    TqRunResult r = tqRun(tqBuildPath("tesquan") + " " + snapshot);
    EXPECT_EQ(0, r.status) << what << r.err;
    EXPECT_EQ("continued, count 2\nrefused\n", r.out) << what << r.err;
  };
  w = tqRun("trap '' XFSZ; ulimit -f 16; " + run);
  EXPECT_EQ(2, w.status) << w.err;
  EXPECT_EQ("writing\nnot written\n", w.out) << w.err;
  EXPECT_FALSE(exists(part));
  unchanged("refused");
  w = tqRun("ulimit -f 16; exec " + run);
  EXPECT_EQ(128 + SIGXFSZ, w.status) << w.err;
  EXPECT_TRUE(exists(part));
  unchanged("killed");
  w = tqRun(run);
  EXPECT_EQ(0, w.status) << w.err;
  EXPECT_FALSE(exists(part));
  w = tqRun(tqBuildPath("tesquan") + " " + snapshot);
  EXPECT_EQ("continued, count 2\nrefused\n", w.out) << w.err;
  unlink(snapshot.c_str());
  unlink(image.c_str());
}
