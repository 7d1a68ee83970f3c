// The snapshot primitive on kit images loaded by the boot's phases: the
// file it writes loads again, verifies, equals both itself as the tests'
// reader sees it and the image it came from, and passes the kit's checker;
// its refusals leave no file and an intact heap.
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>
#include <unistd.h>
#include "exImage.h"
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
    // The kit's library leaves the primitive error array to the image: one
    // of 27 elements, each {nil, its index}, to tell the failures apart.
    oop errors = allocOldObject(sysOops[SysOopArrayClass], 27 * 4, AllocPointers, nilObject(), true);
    for (int i = 0; i < 27; i++) {
      oop e = allocOldObject(sysOops[SysOopArrayClass], 8, AllocPointers, nilObject(), true);
      slotsOf(headerOf(e))[1] = smallIntegerOop(i);
      storeSlot(errors, i, e);
    }
    sysOopAtPut(errors, SysOopPrimitiveErrors);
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
      // The header's write fails: the error number of the full disk.
      {"disk full", NameReceiver, "/dev/full", smallIntegerOop(0), PrimErrOsError, 112},
      // Every write succeeds, but the file keeps no bytes: no number.
      {"size differs", NameReceiver, "/dev/null", smallIntegerOop(0), PrimErrOsError, -1},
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
      if (access(good.c_str(), F_OK) == 0) _exit(22);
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
