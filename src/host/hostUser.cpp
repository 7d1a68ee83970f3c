/*
 * Stands in for message boxes by printing them to standard error and choosing an answer without
 * asking anyone. The box kind picks a row of buttons, the type's default-button bits pick one of
 * them, and the environment may override that with another button of the same row. The debugger
 * break depends on a tracer being attached, and the error mode is one process-wide value.
 */
#include "hostUser.h"
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

struct ButtonName {
  int id;
  const char *name;
};

static const ButtonName buttonNames[] = {
    {IDOK, "OK"},         {IDCANCEL, "Cancel"},     {IDABORT, "Abort"},     {IDRETRY, "Retry"},      {IDIGNORE, "Ignore"},
    {IDYES, "Yes"},       {IDNO, "No"},             {IDTRYAGAIN, "TryAgain"}, {IDCONTINUE, "Continue"},
};

// The buttons of each box kind, in order; 0 ends a list.
static const int boxButtons[][4] = {
    {IDOK, 0, 0, 0},                        // MB_OK
    {IDOK, IDCANCEL, 0, 0},                 // MB_OKCANCEL
    {IDABORT, IDRETRY, IDIGNORE, 0},        // MB_ABORTRETRYIGNORE
    {IDYES, IDNO, IDCANCEL, 0},             // MB_YESNOCANCEL
    {IDYES, IDNO, 0, 0},                    // MB_YESNO
    {IDRETRY, IDCANCEL, 0, 0},              // MB_RETRYCANCEL
    {IDCANCEL, IDTRYAGAIN, IDCONTINUE, 0},  // MB_CANCELTRYCONTINUE
};

// A text that is a number throughout is taken as an ID; "2x" or an empty text is not, and gives 0
// unless a name matches.
static int namedAnswer(const char *text) {
  char *end;
  long number = strtol(text, &end, 10);
  if (*text && !*end) return (int)number;
  for (const ButtonName &b : buttonNames)
    if (strcasecmp(b.name, text) == 0) return b.id;
  return 0;
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  std::string body = text ? wideToUtf8(text) : std::string();
  std::string title = caption ? wideToUtf8(caption) : std::string("Error");
  if (body.empty() || body.back() != '\n') body += '\n';
  fprintf(stderr, "[%s]\n%s", title.c_str(), body.c_str());
  fflush(stderr);
  UINT kind = type & 0xF;
  // Kinds 7 to 15 have no row and are treated as MB_OK.
  if (kind >= sizeof boxButtons / sizeof boxButtons[0]) kind = 0;
  const int *buttons = boxButtons[kind];
  int count = 0;
  while (count < 4 && buttons[count]) count++;
  // MB_DEFBUTTON3 (0x200) gives index 2. An index past the row's buttons, as with MB_DEFBUTTON3 on
  // a two-button box, falls back to the first.
  int defaultIndex = (int)((type >> 8) & 3);
  int answer = buttons[defaultIndex < count ? defaultIndex : 0];
  const char *named = getenv("MSGBOX_ANSWER");
  if (named) {
    int wanted = namedAnswer(named);
    // An unknown name gives 0, which matches none of the count buttons, so the default stands.
    for (int i = 0; i < count; i++)
      if (buttons[i] == wanted) answer = wanted;
  }
  return answer;
}

BOOL IsDebuggerPresent() {
  FILE *f = fopen("/proc/self/status", "r");
  if (!f) return FALSE;
  char line[256];
  long tracer = 0;
  // The kernel lists the tracing process here, with 0 for none.
  while (fgets(line, sizeof line, f))
    if (strncmp(line, "TracerPid:", 10) == 0) tracer = strtol(line + 10, nullptr, 10);
  fclose(f);
  return tracer != 0;
}

void DebugBreak() {
  // Without a debugger SIGTRAP would by default end the process.
  if (IsDebuggerPresent()) raise(SIGTRAP);
}

static UINT errorMode;

// One atomic exchange, so concurrent callers each get the mode they replaced.
UINT SetErrorMode(UINT mode) { return __atomic_exchange_n(&errorMode, mode, __ATOMIC_ACQ_REL); }
