// Every method and block of the kit's images: loaded through the boot's
// phases, each is translated without refusal, and every native offset that
// resumes a frame (send return addresses, loop and non-local-return traps,
// the body entry, a primitive's restart and return points) maps to a
// bytecode pc and back to itself.
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>
#include "exImage.h"
#include "hostString.h"
#include "mmBoot.h"
#include "mmEnumerate.h"
#include "mmSysOop.h"
#include "nmCache.h"
#include "tMethod.h"
#include "tState.h"
#include "tTranslate.h"
#include "tqchild.h"
#include "tqoptions.h"
#include "tqtest.h"
#include "tranTestSupport.h"
#include "vmStack.h"

extern "C" uint32_t tranCall(uint32_t entry, oop receiver, oop arg0, oop arg1, uint32_t stackTop);

namespace {

std::string bytesText(oop o) {
  if (!isPointerOop(o) || hasPointers(headerOf(o))) return "?";
  const ObjectHeader *h = headerOf(o);
  return std::string(reinterpret_cast<const char *>(bytesOf(h)), byteSize(h));
}

oop slotOf(oop o, uint32_t i) { return slotsOf(headerOf(o))[i]; }

// Classes are the objects whose second slot is a method dictionary and
// whose third a format; a metaclass is named after its sole instance.
const uint32_t ClassNameSlot = 3, MetaclassSoleInstanceSlot = 5;

std::string classNameOf(oop klass) {
  oop name = slotOf(klass, ClassNameSlot);
  if (isPointerOop(name) && !hasPointers(headerOf(name))) return bytesText(name);
  if (slotCount(headerOf(klass)) > MetaclassSoleInstanceSlot) {
    oop sole = slotOf(klass, MetaclassSoleInstanceSlot);
    if (isPointerOop(sole) && hasPointers(headerOf(sole)) && slotCount(headerOf(sole)) > ClassNameSlot)
      return bytesText(slotOf(sole, ClassNameSlot)) + " class";
  }
  return "?";
}

struct Corpus {
  oop dictionaryClass = 0;
  std::vector<std::pair<oop, std::string>> methods;   // method or block, and where it is
  std::set<oop> seen;
  uint32_t blocks = 0;

  bool isClass(oop o) const {
    if (!isPointerOop(o) || !hasPointers(headerOf(o)) || slotCount(headerOf(o)) <= ClassNameSlot) return false;
    oop dict = slotOf(o, ClassMethodDictSlot);
    return isPointerOop(dict) && headerOf(dict)->klass == dictionaryClass && isSmallInteger(slotOf(o, ClassFormatSlot));
  }

  // The method, then the blocks among its literals and theirs.
  void add(oop method, const std::string &where) {
    if (!seen.insert(method).second) return;
    methods.push_back({method, where});
    MethodInfo info;
    if (!tCheckMethod(method, &info)) return;
    uint32_t n = 0;
    for (uint32_t i = 0; i < info.literalCount; i++) {
      oop literal = info.literals[i];
      uint32_t args;
      MethodInfo inner;
      if (isPointerOop(literal) && tCheckMethod(literal, &inner) && tMethodIsBlock(literal, &args)) {
        if (!seen.count(literal)) blocks++;
        add(literal, where + " block " + std::to_string(++n));
      }
    }
  }
};

std::vector<oop> heapClasses(const Corpus &corpus);

// One line per finding; the last line counts what was checked.
void checkCorpus() {
  Corpus corpus;
  corpus.dictionaryClass = headerOf(slotOf(sysOops[SysOopSmallIntegerClass], ClassMethodDictSlot))->klass;
  std::vector<oop> classes = heapClasses(corpus);
  std::set<oop> methodClasses;
  for (oop klass : classes) {
    oop dict = slotOf(klass, ClassMethodDictSlot);
    uint32_t words = slotCount(headerOf(dict));
    for (uint32_t k = 0; k + 1 < words; k += 2) {
      oop selector = slotOf(dict, k), method = slotOf(dict, k + 1);
      if (selector == nilObject()) continue;
      if (isPointerOop(method)) methodClasses.insert(headerOf(method)->klass);
      corpus.add(method, classNameOf(klass) + ">>" + bytesText(selector));
    }
  }
  // Method objects no dictionary holds are checked too.
  for (oop o = enumerateObjects(0, alwaysTest, 0); o; o = enumerateObjects(o, alwaysTest, 0)) {
    uint32_t args;
    MethodInfo info;
    bool methodLike = methodClasses.count(headerOf(o)->klass) || (tCheckMethod(o, &info) && tMethodIsBlock(o, &args));
    if (methodLike && !corpus.seen.count(o)) corpus.add(o, "unreferenced method object");
  }
  uint32_t offsetsChecked = 0;
  for (auto &[method, where] : corpus.methods) {
    oop selector = 0;
    size_t arrow = where.find(">>");
    if (where.find(" block ") == std::string::npos && arrow != std::string::npos) {
      // the dictionary's selector, found again by identity of the method
      oop klass = slotOf(method, MethodClassSlot);
      if (isPointerOop(klass) && corpus.isClass(klass)) {
        oop dict = slotOf(klass, ClassMethodDictSlot);
        for (uint32_t k = 0; k + 1 < slotCount(headerOf(dict)); k += 2)
          if (slotOf(dict, k + 1) == method) selector = slotOf(dict, k);
      }
    }
    fprintf(stderr, "translating %s\n", where.c_str());
    uint32_t r = tTranslate(method, selector, nullptr);
    if (r == TranslateNotTranslatable) { printf("not translatable: %s\n", where.c_str()); continue; }
    if (r == TranslateNoRoom) { printf("no room: %s\n", where.c_str()); continue; }
    if (tState.refusedIndex != -1) {
      int32_t at = tState.refusedIndex;
      printf("refused at bytecode %d: %s [%s]\n", at, where.c_str(),
             hexString(tState.info.bytecodes, tState.info.bytecodesEnd).c_str());
    }
    NMethodHeader *nm = reinterpret_cast<NMethodHeader *>((uintptr_t)r);
    std::vector<int32_t> offsets = resumeOffsets(nm);
    for (int32_t o : offsets) {
      int32_t pc = tNativeToBytecodePC(method, o);
      int32_t back = tBytecodeToNativePC(method, pc);
      if (back != o) printf("offset %d -> pc %d -> offset %d: %s\n", o, pc, back, where.c_str());
      offsetsChecked++;
    }
    nmFree(nm);
  }
  printf("checked %u methods and blocks (%u blocks) of %u classes, %u offsets\n",
         (unsigned)corpus.methods.size(), corpus.blocks, (unsigned)classes.size(), offsetsChecked);
}

// The classes of the loaded heap.
std::vector<oop> heapClasses(const Corpus &corpus) {
  std::vector<oop> classes;
  for (oop o = enumerateObjects(0, alwaysTest, 0); o; o = enumerateObjects(o, alwaysTest, 0))
    if (corpus.isClass(o)) classes.push_back(o);
  return classes;
}

std::string buildImage(const std::string &name, const std::string &sources) {
  std::string path = tqTempPath("tqcorpus-") + std::to_string(getpid()) + "-" + name + ".im";
  TqRunResult r = tqRun(tqBuildPath("imagekit") + " --lib " + tqSourcePath("lib") + " -o " + path + " " + sources);
  EXPECT_EQ(0, r.status) << name << "\n" << r.err;
  return path;
}

TEST(KitCorpus, EveryMethodTranslatesAndItsResumePointsRoundTrip) {
  struct Image {
    const char *name;
    const char *sources;   // under the source tree
  } images[] = {
    {"Hello", "tests/images/Hello.som"},     {"Fib", "tests/images/Fib.som"},
    {"Hanoi", "tests/images/Hanoi.som"},     {"Sieve", "tests/images/Sieve.som"},
    {"Strings", "tests/images/Strings.som"}, {"Closures", "tests/images/Closures.som"},
    {"demo", "examples/Demo.som"},
    {"shapes", "tests/tran/kitCorpusShapes.som"},
  };
  for (const Image &image : images) {
    std::string path = buildImage(image.name, tqSourcePath(image.sources));
    TqChildResult r = tqRunChild([&] {
      resetEngineOptions();
      std::u16string name = utf8ToWide(path.c_str());
      if (!openImage(name.c_str(), true)) _exit(10);
      if (!mmInitSpaces()) _exit(11);
      mmBootAfterRead();
      checkCorpus();
      fflush(stdout);
    });
    unlink(path.c_str());
    // on a crash, the method in hand and what the engine said
    size_t last = r.err.rfind("translating ");
    ASSERT_EQ(0, r.status) << image.name << "\n" << r.out << (last == std::string::npos ? r.err : r.err.substr(last));
    std::istringstream lines(r.out);
    std::string line, summary;
    std::vector<std::string> findings;
    while (std::getline(lines, line)) {
      if (line.rfind("checked ", 0) == 0) summary = line;
      else findings.push_back(line);
    }
    EXPECT_TRUE(findings.empty()) << image.name << ":\n" << r.out;
    ASSERT_FALSE(summary.empty()) << image.name;
    unsigned methods = 0, blocks = 0, classes = 0, offsets = 0;
    ASSERT_EQ(4, sscanf(summary.c_str(), "checked %u methods and blocks (%u blocks) of %u classes, %u offsets",
                        &methods, &blocks, &classes, &offsets));
    // the library alone holds hundreds of methods, many with blocks
    EXPECT_GT(methods, 300u) << summary;
    EXPECT_GT(blocks, 20u) << summary;
    EXPECT_GT(classes, 40u) << summary;
    printf("%s: %s\n", image.name, summary.c_str());
  }
}

struct ArithRow {
  const char *selector;
  int32_t a, b, answer;
} arithRows[] = {
#include "kitCorpusArith.inc"
};

alignas(16) uint8_t nativeStack[64 * 1024];

// In a child that loads the image of kitCorpusArith.som: each row's method
// of KitCorpusArith, translated and run natively, answers as Python gives
// it; inspect sees each translation too.  What the child prints is its
// findings.
TqChildResult runArithRows(const char *imageName, const std::function<void(const ArithRow &, uint32_t)> &inspect) {
  std::string path = buildImage(imageName, tqSourcePath("tests/tran/kitCorpusArith.som"));
  TqChildResult r = tqRunChild([&] {
    resetEngineOptions();
    std::u16string name = utf8ToWide(path.c_str());
    if (!openImage(name.c_str(), true) || !mmInitSpaces()) _exit(10);
    mmBootAfterRead();
    stackLimit = 0;
    Corpus corpus;
    corpus.dictionaryClass = headerOf(slotOf(sysOops[SysOopSmallIntegerClass], ClassMethodDictSlot))->klass;
    oop klass = 0;
    for (oop c : heapClasses(corpus))
      if (classNameOf(c) == "KitCorpusArith") klass = c;
    if (!klass) _exit(11);
    oop dict = slotOf(klass, ClassMethodDictSlot);
    for (const ArithRow &row : arithRows) {
      oop method = 0, selector = 0;
      for (uint32_t k = 0; k + 1 < slotCount(headerOf(dict)); k += 2)
        if (bytesText(slotOf(dict, k)) == row.selector) selector = slotOf(dict, k), method = slotOf(dict, k + 1);
      uint32_t nm = method ? tTranslate(method, selector, nullptr) : 0;
      if (nm < 5 || tState.refusedIndex != -1) {
        printf("%s not translated\n", row.selector);
        continue;
      }
      if (inspect) inspect(row, nm);
      oop answer = tranCall(nm + entryNoCheck, nilObject(), smallIntegerOop(row.a), smallIntegerOop(row.b),
                            (uint32_t)(uintptr_t)(nativeStack + sizeof nativeStack));
      if (answer != smallIntegerOop(row.answer))
        printf("%s %d %d answered 0x%x, not %d\n", row.selector, row.a, row.b, answer, row.answer);
      nmFree(reinterpret_cast<NMethodHeader *>((uintptr_t)nm));
    }
    fflush(stdout);
  });
  unlink(path.c_str());
  return r;
}

// Methods compiled by the kit whose sends are all inlined, translated from
// the loaded image and run natively: answers as Python gives them.
TEST(KitCorpus, InlinedArithmeticRunsNatively) {
  TqChildResult r = runArithRows("arith", nullptr);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.out);
}

// Send-free loops of kit-compiled methods keep their (at most four)
// temporaries in registers: one pass round the loop reads no frame word
// (instruction boundaries by objdump).
TEST(KitCorpus, SendFreeLoopsReadNoTemporaryFromItsHome) {
  TqChildResult r = runArithRows("loops", [](const ArithRow &row, uint32_t nm) {
    std::string selector = row.selector;
    if (selector != "sumTo:" && selector != "gcd:with:" && selector != "countDown:by:") return;
    std::map<int32_t, int> reads;
    if (!loopFrameReads(reinterpret_cast<NMethodHeader *>((uintptr_t)nm), reads))
      printf("%s: no loop found\n", row.selector);
    for (auto &[disp, count] : reads) printf("%s: [ebp%+d] read %d times a pass\n", row.selector, disp, count);
  });
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.out);
}

}  // namespace
