// Placement of the input method's conversion window: four C entry points
// in the link registry, carried out on the windows thread through the
// private message that calls SendIMEMessageExW of "user32".
#pragma once
#include <cstdint>

// Loads "user32", looks up SendIMEMessageExW and enters the entry points.
void ntImeInitialize();
// The same, under the name the link registry's start-up knows.
void ntImeInstall();
// Frees "user32" when it was loaded.
void ntImeFinalize();

extern "C" {
// Answer 1 when the input method answered non-zero, else 0 (0 too without
// the platform's entry).
uint32_t imeSetSpot(uint32_t window, uint32_t x, uint32_t y);
// Asks for the default conversion window of the window of the last
// imeSetSpot (none: answers 0), then forgets the conversion area.
uint32_t imeSetRoot();
uint32_t imeSetArea(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom);
uint32_t imeSetFont(uint32_t font);
}
