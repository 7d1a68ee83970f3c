#include "fzRun.h"
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

const char *const fzKindNames[FzKindCount] = {"ran",    "ran to its time limit", "refused", "virtual machine bug",
                                              "refused without position", "image the checker refuses", "signal", "hang"};

const char FzImageFault[] = "the image's fault: ";

// The line of the watchdog in tools/imagefuzz/Fuzzed.som.
static const char TimeLimitLine[] = "Fuzzed: the program ran to its time limit";

bool fzIsFailure(FzKind kind) { return kind == FzSignal || kind == FzHang || kind == FzCheckRefused; }

namespace {

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const std::string &path, const void *data, size_t n) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(data, 1, n, f);
  fclose(f);
}

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// The address space of a late case's engine run: damage can leave a
// program that recurses or allocates without end before its watchdog
// starts; capped, it meets the engine's out-of-memory error in seconds
// instead of collecting an ever larger heap up to the 32-bit limit.
const rlim_t LateAddressSpace = 256u << 20;

// A child in its own process group, in `dir`, with an empty profile and its
// output in dir/out and dir/err; with `capped` its address space is capped.
pid_t start(const std::vector<std::string> &argv, const std::string &dir, const std::string &profile, bool capped) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  if (capped) {
    rlimit cap = {LateAddressSpace, LateAddressSpace};
    setrlimit(RLIMIT_AS, &cap);
  }
  if (chdir(dir.c_str()) != 0) _exit(127);
  int in = open("/dev/null", O_RDONLY), out = open("out", O_WRONLY | O_CREAT | O_TRUNC, 0644),
      err = open("err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  setenv("WININI", profile.c_str(), 1);
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

// The severity line of an engine report, with the message line that a
// report without its own text ("Error.") takes; else the image's own
// error line ("ERROR: ..."), which the class library ends a program with;
// else the library's fault, the last line of standard error.
std::string reportOf(const std::string &err, const std::string &out) {
  std::istringstream in(err);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
    if (line.rfind("Fatal error", 0) && line.rfind("Error", 0) && line.rfind("Note", 0)) continue;
    std::string next;
    if (line.back() == '.' && std::getline(in, next)) line += " " + next;
    return line;
  }
  if ((err + out).find("ERROR: ") != std::string::npos) return "the image's own error";
  return last.empty() ? "(no report)" : FzImageFault + last;
}

// Whether the kit's message names file:line:column.
bool hasPosition(const std::string &err) {
  size_t colon = err.find(": ");
  if (colon == std::string::npos) return false;
  size_t at = err.find(':', colon + 2);
  int line = 0, column = 0;
  return at != std::string::npos && sscanf(err.c_str() + at, ":%d:%d:", &line, &column) == 2;
}

struct Slot {
  bool busy = false;
  FzCase c;
  int step = 0;       // source cases: 0 compiling, 1 checking
  pid_t pid = 0;
  double deadline = 0;
  unsigned limitFactor = 1;   // times the time limit; above 1 a late case's run, capped
  std::string dir;
};

void startStep(const FzTools &t, Slot &s, const std::string &profile) {
  std::vector<std::string> argv;
  if (!s.c.isSource) argv = {t.engine, "case.im", "Fuzzed"};
  else if (s.step == 0) argv = {t.kit, "--lib", t.library, "-o", "case.im", "case.som"};
  else argv = {t.kit, "--check", "case.im"};
  s.pid = start(argv, s.dir, profile, s.limitFactor > 1 && !s.c.isSource);
  s.deadline = now() + t.timeoutSeconds * s.limitFactor;
}

// The outcome of a step that ended with wait status `raw`; false when the
// case goes on with its next step.
bool finished(Slot &s, int raw, FzOutcome &o) {
  if (WIFSIGNALED(raw)) {
    o.kind = FzSignal;
    o.status = WTERMSIG(raw);
    o.report = "signal " + std::to_string(o.status);
    return true;
  }
  o.status = WEXITSTATUS(raw);
  std::string err = slurp(s.dir + "/err"), out = slurp(s.dir + "/out");
  if (!s.c.isSource) {
    // A promote the header asks of an image with perm objects stops with the
    // code the boot gives every failed promote, which names the engine.
    bool bug = (err + out).find("virtual machine bug") != std::string::npos &&
               err.find("Unable to promote objects from OldSpace to PermSpace") == std::string::npos;
    bool limit = o.status == 99 && err.find(TimeLimitLine) != std::string::npos;
    o.kind = bug ? FzVmBug : limit ? FzTimeLimit : o.status ? FzRefused : FzRan;
    o.report = o.status && !limit ? reportOf(err, out) : "";
    return true;
  }
  if (s.step == 0 && o.status == 0) {
    s.step = 1;
    return false;
  }
  std::string first = err.substr(0, err.find('\n'));
  if (s.step == 1) o.kind = o.status ? FzCheckRefused : FzRan;
  else o.kind = hasPosition(first) ? FzRefused : FzNoPosition;
  o.report = first;
  return true;
}

}  // namespace

bool fzBuildBases(const FzTools &t, const std::string &source, FzBases &bases, std::string &error) {
  std::string dir = t.work + "/bases";
  mkdir(t.work.c_str(), 0755);
  mkdir(dir.c_str(), 0755);
  bases.source = source;
  spit(dir + "/Fuzzed.som", source.data(), source.size());
  for (int l = 0; l < FzLayoutCount; l++) {
    std::string image = dir + "/" + fzLayoutNames[l] + ".im";
    std::string command = t.kit + " --lib " + t.library + " -o " + image + " " + fzLayoutOptions[l] + " " + dir +
                          "/Fuzzed.som 2>" + dir + "/err";
    if (system(command.c_str()) != 0) {
      error = "the kit failed on the " + std::string(fzLayoutNames[l]) + " layout: " + slurp(dir + "/err");
      return false;
    }
    std::string bytes = slurp(image);
    bases.images[l].assign(bytes.begin(), bytes.end());
    if (l == FzGzip) bases.images[l] = fzInflateBody(bases.images[l]);
    if (bases.images[l].size() <= 512) {
      error = "the kit wrote no body for the " + std::string(fzLayoutNames[l]) + " layout";
      return false;
    }
  }
  return true;
}

namespace {

void runBatch(const FzTools &t, const FzBases &bases, uint32_t seed, const std::vector<uint32_t> &indexes,
              unsigned jobs, unsigned limitFactor, const std::function<void(const FzCase &, const FzOutcome &)> &done) {
  std::string profile = t.work + "/empty.ini";
  spit(profile, "", 0);
  std::vector<Slot> slots(jobs ? jobs : 1);
  for (size_t i = 0; i < slots.size(); i++) {
    slots[i].limitFactor = limitFactor;
    slots[i].dir = t.work + "/job" + std::to_string(i);
    mkdir(slots[i].dir.c_str(), 0755);
  }
  size_t next = 0, running = 0;
  while (next < indexes.size() || running) {
    for (Slot &s : slots) {
      if (s.busy || next >= indexes.size()) continue;
      s.c = fzMakeCase(bases, seed, indexes[next++]);
      s.step = 0;
      spit(s.dir + (s.c.isSource ? "/case.som" : "/case.im"), s.c.bytes.data(), s.c.bytes.size());
      if (s.c.isSource) unlink((s.dir + "/case.im").c_str());
      startStep(t, s, profile);
      s.busy = true;
      running++;
    }
    bool progressed = false;
    for (Slot &s : slots) {
      if (!s.busy) continue;
      int raw = 0;
      pid_t r = waitpid(s.pid, &raw, WNOHANG);
      FzOutcome o;
      if (r == 0 && now() < s.deadline) continue;
      progressed = true;
      if (r == 0) {
        kill(-s.pid, SIGKILL);
        waitpid(s.pid, &raw, 0);
        o.kind = FzHang;
        o.report = "no end within " + std::to_string(t.timeoutSeconds * limitFactor) + " s";
      } else if (!finished(s, raw, o)) {
        startStep(t, s, profile);
        continue;
      }
      s.busy = false;
      running--;
      done(s.c, o);
    }
    if (!progressed) usleep(1000);
  }
}

}  // namespace

// A case that ran past its time limit among the others runs again alone
// with three times the limit, the machine's load being no engine's hang,
// and with its address space capped, so that a program growing without end
// ends (it slows as it nears the cap).
void fzRunCases(const FzTools &t, const FzBases &bases, uint32_t seed, const std::vector<uint32_t> &indexes,
                const std::function<void(const FzCase &, const FzOutcome &)> &done) {
  std::vector<uint32_t> late;
  runBatch(t, bases, seed, indexes, t.jobs, 1, [&](const FzCase &c, const FzOutcome &o) {
    if (o.kind == FzHang && t.jobs > 1) late.push_back(c.index);
    else done(c, o);
  });
  if (!late.empty()) runBatch(t, bases, seed, late, 1, 3, done);
}

FzOutcome fzRunImage(const FzTools &t, const std::string &image) {
  Slot s;
  s.dir = t.work + "/single";
  mkdir(t.work.c_str(), 0755);
  mkdir(s.dir.c_str(), 0755);
  std::string profile = t.work + "/empty.ini";
  spit(profile, "", 0);
  std::string bytes = slurp(image);
  spit(s.dir + "/case.im", bytes.data(), bytes.size());
  startStep(t, s, profile);
  FzOutcome o;
  int raw = 0;
  while (waitpid(s.pid, &raw, WNOHANG) == 0) {
    if (now() >= s.deadline) {
      kill(-s.pid, SIGKILL);
      waitpid(s.pid, &raw, 0);
      o.kind = FzHang;
      o.report = "no end within " + std::to_string(t.timeoutSeconds) + " s";
      return o;
    }
    usleep(1000);
  }
  finished(s, raw, o);
  return o;
}
