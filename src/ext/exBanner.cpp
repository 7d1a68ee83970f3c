#include "exBanner.h"

char heraldString[101];
const char builtInBanner[] = "Tesquan(R) 7.9.1 Oct 18 2012";

const char *bannerLine() { return heraldString[0] ? heraldString : builtInBanner; }
