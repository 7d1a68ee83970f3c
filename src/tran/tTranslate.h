// The translator: CompiledMethods and CompiledBlocks to nMethods of native
// IA-32 code in the code cache.
#pragma once
#include <cstdint>
#include <cstdio>
#include "mmObject.h"
#include "nmCache.h"
#include "vmTranIface.h"

// TranslateResult (an nMethod, or TranslateNoRoom / TranslateNotTranslatable).
// With pcMapOut the translation only maps pcs: *pcMapOut receives its
// native-offset table (free it with tFreePCMap).
uint32_t tTranslate(oop method, oop selector, uint32_t **pcMapOut);
void tFreePCMap(uint32_t *table);
int32_t tNativeToBytecodePC(oop method, int32_t offset);

// Fatal report of a translator inconsistency.
[[noreturn]] void tProblem(const char *message, const uint8_t *bytecodePointer, const uint8_t *codeEnd,
                           const char *sourceFile, int line);

// Permanent stubs.  A generator writes its code at out and answers the end.
typedef uint8_t *(*TStubGenerator)(uint8_t *out);
typedef uint8_t *(*TIndexedStubGenerator)(uint8_t *out, uint32_t index);
uint8_t *tBuildStub(TStubGenerator generator, const char *title);
uint8_t *tBuildNamedStub(TIndexedStubGenerator generator, uint32_t index, const char *title);
void tProfileName(const char *title, uint32_t address, int indexed, uint32_t index);

struct TStubName {
  uint32_t address;
  char name[40];
};
extern TStubName tStubNames[21];
extern uint32_t tStubNameCount;

// Start-up: lays out the code cache and the translator's tables.
int tranInit(uint32_t base, uint32_t size);
void tranSetInlineLevel();
extern int32_t inlineLevel;
// Translator debug flags (listing from bit 7 up).
extern uint32_t tDebugFlags;

// Listings.
void tPrintMethod(FILE *stream);
void tPrintListing(FILE *stream, uint32_t from, uint32_t to, const NMethodHeader *nMethod);
// Option bit 0 the header first; bit 3 the primitive points and the PC map.
void nmPrintCode(FILE *stream, const NMethodHeader *nMethod, uint32_t options);
void nmDisassemble(const NMethodHeader *nMethod, FILE *stream, int withMap, int withOffsets);
