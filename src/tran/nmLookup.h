// Method lookup: the global lookup cache of 2048 (class, nMethod) pairs,
// the method-dictionary search up the class chain, translation on demand,
// and the queries built on them.
#pragma once
#include <cstdint>
#include <cstdio>
#include "mmObject.h"
#include "nmCache.h"

struct LookupCacheEntry {
  uint32_t klass;     // 0 = empty
  uint32_t nMethod;   // answered for (klass, the nMethod's own selector)
};
const uint32_t NMLookupCacheEntries = 2048;
const uint32_t NMLookupSecondProbe = 819;

extern uint32_t nmLookupToggle;
extern uint8_t nmNewClassBitmap[256];
extern uint32_t nmDictionarySearchLimit;    // words; smaller dictionaries are searched linearly
extern oop nmLastFailedMethod;

inline LookupCacheEntry *nmLookupCacheEntries() {
  return reinterpret_cast<LookupCacheEntry *>((uintptr_t)nmLookupCache);
}
uint32_t nmLookupIndex(oop klass, oop selector);

// TranslateResult: the nMethod, or 1 not understood, 2 no room, 3 not translatable.
uint32_t nmLookup(oop selector, oop klass);
uint32_t nmLookupFillCache(oop selector, oop klass, int force);
// The method a class's own dictionary binds to selector, or 0.
oop nmDictionaryLookup(oop klass, oop selector);
uint32_t nmTranslateMethod(oop method, oop selector);

void nmFlushLookupCache();
// Invalidate the code of a selector or of a method: linked nMethods are
// unlinked, block nMethods freed, cache entries emptied.
void nmFlushSelector(oop selector);
void nmFlushMethod(oop method);
void nmCleanLookupCache();
void nmResetStandardClassCache();

uint32_t nmLookupPrimitiveNumber(oop klass, oop selector);
oop nmStandardClassOf(oop klass, int withAtPut);

// Debug printers: a method as its class, ">>" and the selector its class's
// dictionary holds it under; a method found in a superclass shows that
// class in parentheses; a block prints "[] in " and its home method.
void nmPrintMethodName(oop method, FILE *stream, oop receiver, oop klass);
// The same with the class of the receiver.
void nmPrintMethodOfContext(FILE *stream, oop receiver, oop method);
