// The splash window shown while an image loads, and the release
// identification of option -v.
#pragma once
#include <cstdint>

// Shows the splash window with the banner text.
void ntHeraldShow(const char *banner);
// Removes the splash window when it is shown.
void ntHeraldClose();
// Shows the engine's and the image's version codes: a message box, or
// standard output in console mode.
void ntShowReleaseIdentification(const char *banner, int vmVersion, int vmPlatform, int vmRelease,
                                 int vmMinorAndFlags, const uint8_t imageVersion[4],
                                 const uint8_t fromVersion[4]);
// The text ntShowReleaseIdentification shows, built into buffer (cut at size).
void buildReleaseIdentification(char *buffer, uint32_t size, const char *banner, int vmVersion,
                                int vmPlatform, int vmRelease, int vmMinorAndFlags,
                                const uint8_t imageVersion[4], const uint8_t fromVersion[4]);
