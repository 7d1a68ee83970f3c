/*
 * Makes image bytes in memory, moves them to and from files, and points the engine's space layout
 * at ordinary malloc memory. A header is built by chaining byte and word calls, its 512 bytes can
 * be joined to a plain or gzipped body with concat, and the result goes to a path from
 * loadTempPath. ScratchSpaces has the shared state here: its constructor fills the global
 * spaceLayout and its destructor resets it, so two instances must not overlap in time.
 */
#include "loadFiles.h"
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <zlib.h>
#include "mmBoot.h"
#include "tqtest.h"

HeaderBuilder::HeaderBuilder() {
  b[40] = 9;
  b[41] = 4;
  b[44] = 1;
}

HeaderBuilder &HeaderBuilder::byte(uint32_t offset, uint8_t value) {
  b[offset] = value;
  return *this;
}

HeaderBuilder &HeaderBuilder::word(uint32_t offset, uint32_t value) {
  for (int i = 0; i < 4; i++) b[offset + i] = (uint8_t)(value >> (8 * i));
  return *this;
}

const uint32_t headerWordFields[] = {56, 60, 64, 76, 80, 84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128,
                                     132, 136, 140, 148, 152, 156, 160, 164, 168, 172, 176, 180, 184, 188, 192,
                                     196, 200, 204, 208, 212, 216, 220, 224};
const uint32_t headerWordFieldCount = sizeof headerWordFields / sizeof *headerWordFields;

Bytes gzipped(const Bytes &data, uint8_t flags) {
  z_stream s = {};
  // Window bits of 31 are 15 for the largest window plus 16 for a gzip wrapper instead of a zlib
  // one. The buffer is sized from deflateBound, so one deflate call with Z_FINISH writes the whole
  // member.
  deflateInit2(&s, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&s, data.size()) + 64);
  s.next_in = const_cast<Bytef *>(data.data());
  s.avail_in = data.size();
  s.next_out = out.data();
  s.avail_out = out.size();
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  if (flags) out[3] = flags;
  return out;
}

Bytes concat(const Bytes &a, const Bytes &b) {
  Bytes r = a;
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

// The same n and seed give the same bytes. Runs of 64 alternate: bytes 0 to 63 come from the
// generator, bytes 64 to 127 are i / 3, that is 21 to 42.
Bytes pattern(uint32_t n, uint32_t seed) {
  Bytes r(n);
  uint32_t x = seed * 2654435761u + 1;
  for (uint32_t i = 0; i < n; i++) {
    x = x * 1103515245u + 12345u;
    // Half the bytes repeat, so the deflate stream is neither trivial nor stored.
    r[i] = (i & 64) ? (uint8_t)(i / 3) : (uint8_t)(x >> 24);
  }
  return r;
}

std::string loadTempPath(const std::string &name) { return tqTempPath("tqload-") + std::to_string(getpid()) + "-" + name; }

void writeBytes(const std::string &path, const Bytes &data) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return;
  if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
  fclose(f);
}

ScratchSpaces::ScratchSpaces(uint32_t edenBytes, uint32_t codeBytes) {
  memory = static_cast<uint8_t *>(malloc(codeBytes + edenBytes));
  uint32_t base = (uint32_t)(uintptr_t)memory;
  spaceLayout.codeCache = base;
  // The stack zone starts where eden does, so it has no bytes of its own.
  spaceLayout.stackZone = base + codeBytes;
  spaceLayout.eden = base + codeBytes;
  spaceLayout.edenEnd = base + codeBytes + edenBytes;
}

ScratchSpaces::~ScratchSpaces() {
  spaceLayout = SpaceLayout();
  free(memory);
}

Bytes readBytes(const std::string &path) {
  Bytes data;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return data;
  int c;
  while ((c = fgetc(f)) != EOF) data.push_back((uint8_t)c);
  fclose(f);
  return data;
}

