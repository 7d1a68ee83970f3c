// Reading the image header.
#include "mmImage.h"
#include "mmBoot.h"
#include "exBanner.h"
#include "exError.h"
#include "exImage.h"
#include "exOption.h"
#include "mmObject.h"
#include <cstring>

ImageHeader imageHeader;
uint32_t showHerald = 1;

// -o bit that skips the format checks.
static const uint64_t SkipFormatCheck = 0x40000;

// Builds the word from its lowest byte up, whatever the host's order: bytes 1, 2, 3, 4 give
// 0x04030201, or 0x01020304 when swapped.
static uint32_t word(const uint8_t *b, uint32_t at, bool swap) {
  uint32_t w = b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
  return swap ? __builtin_bswap32(w) : w;
}

// Both texts must end together, so a prefix such as "promo" does not match "promote".
static bool sameText(const WCHAR *a, const char *b) {
  for (; *a && *a == (WCHAR)*b; a++, b++) {}
  return *a == 0 && *b == 0;
}

// A policy given as an option overrides the stored one; the answer is the name's index, so
// "demote" gives 2.
static uint8_t loadPolicyFrom(uint8_t stored) {
  if (!loadPolicyText) return stored;
  static const char *const names[] = {"normal", "promote", "demote"};
  for (uint8_t i = 0; i < 3; i++)
    if (sameText(loadPolicyText, names[i])) return i;
  reportError("invalid load policy", ErrorSeverityFatal | ErrorCauseUser | 7, nullptr, 0);
  return stored;
}

// The skip bit accepts any format. Otherwise the format must match and the minor number be below
// 5; a mismatch is reported only on request.
static bool compatible(const uint8_t *b, bool report) {
  if (engineDebugOptions & SkipFormatCheck) return true;
  if (b[HdrFormat] == ImageFormat && b[HdrMinor] < 5) return true;
  if (!report) return false;
  const char *text = nullptr;
  if (b[HdrFormat] == 10) {
    // Emptied before the report, so the refused image's herald is not shown with it.
    heraldString[0] = 0;
    text = "The VM is 32-bit but the image is 64-bit.";
  }
  reportError(text, ErrorSeverityError | ErrorCauseUser | 3, nullptr, 0);
  return false;
}

// The herald is shown on the terminal and in reports: a text that does not
// end within its 101 bytes, or holds control bytes, is random bytes and is
// not taken.
static void readHerald(const uint8_t *stored) {
  heraldString[0] = 0;
  size_t n = 0;
  while (n < sizeof heraldString && stored[n] >= 0x20 && stored[n] != 0x7F) n++;
  // The length is tested first, so the byte past the field is never read. A refused text leaves
  // the herald empty.
  if (n == sizeof heraldString || stored[n] != 0) return;
  memcpy(heraldString, stored, n + 1);
}

// Runs in two stages. Single bytes and byte strings need no swapping and are taken first, so the
// herald, version bytes and flags are set even when the answer is 0. The 32-bit words follow only
// for a compatible image.
int mmDecodeImageHeader(const uint8_t b[ImageHeaderBytes], bool report) {
  ImageHeader &h = imageHeader;
  h.loadPolicy = loadPolicyFrom(b[HdrLoadPolicy]);
  memcpy(h.launcher, b + HdrLauncher, sizeof h.launcher);
  memcpy(h.magic, b + HdrMagic, sizeof h.magic);
  readHerald(b + HdrHerald);
  memcpy(h.imageRelease, b + HdrImageRelease, 4);
  memcpy(h.engineRelease, b + HdrEngineRelease, 4);
  memcpy(imageVersionBytes, h.imageRelease, 4);
  memcpy(imageFromVersionBytes, h.engineRelease, 4);
  h.format = b[HdrFormat] & 127;
  h.minor = b[HdrMinor];
  if (b[HdrCompressed] > 1) reportError("unrecognized image format", ErrorSeverityFatal | 2, nullptr, 0);
  h.compressed = b[HdrCompressed];
  // A clear bit 0 means the image's words are in the other byte order, and every word read below
  // is swapped.
  h.foreignByteOrder = !(b[HdrByteOrder] & 1);
  h.ieeeImageFlag = (b[HdrByteOrder] & 0x20) != 0;
  // Only ever switched on here; an image without the flag leaves the current setting as it is.
  if (h.ieeeImageFlag) IEEEFloatingPointPrimitives = true;
  if (b[HdrNoHerald] & 1) heraldEnabled = false;
  showHerald = (b[HdrNoHerald] & 1) ? 0 : 1;
  if (!compatible(b, report)) return 0;

  bool s = h.foreignByteOrder;
  h.edenReserveFactor = word(b, HdrEdenReserveFactor, s);
  h.tenureFactor = word(b, HdrTenureFactor, s);
  h.largeSoftFactor = word(b, HdrLargeSoftFactor, s);
  h.survivorLow = word(b, HdrSurvivorLow, s);
  h.pastStart = word(b, HdrPastStart, s);
  h.newBytes = word(b, HdrNewBytes, s);
  h.largeData = word(b, HdrLargeData, s);
  h.largeDataBytes = word(b, HdrLargeDataBytes, s);
  h.largeTable = word(b, HdrLargeTable, s);
  h.largeTableBytes = word(b, HdrLargeTableBytes, s);
  h.oldData = word(b, HdrOldData, s);
  h.oldDataBytes = word(b, HdrOldDataBytes, s);
  h.oldTable = word(b, HdrOldTable, s);
  h.oldTableBytes = word(b, HdrOldTableBytes, s);
  h.oldSegmentsLess1 = word(b, HdrOldSegmentsLess1, s);
  h.registry = word(b, HdrRegistry, s);
  h.knownSlots = word(b, HdrKnownSlots, s);
  h.freeHeaderList = word(b, HdrFreeHeaderList, s);
  h.freeHeaderCount = word(b, HdrFreeHeaderCount, s);
  h.freeListHeads = word(b, HdrFreeListHeads, s);
  h.freeBlocks = word(b, HdrFreeBlocks, s);
  h.freeWords = word(b, HdrFreeWords, s);
  h.hashSeed = word(b, HdrHashSeed, s);
  // A stored seed of zero becomes 1, so identityHashSeed never starts at zero.
  if (h.hashSeed == 0) h.hashSeed = 1;
  identityHashSeed = h.hashSeed;
  h.edenFactor = word(b, HdrEdenFactor, s);
  h.survivorFactor = word(b, HdrSurvivorFactor, s);
  h.largeFactor = word(b, HdrLargeFactor, s);
  h.stackFactor = word(b, HdrStackFactor, s);
  h.codeCacheFactor = word(b, HdrCodeCacheFactor, s);
  h.headroomFactor = word(b, HdrHeadroomFactor, s);
  h.permData = word(b, HdrPermData, s);
  h.permDataBytes = word(b, HdrPermDataBytes, s);
  h.permTable = word(b, HdrPermTable, s);
  h.permTableBytes = word(b, HdrPermTableBytes, s);
  h.kept200 = word(b, HdrKept200, s);
  h.permFreeChain = word(b, HdrPermFreeChain, s);
  h.fixedData = word(b, HdrFixedData, s);
  h.fixedDataBytes = word(b, HdrFixedDataBytes, s);
  h.fixedTable = word(b, HdrFixedTable, s);
  h.fixedTableBytes = word(b, HdrFixedTableBytes, s);
  // Minor version 0 of this format takes the fixed value 10000, and the header word is ignored.
  h.fixedFactor = h.format == ImageFormat && h.minor == 0 ? 10000 : word(b, HdrFixedFactor, s);
  h.lowestPermOrLarge = h.permData < h.largeData ? h.permData : h.largeData;
  // Perm space has a base only when it lies above old space: oldData 0x1000 and permData 0x5000
  // give 0x5000, while the reverse gives 0xFFFFFFFF.
  h.permBase = h.oldData < h.permData ? h.permData : 0xFFFFFFFF;
  return 1;
}

// Reads from the image's current position. A short read answers 0 before anything is decoded, so
// imageHeader keeps its earlier contents.
int oeReadImageHeader(bool report) {
  uint8_t b[ImageHeaderBytes];
  if (readImageBytes(b, ImageHeaderBytes) != ImageHeaderBytes) {
    if (report) reportError(nullptr, ErrorSeverityError | 1, nullptr, 0);
    return 0;
  }
  return mmDecodeImageHeader(b, report);
}

uint8_t mmImageIsCompressed() { return imageHeader.compressed; }

// Sizes are differences between neighbouring bounds in spaceLayout; the code cache runs up to the
// stack zone.
void mmCodeCacheAndEdenBounds(uint32_t *codeCache, uint32_t *codeCacheBytes, uint32_t *eden, uint32_t *edenBytes) {
  *codeCache = spaceLayout.codeCache;
  *codeCacheBytes = spaceLayout.stackZone - spaceLayout.codeCache;
  *eden = spaceLayout.eden;
  *edenBytes = spaceLayout.edenEnd - spaceLayout.eden;
}

// Sums byte pairs, the second byte of each weighted by 65536, modulo 2^32. Bytes 1, 2, 3, 4 give 4
// + 6 * 65536, or 0x00060004. The sum stops before the checksum field, so the stored value does
// not affect it, and working on bytes makes it independent of the host's order.
uint32_t imageHeaderChecksum(const uint8_t b[ImageHeaderBytes]) {
  uint32_t total = 0;
  for (uint32_t i = 0; i < HdrChecksum; i += 2) total += b[i] + b[i + 1] * 65536u;
  return total;
}
