// Header checksum, identity hashes and method-header decoding.
#include "ikImage.h"

const uint32_t ikHeaderWordFields[] = {
  76, 80, 84, 88, 92, 96, 100, 208, 212, 216, 220, 104, 108, 112, 116, 120, 124, 132, 136, 140,
  148, 152, 184, 188, 192, 196, 200, 204, 128, 156, 160, 164, 168, 172, 176, 180, 56, 60, 64, 224,
};
const uint32_t ikHeaderWordFieldCount = sizeof(ikHeaderWordFields) / sizeof(ikHeaderWordFields[0]);

uint32_t ikHeaderChecksum(const uint8_t *header) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i <= 506; i += 2) sum += header[i] + header[i + 1] * 65536u;
  return sum;
}

uint32_t ikNextIdentityHash(uint32_t &seed) {
  seed = (seed - 6259) & 0x3FFF;
  if (seed == 0) seed = 10125;
  return seed;
}

IkMethodHeader ikDecodeMethodHeader(bool isSmallInteger, int32_t value, const std::vector<uint8_t> &bytes) {
  IkMethodHeader h;
  if (isSmallInteger) {
    uint32_t v = (uint32_t)value & 0x3FFFFFFF;
    h.numTemps = v & 3;
    h.numArgs = (v >> 2) & 3;
    h.largeFrame = (v >> 4) & 1;
    h.block = (v >> 5) & 1;
    h.bytecodes = {(uint8_t)(v >> 22), (uint8_t)(v >> 14), (uint8_t)(v >> 6)};
    if (h.bytecodes[0] == 254) h.primitive = h.bytecodes[1] << 8 | h.bytecodes[2];
    while (!h.bytecodes.empty() && h.bytecodes.back() == 64) h.bytecodes.pop_back();
  } else {
    if (bytes.empty()) {
      h.fault = "empty method header";
      return h;
    }
    uint8_t flags = bytes[0];
    h.largeFrame = (flags >> 4) & 1;
    h.block = (flags >> 5) & 1;
    if (flags & 0x80) {
      if (bytes.size() < 4) {
        h.fault = "extended method header shorter than 4 bytes";
        return h;
      }
      h.extended = true;
      h.numArgs = bytes[1];
      h.numTemps = bytes[2];
      h.frameSize = bytes[3];
      h.unwind = (flags >> 3) & 1;
      h.handle = (flags >> 2) & 1;
      h.bytecodes.assign(bytes.begin() + 4, bytes.end());
    } else {
      h.numTemps = flags & 3;
      h.numArgs = (flags >> 2) & 3;
      h.bytecodes.assign(bytes.begin() + 1, bytes.end());
    }
  }
  if (h.frameSize == 0 && h.largeFrame) h.frameSize = 12;
  if (!isSmallInteger && !h.bytecodes.empty() && h.bytecodes[0] == 254) {
    if (h.bytecodes.size() < 3) {
      h.fault = "primitive bytecode 254 without its two number bytes";
      return h;
    }
    h.primitive = h.bytecodes[1] << 8 | h.bytecodes[2];
  }
  h.valid = true;
  return h;
}

uint32_t ikContextStackSize(const IkMethodHeader &h) {
  uint32_t size = h.frameSize;
  if (h.numArgs + h.numTemps + 2 > size) size = h.numArgs + h.numTemps + 2;
  return size < 12 ? 12 : size;
}
