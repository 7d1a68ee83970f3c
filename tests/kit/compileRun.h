// A reference interpreter of the bytecode set over a compiled model, for
// the compiler's tests: it runs the library's start method with a command
// line and collects what the program writes.  It knows SmallIntegers,
// Characters, LargeIntegers, Doubles, byte and two-byte strings, arrays, blocks,
// contexts (thisContext, their slots), processes and semaphores, files
// opened for reading, and the primitives the library needs for them.
#pragma once
#include <string>
#include <vector>

#include "../../tools/imagekit/ikModel.h"

struct RunResult {
  bool finished = false;   // ended through a quit primitive
  int status = -1;
  std::string out;         // standard output
  std::string err;         // standard error
  std::string fault;       // why the interpreter stopped, when it did
};

// `imageName` is what the engine variable of that name answers.
RunResult compileRunProgram(IkModel &model, const std::vector<std::string> &commandLine, const std::string &imageName,
                             long stepLimit);
// Compiles the class files (the library's folder among them) and runs
// className with the arguments after it, as `tesquan x.im className args`.
RunResult compileRunFiles(const std::vector<std::string> &paths, const std::string &className,
                          const std::vector<std::string> &args, long stepLimit);

// The programs of the compile-and-run test (test_compileRun.cpp), which the
// engine's tests run too.
struct KitProgram {
  const char *name;
  const char *source;
  std::vector<std::string> args;   // after the class name
  std::string out;
  int status;
};
const std::vector<KitProgram> &kitPrograms();

// Compiles program class files (name, source) with the class library, a
// program class replacing the library's class of its name, and runs the
// class of that name with the arguments on the command line.
RunResult runProgram(const std::vector<std::pair<std::string, std::string>> &files, const std::string &className,
                     const std::vector<std::string> &args, long stepLimit = 20000000);
