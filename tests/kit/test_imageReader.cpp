// The tests' image reader: header fields, spaces in file order, object
// tables, the new-space walk, foreign byte order and gzip bodies.
#include "test_imageReader.h"
#include <cstdio>
#include <cstring>
#include <zlib.h>

// The cast keeps the top byte unsigned; shifted as an int, a byte of 0x80 or more would reach the
// sign bit.
static uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// Works for both byte orders because readImageBytes has already turned the foreign header words
// round in place.
uint32_t ReadImage::field(uint32_t at) const { return le32(header + at); }

// Adds up the sizes of the spaces that come before the one holding the address. A base of 0x1000
// whose space starts at file offset 512 puts address 0x1010 at offset 528. The result 0 is free to
// mean "not found", since no body byte lies before 512.
size_t readImageOffset(const ReadImage &image, uint32_t address) {
  // the spaces in file order: perm data and table, new, large, fixed, old
  const uint32_t spans[][2] = {{184, 188}, {192, 196}, {80, 84},   {88, 92},  {96, 100},
                               {208, 212}, {216, 220}, {104, 108}, {112, 116}};
  size_t at = 512;
  for (auto &s : spans) {
    uint32_t base = image.field(s[0]), size = image.field(s[1]);
    if (address >= base && address < base + size) return at + (address - base);
    at += size;
  }
  return 0;
}

bool readImageFile(const std::string &path, ReadImage &image, std::string &error) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot open " + path;
    return false;
  }
  std::vector<uint8_t> data;
  // An int, so that EOF stays distinct from a stored byte 0xFF.
  int c;
  while ((c = fgetc(f)) != EOF) data.push_back((uint8_t)c);
  fclose(f);
  return readImageBytes(data, image, error);
}

bool readImageBytes(const std::vector<uint8_t> &file, ReadImage &image, std::string &error) {
  if (file.size() < 512) {
    error = "short file";
    return false;
  }
  memcpy(image.header, file.data(), 512);
  image.foreign = (image.header[44] & 1) == 0;
  if (image.foreign) {
    // Swaps the header's word fields once, leaving out 68, 72 and 144. The checksum at 508 lies
    // beyond the loop and stays as stored.
    for (uint32_t at = 56; at < 228; at += 4) {
      if (at == 144 || (at > 64 && at < 76)) continue;
      uint32_t v = le32(image.header + at);
      v = __builtin_bswap32(v);
      memcpy(image.header + at, &v, 4);
    }
  }
  std::vector<uint8_t> body(file.begin() + 512, file.end());
  if (image.header[43] == 1) {
    // The output limit is 64 MiB. A body that inflates to more does not reach Z_STREAM_END and is
    // reported as a bad gzip body.
    std::vector<uint8_t> out(64 << 20);
    uLongf outLen = out.size();
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip wrapper instead of its own.
    inflateInit2(&z, 16 + 15);
    z.next_in = body.data();
    z.avail_in = body.size();
    z.next_out = out.data();
    z.avail_out = outLen;
    int r = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    if (r != Z_STREAM_END) {
      error = "bad gzip body";
      return false;
    }
    body.swap(out);
  }
  size_t pos = 0;
  bool bad = false;
  // Takes the next bytes of the body as the words at `base` and moves `pos` on, so the calls must
  // follow the file's order of spaces. An overrun only sets `bad`, which is tested after the last
  // load.
  auto load = [&](uint32_t base, uint32_t bytes) {
    if (pos + bytes > body.size()) {
      bad = true;
      return;
    }
    for (uint32_t i = 0; i < bytes; i += 4) {
      uint32_t w = le32(&body[pos + i]);
      image.words[base + i] = image.foreign ? __builtin_bswap32(w) : w;
    }
    pos += bytes;
  };
  auto f = [&](uint32_t at) { return image.field(at); };
  struct Table {
    uint32_t base, bytes;
    char space;
  };
  std::vector<Table> tables;
  load(f(184), f(188));
  load(f(192), f(196));
  tables.push_back({f(192), f(196), 'p'});
  uint32_t newStart = f(80), newBytes = f(84);
  load(newStart, newBytes);
  load(f(88), f(92));
  load(f(96), f(100));
  load(f(208), f(212));
  load(f(216), f(220));
  uint32_t segments = f(120) + 1;
  if (segments == 1) {
    load(f(104), f(108));
    load(f(112), f(116));
    tables.push_back({f(112), f(116), 'o'});
  } else {
    // With several segments the body holds all their data, then one row of four words per segment
    // (data base, data bytes, table base, table bytes), then the tables. The rows are read ahead
    // because the data cannot be placed without them; three segments have 48 bytes of rows to step
    // over.
    size_t dataPos = pos;
    size_t rowPos = pos + f(108);
    std::vector<uint32_t> rows;
    for (uint32_t i = 0; i < 4 * segments; i++) {
      uint32_t w = le32(&body[rowPos + 4 * i]);
      rows.push_back(image.foreign ? __builtin_bswap32(w) : w);
    }
    pos = dataPos;
    for (uint32_t s = 0; s < segments; s++) load(rows[4 * s], rows[4 * s + 1]);
    pos += 16 * segments;
    for (uint32_t s = 0; s < segments; s++) {
      load(rows[4 * s + 2], rows[4 * s + 3]);
      tables.push_back({rows[4 * s + 2], rows[4 * s + 3], 'o'});
    }
  }
  if (bad || pos != body.size()) {
    error = "body size does not match the header";
    return false;
  }
  auto word = [&](uint32_t a) { return image.words.count(a) ? image.words[a] : 0; };
  auto addObject = [&](uint32_t a, char space) {
    ReadObject o;
    o.address = a;
    o.dataPtr = word(a);
    o.klass = word(a + 4);
    o.flags = word(a + 8);
    o.space = space;
    o.pointers = (o.flags >> 31) != 0;
    image.objects[a] = o;
  };
  for (const Table &t : tables)
    for (uint32_t a = t.base; a < t.base + t.bytes; a += 12) addObject(a, t.space);
  // New space has no object table, so each header leads to the next. A body of 5 bytes is padded
  // to 8. Code 2016 takes the size from the word before the body; with a higher code, or no body
  // pointer, only the 12-byte header is passed.
  for (uint32_t a = newStart; a < newStart + newBytes;) {
    addObject(a, 'n');
    const ReadObject &o = image.objects[a];
    uint32_t code = o.sizeCode();
    if (code <= 2016 && o.dataPtr) {
      uint32_t size = code == 2016 ? word(o.dataPtr - 4) : code;
      a = o.dataPtr + (size + 3) / 4 * 4;
    } else {
      a += 12;
    }
  }
  // Bodies.
  uint32_t floatClass = 0, doubleClass = 0, wide1 = 0, wide2 = 0;
  // The byte offsets are registry slots 9, 29, 30 and 32.
  if (image.objects.count(f(124))) {
    uint32_t reg = image.objects[f(124)].dataPtr;
    floatClass = word(reg + 36);
    wide1 = word(reg + 116);
    wide2 = word(reg + 120);
    doubleClass = word(reg + 128);
  }
  for (auto &e : image.objects) {
    ReadObject &o = e.second;
    uint32_t code = o.sizeCode();
    uint32_t size = code <= 2015 ? code : word(o.dataPtr - 4);
    if (o.pointers) {
      for (uint32_t i = 0; i < size / 4; i++) o.slots.push_back(word(o.dataPtr + 4 * i));
      continue;
    }
    std::vector<uint32_t> w;
    for (uint32_t i = 0; i < (size + 3) / 4; i++) w.push_back(word(o.dataPtr + 4 * i));
    // Loading swapped every word, which is wrong for plain bytes, so they are swapped back. Floats
    // keep the swapped word, Doubles exchange their two words, and the classes of slots 29 and 30
    // exchange 16-bit halves: 0x00610062 becomes 0x00620061, the native form of "ab".
    if (image.foreign) {
      if (o.klass == doubleClass && w.size() == 2) std::swap(w[0], w[1]);
      else if (o.klass == wide1 || o.klass == wide2)
        for (uint32_t &x : w) x = x << 16 | x >> 16;
      else if (o.klass != floatClass)
        for (uint32_t &x : w) x = __builtin_bswap32(x);
    }
    // Takes the low byte of each word first and stops at the exact size, which drops the padding.
    for (uint32_t i = 0; i < size; i++) o.bytes.push_back((uint8_t)(w[i / 4] >> (8 * (i % 4))));
  }
  return true;
}
