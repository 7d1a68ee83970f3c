// Global memory blocks over the process heap.  A movable block's handle is
// a number of the block table; a fixed block's handle is its address.  Both
// are looked up in the table, so a freed or forged handle is refused.
#include <pthread.h>
#include <cstdlib>
#include <cstring>
#include <map>
#include "hostError.h"
#include "hostMemory.h"

struct GlobalBlock {
  void *memory;
  SIZE_T size;
  bool movable;
  int locks;
};

static std::map<uintptr_t, GlobalBlock> &blocks = *new std::map<uintptr_t, GlobalBlock>();  // never destroyed
// Movable handles are 2 modulo 8: never the address of a heap block.
static uintptr_t nextMovable = 2;
static pthread_mutex_t blockLock = PTHREAD_MUTEX_INITIALIZER;

static GlobalBlock *blockOf(HGLOBAL handle) {
  auto it = blocks.find((uintptr_t)handle);
  if (it == blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return &it->second;
}

HGLOBAL GlobalAlloc(UINT flags, SIZE_T size) {
  void *memory = (flags & GMEM_ZEROINIT) ? calloc(1, size ? size : 1) : malloc(size ? size : 1);
  if (!memory) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  bool movable = flags & GMEM_MOVEABLE;
  pthread_mutex_lock(&blockLock);
  uintptr_t handle = movable ? (nextMovable += 8) : (uintptr_t)memory;
  blocks[handle] = {memory, size, movable, 0};
  pthread_mutex_unlock(&blockLock);
  return (HGLOBAL)handle;
}

LPVOID GlobalLock(HGLOBAL block) {
  pthread_mutex_lock(&blockLock);
  GlobalBlock *b = blockOf(block);
  void *memory = b ? b->memory : nullptr;
  if (b && b->movable) b->locks++;
  pthread_mutex_unlock(&blockLock);
  return memory;
}

// Answers whether the block stays locked; 0 with ERROR_SUCCESS when the
// last lock went (or the block is fixed).
BOOL GlobalUnlock(HGLOBAL block) {
  pthread_mutex_lock(&blockLock);
  GlobalBlock *b = blockOf(block);
  bool locked = false;
  if (b && b->locks > 0) locked = --b->locks > 0;
  pthread_mutex_unlock(&blockLock);
  if (b && !locked) SetLastError(ERROR_SUCCESS);
  return locked;
}

// Answers null when freed, else the handle.
HGLOBAL GlobalFree(HGLOBAL block) {
  pthread_mutex_lock(&blockLock);
  GlobalBlock *b = blockOf(block);
  if (b) {
    free(b->memory);
    blocks.erase((uintptr_t)block);
  }
  pthread_mutex_unlock(&blockLock);
  return b ? nullptr : block;
}

SIZE_T GlobalSize(HGLOBAL block) {
  pthread_mutex_lock(&blockLock);
  GlobalBlock *b = blockOf(block);
  SIZE_T size = b ? b->size : 0;
  pthread_mutex_unlock(&blockLock);
  return size;
}
