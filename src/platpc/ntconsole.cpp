/*
 * Routes engine reports and debug text to a message box, standard output or a log file. The mode
 * flag picks the path: in console mode primary reports are printed and secondary ones dropped;
 * otherwise primary ones go to a box and secondary ones to standard output. Asking for a debug
 * stream below 2 opens a console on demand. The log file opens at its first use and stays open
 * until it is closed, after which a new request appends to it again.
 */
#include "ntconsole.h"
#include "exOption.h"
#include "ntherald.h"
#include "ntstart.h"
#include "hostConsole.h"
#include "hostUser.h"
#include <string>

bool consoleMode;
bool consoleOpen;
static FILE *debugLog;

static void printMessage(int newline, const char *text) {
  if (newline) {
    printf("%s \n", text);
  } else {
    printf("%s", text);
    fflush(stdout);
  }
}

void ntShowMessage(int kind, int newline, const char *text) {
  if (consoleMode) {
    if (kind == 0) printMessage(newline, text);
    return;
  }
  if (kind == 1) {
    printMessage(newline, text);
    return;
  }
  ntHeraldClose();
  std::string boxText(text);
  if (!verboseUsage) boxText += "\nCancel to debug";
  std::u16string wide = utf8ToWide(boxText.c_str());
  UINT style = verboseUsage ? MB_ICONINFORMATION | MB_OK : MB_SYSTEMMODAL | MB_ICONSTOP | MB_OKCANCEL;
  if (MessageBoxW(nullptr, wide.c_str(), applicationName, style) == IDCANCEL) DebugBreak();
}

void ntOpenConsole() {
  if (consoleOpen) return;
  if (consoleMode) {
    consoleOpen = true;
    return;
  }
  AllocConsole();
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  // The open flag stays false on this path, so a later call tries again.
  if (!out || out == INVALID_HANDLE_VALUE) return;
  SetConsoleScreenBufferSize(out, COORD{80, 800});
  SetConsoleTextAttribute(out, 0xF0);
  _wfreopen(u"CON", u"w", stdout);
  _wfreopen(u"CON", u"w", stderr);
  setvbuf(stderr, nullptr, _IONBF, 0);
  printf("%80s\n", "");
  consoleOpen = true;
}

FILE *ntDebugStream(int channel) {
  if (channel < 2) {
    if (!consoleMode && !consoleOpen) ntOpenConsole();
    return channel == 0 ? stderr : stdout;
  }
  if (!debugLog) debugLog = fopen("debuglog.txt", "a");
  return debugLog;
}

void ntCloseDebugLog() {
  if (!debugLog) return;
  fflush(debugLog);
  fclose(debugLog);
  debugLog = nullptr;
}
