// Programs run on the engine as a child process, beside the kit's reference
// interpreter: images are built by build/imagekit with lib/, and every run
// of build/tesquan has a time limit and an empty profile (WININI), so that a
// test never hangs or reads the user's settings.
#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "../kit/compileRun.h"

// The ways every program is run: the image as the kit writes it or with
// the first process's objects in new space, and engine options that shrink
// the code cache, make send sites relink monomorphically without
// doesNotUnderstand PICs (engine debug bit 32), call every primitive's
// handler instead of its template (bit 4), or check the code cache after
// every reclamation event in a 1 MB cache (bit 33).
struct RunVariant {
  const char *name;
  const char *kitOptions;
  const char *engineOptions;
  const char *imageSuffix;   // of the fixture images CMake builds: NAME.im, NAME.new.im
};
extern const RunVariant runVariants[6];
void PrintTo(const RunVariant &v, std::ostream *os);

// A path in a scratch directory of this process, removed when it ends.
std::string runScratchPath(const std::string &name);

// Writes text to a scratch file NAME.som and answers its path.
std::string writeProgramSource(const std::string &name, const std::string &source);

// Builds IMAGE from the library and the program files; answers "" or what
// the kit reported.
std::string buildProgramImage(const std::vector<std::string> &files, const std::string &kitOptions,
                              const std::string &image);

struct EngineRun {
  int status;            // exit status, 128 + signal, or 124 when the limit killed it
  std::string out;
  std::string err;
  std::string command;   // the command line, to repeat the run by hand
};

// Runs in folder when one is given (where the engine writes "stack.txt");
// engine is the executable's path in the build directory.
EngineRun runOnEngine(const std::string &engineOptions, const std::string &image, const std::string &className,
                      const std::vector<std::string> &args, int seconds, const std::string &folder = "",
                      const std::string &engine = "tesquan");

// The reference interpreter on the same files and command line.
RunResult runOnReference(const std::vector<std::string> &files, const std::string &className,
                         const std::vector<std::string> &args, long stepLimit);

// Every run of digits as one '#': the shape of a line whose numbers vary.
std::string digitShape(const std::string &text);

// "status N" and the output, compared as one text so that a failure shows both.
std::string statusAndOutput(int status, const std::string &out);

// The last lines of a text, for failure messages.
std::string lastLines(const std::string &text, int count);
