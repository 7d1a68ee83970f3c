// Engine options: parsed one at a time from the string resources or the
// command line before the image is read, then read by the layers they
// configure.
#pragma once
#include <cstdint>
#include "hostString.h"

// Space sizes in bytes; 0 means not given.
extern uint32_t edenSize;           // -m1
extern uint32_t survivorSize;       // -m2
extern uint32_t largeSpaceSize;     // -m3
extern uint32_t stackSpaceSize;     // -m4
extern uint32_t codeCacheSize;      // -m5
extern uint32_t oldSpaceHeadroom;   // -m6
extern uint32_t fixedSpaceSize;     // -m7
extern uint32_t heapExcessSize;     // -h
extern uint32_t nmethodZoneSize;    // -z, -x

extern const WCHAR *loadPolicyText; // -l: "normal", "promote" or "demote"
enum { HeraldPathLength = 260 };
extern WCHAR heraldBitmapPath[HeraldPathLength];  // -logo
extern WCHAR heraldSoundPath[HeraldPathLength];   // -sound; empty after -nosound
extern bool heraldEnabled;                        // cleared by -noherald, -nologo
extern int IEEEFloatingPointPrimitives;           // -ieeefp; an int: the engine variable reads it as a C int
extern uint64_t engineDebugOptions;               // -o bits, OR-ed in
extern bool printVersionOnly;                     // -v
extern bool dumpOnExit;                           // -xq
extern bool verboseUsage;                         // -?
extern const WCHAR *imageName;                    // -= or the first bare word

// The program name shown in the usage lines (set by the start-up).
extern const WCHAR *programName;

// Parses one option: text is the option after its leading "-" (or a string
// resource without its first character), next the following argument or
// null.  Answers 1 when next was taken as the value.  Errors do not return.
int parseEngineOption(const WCHAR *text, const WCHAR *next);
// The numeric option syntax; answers false when the text is badly formed.
// *tooLarge is set when the magnitude does not fit 64 bits (the value is
// then not usable).
bool parseOptionNumber(const WCHAR *text, uint64_t *value, bool *tooLarge);
// Parses and range-checks (unsigned) a value; errors do not return.
uint64_t checkedOptionValue(const char *name, const char *description, const WCHAR *text,
                            uint64_t minimum, uint64_t maximum);
// Shows the usage lines, and the help text after -?.
void printUsage();
// The usage and help text printUsage shows, built into buffer (cut at size).
void buildUsageText(char *buffer, size_t size);
