// build/imagekit: compiles class files with the class library into an
// image, or checks an image.
//   imagekit -o OUT.im [options] PATH...
//   imagekit --check IMAGE
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>
#include "ikCheck.h"
#include "ikImage.h"
#include "ikModel.h"
#include "ikWrite.h"

namespace fs = std::filesystem;

// Answers 2, the exit status for a bad command line, so main can write "return usage()". Failures
// to read, compile, write or check end with 1 instead.
static int usage() {
  fprintf(stderr,
          "usage: imagekit -o OUT.im [options] PATH...\n"
          "       imagekit --check IMAGE\n"
          "options:\n"
          "  --lib DIR        the class library (default: lib/ beside the build directory)\n"
          "  --gzip           compress the body\n"
          "  --perm           place the compiled objects in perm space\n"
          "  --segments N     spread old objects over N old segments\n"
          "  --new            save the first process's objects in new space\n"
          "  --large N        byte bodies of N bytes or more in large space\n"
          "  --fixed N        byte bodies of N bytes or more in fixed space\n"
          "  --foreign        write the image in the other byte order\n"
          "  --policy P       load policy: normal, promote or demote\n"
          "  --registry N     registry slots (at least 40)\n"
          "  --seed N         identity-hash seed before the writer draws hashes\n");
  return 2;
}

// The name a class file defines: its first identifier after comments.
static std::string classNameOf(const std::string &path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t i = 0;
  // Skips white space and comments in double quotes, in whatever order they come, so a file
  // opening with "A list" Foo = Bar ( gives Foo. An unclosed comment moves i to the end of the
  // text, and the name comes out empty.
  while (i < text.size()) {
    if (isspace((unsigned char)text[i])) i++;
    else if (text[i] == '"') {
      size_t close = text.find('"', i + 1);
      i = close == std::string::npos ? text.size() : close + 1;
    } else break;
  }
  size_t start = i;
  while (i < text.size() && (isalnum((unsigned char)text[i]) || text[i] == '_')) i++;
  return text.substr(start, i - start);
}

// Appends to files and leaves what is already there, so main can call it once per path. A file
// named directly is taken whatever its extension; inside a folder, searched to the bottom, only
// .som files count.
static bool collect(const std::string &path, std::vector<std::string> &files, std::string &error) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    std::vector<std::string> found;
    // The error_code forms report a failed step through ec rather than by throwing. The loop then
    // stops, and the test after it turns a partial listing into an error.
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_regular_file() && it->path().extension() == ".som") found.push_back(it->path().string());
    if (ec) {
      error = "cannot read the folder " + path;
      return false;
    }
    // A directory is walked in no specified order; sorting keeps the order of compilation the same
    // from run to run.
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
    return true;
  }
  if (!fs::is_regular_file(path, ec)) {
    error = "no such class file or folder: " + path;
    return false;
  }
  files.push_back(path);
  return true;
}

// Tries TESQUAN_LIB first, then lib beside the folder of the running program, then lib under the
// current directory. The environment value is not tested here; collect reports it if it names
// nothing.
static std::string defaultLibrary() {
  if (const char *env = getenv("TESQUAN_LIB")) return env;
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    // readlink does not end its result with a zero, which is why one byte of the buffer was held
    // back.
    exe[n] = 0;
    // The first parent_path drops the program's name and the second its folder: /w/build/imagekit
    // gives /w/lib.
    fs::path lib = fs::path(exe).parent_path().parent_path() / "lib";
    std::error_code ec;
    if (fs::is_directory(lib, ec)) return lib.string();
  }
  return "lib";
}

static int check(const char *image) {
  std::string error;
  if (!ikCheckImageFile(image, error)) {
    fprintf(stderr, "imagekit: %s: %s\n", image, error.c_str());
    return 1;
  }
  printf("%s: ok\n", image);
  return 0;
}

int main(int argc, char **argv) {
  // Checking stands alone: with more or fewer arguments, --check reaches the option loop and is
  // refused there as a bad option.
  if (argc == 3 && !strcmp(argv[1], "--check")) return check(argv[2]);
  IkWriteOptions options;
  std::string out, library;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // Tested before each ++i, so an option at the very end never reads past argv. When a number is
    // malformed or out of range, i has already moved, but the chain falls through to the '-'
    // branch, which still names the option because a was copied first.
    bool hasValue = i + 1 < argc;
    uint32_t n = 0;
    if (a == "-o" && hasValue) out = argv[++i];
    else if (a == "--lib" && hasValue) library = argv[++i];
    else if (a == "--gzip") options.gzip = true;
    else if (a == "--perm") options.perm = true;
    else if (a == "--new") options.newObjects = true;
    else if (a == "--foreign") options.foreignByteOrder = true;
    else if (a == "--segments" && hasValue && ikDecimal(argv[++i], n) && n >= 1 && n <= 64) options.oldSegments = n;
    else if (a == "--large" && hasValue && ikDecimal(argv[++i], n) && n >= 1) options.largeBodies = n;
    else if (a == "--fixed" && hasValue && ikDecimal(argv[++i], n) && n >= 1) options.fixedBodies = n;
    else if (a == "--registry" && hasValue && ikDecimal(argv[++i], n) && n >= 40 && n <= 4096) options.registrySize = n;
    else if (a == "--seed" && hasValue && ikDecimal(argv[++i], n) && n >= 1 && n <= 0x3FFF) options.hashSeed = n;
    else if (a == "--policy" && hasValue) {
      std::string p = argv[++i];
      if (p == "normal") options.loadPolicy = 0;
      else if (p == "promote") options.loadPolicy = 1;
      else if (p == "demote") options.loadPolicy = 2;
      else {
        fprintf(stderr, "imagekit: unknown load policy %s (normal, promote or demote)\n", p.c_str());
        return 2;
      }
    } else if (!a.empty() && a[0] == '-') {
      fprintf(stderr, "imagekit: bad option or value: %s\n", a.c_str());
      return usage();
    } else {
      paths.push_back(a);
    }
  }
  if (out.empty()) return usage();
  // Runs only when --lib gave no folder, so the option wins over the environment.
  if (library.empty()) library = defaultLibrary();

  std::string error;
  std::vector<std::string> given, libraryFiles;
  for (const std::string &p : paths)
    if (!collect(p, given, error)) {
      fprintf(stderr, "imagekit: %s\n", error.c_str());
      return 1;
    }
  if (!collect(library, libraryFiles, error)) {
    fprintf(stderr, "imagekit: the class library: %s\n", error.c_str());
    return 1;
  }
  // A given class replaces the library's class of that name.
  std::map<std::string, std::string> byName;
  // Two given files may not define the same class. The check covers given files only, and passing
  // one file twice, by itself and through its folder, trips it too.
  for (const std::string &f : given) {
    std::string name = classNameOf(f);
    auto it = byName.find(name);
    if (it != byName.end()) {
      fprintf(stderr, "imagekit: class %s is defined twice: %s and %s\n", name.c_str(), it->second.c_str(), f.c_str());
      return 1;
    }
    byName[name] = f;
  }
  std::vector<std::string> files;
  // Matches by the class name read from the text, not by the file's name, so a replacement may
  // live in a file called anything. Library files that remain come first in the list and the given
  // ones follow.
  for (const std::string &f : libraryFiles)
    if (!byName.count(classNameOf(f))) files.push_back(f);
  files.insert(files.end(), given.begin(), given.end());

  IkModel model;
  ikModelInit(model);
  if (!ikCompileFiles(files, model, error)) {
    fprintf(stderr, "imagekit: %s\n", error.c_str());
    return 1;
  }
  if (!ikBuildImage(model, options, out, error)) {
    fprintf(stderr, "imagekit: %s: %s\n", out.c_str(), error.c_str());
    return 1;
  }
  return 0;
}
