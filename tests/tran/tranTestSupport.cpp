/*
 * Turns byte templates into expected code and takes measurements of translated code: its bytes,
 * its instruction lengths, the frame words its first loop reads, and the offsets that map to
 * bytecode positions. Two disassemblers can split the same range, so that a test can compare them;
 * loopFrameReads takes its instruction boundaries from objdump and then matches opcodes at those
 * starts alone. Code addresses travel as uint32_t, so all of this runs in a 32-bit process.
 */
#include "tranTestSupport.h"
#include "nmMap.h"
#include "tDisasm.h"
#include "glue.h"
#include "tqtest.h"
#include "tState.h"
#include <cstdio>
#include <cstring>
#include <sstream>
#include <unistd.h>

oop (*tranSendHook)(oop receiver, oop selector, uint32_t stubFrame);

// Expands in one pass from left to right, so a label can be used just after the place that defines
// it. A rel field counts from its own end: with at = 0x1000 and 5 bytes out, the field ends at
// 0x1009, and a name at 0x1020 gives 0x17.
std::vector<uint8_t> expandTemplate(const std::string &text, uint32_t at, const std::map<std::string, uint32_t> &given) {
  std::map<std::string, uint32_t> names = given;
  std::vector<uint8_t> out;
  size_t i = 0;
  auto put32 = [&](uint32_t v) { for (int k = 0; k < 4; k++) out.push_back((uint8_t)(v >> (8 * k))); };
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ') { i++; continue; }
    if (c == '{') {
      size_t close = text.find('}', i);
      std::string token = text.substr(i + 1, close - i - 1);
      std::string kind = token.substr(0, 3), name = token.substr(4);
      if (kind == "lab") {
        names[name] = at + (uint32_t)out.size();
        i = close + 1;
        continue;
      }
      auto it = names.find(name);
      if (it == names.end()) throw std::runtime_error("unknown name " + name);
      if (kind == "abs") put32(it->second);
      else put32(it->second - (at + (uint32_t)out.size() + 4));
      i = close + 1;
      continue;
    }
    out.push_back((uint8_t)std::stoul(text.substr(i, 2), nullptr, 16));
    i += 2;
  }
  return out;
}

std::string hexString(const uint8_t *from, const uint8_t *to) {
  std::string s;
  char b[4];
  for (; from < to; from++) { snprintf(b, sizeof b, "%02x", *from); s += b; }
  return s;
}

std::string hexString(const std::vector<uint8_t> &bytes) { return hexString(bytes.data(), bytes.data() + bytes.size()); }

std::vector<uint8_t> codeOf(const NMethodHeader *nMethod) {
  const uint8_t *b = reinterpret_cast<const uint8_t *>(nMethod);
  uint32_t end = nmCodeEnd(nMethod) - (uint32_t)(uintptr_t)b;
  // The primitive keeps two 32-bit words behind the end of the code.
  if (nMethod->flags & NMFlagHasPrim) end += 8;
  return std::vector<uint8_t>(b + 20, b + end);
}

std::vector<uint32_t> ownLengths(uint32_t from, uint32_t to) {
  std::vector<uint32_t> lengths;
  FILE *sink = fopen("/dev/null", "w");
  while (from < to) {
    uint32_t next = disDumpInstruction(from, sink, nullptr, nullptr);
    lengths.push_back(next - from);
    from = next;
  }
  fclose(sink);
  return lengths;
}

bool loopFrameReads(const NMethodHeader *nMethod, std::map<int32_t, int> &reads) {
  uint32_t from = (uint32_t)(uintptr_t)nMethod + entryNoCheck, to = nmCodeEnd(nMethod);
  std::vector<uint32_t> starts;
  uint32_t at = from;
  for (uint32_t length : objdumpLengths(reinterpret_cast<const uint8_t *>((uintptr_t)from),
                                        reinterpret_cast<const uint8_t *>((uintptr_t)to))) {
    starts.push_back(at);
    at += length;
  }
  // A near jump counts from the end of its instruction: E9 at 0x2050 with displacement -0x25 goes
  // to 0x2055 - 0x25 = 0x2030. opcodeBytes is 1 for E9 and 2 for 0F 83.
  auto target = [](uint32_t s, uint32_t opcodeBytes) {
    int32_t rel;
    memcpy(&rel, reinterpret_cast<const uint8_t *>((uintptr_t)s) + opcodeBytes, 4);
    return s + opcodeBytes + 4 + (uint32_t)rel;
  };
  uint32_t head = 0, back = 0;
  for (uint32_t s : starts) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>((uintptr_t)s);
    // The lower bound keeps out jumps to stubs that lie below this code, which also go backwards
    // but close no loop.
    if (p[0] == 0xE9 && target(s, 1) < s && target(s, 1) >= from) {
      head = target(s, 1);
      back = s;
      break;
    }
  }
  reads.clear();
  if (!back) return false;
  for (uint32_t s : starts) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>((uintptr_t)s);
    // 0F 83 is a conditional jump to the same head, taken when the stack-limit test passes. Starts
    // are in address order and back shrinks, so the earliest such jump ends the counted range.
    if (s > head && s < back && p[0] == 0x0F && p[1] == 0x83 && target(s, 2) == head) back = s;
  }
  for (uint32_t s : starts) {
    if (s < head || s >= back) continue;
    const uint8_t *p = reinterpret_cast<const uint8_t *>((uintptr_t)s);
    // The mask drops the register field of the ModRM byte, so loads into any register count; what
    // remains is ebp with an 8-bit displacement. That byte is signed: F8 is counted under -8.
    bool load = p[0] == 0x8B && (p[1] & 0xC7) == 0x45;
    bool push = p[0] == 0xFF && p[1] == 0x75;
    if (load || push) reads[(int8_t)p[2]]++;
  }
  return true;
}

std::vector<uint32_t> objdumpLengths(const uint8_t *from, const uint8_t *to) {
  std::string pathText = tqTempPath("tran_codeXXXXXX");
  char *path = &pathText[0];
  int fd = mkstemp(path);
  if (write(fd, from, to - from) != to - from) perror("write");
  close(fd);
  TqRunResult r = tqRun(std::string("objdump -D -b binary -m i386 ") + path);
  unlink(path);
  std::vector<uint32_t> offsets, lengths;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    unsigned offset;
    char tab;
    // instruction lines carry the bytes and the text; wrapped byte lines only bytes
    size_t first = line.find('\t');
    if (sscanf(line.c_str(), " %x:%c", &offset, &tab) == 2 && tab == '\t' && line.find('\t', first + 1) != std::string::npos)
      offsets.push_back(offset);
  }
  // A length is the distance to the next offset, which gives wrapped byte lines to the instruction
  // before them. Offsets 0 and 7 in a 10-byte range give 7 and 3.
  for (size_t k = 0; k < offsets.size(); k++)
    lengths.push_back((k + 1 < offsets.size() ? offsets[k + 1] : (uint32_t)(to - from)) - offsets[k]);
  return lengths;
}

std::vector<int32_t> resumeOffsets(const NMethodHeader *nMethod) {
  std::vector<uint32_t> positions;
  nmMapWalk(nMethod, [](const NMMapEntry &e, void *data) {
    auto &out = *static_cast<std::vector<uint32_t> *>(data);
    if (e.byte < MapEnd) {
      out.push_back(e.position);
    } else if (e.byte == MapRelCall) {
      uint32_t rel;
      memcpy(&rel, (const void *)(uintptr_t)(e.position - 4), 4);
      // The position is the call's return address, and the displacement is the four bytes before
      // it. Calls to glue other than these two are left out.
      uint32_t target = e.position + rel;
      if (target == (uint32_t)(uintptr_t)glueLimitTrap || target == (uint32_t)(uintptr_t)glueNonLocalReturn)
        out.push_back(e.position);
    }
    return 0;
  }, &positions);
  NMethodHeader *nm = const_cast<NMethodHeader *>(nMethod);
  positions.push_back(nmMapOffsetAt(nm));
  if (nm->flags & NMFlagHasPrim) {
    positions.push_back(nmPrimRestartPoint(nm));
    // A return point of 0 means that the primitive has none.
    if (nmPrimReturnPoint(nm)) positions.push_back(nmPrimReturnPoint(nm));
  }
  std::vector<int32_t> offsets;
  for (uint32_t p : positions) offsets.push_back((int32_t)(p - (uint32_t)(uintptr_t)nMethod));
  return offsets;
}
