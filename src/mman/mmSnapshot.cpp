// The snapshot's writing: the spaces in image order, and the mapping of
// native context pcs back to bytecode pcs.
#include "mmSnapshot.h"
#include "exError.h"
#include "mmFinalization.h"
#include "mmImage.h"
#include "mmLarge.h"
#include "mmFixed.h"
#include "mmNewSpace.h"
#include "mmOld.h"
#include "mmOldSnapshot.h"
#include "mmPerm.h"
#include "mmRemember.h"
#include "vmTranIface.h"
#include "vmResume.h"
#include "vmFrame.h"
#include "mmSysOop.h"
#include "ntImage.h"
#include "ntalarm.h"
#include <cstdio>

namespace {
struct FileSink {
  HANDLE file;
  uint32_t error;
};
}

// A short write without a platform error still answers an error.
static int writeToFile(void *context, const void *data, uint32_t bytes) {
  FileSink *f = static_cast<FileSink *>(context);
  uint32_t error = 0;
  if (ntWriteFully(f->file, data, bytes, &error) == bytes) return 0;
  f->error = error ? error : 1;
  return -1;
}

static uint32_t writeSpaces(HANDLE stream, uint8_t kind, uint64_t *bytes) {
  uint32_t error = mmWriteImageHeader(kind, stream);
  if (error) return error;
  *bytes += ImageHeaderBytes;
  FileSink file = {stream, 0};
  SnapshotSink sink = {&file, writeToFile};
  if (permSpaceWriteSnapshot(&sink, bytes)) return file.error;
  uint32_t saved = (pastSpace.top - pastSpace.start) & ~3u;
  if (saved && writeToFile(&file, reinterpret_cast<const void *>((uintptr_t)pastSpace.start), saved))
    return file.error;
  *bytes += saved;
  if (largeSpaceWriteSnapshot(&sink, bytes)) return file.error;
  uint64_t fixedData = 0, fixedTables = 0;
  if (fixedSpaceWriteSnapshot(&sink, &fixedData, &fixedTables)) return file.error;
  *bytes += fixedData + fixedTables;
  if (oldSpaceWriteSnapshot(&sink, bytes)) return file.error;
  return 0;
}

// Perm objects carry their mark bit always; written as old objects they
// must not, or the next start would take them for marked by a collection.
// Nor may the written OldRt list them: an image without perm objects has
// an empty one.
static void writePermAsOld() {
  oldRtClear();
  for (uint32_t a = permTableLow + 12; a <= permTableHigh; a += 12)
    if (headerOf(a)->klass) headerOf(a)->flags &= ~FlagIsMarked;
  joinPermToOldSpace();
}

static void restorePerm() {
  splitPermFromOldSpace();
  for (uint32_t a = permTableLow + 12; a <= permTableHigh; a += 12) {
    if (!headerOf(a)->klass) continue;
    headerOf(a)->flags |= FlagIsMarked;
    if (permObjectRefersToOld(a) && !rememberInOldRt(a)) storeCheckFailed(__FILE__, __LINE__);
  }
}

uint32_t mmWriteImage(HANDLE stream, uint8_t kind, uint64_t *bytes) {
  rtClearTail();
  compactFinalizationQueue();
  oldRtRegister();
  bool join = (kind == LoadPolicyPromote || kind == LoadPolicyDemote) && permPresent && !permJoined;
  if (join) writePermAsOld();
  ntPollDisable();
  uint32_t error = writeSpaces(stream, kind, bytes);
  if (join) restorePerm();
  ntPollEnable();
  return error;
}

enum { ContextMethodSlot = 0, ContextPCSlot = 1 };

static bool isHeapContext(const ObjectHeader *h) {
  return h->klass != 0 && (h->klass == sysOops[SysOopMethodContextClass] || h->klass == sysOops[SysOopBlockContextClass]) &&
         hasPointers(h) && slotCount(h) > ContextPCSlot;
}

// Filled by the translator when it is linked (a program without it maps nothing).
int32_t (*snapshotNativeToBytecodePC)(oop method, int32_t offset);

static int32_t nativeToBytecodePC(oop method, int32_t offset) {
  return snapshotNativeToBytecodePC ? snapshotNativeToBytecodePC(method, offset) : 0;
}

// Gives a context with a native pc its bytecode pc; false when neither the
// offset nor the cannot-resume entry maps.
static bool mapContextPC(oop context) {
  oop *slots = slotsOf(headerOf(context));
  oop pc = slots[ContextPCSlot];
  if (!isSmallInteger(pc) || smallIntegerValue(pc) >= 0) return true;
  oop method = slots[ContextMethodSlot];
  int32_t native = -smallIntegerValue(pc);
  int32_t v = nativeToBytecodePC(method, native);
  if (v == 0) {
    nmFlushForSpace();
    v = nativeToBytecodePC(method, native);
  }
  if (v == 0) {
    nmFlushZone();
    v = nativeToBytecodePC(method, native);
  }
  if (v <= 0) {
    char text[200];
    snprintf(text, sizeof text,
             "Unmappable n-PC encountered:\n\t\t\tn-PC = 0x%lx/%ld,\n\t\t\tv-PC = 0x%lx/%ld,\n\t\t\tmethod = 0x%x\n",
             (unsigned long)native, (long)native, (unsigned long)v, (long)v, method);
    reportError(text, ErrorSeverityError | ErrorCauseVMBug, nullptr, 0);
    v = nativeToBytecodePC(method, (int32_t)cannotResumeEntry);
    if (v <= 0) return false;
  }
  slots[ContextPCSlot] = smallIntegerOop(v);
  return true;
}

static bool mapTable(uint32_t low, uint32_t high) {
  for (uint32_t a = low + 12; a <= high; a += 12)
    if (isHeapContext(headerOf(a)) && !mapContextPC(a)) return false;
  return true;
}

static bool mapNewArea(uint32_t start, uint32_t top) {
  for (uint32_t h = start; h < top; h = newSpaceNextObject(h))
    if (isHeapContext(headerOf(h)) && !mapContextPC(h)) return false;
  return true;
}

int mmSnapshotMapContextPCs() {
  if (!mapTable(permTableLow, permTableHigh)) return 0;
  for (OldSegment *s = firstOldSegment; s; s = s->next)
    if (!mapTable(s->tableLow, s->tableHigh)) return 0;
  newSpaceSetWalkMarkers();
  return mapNewArea(edenStart, edenAllocPtr) && mapNewArea(pastSpace.start, pastSpace.top);
}
