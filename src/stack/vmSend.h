// Sends from the engine's routines: linking a send site, the lookup retries,
// and doesNotUnderstand: with its Message and argument Array.
#pragma once
#include <cstdint>
#include "mmObject.h"
#include "nmCache.h"

// The last send that was not understood, until its doesNotUnderstand stub runs.
struct FailedSend {
  oop selector;
  uint32_t n;
  oop lookupClass;   // 0 for ordinary sends
};
extern FailedSend dnuSelector;

uint32_t sendLookupAndTranslate(oop klass, oop selector, uint32_t result);
void dnuNoteFailedSend(uint32_t n, oop selector, oop lookupClass);
[[noreturn]] void dnuDispatch(uint32_t n, oop receiver, oop selector, oop lookupClass, const oop *arguments);
// The same with the doesNotUnderstand: nMethod given.
[[noreturn]] void dnuDispatchTo(NMethodHeader *dnuMethod, uint32_t n, oop receiver, oop selector, oop lookupClass,
                                const oop *arguments);
NMethodHeader *dnuMethodFor(oop receiver);
// Takes a send's pushed arguments (n >= 3) off currentStack into args,
// followed by a0 and a1 (esi and edi).
void dnuTakePushed(uint32_t n, oop a0, oop a1, oop *args);
// For a call that reached an unlinked method (its miss call's return
// address on top of currentStack, the send site's below): looks selector up
// for klass, rebinds the site from callee to the method found and leaves
// the continuation on top; doesNotUnderstand: when not understood.
void sendMissRelink(oop receiver, oop klass, oop selector, NMethodHeader *callee);
// Sends selector to receiver with n (0-2) arguments through a resume stub,
// as if from the send site whose return address is on top of currentStack;
// doesNotUnderstand: when not understood.
[[noreturn]] void sendFromEngine(oop receiver, oop selector, uint32_t n, const oop *arguments);
// A PIC with a doesNotUnderstand case for receiver's class, or 1 when none was made.
uint32_t picNewMnuPic(oop receiver, oop selector, uint32_t n);
// Whether klass is ancestor or one of its subclasses, by superclass links
// (a bounded walk that stops at anything that is no class).
bool classInherits(oop klass, oop ancestor);
// Whether o is an instance of the closure class or a subclass: only such an
// object may run a block's code, which reads it as a closure.
bool isClosureObject(oop o);
// Registers the block evaluation and perform primitives.
void sendRegisterPerformPrimitives();
// Prepares a call of selector on currentStack for a caller that enters it
// through glueResumePop3: 1, or 0 (stack unchanged) when there is no method
// of n arguments.
uint32_t sendFromC(oop receiver, oop selector, const oop *args, uint32_t n);
// Builds the method's entered frame and answers its context, or 0.
oop sendFromCThreaded(oop receiver, oop selector, const oop *args, uint32_t n);
