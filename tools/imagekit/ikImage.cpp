// Header checksum, gzip bodies, identity hashes and method-header decoding.
#include "ikImage.h"
#include <cstdlib>
#include <cstring>
#include <zlib.h>

// Handles the parts of an image that need exact byte rules: gzip bodies, the header checksum,
// identity hashes and method headers. No function keeps state between calls. ikDecodeMethodHeader
// turns both header forms into one IkMethodHeader, which ikContextStackSize and ikCheckBytecodes
// then take. A header whose `valid` is false may be only partly filled in.
const uint32_t ikHeaderWordFields[] = {
  76, 80, 84, 88, 92, 96, 100, 208, 212, 216, 220, 104, 108, 112, 116, 120, 124, 132, 136, 140,
  148, 152, 184, 188, 192, 196, 200, 204, 128, 156, 160, 164, 168, 172, 176, 180, 56, 60, 64, 224,
};
const uint32_t ikHeaderWordFieldCount = sizeof(ikHeaderWordFields) / sizeof(ikHeaderWordFields[0]);

bool ikDecimal(const char *text, uint32_t &out) {
  char *end;
  unsigned long v = strtoul(text, &end, 10);
  if (!*text || *end || v > 0xFFFFFFFFul) return false;
  out = (uint32_t)v;
  return true;
}

bool ikGzip(std::vector<uint8_t> &bytes, std::string &error) {
  z_stream z;
  memset(&z, 0, sizeof z);
  // Window bits 31 are 15 for the largest window plus 16 for a gzip wrapper instead of a zlib one.
  if (deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    error = "cannot start gzip compression";
    return false;
  }
  // A single deflate call with Z_FINISH has to take all the input, so the buffer is sized up
  // front. `bytes` is replaced only after Z_STREAM_END and keeps its contents on failure.
  std::vector<uint8_t> out(deflateBound(&z, bytes.size()) + 64);
  z.next_in = bytes.data();
  z.avail_in = (uInt)bytes.size();
  z.next_out = out.data();
  z.avail_out = (uInt)out.size();
  int r = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (r != Z_STREAM_END) {
    error = "gzip compression failed";
    return false;
  }
  bytes.swap(out);
  return true;
}

bool ikGunzip(const std::vector<uint8_t> &member, std::vector<uint8_t> &out, bool &trailing) {
  z_stream z;
  memset(&z, 0, sizeof z);
  out.clear();
  trailing = false;
  if (inflateInit2(&z, 31) != Z_OK) return false;
  uint8_t buf[65536];
  z.next_in = const_cast<uint8_t *>(member.data());
  z.avail_in = (uInt)member.size();
  int r;
  do {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    // Truncated input ends the loop too: once no progress is possible inflate answers Z_BUF_ERROR,
    // not Z_OK. `out` then keeps the part unpacked so far, so use it and `trailing` only when the
    // result is true.
    r = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
  } while (r == Z_OK);
  trailing = z.avail_in != 0;
  inflateEnd(&z);
  return r == Z_STREAM_END;
}

// Stops at byte 507, just before the checksum field at 508, so storing the sum does not change it.
// A first pair of 1, 2 adds 1 + 2 * 65536 = 131073.
uint32_t ikHeaderChecksum(const uint8_t *header) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i <= 506; i += 2) sum += header[i] + header[i + 1] * 65536u;
  return sum;
}

// Steps back by 6259 modulo 16384. The step is odd, so the sequence visits every value from 1 to
// 16383 before it repeats. 0 is replaced by its own successor, 0 - 6259 masked to 10125: seed 6259
// gives 10125, and that gives 3866.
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
    // The primitive number is read before trailing 64s are dropped, because a number byte may
    // itself be 64: 254, 0, 64 gives primitive 64 but leaves two bytecodes.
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
    // The top bit selects the four-byte form. Bits 2 and 3 are handle and unwind there, but hold
    // the argument count in the one-byte form.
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
  // SmallInteger headers already have their primitive and may have lost a number byte with the
  // dropped 64s, so this length test must not reach them.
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

// Length of the instruction of each opcode (0: refused).
static uint32_t instructionLength(uint8_t op) {
  if ((op >= 44 && op <= 51) || op == 65 || op == 66 || op == 67 || op == 85 || op == 97 || op == 202 || op == 214 ||
      op == 221 || op == 251 || op == 254 || op == 255)
    return 0;
  if (op == 201 || (op >= 203 && op <= 220) || (op >= 222 && op <= 242)) return 2;
  if ((op >= 243 && op <= 250) || op == 252 || op == 253) return 3;
  return 1;
}

// Checks operands in one walk and jump targets afterwards, because a forward jump is met before
// its target is known to start an instruction.
std::string ikCheckBytecodes(const IkMethodHeader &h, uint32_t literals, bool &usesInstVars) {
  usesInstVars = false;
  const std::vector<uint8_t> &b = h.bytecodes;
  uint32_t temps = h.numArgs + h.numTemps;
  size_t pc = 0;
  if (h.primitive >= 0) {
    // May lie past the end when trailing 64s were dropped; the walk is then empty.
    pc = 3;
    if (pc < b.size() && b[pc] == 67) pc++;
  }
  std::vector<bool> starts(b.size() + 1, false);
  std::vector<std::pair<size_t, int64_t>> jumps;   // instruction, target
  uint32_t e1 = 0, e2 = 0, prefixes = 0;
  auto at = [&](size_t i) { return std::to_string(i + 1); };
  while (pc < b.size()) {
    uint8_t op = b[pc];
    uint32_t n = instructionLength(op);
    if (n == 0) return "refused bytecode " + std::to_string(op) + " at " + at(pc);
    if (pc + n > b.size()) return "bytecode " + std::to_string(op) + " at " + at(pc) + " is cut off";
    // Only the first prefix counts as a start, so no jump can land between a prefix and the
    // instruction it extends.
    if (prefixes == 0) starts[pc] = true;
    uint32_t b1 = n > 1 ? b[pc + 1] : 0, b2 = n > 2 ? b[pc + 2] : 0;
    if (op == 201 || op == 248) {
      uint32_t v = op == 201 ? b1 : b1 << 8 | b2;
      if (++prefixes > 2) return "more than two extension prefixes at " + at(pc);
      (prefixes == 1 ? e1 : e2) = v;
      pc += n;
      continue;
    }
    if (op <= 15 || (op >= 88 && op <= 95) || op == 208 || op == 218) usesInstVars = true;
    // For literal and temp, -1 means no such operand and passes the range tests below. After
    // prefix 201 with value 2, opcode 207 with operand 5 names literal 2 * 256 + 5 = 517.
    int64_t literal = -1, temp = -1, jump = 0;
    bool jumps_ = false;
    if (op >= 28 && op <= 43) literal = op - 28;
    else if (op >= 52 && op <= 63) literal = op - 52;
    else if (op >= 112 && op <= 127) literal = op - 112;
    else if (op >= 128 && op <= 143) literal = op - 128;
    else if (op >= 144 && op <= 151) literal = op - 144;
    else if (op >= 152 && op <= 159) literal = op - 152;
    else if (op == 204 || op == 205 || op == 241 || op == 242) literal = b1 & 31;
    else if (op == 207 || op == 210 || op == 211) literal = e1 * 256 + b1;
    else if (op == 243 || op == 244 || op == 252 || op == 253) literal = e1 * 256 + b2;
    else if (op == 247 || op == 250) literal = e1 * 256 + b1;
    else if (op >= 16 && op <= 27) temp = op - 16;
    else if (op >= 76 && op <= 83) temp = op - 76;
    else if (op == 86 || op == 87) temp = op - 86;
    else if (op == 209 || op == 219) temp = b1;
    else if (op == 217 || op == 220) temp = b1 >> 4;
    else if (op == 245 || op == 246) temp = e2 * 256 + b1;
    else if (op >= 107 && op <= 111) jumps_ = true, jump = op - 106;
    else if (op >= 192 && op <= 199) jumps_ = true, jump = op - 191;
    else if (op >= 224 && op <= 227) jumps_ = true, jump = (int64_t)(op - 228) * 256 + b1 - 1024 * (int64_t)e1;
    else if (op >= 228 && op <= 239) jumps_ = true, jump = (int64_t)((op - 228) % 4) * 256 + 1024 * e1 + b1;
    if (literal >= (int64_t)literals)
      return "bytecode " + std::to_string(op) + " at " + at(pc) + " names literal " + std::to_string(literal) +
             " of " + std::to_string(literals);
    if (temp >= (int64_t)temps)
      return "bytecode " + std::to_string(op) + " at " + at(pc) + " names temporary " + std::to_string(temp) +
             " of " + std::to_string(temps);
    pc += n;
    // pc is already past the instruction, and jumps count from there: 227 with operand 250 at
    // offset 10 gives -256 + 250 = -6, so the target is 12 - 6 = 6.
    if (jumps_) jumps.push_back({pc - n, (int64_t)pc + jump});
    e1 = e2 = prefixes = 0;
  }
  starts[b.size()] = true;
  for (auto &j : jumps)
    if (j.second < 0 || j.second > (int64_t)b.size() || !starts[j.second])
      return "the jump at " + at(j.first) + " does not land on an instruction";
  return "";
}
