// A reference interpreter of the bytecode set over a compiled model, for
// the compiler's tests: it runs the library's start method with a command
// line and collects what the program writes.  It knows SmallIntegers,
// LargeIntegers, Doubles, byte and two-byte strings, arrays, blocks,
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

// Compiles program class files (name, source) with the class library, a
// program class replacing the library's class of its name, and runs the
// class of that name with the arguments on the command line.
RunResult runProgram(const std::vector<std::pair<std::string, std::string>> &files, const std::string &className,
                     const std::vector<std::string> &args, long stepLimit = 20000000);
