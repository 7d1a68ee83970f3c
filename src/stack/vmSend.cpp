// Send linking: an unlinked send site's stub arrives here with the receiver,
// the selector and the argument count; the method is looked up (translated
// on demand), the site bound to it, and its glue entry pushed as the
// continuation the stub returns into.  A selector the class does not
// understand becomes doesNotUnderstand: with a Message.
#include "vmSend.h"
#include "vmGlueRoutines.h"
#include "vmStack.h"
#include "vmFrame.h"
#include "vmObjAlloc.h"
#include "vmTranIface.h"
#include "vmFatal.h"
#include "nmLookup.h"
#include "nmMap.h"
#include "mmRemember.h"
#include "mmSysOop.h"
#include "mmSpaces.h"
#include "exError.h"
#include "exOption.h"
#include "glue.h"
#include <cstdio>

FailedSend dnuSelector;

static const uint64_t DebugDnuWithoutPic = 1ull << 32;

static inline void push(uint32_t value) {
  currentStack->sp -= 4;
  memWord(currentStack->sp) = value;
}

static inline uint32_t addrOf(const void *p) { return (uint32_t)(uintptr_t)p; }

// The selector's characters for a report: at most 127, or "<unknown>".
static void selectorText(oop selector, char *text, uint32_t size) {
  if (!isPointerOop(selector) || hasPointers(headerOf(selector))) {
    snprintf(text, size, "<unknown>");
    return;
  }
  uint32_t length = byteSize(headerOf(selector));
  if (length > size - 1) length = size - 1;
  for (uint32_t i = 0; i < length; i++) text[i] = (char)bytesOf(headerOf(selector))[i];
  text[length] = 0;
}

uint32_t sendLookupAndTranslate(oop klass, oop selector, uint32_t r) {
  if (r == TranslateNoRoom) {
    nmFlushForSpace();
    r = nmLookup(selector, klass);
    if (r == TranslateNoRoom) {
      stackFlushOtherPages();
      nmFlushZone();
      r = nmLookup(selector, klass);
    }
  }
  if (r == TranslateNotUnderstood || r >= 5) return r;
  char name[128], message[240];
  selectorText(selector, name, sizeof name);
  // A class outside new space came, as a rule, from the image, whose methods
  // were sound when it was written: their failure points to damage.
  snprintf(message, sizeof message, "unexpected translation failure (selector '%s'), code = %d\n%s", name, (int)r,
           isNewAddress(klass) ? "" : "The image may be damaged.\n");
  reportError(message, 0x4406, "send", __LINE__);
  mmInternalError(__FILE__, __LINE__);
}

void dnuNoteFailedSend(uint32_t n, oop selector, oop lookupClass) {
  dnuSelector = {selector, n, lookupClass};
  push(glueLabels.dnu[n < 4 ? n : 4]);
}

// Binds the site (the send's return address on top of currentStack) to
// target: an immediate receiver by its tag, any other by klass unless that
// lies in new space (or is a married context's marker).
static void bindSite(oop receiver, oop klass, uint32_t target) {
  uint32_t site = memWord(currentStack->sp);
  if (isImmediate(receiver)) icBind(site, receiver & 3, target);
  else if (!isNewAddress(klass) && !(klass & 1)) icBind(site, klass, target);
}

static uint32_t linkSend(oop receiver, oop selector, uint32_t n, oop klass, uint32_t offset, bool mnuPic) {
  uint32_t r = nmLookup(selector, klass);
  if (r == TranslateNotUnderstood && mnuPic && !(engineDebugOptions & DebugDnuWithoutPic))
    r = picNewMnuPic(receiver, selector, n);
  if (r >= 5) bindSite(receiver, klass, r + offset);
  else if (r != TranslateNotUnderstood) r = sendLookupAndTranslate(klass, selector, r);
  if (r == TranslateNotUnderstood) {
    dnuNoteFailedSend(n, selector, 0);
    return 0;
  }
  push(r + glueEntry);
  return 0;
}

// Three or more arguments: the caller pushed its receiver and arguments 0 to
// n-3 under the return address; they are taken off and the return address
// put back where the pushed receiver was.
void dnuTakePushed(uint32_t n, oop a0, oop a1, oop *args) {
  StackPage *page = currentStack;
  uint32_t sp = page->sp;
  uint32_t ret = memWord(sp);
  for (uint32_t k = 0; k + 2 < n; k++) args[k] = memWord(sp + 4 * (n - 2 - k));
  args[n - 2] = a0;
  args[n - 1] = a1;
  memWord(sp + 4 * (n - 1)) = ret;
  page->sp = sp + 4 * (n - 1);
}

extern "C" {

uint32_t sendLinkSite(oop receiver, oop selector, uint32_t n) {
  return linkSend(receiver, selector, n, classOf(receiver), entry, true);
}

uint32_t sendLinkSiteNoCheck(oop receiver, oop selector, uint32_t n) {
  return linkSend(receiver, selector, n, classOf(receiver), entryNoCheck, true);
}

uint32_t sendLinkSiteNonImm(oop receiver, oop selector, uint32_t n) {
  return linkSend(receiver, selector, n, classOf(receiver), entryNonImm, true);
}

uint32_t sendLinkSiteSuper(oop receiver, oop selector, oop classLiteral, uint32_t n) {
  oop super = slotsOf(headerOf(classLiteral))[0];
  uint32_t r = super == nilObject() ? TranslateNotUnderstood : nmLookup(selector, super);
  if (r >= 5) bindSite(receiver, super, r + entryNoCheck);
  else if (r != TranslateNotUnderstood) r = sendLookupAndTranslate(super, selector, r);
  if (r == TranslateNotUnderstood) {
    dnuNoteFailedSend(n, selector, classLiteral);
    return 0;
  }
  push(r + glueEntry);
  return 0;
}

uint32_t dnuSend0(oop receiver) { dnuDispatch(0, receiver, dnuSelector.selector, dnuSelector.lookupClass, nullptr); }

uint32_t dnuSend1(oop receiver, oop a0) {
  dnuDispatch(1, receiver, dnuSelector.selector, dnuSelector.lookupClass, &a0);
}

uint32_t dnuSend2(oop receiver, oop a0, oop a1) {
  oop args[2] = {a0, a1};
  dnuDispatch(2, receiver, dnuSelector.selector, dnuSelector.lookupClass, args);
}

uint32_t dnuSend3(oop receiver, oop a0, oop a1) {
  oop args[3];
  dnuTakePushed(3, a0, a1, args);
  dnuDispatch(3, receiver, dnuSelector.selector, dnuSelector.lookupClass, args);
}

uint32_t dnuSendN(oop receiver, oop a0, oop a1) {
  uint32_t n = dnuSelector.n;
  if (n < 4 || n > 255) mmInternalError(__FILE__, __LINE__);
  oop args[255];
  dnuTakePushed(n, a0, a1, args);
  dnuDispatch(n, receiver, dnuSelector.selector, dnuSelector.lookupClass, args);
}

}  // extern "C"

// The doesNotUnderstand: nMethod for receiver's class.
NMethodHeader *dnuMethodFor(oop receiver) {
  oop klass = classOf(receiver);
  oop selector = sysOops[SysOopDoesNotUnderstandSelector];
  uint32_t r = nmLookup(selector, klass);
  if (r != TranslateNotUnderstood && r < 5) r = sendLookupAndTranslate(klass, selector, r);
  if (r == TranslateNotUnderstood) {
    reportError("No method found for doesNotUnderstand:", ErrorSeverityFatal | ErrorCauseUser, "dnu", __LINE__);
    mmInternalError(__FILE__, __LINE__);
  }
  return reinterpret_cast<NMethodHeader *>((uintptr_t)r);
}

void dnuDispatch(uint32_t n, oop receiver, oop selector, oop lookupClass, const oop *arguments) {
  dnuDispatchTo(dnuMethodFor(receiver), n, receiver, selector, lookupClass, arguments);
}

void dnuDispatchTo(NMethodHeader *nm, uint32_t n, oop receiver, oop selector, oop lookupClass, const oop *arguments) {
  oop array = vmAllocArray(n);
  if (!array) mmAllocationFailure("doesNotUnderstand arguments", __FILE__, __LINE__);
  for (uint32_t k = 0; k < n; k++) storeSlot(array, k, arguments[k]);
  push(addrOf(nm) + glueEntry);
  uint32_t m = nmExtNumArgs(nm);
  if (m == 2) {
    push(array);
    push(selector);
    push(receiver);
    glueResumePop3b();
  }
  if (m == 1) {
    oop messageClass = sysOops[SysOopMessageClass];
    uint32_t named = formatNamedSlots(classFormatOf(messageClass));
    oop message = vmAllocPointerObject(messageClass, named < 2 ? 2 : named);
    if (!message) mmAllocationFailure("doesNotUnderstand message", __FILE__, __LINE__);
    storeSlot(message, 0, selector);
    storeSlot(message, 1, array);
    if (named == 3) storeSlot(message, 2, lookupClass ? lookupClass : nilObject());
    push(message);
    push(receiver);
    glueResumePop2();
  }
  reportError("Three-argument doesNotUnderstand: dispatch not implemented", ErrorSeverityFatal | ErrorCauseVMBug, "dnu",
              __LINE__);
  mmInternalError(__FILE__, __LINE__);
}

void sendFromEngine(oop receiver, oop selector, uint32_t n, const oop *arguments) {
  oop klass = classOf(receiver);
  uint32_t r = nmLookup(selector, klass);
  if (r != TranslateNotUnderstood && r < 5) r = sendLookupAndTranslate(klass, selector, r);
  if (r == TranslateNotUnderstood) dnuDispatch(n, receiver, selector, 0, arguments);
  push(r + glueEntry);
  for (uint32_t k = n; k > 0; k--) push(arguments[k - 1]);
  push(receiver);
  if (n == 0) glueResumePop1();
  if (n == 1) glueResumePop2();
  glueResumePop3b();
}
