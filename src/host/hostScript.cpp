// Input scripts: steps of injected input read from a file and fed one at a
// time whenever every GUI thread sleeps with nothing to do, or taken by the
// pointer reads of a drag overlay's loop, so that what happens does not
// depend on how fast the threads run.  One step runs at a time.
#include <pthread.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include "hostError.h"
#include "hostThread.h"
#include "hostWindowState.h"

static std::vector<std::string> &scriptLines = *new std::vector<std::string>();  // the feeder may outlive main
static size_t scriptNext;
static bool scriptRunning;
static bool stepRunning;  // the feeder or a pointer read is doing a step

// The next line, marked as running; false when none is left or a step
// runs.  Lock held.
static bool takeStep(std::string *line) {
  if (stepRunning || scriptNext >= scriptLines.size()) return false;
  *line = scriptLines[scriptNext++];
  stepRunning = true;
  return true;
}

static void doStep(const std::string &line) {
  hostScriptStep(line.c_str());
  hostWaitLock();
  stepRunning = false;
  hostWaitUnlock();
}

static bool number(const char *&p, long *out) {
  char *end;
  while (*p == ' ' || *p == '\t') p++;
  *out = strtol(p, &end, 0);
  if (end == p) return false;
  p = end;
  return true;
}

static bool numbers(const char *p, long *out, int count) {
  for (int i = 0; i < count; i++)
    if (!number(p, &out[i])) return false;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
  return *p == 0;
}

static std::string restOf(const char *p) {
  while (*p == ' ' || *p == '\t') p++;
  std::string s = p;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

bool hostScriptStep(const char *line) {
  char word[32] = "";
  int used = 0;
  if (sscanf(line, " %31s%n", word, &used) != 1 || word[0] == '#') return true;
  const char *p = line + used;
  long n[5];
  std::string w = word;
  bool ok = true;
  if (w == "move" && numbers(p, n, 2)) hostPointerMove((int)n[0], (int)n[1]);
  else if ((w == "down" || w == "up") && numbers(p, n, 1) && n[0] >= 1 && n[0] <= 3) hostButton((int)n[0], w == "down");
  else if (w == "click" && numbers(p, n, 1) && n[0] >= 1 && n[0] <= 3) hostClick((int)n[0]);
  else if (w == "wheel" && numbers(p, n, 1)) hostWheel((int)n[0]);
  else if (w == "key" && numbers(p, n, 1)) hostKey((int)n[0], true, 1), hostKey((int)n[0], false, 1);
  else if (w == "keydown" && numbers(p, n, 1)) hostKey((int)n[0], true, 1);
  else if (w == "keydown" && numbers(p, n, 2)) hostKey((int)n[0], true, (int)n[1]);
  else if (w == "keyup" && numbers(p, n, 1)) hostKey((int)n[0], false, 1);
  else if (w == "type") hostType(utf8ToWide(restOf(p).c_str()).c_str());
  else if (w == "close" && numbers(p, n, 0)) hostCloseActive();
  else if (w == "endsession" && numbers(p, n, 0)) hostEndSession();
  else if (w == "sizemove" && numbers(p, n, 5)) hostSizeMove((int)n[0], (int)n[1], (int)n[2], (int)n[3], (int)n[4]);
  else if (w == "settingchange" && numbers(p, n, 1)) hostSettingChange((UINT)n[0]);
  else if (w == "syscolor" && numbers(p, n, 0)) hostSysColorChange();
  else if (w == "devicechange" && numbers(p, n, 0)) hostDeviceChange();
  else if (w == "png" && !restOf(p).empty()) ok = hostScreenPng(restOf(p).c_str());
  else if (w == "overlay" && numbers(p, n, 0)) ok = true;
  else ok = false;
  if (!ok) fprintf(stderr, "input script: cannot do \"%s\"\n", restOf(line).c_str());
  return ok;
}

bool hostScriptDone() {
  hostWaitLock();
  bool done = scriptNext >= scriptLines.size();
  hostWaitUnlock();
  return done;
}

// The engine's drag overlay is a window of class QARN4; its loop reads the
// pointer without waiting for messages.  thread 0: of any thread.  Lock
// held.
static bool ownsOverlay(DWORD thread) {
  for (HostWin *w : hostWindows.windows)
    if (w && !w->destroying && (!thread || w->thread == thread) && w->cls->name == u"qarn4") return true;
  return false;
}

// The step "overlay" holds the feeder until an overlay exists.  Lock held.
static bool waitsForOverlay(const std::string &line) {
  char word[16] = "";
  return sscanf(line.c_str(), " %15s", word) == 1 && std::string(word) == "overlay" && !ownsOverlay(0);
}

// The feeder looks every millisecond; it has no message queue, so it never
// counts as a GUI thread itself.
static void *feed(void *) {
  for (;;) {
    hostWaitLock();
    bool more = scriptNext < scriptLines.size();
    std::string line;
    bool step = more && allGuiThreadsQuiet(0, true) && !waitsForOverlay(scriptLines[scriptNext]) && takeStep(&line);
    if (!more) scriptRunning = false;
    hostWaitUnlock();
    if (!more) break;
    if (step) {
      doStep(line);
      continue;
    }
    timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  return nullptr;
}

void scriptPointerStep() {
  hostWaitLock();
  std::string line;
  bool step = scriptNext < scriptLines.size() && ownsOverlay(GetCurrentThreadId()) && takeStep(&line);
  hostWaitUnlock();
  if (step) doStep(line);
}

void hostWaitQuiet() {
  for (;;) {
    hostWaitLock();
    windowsStart();
    bool quiet = allGuiThreadsQuiet(GetCurrentThreadId(), false);
    hostWaitUnlock();
    if (quiet) return;
    timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

// Lock held.
bool scriptStartLocked(const char *path) {
  if (scriptRunning) return false;
  FILE *f = fopen(path, "r");
  if (!f) {
    fprintf(stderr, "input script %s cannot be read\n", path);
    return false;
  }
  scriptLines.clear();
  scriptNext = 0;
  char line[4096];
  while (fgets(line, sizeof line, f)) scriptLines.push_back(line);
  fclose(f);
  pthread_t thread;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  scriptRunning = pthread_create(&thread, &attributes, feed, nullptr) == 0;
  pthread_attr_destroy(&attributes);
  return scriptRunning;
}

// The feeder does not live on in a child of fork.
static void scriptEndsInChild() { scriptRunning = false; }
static struct ScriptForkWatch {
  ScriptForkWatch() { pthread_atfork(nullptr, nullptr, scriptEndsInChild); }
} scriptForkWatch;

bool hostScriptStart(const char *path) {
  hostWaitLock();
  windowsStart();
  bool started = scriptStartLocked(path);
  hostWaitUnlock();
  return started;
}
