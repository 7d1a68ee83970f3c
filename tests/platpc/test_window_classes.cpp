// Window classes and the screen description, each case in a fresh child
// process: classes are registered once per process and the screen is fixed
// when the window system starts.
#include <gtest/gtest.h>
#include <fstream>
#include <string>
#include "exOption.h"
#include "exStart.h"
#include "mmSysOop.h"
#include "ntgraph.h"
#include "ntstart.h"
#include "ntwinclass.h"
#include "primHarness.h"
#include "testHeap.h"
#include "tqchild.h"
#include "tqtest.h"
#include "hostWindowTest.h"

namespace {

void nameApplication(const std::u16string &name) {
  for (size_t i = 0; i <= name.size(); i++) applicationName[i] = i < name.size() ? name[i] : 0;
}

// CS_SAVEBITS of the overlay class: a full screen of 1024 x 748 (the
// screen less a caption) at 32 bits is 32 * 1024 * 748 / 8 = 3,063,808
// bytes; a profile limit below that, or -o bit 26, turns the bits off.
TEST(WindowClasses, OverlaySaveBits) {
  struct Case {
    const char *profileLine;   // in the section MyApp, or none
    bool debugBit26;
    bool saveBits;
  } cases[] = {
      {nullptr, false, true},
      {"MaxSaveHiddenWindowBytes=0", false, false},
      {"MaxSaveHiddenWindowBytes=3063807", false, false},
      {"MaxSaveHiddenWindowBytes=3063808", false, true},
      {nullptr, true, false},
  };
  std::string path = tqTempPath("saveBits.ini");
  for (const Case &c : cases) {
    std::ofstream(path) << "[MyApp]\n" << (c.profileLine ? c.profileLine : "") << "\n";
    TqChildResult r = tqRunChild([&] {
      setenv("WININI", path.c_str(), 1);
      nameApplication(u"MyApp");
      hostSetScreen(1024, 768, 32);
      if (c.debugBit26) engineDebugOptions |= 1u << 26;
      if (!ntRegisterWindowClasses()) _exit(3);
      HWND overlay = CreateWindowExW(0, u"QARN4", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
      bool classBits = overlay && (GetClassLongW(overlay, GCL_STYLE) & CS_SAVEBITS);
      printf("%d %d", overlaySaveBits, classBits ? 1 : 0);
      fflush(stdout);
      _exit(0);
    });
    std::string expected = c.saveBits ? "1 1" : "0 0";
    EXPECT_EQ(r.status, 0) << (c.profileLine ? c.profileLine : "default") << r.err;
    EXPECT_EQ(r.out, expected) << (c.profileLine ? c.profileLine : "default") << (c.debugBit26 ? " -o bit 26" : "");
  }
}

// Registration stops at the first class refused: the ones after it are not
// registered.
TEST(WindowClasses, RegistrationStopsAtTheFirstFailure) {
  for (int registered = 0; registered <= 5; registered++) {
    TqChildResult r = tqRunChild([&] {
      hostFailClassRegistrations(registered);
      int answer = ntRegisterWindowClasses();
      ATOM atoms[5] = {popupClassAtom, dialogClassAtom, windowClassAtom, commandClassAtom, overlayClassAtom};
      printf("%d", answer);
      for (ATOM a : atoms) printf(" %d", a ? 1 : 0);
      fflush(stdout);
      _exit(0);
    });
    std::string expected = registered == 5 ? "1" : "0";
    for (int i = 0; i < 5; i++) expected += i < registered ? " 1" : " 0";
    EXPECT_EQ(r.out, expected) << registered << " registered";
  }
}

oop slot(oop array, int i) { return slotsOf(headerOf(array))[i]; }

// The screen description of primitive 996 by depth: 5-5-5 at 16 bits,
// 8-8-8 above; the screen palette is none.  A 1-bit screen stops the
// engine.
TEST(ScreenDescription, ByDepth) {
  struct Case {
    int depth;
    int32_t masks[6];
  } cases[] = {
      {16, {10, 31, 5, 31, 0, 31}},
      {24, {0, 255, 8, 255, 16, 255}},
      {32, {0, 255, 8, 255, 16, 255}},
  };
  for (const Case &c : cases) {
    TqChildResult r = tqRunChild([&] {
      hostSetScreen(1024, 768, c.depth);
      TestHeap heap;
      ntGraphRefreshDisplay();
      oop holder = heap.newObject(heap.makeClass(heap.objectClass, FormatPointers | 1), 1);
      slotsOf(headerOf(holder))[0] = heap.newBytes(heap.byteArrayClass, 4);
      ntGraphInitialize();
      PrimOutcome o = callPrimitiveNumber(996, holder);
      if (o.failed) _exit(2);
      oop data = slot(o.result, 1);
      printf("%d %d %d", smallIntegerValue(slot(o.result, 0)), displayDepth, screenPalette.palette ? 1 : 0);
      for (int i = 0; i < 6; i++) printf(" %d", smallIntegerValue(slot(data, i)));
      PrimOutcome bad = callPrimitiveNumber(996, heap.nil);
      printf(" %d", bad.failed ? heap.primErrorIndex(bad.error) : -1);
      fflush(stdout);
      _exit(0);
    });
    std::string expected = "1 " + std::to_string(c.depth) + " 0";
    for (int32_t m : c.masks) expected += " " + std::to_string(m);
    expected += " 0";
    EXPECT_EQ(r.out, expected) << c.depth << " bits " << r.err;
  }
  TqChildResult r = tqRunChild([&] {
    hostSetScreen(1024, 768, 1);
    TestHeap heap;
    ntGraphRefreshDisplay();
    _exit(0);
  });
  EXPECT_NE(r.status, 0);
  EXPECT_NE((r.out + r.err).find("Unsupported color depth for display"), std::string::npos) << r.out << r.err;
}

} // namespace
