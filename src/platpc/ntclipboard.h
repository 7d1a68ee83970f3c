// Clipboard text in both directions (910, 911), the pointer (912), the beep
// (705) and the display change (960).
#pragma once
#include <cstdint>
#include "mmObject.h"

// The clipboard's text as a new String, nil when it holds none, or 0 when
// the String cannot be allocated; answers the text's length in characters.
// The owner and flags are not used.
uint32_t ntClipboardGetText(oop owner, oop flags, oop *result);
// Puts count bytes of the ANSI code page on the clipboard as text.
void ntClipboardSetText(oop owner, const char *bytes, uint32_t count, oop flags);
void ntSetCursorPosition(int32_t x, int32_t y);
void ntBeep();
// Enters 910, 911 and 912, then 705 and 960.
void ntClipboardInitialize();
// ntClipboardInitialize, then the graphics start-up.
void initHostPrimitives();
