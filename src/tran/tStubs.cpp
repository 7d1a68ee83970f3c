// The shared stubs built on the first translation: the abort stubs at byte
// 20 of every nMethod, the instance-variable store stubs, the notBoolean
// stubs; and the stub builder.
#include "tState.h"
#include "tEmit.h"
#include "tTranslate.h"
#include "tNative.h"
#include "glue.h"
#include "vmFatal.h"
#include "exError.h"
#include "mmSpaces.h"
#include <cstring>

TStubs tStubs;
TStubName tStubNames[21];
uint32_t tStubNameCount;

void tProfileName(const char *title, uint32_t address, int indexed, uint32_t index) {
  if (tStubNameCount >= 20) {
    reportError("OE_PROFILE nzone table overflow", ErrorSeverityFatal | ErrorCauseVMBug, "tmain", __LINE__);
    mmInternalError("tmain", __LINE__);
  }
  char name[40];
  size_t k = 0;
  if (tStubNameCount >= 2) { memcpy(name, "Nrt", 3); k = 3; }
  bool upper = k > 0;
  for (const char *c = title; *c && k < sizeof name - 6; c++) {
    if (*c == ' ' && ((c[1] >= 'a' && c[1] <= 'z') || (c[1] >= 'A' && c[1] <= 'Z'))) { upper = true; continue; }
    char ch = *c;
    if (upper && ch >= 'a' && ch <= 'z') ch = (char)(ch - 'a' + 'A');
    upper = false;
    name[k++] = ch;
  }
  name[k] = 0;
  TStubName &e = tStubNames[tStubNameCount++];
  e.address = address;
  if (indexed) snprintf(e.name, sizeof e.name, "%s%u", name, index);
  else snprintf(e.name, sizeof e.name, "%s", name);
  tStubNames[tStubNameCount] = TStubName{};
}

static uint8_t *buildStub(TStubGenerator generator, TIndexedStubGenerator indexed, uint32_t index, const char *title) {
  uint8_t *scratch = reinterpret_cast<uint8_t *>((tAddrOf(nmScratchSpace(800)) + 3) & ~3u);
  uint8_t *end = indexed ? indexed(scratch, index) : generator(scratch);
  uint8_t *padded = reinterpret_cast<uint8_t *>((tAddrOf(end) + 3) & ~3u);
  tEmitPadding(end, padded);
  uint32_t length = (uint32_t)(padded - scratch);
  uint8_t *address = nmAllocPermanent(length);
  if (!address) {
    char text[96];
    snprintf(text, sizeof text, "Can't allocate the stub \"%s\"", title);
    reportError(text, ErrorSeverityFatal | ErrorCauseVMBug, "tstubs", __LINE__);
    mmInternalError("tstubs", __LINE__);
  }
  if (tStubNameCount == 0) {
    uint32_t mid = (tAddrOf(address + length) + nmZone.zoneLimit) / 2 & ~3u;
    tProfileName("OtherCode", mid, 0, 0);
    tProfileName("CompactedCode", tAddrOf(address + length), 0, 0);
  }
  end = indexed ? indexed(address, index) : generator(address);
  tEmitPadding(end, address + length);
  if (tDebugFlags >= 0x80) {
    fprintf(stderr, "\n------ Translating %s ------\n", title);
    tPrintListing(stderr, tAddrOf(address), tAddrOf(address + length), nullptr);
  }
  codePatchHook();
  tProfileName(title, tAddrOf(address), indexed != nullptr, index);
  return address;
}

uint8_t *tBuildStub(TStubGenerator generator, const char *title) { return buildStub(generator, nullptr, 0, title); }

uint8_t *tBuildNamedStub(TIndexedStubGenerator generator, uint32_t index, const char *title) {
  return buildStub(nullptr, generator, index, title);
}

// The frame of a method that hit the stack limit at entry, or a complete
// frame resumed at the cannot-resume entry, handed to the engine.
static uint8_t *abortStub(uint8_t *out, uint32_t numArgs, uint32_t trap) {
  static const uint8_t head[] = {0x58, 0x0F, 0xB7, 0x08, 0x03, 0xC8, 0x51, 0x83, 0xC5, 0xF0, 0x3B, 0xE5};
  memcpy(out, head, sizeof head);
  out += sizeof head;
  uint8_t *complete = out = tEmitJccShort(out, ccBE, tAddrOf(out));
  out = tEmitAluRI(out, extSub, rEBP, -16);
  out = tEmitPopR(out, rEAX);
  out = tEmitPushR(out, rEBX);
  if (numArgs >= 1) out = tEmitPushR(out, rESI);
  if (numArgs >= 2) out = tEmitPushR(out, rEDI);
  out = tEmitPushR(out, rEAX);
  out = tEmitPushI32(out, trap);
  out = tEmitRet(out, 0);
  tPatchRel8(complete, tAddrOf(out));
  out = tEmitAluRI(out, extSub, rEBP, -16);
  out = tEmitPushI32(out, glueAddress(glueSendToThisContext));
  return tEmitRet(out, 0);
}

static uint8_t *abortSend(uint8_t *out, uint32_t n) { return abortStub(out, n, glueAddress(glueBlockEntryTrap)); }
static uint8_t *abortPrimFail(uint8_t *out, uint32_t n) { return abortStub(out, n, glueAddress(glueMethodEntryTrap)); }

// A frameless method checks no stack limit, so only a frame resumed at the
// cannot-resume entry (a context of the method) comes here: the frame is
// complete and goes to the engine as the other stubs' complete frames do.
static uint8_t *abortSendNoFrame(uint8_t *out) {
  static const uint8_t head[] = {0x58, 0x0F, 0xB7, 0x08, 0x03, 0xC8, 0x51};
  memcpy(out, head, sizeof head);
  out += sizeof head;
  out = tEmitPushI32(out, glueAddress(glueSendToThisContext));
  return tEmitRet(out, 0);
}

// Instance variable i of the object in esi, value in ebx: at +0 the
// immutable case (index in ecx), at +10 the store check.
static uint8_t *storeInstVarStub(uint8_t *out, uint32_t i) {
  out = tEmitMovRI(out, rECX, i);
  out = tEmitJmpRel(out, glueAddress(glueNoModification));
  return tEmitJmpRel(out, glueAddress(glueStoreCheck));
}

// The general store: object in esi, value in ebx, byte offset in ecx.
static uint8_t *storeInstVarNStub(uint8_t *out) {
  out = tEmitMovRM(out, rEDI, rESI, 8);
  *out++ = 0x0F; *out++ = 0xBA; *out++ = 0xE7; *out++ = 27;
  uint8_t *immutable = out = tEmitJccShort(out, ccB, tAddrOf(out));
  out = tEmitMovRM(out, rEDX, rESI, 0);
  *out++ = 0x89; *out++ = 0x1C; *out++ = 0x0A;   // mov [edx+ecx],ebx
  out = tEmitMovRAbs(out, rEAX, tAddrOf(&newSpaceLimit));
  out = tEmitAluRR(out, aluCmp, rEAX, rESI);
  uint8_t *done1 = out = tEmitJccShort(out, ccAE, tAddrOf(out));
  *out++ = 0xF6; *out++ = 0xC3; *out++ = 0x01;
  uint8_t *done2 = out = tEmitJccShort(out, ccNE, tAddrOf(out));
  out = tEmitJmpRel(out, glueAddress(glueStoreCheck));
  tPatchRel8(done1, tAddrOf(out));
  tPatchRel8(done2, tAddrOf(out));
  out = tEmitRet(out, 0);
  tPatchRel8(immutable, tAddrOf(out));
  out = tEmitShiftRI(out, 5, rECX, 2);
  return tEmitJmpRel(out, glueAddress(glueNoModification));
}

// The value in ebx was no Boolean: the second and third routines take it
// as its difference from true or false, which these stubs form.
static uint8_t *notBooleanStub(uint8_t *out, uint32_t i) {
  static void (*const sends[3])() = {glueSpecialSend1, glueSpecialSend2, glueSpecialSend3};
  if (i) out = tEmitAluRI(out, extSub, rEBX, (int32_t)(i == 1 ? tState.trueOop : tState.falseOop));
  return tEmitJmpRel(out, glueAddress(sends[i]));
}

static uint8_t *abortSend0(uint8_t *o) { return abortSend(o, 0); }
static uint8_t *abortPrimFail0(uint8_t *o) { return abortPrimFail(o, 0); }


void tBuildStubs() {
  tStubs.built = true;
  for (uint32_t n = 0; n < 3; n++) {
    tStubs.abortSend[n] = tAddrOf(n ? tBuildNamedStub(abortSend, n, "abort send") : tBuildStub(abortSend0, "abort send"));
    tStubs.abortPrimFail[n] =
        tAddrOf(n ? tBuildNamedStub(abortPrimFail, n, "abort prim fail") : tBuildStub(abortPrimFail0, "abort prim fail"));
  }
  tStubs.abortSendNoFrame = tAddrOf(tBuildStub(abortSendNoFrame, "abort send no frame"));
  // The first code word of each frame form: B8 and the low three bytes of its abort stub.
  for (uint32_t n = 0; n < 3; n++) {
    tStubs.firstCodeWord[n] = 0xB8 | tStubs.abortPrimFail[n] << 8;
    tStubs.firstCodeWord[3 + n] = 0xB8 | tStubs.abortSend[n] << 8;
  }
  tStubs.firstCodeWord[6] = 0xB8 | tStubs.abortSendNoFrame << 8;
  uint8_t *stores = tBuildNamedStub(storeInstVarStub, 0, "store inst var");
  tStubs.storeInstVar[0] = tAddrOf(stores);
  for (uint32_t i = 1; i < 4; i++) tStubs.storeInstVar[i] = tAddrOf(tBuildNamedStub(storeInstVarStub, i, "store inst var"));
  tStubs.storeInstVarN = tAddrOf(tBuildStub(storeInstVarNStub, "store inst var N"));
  for (uint32_t i = 0; i < 3; i++) tStubs.notBoolean[i] = tAddrOf(tBuildNamedStub(notBooleanStub, i, "not boolean"));
  txInitNativePrims();
}
