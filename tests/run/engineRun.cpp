/*
 * Runs test programs by composing shell command lines: one starts imagekit to build an image,
 * another starts the engine on an image, and tqRun collects status and output. The reference path
 * instead calls compileRunFiles in this process on the source files, so it needs no image. The
 * text helpers at the end put results into comparable or shorter form.
 */
#include "engineRun.h"

#include <cstdlib>
#include <fstream>

#include "tqtest.h"

const RunVariant runVariants[6] = {
    {"Default", "", "", ""},
    {"NewSpaceImage", "--new", "", ".new"},
    {"SmallCodeCache", "", "-m5 100000", ""},
    {"MonomorphicRelink", "", "-o 0x100000000", ""},
    {"NoTemplates", "", "-o 0x10", ""},
    {"VerifiedCodeCache", "", "-m5 1m -o 0x200000000", ""},
};

void PrintTo(const RunVariant &v, std::ostream *os) { *os << v.name; }

namespace {

struct ScratchDirectory {
  std::string path;
  ScratchDirectory() {
    std::string nameText = tqTempPath("tqrun-XXXXXX");
    // mkdtemp overwrites the XXXXXX in place, so it needs a writable buffer. If it fails, path
    // stays empty and the destructor removes nothing.
    char *name = &nameText[0];
    if (mkdtemp(name)) path = name;
  }
  ~ScratchDirectory() {
    if (!path.empty()) std::system(("rm -rf " + path).c_str());
  }
};

std::string quoted(const std::string &word) {
  std::string q = "'";
  // A quote inside the word closes the quoting, adds an escaped quote and reopens it: a'b becomes
  // 'a'\''b'.
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

} // namespace

std::string runScratchPath(const std::string &name) {
  // Created on the first call and shared by later ones, so equal names give the same path.
  static ScratchDirectory scratch;
  return scratch.path + "/" + name;
}

std::string writeProgramSource(const std::string &name, const std::string &source) {
  std::string path = runScratchPath(name + ".som");
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the path is returned.
  std::ofstream(path) << source;
  return path;
}

std::string buildProgramImage(const std::vector<std::string> &files, const std::string &kitOptions,
                              const std::string &image) {
  std::string command = tqBuildPath("imagekit") + " --lib " + tqSourcePath("lib") + " -o " + image + " " + kitOptions;
  for (const std::string &f : files) command += " " + f;
  TqRunResult r = tqRun(command);
  return r.status == 0 ? "" : command + ": " + r.out + r.err;
}

EngineRun runOnEngine(const std::string &engineOptions, const std::string &image, const std::string &className,
                      const std::vector<std::string> &args, int seconds, const std::string &folder,
                      const std::string &engine) {
  std::string command = tqBuildPath(engine) + (engineOptions.empty() ? "" : " " + engineOptions) + " " + image +
                        " " + className;
  for (const std::string &a : args) command += " " + quoted(a);
  std::string cd = folder.empty() ? "" : "cd " + quoted(folder) + " && ";
  // At the limit timeout sends TERM, then KILL 5 seconds later if the engine still runs. The
  // command returned below leaves the limit out.
  TqRunResult r = tqRun(cd + "WININI=/dev/null timeout -k 5 " + std::to_string(seconds) + " " + command);
  return {r.status, r.out, r.err, cd + "WININI=/dev/null " + command};
}

RunResult runOnReference(const std::vector<std::string> &files, const std::string &className,
                         const std::vector<std::string> &args, long stepLimit) {
  std::vector<std::string> paths = {tqSourcePath("lib")};
  paths.insert(paths.end(), files.begin(), files.end());
  return compileRunFiles(paths, className, args, stepLimit);
}

std::string digitShape(const std::string &text) {
  std::string s;
  for (size_t i = 0; i < text.size(); i++) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    // Only the first digit of a run adds '#': "12:345" becomes "#:#".
    if (!digit) s += text[i];
    else if (i == 0 || text[i - 1] < '0' || text[i - 1] > '9') s += '#';
  }
  return s;
}

std::string statusAndOutput(int status, const std::string &out) {
  return "status " + std::to_string(status) + "\n" + out;
}

std::string lastLines(const std::string &text, int count) {
  std::vector<size_t> starts = {0};
  // A newline that ends the text starts no further line: "a\nb\nc\n" has starts 0, 2, 4, and count
  // 2 gives "b\nc\n".
  for (size_t i = 0; i + 1 < text.size(); i++)
    if (text[i] == '\n') starts.push_back(i + 1);
  return text.substr(starts.size() > (size_t)count ? starts[starts.size() - count] : 0);
}
