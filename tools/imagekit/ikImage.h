// The image file as the kit writes and checks it: header field offsets,
// the header checksum, byte-order helpers, method headers and the fixed
// texts of a kit-written header.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

const uint32_t IkHeaderBytes = 512;

// Offsets of the header fields.
enum : uint32_t {
  IkHdrLauncher = 0, IkHdrMagic = 36, IkHdrFormat = 40, IkHdrMinor = 41, IkHdrLoadPolicy = 42,
  IkHdrCompressed = 43, IkHdrByteOrder = 44, IkHdrNoHerald = 45,
  IkHdrEdenReserveFactor = 56, IkHdrTenureFactor = 60, IkHdrLargeSoftFactor = 64,
  IkHdrImageRelease = 68, IkHdrEngineRelease = 72,
  IkHdrSurvivorLow = 76, IkHdrPastStart = 80, IkHdrNewBytes = 84,
  IkHdrLargeData = 88, IkHdrLargeDataBytes = 92, IkHdrLargeTable = 96, IkHdrLargeTableBytes = 100,
  IkHdrOldData = 104, IkHdrOldDataBytes = 108, IkHdrOldTable = 112, IkHdrOldTableBytes = 116,
  IkHdrOldSegmentsLess1 = 120, IkHdrRegistry = 124, IkHdrKnownSlots = 128,
  IkHdrFreeHeaderList = 132, IkHdrFreeHeaderCount = 136, IkHdrFreeListHeads = 140,
  IkHdrFreeBlocks = 148, IkHdrFreeWords = 152, IkHdrHashSeed = 156,
  IkHdrEdenFactor = 160, IkHdrSurvivorFactor = 164, IkHdrLargeFactor = 168, IkHdrStackFactor = 172,
  IkHdrCodeCacheFactor = 176, IkHdrHeadroomFactor = 180,
  IkHdrPermData = 184, IkHdrPermDataBytes = 188, IkHdrPermTable = 192, IkHdrPermTableBytes = 196,
  IkHdrKept200 = 200, IkHdrPermFreeChain = 204,
  IkHdrFixedData = 208, IkHdrFixedDataBytes = 212, IkHdrFixedTable = 216, IkHdrFixedTableBytes = 220,
  IkHdrFixedFactor = 224, IkHdrHeraldText = 310, IkHdrHeraldMark = 411, IkHdrNotice = 412,
  IkHdrChecksum = 508,
};

const uint8_t IkImageFormat = 9;
const uint8_t IkImageMinor = 4;
const uint32_t IkKept200Value = 0xF6D10000u;

// A decimal count of the command line, 0 to 2^32 - 1.
bool ikDecimal(const char *text, uint32_t &out);

// One gzip member holding the bytes, as the writer compresses a body.
bool ikGzip(std::vector<uint8_t> &bytes, std::string &error);
// The bytes of one gzip member; false when it is damaged or truncated.
// Sets `trailing` when bytes follow the member.
bool ikGunzip(const std::vector<uint8_t> &member, std::vector<uint8_t> &out, bool &trailing);

// The 32-bit fields a foreign-order header holds swapped (every one but 144).
extern const uint32_t ikHeaderWordFields[];
extern const uint32_t ikHeaderWordFieldCount;

// Sum over i = 0, 2, ..., 506 of byte[i] + byte[i+1] * 65536, modulo 2^32.
uint32_t ikHeaderChecksum(const uint8_t *header);

inline uint32_t ikGet32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
inline void ikPut32(uint8_t *p, uint32_t v) { p[0] = v; p[1] = v >> 8; p[2] = v >> 16; p[3] = v >> 24; }
inline uint32_t ikSwap32(uint32_t v) { return __builtin_bswap32(v); }
inline uint32_t ikRotate16(uint32_t v) { return v << 16 | v >> 16; }

// The identity-hash rule: the next hash drawn from `seed` (which it updates).
uint32_t ikNextIdentityHash(uint32_t &seed);

// A method header decoded: slot 0 of a CompiledMethod or CompiledBlock, a
// SmallInteger or a byte object.
struct IkMethodHeader {
  bool valid = false;
  std::string fault;          // why it does not parse
  uint32_t numArgs = 0, numTemps = 0, frameSize = 0;   // frameSize 0: not given
  bool largeFrame = false, block = false, unwind = false, handle = false, extended = false;
  std::vector<uint8_t> bytecodes;
  int32_t primitive = -1;     // -1 none
};

// `isSmallInteger` with `value` for a SmallInteger header, else the bytes of
// the byte-object header.
IkMethodHeader ikDecodeMethodHeader(bool isSmallInteger, int32_t value, const std::vector<uint8_t> &bytes);

// Frame words a context of this method needs in its stack Array.
uint32_t ikContextStackSize(const IkMethodHeader &h);

// Walks the bytecodes of a decoded header: every instruction known and
// complete, no refused opcode, 67 only after the primitive, literal and
// temporary operands within the method's `literals` and its arguments and
// temporaries, jumps landing on instructions.  Answers "" or the fault;
// `usesInstVars` tells whether an instance-variable bytecode occurs.
std::string ikCheckBytecodes(const IkMethodHeader &h, uint32_t literals, bool &usesInstVars);
