// Bytecode emitter.  Every routine chooses the shortest encoding the
// bytecode set offers for its operands; extension prefixes (201 B for a
// value below 256, else 248 B1 B2) are added only when an operand needs
// them.
#include "ikBytecode.h"

#include <cstddef>

namespace {

// Writes one extension prefix, high byte first in the long form. The value must fit 16 bits, since
// the casts drop the rest: 3 becomes 201 3, and 300 becomes 248 1 44 (300 = 1 x 256 + 44).
void prefix(std::vector<uint8_t> &out, int value) {
  if (value < 256) {
    out.push_back(201);
    out.push_back((uint8_t)value);
  } else {
    out.push_back(248);
    out.push_back((uint8_t)(value >> 8));
    out.push_back((uint8_t)value);
  }
}

// An instruction with one operand byte: index = E1 x 256 + byte.
std::vector<uint8_t> oneOperand(int opcode, int value) {
  // Index 700 gives 201 2, the opcode, then 188, since 700 = 2 x 256 + 188. The final cast keeps
  // just the low byte, so the prefix has to be written whenever the index passes 255.
  std::vector<uint8_t> out;
  if (value >= 256) prefix(out, value >> 8);
  out.push_back((uint8_t)opcode);
  out.push_back((uint8_t)value);
  return out;
}

// An instruction with two operand bytes: first = E2 x 256 + B1, second =
// E1 x 256 + B2.
std::vector<uint8_t> twoOperands(int opcode, int first, int second) {
  std::vector<uint8_t> out;
  // A lone prefix is taken as E1, so the first operand cannot be extended by itself: E1 goes out
  // before E2 even when second is below 256, and then carries a 0.
  if (first >= 256) {
    prefix(out, second >> 8);
    prefix(out, first >> 8);
  } else if (second >= 256) {
    prefix(out, second >> 8);
  }
  out.push_back((uint8_t)opcode);
  out.push_back((uint8_t)first);
  out.push_back((uint8_t)second);
  return out;
}

// 250 and 247 take the block literal from E1 x 256 + B1 and the copied
// values (fewer than 256) from B2: one prefix at most.
std::vector<uint8_t> blockOperands(int opcode, int block, int copied) {
  std::vector<uint8_t> out;
  if (block >= 256) prefix(out, block >> 8);
  out.push_back((uint8_t)opcode);
  out.push_back((uint8_t)block);
  out.push_back((uint8_t)copied);
  return out;
}

// Forward jump of d bytes in exactly `size` bytes: 1 (short form), 2, 4 or
// 5 (with a one- or three-byte prefix of d / 1024).
std::vector<uint8_t> forwardBytes(IkJumpKind kind, int d, int size) {
  // The short forms hold the distance in the opcode: 107 to 111 for a JumpForward of 1 to 5, 192
  // to 199 for a JumpIfFalse of 1 to 8. The long forms add rest / 256 (0 to 3) to their base, so a
  // JumpIfFalse of 300 bytes is 233 44.
  int shortBase = kind == JumpForward ? 106 : 191;
  int longBase = kind == JumpForward ? 228 : kind == JumpIfFalse ? 232 : 236;
  std::vector<uint8_t> out;
  if (size == 1) {
    out.push_back((uint8_t)(shortBase + d));
    return out;
  }
  int e1 = d / 1024, rest = d % 1024;
  if (size == 4) {
    out.push_back(201);
    out.push_back((uint8_t)e1);
  } else if (size == 5) {
    out.push_back(248);
    out.push_back((uint8_t)(e1 >> 8));
    out.push_back((uint8_t)e1);
  }
  out.push_back((uint8_t)(longBase + rest / 256));
  out.push_back((uint8_t)(rest % 256));
  return out;
}

// Smallest size in which forwardBytes can hold distance d. JumpIfTrue has no short form, hence its
// limit of 0, and a distance of 0 takes two bytes for the other kinds too.
int forwardSize(IkJumpKind kind, int d) {
  int shortMax = kind == JumpForward ? 5 : kind == JumpIfFalse ? 8 : 0;
  if (d >= 1 && d <= shortMax) return 1;
  if (d < 1024) return 2;
  return d / 1024 < 256 ? 4 : 5;
}

// Backward jump of offset o < 0 (from the next instruction):
// o = (opcode - 228) x 256 + B - 1024 x E1.
std::vector<uint8_t> backBytes(int o, int size) {
  // Taking 1 off before the division keeps r within its range at the borders: o = -1024 still has
  // e1 = 0, while o = -1025 has e1 = 1 and r = -1.
  int e1 = (-o - 1) / 1024;
  int r = o + 1024 * e1;           // -1024 .. -1
  // Integer division rounds toward zero, so 255 is taken off first to round down. For o = -300, hi
  // is -555 / 256 = -2 and the code is 226 212, which reads back as -2 x 256 + 212.
  int hi = (r - 255) / 256;        // floor(r / 256): -4 .. -1
  std::vector<uint8_t> out;
  if (size == 4) {
    out.push_back(201);
    out.push_back((uint8_t)e1);
  } else if (size == 5) {
    out.push_back(248);
    out.push_back((uint8_t)(e1 >> 8));
    out.push_back((uint8_t)e1);
  }
  out.push_back((uint8_t)(228 + hi));
  out.push_back((uint8_t)(r - 256 * hi));
  return out;
}

// Must split the offset exactly as backBytes does, or the size reserved and the bytes written
// would differ. Backward jumps have no one-byte form.
int backSize(int o) {
  int e1 = (-o - 1) / 1024;
  if (e1 == 0) return 2;
  return e1 < 256 ? 4 : 5;
}

void add(IkEmitter &e, std::vector<uint8_t> bytes, int delta) {
  IkInstruction i;
  i.bytes = std::move(bytes);
  e.code.push_back(std::move(i));
  ikAdjustDepth(e, delta);
}

} // namespace

// Depth changes first, then the maximum follows it; maxDepth never falls, so pops leave the peak
// in place.
void ikAdjustDepth(IkEmitter &e, int delta) {
  e.depth += delta;
  if (e.depth > e.maxDepth) e.maxDepth = e.depth;
}

// A label starts at -1 and has to be placed before ikEmitFinish, which uses the stored value as an
// index into its positions.
int ikNewLabel(IkEmitter &e) {
  e.labels.push_back(-1);
  return (int)e.labels.size() - 1;
}

// Records an instruction index, not a byte offset, because jump sizes are settled only in
// ikEmitFinish. A label after the last instruction equals code.size(), a valid end position there.
void ikPlaceLabel(IkEmitter &e, int label) { e.labels[label] = (int)e.code.size(); }

void ikEmitJump(IkEmitter &e, IkJumpKind kind, int label) {
  IkInstruction i;
  i.isJump = true;
  i.jump = kind;
  i.label = label;
  // Starts with the smallest form the kind has, since the layout only lets jumps grow.
  i.size = kind == JumpBack || kind == JumpIfTrue ? 2 : 1;
  e.code.push_back(std::move(i));
  if (kind == JumpIfFalse || kind == JumpIfTrue) ikAdjustDepth(e, -1);
}

void ikEmitRaw(IkEmitter &e, std::vector<uint8_t> bytes, int stackDelta) { add(e, std::move(bytes), stackDelta); }

void ikEmitPushSelf(IkEmitter &e) { add(e, {68}, 1); }
void ikEmitPushNil(IkEmitter &e) { add(e, {70}, 1); }
void ikEmitPushTrue(IkEmitter &e) { add(e, {71}, 1); }
void ikEmitPushFalse(IkEmitter &e) { add(e, {72}, 1); }
void ikEmitPushThisContext(IkEmitter &e) { add(e, {84}, 1); }

bool ikEmitPushSmallInteger(IkEmitter &e, int64_t value) {
  if (value >= 0 && value <= 2) {
    add(e, {(uint8_t)(73 + value)}, 1);
  } else if (value >= 0 && value <= 255) {
    add(e, {216, (uint8_t)value}, 1);
  } else if (value >= -32768 && value <= 32767) {
    // Two's complement, high byte first: -2 becomes 249 255 254.
    uint16_t bits = (uint16_t)(int16_t)value;
    add(e, {249, (uint8_t)(bits >> 8), (uint8_t)bits}, 1);
  } else {
    // Nothing has been emitted here and the depth is unchanged, so the caller must push the value
    // another way.
    return false;
  }
  return true;
}

void ikEmitPushLiteralConstant(IkEmitter &e, int index) {
  if (index < 16) add(e, {(uint8_t)(28 + index)}, 1);
  else add(e, oneOperand(210, index), 1);
}

void ikEmitPushLiteralVariable(IkEmitter &e, int index) {
  if (index < 12) add(e, {(uint8_t)(52 + index)}, 1);
  else add(e, oneOperand(211, index), 1);
}

// No prefix is used for temporaries: the long form has one byte for the index, which must
// therefore stay below 256.
void ikEmitPushTemp(IkEmitter &e, int index) {
  if (index < 12) add(e, {(uint8_t)(16 + index)}, 1);
  else add(e, {209, (uint8_t)index}, 1);
}

void ikEmitStorePopTemp(IkEmitter &e, int index) {
  if (index < 8) add(e, {(uint8_t)(76 + index)}, -1);
  else add(e, {219, (uint8_t)index}, -1);
}

void ikEmitPushInstVar(IkEmitter &e, int index) {
  if (index < 16) add(e, {(uint8_t)index}, 1);
  else add(e, oneOperand(208, index), 1);
}

void ikEmitStorePopInstVar(IkEmitter &e, int index) {
  if (index < 8) add(e, {(uint8_t)(88 + index)}, -1);
  else add(e, oneOperand(218, index), -1);
}

void ikEmitPushVectorElement(IkEmitter &e, int vectorTemp, int element) {
  // Both indexes share one byte when each fits four bits: vectorTemp 3 and element 5 give 217 53
  // (3 x 16 + 5).
  if (vectorTemp < 16 && element < 16) add(e, {217, (uint8_t)(vectorTemp << 4 | element)}, 1);
  else add(e, {245, (uint8_t)vectorTemp, (uint8_t)element}, 1);
}

void ikEmitStorePopVectorElement(IkEmitter &e, int vectorTemp, int element) {
  if (vectorTemp < 16 && element < 16) add(e, {220, (uint8_t)(vectorTemp << 4 | element)}, -1);
  else add(e, {246, (uint8_t)vectorTemp, (uint8_t)element}, -1);
}

// The operand is the slot count less one, so slots must be at least 1; a one-slot vector is 212 0.
void ikEmitNewVector(IkEmitter &e, int slots) { add(e, oneOperand(212, slots - 1), 1); }
void ikEmitPushCopied(IkEmitter &e, int count) { add(e, {203, (uint8_t)count}, count); }
void ikEmitPop(IkEmitter &e) { add(e, {102}, -1); }
void ikEmitDup(IkEmitter &e) { add(e, {104}, 1); }

void ikEmitLoopHead(IkEmitter &e) { add(e, {103}, 0); }

// Receiver and n arguments leave the stack and the result arrives, a net -n. The tests run from
// the shortest form up: lit 10 with n 1 is 138, with n 3 it is 241 106 (3 x 32 + 10), and lit 40
// with n 3 is 252 3 40.
void ikEmitSend(IkEmitter &e, int lit, int n) {
  if (n == 0 && lit < 16) add(e, {(uint8_t)(112 + lit)}, 0);
  else if (n == 1 && lit < 16) add(e, {(uint8_t)(128 + lit)}, -1);
  else if (n == 2 && lit < 8) add(e, {(uint8_t)(144 + lit)}, -2);
  else if (lit < 32 && n < 8) add(e, {241, (uint8_t)(n << 5 | lit)}, -n);
  else add(e, twoOperands(252, n, lit), -n);
}

// The depth grows by one because the instruction pushes its own receiver. For a literal of 8 or
// more nothing is emitted, and the caller has to emit the push and the send itself.
bool ikEmitSendToSelf(IkEmitter &e, int lit) {
  if (lit >= 8) return false;
  add(e, {(uint8_t)(152 + lit)}, 1);
  return true;
}

void ikEmitSpecialSend(IkEmitter &e, int special, int n) {
  if (special < 32) add(e, {(uint8_t)(160 + special)}, -n);
  else add(e, {240, (uint8_t)special}, -n);
}

void ikEmitAddOne(IkEmitter &e) { add(e, {200}, 0); }

void ikEmitSuperSend(IkEmitter &e, int lit, int n) {
  // The class literal below the receiver is consumed with the send.
  if (lit < 32 && n < 8) add(e, {242, (uint8_t)(n << 5 | lit)}, -n - 1);
  else add(e, twoOperands(253, n, lit), -n - 1);
}

// The copied values leave the stack and the block takes their place, so three copied values change
// the depth by -2.
void ikEmitCopyingBlock(IkEmitter &e, int block, int copied) { add(e, blockOperands(250, block, copied), 1 - copied); }

void ikEmitFullBlock(IkEmitter &e, int block, int copied) {
  if (copied == 0) add(e, oneOperand(207, block), 1);
  else add(e, blockOperands(247, block, copied), 1 - copied);
}

void ikEmitReturnSelf(IkEmitter &e) { add(e, {96}, 0); }
void ikEmitReturnNil(IkEmitter &e) { add(e, {98}, 0); }
void ikEmitReturnTrue(IkEmitter &e) { add(e, {99}, 0); }
void ikEmitReturnFalse(IkEmitter &e) { add(e, {100}, 0); }
void ikEmitReturnTop(IkEmitter &e) { add(e, {101}, -1); }
void ikEmitNonLocalReturn(IkEmitter &e, int level) { add(e, oneOperand(222, level), -1); }

void ikEmitPrimitive(IkEmitter &e, int number) { add(e, {254, (uint8_t)(number >> 8), (uint8_t)number, 67}, 0); }

// Jump sizes depend on distances and distances on sizes, so passes repeat until no jump grows.
// Sizes never shrink and stop at 5 bytes, which ends the loop, and the last pass leaves positions
// that match the final sizes.
std::vector<uint8_t> ikEmitFinish(IkEmitter &e) {
  size_t n = e.code.size();
  std::vector<int> position(n + 1);
  auto labelPos = [&](int label) { return position[e.labels[label]]; };
  for (bool changed = true; changed;) {
    changed = false;
    position[0] = 0;
    for (size_t i = 0; i < n; i++)
      position[i + 1] = position[i] + (e.code[i].isJump ? e.code[i].size : (int)e.code[i].bytes.size());
    for (size_t i = 0; i < n; i++) {
      IkInstruction &in = e.code[i];
      if (!in.isJump) continue;
      // Distances count from the end of the jump itself, so a JumpForward over 6 bytes grows from
      // 1 to 2 bytes while its distance stays 6.
      int from = position[i] + in.size;
      int needed = in.jump == JumpBack ? backSize(labelPos(in.label) - from)
                                       : forwardSize(in.jump, labelPos(in.label) - from);
      if (needed > in.size) {
        in.size = needed;
        changed = true;
      }
    }
  }
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n; i++) {
    const IkInstruction &in = e.code[i];
    if (!in.isJump) {
      out.insert(out.end(), in.bytes.begin(), in.bytes.end());
      continue;
    }
    int d = labelPos(in.label) - (position[i] + in.size);
    std::vector<uint8_t> b;
    if (in.jump == JumpBack) b = backBytes(d, in.size);
    else b = forwardBytes(in.jump, d, in.size);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}
