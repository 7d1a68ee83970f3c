// Running fuzz cases: the engine on a damaged image (its first process
// runs), the kit on a damaged source and its checker on what it wrote;
// every child with a time limit and an empty profile, several at a time.
#pragma once
#include <functional>
#include <string>
#include <vector>
#include "fzCase.h"

struct FzTools {
  std::string engine, kit, library;
  std::string work;            // scratch folder; the children run in folders below it
  unsigned timeoutSeconds = 10;
  unsigned jobs = 4;
};

enum FzKind {
  FzRan,            // the engine ran to its end, or the kit wrote an image its checker takes
  FzTimeLimit,      // the program ran until its own watchdog ended it
  FzRefused,        // refused with a report (the engine) or a message with its position (the kit)
  FzVmBug,          // a report "Caused by a virtual machine bug"
  FzNoPosition,     // the kit refused without file:line:column
  FzCheckRefused,   // the kit wrote an image that its own checker refuses
  FzSignal,
  FzHang,
  FzKindCount,
};
extern const char *const fzKindNames[FzKindCount];
// Kinds that fail a run: a signal, a hang, an image the checker refuses.
bool fzIsFailure(FzKind kind);

// How a report that is the class library's fault line begins.
extern const char FzImageFault[];

struct FzOutcome {
  FzKind kind = FzRan;
  int status = 0;          // exit status, or the signal
  std::string report;      // the severity line and its message, or the kit's message
};

// Builds the base images of every layout from the source (named Fuzzed);
// answers false with the kit's message.
bool fzBuildBases(const FzTools &tools, const std::string &source, FzBases &bases, std::string &error);

// Runs the cases of the given numbers, `jobs` children at a time, and
// hands each case and its outcome to `done` (in the order they finish); a
// case that ran out of time among the others is run again alone.
void fzRunCases(const FzTools &tools, const FzBases &bases, uint32_t seed, const std::vector<uint32_t> &indexes,
                const std::function<void(const FzCase &, const FzOutcome &)> &done);

// Runs the engine on one image file and classifies the result.
FzOutcome fzRunImage(const FzTools &tools, const std::string &image);
