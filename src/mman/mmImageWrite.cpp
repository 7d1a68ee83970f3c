// Writing the image header from the current state of the memory.
#include "mmImage.h"
#include "exBanner.h"
#include "mmFixed.h"
#include "mmLarge.h"
#include "mmNewSpace.h"
#include "mmOld.h"
#include "mmPerm.h"
#include "mmSysOop.h"
#include "ntImage.h"
#include <cstring>

// 67 characters ending in a newline.
static const char noticeLine[] = "Tesquan object engine: an image written by a snapshot             \n";
// The array holds 67 characters plus the terminating NUL, so copying sizeof noticeLine bytes to
// offset 412 fills bytes 412 to 479 and stays clear of the checksum at 508. A longer or shorter
// text stops the build here.
static_assert(sizeof noticeLine == 68, "the notice line takes 67 characters and its NUL");

// Stores v lowest byte first, one byte at a time, so neither the alignment of the field nor the
// byte order of the host matters: 0x00000200 becomes 00 02 00 00.
static void put(uint8_t *b, uint32_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}

static uint32_t address(const void *p) { return (uint32_t)(uintptr_t)p; }

// Clearing the whole buffer first leaves every byte not set below at 0, among them the compression
// byte 43. Addresses and sizes come from the live spaces; the factors and release bytes come
// mostly from the header that was loaded. The first old segment, the first fixed segment and the
// first and last large chunks are dereferenced untested, so they must exist.
void mmBuildImageHeader(uint8_t kind, uint8_t b[ImageHeaderBytes]) {
  const ImageHeader &h = imageHeader;
  memset(b, 0, ImageHeaderBytes);
  memcpy(b + HdrLauncher, h.launcher, sizeof h.launcher);
  memcpy(b + HdrMagic, h.magic, sizeof h.magic);
  b[HdrFormat] = ImageFormat;
  b[HdrMinor] = ImageMinor;
  b[HdrLoadPolicy] = kind;
  // Bit 0 set tells the reader that no word needs swapping; bit 5 repeats the flag the loaded
  // image carried.
  b[HdrByteOrder] = h.ieeeImageFlag ? 0x21 : 0x01;
  b[HdrNoHerald] = showHerald ? 0 : 1;
  put(b, HdrEdenReserveFactor, h.edenReserveFactor);
  put(b, HdrTenureFactor, h.tenureFactor);
  put(b, HdrLargeSoftFactor, h.largeSoftFactor);
  memcpy(b + HdrImageRelease, h.imageRelease, 4);
  // The last byte keeps only the low four bits of the loaded release and forces the high four to
  // 9: 0x57 becomes 0x97.
  const uint8_t release[4] = {72, 47, 73, (uint8_t)(0x90 | (h.engineRelease[3] & 15))};
  memcpy(b + HdrEngineRelease, release, 4);
  put(b, HdrSurvivorLow, pastSpace.start < futureSpace.start ? pastSpace.start : futureSpace.start);
  put(b, HdrPastStart, pastSpace.start);
  put(b, HdrNewBytes, (pastSpace.top - pastSpace.start) & ~3u);
  put(b, HdrLargeData, largeSpace.first->body);
  put(b, HdrLargeDataBytes, (largeSpace.last->body - largeSpace.first->body) & ~3u);
  put(b, HdrLargeTable, address(largeSpace.tableLow));
  put(b, HdrLargeTableBytes, chunkTableDescriptors(&largeSpace) * ChunkDescriptorBytes);
  // The header has one start and one length for all old segments, so the lengths are sums:
  // segments with 0x1000 and 0x800 bytes of data give 0x1800.
  uint32_t oldData = 0, oldTable = 0, segments = 0;
  for (OldSegment *s = firstOldSegment; s; s = s->next, segments++) {
    oldData += s->dataTop - s->dataStart;
    oldTable += s->tableHigh - s->tableLow;
  }
  put(b, HdrOldData, firstOldSegment->dataStart);
  put(b, HdrOldDataBytes, oldData);
  // The first usable header lies one entry above tableLow, hence the added 12 bytes.
  put(b, HdrOldTable, firstOldSegment->tableLow + ObjectTableEntryBytes);
  put(b, HdrOldTableBytes, oldTable);
  put(b, HdrOldSegmentsLess1, segments - 1);
  put(b, HdrRegistry, sysOopRegistry);
  put(b, HdrKnownSlots, SysOopFixedCount);
  put(b, HdrFreeHeaderList, freeHeaderList);
  put(b, HdrFreeHeaderCount, freeHeaderCount);
  put(b, HdrFreeListHeads, freeListHeadsChunk);
  put(b, HdrFreeBlocks, freeChunkCount);
  put(b, HdrFreeWords, oldFreeWords);
  put(b, HdrHashSeed, identityHashSeed);
  put(b, HdrEdenFactor, h.edenFactor);
  put(b, HdrSurvivorFactor, h.survivorFactor);
  put(b, HdrLargeFactor, h.largeFactor);
  put(b, HdrStackFactor, h.stackFactor);
  put(b, HdrCodeCacheFactor, h.codeCacheFactor);
  put(b, HdrHeadroomFactor, h.headroomFactor);
  put(b, HdrPermData, permDataStart);
  // The comparison keeps an empty perm space at 0 instead of letting the unsigned subtraction
  // wrap.
  put(b, HdrPermDataBytes, permDataEnd > permDataStart ? (permDataEnd - permDataStart) & ~3u : 0);
  put(b, HdrPermTable, permTableLow + ObjectTableEntryBytes);
  put(b, HdrPermTableBytes, permTableHigh - permTableLow);
  put(b, HdrKept200, 0xF6D10000);
  put(b, HdrPermFreeChain, permFreeChain);
  put(b, HdrFixedData, firstFixedSegment->table.first->body);
  put(b, HdrFixedDataBytes, 4 * fixedSpaceUsedWords());
  put(b, HdrFixedTable, address(firstFixedSegment->table.tableLow));
  put(b, HdrFixedTableBytes, 4 * fixedSpaceTableWords());
  put(b, HdrFixedFactor, h.fixedFactor);
  memcpy(b + HdrHerald, heraldString, sizeof heraldString);
  b[HdrHeraldMark] = 'D';
  memcpy(b + HdrNotice, noticeLine, sizeof noticeLine);
  // This must come last, since the sum covers the bytes below 508 and a later change to one of
  // them would invalidate it.
  put(b, HdrChecksum, imageHeaderChecksum(b));
}

uint32_t mmWriteImageHeader(uint8_t kind, HANDLE stream) {
  uint8_t b[ImageHeaderBytes];
  mmBuildImageHeader(kind, b);
  uint32_t error;
  uint32_t written = ntWriteFully(stream, b, ImageHeaderBytes, &error);
  // A short write that left no error code is answered as 1, so 0 means that all 512 bytes went
  // out.
  return written < ImageHeaderBytes ? (error ? error : 1) : 0;
}
