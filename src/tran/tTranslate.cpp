// The translation driver: estimates, the block, the loop and its retries,
// the PC map moved behind the code, the header; pc mapping on top of it.
#include "tTranslate.h"
#include "tState.h"
#include "tEmit.h"
#include "tDisasm.h"
#include "nmMap.h"
#include "nmHash.h"
#include "mmSysOop.h"
#include "mmSpaces.h"
#include "vmFatal.h"
#include <cstdlib>
#include <cstring>

// Turns a method or block into native code inside a code-cache block, and maps between bytecode
// pcs and native offsets. tTranslate fills tState, allocates a block from estimates and repeats
// tLoop until the code and its map fit; finishBlock then packs the result. A mapping call runs the
// same passes but keeps just a malloced offset table and frees the block. Everything is passed
// through the global tState, so each translation replaces what the one before left there.
TState tState;
uint32_t tDebugFlags;
void tFillSendEntryOffsets();

// Frameless methods answer at once: no temporaries, no frame size in the
// header, and nothing but pushes of values that need no frame before the
// first return.
static bool isFrameless(const MethodInfo &info) {
  if (info.frameSize != 0 || info.numTemps != 0 || info.block || info.primitive >= 0) return false;
  const uint8_t *p = info.bytecodes;
  for (; p < info.bytecodesEnd; p++) {
    uint8_t op = *p;
    if (op == 96 || (op >= 98 && op <= 101)) return true;
    if (op <= 15 || (op >= 28 && op <= 43) || (op >= 68 && op <= 75)) continue;
    // The operand index must name an existing argument: with numArgs 1, op 16 gives 0 < 1 and goes
    // on, while op 17 gives 1 < 1 and ends the scan with false.
    if ((op == 16 || op == 17) && info.numArgs <= 2 && (uint32_t)(op - 16) < info.numArgs) continue;
    // Steps over the operand byte, which would otherwise be tested as an opcode; the loop's own
    // p++ moves past the opcode.
    if (op == 208 || op == 210 || op == 215 || op == 216) { p++; continue; }
    if (op == 249) { p += 2; continue; }
    return false;
  }
  return false;
}

// Looks at the bytecode at primitiveEnd, the first one behind the primitive. A method without a
// primitive, or one that ends there, answers false before the read.
static bool dropsErrorObject(const MethodInfo &info) {
  if (info.primitive < 0) return false;
  uint32_t at = info.primitiveEnd;
  if (at >= tBytecodeCount(&info)) return false;
  uint8_t b = info.bytecodes[at];
  return b == 102 || b == 69 || b == 86;
}

static uint32_t roundUp4(uint32_t n) { return (n + 3) & ~3u; }

// Lays the map out at the end of the shrunk block, reversed, with the
// primitive's restart and return words just below it.
static void finishBlock(NMethodHeader *block, uint8_t *codeEnd, uint32_t mapLength, uint32_t ext) {
  // The map goes through a temporary copy because its reversed image can overlap the bytes it is
  // read from.
  uint8_t *map = static_cast<uint8_t *>(malloc(mapLength));
  if (!map) mmInternalError("tmain", __LINE__);
  memcpy(map, codeEnd, mapLength);
  uint8_t words[8] = {};
  // The last 8 bytes of the code are the primitive's two words; they are saved before the writes
  // below can cover them.
  if (tState.info.primitive >= 0) memcpy(words, codeEnd - 8, 8);
  nmShrink(block, (uint32_t)(codeEnd - reinterpret_cast<uint8_t *>(block)) + mapLength + ext);
  uint8_t *top = reinterpret_cast<uint8_t *>(block) + block->usedSize - ext;
  // Map byte 0 lands at the highest address, just below the extended counts, so the map reads
  // downwards. With mapLength 3, map[2] ends up at low.
  for (uint32_t k = 0; k < mapLength; k++) top[-1 - (int32_t)k] = map[k];
  free(map);
  uint8_t *low = top - mapLength;
  uint8_t *slack = codeEnd;
  if (tState.info.primitive >= 0) {
    // Aligns the two words to 4 bytes below the map: with low at 0x1A7 they start at 0x1A4 - 8 =
    // 0x19C, and padding starts at 0x1A4.
    uint8_t *at = reinterpret_cast<uint8_t *>(tAddrOf(low) & ~3u) - 8;
    memmove(at, words, 8);
    slack = at + 8;
  }
  // Slack left by the shrink between the code and the map reads as no-ops in listings.
  tEmitPadding(slack, low);
  if (ext) nmSetExtendedCounts(block, tState.info.numArgs, tState.info.numTemps, tState.frameSize);
}

uint32_t tTranslate(oop method, oop selector, uint32_t **pcMapOut) {
  tState.nilOop = sysOops[SysOopNil];
  tState.trueOop = sysOops[SysOopTrue];
  tState.falseOop = sysOops[SysOopFalse];
  if (!tStubs.built) tBuildStubs();
  if (!tCheckMethod(method, &tState.info)) return TranslateNotTranslatable;
  MethodInfo &info = tState.info;
  tState.selector = selector;
  uint32_t n = tBytecodeCount(&info);
  // These fields are reset on every call because tState outlives the translation and the retries
  // below change some of them.
  tState.refusedIndex = -1;
  tState.shortJumpLimit = 7;
  tState.frameless = isFrameless(info);
  tState.dropsErrorObject = dropsErrorObject(info);
  uint32_t least = info.numArgs + info.numTemps;
  // Without a frame size of its own, a method gets its arguments plus temporaries, but at least
  // 12: 3 + 2 gives 12, 10 + 5 gives 15.
  tState.frameSize = tState.frameless ? 0 : info.frameSize ? info.frameSize : (least > 12 ? least : 12);
  // A first guess that may be too small, as the loop doubles it. For 10 bytecodes without a
  // primitive it is 40 * 12 + 70 = 550 bytes, with a primitive from 1 up 70 * 12 + 70 = 910.
  uint32_t codeEstimate = (n + 30 + (info.primitive >= 1 ? 30 : 0)) * 12 + 70;
  uint32_t mapEstimate = n + 10;
  for (;;) {
    uint32_t size = codeEstimate + mapEstimate;
    uint32_t tableWords = pcMapOut ? n + 2 : 0;
    // The offset table follows the map in the same block and is rounded to a word boundary. For n
    // = 10, 550 + 20 = 570 becomes 572, plus 12 words makes 620.
    if (pcMapOut) size = roundUp4(size) + 4 * tableWords;
    NMethodHeader *block = nmAlloc(size);
    if (!block) return TranslateNoRoom;
    tState.block = block;
    uint8_t *b = reinterpret_cast<uint8_t *>(block);
    uint8_t *mapEnd = b + (pcMapOut ? roundUp4(codeEstimate + mapEstimate) : block->usedSize);
    uint8_t *mapStart = mapEnd - mapEstimate;
    uint32_t *table = pcMapOut ? reinterpret_cast<uint32_t *>(mapEnd) : nullptr;
    tState.pcTable = table;
    tState.codeLimit = mapStart;
    uintptr_t r;
    for (;;) {
      // Every pass starts from a zeroed table, since 0 means that a bytecode has no native offset
      // and entries of an abandoned pass would be taken for real ones.
      if (table) memset(table, 0, 4 * tableWords);
      tMapBegin(mapStart, mapEnd, table);
      r = tLoop(b + NM_CODE);
      // Results 1 to 3 ask for another pass in the same block; another value is the end of the
      // code. Each 1 lowers the short jump limit, so from 7 there are seven retries and the eighth
      // request is fatal.
      if (r == 1) {
        if (--tState.shortJumpLimit < 0) tProblem("Short jumps out of reach", nullptr, nullptr, "tmain", __LINE__);
        continue;
      }
      // The next pass translates the method as if it had no primitive.
      if (r == 2) {
        info.primitive = PrimNone;
        info.errorTemp = NoErrorTemp;
        continue;
      }
      if (r == 3) {
        // The depth reached by the pass now sets the frame size: 5 arguments and temporaries with
        // a depth of 9 give 14.
        uint32_t needed = least + tState.maxDepth;
        tState.frameSize = needed > 12 ? needed : 12;
        if (needed > 255) {
          // the extended header keeps the frame size in one byte
          tState.frameSize = 12;
          tState.refusedIndex = 1;
          info.primitive = PrimNone;
          info.errorTemp = NoErrorTemp;
        }
        continue;
      }
      break;
    }
    // Counts above these limits need 3 more bytes at the very end of the block, so the room must
    // be known before the map is closed.
    uint32_t ext = (info.numArgs > 3 || info.numTemps > 3 || tState.frameSize > 14) ? 3 : 0;
    // The map did not fit. The new block gets twice the map room, while the jump limit, frame size
    // and primitive settled so far stay as they are.
    if (!tMapEnd(ext)) {
      nmFree(block);
      mapEstimate *= 2;
      continue;
    }
    uint8_t *codeEnd = reinterpret_cast<uint8_t *>(r);
    if (codeEnd + ext > mapStart) {
      // Code that ran into the map area can be thrown away and retried, but code past the block's
      // end has already overwritten foreign memory, so this is fatal.
      if (codeEnd > b + block->usedSize) tProblem("Overran working area", nullptr, codeEnd, "tmain", 217);
      nmFree(block);
      codeEstimate *= 2;
      continue;
    }
    if (!info.block) tFillSendEntryOffsets();
    if (codeEnd < b + TEntryNoCheck + 2) codeEnd = tEmitPadding(codeEnd, b + TEntryNoCheck + 2);
    // The map moves directly behind the code, where finishBlock expects it; memmove allows the two
    // ranges to overlap.
    uint32_t mapLength = tMapLength();
    memmove(codeEnd, tMapBytes(), mapLength);
    block->flags = (block->flags & ~(NMArgsMask | NMTempsMask | NMFrameMask)) |
                   nmCountFlags(info.numArgs, info.numTemps, tState.frameSize);
    if (pcMapOut) {
      // The marker takes slot n, or n + 1 when slot n already holds an offset; the table has n + 2
      // words for this reason.
      uint32_t at = table[n] ? n + 1 : n;
      table[at] = cannotResumeEntry;
      uint32_t *copy = static_cast<uint32_t *>(malloc(4 * tableWords));
      if (!copy) { nmFree(block); return TranslateNoRoom; }
      memcpy(copy, table, 4 * tableWords);
      nmFree(block);
      *pcMapOut = copy;
      // Not an address: callers take results below 5 as failures, so 5 reports success without an
      // nMethod.
      return 5;
    }
    finishBlock(block, codeEnd, mapLength, ext);
    uint32_t kindFlags = 0;
    if (info.block) kindFlags |= NMFlagBlock;
    if (info.primitive >= 0) kindFlags |= NMFlagHasPrim;
    if (info.unwind) kindFlags |= NMFlagIsUnwind;
    if (info.handle) kindFlags |= NMFlagIsHandle;
    block->flags = (block->flags & 0xFFFFFF0Fu) | kindFlags;
    block->flags &= ~(NMFlagUnlinked | NMFlagPic | NMFlagHasNewRef);
    block->vmethod = method;
    block->selector = selector;
    block->link = 0;
    // Marks the block when its method, its selector or a reference in its map lies in new space.
    if ((isPointerOop(method) && isNewAddress(method)) || (isPointerOop(selector) && isNewAddress(selector)) || tMapHasNewRef()) block->flags |= NMFlagHasNewRef;
    codePatchHook();
    return tAddrOf(block);
  }
}

void tFreePCMap(uint32_t *table) { free(table); }

// Bytecode pcs count from 1, so pc 1 reads table[0]. Answers -1 for a pc without a native offset,
// and 0 when translation fails, except that pc n + 1 still gives cannotResumeEntry.
int32_t tBytecodeToNativePC(oop method, int32_t pc) {
  uint32_t *table = nullptr;
  uint32_t r = tTranslate(method, 0, &table);
  if (r < 5) {
    MethodInfo info;
    if (tCheckMethod(method, &info) && pc == (int32_t)tBytecodeCount(&info) + 1) return (int32_t)cannotResumeEntry;
    return 0;
  }
  int32_t n = (int32_t)tBytecodeCount(&tState.info);
  int32_t answer = -1;
  if (pc >= 1 && pc <= n + 1 && table[pc - 1]) answer = (int32_t)table[pc - 1];
  tFreePCMap(table);
  return answer;
}

int32_t tNativeToBytecodePC(oop method, int32_t offset) {
  MethodInfo info;
  if (!tCheckMethod(method, &info)) return 0;
  int32_t n = (int32_t)tBytecodeCount(&info);
  int32_t bodyPc = info.primitive >= 0 ? (int32_t)info.primitiveEnd + 1 : 1;
  NMethodHeader *registered = nmFindForMethod(method, 0);
  // An offset equal to the registered nMethod's map offset answers the body's pc without a
  // translation.
  if (registered && (uint32_t)offset == nmMapOffsetAt(registered) - tAddrOf(registered)) return bodyPc;
  uint32_t *table = nullptr;
  if (tTranslate(method, 0, &table) < 5) return offset == (int32_t)cannotResumeEntry ? n + 1 : 0;
  int32_t answer = -1;
  if (tState.info.primitive >= 0) {
    // The block is already freed here; its address serves only to turn the addresses left in
    // tState into offsets, so no other translation may come between.
    uint32_t block = tBlockAddress();
    if (tState.returnPoint >= 0 && offset == tState.returnPoint) answer = 4;
    else if (offset == (int32_t)table[0] || (tState.failAddr && offset == (int32_t)(tState.failAddr - block))) answer = 1;
    else if (offset == (int32_t)(tState.bodyEntry - block)) answer = bodyPc;
  }
  // Small offsets skip the search; offset 0 in particular would match the first empty entry.
  if (answer < 0 && offset >= 20) {
    for (int32_t i = 0; i <= n + 1; i++)
      if ((int32_t)table[i] == offset) { answer = i + 1; break; }
  }
  tFreePCMap(table);
  // A match in the extra slot n + 1 gives n + 2, which is cut back to n + 1, the pc just past the
  // last bytecode.
  return answer > n + 1 ? n + 1 : answer;
}

void tProblem(const char *message, const uint8_t *bytecodePointer, const uint8_t *codeEnd, const char *sourceFile,
              int line) {
  FILE *s = stderr;
  fprintf(s, "\nTranslator problem %s %d: %s\n", sourceFile, line, message);
  if (bytecodePointer) fprintf(s, "   vPC = %d\n", (int)(bytecodePointer - tState.info.bytecodes));
  tPrintMethod(s);
  if (codeEnd) tPrintListing(s, tBlockAddress() + NM_CODE, tAddrOf(codeEnd), tState.block);
  fflush(s);
  mmInternalError("tmain", 794);
}

void tPrintMethod(FILE *s) {
  const MethodInfo &info = tState.info;
  fprintf(s, "\n------ Translating 0x%lx", (unsigned long)info.method);
  oop sel = tState.selector;
  if (sel) {
    fprintf(s, "/0x%lx", (unsigned long)sel);
    // The text is printed only for a byte object, and its length comes from byteSize, so it needs
    // no terminating zero.
    if (isPointerOop(sel) && !hasPointers(headerOf(sel)))
      fprintf(s, " (%.*s)", (int)byteSize(headerOf(sel)), (const char *)bytesOf(headerOf(sel)));
  }
  if (tState.pcTable) fprintf(s, " [for PC mapping]");
  fprintf(s, " ------\nnumArgs=%d  numTemps=%d  frameSize=%d", info.numArgs, info.numTemps, (int)tState.frameSize);
  fprintf(s, "  bytes=0x%lx  ", (unsigned long)tAddrOf(info.bytecodes));
  fprintf(s, "\n%d literals:", (int)info.literalCount);
  for (uint32_t i = 0; i < info.literalCount; i++)
    fprintf(s, "%s0x%lx", i % 5 == 0 ? "\n  " : " ", (unsigned long)info.literals[i]);
  uint32_t n = tBytecodeCount(&info);
  fprintf(s, "\n%d bytes:", (int)n);
  for (uint32_t i = 0; i < n; i++)
    fprintf(s, "%s0x%s%x", i % 10 == 0 ? "\n  " : " ", info.bytecodes[i] < 16 ? "0" : "", info.bytecodes[i]);
  fprintf(s, "\n\n");
}

// The end is exclusive, and disDumpInstruction answers the next instruction's address, which
// drives the loop. With an nMethod the addresses print as offsets from its start, otherwise as
// absolute.
void tPrintListing(FILE *s, uint32_t from, uint32_t to, const NMethodHeader *nMethod) {
  while (from < to) {
    if (nMethod) fprintf(s, "nm@%03lx: ", (unsigned long)(from - tAddrOf(nMethod)));
    else fprintf(s, "_%lx: ", (unsigned long)from);
    from = disDumpInstruction(from, s, nullptr, nullptr);
    fputc('\n', s);
  }
}

void nmPrintCode(FILE *s, const NMethodHeader *nMethod, uint32_t options) {
  if (options & 1) nmPrint(nMethod, s);
  uint32_t block = tAddrOf(nMethod);
  tPrintListing(s, block + NM_CODE, nmCodeEnd(nMethod), nMethod);
  if ((options & 8) && (nMethod->flags & NMFlagHasPrim)) {
    NMethodHeader *m = const_cast<NMethodHeader *>(nMethod);
    fprintf(s, "Restart: 0x%06x\n", nmPrimRestartPoint(m) - block);
    uint32_t returnPoint = nmPrimReturnPoint(m);
    // A return point of 0 means there is none and prints as 0xFFFFFFFF rather than as a wrapped
    // difference.
    fprintf(s, "Return:  0x%06x\n", returnPoint ? returnPoint - block : 0xFFFFFFFFu);
  }
  if (options & 8) {
    fprintf(s, "PC map:\n");
    nmPrintMap(s, nMethod);
  }
}

void nmDisassemble(const NMethodHeader *nMethod, FILE *s, int withMap, int withOffsets) {
  uint32_t block = tAddrOf(nMethod);
  if (!nmIsNMethod(block)) {
    fprintf(s, "0x%lx is not an nmethod\n", (unsigned long)block);
    return;
  }
  tPrintListing(s, block + NM_CODE, nmCodeEnd(nMethod), withOffsets ? nMethod : nullptr);
  if (withMap) {
    fprintf(s, "PC map:\n");
    nmPrintMap(s, nMethod);
  }
}
