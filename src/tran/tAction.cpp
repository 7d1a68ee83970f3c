/*
 * Keeps the pending work of a translation as a list sorted by pc, linked through the records of
 * one growing array. tActionInit allocates the array and tActionReset then starts a list that
 * holds just the end action. tActionAdd stores the register cache with each record,
 * tActionJoinState gives it back, and tActionDone recycles the head. Adding may move the array, so
 * no pointer to an action may be kept across it.
 */
#include "tAction.h"
#include "tTranslate.h"
#include "vmFatal.h"
#include <cstdlib>
#include <cstring>

static TAction *actions;
static uint32_t actionCount, actionsUsed;
static TAction *actionHead, *freeActions;

void tActionInit() {
  // a second start of the translator begins with a fresh table
  free(actions);
  actionCount = 40;
  actions = static_cast<TAction *>(calloc(actionCount, sizeof(TAction)));
  if (!actions) mmInternalError("taction", __LINE__);
  actionsUsed = 0;
  actionHead = freeActions = nullptr;
}

static void grow() {
  uint32_t count = actionCount + 20;
  TAction *bigger = static_cast<TAction *>(calloc(count, sizeof(TAction)));
  if (!bigger) tProblem("Action table allocate failed", nullptr, nullptr, "taction", __LINE__);
  memcpy(bigger, actions, actionCount * sizeof(TAction));
  // Links are addresses in the old array; each becomes the same index in the new one, which must
  // happen before the old array is freed.
  auto rebase = [&](TAction *p) { return p ? bigger + (p - actions) : nullptr; };
  for (uint32_t i = 0; i < actionCount; i++) bigger[i].link = rebase(actions[i].link);
  actionHead = rebase(actionHead);
  freeActions = rebase(freeActions);
  free(actions);
  actions = bigger;
  actionCount = count;
}

static TAction *take() {
  if (freeActions) {
    TAction *a = freeActions;
    freeActions = a->link;
    return a;
  }
  if (actionsUsed == actionCount) grow();
  return &actions[actionsUsed++];
}

void tActionReset(uint32_t endPc) {
  actionsUsed = 0;
  freeActions = nullptr;
  actionHead = take();
  *actionHead = TAction{};
  actionHead->pc = endPc;
  actionHead->kind = ActionEnd;
}

TAction *tActionAdd(uint32_t kind, uint32_t pc, uint32_t depth, uint32_t address, uint32_t extra) {
  TAction *a = take();
  *a = TAction{};
  a->kind = kind;
  a->pc = pc;
  a->depth = depth;
  a->address = address;
  a->extra = extra;
  a->regs = tRegSave();
  if (!actionHead || pc < actionHead->pc) {
    a->link = actionHead;
    actionHead = a;
    return a;
  }
  // An action at the head's own pc goes right behind the head; further on, it goes before those of
  // equal pc.
  TAction *p = actionHead;
  while (p->link && p->link->pc < pc) p = p->link;
  a->link = p->link;
  p->link = a;
  return a;
}

TAction *tActionNext() { return actionHead; }

void tActionDone(TAction *action) {
  actionHead = action->link;
  action->link = freeActions;
  freeActions = action;
}

bool tActionAt(uint32_t pc) {
  for (TAction *a = actionHead; a && a->pc <= pc; a = a->link)
    if (a->pc == pc) return true;
  return false;
}

const TRegState *tActionJoinState(uint32_t pc) {
  // The sorted list lets the search stop at the first larger pc. The end action is passed over,
  // since its registers come from no jump.
  for (TAction *a = actionHead; a && a->pc <= pc; a = a->link)
    if (a->pc == pc && a->kind != ActionEnd) return &a->regs;
  return nullptr;
}
