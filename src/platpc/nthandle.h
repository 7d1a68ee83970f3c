// The handle registry: every operating-system handle given to the image is
// entered with its type and gets a small id; at exit everything still
// registered is released.  The table is a ByteArray reached through its
// registry slot, since it may move.
#pragma once
#include <cstdint>

struct HandleRegistryEntry {
  uint32_t handle;   // 0: a free entry
  uint32_t type;     // HandleType
  uint32_t id;
};

enum HandleType : uint32_t {
  HandleTypeBitmap = 0x10000,
  HandleTypeCursor = 0x20000,
  HandleTypeIcon = 0x40000,
  HandleTypePalette = 0x80000,
  HandleTypeLibrary = 0x100000,
  HandleTypeFont = 0x200000,
  HandleTypeBrushHolder = 0x400000,
  HandleTypeWindow = 0x800000,
  HandleTypeDeviceContext = 0x2000000,
  HandleTypeGlobalMemory = 0x4000000,
};

enum : uint32_t { HandleRegistryInitialEntries = 128, HandleIdLimit = 0x1FFFFFFF };

// The registry slot of the table, -1 before initialisation.
extern int32_t handleRegistryIndex;
// The id generator: the last id given and the smallest id in use above it;
// every id strictly between the two is free.
extern uint32_t handleLastId, handleNextUsedId;

// Starts the registry empty; the first registration makes the table of 128
// free entries.
void ntHandleRegistryInitialize();
// The new id of (handle, type), or 0 when the table could not be made or grow.
uint32_t ntHandleRegister(uint32_t handle, uint32_t type);
uint32_t ntHandleAt(uint32_t id, uint32_t type);
uint32_t ntHandleId(uint32_t handle, uint32_t type);
void ntHandleUnregister(uint32_t handle, uint32_t type);
uint32_t ntHandleNextId();
// Releases every registered handle by its type (windows first); 0 when the
// registry was never made.
int ntHandleReleaseAll();
// The release of one type at exit, set by the layer that owns the type.
typedef void (*HandleReleaser)(uint32_t handle);
void ntHandleSetReleaser(uint32_t type, HandleReleaser releaser);
// The first pass of the release: a window's brush, palette and icons.
extern HandleReleaser ntWindowResourceReleaser;
