// The translation loop: one pass over the bytecodes emitting native code.
#include "tState.h"
#include "tAction.h"
#include "tEmit.h"
#include "tTranslate.h"
#include "glue.h"
#include "tNative.h"
#include "mmSysOop.h"
#include "mmSpaces.h"
#include "vmStack.h"
#include "vmSend.h"
#include <cstdlib>
#include <cstring>

namespace {

struct LoopHead {
  uint32_t pc;
  uint32_t address;
  int depth;
  TRegState regs;   // the register cache the loop's code begins with
};
LoopHead loopHeads[256];
uint32_t loopHeadCount;

enum : uintptr_t { LoopShortJump = 1, LoopRefused = 2, LoopFrameGrew = 3 };

const MethodInfo &mi() { return tState.info; }

TSlot constSlot(oop value) { return TSlot{slotConst, value, 0, 0}; }

}  // namespace

// The body of a method whose bytecode index was refused: report the index
// to the image when it runs.
static uint8_t *refusedBody(uint8_t *out) {
  uint32_t n = tBytecodeCount(&mi());
  for (uint32_t pc = 0; pc <= n; pc++) tMapBytecode(pc, tAddrOf(out));
  out = tEmitLoadCount(out, rEBX, (uint32_t)tState.refusedIndex);
  out = tEmitCallGlue(out, glueAddress(glueBadBytecode));
  if (tState.frameless) out = tEmitMovRR(out, rEBX, rEBX);
  else out = tEmitMovRM(out, rEBX, rEBP, -12);
  return tEmitReturn(out);
}

// A jump whose target pushes true or false and then jumps on that boolean
// goes straight to where the conditional jump leads.
static uint32_t threadedTarget(uint32_t target) {
  const uint8_t *bc = mi().bytecodes;
  const uint32_t n = tBytecodeCount(&mi());
  while (target + 1 < n && (bc[target] == 71 || bc[target] == 72)) {
    uint8_t op = bc[target + 1];
    uint32_t after, distance;
    bool jumpIfTrue;
    if (op >= 192 && op <= 199) {
      after = target + 2;
      distance = op - 191u;
      jumpIfTrue = false;
    } else if (op >= 232 && op <= 239 && target + 2 < n) {
      after = target + 3;
      distance = (op & 3u) * 256 + bc[target + 2];
      jumpIfTrue = op >= 236;
    } else {
      break;
    }
    if (after + distance >= n) break;
    target = (bc[target] == 71) == jumpIfTrue ? after + distance : after;
  }
  return target;
}

// The targets of conditional jumps, one bit per bytecode pc (also where a
// taken jump is threaded to).  A pc that no conditional jump reaches joins
// only unconditional jumps and the fall-through: their value can meet in
// ebx instead of on the machine stack.
namespace {
// 1-based index of the instruction in hand; jumps keep it in their action.
uint32_t instructionIndex;
uint8_t *conditionalTargets;
uint32_t conditionalTargetsBytes;
bool noValueJoins;   // the bitmap could not be had: every join uses the stack
}  // namespace

static void markConditionalTarget(uint32_t pc) { conditionalTargets[pc >> 3] |= (uint8_t)(1u << (pc & 7)); }

static bool isConditionalTarget(uint32_t pc) {
  return noValueJoins || (conditionalTargets[pc >> 3] & (1u << (pc & 7)));
}

static uint32_t instructionLength(uint8_t op);

static void scanConditionalTargets() {
  const uint8_t *bc = mi().bytecodes;
  const uint32_t n = tBytecodeCount(&mi());
  uint32_t bytes = n / 8 + 1;
  if (bytes > conditionalTargetsBytes) {
    uint8_t *grown = static_cast<uint8_t *>(realloc(conditionalTargets, bytes));
    noValueJoins = grown == nullptr;
    if (noValueJoins) return;
    conditionalTargets = grown;
    conditionalTargetsBytes = bytes;
  }
  noValueJoins = false;
  memset(conditionalTargets, 0, bytes);
  uint32_t E1 = 0, prefixes = 0;
  for (uint32_t pc = 0; pc < n;) {
    uint8_t op = bc[pc];
    uint32_t length = instructionLength(op);
    if (pc + length > n) break;
    if (op == 201 || op == 248) {
      if (prefixes++ == 0) E1 = op == 201 ? bc[pc + 1] : (uint32_t)(bc[pc + 1] << 8 | bc[pc + 2]);
      pc += length;
      continue;
    }
    uint64_t target = n;
    if (op >= 192 && op <= 199) target = pc + 1 + (op - 191u);
    else if (op >= 232 && op <= 239) target = pc + 2 + (uint64_t)(op & 3u) * 256 + 1024ull * E1 + bc[pc + 1];
    if (target < n) {
      markConditionalTarget((uint32_t)target);
      markConditionalTarget(threadedTarget((uint32_t)target));
    }
    E1 = prefixes = 0;
    pc += length;
  }
}

// Temporaries holding a vector that the method made itself: stored once,
// straight from the make-vector instruction, ahead of every jump and every
// access, in a method that never takes its own context.  Each entry is the
// vector's slot count (0: unproven, its accesses check what they find).
const uint32_t ProvenVectorTemps = 64;
uint32_t provenVectorSlots[ProvenVectorTemps];

static void scanProvenVectors() {
  const uint8_t *bc = mi().bytecodes;
  const uint32_t n = tBytecodeCount(&mi());
  bool spoiled[ProvenVectorTemps] = {};
  memset(provenVectorSlots, 0, sizeof provenVectorSlots);
  bool jumped = false;
  uint32_t E1 = 0, E2 = 0, prefixes = 0, made = 0;
  // the code begins after a primitive's call
  for (uint32_t pc = mi().primitive >= 0 ? mi().primitiveEnd : 0; pc < n;) {
    uint8_t op = bc[pc];
    uint32_t length = instructionLength(op);
    if (pc + length > n) break;
    if (op == 201 || op == 248) {
      uint32_t value = op == 201 ? bc[pc + 1] : (uint32_t)(bc[pc + 1] << 8 | bc[pc + 2]);
      if (prefixes++ == 0) E1 = value;
      else E2 = value;
      pc += length;
      continue;
    }
    uint32_t before = made, t = ProvenVectorTemps;
    bool store = false;
    made = 0;
    if (op == 84) {
      memset(provenVectorSlots, 0, sizeof provenVectorSlots);
      return;
    }
    if (op == 212) made = E1 * 256 + bc[pc + 1] + 1;
    else if ((op >= 107 && op <= 111) || (op >= 192 && op <= 199) || (op >= 224 && op <= 239)) jumped = true;
    else if (op >= 76 && op <= 83) { t = op - 76u; store = true; }
    else if (op == 219) { t = bc[pc + 1]; store = true; }
    else if (op == 217 || op == 220) t = bc[pc + 1] >> 4u;
    else if (op == 245 || op == 246) t = E2 * 256 + bc[pc + 1];
    if (t < ProvenVectorTemps && !spoiled[t]) {
      if (store && before && !jumped && !provenVectorSlots[t]) {
        provenVectorSlots[t] = before;
      } else if (store || !provenVectorSlots[t]) {
        spoiled[t] = true;
        provenVectorSlots[t] = 0;
      }
    }
    E1 = E2 = prefixes = 0;
    pc += length;
  }
}

// Before a jump or at a join: the machine stack as the bytecodes say, but a
// value joined in ebx, which then caches no temporary.
static uint8_t *spillForJoin(bool value, uint8_t *out) {
  if (!value) return tStackSpill(tStackTop, spillAll, out);
  out = tStackSpill(tStackTop - 1, spillAll, out);
  out = tStackLoad(tStackTop - 1, rEBX, out);
  return tRegClobber(rEBX, out);
}

// A jump to a pc that an earlier jump reaches: this path brings the register
// cache to the state the first one recorded.
static uint8_t *mergeForJump(uint32_t target, uint8_t *out) {
  const TRegState *join = tActionJoinState(target);
  return join ? tRegMerge(*join, out, true) : out;
}

// Returns the top (from wherever it is: the temporaries go home after it
// is in ebx).
static uint8_t *emitReturnTop(uint8_t *out) {
  out = tStackLoad(tStackTop - 1, rEBX, out);
  out = tRegFlushForget(out);
  out = tEmitReturn(out);
  tState.dead = true;
  return out;
}

static uint8_t *emitForwardJump(uint32_t target, uint32_t distance, uint8_t *out) {
  uint32_t threaded = threadedTarget(target);
  distance += threaded - target;
  target = threaded;
  // a jump to a return of the top returns here
  if (tStackTop > 0 && target < tBytecodeCount(&mi()) && mi().bytecodes[target] == 101) return emitReturnTop(out);
  bool value = tStackTop > 0 && !isConditionalTarget(target);
  out = spillForJoin(value, out);
  out = mergeForJump(target, out);
  if ((int32_t)distance <= tState.shortJumpLimit) {
    out = tEmitJmpShort(out, tAddrOf(out));
    tActionAdd(value ? ActionShortValueJump : ActionShortJump, target, (uint32_t)tStackTop, tAddrOf(out), instructionIndex);
  } else {
    out = tEmitJmpRel(out, tAddrOf(out));
    tActionAdd(value ? ActionLongValueJump : ActionLongJump, target, (uint32_t)tStackTop, tAddrOf(out), instructionIndex);
  }
  tState.dead = true;
  return out;
}

static bool isValueJump(uint32_t kind) { return kind == ActionLongValueJump || kind == ActionShortValueJump; }

// The register cache the last conditional branch brings to its target.
static TRegState branchTargetState;

// A conditional branch to a target that an earlier jump reaches with
// another register cache: the merge runs only where the branch is taken
// (j!cc over it, then jmp), so the fall-through keeps its registers.
static uint8_t *emitConditionalBranch(int cc, uint32_t target, uint32_t distance, uint8_t *out) {
  const TRegState *join = tActionJoinState(target);
  if (join) {
    TRegState fallThrough = tRegSave();
    branchTargetState = *join;
    uint8_t *start = out;
    out = tEmitJccShort(out, cc ^ 1, tAddrOf(out));
    uint8_t *merge = out;
    out = tRegMerge(*join, out, true);
    if (out != merge) {
      out = tEmitJmpRel(out, tAddrOf(out));
      tActionAdd(ActionLongJump, target, (uint32_t)tStackTop, tAddrOf(out), instructionIndex);
      tPatchRel8(merge, tAddrOf(out));
      tRegRestore(fallThrough);
      return out;
    }
    // nothing to move: the registers this path holds beyond the join's are
    // simply not counted on there
    out = start;
    tRegRestore(fallThrough);
  } else {
    branchTargetState = tRegSave();
  }
  TAction *a;
  if ((int32_t)distance <= tState.shortJumpLimit) {
    out = tEmitJccShort(out, cc, tAddrOf(out));
    a = tActionAdd(ActionShortConditional, target, (uint32_t)tStackTop, tAddrOf(out), instructionIndex);
  } else {
    out = tEmitJccLong(out, cc, tAddrOf(out));
    a = tActionAdd(ActionLongJump, target, (uint32_t)tStackTop, tAddrOf(out), instructionIndex);
  }
  a->regs = branchTargetState;
  return out;
}

// With the boolean in ebx: jump to target when it is jumpBoolean, go on when
// it is the other one, anything else is sent mustBeBoolean.
// The send clobbers the registers: temporaries the cache keeps in them go
// home before it, and the answer comes back to their reload (and that of
// the body pointers), which jumps to the test (else the send's answer goes
// straight to the test).
uint8_t *tEmitNotBooleanTail(bool jumpIfTrue, uint8_t *start, uint8_t *out) {
  oop otherBoolean = jumpIfTrue ? tState.falseOop : tState.trueOop;
  TRegState cached = tRegSave();
  bool reload = cached.edxBody == TBodySelf || cached.ecxBody < TBodySelf || tRegCount(cached) || tRegXmmCount();
  out = tEmitAluRI(out, extCmp, rEBX, (int32_t)otherBoolean);
  uint8_t *skip = out = tEmitJccShort(out, reload ? ccNE : ccE, tAddrOf(out));
  if (reload) {
    uint8_t *past = out = tEmitJmpRel(out, tAddrOf(out));
    tPatchRel8(skip, tAddrOf(out));
    skip = past;
    out = tRegEmitFlush(cached, out);
  }
  uint8_t *load = out;
  out = tEmitMovRI(out, rECX, 0);
  out = tEmitCallGlue(out, tStubs.notBoolean[jumpIfTrue ? 1 : 0]);
  if (reload) {
    out = tRegEmitReload(cached, out);
    out = tEmitJmpRel(out, tAddrOf(start));
    tPatchRel32(skip, tAddrOf(out));
    // both ways on hold the registers as they were
    tRegRestore(cached);
    return out;
  }
  tEmitWord(tAddrOf(out) - tAddrOf(start), load + 1);
  tPatchRel8(skip, tAddrOf(out));
  return out;
}

static uint8_t *testBoolean(bool jumpIfTrue, uint32_t target, uint32_t distance, uint8_t *out) {
  // the test runs again on mustBeBoolean's answer in ebx: ebx holds no temporary then
  out = tRegClobber(rEBX, out);
  uint8_t *start = out;
  out = tEmitAluRI(out, extCmp, rEBX, (int32_t)(jumpIfTrue ? tState.trueOop : tState.falseOop));
  out = emitConditionalBranch(ccE, target, distance, out);
  // a receiver that was no Boolean was sent a message and comes back here
  // with the registers reloaded
  return tEmitNotBooleanTail(jumpIfTrue, start, out);
}

// Pop the top and jump if it is jumpIfTrue's boolean.
static uint8_t *emitConditionalJump(bool jumpIfTrue, uint32_t target, uint32_t distance, uint8_t *out) {
  oop jumpBoolean = jumpIfTrue ? tState.trueOop : tState.falseOop;
  oop otherBoolean = jumpIfTrue ? tState.falseOop : tState.trueOop;
  TSlot top = tStackAt(0);
  if (top.type == slotConst && (top.value == jumpBoolean || top.value == otherBoolean)) {
    tStackTop--;
    if (top.value == jumpBoolean) out = emitForwardJump(target, distance, out);
    return out;
  }
  if (top.type == slotCond) {
    tStackTop--;
    int cc = jumpIfTrue ? (int)top.value : (int)top.value ^ 1;
    out = emitConditionalBranch(cc, target, distance, out);
    tRegForgetSmallIntegers();
    if (top.base != 1) return out;
    // the fused comparison's slow path goes on here, or jumps to the target
    tSlowPathFuse((uint32_t)top.disp, jumpIfTrue, out, branchTargetState);
    tActionAdd(ActionSlowPathTarget, target, (uint32_t)tStackTop, (uint32_t)top.disp, instructionIndex)->regs =
        branchTargetState;
    return out;
  }
  // a receiver that is no Boolean is sent mustBeBoolean (the Doubles of
  // temporaries go home only on that path)
  out = tRegFlushRegisters(out);
  out = tStackSpill(tStackTop - 1, spillAll, out);
  out = tStackLoad(tStackTop - 1, rEBX, out);
  tStackTop--;
  return testBoolean(jumpIfTrue, target, distance, out);
}

bool tJumpToConditional(const uint8_t *p, TJumpToConditional *j) {
  const uint8_t *bc = mi().bytecodes;
  const uint32_t n = tBytecodeCount(&mi());
  uint32_t pc = (uint32_t)(p - bc), t;
  if (p < bc || pc >= n) return false;
  if (bc[pc] >= 107 && bc[pc] <= 111) t = pc + 1 + (bc[pc] - 106u);
  else if (bc[pc] >= 228 && bc[pc] <= 231 && pc + 1 < n) t = pc + 2 + (bc[pc] - 228u) * 256 + bc[pc + 1];
  else return false;
  if (t >= n) return false;
  uint8_t op = bc[t];
  if (op >= 192 && op <= 199) {
    *j = TJumpToConditional{false, t + 1 + (op - 191u), t + 1};
  } else if (op >= 232 && op <= 239 && t + 1 < n) {
    *j = TJumpToConditional{op >= 236, t + 2 + (op & 3u) * 256 + bc[t + 1], t + 2};
  } else {
    return false;
  }
  return j->target < n;
}

// A fused comparison before a forward jump to a conditional jump: the
// conditional jump's branch here, then on past it.  (Long jumps: the
// distances are not the bytecodes'.)
static uint8_t *emitJumpThroughConditional(const TJumpToConditional &j, uint8_t *out) {
  const uint32_t far = 1u << 28;
  out = emitConditionalJump(j.jumpIfTrue, j.target, far, out);
  return emitForwardJump(j.after, far, out);
}

// A jump back to a loop head met earlier; 0 when target is none.
static uint8_t *emitBackwardJump(uint32_t pc, uint32_t target, uint8_t *out) {
  const LoopHead *head = nullptr;
  for (uint32_t i = 0; i < loopHeadCount; i++)
    if (loopHeads[i].pc == target) head = &loopHeads[i];
  if (!head) return nullptr;
  out = tStackSpill(tStackTop, spillAll, out);
  if (tStackTop != head->depth) return nullptr;
  out = tRegMerge(head->regs, out, true);
  out = tStackCompareBase(rESP, TSlot{slotAbs, tAddrOf(&stackLimit), 0, 0}, out);
  out = tEmitJccLong(out, ccAE, head->address);
  // the trap finds every temporary at home, and the loop gets its registers back
  out = tRegFlushForget(out);
  out = tEmitCallGlue(out, glueAddress(glueLimitTrap));
  tMapResumePoint(pc, tAddrOf(out));
  out = tRegEmitReload(head->regs, out);
  out = tEmitJmpRel(out, head->address);
  tState.dead = true;
  return out;
}

// Runs the actions recorded for pc; answers 0 to go on, else the loop's answer.
static uintptr_t runActions(uint32_t pc, uint8_t *&out) {
  bool spilled = false, value = false;
  int32_t depth = -1;
  TAction *a;
  while ((a = tActionNext()) && a->pc == pc) {
    if (a->kind == ActionEnd) {
      out = tSlowPathEmitAll(out);
      out = tEmitPrimitiveTail(out);
      tActionDone(a);
      return tAddrOf(out);
    }
    if (a->kind > ActionShortValueJump || a->kind == 4) tProblem("Unknown action", nullptr, out, "tloop", __LINE__);
    if (!spilled) {
      value = isValueJump(a->kind);
      if (!tState.dead) {
        out = spillForJoin(value && tStackTop > 0, out);
        if ((uint32_t)tStackTop != a->depth) {
          tState.refusedIndex = (int32_t)pc + 1;
          return LoopRefused;
        }
      }
      // the fall-through takes the state of the jumps (the first recorded)
      out = tRegMerge(a->regs, out, !tState.dead);
      tRegJoinFacts(out, a->kind == ActionSlowPathTarget ? tRegEmptyState() : a->regs, a->kind, a->address);
      spilled = true;
    }
    // every path into a join must leave the operand stack equally deep, and
    // the value on top in the same place
    if ((depth >= 0 && (uint32_t)depth != a->depth) || value != isValueJump(a->kind)) {
      tState.refusedIndex = (int32_t)pc + 1;
      return LoopRefused;
    }
    depth = (int32_t)a->depth;
    uint8_t *end = reinterpret_cast<uint8_t *>((uintptr_t)a->address);
    if (a->kind == ActionSlowPathTarget) {
      tSlowPathSetTarget(a->address, tAddrOf(out));
    } else if (a->kind == ActionLongJump || a->kind == ActionLongValueJump) {
      tPatchRel32(end, tAddrOf(out));
    } else {
      if (tAddrOf(out) - a->address > 127) return LoopShortJump;
      tPatchRel8(end, tAddrOf(out));
    }
    if (value) {
      tStackReset((int)a->depth - 1);
      tStackPushSlot(TSlot{slotReg, rEBX, 0, 0});
    } else {
      tStackReset((int)a->depth);
    }
    tState.dead = false;
    // (the merge brought the fall-through to the first jump's state, the
    // later jumps were brought to it where they jumped; a body pointer
    // stays where every path brings it)
    tRegJoinBodies(a->regs);
    tActionDone(a);
  }
  return 0;
}

static oop specialSelector(uint32_t i, uint32_t *numArgs) {
  oop table = sysOops[SysOopSpecialSelectors];
  if (!isPointerOop(table) || slotCount(headerOf(table)) < 2 * i + 2) return 0;
  oop *pairs = slotsOf(headerOf(table));
  if (!isSmallInteger(pairs[2 * i + 1])) return 0;
  *numArgs = (uint32_t)smallIntegerValue(pairs[2 * i + 1]);
  return pairs[2 * i];
}

// mov dword [ebp+disp], the constant
static uint8_t *storeConstant(int32_t disp, oop value, uint8_t *out) {
  *out++ = 0xC7;
  out = tEmitModRM(out, 0, rEBP, disp);
  out = tEmitWord(value, out);
  tMapRecordLiteral(value, tAddrOf(out));
  return out;
}

// A push of temporary t: one kept in an xmm register is pushed as such.
static void pushTemp(uint32_t t) {
  int32_t home = tTempHome(t);
  int x = tRegXmmOf(home);
  if (x >= 0) tStackPushSlot(TSlot{slotDoubleTemp, (uint32_t)x, rEBP, (int16_t)home});
  else tStackPushSlot(TSlot{slotTemp, 0, rEBP, (int16_t)home});
}

// The value of a store (the top) into the home of a temporary kept in xmm
// register x: a Double kept unmade goes to the register and 0 home, any
// other value home; the top then stands for the temporary.
static uint8_t *storeToXmmTemp(int32_t disp, int x, uint8_t *out) {
  TSlot &top = tStackAt(0);
  tRegForgetHome(disp);
  if (top.type == slotDoubleTemp && top.disp == disp) return out;
  // an unmarked result: its slow path stores its answer's object instead
  if (tInlineUnmarked(top)) {
    int32_t path = tInlineTakeUnmarked();
    if (x != top.disp) out = txEmitMovXmm(out, x, top.disp);
    out = storeConstant(disp, 0, out);
    tSlowPathGoOnStore((uint32_t)path, disp, out);
    tRegXmmStored();
    top = TSlot{slotDoubleTemp, (uint32_t)x, rEBP, (int16_t)disp};
    return out;
  }
  if (top.type == slotDouble || top.type == slotDoubleTemp) {
    int r = (int)top.value, from = top.type == slotDouble ? top.disp : (int)top.value;
    if (top.type == slotDoubleTemp) {
      out = tRegClobber(rEAX, out);
      out = tEmitMovRM(out, rEAX, rEBP, top.disp);
      r = rEAX;
    }
    out = tEmitBytes(out, {0x85, (uint8_t)(0xC0 | r << 3 | r)});   // test r,r
    uint8_t *object = out = tEmitJccShort(out, ccNE, tAddrOf(out));
    out = txEmitMovXmm(out, x, from);
    tPatchRel8(object, tAddrOf(out));
    // the home gets the object, or 0 with the Double in the register
    out = tEmitMovMR(out, rEBP, disp, r);
    tRegXmmStored();
    top = TSlot{slotDoubleTemp, (uint32_t)x, rEBP, (int16_t)disp};
    return out;
  }
  if (top.type == slotConst) return storeConstant(disp, top.value, out);
  if (top.type != slotReg) out = tStackLoad(tStackTop - 1, rEBX, out);
  return tEmitMovMR(out, rEBP, disp, (int)tStackAt(0).value);
}

// The value of a store (the top) into a frame home; the top stays.
// The register that held the value then holds the temporary.
static uint8_t *storeToHome(int32_t disp, uint8_t *out) {
  int x = tRegXmmOf(disp);
  if (x < 0 || tStackRefersTo(disp)) out = tInlineMarkKept(out);
  out = tStackSpillTempRefs(disp, out);
  if (x >= 0) return storeToXmmTemp(disp, x, out);
  TSlot &top = tStackAt(0);
  switch (top.type) {
  case slotConst:
    tRegForgetHome(disp);
    return storeConstant(disp, top.value, out);
  case slotReg:
    return tRegStoreTemp((int)top.value, disp, out);
  case slotStack:
  case slotTemp:
  case slotMem:
    out = tStackLoad(tStackTop - 1, rEBX, out);
    return tRegStoreTemp(rEBX, disp, out);
  }
  tProblem("Bad dest type for temp store", nullptr, out, "tloop", __LINE__);
}

// Store the top into instance variable index of self and pop.
static uint8_t *storeInstVar(uint32_t index, uint8_t *out) {
  out = tStackSpill(tStackTop, spillRegisters, out);
  TSlot value = tStackAt(0);
  out = tStackLoad(tStackTop - 1, rEBX, out);
  tStackTop--;
  out = tState.frameless ? tEmitMovRR(out, rESI, rEBX) : tEmitMovRM(out, rESI, rEBP, -12);
  if (index < 4) {
    out = tEmitMovRM(out, rEDI, rESI, 8);
    *out++ = 0x0F; *out++ = 0xBA; *out++ = 0xE7; *out++ = 27;   // bt edi,27
    uint8_t *toStore = out = tEmitJccShort(out, ccAE, tAddrOf(out));
    out = tEmitCallGlue(out, tStubs.storeInstVar[index]);
    uint8_t *toDone1 = out = tEmitJmpShort(out, tAddrOf(out));
    tPatchRel8(toStore, tAddrOf(out));
    out = tEmitMovRM(out, rEDX, rESI, 0);
    out = tEmitMovMR(out, rEDX, (int32_t)(4 * index), rEBX);
    bool noCheck = value.type == slotConst &&
                   (isImmediate(value.value) || (value.value >= newSpaceLimit && value.value < permSpaceEnd));
    uint8_t *toDone2 = nullptr, *toDone3 = nullptr;
    if (!noCheck) {
      out = tEmitMovRI(out, rEAX, newSpaceLimit);
      out = tEmitAluRR(out, aluCmp, rEAX, rESI);
      toDone2 = out = tEmitJccShort(out, ccAE, tAddrOf(out));
      out = tEmitByte(out, 0xF6); out = tEmitByte(out, 0xC3); out = tEmitByte(out, 0x01);   // test bl,1
      toDone3 = out = tEmitJccShort(out, ccNE, tAddrOf(out));
      out = tEmitCallGlue(out, tStubs.storeInstVar[index] + 10);
    }
    tPatchRel8(toDone1, tAddrOf(out));
    if (toDone2) { tPatchRel8(toDone2, tAddrOf(out)); tPatchRel8(toDone3, tAddrOf(out)); }
  } else {
    out = tEmitLoadCount(out, rECX, 4 * index);
    out = tEmitCallGlue(out, tStubs.storeInstVarN);
  }
  tForgetBodyRegisters();
  return out;
}

// A vector that the method did not make (or a closure's copied values): the
// value in register r must be a pointer object with more than k slots, else
// the method's instruction is reported as a bad bytecode (damage put
// something else there) and the method returns self.
static uint8_t *checkVector(int r, uint32_t k, uint8_t *out) {
  uint8_t *bad[5];
  int jumps = 0;
  out = tEmitMovRR(out, rEAX, r);
  out = tEmitAluRI(out, extAnd, rEAX, OopTagMask);
  bad[jumps++] = out = tEmitJccShort(out, ccNE, tAddrOf(out));
  out = tEmitAluRI(out, extCmp, r, 0);
  bad[jumps++] = out = tEmitJccShort(out, ccE, tAddrOf(out));
  out = tEmitMovRM(out, rEAX, r, 8);
  out = tEmitAluRR(out, aluOr, rEAX, rEAX);
  bad[jumps++] = out = tEmitJccShort(out, ccNS, tAddrOf(out));
  out = tEmitAluRI(out, extAnd, rEAX, (int32_t)FlagSizeMask);
  uint64_t bytes = 4ull * k + 4;
  // a body of more than SizeInlineMax bytes keeps its size in the word before it
  out = tEmitAluRI(out, extCmp, rEAX, (int32_t)((bytes <= SizeInlineMax ? bytes : (uint64_t)SizeExtended) << FlagSizeShift));
  bad[jumps++] = out = tEmitJccShort(out, ccB, tAddrOf(out));
  if (bytes > SizeInlineMax) {
    out = tEmitMovRM(out, rEAX, r, 0);
    out = tEmitMovRM(out, rEAX, rEAX, -4);
    out = tEmitAluRI(out, extCmp, rEAX, (int32_t)bytes);
    bad[jumps++] = out = tEmitJccShort(out, ccB, tAddrOf(out));
  }
  uint8_t *ok = out = tEmitJmpShort(out, tAddrOf(out));
  for (int j = 0; j < jumps; j++) tPatchRel8(bad[j], tAddrOf(out));
  out = tEmitLoadCount(out, rEBX, instructionIndex);
  out = tEmitCallGlue(out, glueAddress(glueBadBytecode));
  if (tState.frameless) out = tEmitMovRR(out, rEBX, rEBX);
  else out = tEmitMovRM(out, rEBX, rEBP, -12);
  out = tEmitReturn(out);
  tPatchRel8(ok, tAddrOf(out));
  return out;
}

// Push element k of the indirection vector in temporary t, or store the top
// into it (popping).
static uint8_t *vectorAccess(uint32_t t, uint32_t k, bool store, uint8_t *out) {
  bool proven = t < ProvenVectorTemps && k < provenVectorSlots[t];
  if (!store) {
    out = tStackSpill(tStackTop, spillAll, out);
    if (tState.ecxBody != t || (!proven && k >= tState.ecxSlots)) {
      TSlot vector{slotTemp, 0, rEBP, (int16_t)tTempHome(t)};
      if (proven) {
        out = tStackLoadBase(vector, rECX, out);
      } else {
        out = tRegClobber(rECX, out);
        out = tEmitMovRM(out, rECX, rEBP, tTempHome(t));
        out = checkVector(rECX, k, out);
        out = tEmitMovRM(out, rECX, rECX, 0);
      }
      tState.ecxBody = (uint16_t)t;
      tState.ecxSlots = proven ? provenVectorSlots[t] : k + 1;
      tState.ecxProven = proven;
    }
    out = tEmitPushM(out, rECX, (int32_t)(4 * k));
    tStackPushSlot(TSlot{slotStack, 0, rEBP, (int16_t)tStackHome(tStackTop)});
    tStackSpilled = tStackTop;
    return out;
  }
  if (proven) {
    out = tStackSpill(tStackTop - 1, spillRegisters, out);
    out = tStackLoad(tStackTop - 1, rEBX, out);
    tStackTop--;
    out = tEmitMovRM(out, rESI, rEBP, tTempHome(t));
  } else {
    // the value waits on the machine stack while the vector is checked
    out = tStackSpill(tStackTop, spillAll, out);
    out = tEmitMovRM(out, rESI, rEBP, tTempHome(t));
    out = checkVector(rESI, k, out);
    out = tStackLoad(tStackTop - 1, rEBX, out);
    tStackTop--;
  }
  out = tEmitLoadCount(out, rECX, 4 * k);
  out = tEmitCallGlue(out, tStubs.storeInstVarN);
  tForgetBodyRegisters();
  return out;
}

// A call of the engine with everything spilled; the result is pushed as ebx.
static uint8_t *callForValue(uint32_t glue, uint8_t *out) {
  out = tEmitCallGlue(out, glue);
  tForgetBodyRegisters();
  tStackPushSlot(TSlot{slotReg, rEBX, 0, 0});
  return out;
}

// A call of the engine that takes count values off the machine stack (just
// above its return address), with everything spilled: the engine's routine
// leaves the stack without them, so nothing is popped here.
static uint8_t *callWithStackValues(uint32_t glue, uint32_t count, uint8_t *out) {
  out = tEmitCallGlue(out, glue);
  tForgetBodyRegisters();
  tStackTop -= (int)count;
  tStackSpilled = tStackTop;
  tStackPushSlot(TSlot{slotReg, rEBX, 0, 0});
  return out;
}

// The bytecodes whose code keeps the register cache of temporaries right:
// pushes, pops, stores into temporaries, the special selectors, jumps, loop
// heads and returns (each gives up what its code overwrites, and puts the
// temporaries home before a send or a call of the engine).  Before any
// other bytecode every temporary goes home and the cache is forgotten.
static bool cacheFollows(uint8_t op) {
  return (op >= 16 && op <= 43) || op == 68 || (op >= 70 && op <= 83) || op == 86 || op == 87 ||
         (op >= 96 && op <= 102 && op != 97) ||
         op == 103 || op == 106 || (op >= 107 && op <= 111) || (op >= 160 && op <= 200) || op == 209 ||
         op == 215 || op == 216 || op == 219 || (op >= 224 && op <= 239) || op == 249;
}

// The temporaries of the loop from head + 1 to the back jump at end that
// most likely hold Doubles: stored from arithmetic that most likely
// answers a Double (* and //, or + and - of such a value: a Double
// literal, or such a temporary), and read.  A pass over the bytecodes in
// order with a stack of "most likely a Double" marks, twice so that a
// store's source found later counts; the marks are a guess, which the
// kept temporaries do not depend on to run right.
static uint32_t doubleTemps(uint32_t head, uint32_t end) {
  const MethodInfo &info = mi();
  const uint8_t *bc = info.bytecodes;
  uint32_t temps = info.numArgs + info.numTemps, likely = 0, read = 0;
  if (temps > 32) temps = 32;
  for (int pass = 0; pass < 2; pass++) {
    bool stack[256];
    int depth = 0;
    auto push = [&](bool d) {
      if (depth < 256) stack[depth++] = d;
    };
    auto pop = [&]() { return depth > 0 ? stack[--depth] : false; };
    for (uint32_t pc = head + 1; pc < end;) {
      uint8_t op = bc[pc];
      uint32_t t = op >= 16 && op <= 27 ? op - 16u : op == 209 ? bc[pc + 1] : 255;
      uint32_t stored = op >= 76 && op <= 83 ? op - 76u : op == 219 ? bc[pc + 1] : 255;
      oop lit = 0;
      if (op >= 28 && op <= 43 && op - 28u < info.literalCount) lit = info.literals[op - 28];
      if (op == 210 && bc[pc + 1] < info.literalCount) lit = info.literals[bc[pc + 1]];
      if (t < temps) {
        read |= 1u << t;
        push(likely & (1u << t));
      } else if (stored < temps) {
        if (pop()) likely |= 1u << stored;
      } else if (lit) {
        push(isPointerOop(lit) && headerOf(lit)->klass == sysOops[SysOopDoubleClass]);
      } else if ((op >= 160 && op <= 171) || op == 200) {
        bool a = op == 200 ? false : pop(), b = pop();
        push(op == 168 || op == 171 || ((op == 160 || op == 161) && (a || b)));
      } else if ((op >= 16 && op <= 75) || op == 209 || op == 215 || op == 216 || op == 249) {
        push(false);
      } else if ((op >= 192 && op <= 199) || (op >= 232 && op <= 239) || op == 102 || op == 106) {
        pop();
      }
      pc += instructionLength(op);
    }
  }
  return likely & read;
}

// Calls of the engine whose spill brings the cache to its baseline itself.
static bool spillsToBaseline(uint8_t op) {
  return op == 84 || op == 207 || op == 212 || op == 213 || op == 222 || op == 247 || op == 250;
}

// The temporaries a loop keeps in registers across its back jump: those of
// an innermost loop whose every instruction the cache follows and whose
// special selectors are inlined (their sends are on slow paths, which put
// the temporaries home and back).  Other loops begin with nothing cached.
// Up to four that most likely hold Doubles are kept in xmm7 down to xmm4.
static TRegState loopRegisters(uint32_t head) {
  static const int loopRegs[4] = {rEDI, rECX, rEDX, rESI};
  const MethodInfo &info = mi();
  const uint8_t *bc = info.bytecodes;
  const uint32_t n = tBytecodeCount(&info);
  TRegState regs = tRegEmptyState();
  if (tState.frameless) return regs;
  int32_t temps[4];
  bool stored[4] = {};
  int count = 0;
  uint32_t inXmm = 0;
  auto use = [&](uint32_t t, bool store) {
    if (t >= info.numArgs + info.numTemps || (t < 32 && (inXmm & (1u << t)))) return;
    int32_t home = tTempHome(t);
    int k = 0;
    while (k < count && temps[k] != home) k++;
    if (k == count && count < 4) temps[count++] = home;
    if (k < count) stored[k] = stored[k] || store;
  };
  uint32_t end = head + 1;
  while (end < n && !(bc[end] >= 224 && bc[end] <= 227)) end += instructionLength(bc[end]);
  if (end < n && txDoubleSite(8)) {
    uint32_t likely = doubleTemps(head, end);
    for (uint32_t t = 0, x = 7; t < 32 && x >= 4; t++)
      if (likely & (1u << t)) {
        regs.xmmHome[x--] = tTempHome(t);
        inXmm |= 1u << t;
      }
  }
  for (uint32_t pc = head + 1; pc < n;) {
    uint8_t op = bc[pc];
    uint32_t length = instructionLength(op);
    if (pc + length > n || op == 103 || op == 201 || op == 248 || !cacheFollows(op)) return tRegEmptyState();
    if (op >= 224 && op <= 227) {
      if (pc + length + (op - 228) * 256 + bc[pc + 1] != head) return tRegEmptyState();
      // the stored ones may live only in their registers
      TRegState loop = tRegLoopState(loopRegs, temps, stored, count);
      for (int x = 0; x < 8; x++) loop.xmmHome[x] = regs.xmmHome[x];
      return loop;
    }
    int32_t special = op == 200 ? 0 : op - 160;
    bool inlined = special <= 8 || special == 11 || special == 19 || special == 22;
    if (((op >= 160 && op <= 191) || op == 200) && (!inlined || special > inlineLevel)) return tRegEmptyState();
    if (op >= 16 && op <= 27) use(op - 16u, false);
    else if (op >= 76 && op <= 83) use(op - 76u, true);
    else if (op == 86 || op == 87) use(op - 86u, false);
    else if (op == 209 || op == 219) use(bc[pc + 1], op == 219);
    pc += length;
  }
  return tRegEmptyState();
}

// Kept Doubles wait in their entries for the next instruction when that is
// a quiet push, a special selector's send or a store into a temporary kept
// in an xmm register, and no jump ends there; else they go into their
// objects first.
static bool doublesWait(const uint8_t *p, uint32_t pc) {
  if (tActionAt(pc)) return false;
  bool smallInteger;
  const MethodInfo &info = mi();
  uint32_t t = *p >= 76 && *p <= 83 ? *p - 76u : *p == 219 && p + 1 < info.bytecodesEnd ? p[1] : UINT32_MAX;
  if (t < info.numArgs + info.numTemps && tRegXmmOf(tTempHome(t)) >= 0) return true;
  return tQuietPushLength(p, &smallInteger) || (*p >= 160 && *p <= 175);
}

static uint32_t instructionLength(uint8_t op) {
  if (op == 201 || (op >= 203 && op <= 213) || (op >= 215 && op <= 220) || (op >= 222 && op <= 242)) return 2;
  if ((op >= 243 && op <= 250) || op == 252 || op == 253) return 3;
  return 1;
}

uintptr_t tLoop(uint8_t *out) {
  const MethodInfo &info = mi();
  const uint8_t *bc = info.bytecodes;
  const uint32_t n = tBytecodeCount(&info);
  loopHeadCount = 0;
  tState.dead = false;
  tForgetBodyRegisters();
  tState.maxDepth = 0;
  tActionReset(n);
  tSlowPathReset();
  tInlineReset();
  tRegInit();
  tRegJoinFacts(nullptr, tRegEmptyState(), ActionEnd, 0);
  scanConditionalTargets();
  scanProvenVectors();
  out = tEmitPrologue(out);
  tState.bodyEntry = tAddrOf(out);
  if (tState.refusedIndex >= 0) {
    out = refusedBody(out);
    return out >= tState.codeLimit - 50 ? tAddrOf(tState.codeLimit) + 1 : tAddrOf(out);
  }
  uint32_t pc = 0;
  tStackReset(0);
  if (info.primitive >= 0) {
    pc = info.primitiveEnd;
    tStackReset(1);
    tState.maxDepth = 1;
  }
  uint32_t E1 = 0, E2 = 0, prefixes = 0, firstPrefix = 0, afterPrefix = 0;
  for (;;) {
    // room for the instruction: 50 bytes (252 more with a primitive), a
    // push for every value not yet on the machine stack, the pushes of
    // copied values, and the moves of the register cache (a merge's stores
    // and loads of eight registers and the body pointers, a back jump's
    // of four more)
    uint32_t room = 50 + (info.primitive >= 0 ? 252 : 0) + 8 * (uint32_t)(tStackTop - tStackSpilled) + 176 +
                    tSlowPathBytes() + 64 * tRegXmmCount();
    if (pc + 1 < n && bc[pc] == 203) room += 6 * bc[pc + 1];
    if (pc < n && (bc[pc] == 217 || bc[pc] == 220 || bc[pc] == 245 || bc[pc] == 246)) room += 80;
    // + - < > <= >= * and // may run their Double path in line
    auto inLineDouble = [](uint32_t special) { return special <= 5 || special == 8 || special == 11; };
    if (pc < n && ((bc[pc] >= 160 && bc[pc] <= 171 && inLineDouble(bc[pc] - 160u)) ||
                   ((bc[pc] == 206 || bc[pc] == 223 || bc[pc] == 240) && pc + 1 < n && inLineDouble(bc[pc + 1]))))
      room += 192;
    if (tAddrOf(out) + room >= tAddrOf(tState.codeLimit)) return tAddrOf(tState.codeLimit) + 1;
    // a jump whose target lay inside an instruction was passed over
    TAction *next = tActionNext();
    if (next && next->pc < pc) {
      tState.refusedIndex = (int32_t)next->extra;
      return LoopRefused;
    }
    // the last instruction goes on past the end: what follows is no code of the method
    if (pc >= n && !tState.dead) {
      tState.refusedIndex = (int32_t)n + 1;
      return LoopRefused;
    }
    if (pc < n && !tState.dead && tStackHoldsDoubles() && !doublesWait(bc + pc, pc)) out = tStackBoxDoubles(out);
    if (tActionAt(pc)) out = tInlineMarkKept(out);
    uintptr_t r = runActions(pc, out);
    if (r) {
      if (r > LoopFrameGrew && tState.maxDepth + info.numArgs + info.numTemps > tState.frameSize &&
          !tState.frameless && info.frameSize == 0)
        return LoopFrameGrew;
      return r;
    }
    if (pc >= n) tProblem("Ran off the end of the bytecodes", bc + pc, out, "tloop", __LINE__);
    if (pc != afterPrefix) {
      if (E1 | E2) {
        tState.refusedIndex = (int32_t)pc + 1;
        return LoopRefused;
      }
      prefixes = 0;
    }
    uint32_t position = prefixes ? firstPrefix : pc;
    instructionIndex = position + 1;
    if (prefixes == 0) tMapBytecode(pc, tAddrOf(out));
    uint8_t op = bc[pc];
    // Operand bytes of this instruction, checked against the end.
    auto operand = [&](uint32_t k) { return bc[pc + k]; };
    uint32_t length = instructionLength(op);
    if (pc + length > n) { tState.refusedIndex = (int32_t)position + 1; return LoopRefused; }
    uint32_t nextPc = pc + length;
    bool usesPrefix = false;
    auto refuse = [&]() { tState.refusedIndex = (int32_t)position + 1; return (uintptr_t)LoopRefused; };
    auto oneOperand = [&](uint32_t b) { usesPrefix = true; return E1 * 256 + b; };
    // Code no path reaches is not translated: its stack state is stale and
    // the jumps in it would make false joins.  A loop head there may still be
    // reached by its backward jump.
    if (tState.dead && (tState.frameless || op != 103)) { pc = nextPc; continue; }
    // the simulated stack holds 257 entries; deeper methods are refused
    if (tStackTop > 200) return refuse();
    auto needs = [&](int entries) { return tStackTop >= entries; };
    // the receiver is an instance of the method class or of a subclass; a
    // method whose class slot holds no class reads no instance variable
    auto instVar = [&](uint32_t i) { return info.receiverSlots != NoSlotBound && i < info.receiverSlots; };
    auto literal = [&](uint32_t i, oop *value) {
      if (i >= info.literalCount) return false;
      *value = info.literals[i];
      return true;
    };
    // a literal variable is sent its value as a receiver known not to be immediate
    auto binding = [&](uint32_t i, oop *value) { return literal(i, value) && !isImmediate(*value); };
    // a closure is made of a CompiledBlock, which its evaluation translates and enters
    auto blockLiteral = [&](uint32_t i, oop *value) {
      MethodInfo block;
      return literal(i, value) && tCheckMethod(*value, &block) && block.block;
    };
    oop lit = 0;
    uint32_t sendArgs = 0, sendKind = 0, litIndex = 0;
    bool isSend = false, isSuper = false;
    int special = -1;
    if (op == 201 || op == 248) {
      if (prefixes == 2) return refuse();
      uint32_t value = op == 201 ? operand(1) : (uint32_t)(operand(1) << 8 | operand(2));
      if (prefixes == 0) { firstPrefix = pc; E1 = value; } else { E2 = value; }
      prefixes++;
      afterPrefix = nextPc;
      pc = nextPc;
      continue;
    }
    if (length == 2 && prefixes > 1) return refuse();
    if (length == 3 && prefixes > 2) return refuse();
    if (!cacheFollows(op) && !spillsToBaseline(op)) out = tRegFlushForget(out);
    TJumpToConditional through{};
    switch (op) {
    case 0 ... 15:
      if (!instVar(op)) return refuse();
      out = tLoadSelfBody(out);
      tStackPushSlot(TSlot{slotMem, 0, rEDX, (int16_t)(4 * op)});
      break;
    case 16 ... 27:
      if ((uint32_t)(op - 16) >= info.numArgs + info.numTemps) return refuse();
      if (tState.frameless) tStackPushSlot(TSlot{slotFixedReg, op == 16 ? (uint32_t)rESI : (uint32_t)rEDI, 0, 0});
      else pushTemp(op - 16u);
      break;
    case 28 ... 43:
      if (!literal(op - 28, &lit)) return refuse();
      tStackPushSlot(constSlot(lit));
      break;
    case 52 ... 63:
      if (!binding(op - 52, &lit)) return refuse();
      tStackPushSlot(constSlot(lit));
      special = 25;
      sendKind = SendNonImm;
      break;
    case 64:
      break;
    case 68:
      if (tState.frameless) tStackPushSlot(TSlot{slotFixedReg, rEBX, 0, 0});
      else tStackPushSlot(TSlot{slotMem, 0, rEBP, -12});
      break;
    case 69:
      if (!needs(1)) return refuse();
      out = tStackPop(1, out);
      tStackPushSlot(tState.frameless ? TSlot{slotFixedReg, rEBX, 0, 0} : TSlot{slotMem, 0, rEBP, -12});
      break;
    case 70: tStackPushSlot(constSlot(tState.nilOop)); break;
    case 71: tStackPushSlot(constSlot(tState.trueOop)); break;
    case 72: tStackPushSlot(constSlot(tState.falseOop)); break;
    case 73 ... 75: tStackPushSlot(constSlot(smallIntegerOop(op - 73))); break;
    case 76 ... 83:
    case 219: {
      uint32_t t = op == 219 ? operand(1) : (uint32_t)(op - 76);
      if (!needs(1) || t >= info.numArgs + info.numTemps) return refuse();
      out = storeToHome(tTempHome(t), out);
      if (tState.ecxBody == t) tState.ecxBody = TBodyUnknown, tState.ecxProven = false;
      if (t < 12 && nextPc < n && bc[nextPc] == 16 + t && !tActionAt(nextPc)) {
        // a push of the same temporary follows: the stored value stays on top
        tMapBytecode(nextPc, tAddrOf(out));
        nextPc++;
      } else {
        out = tStackPop(1, out);
      }
      break;
    }
    case 84:
      out = tStackSpill(tStackTop, spillAll | spillToBaseline, out);
      out = callForValue(glueAddress(glueThisContext), out);
      break;
    case 86:
    case 87:
      if (!needs(1) || (uint32_t)(op - 86) >= info.numArgs + info.numTemps) return refuse();
      out = tStackPop(1, out);
      pushTemp(op - 86u);
      break;
    case 88 ... 95:
    case 218: {
      uint32_t index = op == 218 ? oneOperand(operand(1)) : (uint32_t)(op - 88);
      if (!needs(1) || !instVar(index)) return refuse();
      out = storeInstVar(index, out);
      break;
    }
    case 96:
    case 98 ... 100:
      out = tRegFlushForget(out);
      if (op == 96) {
        if (!tState.frameless) out = tEmitMovRM(out, rEBX, rEBP, -12);
      } else {
        out = tEmitMovLiteral(out, rEBX, op == 98 ? tState.nilOop : op == 99 ? tState.trueOop : tState.falseOop);
      }
      out = tEmitReturn(out);
      tState.dead = true;
      break;
    case 101:
      if (!needs(1)) return refuse();
      out = emitReturnTop(out);
      // a method without a frame returns with ret: a value that loading the
      // top put on the machine stack (a push of self, say) needs the frame
      if (tState.frameless && tStackSpilled > 0) {
        tState.frameless = false;
        return LoopFrameGrew;
      }
      break;
    case 102:
    case 106:
      if (!needs(1)) return refuse();
      out = tStackPop(1, out);
      break;
    case 103: {
      out = tStackSpill(tStackTop, spillAll, out);
      tForgetBodyRegisters();
      if (loopHeadCount == 256) return refuse();
      TRegState regs = loopRegisters(pc);
      out = tRegMerge(regs, out, !tState.dead);
      loopHeads[loopHeadCount++] = LoopHead{pc, tAddrOf(out), tStackTop, regs};
      break;
    }
    case 104:
    case 105: {
      if (op == 105) {
        if (!needs(2)) return refuse();
        out = tStackPop(1, out);
      }
      if (!needs(1)) return refuse();
      TSlot top = tStackAt(0);
      if (top.type == slotReg || top.type == slotCond) {
        out = tStackSpill(tStackTop, spillAll, out);
        top = tStackAt(0);
      }
      if (top.type == slotStack) {
        out = tStackSpill(tStackTop, spillRegisters, out);
        out = tEmitMovRM(out, rEBX, rESP, 0);
        tStackPushSlot(TSlot{slotReg, rEBX, 0, 0});
      } else {
        tStackPushSlot(top);
      }
      break;
    }
    case 107 ... 111:
      // a jump needs an instruction at its target: past the end it would loop on itself
      if (nextPc + (op - 106) >= n) return refuse();
      if (tStackTop > 0 && tStackAt(0).type == slotCond && tJumpToConditional(bc + pc, &through))
        out = emitJumpThroughConditional(through, out);
      else out = emitForwardJump(nextPc + (op - 106), op - 106, out);
      break;
    case 112 ... 127: litIndex = op - 112; sendArgs = 0; isSend = true; break;
    case 128 ... 143: litIndex = op - 128; sendArgs = 1; isSend = true; break;
    case 144 ... 151: litIndex = op - 144; sendArgs = 2; isSend = true; break;
    case 152 ... 159:
      tStackPushSlot(tState.frameless ? TSlot{slotFixedReg, rEBX, 0, 0} : TSlot{slotMem, 0, rEBP, -12});
      litIndex = op - 152; sendArgs = 0; isSend = true;
      break;
    case 160 ... 191: special = op - 160; sendKind = SendNormal; break;
    case 192 ... 199:
      if (!needs(1) || nextPc + (op - 191) >= n) return refuse();
      out = emitConditionalJump(false, nextPc + (op - 191), op - 191, out);
      break;
    case 200:
      tStackPushSlot(constSlot(smallIntegerOop(1)));
      special = 0; sendKind = SendNormal;
      break;
    case 203: {
      uint32_t count = operand(1);
      // only a block's receiver holds copied values
      if (!info.block || tStackTop + (int)count > 240) return refuse();
      out = tStackSpill(tStackTop, spillAll, out);
      if (count == 1) {
        out = tEmitMovRM(out, rEAX, rEBP, -12);
        out = tEmitMovRM(out, rEAX, rEAX, 0);
      } else if (count > 1) {
        // the Array the closure was made with; anything else there (damage,
        // or a program's store into the closure) is checked as a vector is
        out = tRegClobber(rECX, out);
        out = tEmitMovRM(out, rECX, rEBP, -12);
        out = tEmitMovRM(out, rECX, rECX, 0);
        out = tEmitMovRM(out, rECX, rECX, 8);
        out = checkVector(rECX, count - 1, out);
        out = tEmitMovRM(out, rEAX, rECX, 0);
      }
      for (uint32_t k = 0; k < count; k++) {
        out = tEmitPushM(out, rEAX, count == 1 ? 8 : (int32_t)(4 * k));
        tStackPushSlot(TSlot{slotStack, 0, rEBP, (int16_t)tStackHome(tStackTop)});
        tStackSpilled = tStackTop;
      }
      break;
    }
    case 204: litIndex = operand(1) & 31; sendArgs = operand(1) >> 5; sendKind = SendNoCheck; isSend = true; break;
    case 205: litIndex = operand(1) & 31; sendArgs = operand(1) >> 5; sendKind = SendNonImm; isSend = true; break;
    case 206: special = operand(1); sendKind = SendNonImm; break;
    case 207:
      if (!blockLiteral(oneOperand(operand(1)), &lit)) return refuse();
      out = tStackSpill(tStackTop, spillRegisters | spillToBaseline, out);
      out = tEmitMovLiteral(out, rEBX, lit);
      out = callForValue(glueAddress(glueCreateFullBlock), out);
      break;
    case 208: {
      uint32_t index = oneOperand(operand(1));
      if (!instVar(index)) return refuse();
      out = tLoadSelfBody(out);
      tStackPushSlot(TSlot{slotMem, 0, rEDX, (int16_t)(4 * index)});
      break;
    }
    case 209:
      if (operand(1) >= info.numArgs + info.numTemps) return refuse();
      pushTemp(operand(1));
      break;
    case 210:
      if (!literal(oneOperand(operand(1)), &lit)) return refuse();
      tStackPushSlot(constSlot(lit));
      break;
    case 211:
      if (!binding(oneOperand(operand(1)), &lit)) return refuse();
      tStackPushSlot(constSlot(lit));
      special = 25; sendKind = SendNonImm;
      break;
    case 212: {
      uint32_t count = oneOperand(operand(1)) + 1;
      out = tStackSpill(tStackTop, spillRegisters | spillToBaseline, out);
      out = tEmitMovRI(out, rESI, 4 * count);
      out = tEmitMovLiteral(out, rEBX, sysOops[SysOopArrayClass]);
      out = tEmitMovLiteral(out, rEDX, tState.nilOop);
      out = callForValue(tStubs.createArray, out);
      break;
    }
    case 213: {
      uint32_t count = oneOperand(operand(1)) + 1;
      if (!needs((int)count)) return refuse();
      out = tStackSpill(tStackTop, spillAll | spillToBaseline, out);
      out = tEmitLoadCount(out, rEBX, count);
      out = callWithStackValues(glueAddress(glueConsArray), count, out);
      break;
    }
    case 215: tStackPushSlot(constSlot(characterOop(oneOperand(operand(1))))); break;
    case 216: tStackPushSlot(constSlot(smallIntegerOop(operand(1)))); break;
    case 217:
    case 220:
      if ((uint32_t)(operand(1) >> 4) >= info.numArgs + info.numTemps || (op == 220 && !needs(1))) return refuse();
      out = vectorAccess(operand(1) >> 4, operand(1) & 15, op == 220, out);
      break;
    case 222: {
      uint32_t level = oneOperand(operand(1));
      if (!needs(1)) return refuse();
      out = tStackSpill(tStackTop - 1, spillRegisters | spillToBaseline, out);
      out = tStackLoad(tStackTop - 1, rEBX, out);
      tStackTop--;
      out = tEmitMovRI(out, rESI, level);
      out = callForValue(glueAddress(glueNonLocalReturn), out);
      tMapResumePoint(nextPc, tAddrOf(out));
      break;
    }
    case 223: special = operand(1); sendKind = SendNoCheck; break;
    case 224 ... 227: {
      usesPrefix = true;
      int32_t offset = (op - 228) * 256 + operand(1) - 1024 * (int32_t)E1;
      int64_t target = (int64_t)nextPc + offset;
      if (target < 0) return refuse();
      out = emitBackwardJump(pc, (uint32_t)target, out);
      if (!out) return refuse();
      break;
    }
    case 228 ... 239: {
      usesPrefix = true;
      uint32_t base = op >= 236 ? 236 : op >= 232 ? 232 : 228;
      uint32_t distance = (op - base) * 256 + 1024 * E1 + operand(1);
      if (nextPc + distance >= n) return refuse();
      if (base == 228 && tStackTop > 0 && tStackAt(0).type == slotCond && tJumpToConditional(bc + pc, &through))
        out = emitJumpThroughConditional(through, out);
      else if (base == 228) out = emitForwardJump(nextPc + distance, distance, out);
      else if (!needs(1)) return refuse();
      else out = emitConditionalJump(base == 236, nextPc + distance, distance, out);
      break;
    }
    case 240: special = operand(1); sendKind = SendNormal; break;
    case 241: litIndex = operand(1) & 31; sendArgs = operand(1) >> 5; sendKind = SendNormal; isSend = true; break;
    case 242: litIndex = operand(1) & 31; sendArgs = operand(1) >> 5; isSuper = true; break;
    case 243:
    case 244:
    case 252:
    case 253:
      usesPrefix = true;
      litIndex = E1 * 256 + operand(2);
      sendArgs = E2 * 256 + operand(1);
      if (op == 253) isSuper = true;
      else { isSend = true; sendKind = op == 243 ? SendNonImm : op == 244 ? SendNoCheck : SendNormal; }
      break;
    case 245:
    case 246: {
      usesPrefix = true;
      uint32_t t = E2 * 256 + operand(1), k = E1 * 256 + operand(2);
      if (t >= info.numArgs + info.numTemps || (op == 246 && !needs(1))) return refuse();
      out = vectorAccess(t, k, op == 246, out);
      break;
    }
    case 247:
    case 250: {
      usesPrefix = true;
      uint32_t count = E2 * 256 + operand(2);
      if (!blockLiteral(E1 * 256 + operand(1), &lit) || !needs((int)count)) return refuse();
      if (op == 250 && count == 1) {
        out = tStackSpill(tStackTop - 1, spillRegisters | spillToBaseline, out);
        out = tStackLoad(tStackTop - 1, rESI, out);
        tStackTop--;
        out = tEmitMovLiteral(out, rEBX, lit);
        out = callForValue(tStubs.makeCopyingBlock1, out);
      } else {
        out = tStackSpill(tStackTop, spillAll | spillToBaseline, out);
        out = tEmitMovRI(out, rESI, count);
        out = tEmitMovLiteral(out, rEBX, lit);
        out = callWithStackValues(glueAddress(op == 247 ? glueCreateFullCopyingBlock : glueCreateCopyingBlock), count, out);
      }
      break;
    }
    case 249: {
      usesPrefix = true;
      int32_t v = (int16_t)(operand(1) << 8 | operand(2));
      v = v >= 0 ? v + (int32_t)E1 * 32768 : v - (int32_t)E1 * 32768;
      if (!fitsSmallInteger(v)) return refuse();
      tStackPushSlot(constSlot(smallIntegerOop(v)));
      break;
    }
    default:
      return refuse();
    }
    if (op == 208 || op == 210 || op == 211 || op == 212 || op == 213 || op == 215 || op == 207 || op == 218 ||
        op == 222)
      usesPrefix = true;
    // Kinds 5 and 10 trust the receiver's class: a site that never checks it
    // again, an entry that skips the immediate test.  They stay only where
    // the receiver is a constant (of one class, and for 10 no immediate);
    // elsewhere the send checks, as a send of kind 0 does.
    auto checkedKind = [&](uint32_t kind, uint32_t args) {
      if (kind != SendNoCheck && kind != SendNonImm) return kind;
      TSlot r = tStack[tStackTop - 1 - (int)args];
      bool constant = r.type == slotConst || (r.type == slotStack && r.value != 0);
      if (!constant || (kind == SendNonImm && isImmediate(r.value))) return (uint32_t)SendNormal;
      return kind;
    };
    if (isSend || isSuper) {
      if (!literal(litIndex, &lit) || !needs((int)sendArgs + (isSuper ? 2 : 1))) return refuse();
      // the method found takes the arguments its selector spells (the loader
      // checks the dictionaries): a send of another count would unbalance the stack
      if (isPointerOop(lit) && !hasPointers(headerOf(lit)) && tSelectorArity(lit) >= 0 &&
          (uint32_t)tSelectorArity(lit) != sendArgs)
        return refuse();
      sendKind = checkedKind(sendKind, sendArgs);
      if (isSuper) {
        // The class literal below the receiver must be a constant.  One
        // already pushed stays on the machine stack under the send's words
        // and is dropped after the call.
        int classIndex = tStackTop - 2 - (int)sendArgs;
        TSlot klass = tStack[classIndex];
        bool classPushed = klass.type == slotStack && klass.value != 0;
        if (klass.type != slotConst && !classPushed) return refuse();
        // the lookup starts above a class that the method's class inherits:
        // the method found then reads its receiver as an instance of it
        const ObjectHeader *m = headerOf(info.method);
        if (slotCount(m) <= MethodClassSlot || !classInherits(slotsOf(m)[MethodClassSlot], klass.value))
          return refuse();
        if (!classPushed) {
          for (int i = classIndex; i < tStackTop - 1; i++) tStack[i] = tStack[i + 1];
          tStackTop--;
        }
        out = tStackMarshalSend(sendArgs, out);
        if (sendArgs >= 4) out = tEmitLoadCount(out, rECX, sendArgs);
        uint8_t *classImm = out + 1;
        out = tEmitMovLiteral(out, rEAX, klass.value);
        out = tEmitMovAbsR(out, tAddrOf(&superSendClass), rEAX);
        uint32_t index = tSendIndex(SendSuper, sendArgs);
        out = tEmitMovRI(out, rEDX, lit);
        out = tEmitCallRel(out, sendLinkTableStore[index].stub);
        tMapRecordSend(lit, nextPc, tAddrOf(out), index);
        tSuperSendClassDistance = tAddrOf(out) - tAddrOf(classImm);
        tForgetBodyRegisters();
        if (classPushed) out = tStackPop(1, out);
      } else {
        out = tStackMarshalSend(sendArgs, out);
        out = tEmitSend(lit, sendArgs, sendKind, nextPc, out);
      }
      tStackPushSlot(TSlot{slotReg, rEBX, 0, 0});
    } else if (special >= 0) {
      uint32_t numArgs;
      oop selector = specialSelector((uint32_t)special, &numArgs);
      if (!selector || !needs((int)numArgs + 1)) return refuse();
      sendKind = checkedKind(sendKind, numArgs);
      uint8_t *inlined = nullptr;
      // kept Doubles below the operands stay only through arithmetic in line
      int operandsAt = tStackTop - 1 - (int)numArgs;
      if (special > inlineLevel || special > 11 || !txDoubleSite((uint32_t)special)) out = tStackBoxDoubles(out);
      else if (!tInlineTakesDouble((uint32_t)special, selector)) out = tStackBoxDoubles(out, operandsAt);
      out = tStackSetDoublesAside(operandsAt, out);
      if (special <= inlineLevel)
        inlined = tInlineSpecial((uint32_t)special, selector, sendKind, bc + nextPc, tActionAt(nextPc), nextPc, out);
      if (inlined) {
        out = inlined;
      } else {
        out = tStackBoxDoubles(out);
        out = tRegFlush(out);
        out = tStackMarshalSend(numArgs, out);
        out = tEmitSend(selector, numArgs, sendKind, nextPc, out);
        tStackPushSlot(TSlot{slotReg, rEBX, 0, 0});
      }
    }
    if (usesPrefix) E1 = E2 = prefixes = 0;
    pc = nextPc;
  }
}
