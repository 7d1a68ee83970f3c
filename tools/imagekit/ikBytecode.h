// Bytecode emitter: picks the shortest encoding of every instruction, lays
// out forward and backward jumps, and tracks the operand stack depth.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

enum IkJumpKind { JumpForward, JumpIfFalse, JumpIfTrue, JumpBack };

// Literal indexes reach E1 x 256 + B, E1 below 65536 (prefix 248).
const int IkMaxLiterals = 1 << 24;
// Jumps reach (65535 x 1024 + 1023) bytes: no method's code is longer.
const size_t IkMaxCodeBytes = 65536 * 1024;

struct IkInstruction {
  std::vector<uint8_t> bytes;   // fixed bytes (not a jump)
  bool isJump = false;
  IkJumpKind jump = JumpForward;
  int label = -1;               // target label of a jump
  int size = 0;                 // laid-out size of a jump
};

struct IkEmitter {
  std::vector<IkInstruction> code;
  std::vector<int> labels;      // label -> index of the instruction it precedes
  int depth = 0;
  int maxDepth = 0;
  int reserved = 0;             // frame slots kept below the operand stack
};

// Stack effects are applied by each emit routine.
void ikAdjustDepth(IkEmitter &e, int delta);
int ikNewLabel(IkEmitter &e);
void ikPlaceLabel(IkEmitter &e, int label);
void ikEmitJump(IkEmitter &e, IkJumpKind kind, int label);
// Raw instruction bytes with their stack effect.
void ikEmitRaw(IkEmitter &e, std::vector<uint8_t> bytes, int stackDelta);

void ikEmitPushSelf(IkEmitter &e);
void ikEmitPushNil(IkEmitter &e);
void ikEmitPushTrue(IkEmitter &e);
void ikEmitPushFalse(IkEmitter &e);
void ikEmitPushThisContext(IkEmitter &e);
// A SmallInteger by the shortest immediate form; false when none holds it.
bool ikEmitPushSmallInteger(IkEmitter &e, int64_t value);
void ikEmitPushLiteralConstant(IkEmitter &e, int index);
void ikEmitPushLiteralVariable(IkEmitter &e, int index);
void ikEmitPushTemp(IkEmitter &e, int index);
void ikEmitStorePopTemp(IkEmitter &e, int index);
void ikEmitPushInstVar(IkEmitter &e, int index);
void ikEmitStorePopInstVar(IkEmitter &e, int index);
void ikEmitPushVectorElement(IkEmitter &e, int vectorTemp, int element);
void ikEmitStorePopVectorElement(IkEmitter &e, int vectorTemp, int element);
void ikEmitNewVector(IkEmitter &e, int slots);
void ikEmitPushCopied(IkEmitter &e, int count);
void ikEmitPop(IkEmitter &e);
void ikEmitDup(IkEmitter &e);
void ikEmitLoopHead(IkEmitter &e);
// A send of kind 0 of literal `selectorIndex` with n arguments.
void ikEmitSend(IkEmitter &e, int selectorIndex, int numArgs);
// push self, then a unary send (only where self is the method's receiver).
bool ikEmitSendToSelf(IkEmitter &e, int selectorIndex);
void ikEmitSpecialSend(IkEmitter &e, int special, int numArgs);
// Push 1, then special selector 0 (+).
void ikEmitAddOne(IkEmitter &e);
void ikEmitSuperSend(IkEmitter &e, int selectorIndex, int numArgs);
void ikEmitCopyingBlock(IkEmitter &e, int blockIndex, int copied);
void ikEmitFullBlock(IkEmitter &e, int blockIndex, int copied);
void ikEmitReturnSelf(IkEmitter &e);
void ikEmitReturnNil(IkEmitter &e);
void ikEmitReturnTrue(IkEmitter &e);
void ikEmitReturnFalse(IkEmitter &e);
void ikEmitReturnTop(IkEmitter &e);
void ikEmitNonLocalReturn(IkEmitter &e, int level);
void ikEmitPrimitive(IkEmitter &e, int number);

// Lays out the jumps and answers the bytecodes.
std::vector<uint8_t> ikEmitFinish(IkEmitter &e);
