// The resource table appended to an executable, written by tools/package and
// read by the resource calls.  All words are little-endian 32-bit.
//
//   [executable bytes] [resource data ...] [directory] [trailer]
//   directory: count entries of {type, id, offset, size}; offset counts from
//              the start of the file
//   trailer:   {magic, version, count, directory offset, end magic}
//
// A string resource (type 6) is its UTF-16LE text without a terminator; a
// bitmap resource (type 2) is a BMP file without its 14-byte file header.
// The trailer is the last 20 bytes of the file, so a file keeps its own
// table wherever it is copied.
#pragma once
#include <cstdint>

enum : uint32_t {
  hostResourceMagic = 0x53525154,     // "TQRS"
  hostResourceEndMagic = 0x45525154,  // "TQRE"
  hostResourceVersion = 1,
  hostResourceTypeBitmap = 2,
  hostResourceTypeString = 6,
  hostResourceImage = 332,            // type and id of the embedded image
  hostResourceBitmap = 324,           // splash bitmap, type 2
  hostResourceSound = 326,            // splash sound, type and id 326
  hostResourceAppName = 325,          // string: the application name
};

struct HostResourceEntry {
  uint32_t type;
  uint32_t id;
  uint32_t offset;
  uint32_t size;
};

struct HostResourceTrailer {
  uint32_t magic;
  uint32_t version;
  uint32_t count;
  uint32_t directoryOffset;
  uint32_t endMagic;
};
