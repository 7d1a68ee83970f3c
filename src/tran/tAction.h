// Work the translation loop must do at later bytecodes: patching forward
// jumps at their targets and the end of the method.  Records live in one
// table that grows by 20; the action list is kept sorted by bytecode pc.
#pragma once
#include <cstdint>
#include "tState.h"

enum TActionKind : uint32_t {
  ActionEnd = 0, ActionLongJump = 1, ActionShortJump = 2, ActionShortConditional = 3,
  // jumps that leave the value on top in ebx (a join of a value-producing conditional)
  ActionLongValueJump = 5, ActionShortValueJump = 7,
  // the target of a fused comparison's slow path (address: the path's index)
  ActionSlowPathTarget = 6,
};

struct TAction {
  TAction *link;
  uint32_t pc;
  uint32_t kind;
  uint32_t depth;
  uint32_t address;   // the end of the jump instruction to patch
  uint32_t extra;
  TRegState regs;     // the register cache at the jump: the join's state
};

void tActionInit();
void tActionReset(uint32_t endPc);
TAction *tActionAdd(uint32_t kind, uint32_t pc, uint32_t depth, uint32_t address, uint32_t extra);
// The next action to run, or 0.
TAction *tActionNext();
// Takes the next action off the list (it must be the head).
void tActionDone(TAction *action);
bool tActionAt(uint32_t pc);
// The register cache state every path into pc must bring, when a jump to pc
// was recorded already; else 0.
const TRegState *tActionJoinState(uint32_t pc);
