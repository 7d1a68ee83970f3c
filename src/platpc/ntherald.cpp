// Release identification, and stand-ins for the splash window until the
// window system is built: nothing is shown yet.
#include "ntherald.h"
#include "exBanner.h"
#include "exText.h"
#include "ntconsole.h"
#include "hostUser.h"
#include <cstdio>
#include <string>

void ntHeraldShow(const char *banner) {}

void ntHeraldClose() {}

void buildReleaseIdentification(char *buffer, uint32_t size, const char *banner, int vmVersion,
                                int vmPlatform, int vmRelease, int vmMinorAndFlags,
                                const uint8_t imageVersion[4], const uint8_t fromVersion[4]) {
  TextBuilder b;
  textBegin(&b, buffer, size);
  textAppend(&b,
             "%s\n%s\nRelease Identification:\n"
             "\tVM   version: %d platform: %d release: %d.%d flags: %d\n"
             "\tVI   version: %d minor: %d release: %d variant: %d\n"
             "\tFrom version: %d platform: %d release: %d.%d flags: %d",
             banner, engineNotice, vmVersion, vmPlatform, vmRelease, (vmMinorAndFlags >> 4) + 1,
             vmMinorAndFlags & 15, imageVersion[0], imageVersion[1], imageVersion[2], imageVersion[3],
             fromVersion[0], fromVersion[1], fromVersion[2], (fromVersion[3] >> 4) + 1, fromVersion[3] & 15);
}

void ntShowReleaseIdentification(const char *banner, int vmVersion, int vmPlatform, int vmRelease,
                                 int vmMinorAndFlags, const uint8_t imageVersion[4],
                                 const uint8_t fromVersion[4]) {
  char text[1024];
  buildReleaseIdentification(text, sizeof text, banner, vmVersion, vmPlatform, vmRelease, vmMinorAndFlags,
                             imageVersion, fromVersion);
  if (consoleMode) {
    printf("%s\n", text);
    return;
  }
  std::u16string wide = utf8ToWide(text);
  MessageBoxW(nullptr, wide.c_str(), u"Release identification codes", MB_OK);
}
