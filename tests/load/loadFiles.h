// Hand-made image files for the image source and header tests: a header
// builder, a gzip writer (zlib's own gzip wrapper) and scratch areas that
// stand in for the boot block's code cache and eden.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

struct HeaderBuilder {
  uint8_t b[512] = {};
  HeaderBuilder();                      // format 9, minor 4, engine byte order
  HeaderBuilder &byte(uint32_t offset, uint8_t value);
  HeaderBuilder &word(uint32_t offset, uint32_t value);  // little-endian
  Bytes bytes() const { return Bytes(b, b + 512); }
};

// Every 32-bit header field but 144, the ones a foreign-order header swaps.
extern const uint32_t headerWordFields[];
extern const uint32_t headerWordFieldCount;

// A gzip member of data: zlib's gzip wrapper, then its flag byte replaced
// when flags is not 0 (the member is then no longer well formed).
Bytes gzipped(const Bytes &data, uint8_t flags = 0);
Bytes concat(const Bytes &a, const Bytes &b);
// Bytes 0, 1, 2 ... of a recognisable pattern.
Bytes pattern(uint32_t n, uint32_t seed);

// A path in the temporary folder (TMPDIR, else /tmp) unique to this process.
std::string loadTempPath(const std::string &name);
void writeBytes(const std::string &path, const Bytes &data);

// Scratch memory laid out as the boot block's code cache and eden.
struct ScratchSpaces {
  explicit ScratchSpaces(uint32_t edenBytes = 65536, uint32_t codeBytes = 262144);
  ~ScratchSpaces();
  uint8_t *memory;
};

Bytes readBytes(const std::string &path);
