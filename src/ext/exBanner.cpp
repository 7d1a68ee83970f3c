/*
 * Keeps the herald buffer and fixed notice, and answers the herald once its first byte is set,
 * else the built-in banner.
 */
#include "exBanner.h"
#include <string>

char heraldString[101];
const char builtInBanner[] = "Tesquan(R) 7.9.1 Oct 18 2012";
constexpr char engineNotice[68] = "Tesquan object engine for 32-bit x86 Linux, by the Tesquan project\n";
static_assert(std::char_traits<char>::length(engineNotice) == 67, "the notice line fills its 68 bytes");

const char *bannerLine() { return heraldString[0] ? heraldString : builtInBanner; }
