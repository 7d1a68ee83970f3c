// Message boxes, debugger break and the error mode of start-up.
#pragma once
#include "hostTypes.h"

enum : UINT {
  MB_OK = 0x0,
  MB_OKCANCEL = 0x1,
  MB_ABORTRETRYIGNORE = 0x2,
  MB_YESNOCANCEL = 0x3,
  MB_YESNO = 0x4,
  MB_RETRYCANCEL = 0x5,
  MB_CANCELTRYCONTINUE = 0x6,
  MB_ICONSTOP = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONWARNING = 0x30,
  MB_ICONINFORMATION = 0x40,
  MB_DEFBUTTON2 = 0x100,
  MB_DEFBUTTON3 = 0x200,
  MB_DEFBUTTON4 = 0x300,
  MB_SYSTEMMODAL = 0x1000,
};

enum : int {
  IDOK = 1,
  IDCANCEL = 2,
  IDABORT = 3,
  IDRETRY = 4,
  IDIGNORE = 5,
  IDYES = 6,
  IDNO = 7,
  IDTRYAGAIN = 10,
  IDCONTINUE = 11,
};

enum : UINT {
  SEM_FAILCRITICALERRORS = 0x1,
  SEM_NOGPFAULTERRORBOX = 0x2,
  SEM_NOOPENFILEERRORBOX = 0x8000,
};

// Writes "[caption]\n" and the text (with a line feed when it lacks one) to
// standard error.  Answers the default button (MB_DEFBUTTONn), or the one
// named by the environment variable MSGBOX_ANSWER ("OK", "Cancel", "Abort",
// "Retry", "Ignore", "Yes", "No", "TryAgain", "Continue", without case, or
// the ID number) when the box has that button.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
// Raises SIGTRAP only when a debugger is attached; otherwise does nothing.
void DebugBreak();
BOOL IsDebuggerPresent();
// Records the mode and answers the previous one.
UINT SetErrorMode(UINT mode);
