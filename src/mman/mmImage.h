// The image file's 512-byte header: what the reader keeps of it and what
// the writer puts back.
#pragma once
#include <cstdint>
#include "hostTypes.h"

enum : uint32_t {
  ImageHeaderBytes = 512,
  ImageFormat = 9,
  ImageMinor = 4,
  ObjectTableEntryBytes = 12,
  ChunkDescriptorBytes = 20,
};

// Offsets of the header fields.
enum ImageHeaderField : uint32_t {
  HdrLauncher = 0, HdrMagic = 36, HdrFormat = 40, HdrMinor = 41, HdrLoadPolicy = 42, HdrCompressed = 43,
  HdrByteOrder = 44, HdrNoHerald = 45,
  HdrEdenReserveFactor = 56, HdrTenureFactor = 60, HdrLargeSoftFactor = 64,
  HdrImageRelease = 68, HdrEngineRelease = 72,
  HdrSurvivorLow = 76, HdrPastStart = 80, HdrNewBytes = 84,
  HdrLargeData = 88, HdrLargeDataBytes = 92, HdrLargeTable = 96, HdrLargeTableBytes = 100,
  HdrOldData = 104, HdrOldDataBytes = 108, HdrOldTable = 112, HdrOldTableBytes = 116, HdrOldSegmentsLess1 = 120,
  HdrRegistry = 124, HdrKnownSlots = 128, HdrFreeHeaderList = 132, HdrFreeHeaderCount = 136,
  HdrFreeListHeads = 140, HdrUnread144 = 144, HdrFreeBlocks = 148, HdrFreeWords = 152, HdrHashSeed = 156,
  HdrEdenFactor = 160, HdrSurvivorFactor = 164, HdrLargeFactor = 168, HdrStackFactor = 172,
  HdrCodeCacheFactor = 176, HdrHeadroomFactor = 180,
  HdrPermData = 184, HdrPermDataBytes = 188, HdrPermTable = 192, HdrPermTableBytes = 196,
  HdrKept200 = 200, HdrPermFreeChain = 204,
  HdrFixedData = 208, HdrFixedDataBytes = 212, HdrFixedTable = 216, HdrFixedTableBytes = 220, HdrFixedFactor = 224,
  HdrHerald = 310, HdrHeraldMark = 411, HdrNotice = 412, HdrChecksum = 508,
};

enum LoadPolicy : uint8_t { LoadPolicyNormal = 0, LoadPolicyPromote = 1, LoadPolicyDemote = 2 };

// The header as loaded.  Addresses are those the objects had when the
// image was written.
struct ImageHeader {
  uint8_t launcher[36];        // kept for the writer
  uint8_t magic[4];            // kept, never tested
  uint8_t format, minor, loadPolicy, compressed;
  bool foreignByteOrder;       // byte 44 bit 0 clear: every word is swapped
  bool ieeeImageFlag;          // byte 44 bit 5, remembered for the writer
  uint8_t imageRelease[4], engineRelease[4];
  uint32_t edenReserveFactor, tenureFactor, largeSoftFactor;
  uint32_t survivorLow, pastStart, newBytes;
  uint32_t largeData, largeDataBytes, largeTable, largeTableBytes;
  uint32_t oldData, oldDataBytes, oldTable, oldTableBytes, oldSegmentsLess1;
  uint32_t registry, knownSlots, freeHeaderList, freeHeaderCount, freeListHeads, freeBlocks, freeWords, hashSeed;
  uint32_t edenFactor, survivorFactor, largeFactor, stackFactor, codeCacheFactor, headroomFactor;
  uint32_t permData, permDataBytes, permTable, permTableBytes, kept200, permFreeChain;
  uint32_t fixedData, fixedDataBytes, fixedTable, fixedTableBytes, fixedFactor;
  // Derived for relocation: the lowest perm or large address, and the perm
  // base (0xFFFFFFFF when perm does not lie above the old data).
  uint32_t lowestPermOrLarge, permBase;
};

extern ImageHeader imageHeader;
// The engine variable showHerald: 1 unless the image suppressed its splash.
extern uint32_t showHerald;

// Reads and checks the 512 bytes through the image source; answers 1, or 0
// after a failure (reported when report is set).  An unknown -l text and a
// compression byte above 1 are fatal whatever report says.
int oeReadImageHeader(bool report);
// Decodes a header held in memory, as oeReadImageHeader does after its read.
int mmDecodeImageHeader(const uint8_t bytes[ImageHeaderBytes], bool report);
// The header of a snapshot of the given kind (the next start's load
// policy), from the current state of the memory, checksum included.
void mmBuildImageHeader(uint8_t kind, uint8_t bytes[ImageHeaderBytes]);
// Builds and writes it; answers 0, or the write's error when fewer than
// 512 bytes were written.
uint32_t mmWriteImageHeader(uint8_t kind, HANDLE stream);
// Byte 43 of the loaded header: 1 when the body is a gzip stream.
uint8_t mmImageIsCompressed();
// The scratch memory of the image source while the image loads: the code
// cache (zlib's heap) and eden (the input buffer).
void mmCodeCacheAndEdenBounds(uint32_t *codeCache, uint32_t *codeCacheBytes, uint32_t *eden, uint32_t *edenBytes);
// The header checksum: the sum over even i below 508 of byte[i] + byte[i+1] * 65536.
uint32_t imageHeaderChecksum(const uint8_t bytes[ImageHeaderBytes]);
