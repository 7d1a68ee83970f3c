// The miss routines of send sites and PICs, reached through the glue: a
// class miss at a monomorphic site makes a closed PIC, a miss at a closed
// PIC adds a case or moves the site to the selector's open PIC, a miss at
// an open PIC is a full lookup that fills the lookup cache, and a call that
// reaches an unlinked method relinks its site.  Each leaves the
// continuation on top of currentStack for the glue to enter.
//
// A lookup retry may reclaim and move code, so the site, the entered method
// and the PIC are read from the stack again after one; the miss call's own
// return address (which points into the callee, not into the frame's
// method) is dropped before any retry.
#include "nmPic.h"
#include "nmLookup.h"
#include "nmMap.h"
#include "tState.h"
#include "tTranslate.h"
#include "vmTranIface.h"
#include "vmGlueRoutines.h"
#include "vmSend.h"
#include "vmStack.h"
#include "vmFrame.h"
#include "glue.h"
#include "exOption.h"
#include "mmSysOop.h"
#include "mmSpaces.h"

// Debug bit: a class miss relinks the site monomorphically and no
// doesNotUnderstand PIC is made.
static const uint64_t DebugMonomorphicOnly = 1ull << 32;

static inline NMethodHeader *blockAt(uint32_t a) { return reinterpret_cast<NMethodHeader *>((uintptr_t)a); }
static inline uint32_t addrOf(const void *p) { return (uint32_t)(uintptr_t)p; }

static inline void push(uint32_t value) {
  currentStack->sp -= 4;
  memWord(currentStack->sp) = value;
}

// With the send site's return address on top: finishes a send whose lookup
// answered r (below 5) through the retries, or doesNotUnderstand:.
static void finishSend(oop klass, oop selector, uint32_t numArgs, uint32_t r) {
  if (r != TranslateNotUnderstood) r = sendLookupAndTranslate(klass, selector, r);
  if (r == TranslateNotUnderstood) {
    dnuNoteFailedSend(numArgs, selector, 0);
    return;
  }
  push(r + glueEntry);
}

// The doesNotUnderstand: nMethod of a class, 0 when it has none, or 2 or 3.
static uint32_t dnuMethodOfClass(oop klass) {
  uint32_t r = nmLookup(sysOops[SysOopDoesNotUnderstandSelector], klass);
  return r == TranslateNotUnderstood ? 0 : r;
}

// The argument count of the block a send site reaches: an nMethod's, or a PIC's byte 13.
static uint32_t calleeNumArgs(const NMethodHeader *callee) {
  if (callee->flags & NMFlagPic) return reinterpret_cast<const uint8_t *>(callee)[13];
  return nmExtNumArgs(callee);
}

void sendMissRelink(oop receiver, oop klass, oop selector, NMethodHeader *callee) {
  uint32_t r = nmLookup(selector, klass);
  if (r < 5) {
    currentStack->sp += 4;
    if (r != TranslateNotUnderstood) r = sendLookupAndTranslate(klass, selector, r);
    if (r == TranslateNotUnderstood) {
      dnuNoteFailedSend(calleeNumArgs(callee), selector, 0);
      return;
    }
    push(0);
  } else {
    // The site is the return address below the entered method's miss call.
    uint32_t site = memWord(currentStack->sp + 4);
    uint32_t key = isImmediate(receiver) ? (receiver & 3) : headerOf(receiver)->klass;
    uint32_t current = site + memWord(site - 4);
    uint32_t entryOffset = current - addrOf(callee);
    bool bindable = isImmediate(receiver) || (!(key & 1) && !isNewAddress(key));
    bool isSite = entryOffset == entry || entryOffset == entryNonImm || entryOffset == entryNoCheck;
    if (bindable && isSite) icRebindClass(site, key, current, r + entryOffset);
  }
  memWord(currentStack->sp) = r + glueEntry;
}

extern "C" {

uint32_t picMissMonomorphic(oop receiver) {
  uint32_t sp = currentStack->sp;
  NMethodHeader *n = blockAt(memWord(sp) - abortSendMissReturnOffset);
  if (engineDebugOptions & DebugMonomorphicOnly) {
    icRelinkCallerTest(receiver);
    return 0;
  }
  uint32_t p = picNewClosed(receiver, n);
  if (p >= 5) {
    uint32_t site = memWord(sp + 4);
    uint32_t current = site + memWord(site - 4);
    icRebind(site, current, p + (current - addrOf(n)));
    memWord(sp) = p + PICEntry;
    return 0;
  }
  oop selector = n->selector;
  uint32_t numArgs = nmExtNumArgs(n);
  currentStack->sp += 4;
  finishSend(classOf(receiver), selector, numArgs, p);
  return 0;
}

uint32_t picMissClosed(oop receiver, uint32_t picAddress) {
  NMethodHeader *pic = blockAt(picAddress);
  if (picClassCount(pic) >= PICMaxClasses || picNeedsOpen(receiver)) return picMissOpen(receiver, pic);
  oop klass = classOf(receiver);
  oop selector = pic->selector;
  uint32_t numArgs = picNumArgs(pic);
  uint32_t r = nmLookup(selector, klass);
  if (r >= 5) {
    picAppendCase(pic, receiver, r, false, 0);
    push(r + glueEntry);
    return 0;
  }
  if (r != TranslateNotUnderstood) {
    finishSend(klass, selector, numArgs, r);
    return 0;
  }
  uint32_t dnu = 0;
  if (!(pic->flags & NMFlagPicMnu) || picMnuCase(pic) != 0) {
    dnu = dnuMethodOfClass(klass);
    if (dnu != 0 && dnu < 5) return picMegamorphicDispatch(receiver, picAddress);
  }
  picAppendCase(pic, receiver, 0, true, dnu);
  // The new case leads to the doesNotUnderstand entry at byte 20.
  push(picAddress + PICMissEntry);
  return 0;
}

uint32_t picMegamorphicDispatch(oop receiver, uint32_t picAddress) {
  NMethodHeader *pic = blockAt(picAddress);
  oop klass = classOf(receiver);
  oop selector = pic->selector;
  uint32_t numArgs = picNumArgs(pic);
  uint32_t r = nmLookupFillCache(selector, klass, 1);
  if (r >= 5) push(r + glueEntry);
  else finishSend(klass, selector, numArgs, r);
  return 0;
}

uint32_t icRelinkCaller(oop receiver) {
  uint32_t sp = currentStack->sp;
  NMethodHeader *n = blockAt(memWord(sp) - abortSendMissReturnOffset);
  uint32_t site = memWord(sp + 4);
  NMethodHeader *caller = frameNMethod(currentStack->fp);
  oop klass = classOf(receiver);
  NMethodHeader *callee = n;
  const SendLinkRecord *record = nullptr;
  uint32_t c = addrOf(caller);
  if (sendLinkTable && caller && caller->usedSize && site > c && site <= c + caller->usedSize) {
    uint8_t bytes[4];
    nmMapEntriesAt(caller, site, bytes, 4, &record);
  }
  if (record) {
    callee = blockAt(site + memWord(site - 4) - record->entryOffset);
    uint32_t index = (uint32_t)(record - sendLinkTable);
    if (index >= SendSuper) {
      oop classLiteral = memWord(site - tSuperSendClassDistance);
      klass = slotsOf(headerOf(classLiteral))[ClassSuperclassSlot];
    }
  }
  sendMissRelink(receiver, klass, n->selector, callee);
  return 0;
}

}  // extern "C"

uint32_t icRelinkCallerTest(oop receiver) {
  icRelinkCaller(receiver);
  return nmIsNMethod(memWord(currentStack->sp) - glueEntry);
}

uint32_t picMissOpen(oop receiver, NMethodHeader *pic) {
  uint32_t picAddress = addrOf(pic);
  uint32_t open = picOpenFor(pic->selector, picNumArgs(pic));
  if (open < 5) return picMegamorphicDispatch(receiver, picAddress);
  uint32_t site = memWord(currentStack->sp);
  icRebind(site, picAddress, open);
  push(open + PICEntry);
  return 0;
}

extern "C" uint32_t dnuDispatchFromPIC(oop receiver, oop a0, oop a1, uint32_t picAddress) {
  NMethodHeader *pic = blockAt(picAddress);
  oop selector = pic->selector;
  uint32_t n = picNumArgs(pic);
  uint32_t mnu = picMnuCase(pic);
  if (mnu == 1) {
    if (nmLookup(selector, classOf(receiver)) != TranslateNotUnderstood) {
      push(picAddress + abortSendMissReturnOffset);
      icRelinkCaller(receiver);
      push(a1);
      push(a0);
      push(receiver);
      glueResumePop3();
    }
    mnu = 0;
  }
  if (mnu > 1 && blockAt(mnu)->usedSize == 0) mnu = 0;
  oop args[255];
  if (n >= 3) {
    dnuTakePushed(n, a0, a1, args);
  } else {
    args[0] = a0;
    args[1] = a1;
  }
  dnuDispatchTo(mnu ? blockAt(mnu) : dnuMethodFor(receiver), n, receiver, selector, 0, args);
}
