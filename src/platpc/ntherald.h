// The splash window (herald) shown while an image loads, and the release
// identification of option -v.
#pragma once
#include <cstdint>
#include "hostGdi.h"

enum { HeraldTextLength = 512, HeraldBitmapResource = 324, HeraldSoundResource = 326 };

// The herald window, null when none is shown.
extern HWND heraldWindow;
// The banner as drawn: CR LF line ends, at most 511 characters.
extern WCHAR heraldText[HeraldTextLength];

// Shows the splash window with the banner text (engine thread).
void ntHeraldShow(const char *banner);
// Removes the splash window when it is shown and unregisters its class.
void ntHeraldDestroy();
// The same, under the name the rest of the engine uses.
void ntHeraldClose();
LRESULT ntHeraldWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// A movable block holding a packed bitmap (header, colour table, bits), and
// its palette; null (and no palette) when there is none or it is malformed.
HGLOBAL ntHeraldLoadBitmapResource(HPALETTE *palette);
// From the file at the herald bitmap path; a missing file adds the
// "Bitmap: ... not found" line to the herald text.
HGLOBAL ntHeraldLoadBitmapFile(HPALETTE *palette);
// A palette of the bitmap's colour table, or the stock default palette.
HPALETTE ntHeraldMakePalette(const BITMAPINFO *info);
// The colour-table entries a packed bitmap carries.
uint32_t ntHeraldColourCount(const BITMAPINFOHEADER *header);

// Shows the engine's and the image's version codes: a message box, or
// standard output in console mode.
void ntShowReleaseIdentification(const char *banner, int vmVersion, int vmPlatform, int vmRelease,
                                 int vmMinorAndFlags, const uint8_t imageVersion[4],
                                 const uint8_t fromVersion[4]);
// The text ntShowReleaseIdentification shows, built into buffer (cut at size).
void buildReleaseIdentification(char *buffer, uint32_t size, const char *banner, int vmVersion,
                                int vmPlatform, int vmRelease, int vmMinorAndFlags,
                                const uint8_t imageVersion[4], const uint8_t fromVersion[4]);
