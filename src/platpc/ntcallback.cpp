/*
 * Lets C call into the image through small blocks of x86 code built at run time. A block passes
 * its stack pointer to a glue entry; the entry functions turn the arguments on the C stack into
 * objects by their type codes, send a message and convert the answer to the registers or hidden
 * structure the C caller expects. CallThunks send to one registered receiver, callback thunks to
 * the object behind a COM interface. A CallThunk entered on another thread waits on a block, into
 * which ntStoreArgument puts the answer. The list of live CallThunks decides what primitive 388
 * may free.
 */
#include "ntcallback.h"
#include <cstdlib>
#include <cstring>
#include "exCString.h"
#include "exCType.h"
#include "exCallOut.h"
#include "exCellHeap.h"
#include "exExit.h"
#include "exThapi.h"
#include "exMessage.h"
#include "exPrimUtil.h"
#include "exVariable.h"
#include "glue.h"
#include "hostThread.h"
#include "mmAllocate.h"
#include "mmRemember.h"
#include "mmSysOop.h"
#include "ntpump.h"
#include "prFloat.h"
#include "prIntegerConversion.h"
#include "tPrim.h"
#include "vmInterrupt.h"
#include "vmPrimitive.h"
#include "vmStack.h"
#include "mmIndexed.h"

int thunksExist;

// The CallThunks alive, for primitive 388.
static uint32_t *liveThunks;
static uint32_t liveThunkCount, liveThunkCapacity;

// ntMakeCallThunk fills in the thunk's address at offset 4, the glue's at 12 and the return at 21,
// so any change of an instruction's length must be followed there. eax takes esp before the pushes
// and so points at the C return address, with the arguments 4 bytes above.
static const uint8_t callThunkTemplate[CallThunkCodeBytes] = {
    0x8B, 0xC4,                    // mov eax, esp
    0x50,                          // push eax
    0x68, 0, 0, 0, 0,              // push thunk
    0x90, 0x90, 0x90,              //
    0xB8, 0, 0, 0, 0,              // mov eax, glueCallThunkEntry
    0xFF, 0xD0,                    // call eax
    0x83, 0xC4, 0x08,              // add esp, 8
    0xC3, 0x00, 0x00,              // ret, or ret k
};

// The glue's address goes in at offset 3 and the return at 13. ntCallbackEntry depends on the call
// ending at offset 10, since it finds the thunk from that return address.
static const uint8_t callbackThunkTemplate[CallbackThunkCodeBytes] = {
    0x8B, 0xD4,                    // mov edx, esp
    0xB8, 0, 0, 0, 0,              // mov eax, glueCallbackEntry
    0x52,                          // push edx
    0xFF, 0xD0,                    // call eax
    0x83, 0xC4, 0x04,              // add esp, 4
    0xC2, 0x00, 0x00,              // ret k
};

static uint32_t word(const uint8_t *p) {
  uint32_t w;
  memcpy(&w, p, 4);
  return w;
}
static void setWord(uint8_t *p, uint32_t w) { memcpy(p, &w, 4); }
static uint32_t round4(uint32_t n) { return (n + 3) & ~3u; }

// The bytes an argument takes on the C stack; 0 for a code no call-in takes.
static uint32_t stackBytes(uint32_t code, uint32_t size) {
  // The stack holds whole 4-byte slots: a one-byte value takes 4 bytes and a structure of 10 takes
  // 12. A structure of size 0 gives 0, which ntMakeCallThunk refuses like an unknown code.
  switch (code) {
  case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8:
  case 11: case 12: case 13: case 15: case 16: case 19: case 20: case 21: case 22:
  case 26: case 27: case 28: case 29: return 4;
  case 9: case 10: case 24: case 25: case 30: return 8;
  case CTypeStruct: return round4(size);
  default: return 0;
  }
}

// Whether a call-in can answer its C caller in the form of this result code.
static bool answerableResult(uint32_t code) {
  return code <= CTypeLastResult && code != CTypeNone14 && code != CTypeNone23;
}

// Writes ret, or ret k with k as two bytes, low one first: popping 12 gives C2 0C 00.
static void writeReturn(uint8_t *at, bool pops, uint32_t k) {
  if (!pops) {
    at[0] = 0xC3;
    at[1] = 0;
    return;
  }
  at[0] = 0xC2;
  at[1] = (uint8_t)k;
  at[2] = (uint8_t)(k >> 8);
}

static bool rememberThunk(uint32_t address) {
  if (liveThunkCount == liveThunkCapacity) {
    uint32_t capacity = liveThunkCapacity ? 2 * liveThunkCapacity : 64;
    uint32_t *grown = static_cast<uint32_t *>(realloc(liveThunks, capacity * sizeof *grown));
    if (!grown) return false;
    liveThunks = grown;
    liveThunkCapacity = capacity;
  }
  liveThunks[liveThunkCount++] = address;
  return true;
}

bool ntIsLiveThunk(uint32_t address) {
  for (uint32_t i = 0; i < liveThunkCount; i++)
    if (liveThunks[i] == address) return true;
  return false;
}

// Answers null for refused flags or codes as well as for lack of memory. Two sums are kept: k, the
// stack bytes with padding, serves the return instruction, and total, the declared sizes, serves
// the argument copy. A one-byte and an eight-byte argument give k = 12 and total = 9.
uint8_t *ntMakeCallThunk(uint32_t flags, uint32_t n, uint32_t resultCode, uint32_t resultSize, const uint8_t *codes,
                         const uint32_t *sizes) {
  if ((flags & MakeThunkRefused) || !answerableResult(resultCode) || n > 255) return nullptr;
  uint32_t k = 0, total = 0;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t c = codes[i];
    uint32_t bytes = c > CTypeLastArgument || c == CTypeNone14 || c == CTypeVoid || c == CTypeNone23
                         ? 0 : stackBytes(c, sizes[i]);
    if (!bytes) return nullptr;
    k += bytes;
    total += sizes[i];
  }
  uint8_t *t = static_cast<uint8_t *>(execHeapAlloc(callThunkBlockBytes(n)));
  if (!t) return nullptr;
  if (!rememberThunk((uint32_t)(uintptr_t)t)) {
    execHeapFree(t);
    return nullptr;
  }
  memset(t, 0, callThunkBlockBytes(n));
  memcpy(t, callThunkTemplate, sizeof callThunkTemplate);
  setWord(t + 4, (uint32_t)(uintptr_t)t);
  setWord(t + 12, (uint32_t)(uintptr_t)glueCallThunkEntry);
  // A structure result's hidden pointer is the callee's to pop.
  bool hidden = resultCode == CTypeStruct;
  // With callee pops, 12 argument bytes and a hidden pointer end in ret 16; without it a hidden
  // pointer still needs ret 4, and otherwise a plain ret is written.
  if (flags & MakeThunkCalleePops) writeReturn(t + 21, true, k + (hidden ? 4 : 0));
  else writeReturn(t + 21, hidden, 4);
  setWord(t + CallThunkArgBytes, total);
  setWord(t + CallThunkArgCount, n);
  setWord(t + CallThunkResultSize, resultSize);
  t[CallThunkResultCode] = (uint8_t)resultCode;
  if (n) memcpy(t + CallThunkArgCodes, codes, n);   // no codes at all for a thunk without arguments
  for (uint32_t i = 0; i < n; i++) setWord(t + callThunkSizesOffset(n) + 4 * i, sizes[i]);
  thunksExist = 1;
  return t;
}

// The last entry fills the gap, so the list has no fixed order. C must have given up the address,
// as a later call through it would run freed memory.
void ntFreeThunk(uint8_t *thunk) {
  uint32_t a = (uint32_t)(uintptr_t)thunk;
  for (uint32_t i = 0; i < liveThunkCount; i++)
    if (liveThunks[i] == a) liveThunks[i] = liveThunks[--liveThunkCount];
  execHeapFree(thunk);
}

// Information words of a CallbackThunk code: 2 for pointers, 3 for structures.
static uint32_t infoWords(uint32_t code, bool argument) {
  switch (code) {
  case 11: case 12: case 13: case 19: case 20: case 21: case 22: return 2;
  case 16: return argument ? 2 : 0;
  case CTypeStruct: return 3;
  default: return 0;
  }
}

// Answers 0 for a descriptor that cannot be used. The layout is selector and count (4 bytes each),
// the result code, the argument codes, padding to 4, then the information words: three arguments
// of which one is a pointer, with an integer result, take round4(12) + 4 * 2 = 20 bytes.
uint32_t ntCallbackDescriptorBytes(uint32_t n, uint32_t resultCode, const uint8_t *codes) {
  if (!answerableResult(resultCode)) return 0;
  uint32_t words = infoWords(resultCode, false);
  for (uint32_t i = 0; i < n; i++) {
    // The size of a structure argument is known only from its information words.
    if (codes[i] > CTypeLastArgument || !stackBytes(codes[i], 4)) return 0;
    words += infoWords(codes[i], true);
  }
  return round4(9 + n) + 4 * words;
}

// Walks a CallbackThunk descriptor: the information words of the result
// and of each argument.
struct CallbackDescriptor {
  uint32_t selector, n, resultCode;
  const uint8_t *codes;
  const uint32_t *info;   // the result's, then each argument's
};

static CallbackDescriptor readDescriptor(const uint8_t *d) {
  CallbackDescriptor c;
  c.selector = word(d);
  c.n = word(d + 4);
  c.resultCode = d[8];
  c.codes = d + 9;
  c.info = reinterpret_cast<const uint32_t *>(d + round4(9 + c.n));
  return c;
}

// The argument bytes on the C stack, structure sizes taken from the information words.
static uint32_t callbackArgumentBytes(const CallbackDescriptor &c) {
  const uint32_t *info = c.info + infoWords(c.resultCode, false);
  uint32_t k = 0;
  for (uint32_t i = 0; i < c.n; i++) {
    k += stackBytes(c.codes[i], c.codes[i] == CTypeStruct ? info[2] : 4);
    info += infoWords(c.codes[i], true);
  }
  return k;
}

// Writes just the code. ntCallbackEntry looks for the descriptor directly behind the code bytes,
// so the caller has to have it there before C can use the thunk.
int ntMakeCallbackThunk(uint8_t *code, uint32_t flags, const uint8_t *descriptor) {
  CallbackDescriptor c = readDescriptor(descriptor);
  if (!ntCallbackDescriptorBytes(c.n, c.resultCode, c.codes)) return 0;
  memcpy(code, callbackThunkTemplate, sizeof callbackThunkTemplate);
  setWord(code + 3, (uint32_t)(uintptr_t)glueCallbackEntry);
  bool hidden = c.resultCode == CTypeStruct;
  uint32_t k = (flags & ComCalleePops) ? callbackArgumentBytes(c) : 0;
  // The ret k form is used even for k = 0, which pops nothing; a hidden pointer adds its 4 bytes
  // whatever the flags say.
  writeReturn(code + 13, true, k + (hidden ? 4 : 0));
  thunksExist = 1;
  return 1;
}

// The declared size an argument code must have in a CallThunk; 0 for any size.
static uint32_t declaredSize(uint32_t code) {
  switch (code) {
  case 0: case 1: case 26: return 1;
  case 2: case 3: case 11: case 20: case 27: return 2;
  case 4: case 5: case 6: case 7: case 8: case 12: case 13: case 15: case 16: case 19: case 21: case 22:
  case 28: case 29: return 4;
  case 9: case 24: case 25: case 30: return 8;
  default: return 0;
  }
}

// Packs the arguments without the stack's padding: a one-byte value followed by a four-byte one is
// read at 0 and 4 and written at 0 and 1. Answers nil if the object cannot be made or a size does
// not fit its code.
oop ntCopyCallArguments(uint32_t args, const uint8_t *thunk) {
  uint32_t n = word(thunk + CallThunkArgCount);
  oop bytes = instantiateClassSize(sysOops[SysOopCDataClass], (int32_t)word(thunk + CallThunkArgBytes));
  if (!bytes) return nilObject();
  uint8_t *out = bytesOf(headerOf(bytes));
  const uint8_t *in = reinterpret_cast<const uint8_t *>((uintptr_t)args);
  for (uint32_t i = 0; i < n; i++) {
    uint32_t code = thunk[CallThunkArgCodes + i];
    uint32_t size = word(thunk + callThunkSizesOffset(n) + 4 * i);
    uint32_t want = declaredSize(code);
    // A structure may have any size; any other code must have a declared size and match it.
    if (code == CTypeStruct ? false : want == 0 || size != want) return nilObject();
    memcpy(out, in, size);
    out += size;
    in += code == CTypeStruct ? round4(size) : size < 4 ? 4 : size;
  }
  return bytes;
}

// ---- Answers to the C caller.

static bool isFloatCode(uint32_t code) { return code == 8 || code == 9 || code == 10; }

// A call-in that could not be run answers in its result's form: -1.0, -1
// in edx:eax, a zeroed structure of the declared size through the hidden
// pointer; a COM entry E_FAIL for an integer result.
static int failedAnswer(uint32_t code, uint32_t hidden, uint32_t size, bool com, CallInResult *out) {
  // In this function and convertAnswer a return of 1 says the result is the double in out->value,
  // 0 that it is in eax and edx.
  out->eax = out->edx = 0xFFFFFFFF;
  if (isFloatCode(code)) {
    out->value = -1.0;
    return 1;
  }
  if (code == CTypeStruct) {
    if (hidden) memset(reinterpret_cast<void *>((uintptr_t)hidden), 0, size);
    out->eax = hidden;
    out->edx = 0;
    return 0;
  }
  if (com) out->eax = E_FAIL_RESULT;
  return 0;
}


static oop callOutClass(int which) {
  int32_t i = callOutClassIndexes[which];
  return i >= 0 && (uint32_t)i < sysOopSize() ? sysOops[i] : nilObject();
}

static bool isPointerClassInstance(oop o) {
  return hasPointers(headerOf(o)) && slotCount(headerOf(o)) >= 1 &&
         inheritsFromAnyOf4(classOf(o), callOutClass(2), callOutClass(1), callOutClass(3), callOutClass(4));
}

// An immediate's value, or a C integer of 4 bytes; false for anything else.
static bool wordOf(oop o, uint32_t *out) {
  if (isSmallInteger(o)) {
    *out = (uint32_t)smallIntegerValue(o);
    return true;
  }
  if (isCharacter(o)) {
    *out = characterValue(o);
    return true;
  }
  return oopToCInteger(out, o, 1, 4) != 0;
}

// The order matters: strings are converted to C strings before the general byte case, and a byte
// object that reads as an integer is taken as a value before its data address is used. An object
// of no usable kind gives a null pointer.
static uint32_t pointerAnswer(oop answer) {
  uint32_t w = 0;
  if (isImmediate(answer)) return wordOf(answer, &w) ? w : 0;
  if (isByteObject(answer)) {
    oop k = classOf(answer);
    if (inheritsFromAnyOf3(k, sysOops[SysOopByteStringClass], sysOops[stringClassIndex],
                           sysOops[SysOopTwoByteStringClass]))
      return stringToCString(answer);
    // A LargeInteger of up to 4 bytes is a value, as in call-outs.
    if (oopToCInteger(&w, answer, 1, 4)) return w;
    return headerOf(answer)->dataPtr;
  }
  if (isPointerClassInstance(answer) && wordOf(slotsOf(headerOf(answer))[0], &w)) return w;
  return 0;
}

// The structure's bytes, copied to the hidden pointer at the declared
// size: a shorter answer is zero-filled, a longer one cut.
static void structureAnswer(oop answer, uint32_t hidden, uint32_t size) {
  uint8_t *to = reinterpret_cast<uint8_t *>((uintptr_t)hidden);
  memset(to, 0, size);
  if (isImmediate(answer)) return;
  oop bytes = answer;
  oop k = callOutClass(0);
  if (k != nilObject() && isKindOf(answer, k) && slotCount(headerOf(answer)) >= 1) bytes = slotsOf(headerOf(answer))[0];
  if (!isByteObject(bytes)) return;
  uint32_t n = byteSize(headerOf(bytes));
  memcpy(to, bytesOf(headerOf(bytes)), n < size ? n : size);
}

static bool floatingAnswer(oop answer, double *out) {
  if (isSmallInteger(answer)) {
    *out = smallIntegerValue(answer);
    return true;
  }
  if (!isByteObject(answer)) return false;
  oop k = classOf(answer);
  // The class must match exactly, and the size is checked before the bytes are read; an instance
  // of a subclass ends as 0.0 in convertAnswer.
  if (k == sysOops[SysOopFloatClass] && byteSize(headerOf(answer)) >= 4) {
    float f;
    memcpy(&f, bytesOf(headerOf(answer)), 4);
    *out = f;
    return true;
  }
  if (k == sysOops[SysOopDoubleClass] && byteSize(headerOf(answer)) >= 8) {
    *out = fetchDouble(answer);
    return true;
  }
  return false;
}

static int convertAnswer(oop answer, uint32_t code, uint32_t hidden, uint32_t size, CallInResult *out) {
  out->eax = out->edx = 0;
  if (isFloatCode(code)) {
    if (!floatingAnswer(answer, &out->value)) out->value = 0.0;
    return 1;
  }
  switch (code) {
  case 11: case 12: case 13: case 16: case 19: case 20: case 21: case 22: out->eax = pointerAnswer(answer); break;
  case CTypeStruct:
    structureAnswer(answer, hidden, size);
    out->eax = hidden;
    break;
  case CTypeVoid: break;
  case 24: case 25: {
    uint64_t v;
    // The value is sign-extended to 64 bits and split: -2 leaves 0xFFFFFFFE in eax and 0xFFFFFFFF
    // in edx. An answer that does not convert gives all ones.
    if (isSmallInteger(answer)) v = (uint64_t)(int64_t)smallIntegerValue(answer);
    else if (isCharacter(answer)) v = characterValue(answer);
    else if (!oopToCInteger(&v, answer, code == 25, 8)) v = ~0ull;
    out->eax = (uint32_t)v;
    out->edx = (uint32_t)(v >> 32);
    break;
  }
  // Just the true object counts; anything else, even a nonzero integer, gives 0.
  case 26: case 27: case 28: case 29: case 30: out->eax = answer == trueObject(); break;
  default:
    // Neither an immediate nor an integer C can take: 0.
    if (!wordOf(answer, &out->eax)) out->eax = 0;
    break;
  }
  return 0;
}

// A call on another thread: the pool has the engine thread run it while
// this thread waits; the answer comes back in the block.
static int callThunkOffEngine(const uint8_t *thunk, uint32_t sp, uint32_t code, uint32_t hidden, uint32_t size,
                              CallInResult *out) {
  uint32_t args = word(thunk + CallThunkArgBytes);
  // The block holds the arguments going in and the result coming back in the same place, so the
  // larger of the two counts. With 40 bytes added it is rounded up to a multiple of 128: 100 gives
  // 267 & ~127 = 256.
  uint32_t capacity = ((args > size ? args : size) + 0xA7) & ~0x7Fu;
  ThreadedCallBlock *block = static_cast<ThreadedCallBlock *>(calloc(1, capacity));
  if (!block) return failedAnswer(code, hidden, size, false, out);
  block->capacity = capacity;
  if (!thapiAttachForeignThread((uint32_t)(uintptr_t)thunk, &block, sp)) {
    free(block);
    return failedAnswer(code, hidden, size, false, out);
  }
  const uint8_t *answer = block->arguments;
  int floating = 0;
  out->eax = word(answer);
  out->edx = word(answer + 4);
  // A float result lies in the block as 4 bytes, the other floating codes as 8; ntStoreArgument
  // writes them in that form.
  if (code == CTypeFloat) {
    float f;
    memcpy(&f, answer, 4);
    out->value = f;
    floating = 1;
  } else if (isFloatCode(code)) {
    memcpy(&out->value, answer, 8);
    floating = 1;
  } else if (code == CTypeStruct) {
    memcpy(reinterpret_cast<void *>((uintptr_t)hidden), answer, size);
    out->eax = hidden;
    out->edx = 0;
  }
  free(block);
  return floating;
}

// The arguments of the call the record's thread waits in.
static uint32_t waitingArguments(const tinfo *t, const uint8_t *thunk) {
  // callInStack points at the return address; a structure result puts its hidden pointer before
  // the arguments.
  return t->callInStack + (thunk[CallThunkResultCode] == CTypeStruct ? 8 : 4);
}

// Fills out with the thunk's address and the argument bytes. Answers 0 when the address cannot be
// made an integer; arguments that cannot be copied are nil and the call goes on.
int ntDescribeCall(tinfo *t, oop *out) {
  const uint8_t *thunk = reinterpret_cast<const uint8_t *>((uintptr_t)t->callInThunk);
  out[0] = uint64ToInteger(t->callInThunk, 0);
  if (!out[0]) return 0;
  out[1] = ntCopyCallArguments(waitingArguments(t, thunk), thunk);
  return 1;
}

// Runs on the engine's side of a call from another thread and leaves the result where
// callThunkOffEngine reads it, so the two must agree on the layout.
void ntStoreArgument(tinfo *t, oop answer) {
  const uint8_t *thunk = reinterpret_cast<const uint8_t *>((uintptr_t)t->callInThunk);
  uint32_t code = thunk[CallThunkResultCode], size = word(thunk + CallThunkResultSize);
  uint8_t *to = t->block->arguments;
  CallInResult r;
  // A structure goes straight into the block; the waiting thread copies it to its caller.
  convertAnswer(answer, code, (uint32_t)(uintptr_t)to, size, &r);
  if (code == CTypeStruct) return;
  // An integer answer C cannot take is -1 to the waiting thread.
  uint32_t ignored;
  if ((code <= 7 || code == 15 || (code >= 31 && code <= 33)) && !wordOf(answer, &ignored)) r.eax = r.edx = ~0u;
  if (code == CTypeFloat) {
    float f = (float)r.value;
    memcpy(to, &f, 4);
  } else if (isFloatCode(code)) {
    memcpy(to, &r.value, 8);
  } else {
    memcpy(to, &r.eax, 4);
    memcpy(to + 4, &r.edx, 4);
  }
}

// sp points at the C return address, so the arguments start 4 bytes above, or 8 when a hidden
// pointer comes first.
extern "C" int ntCallThunkEntry(uint32_t thunkAddress, uint32_t sp, CallInResult *out) {
  const uint8_t *thunk = reinterpret_cast<const uint8_t *>((uintptr_t)thunkAddress);
  uint32_t code = thunk[CallThunkResultCode], size = word(thunk + CallThunkResultSize);
  uint32_t hidden = code == CTypeStruct ? memWord(sp + 4) : 0;
  if (callbackReceiverIndex < 0) return failedAnswer(code, hidden, size, false, out);
  // The message send below must run on the engine thread; any other thread hands the call over and
  // waits.
  if (GetCurrentThreadId() != engineThreadId) return callThunkOffEngine(thunk, sp, code, hidden, size, out);
  oop nil = nilObject();
  oop d = uint64ToInteger(thunkAddress, 0), args = nil;
  if (d) args = ntCopyCallArguments(sp + (hidden ? 8 : 4), thunk);
  else d = nil;
  oop answer = sendMessage2Arguments(sysOops[callbackReceiverIndex], sysOops[callbackSelectorIndex], d, args,
                                     nullptr, 0);
  if (!answer) return failedAnswer(code, hidden, size, false, out);
  return convertAnswer(answer, code, hidden, size, out);
}

// The object of a COM entry's argument, or 0.
static oop comArgument(uint32_t code, const uint8_t *at, const uint32_t *info) {
  uint32_t w = word(at);
  oop slot0 = 0;
  switch (code) {
  // For a narrow code just the low bytes of the stack slot count: 0xFF in the low byte is -1 for
  // code 0 and 255 for code 1.
  case 0: return smallIntegerOop((int8_t)w);
  case 1: return smallIntegerOop((uint8_t)w);
  case 2: return smallIntegerOop((int16_t)w);
  case 3: return smallIntegerOop((uint16_t)w);
  case 4: case 6: return int64ToInteger(w, (int32_t)w < 0 ? 0xFFFFFFFF : 0);
  case 5: case 7: return uint64ToInteger(w, 0);
  case 8: {
    oop f = allocateObject(sysOops[SysOopFloatClass], 0, 4, FlagIsImmutable, FillNone);
    if (f) memcpy(bytesOf(headerOf(f)), at, 4);
    return f;
  }
  case 9: {
    oop f = allocateObject(sysOops[SysOopDoubleClass], 0, 8, FlagIsImmutable, FillNone);
    if (f) memcpy(bytesOf(headerOf(f)), at, 8);
    return f;
  }
  // Sign-extended and then taken as unsigned: 0x8000 becomes 0xFFFF8000.
  case 11: case 20: slot0 = uint64ToInteger((uint32_t)(int32_t)(int16_t)w, 0); break;
  case 12: case 13: case 16: case 19: case 21: case 22: slot0 = uint64ToInteger(w, 0); break;
  // This code passes the word through as an object reference, with no conversion.
  case 15: return w;
  case CTypeStruct: {
    slot0 = instantiateClassSize(sysOops[SysOopCDataClass], (int32_t)info[2]);
    if (slot0) memcpy(bytesOf(headerOf(slot0)), at, info[2]);
    break;
  }
  case 24: return int64ToInteger(w, word(at + 4));
  case 25: return uint64ToInteger(w, word(at + 4));
  case 26: return booleanObject((w & 0xFF) != 0);
  case 27: return booleanObject((w & 0xFFFF) != 0);
  case 28: case 29: return booleanObject(w != 0);
  case 30: return booleanObject((w | word(at + 4)) != 0);
  default: return 0;
  }
  // For pointers and structures the first two information words are handles: one names the class
  // to instantiate, the other the object for its second slot. The class is checked to have pointer
  // slots and at least two named ones, as two are written below.
  oop klass = handleTableAt(info[0]);
  if (!slot0 || !isPointerOop(klass) || klass == nilObject() || classKind(klass) != 1 ||
      !formatHasPointers(classFormatOf(klass)) || formatNamedSlots(classFormatOf(klass)) < 2)
    return 0;
  oop o = instantiateClass(klass);
  if (!o) return 0;
  oop slot1 = handleTableAt(info[1]);
  slotsOf(headerOf(o))[0] = slot0;
  storeCheck(o, slot0);
  slotsOf(headerOf(o))[1] = slot1;
  storeCheck(o, slot1);
  return o;
}

extern "C" int ntCallbackEntry(uint32_t sp, CallInResult *out) {
  // sp is the stack pointer at entry; the push of edx is at sp - 4 and the return address of the
  // call at sp - 8. That address is offset 10 of the thunk, so subtracting 10 gives its start.
  const uint8_t *thunk = reinterpret_cast<const uint8_t *>((uintptr_t)(memWord(sp - 8) - 10));
  CallbackDescriptor c = readDescriptor(thunk + CallbackThunkCodeBytes);
  bool hidden = c.resultCode == CTypeStruct;
  uint32_t hiddenPointer = hidden ? memWord(sp + 4) : 0;
  uint32_t size = hidden ? c.info[2] : 0;
  uint32_t args = sp + (hidden ? 8 : 4);
  oop array = instantiateClassSize(sysOops[SysOopArrayClass], (int32_t)c.n);
  // Without arguments there is no interface pointer to find the receiver by, so the call fails.
  if (!array || c.n == 0) return failedAnswer(c.resultCode, hiddenPointer, size, true, out);
  // The first argument is the interface pointer, and the word 4 bytes into what it points at is
  // the receiver's handle.
  uint32_t interface = memWord(args);
  oop receiver = handleTableAt(memWord(interface + 4));
  const uint32_t *info = c.info + infoWords(c.resultCode, false);
  const uint8_t *at = reinterpret_cast<const uint8_t *>((uintptr_t)args);
  for (uint32_t i = 0; i < c.n; i++) {
    uint32_t code = c.codes[i];
    oop a = comArgument(code, at, info);
    if (!a) return failedAnswer(c.resultCode, hiddenPointer, size, true, out);
    slotsOf(headerOf(array))[i] = a;
    storeCheck(array, a);
    at += stackBytes(code, code == CTypeStruct ? info[2] : 4);
    info += infoWords(code, true);
  }
  oop answer = sendMessageFromC(receiver, handleTableAt(c.selector), array, nullptr, 0);
  if (!answer) return failedAnswer(c.resultCode, hiddenPointer, size, true, out);
  return convertAnswer(answer, c.resultCode, hiddenPointer, size, out);
}

// ---- Primitives.

static uint32_t fail(int index, uint32_t nArgs) { return primFailCode(primitiveError(index), nArgs); }

static bool integerOf(oop o, uint32_t *out) {
  if (isSmallInteger(o)) {
    *out = (uint32_t)smallIntegerValue(o);
    return true;
  }
  return oopToCInteger(out, o, 1, 4) != 0;
}

static bool isArray(oop o) { return isPointerOop(o) && classOf(o) == sysOops[SysOopArrayClass]; }

static uint32_t primMakeCallThunk(oop receiver, oop flags, oop resultCode, oop resultSize, oop codes, oop sizes) {
  (void)receiver;
  uint32_t f, code, size;
  if (!integerOf(flags, &f) || !integerOf(resultCode, &code) || !integerOf(resultSize, &size) || !isArray(codes) ||
      !isArray(sizes))
    return fail(PrimErrBadArgument, 5);
  uint32_t n = slotCount(headerOf(sizes));
  if (n >= 256 || slotCount(headerOf(codes)) < n) return fail(PrimErrBadArgument, 5);
  uint8_t c[256];
  uint32_t s[256];
  for (uint32_t i = 0; i < n; i++) {
    uint32_t v;
    if (!integerOf(slotsOf(headerOf(codes))[i], &v) || !integerOf(slotsOf(headerOf(sizes))[i], &s[i]))
      return fail(PrimErrBadArgument, 5);
    // Large codes are held at 255, because cutting to a byte would turn 260 into the valid code 4.
    c[i] = v > 255 ? 255 : (uint8_t)v;
  }
  uint8_t *thunk = ntMakeCallThunk(f, n, code, size, c, s);
  if (!thunk) return fail(PrimErrNoHostMemory, 5);
  oop answer = uint64ToInteger((uint32_t)(uintptr_t)thunk, 0);
  // Without the integer the image could not free the thunk, so it is freed here.
  if (!answer) {
    ntFreeThunk(thunk);
    return fail(PrimErrNoMemory, 5);
  }
  return answer;
}

// Clears the signals and then lets pending interrupts be polled; the answer is nil either way.
static uint32_t primServePump(oop receiver) {
  (void)receiver;
  ntClearPumpSignals();
  oop nil = nilObject();
  return vmInterruptsPending() ? primSetResultAndPoll(nil) : nil;
}

static uint32_t primFreeCallThunk(oop receiver, oop address, oop second) {
  uint32_t a, ignored;
  // Only a thunk of 386 that is still alive: anything else would free memory the heap never gave.
  if (!integerOf(address, &a) || a == 0 || !integerOf(second, &ignored) || !ntIsLiveThunk(a))
    return fail(PrimErrBadArgument, 2);
  ntFreeThunk(reinterpret_cast<uint8_t *>((uintptr_t)a));
  return receiver;
}

void registerCallbackPrimitives() {
  // The counts leave out the receiver and, where a primitive can fail, match the ones passed to
  // fail.
  tPrimDefine(386, (const void *)primMakeCallThunk, 5);
  tPrimDefine(387, (const void *)primServePump, 0);
  tPrimDefine(388, (const void *)primFreeCallThunk, 2);
}
