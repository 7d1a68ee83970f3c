// The PC map writer.  Entries are written forwards into the map area during
// translation; the driver moves them to the block's end afterwards.
#include "tState.h"
#include "nmMap.h"
#include "mmSpaces.h"

static uint8_t *mapStart, *mapEnd, *mapOut;
// mapPosition is the native address the entries have reached so far; each new entry stores only
// its distance from there.
static uint32_t mapDropped, mapPosition;
static uint32_t *mapTable;
static bool mapNewRef;

void tMapBegin(uint8_t *start, uint8_t *end, uint32_t *table) {
  mapStart = mapOut = start;
  mapEnd = end;
  mapDropped = 0;
  mapPosition = tBlockAddress() + NM_CODE;
  mapTable = table;
  mapNewRef = false;
}

// A byte that finds the area full is counted instead of written, so translation runs on and
// tMapEnd reports the failure.
static void put(uint8_t b) {
  if (mapOut < mapEnd) *mapOut++ = b;
  else mapDropped++;
}

// A gap of 70 becomes deltas of 31, 31 and 8; a gap of 0 writes nothing. The gap is unsigned, so
// addresses must never descend.
static void putDeltas(uint32_t gap) {
  while (gap > 31) { put(MapDelta + 31); gap -= 31; }
  if (gap) put((uint8_t)(MapDelta + gap));
}

void tMapRecordSend(oop selector, uint32_t bytecodePc, uint32_t returnAddress, uint32_t mapKind) {
  uint32_t gap = returnAddress - mapPosition;
  while (gap > 31) { put(MapDelta + 31); gap -= 31; }
  // Kinds 0, 1, 10 and 11 fold the remaining gap into the low five bits of one byte: kind 1 after
  // a gap of 40 writes a delta of 31, then 0x20 + 9 = 0x29.
  static const int compact[20] = {0x00, 0x20, -1, -1, -1, -1, -1, -1, -1, -1, 0x40, 0x60, -1, -1, -1, -1, -1, -1, -1, -1};
  int c = mapKind < 20 ? compact[mapKind] : -1;
  if (c >= 0) {
    put((uint8_t)(c + gap));
  } else {
    if (gap) put((uint8_t)(MapDelta + gap));
    put((uint8_t)(MapSend + mapKind));
  }
  mapPosition = returnAddress;
  if (mapTable) mapTable[bytecodePc] = returnAddress - tBlockAddress();
  if (isPointerOop(selector) && isNewAddress(selector)) {
    put(MapNewSel);
    mapNewRef = true;
  }
}

static void recordSpecial(uint32_t address, uint8_t b) {
  putDeltas(address - mapPosition);
  mapPosition = address;
  put(b);
}

void tMapRecordCall(uint32_t address) { recordSpecial(address, MapRelCall); }

void tMapRecordLiteral(oop object, uint32_t address) {
  if (!(isPointerOop(object) && isNewAddress(object))) return;
  recordSpecial(address, MapNewLit);
  mapNewRef = true;
}

void tMapRecordLocProg(uint32_t address) { recordSpecial(address, MapLocProg); }

int tMapEnd(uint32_t ext) {
  put(MapEnd);
  // The caller's ext further bytes must also fit behind the map.
  if (mapDropped || mapOut + ext > mapEnd) return 0;
  return 1;
}

uint32_t tMapLength() { return (uint32_t)(mapOut - mapStart); }
uint8_t *tMapBytes() { return mapStart; }
bool tMapHasNewRef() { return mapNewRef; }

void tMapBytecode(uint32_t bytecodePc, uint32_t nativeAddress) {
  // An offset already stored stays, such as a send's return address, whereas tMapResumePoint
  // replaces it.
  if (mapTable && mapTable[bytecodePc] == 0) mapTable[bytecodePc] = nativeAddress - tBlockAddress();
}

void tMapResumePoint(uint32_t bytecodePc, uint32_t nativeAddress) {
  if (mapTable) mapTable[bytecodePc] = nativeAddress - tBlockAddress();
}
