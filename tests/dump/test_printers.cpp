// The one-line printers of words, selectors and classes, the scheduler's
// checks of the active-process listing and the slot-by-slot frame printer,
// against texts written by hand.
#include <gtest/gtest.h>
#include <cstring>
#include "dumpWorld.h"
#include "glue.h"
#include "mmPrint.h"
#include "mmSysOop.h"
#include "vmFrame.h"
#include "vmPrint.h"
#include "vmStack.h"
#include "tqtest.h"

namespace {

// Captures what dbgPrintOop writes for one word. The printer takes no stream argument and writes
// to the global dbgStream, so the call has to run inside the capture.
std::string described(oop o) {
  return captureDbgStream([&] { dbgPrintOop(o); });
}

// For printers that take a FILE*. The lambda reads dbgStream when it runs, inside the capture, so
// the printer gets the stream that is current at that moment.
std::string toText(const std::function<void(FILE *)> &fn) {
  return captureDbgStream([&] { fn(dbgStream); });
}

}  // namespace

// Each row pairs one word with its exact one-line text. The rows cover immediates, code addresses,
// words that point at no object, tagged contexts, the three special objects, classes and plain
// instances.
TEST(Printers, DescribeWords) {
  TQ_SKIP_UNDER_SANITIZER("the dump world lies at fixed addresses in the sanitizer\'s shadow memory");
  DumpWorld w;
  oop foo = w.heap.namedClass(w.heap.objectClass, FormatPointers | 1, "Foo");
  oop aFoo = w.instance(foo, 1);
  oop unnamed = w.instance(w.heap.objectClass, 0);
  // The two hybrid contexts begin as ordinary six-slot instances. Their class field is then
  // overwritten with a tag that is no class pointer, so the printer must compare it with the tags
  // before following it as a class.
  oop married = w.instance(w.methodContextClass, 6), marriedBlock = w.instance(w.blockContextClass, 6);
  headerOf(married)->klass = CtxTagMethod;
  headerOf(marriedBlock)->klass = CtxTagBlock;
  // Two kinds of damage give different texts. With a bad class word the object is still recognised
  // and the word is shown in the text; with a bad body pointer the whole word is reported as no
  // object.
  oop badClass = w.instance(foo, 0);
  headerOf(badClass)->klass = 0x12345678;
  oop badBody = w.instance(foo, 1);
  headerOf(badBody)->dataPtr = 0x12345670;
  NMethodHeader *nm = w.nMethod(w.method(foo, "x", 0), 0, 0, 0);
  // The low two bits separate the bogus words: 0x12345678 ends in 00 and is judged as an object
  // pointer, while 0x12345672 ends in 10 and is judged as an immediate. The address 40 bytes past
  // nm shows that a word need not be the start of the NMethod to be named as its PC.
  const struct {
    oop word;
    std::string text;
  } cases[] = {
      {smallIntegerOop(-7), "SmallInteger [ -7 ]"},
      {characterOop('A'), "Character [ A ]"},
      {addressOf((void *)glueRootReturn), "<Glue PC>"},
      {addressOf(nm) + 40, "<NMethod PC>"},
      {0x12345678, "<Bogus Object>"},
      {0, "<Bogus Object>"},
      {badBody, "<Bogus Object>"},
      {0x12345672, "<Bogus Immediate>"},
      {married, "<Hybrid Method Context>"},
      {marriedBlock, "<Hybrid Block Context>"},
      {w.heap.nil, "<nil>"},
      {w.heap.trueObj, "<true>"},
      {w.heap.falseObj, "<false>"},
      {badClass, "<Bogus Class 0x12345678>"},
      {headerOf(foo)->klass, "a Metaclass (Foo class)"},
      {foo, "a Class (Foo)"},
      {aFoo, "a(n) Foo"},
      {unnamed, "an instance of " + hexShort(w.heap.objectClass)},
  };
  for (auto &c : cases) EXPECT_EQ(c.text, described(c.word)) << hexWord(c.word);
}

TEST(Printers, SelectorsClassesAndClassNames) {
  TQ_SKIP_UNDER_SANITIZER("the dump world lies at fixed addresses in the sanitizer\'s shadow memory");
  DumpWorld w;
  oop foo = w.heap.namedClass(w.heap.objectClass, FormatPointers | 1, "Foo");
  // The name is 300 characters long so that it exceeds what dbgClassNameOf answers: the last row
  // of names expects exactly 256 of them.
  std::string longName(300, 'L');
  oop longClass = w.heap.namedClass(w.heap.objectClass, FormatPointers, longName.c_str());
  oop aFoo = w.instance(foo, 1), married = w.instance(w.methodContextClass, 6);
  headerOf(married)->klass = CtxTagMethod;
  oop bytes = w.heap.oldBytes(w.heap.byteArrayClass, 3);
  // smallIntegerOop(0) is the raw word 3, which is the number its text shows. aFoo is a valid
  // object and is still refused, because being an object does not make it a selector.
  const struct {
    oop selector;
    std::string text;
  } selectors[] = {
      {smallIntegerOop(0), "Immediate selector 3\n"},
      {0, "0x0 no selector\n"},
      {0x12345678, "0x12345678 invalid selector\n"},
      {aFoo, hexShort(aFoo) + " invalid selector\n"},
      {w.heap.symbol("compute:"), "compute:\n"},
  };
  for (auto &c : selectors)
    EXPECT_EQ(c.text, toText([&](FILE *f) { dbgPrintSelector(f, c.selector); })) << hexWord(c.selector);
  // A real object is not enough here either: aFoo is no class. objectClass is refused as well, in
  // line with DescribeWords, where its instance is shown by the address of the class and not by a
  // name.
  const struct {
    oop klass;
    std::string text;
  } classes[] = {
      {foo, "Foo"},
      {headerOf(foo)->klass, "Foo class"},
      {aFoo, "<Bogus Class>"},
      {w.heap.objectClass, "<Bogus Class>"},
      {smallIntegerOop(1), "<Bogus Class>"},
      {0x12345678, "<Bogus Class>"},
  };
  for (auto &c : classes) EXPECT_EQ(c.text, toText([&](FILE *f) { dbgPrintClass(f, c.klass); })) << hexWord(c.klass);
  // dbgClassNameOf answers the name of the word's class, except for a class such as foo. That
  // gives its own name with the top bit of the first character set: 'F' is 0x46, and 0x46 + 0x80
  // is 0xC6.
  const struct {
    oop word;
    std::string text;
  } names[] = {
      {smallIntegerOop(5), "SmallInteger"},
      {characterOop('a'), "Character"},
      {0, "<Bogus Oop>"},
      {0x12345672, "<Bogus Oop>"},
      {0x12345678, "<Bogus Oop>"},
      {married, "HybridContext"},
      {aFoo, "Foo"},
      {bytes, "<Bogus Class>"},
      {foo, "\xC6oo"},
      {headerOf(foo)->klass, "<Bogus Class>"},
      {w.instance(longClass, 0), std::string(256, 'L')},
  };
  for (auto &c : names) EXPECT_EQ(c.text, dbgClassNameOf(c.word)) << hexWord(c.word);
}

// Without a current stack the listing checks the scheduler, its active
// process and that process's suspended context, and stops at the first
// check that fails.
TEST(Printers, ActiveProcessChecksTheScheduler) {
  TQ_SKIP_UNDER_SANITIZER("the dump world lies at fixed addresses in the sanitizer\'s shadow memory");
  struct Case {
    const char *title;
    std::function<std::string(DumpWorld &)> arrange;   // answers the expected text
  } cases[] = {
      {"scheduler not an object",
       [](DumpWorld &w) {
         sysOops[SysOopScheduler] = 0x12345678;
         return std::string("!probablyObj(scheduler:0x12345678)\n");
       }},
      {"scheduler of bytes",
       [](DumpWorld &w) {
         // Eight bytes would fill two slots, so it is the kind of object that fails here and not
         // its size.
         sysOops[SysOopScheduler] = w.heap.oldBytes(w.heap.byteArrayClass, 8);
         return std::string("!objHasPtrs(scheduler)\n");
       }},
      {"scheduler of one slot",
       [](DumpWorld &w) {
         // One slot is too few for a scheduler, and the text is the same as for a scheduler of
         // bytes. For a process and a context the size check has a text of its own.
         sysOops[SysOopScheduler] = w.instance(w.schedulerClass, 1);
         return std::string("!objHasPtrs(scheduler)\n");
       }},
      {"no active process", [](DumpWorld &w) { return std::string("!(process != sysOop(nilOopX))\n"); }},
      {"process not an object",
       [](DumpWorld &w) {
         w.setActiveProcess(0x12345678);
         return std::string("!probablyObj(process:0x12345678)\n");
       }},
      {"process of bytes",
       [](DumpWorld &w) {
         w.setActiveProcess(w.heap.oldBytes(w.heap.byteArrayClass, 16));
         return std::string("!objHasPtrs(process)\n");
       }},
      {"process of one slot",
       [](DumpWorld &w) {
         w.setActiveProcess(w.instance(w.heap.objectClass, 1));
         return std::string("!(objOopDataSlots(process) >= suspendedCtxX)\n");
       }},
      {"no suspended context",
       [](DumpWorld &w) {
         w.setActiveProcess(w.process(w.heap.objectClass, 4, w.heap.nil));
         return std::string("!(ctxt != sysOop(nilOopX))\n");
       }},
      {"context not an object",
       [](DumpWorld &w) {
         w.setActiveProcess(w.process(w.heap.objectClass, 4, 0x12345678));
         return std::string("!probablyObj(ctxt:0x12345678)\n");
       }},
      {"context of bytes",
       [](DumpWorld &w) {
         // 24 bytes equal the six slots of a context, so the size cannot be what stops this case.
         w.setActiveProcess(w.process(w.heap.objectClass, 4, w.heap.oldBytes(w.heap.byteArrayClass, 24)));
         return std::string("!objHasPtrs(ctxt)\n");
       }},
      {"context of five slots",
       [](DumpWorld &w) {
         // One slot short of the six that the contexts in the tests above have.
         w.setActiveProcess(w.process(w.heap.objectClass, 4, w.instance(w.methodContextClass, 5)));
         return std::string("!(objOopDataSlots(ctxt) >= oopsizeof(context))\n");
       }},
      {"a heap context",
       [](DumpWorld &w) {
         // The one case that passes each check: the text is then the line for the context itself,
         // with its address, class and selector.
         oop foo = w.heap.namedClass(w.heap.objectClass, FormatPointers, "Foo");
         oop c = w.heapContext(w.method(foo, "compute:", 1), w.instance(foo, 0), w.heap.nil);
         w.setActiveProcess(w.process(w.heap.objectClass, 4, c));
         return "context " + hexWord(c) + " Foo>>compute:\n";
       }},
      {"current stack not a page",
       [](DumpWorld &w) {
         // The active process is still nil here, yet the text is about the stack: a current stack
         // that is set is looked at before the scheduler.
         currentStack = reinterpret_cast<StackPage *>(0x12345000);
         return std::string("currentStack 0x12345000 isn't a stack.\n");
       }},
  };
  // Each case starts from its own world with nil as the active process. The case without an active
  // process therefore arranges nothing, and the others change only what they need to reach their
  // check.
  for (Case &c : cases) {
    DumpWorld w;
    w.setActiveProcess(w.heap.nil);
    std::string expected = c.arrange(w);
    EXPECT_EQ(expected, toText([](FILE *f) { dbgPrintActiveProcess(f, 1); })) << c.title;
  }
}

// A frame of three arguments, slot by slot, and the frames the printer refuses.
TEST(Printers, FrameSlotBySlot) {
  TQ_SKIP_UNDER_SANITIZER("the dump world lies at fixed addresses in the sanitizer\'s shadow memory");
  DumpWorld w;
  oop foo = w.heap.namedClass(w.heap.objectClass, FormatPointers, "Foo");
  NMethodHeader *bottom = w.nMethod(w.method(foo, "run", 0), w.heap.symbol("run"), 0, 0);
  NMethodHeader *three = w.nMethod(w.method(foo, "a:b:c:", 3), w.heap.symbol("a:b:c:"), 3, 2);
  StackPage *page = stackPageAllocate(0);
  FrameBuilder b(page, w.heap.nil);
  // f0 is the bottom frame, with return address 0, and f1 is called from it, returning to 60 bytes
  // past the start of bottom. The small integers all differ, so each slot can be recognised in the
  // golden text.
  uint32_t f0 = b.frame(bottom, w.instance(foo, 0), {}, {}, {}, 0);
  uint32_t f1 = b.frame(three, smallIntegerOop(100), {smallIntegerOop(1), smallIntegerOop(2), smallIntegerOop(3)},
                        {smallIntegerOop(10), smallIntegerOop(11)}, {smallIntegerOop(20), smallIntegerOop(21)},
                        addressOf(bottom) + 60);
  b.finish(addressOf(three) + 90);
  expectGolden("frame-slots", captureDbgStream([&] { dbgPrintFrame(f1, page->sp); }));
  // An sp is accepted only when it lies below fp, by at most 260 words, and fp is a real frame.
  // 261 words are 1044 bytes and are refused.
  const struct {
    uint32_t fp, sp;
  } refused[] = {
      {f1, f1},                           // sp not below fp
      {f1, f1 + 4},
      {f0, f0 - 4 * 261},                 // more than 260 words below
      {pageAddr(page, PageBaseWord), page->sp},   // the page base is no frame
      {0x12345678, 0x12345600},           // not in the zone
  };
  // The message gives sp without its 0x prefix, hence the substr(2).
  for (auto &c : refused)
    EXPECT_EQ("Abort because " + hexShort(c.sp).substr(2) + " isn't sp of fp.\n",
              captureDbgStream([&] { dbgPrintFrame(c.fp, c.sp); }))
        << hexWord(c.fp) << " " << hexWord(c.sp);
  // The other side of the limit: 260 words, or 1040 bytes, below fp is still printed.
  EXPECT_NE(std::string::npos, captureDbgStream([&] { dbgPrintFrame(f0, f0 - 4 * 260); }).find("sp->"));
}

TEST(Printers, PagesAndZone) {
  TQ_SKIP_UNDER_SANITIZER("the dump world lies at fixed addresses in the sanitizer\'s shadow memory");
  DumpWorld w;
  std::vector<StackPage *> pages;
  // Seven pages are taken and the third is given back, so the listings meet a free page between
  // pages in use.
  for (int i = 0; i < 7; i++) pages.push_back(stackPageAllocate(0));
  stackPageFree(pages[2]);
  std::string text = toText([&](FILE *f) {
    dbgPrintStackZone(f);
    dbgPrintStackZoneShort(f);
    dbgPrintStackPage(f, addressOf(pages[3]));
    // Four bytes past a page's address is not the start of a page, so this call covers the
    // printer's answer to an address it cannot match.
    dbgPrintStackPage(f, addressOf(pages[3]) + 4);
  });
  expectGolden("zone", text);
}
