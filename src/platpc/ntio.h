// I/O channels: the descriptor behind every file, standard-handle and
// socket handle object, and the primitives that open, read, write and
// query file channels.  The image holds a word that names a descriptor in a
// 4-byte ByteArray, slot 1 of a channel object; slot 0 receives the outcome
// of the last operation (nil, or an error number).  A word is never named
// again once its descriptor is freed, nor in another start.
#pragma once
#include <cstdint>
#include "mmObject.h"
#include "hostString.h"

struct IoDescriptor;
typedef int (*IoTransfer)(IoDescriptor *d, void *buffer, uint32_t count, uint32_t *transferred, uint32_t *error);
typedef int (*IoControl)(IoDescriptor *d, uint32_t *value, uint32_t *error);

struct IoDescriptor {
  uint8_t kind;          // 0 file or standard handle, 1 socket
  uint8_t append;        // every write first moves to the end
  uint8_t inputOnly;     // opened without write access
  uint8_t pad;
  uint32_t handle;       // the OS handle
  uint32_t event;        // sockets: the network event object
  int32_t groupIndex;    // sockets: position in the watcher group
  IoTransfer read;
  IoTransfer write;
  IoControl control;
  int32_t readSemaphore;   // external semaphore slots, -1 none
  uint32_t readable;
  uint32_t closed;
  int32_t writeSemaphore;
  uint32_t writable;
  uint32_t reserved;
};
static_assert(sizeof(IoDescriptor) == 52, "the descriptor is 52 bytes");

enum IoKind { IoKindFile = 0, IoKindSocket = 1 };

// The engine's own error numbers placed in a channel's slot 0.
enum : uint32_t { IoErrorNoMemory = 12, IoErrorDriveMissing = 19, IoErrorNotDirectory = 20, IoErrorBadArgument = 22 };

// A zeroed descriptor with the kind's functions and a word of its own; null
// with *error set (12).
IoDescriptor *ntIoNewDescriptor(int kind, uint32_t *error);
void ntIoFreeDescriptor(IoDescriptor *d);
// The descriptor of a handle object, or null (not a 4-byte byte object,
// closed, or naming no live descriptor).
IoDescriptor *ntIoDescriptorOf(oop handleObject);
// A 4-byte ByteArray holding the descriptor's word, or 0.
oop ntIoNewHandleObject(IoDescriptor *d);

// Whether a path names a drive letter that is not among the logical drives.
bool ntDriveMissing(const WCHAR *path);
// n FILETIME values as seconds since 1901 (0 stays 0).
void ntFileTimesToSeconds(uint32_t n, const uint64_t *fileTimes, uint32_t *seconds);

// Registers the channel, file-system and environment primitives.
void ntIoInitialize();
void ntRegisterChannelPrimitives();
void ntRegisterFilePrimitives();
void ntRegisterEnvironmentPrimitives();

// Registry slot of the I/O handle class (primitive 699; below 1: none yet).
extern int32_t ioHandleClassIndex;
