/*
 * Saves the heap of the running process as an image file with the spaces' own writers. The heap is
 * first packed and its free lists saved, then the header goes out, then the perm, past, large,
 * fixed and old parts in that order. The writers reach the file through writeToFile in a
 * SnapshotSink, and the byte counts they share are summed for ntFinishImageFile.
 */
#include "loadSnapshot.h"
#include "hostString.h"
#include "mmFixed.h"
#include "mmImage.h"
#include "mmLarge.h"
#include "mmNewSpace.h"
#include "mmOld.h"
#include "mmOldSnapshot.h"
#include "mmPerm.h"
#include "mmRemember.h"
#include "ntImage.h"
#include <cstdio>

static int writeToFile(void *context, const void *data, uint32_t bytes) {
  uint32_t error;
  return ntWriteFully(static_cast<HANDLE>(context), data, bytes, &error) == bytes ? 0 : -1;
}

bool writeTestSnapshot(const std::string &path, bool freeChain) {
  oldRtRegister();
  rtClearTail();
  largeSpaceCompact();
  fixedSpacePackTables();
  if (!saveFreeListHeads()) return false;
  // Set before the header is written, since a minor 1 header holds this chain.
  if (freeChain) freeListHeadsChunk = freeListsToChain();
  std::u16string name = utf8ToWide(path.c_str());
  uint32_t error;
  HANDLE f = ntOpenImageFile(name.c_str(), true, &error);
  if (f == INVALID_HANDLE_VALUE || mmWriteImageHeader(0, f)) return false;
  SnapshotSink sink = {f, writeToFile};
  // Past space is stored in whole words: 4099 used bytes would be saved as 4096.
  uint32_t saved = (pastSpace.top - pastSpace.start) & ~3u;
  uint64_t bytes = ImageHeaderBytes + saved, fixedData = 0, fixedTables = 0;
  bool ok = permSpaceWriteSnapshot(&sink, &bytes) == 0 &&
            writeToFile(f, reinterpret_cast<void *>((uintptr_t)pastSpace.start), saved) == 0 &&
            largeSpaceWriteSnapshot(&sink, &bytes) == 0 && fixedSpaceWriteSnapshot(&sink, &fixedData, &fixedTables) == 0 &&
            oldSpaceWriteSnapshot(&sink, &bytes) == 0;
  if (ntFinishImageFile(f, name.c_str(), ok ? 0 : 1, bytes + fixedData + fixedTables) != 0 || !ok) return false;
  if (freeChain) {
    // Mode r+b changes one byte in place, where wb would empty the finished image.
    FILE *file = fopen(path.c_str(), "r+b");
    if (!file || fseek(file, HdrMinor, SEEK_SET) != 0 || fputc(1, file) == EOF) return false;
    fclose(file);
  }
  return true;
}
