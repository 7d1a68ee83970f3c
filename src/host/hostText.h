// Text drawing in device contexts.
#pragma once
#include "hostGdi.h"

enum : UINT { DT_CENTER = 0x0001, DT_WORDBREAK = 0x0010, DT_CALCRECT = 0x0400 };

// Draws text (count -1: up to its terminator) in the rectangle, or with
// DT_CALCRECT only measures it, setting the rectangle's right and bottom;
// answers the height drawn.  Until fonts exist text has no extent and
// draws nothing: the rectangle measured is empty and the answer 0.
int DrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format);
