// A shown popup window of a class whose procedure is the default one, for
// tests that draw in window contexts.
#pragma once
#include "hostWindow.h"

HWND openPopup(RECT frame);
