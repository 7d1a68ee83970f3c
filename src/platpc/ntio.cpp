/*
 * Carries out the channel primitives on Windows file handles and keeps the table of live
 * descriptors they depend on. A primitive takes the handle object from the channel's slot 1, finds
 * the descriptor whose word it holds, and works on that descriptor's OS handle. Results pass
 * through succeed, failWith or failOs, which also record the outcome in slot 0; primOsHandle and
 * primStandardHandle leave that slot alone. A descriptor has to be in the live table before a
 * handle object can be made for it, and leaves the table when it is freed, after which its word
 * finds nothing.
 */
#include "ntio.h"
#include <cstdlib>
#include <cstring>
#include "exPrimUtil.h"
#include "hostClock.h"
#include "hostConsole.h"
#include "hostError.h"
#include "hostFile.h"
#include "hostThread.h"
#include "mmAllocate.h"
#include "mmRemember.h"
#include "mmSysOop.h"
#include "ntsock.h"
#include "prIntegerConversion.h"
#include "tPrim.h"
#include "vmPrimitive.h"

int32_t ioHandleClassIndex = -1;

static HANDLE handleOf(IoDescriptor *d) { return (HANDLE)(uintptr_t)d->handle; }

// Sets *transferred only on success and *error only on failure. At the end of a file ReadFile
// succeeds with 0 bytes, so the caller sees a count of 0 and not an error.
static int fileRead(IoDescriptor *d, void *buffer, uint32_t count, uint32_t *transferred, uint32_t *error) {
  DWORD done = 0;
  if (!ReadFile(handleOf(d), buffer, count, &done, nullptr)) {
    *error = GetLastError();
    return 0;
  }
  *transferred = done;
  return 1;
}

static int fileWrite(IoDescriptor *d, void *buffer, uint32_t count, uint32_t *transferred, uint32_t *error) {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  DWORD done = 0;
  // A failed move to the end skips the write, so an append channel doesn't write at some other
  // position.
  if ((d->append && !SetFilePointerEx(handleOf(d), zero, nullptr, FILE_END)) ||
      !WriteFile(handleOf(d), buffer, count, &done, nullptr)) {
    *error = GetLastError();
    return 0;
  }
  *transferred = done;
  return 1;
}

// A file has nothing to report.
static int fileControl(IoDescriptor *d, uint32_t *value, uint32_t *error) { return 0; }

// The word a handle object holds names its descriptor.  Words come from a
// range whose base differs from start to start, in steps of 4, each handed
// out once in the process: a copy of a closed channel's handle object names
// a retired word, and one a snapshot kept from an earlier start names a
// word of another range, so neither reaches a descriptor opened later.
// Only the live descriptors' words are taken.
namespace {
struct LiveDescriptor {
  IoDescriptor *descriptor;
  uint32_t word;
};
}
// The first liveCount entries are in use, in no particular order, since freeing moves the last one
// into the gap.
static LiveDescriptor *liveDescriptors;
static uint32_t liveCount, liveCapacity;
// A wordsHandedOut of 0 also tells newWord that the base has still to be chosen.
static uint32_t wordBase, wordsHandedOut;
// 2^30 words in steps of 4 span the 32-bit range exactly once, so the sum in newWord may wrap
// without repeating a word.
static const uint32_t WordRange = 1u << 30;

// The base mixes the clock and the process id: each start gets its own.
static uint32_t startBase() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  uint64_t mix = ((uint64_t)now.QuadPart ^ ((uint64_t)GetCurrentProcessId() << 32)) * 0x9E3779B97F4A7C15ull;
  // The upper half of the product is taken because bits from the whole lower half of the mix carry
  // into it.
  return (uint32_t)(mix >> 32);
}

// The next unused word, never 0 (a closed handle); false when the range is spent.
static bool newWord(uint32_t *word) {
  if (wordsHandedOut == 0) wordBase = startBase();
  // The loop passes over 0: from base 0xFFFFFFF8 the words run 0xFFFFFFF8, 0xFFFFFFFC, then 4.
  do {
    if (wordsHandedOut == WordRange) return false;
    *word = wordBase + 4 * wordsHandedOut++;
  } while (*word == 0);
  return true;
}

// Room is made before a word is drawn, so a failed realloc uses up no word and leaves the old
// table valid. Capacity goes 16, 32, 64 and so on.
static bool addLive(IoDescriptor *d) {
  if (liveCount == liveCapacity) {
    uint32_t capacity = liveCapacity ? 2 * liveCapacity : 16;
    LiveDescriptor *grown = (LiveDescriptor *)realloc(liveDescriptors, capacity * sizeof *grown);
    if (!grown) return false;
    liveDescriptors = grown;
    liveCapacity = capacity;
  }
  uint32_t word;
  if (!newWord(&word)) return false;
  liveDescriptors[liveCount++] = {d, word};
  return true;
}

// The answer points into the table and holds only until the next addLive or ntIoFreeDescriptor,
// which may move entries.
static LiveDescriptor *liveEntryOf(const IoDescriptor *d) {
  for (uint32_t i = 0; i < liveCount; i++)
    if (liveDescriptors[i].descriptor == d) return &liveDescriptors[i];
  return nullptr;
}

IoDescriptor *ntIoNewDescriptor(int kind, uint32_t *error) {
  // Socket channels arrive with the socket layer.
  if (kind != IoKindFile) return nullptr;
  IoDescriptor *d = (IoDescriptor *)calloc(1, sizeof(IoDescriptor));
  if (!d || !addLive(d)) {
    // Serves both failures, as free does nothing with null.
    free(d);
    *error = IoErrorNoMemory;
    return nullptr;
  }
  d->kind = IoKindFile;
  d->read = fileRead;
  d->write = fileWrite;
  d->control = fileControl;
  // The zero left by calloc would name a semaphore slot, so none has to be written as -1.
  d->readSemaphore = d->writeSemaphore = -1;
  return d;
}

// Releases the table entry and the memory but not the OS handle, which the caller must save
// beforehand if it still has to close it.
void ntIoFreeDescriptor(IoDescriptor *d) {
  LiveDescriptor *e = liveEntryOf(d);
  // The last entry fills the gap; when the freed entry is itself the last, it is only copied onto
  // itself.
  if (e) *e = liveDescriptors[--liveCount];
  free(d);
}

// Reads the first four bytes of a byte object and compares them with live words only. The word is
// never used as an address, so stale or made-up bytes lead to null or to a descriptor that is
// still live.
IoDescriptor *ntIoDescriptorOf(oop handleObject) {
  if (!isPointerOop(handleObject) || hasPointers(headerOf(handleObject)) || byteSize(headerOf(handleObject)) < 4)
    return nullptr;
  uint32_t word;
  memcpy(&word, bytesOf(headerOf(handleObject)), 4);
  if (word == 0) return nullptr;
  for (uint32_t i = 0; i < liveCount; i++)
    if (liveDescriptors[i].word == word) return liveDescriptors[i].descriptor;
  return nullptr;
}

// Answers 0 both for a descriptor that is not in the live table and when the ByteArray can't be
// allocated.
oop ntIoNewHandleObject(IoDescriptor *d) {
  LiveDescriptor *e = liveEntryOf(d);
  if (!e) return 0;
  oop h = instantiateClassSize(sysOops[SysOopByteArrayClass], 4);
  if (!h) return 0;
  memcpy(bytesOf(headerOf(h)), &e->word, 4);
  return h;
}

// Channel objects: slot 0 the outcome, slot 1 the handle object.
enum { OutcomeSlot = 0, HandleSlot = 1 };

// Slots 0 and 1 must both exist, so at least two slots are needed.
static bool isChannelShaped(oop channel) {
  return isPointerOop(channel) && hasPointers(headerOf(channel)) && slotCount(headerOf(channel)) > HandleSlot;
}

// Does nothing for an object of another shape, which lets the primitives report failure on a
// receiver that is no channel.
static void setOutcome(oop channel, oop outcome) {
  if (isChannelShaped(channel)) storeSlot(channel, OutcomeSlot, outcome);
}

static uint32_t fail(int element, uint32_t nArgs) { return primFailCode(primitiveError(element), nArgs); }

// Slot 0 := error number; fails with the given element.
static uint32_t failWith(oop channel, uint32_t number, int element, uint32_t nArgs) {
  setOutcome(channel, smallIntegerOop((int32_t)number));
  return fail(element, nArgs);
}

// The system's error number goes out twice: in slot 0 and as the argument of the failure code.
static uint32_t failOs(oop channel, uint32_t number, uint32_t nArgs) {
  setOutcome(channel, smallIntegerOop((int32_t)number));
  return primFailCode(errorWithArgument(primitiveError(PrimErrOsError), smallIntegerOop((int32_t)number)), nArgs);
}

static uint32_t succeed(oop channel, oop result) {
  setOutcome(channel, nilObject());
  return result;
}

// The open channel's descriptor, or null.
static IoDescriptor *openDescriptor(oop channel) {
  if (!isChannelShaped(channel)) return nullptr;
  return ntIoDescriptorOf(slotsOf(headerOf(channel))[HandleSlot]);
}

// The handle is saved first because freeing the descriptor destroys it. The descriptor and the
// word are gone before CloseHandle is tried, so the channel counts as closed even when that call
// fails.
static uint32_t primClose(oop channel) {
  IoDescriptor *d = openDescriptor(channel);
  if (!d) return failWith(channel, IoErrorBadArgument, PrimErrBadValue, 0);
  HANDLE h = handleOf(d);
  ntIoFreeDescriptor(d);
  // openDescriptor has already found at least four bytes here, so clearing them stays within the
  // object.
  memset(bytesOf(headerOf(slotsOf(headerOf(channel))[HandleSlot])), 0, 4);
  if (!CloseHandle(h)) return failOs(channel, GetLastError(), 0);
  return succeed(channel, channel);
}

// Buffer, 1-based start and count of a transfer: a byte object and a range within it.
static bool transferArguments(oop buffer, oop start, oop count, uint8_t **at, uint32_t *n) {
  if (!isPointerOop(buffer) || hasPointers(headerOf(buffer)) || !isSmallInteger(start) || !isSmallInteger(count))
    return false;
  int64_t s = smallIntegerValue(start), c = smallIntegerValue(count);
  // Start and count are 1 or more and the last byte must lie inside the buffer: start 3 with count
  // 4 ends at byte 6, which fits 6 bytes, while count 5 does not. The 64-bit sum can't overflow.
  if (s < 1 || c < 1 || s + c - 1 > (int64_t)byteSize(headerOf(buffer))) return false;
  *at = bytesOf(headerOf(buffer)) + (s - 1);
  *n = (uint32_t)c;
  return true;
}

// Checks the channel before the buffer, then goes through the descriptor's own read or write
// function. Moving fewer bytes than asked for is a success, and the answer is the number moved.
static uint32_t transfer(oop channel, oop buffer, oop start, oop count, bool writing) {
  IoDescriptor *d = openDescriptor(channel);
  if (!d) return failWith(channel, IoErrorBadArgument, PrimErrBadValue, 3);
  uint8_t *at;
  uint32_t n;
  if (!transferArguments(buffer, start, count, &at, &n)) return failWith(channel, IoErrorBadArgument, PrimErrBadArgument, 3);
  uint32_t done = 0, error = 0;
  if (!(writing ? d->write : d->read)(d, at, n, &done, &error)) return failOs(channel, error, 3);
  return primSetResultAndPoll(succeed(channel, smallIntegerOop((int32_t)done)));
}

static uint32_t primRead(oop channel, oop buffer, oop start, oop count) { return transfer(channel, buffer, start, count, false); }
static uint32_t primWrite(oop channel, oop buffer, oop start, oop count) { return transfer(channel, buffer, start, count, true); }

static oop integerOf(uint64_t v) { return uint64ToInteger((uint32_t)v, (uint32_t)(v >> 32)); }

// The integer is made first, so slot 0 gets nil only once there is an answer to give. When no
// memory is left, slot 0 gets IoErrorNoMemory instead.
static uint32_t answerInteger(oop channel, uint64_t v, uint32_t nArgs) {
  oop answer = integerOf(v);
  if (!answer) return failWith(channel, IoErrorNoMemory, PrimErrNoMemory, nArgs);
  return succeed(channel, answer);
}

// Nil moves to the end of the file and an integer to that offset from the start; either way the
// answer is the new position.
static uint32_t primSeek(oop channel, oop position) {
  IoDescriptor *d = openDescriptor(channel);
  if (!d) return failWith(channel, IoErrorBadArgument, PrimErrBadValue, 1);
  LARGE_INTEGER distance, at;
  DWORD method = FILE_BEGIN;
  distance.QuadPart = 0;
  if (position == nilObject()) {
    method = FILE_END;
  } else {
    uint64_t p;
    if (!oopToCInteger(&p, position, 1, 8)) return failWith(channel, IoErrorBadArgument, PrimErrBadArgument, 1);
    distance.QuadPart = (LONGLONG)p;
  }
  if (!SetFilePointerEx(handleOf(d), distance, &at, method)) return failOs(channel, GetLastError(), 1);
  return answerInteger(channel, (uint64_t)at.QuadPart, 1);
}

// A size: a non-negative SmallInteger or a LargePositiveInteger of at most 8 bytes.
static bool sizeArgument(oop size, uint64_t *out) {
  if (isSmallInteger(size)) {
    if (smallIntegerValue(size) < 0) return false;
    *out = (uint64_t)smallIntegerValue(size);
    return true;
  }
  if (!isPointerOop(size) || classOf(size) != sysOops[SysOopLargePositiveIntegerClass]) return false;
  return oopToCInteger(out, size, 1, 8) == 1;
}

// SetEndOfFile cuts or extends at the current position, so the pointer is moved first and stays at
// the new end. The INT64_MAX limit keeps the size from turning negative as a LONGLONG.
static uint32_t primTruncate(oop channel, oop size) {
  IoDescriptor *d = openDescriptor(channel);
  if (!d) return failWith(channel, IoErrorBadArgument, PrimErrBadValue, 1);
  uint64_t n;
  if (!sizeArgument(size, &n) || n > (uint64_t)INT64_MAX) return failWith(channel, IoErrorBadArgument, PrimErrBadArgument, 1);
  LARGE_INTEGER at;
  at.QuadPart = (LONGLONG)n;
  if (!SetFilePointerEx(handleOf(d), at, nullptr, FILE_BEGIN) || !SetEndOfFile(handleOf(d)))
    return failOs(channel, GetLastError(), 1);
  return succeed(channel, channel);
}

static uint32_t primFlush(oop channel) {
  IoDescriptor *d = openDescriptor(channel);
  if (!d) return failWith(channel, IoErrorBadArgument, PrimErrBadValue, 0);
  // FlushFileBuffers needs write access, so an input-only channel succeeds without calling it.
  if (!d->inputOnly && !FlushFileBuffers(handleOf(d))) return failOs(channel, GetLastError(), 0);
  return succeed(channel, channel);
}

static uint32_t primSize(oop channel) {
  IoDescriptor *d = openDescriptor(channel);
  if (!d) return failWith(channel, IoErrorBadArgument, PrimErrBadValue, 0);
  LARGE_INTEGER size, zero, here;
  zero.QuadPart = 0;
  if (GetFileSizeEx(handleOf(d), &size)) return answerInteger(channel, (uint64_t)size.QuadPart, 0);
  // No size from the system: find it by position.
  if (!SetFilePointerEx(handleOf(d), zero, &here, FILE_CURRENT)) return failOs(channel, GetLastError(), 0);
  // An append channel answers its current position and is not moved.
  if (d->append) return answerInteger(channel, (uint64_t)here.QuadPart, 0);
  // The end position is the size; the second move puts the pointer back where the caller had it.
  if (!SetFilePointerEx(handleOf(d), zero, &size, FILE_END) || !SetFilePointerEx(handleOf(d), here, nullptr, FILE_BEGIN))
    return failOs(channel, GetLastError(), 0);
  return answerInteger(channel, (uint64_t)size.QuadPart, 0);
}

// The range begins at the current file position and runs for size bytes. Unlocking has to name the
// same range, so the channel must stand at the position it had when locking.
static uint32_t primLock(oop channel, oop flag, oop size) {
  IoDescriptor *d = openDescriptor(channel);
  if (!d) return failWith(channel, IoErrorBadArgument, PrimErrBadValue, 2);
  uint64_t n;
  if ((flag != trueObject() && flag != falseObject()) || !sizeArgument(size, &n))
    return failWith(channel, IoErrorBadArgument, PrimErrBadArgument, 2);
  LARGE_INTEGER zero, here;
  zero.QuadPart = 0;
  // Moving by 0 from the current position changes nothing and only reads it.
  if (!SetFilePointerEx(handleOf(d), zero, &here, FILE_CURRENT)) return failOs(channel, GetLastError(), 2);
  // The calls take offsets in two halves: position 0x100000005 gives low 5 and high 1.
  DWORD offsetLow = (DWORD)here.QuadPart, offsetHigh = (DWORD)((uint64_t)here.QuadPart >> 32);
  BOOL done = flag == trueObject() ? LockFile(handleOf(d), offsetLow, offsetHigh, (DWORD)n, (DWORD)(n >> 32))
                                   : UnlockFile(handleOf(d), offsetLow, offsetHigh, (DWORD)n, (DWORD)(n >> 32));
  if (!done) return failOs(channel, GetLastError(), 2);
  return succeed(channel, channel);
}

static uint32_t primControl(oop channel) {
  IoDescriptor *d = openDescriptor(channel);
  if (!d) return failWith(channel, IoErrorBadArgument, PrimErrBadValue, 0);
  // The error is set beforehand because fileControl answers 0 without touching it, and failOs then
  // reports this value.
  uint32_t value = 0, error = ERROR_INVALID_FUNCTION;
  // A file's control function reports no error of its own: it is an invalid function.
  if (!d->control(d, &value, &error)) return failOs(channel, error, 0);
  return succeed(channel, smallIntegerOop((int32_t)value));
}

static uint32_t primTransferSize(oop channel) {
  if (!openDescriptor(channel)) return failWith(channel, IoErrorBadArgument, PrimErrBadValue, 0);
  return succeed(channel, smallIntegerOop(4096));
}

// Failures here leave the channel's slot 0 as it was.
static uint32_t primOsHandle(oop channel) {
  IoDescriptor *d = openDescriptor(channel);
  if (!d) return fail(PrimErrBadValue, 0);
  oop answer = integerOf(d->handle);
  return answer ? answer : fail(PrimErrNoMemory, 0);
}

static uint32_t primStandardHandle(oop receiver, oop index) {
  if (!isSmallInteger(index) || smallIntegerValue(index) < 0 || smallIntegerValue(index) > 2)
    return fail(PrimErrBadArgument, 1);
  int i = smallIntegerValue(index);
  // STD_INPUT_HANDLE is -10 as a DWORD, so index 1 gives -11, the output handle, and index 2 gives
  // -12, the error handle.
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE - (DWORD)i);
  if (h == INVALID_HANDLE_VALUE)
    return primFailCode(errorWithArgument(primitiveError(PrimErrOsError), smallIntegerOop((int32_t)GetLastError())), 1);
  // Null is no system error: the process simply has no such standard handle, so there is no error
  // number to pass on.
  if (!h) return fail(PrimErrBadReceiver, 1);
  uint32_t error;
  IoDescriptor *d = ntIoNewDescriptor(IoKindFile, &error);
  if (!d) return fail(PrimErrNoMemory, 1);
  d->handle = (uint32_t)(uintptr_t)h;
  d->inputOnly = i == 0;
  oop handleObject = ntIoNewHandleObject(d);
  if (!handleObject) {
    // Only the descriptor is given up; the process's standard handle stays open.
    ntIoFreeDescriptor(d);
    return fail(PrimErrNoMemory, 1);
  }
  return handleObject;
}

// The last argument is the number of arguments without the receiver. It must agree with the count
// each function hands to the fail helpers.
void ntRegisterChannelPrimitives() {
  tPrimDefine(651, (const void *)primClose, 0);
  tPrimDefine(660, (const void *)primRead, 3);
  tPrimDefine(679, (const void *)primRead, 3);
  tPrimDefine(661, (const void *)primWrite, 3);
  tPrimDefine(680, (const void *)primWrite, 3);
  tPrimDefine(662, (const void *)primSeek, 1);
  tPrimDefine(664, (const void *)primTruncate, 1);
  tPrimDefine(665, (const void *)primFlush, 0);
  tPrimDefine(666, (const void *)primSize, 0);
  tPrimDefine(667, (const void *)primLock, 2);
  tPrimDefine(669, (const void *)primControl, 0);
  tPrimDefine(611, (const void *)primTransferSize, 0);
  tPrimDefine(612, (const void *)primOsHandle, 0);
  tPrimDefine(740, (const void *)primStandardHandle, 1);
}

// The external semaphore table is made on first use (ntSemAllocSlot), so a
// start that never arms a channel leaves new space empty.
void ntIoInitialize() {
  ntRegisterChannelPrimitives();
  ntRegisterFilePrimitives();
  ntRegisterSocketPrimitives();
  ntRegisterEnvironmentPrimitives();
}
