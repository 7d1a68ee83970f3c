// build/imagefuzz: a deterministic fuzz of the engine's loader and the
// image kit.  Reports every case that ends in a signal, a hang, a "virtual
// machine bug" report, a kit refusal without its position or an image
// that the kit's own checker refuses, and counts the refusals by report.
//   imagefuzz --cases N [--seed S] [--first K] [--jobs J] [--timeout SECONDS]
//             --engine PATH --kit PATH --lib DIR --source FILE --work DIR [--keep DIR]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include "fzRun.h"
#include "ikImage.h"

static int usage() {
  fprintf(stderr,
          "usage: imagefuzz --cases N [--seed S] [--first K] [--jobs J] [--timeout SECONDS]\n"
          "                 --engine PATH --kit PATH --lib DIR --source FILE --work DIR [--keep DIR]\n"
          "  --first K   start at case K (the first cases set every header word to each special value)\n"
          "  --keep DIR  write every reported case there, and one refused image per report and layout\n");
  return 2;
}

static void keep(const std::string &dir, const FzCase &c) {
  if (dir.empty()) return;
  std::string path = dir + "/case-" + std::to_string(c.index) + (c.isSource ? ".som" : "-" + std::string(fzLayoutNames[c.layout]) + ".im");
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(c.bytes.data(), 1, c.bytes.size(), f);
  fclose(f);
}

int main(int argc, char **argv) {
  FzTools tools;
  uint32_t cases = 0, seed = 1, first = 0;
  std::string source, keepDir;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    const char *v = argv[++i];
    uint32_t n = 0;
    if (a == "--cases" && ikDecimal(v, n)) cases = n;
    else if (a == "--seed" && ikDecimal(v, n)) seed = n;
    else if (a == "--first" && ikDecimal(v, n)) first = n;
    else if (a == "--jobs" && ikDecimal(v, n) && n > 0) tools.jobs = n;
    else if (a == "--timeout" && ikDecimal(v, n) && n > 0) tools.timeoutSeconds = n;
    else if (a == "--engine") tools.engine = v;
    else if (a == "--kit") tools.kit = v;
    else if (a == "--lib") tools.library = v;
    else if (a == "--source") source = v;
    else if (a == "--work") tools.work = v;
    else if (a == "--keep") keepDir = v;
    else return usage();
  }
  if (!cases || tools.engine.empty() || tools.kit.empty() || tools.library.empty() || source.empty() ||
      tools.work.empty())
    return usage();
  std::ifstream in(source);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    fprintf(stderr, "imagefuzz: cannot read %s\n", source.c_str());
    return 2;
  }
  FzBases bases;
  std::string error;
  if (!fzBuildBases(tools, text.str(), bases, error)) {
    fprintf(stderr, "imagefuzz: %s\n", error.c_str());
    return 2;
  }
  if (!keepDir.empty()) mkdir(keepDir.c_str(), 0755);
  std::vector<uint32_t> indexes;
  for (uint32_t i = 0; i < cases; i++) indexes.push_back(first + i);
  uint32_t counts[FzKindCount] = {}, finished = 0;
  std::map<std::string, uint32_t> refusals;
  std::set<std::string> keptRefusals;   // one refused image per report and layout
  fzRunCases(tools, bases, seed, indexes, [&](const FzCase &c, const FzOutcome &o) {
    counts[o.kind]++;
    if (o.kind == FzRefused) {
      // the library's faults name methods and indexes: they count as one
      bool fault = o.report.rfind(FzImageFault, 0) == 0;
      std::string key = (c.isSource ? "kit  " : "status " + std::to_string(o.status) + "  ") +
                        (c.isSource ? o.report.substr(o.report.find(": ", o.report.find(": ") + 2) + 2)
                         : fault    ? "the image's fault"
                                    : o.report);
      refusals[key]++;
      if (!c.isSource && keptRefusals.insert(key + fzLayoutNames[c.layout]).second) keep(keepDir, c);
    } else if (o.kind != FzRan && o.kind != FzTimeLimit) {
      printf("case %u (seed %u, %s): %s: %s: %s\n", c.index, seed, c.isSource ? "source" : fzLayoutNames[c.layout],
             c.what.c_str(), fzKindNames[o.kind], o.report.c_str());
      fflush(stdout);
      keep(keepDir, c);
    }
    if (++finished % 1000 == 0) fprintf(stderr, "imagefuzz: %u of %u cases\n", finished, cases);
  });
  printf("%u cases from %u, seed %u:", cases, first, seed);
  for (int k = 0; k < FzKindCount; k++) printf("%s %u %s", k ? "," : "", counts[k], fzKindNames[k]);
  printf("\nrefusals:\n");
  for (auto &r : refusals) printf("  %6u  %s\n", r.second, r.first.c_str());
  bool failed = false;
  for (int k = 0; k < FzKindCount; k++) failed |= counts[k] && fzIsFailure((FzKind)k);
  return failed ? 1 : 0;
}
