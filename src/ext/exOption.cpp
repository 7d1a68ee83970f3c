// Engine options, their numeric syntax, range checks and the usage text.
#include "exOption.h"
#include "exError.h"
#include "exExit.h"
#include "exText.h"
#include "ntconsole.h"
#include <cstdio>
#include <string>

uint32_t edenSize, survivorSize, largeSpaceSize, stackSpaceSize, codeCacheSize;
uint32_t oldSpaceHeadroom, fixedSpaceSize, heapExcessSize, nmethodZoneSize;
const WCHAR *loadPolicyText;
WCHAR heraldBitmapPath[HeraldPathLength];
WCHAR heraldSoundPath[HeraldPathLength];
bool heraldEnabled = true;
int IEEEFloatingPointPrimitives;
uint64_t engineDebugOptions;
bool printVersionOnly, dumpOnExit, verboseUsage;
const WCHAR *imageName;
const WCHAR *programName = u"";

// Option errors are fatal, caused by the user, and followed by the usage lines.
static const uint32_t OptionErrorCode = ErrorSeverityFatal | ErrorCauseUser | 7;
enum { OptionMessageSize = 260 };

// reportError must not return for a fatal code: the compiler takes what follows it as unreachable,
// so a return would be undefined behaviour.
[[noreturn]] static void optionError(const char *message) {
  reportError(message, OptionErrorCode, nullptr, 0);
  __builtin_unreachable();
}

[[noreturn]] static void noSuchOption(int letter) {
  char message[OptionMessageSize];
  snprintf(message, sizeof message, "No such option '%c'", letter);
  optionError(message);
}

[[noreturn]] static void missingArgument(const WCHAR *option) {
  char message[OptionMessageSize];
  snprintf(message, sizeof message, "Missing argument to -%s", wideToUtf8(option).c_str());
  optionError(message);
}

// Only A to Z change, by 32 ('M' 77 to 'm' 109); the terminator and non-ASCII units pass through.
static int lowerAscii(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Sub-words of options compare without regard to case.
static bool sameWord(const WCHAR *text, const char *word) {
  // Null means that nothing followed the option letter. word must be in lower case, since only
  // text is folded; a shorter text mismatches at its terminator, which ends the loop in time.
  if (!text) return false;
  size_t i = 0;
  for (; word[i]; i++)
    if (lowerAscii(text[i]) != word[i]) return false;
  return text[i] == 0;
}

static void copyPath(WCHAR *path, const WCHAR *value) {
  size_t i = 0;
  // Longer values are cut to HeraldPathLength - 1 units, which leaves room for the terminator.
  for (; value[i] && i < HeraldPathLength - 1; i++) path[i] = value[i];
  path[i] = 0;
}

static int digitValue(WCHAR c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Above each radix in use, so a suffix letter or the terminator ends the digit loop.
  return 99;
}

// Reads an optional sign, a radix prefix, digits and one suffix, and fails if text is left over.
// value is written only on success. With tooLarge set the text was well formed but its value has
// wrapped, so callers must look at the flag first. A minus sign gives the two's complement: -10k
// becomes 2^64 - 10240.
bool parseOptionNumber(const WCHAR *text, uint64_t *value, bool *tooLarge) {
  const WCHAR *p = text;
  *tooLarge = false;
  if (!*p) return false;
  bool negative = false;
  if (*p == '-' || *p == '+') {
    negative = *p == '-';
    p++;
    if (!*p) return false;
  }
  unsigned radix = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    radix = 16;
    p += 2;
    if (!*p) return false;
  } else if (p[0] == '0') {
    radix = 8;
  }
  // The magnitude must fit 64 bits; the sign applies last.
  uint64_t v = 0;
  bool big = false;
  for (;; p++) {
    int d = digitValue(*p);
    // In octal, 8 and 9 are errors rather than the end of the digits: 017 is 15, 018 fails.
    if (radix == 8 && (d == 8 || d == 9)) return false;
    if (d >= (int)radix) break;
    // Tests for overflow before it happens. In decimal, 1844674407370955161 may be followed by 5,
    // giving UINT64_MAX, but not by 6. The loop goes on after an overflow so that the rest of the
    // syntax is still checked.
    if (v > (UINT64_MAX - (uint64_t)d) / radix) big = true;
    v = v * radix + (uint64_t)d;
  }
  unsigned shift = 0;
  switch (*p) {
  case 'k': case 'K': shift = 10; p++; break;
  case 'm': case 'M': shift = 20; p++; break;
  case 'g': case 'G': shift = 30; p++; break;
  // Any magnitude of 64 or more, also one past 64 bits, shifts to 0.
  case 's': case 'S': v = !big && v < 64 ? (uint64_t)1 << v : 0; big = false; p++; break;
  }
  // Catches bits that the shift would push out: 17179869183g fits, 17179869184g is 2^64 and does
  // not. Testing shift first avoids a shift by 64, which is undefined.
  if (shift && v >> (64 - shift)) big = true;
  v <<= shift;
  if (*p) return false;
  *tooLarge = big;
  *value = negative ? (uint64_t)0 - v : v;
  return true;
}

// A value text in a message: at most 64 characters, so that the range
// after it always fits.
static std::string shownValue(const WCHAR *text) {
  std::u16string t = text;
  return t.size() <= 64 ? wideToUtf8(text) : wideToUtf8(t.substr(0, 64).c_str()) + "...";
}

uint64_t checkedOptionValue(const char *name, const char *description, const WCHAR *text,
                            uint64_t minimum, uint64_t maximum) {
  char message[OptionMessageSize];
  uint64_t value;
  bool tooLarge;
  if (!parseOptionNumber(text, &value, &tooLarge)) {
    snprintf(message, sizeof message, "Option '%s' (%s) badly formed option value '%s'.", name,
             description, wideToUtf8(text).c_str());
    optionError(message);
  }
  // A value past 64 bits is out of every range and is shown as written.
  if (tooLarge) {
    snprintf(message, sizeof message, "Can't set option '%s' (%s) to %s, should be between %llu and %llu.", name,
             description, shownValue(text).c_str(), (unsigned long long)minimum, (unsigned long long)maximum);
    optionError(message);
  }
  // Both limits are inclusive. A small negative option has wrapped to a huge value, so it fails
  // against the maximum unless that is near UINT64_MAX; %lld then shows it with its sign, e.g. -1.
  if (value < minimum || value > maximum) {
    snprintf(message, sizeof message, "Can't set option '%s' (%s) to %lld, should be between %llu and %llu.",
             name, description, (long long)value, (unsigned long long)minimum, (unsigned long long)maximum);
    optionError(message);
  }
  return value;
}

struct SpaceOption {
  const char *name;
  const char *description;
  uint64_t minimum, maximum;
  uint32_t *variable;
};

// Indexed by the digit after m less one, so the order is fixed: m3 reads entry 2, the large space.
// No maximum exceeds 0x40000000, so the narrowing to uint32_t in parseEngineOption loses nothing.
static const SpaceOption spaceOptions[7] = {
  {"m1", "eden space size", 20000, 0x10000000, &edenSize},
  {"m2", "survivor space size", 5000, 0x8000000, &survivorSize},
  {"m3", "large space size", 0, 0x40000000, &largeSpaceSize},
  {"m4", "stack space size", 100000, 0x2000000, &stackSpaceSize},
  {"m5", "compiled code cache size", 100000, 0x40000000, &codeCacheSize},
  {"m6", "old space headroom", 100000, 0x40000000, &oldSpaceHeadroom},
  {"m7", "fixed space initial size", 0, 0x40000000, &fixedSpaceSize},
};

// text is the option without its dash, next the argument after it or null. The answer is the
// number of further arguments used, 0 or 1: h5000 answers 0, while h followed by 5000 answers 1.
// Errors do not return.
int parseEngineOption(const WCHAR *text, const WCHAR *next) {
  int letter = text[0] & 0xFF;
  // Null, not an empty string, stands for a bare letter; sameWord and the choice of value depend
  // on that.
  const WCHAR *rest = text[0] && text[1] ? text + 1 : nullptr;
  const WCHAR *value = rest ? rest : next;
  int usedNext = rest ? 0 : 1;
  switch (letter) {
  case 'c': case 'C':
    if (!sameWord(rest, "onsole")) noSuchOption(letter);
    ntOpenConsole();
    return 0;
  case 'h': case 'H':
    if (!value) missingArgument(text);
    heapExcessSize = (uint32_t)checkedOptionValue("h", "excess mbytes in heap", value, 0, 524288000);
    return usedNext;
  case 'i': case 'I':
    if (!sameWord(rest, "eeefp")) noSuchOption(letter);
    IEEEFloatingPointPrimitives = true;
    return 0;
  case 'l': case 'L':
    // Tested before the policy, or -logo would be taken as a policy named ogo.
    if (sameWord(rest, "ogo")) {
      if (!next) missingArgument(text);
      copyPath(heraldBitmapPath, next);
      return 1;
    }
    if (!value) missingArgument(text);
    loadPolicyText = value;
    return usedNext;
  case 'm': case 'M': {
    if (!next) missingArgument(text);
    if (!rest || rest[0] < '1' || rest[0] > '7') noSuchOption(letter);
    const SpaceOption &s = spaceOptions[rest[0] - '1'];
    *s.variable = (uint32_t)checkedOptionValue(s.name, s.description, next, s.minimum, s.maximum);
    return 1;
  }
  case 'n': case 'N':
    if (sameWord(rest, "ologo") || sameWord(rest, "oherald")) {
      heraldEnabled = false;
      return 0;
    }
    if (sameWord(rest, "osound")) {
      // -sound writes the same buffer, so the later of the two options decides.
      heraldSoundPath[0] = 0;
      return 0;
    }
    noSuchOption(letter);
  case 'o': case 'O':
    if (!value) missingArgument(text);
    // Repeated options add up: 1 and then 4 give 5. The maximum lets every 64-bit value through,
    // so -1 sets all bits.
    engineDebugOptions |= checkedOptionValue("o", "options", value, 0, UINT64_MAX);
    return usedNext;
  case 's':
    if (!sameWord(rest, "ound")) noSuchOption(letter);
    if (!next) missingArgument(text);
    copyPath(heraldSoundPath, next);
    return 1;
  case 'v': case 'V':
    printVersionOnly = true;
    return 0;
  case 'w':
    if (!sameWord(rest, "alltime")) noSuchOption(letter);
    return 0;
  case 'x': case 'X':
    if (rest && rest[0] == 'q') {
      dumpOnExit = true;
      return 0;
    }
    // Any other x option is read like z: x4096 sets nmethodZoneSize to 4096, and range errors name
    // the option z.
    [[fallthrough]];
  case 'z': case 'Z':
    if (!value) missingArgument(text);
    nmethodZoneSize = (uint32_t)checkedOptionValue("z", "size of nmethod zone", value, 0, 0x1000000);
    return usedNext;
  case '?':
    // Must be set before printUsage, since buildUsageText adds the help text only then.
    verboseUsage = true;
    printUsage();
    vmExit(0);
  case '=':
    if (!value) missingArgument(text);
    if (imageName) optionError("Image filename already specified.");
    // Only the pointer is kept, as for loadPolicyText, so the argument text must outlive its use.
    imageName = value;
    return usedNext;
  default:
    noSuchOption(letter);
  }
}

static const char helpText[] =
  "\n"
  "Virtual Machine Options:\n"
  "\n"
  "-console\topen a console for stdout/stderr\n"
  "-h bytes\tdeprecated, use -m6 bytes instead\n"
  "-ieeefp \tfloat primitives answer Inf and NaNs\n"
  "-l policy\toverrides image load policy\n"
  "\t\tpromote to load all objects into permspace\n"
  "\t\tdemote to load all objects into oldspace\n"
  "\t\tnormal to load objects into their current spaces\n"
  "-logo file.bmp\toverrides splash screen bitmap herald.bmp\n"
  "-m1 bytes \tset the eden space size to bytes\n"
  "-m2 bytes \tset the survivor space size to bytes\n"
  "-m3 bytes \tset the large space size to bytes\n"
  "-m4 bytes \tset the stack space size to bytes\n"
  "-m5 bytes \tset the compiled code cache size to bytes\n"
  "-m6 bytes \tset the old space headroom to bytes\n"
  "-m7 bytes \tset the fixed space initial size to bytes\n"
  "-noherald\tsuppress printing of herald string and display of splash screen\n"
  "-nologo  \tdeprecated, use -noherald\n"
  "-nosound\tsuppress playing of herald sound\n"
  "-sound file.wav\toverrides herald sound herald.wav\n"
  "-v\t\tdisplay engine and image version information\n"
  "-walltime\tdeprecated, ignored option retained for backwards-compatibility\n"
  "-xq\t\tgenerate stack dump in stack.txt on exit\n"
  "-z bytes\tdeprecated, use -m5 bytes instead\n"
  "-?\t\tdisplay this help\n"
  "-= imagefile\tsupply image name, ending options parsed by engine\n"
  "\t\toptions after -= imagefile are then available to the image\n"
  "\n"
  "Numeric option syntax:\n"
  "\tPrefix with + or - to add or subtract\n"
  "\tPrefix with 0 for octal or 0x for hexadecimal\n"
  "\tSuffix with k for kilobytes, m for megabytes or g for gigabytes\n"
  "\tSuffix with s for shift, e.g. 8s is 256 (1 bitShift: 8)\n";

void buildUsageText(char *buffer, size_t size) {
  TextBuilder b;
  textBegin(&b, buffer, size);
  std::string name = wideToUtf8(programName);
  textAppend(&b,
             "usage: %s -console -h bytes -ieeefp -l policy -logo file.bmp -m1 bytes -m2 bytes -m3 bytes "
             "-m4 bytes -m5 bytes -m6 bytes -m7 bytes -nosound -noherald -sound file.wav -v -walltime -xq "
             "-z bytes -? imagefile.im\n\nusage: %s [engine options] -=imagefile.im [image options]\n",
             name.c_str(), name.c_str());
  // Passed as an argument, not as the format, so a percent sign added to the help stays literal.
  if (verboseUsage) textAppend(&b, "%s", helpText);
}

void printUsage() {
  // Must hold the usage lines, the program name twice and, when verbose, all of helpText.
  char text[4096];
  buildUsageText(text, sizeof text);
  ntShowMessage(0, 1, text);
}
