// The register cache of temporaries: one record per register, saying which
// temporary (by its frame home) the register holds, and the cache state
// word with four bits per cached temporary: in its register, in its home,
// tagged, and known a SmallInteger.  Records of one temporary share its
// bits.  A temporary stored from a register lives only there (not in its
// home) until the cache writes it home: before every send, call of the
// engine, trap or context creation, and when the register is wanted for
// something else.  Joins bring each path to one state with tRegMerge.
// Temporaries kept in xmm registers have a home that holds 0 while the
// register holds their Double; every flush puts the objects home, so that
// sends, traps and contexts see objects only.
#include "tState.h"
#include "tNative.h"
#include "tEmit.h"
#include "tTranslate.h"
#include "tAction.h"

static TRegState cache = tRegEmptyState();

TRegState tRegEmptyState() {
  TRegState s;
  for (int r = 0; r < 8; r++) s.records[r] = TRegRecord{TSlot{slotReg, (uint32_t)r, 0, 0}, (uint8_t)r, TRegFree, 0, 0};
  s.word = 0;
  s.ecxBody = s.edxBody = TBodyUnknown;
  s.ecxSlots = 0;
  for (int32_t &h : s.xmmHome) h = TNoHome;
  s.xmmUnboxed = false;
  return s;
}

void tRegInit() { tRegRestore(tRegEmptyState()); }

bool tRegCaches(const TRegState &s, int reg) { return s.records[reg].state != TRegFree; }

int32_t tRegHome(const TRegState &s, int reg) { return s.records[reg].descriptor.disp; }

static uint32_t bitsOf(const TRegState &s, int reg) { return (s.word >> s.records[reg].bits) & 15; }

bool tRegDirty(const TRegState &s, int reg) {
  return tRegCaches(s, reg) && !(bitsOf(s, reg) & TInHome);
}

uint32_t tRegCount(const TRegState &s) {
  uint32_t n = 0;
  for (int r = 0; r < 8; r++) n += tRegCaches(s, r);
  return n;
}

TRegState tRegSave() {
  TRegState s = cache;
  // (a vector the method did not make is checked where it is loaded: no
  // other path may count on it)
  s.ecxBody = tState.ecxProven ? tState.ecxBody : (uint16_t)TBodyUnknown;
  s.ecxSlots = tState.ecxProven ? tState.ecxSlots : 0;
  s.edxBody = tState.edxBody;
  return s;
}

// (SmallIntegers known on one path are not known where a state comes back)
void tRegRestore(const TRegState &state) {
  cache = state;
  tRegForgetSmallIntegers();
  tState.ecxBody = state.ecxBody;
  tState.ecxSlots = state.ecxSlots;
  tState.ecxProven = state.ecxBody < TBodySelf;
  tState.edxBody = state.edxBody;
}

void tRegForget() {
  for (int r = 0; r < 8; r++)
    if (tRegDirty(cache, r) || cache.xmmUnboxed)
      tProblem("A temporary left only in a register", nullptr, nullptr, "tregcache", __LINE__);
  TRegState empty = tRegEmptyState();
  for (int r = 0; r < 8; r++) cache.records[r] = empty.records[r];
  cache.word = 0;
  for (int32_t &h : cache.xmmHome) h = TNoHome;
}

int tRegHolding(int32_t disp) {
  for (int r = 0; r < 8; r++)
    if (tRegCaches(cache, r) && tRegHome(cache, r) == disp) return r;
  return -1;
}

TSlot tRegDescriptor(int reg) { return cache.records[reg].descriptor; }

static bool isDirty(int reg) { return tRegDirty(cache, reg); }

static void setBits(int reg, uint32_t set, uint32_t clear) {
  uint32_t at = cache.records[reg].bits;
  cache.word = (cache.word & ~(clear << at)) | (set << at);
}

static bool anotherHolds(int reg) {
  for (int r = 0; r < 8; r++)
    if (r != reg && tRegCaches(cache, r) && tRegHome(cache, r) == tRegHome(cache, reg)) return true;
  return false;
}

static void freeRecord(int reg) {
  if (!anotherHolds(reg)) setBits(reg, 0, 15);
  cache.records[reg].state = TRegFree;
  cache.records[reg].descriptor = TSlot{slotReg, (uint32_t)reg, 0, 0};
}

// The temporary whose home is disp (a frame displacement).
static uint16_t temporaryAt(int32_t disp) {
  uint32_t n = tState.info.numArgs + tState.info.numTemps;
  for (uint32_t t = 0; t < n; t++)
    if (tTempHome(t) == disp) return (uint16_t)t;
  tProblem("No temporary has that home", nullptr, nullptr, "tregcache", __LINE__);
}

// reg starts caching the temporary at disp: it shares the bits of another
// register holding it, else takes four free ones.
static void takeRecord(int reg, int32_t disp) {
  TRegRecord &rec = cache.records[reg];
  int other = tRegHolding(disp);
  uint8_t at = 0;
  if (other >= 0) {
    at = cache.records[other].bits;
  } else {
    uint32_t used = 0;
    for (int r = 0; r < 8; r++)
      if (tRegCaches(cache, r)) used |= 1u << (cache.records[r].bits / 4);
    while (used & (1u << (at / 4))) at += 4;
    cache.word &= ~(15u << at);
    cache.word |= (TInRegister | TInHome | TTagged) << at;
  }
  rec = TRegRecord{TSlot{slotTempReg, (uint32_t)reg, rEBP, (int16_t)disp}, (uint8_t)reg, slotTempReg,
                   temporaryAt(disp), at};
}

static void bodyRegisterWritten(int reg) {
  if (reg == rEDX) tState.edxBody = TBodyUnknown;
  if (reg == rECX) tState.ecxBody = TBodyUnknown, tState.ecxProven = false;
}

// Before reg is written: a temporary that lives only there goes home.
uint8_t *tRegClobber(int reg, uint8_t *out) {
  bodyRegisterWritten(reg);
  if (!tRegCaches(cache, reg)) return out;
  if (isDirty(reg) && !anotherHolds(reg)) out = tEmitMovMR(out, rEBP, tRegHome(cache, reg), reg);
  freeRecord(reg);
  return out;
}

void tRegNote(int reg, int32_t disp) {
  if (tRegCaches(cache, reg)) freeRecord(reg);
  takeRecord(reg, disp);
  setBits(reg, 0, TSmallInteger);
}

// The temporary at disp := the value in reg, which stays its only place.
uint8_t *tRegStoreTemp(int reg, int32_t disp, uint8_t *out) {
  if (!tRegCaches(cache, reg) || tRegHome(cache, reg) != disp) out = tRegClobber(reg, out);
  tRegForgetSmallIntegers();
  for (int r = 0; r < 8; r++)
    if (r != reg && tRegCaches(cache, r) && tRegHome(cache, r) == disp) freeRecord(r);
  if (!tRegCaches(cache, reg)) takeRecord(reg, disp);
  setBits(reg, TInRegister, TInHome);
  return out;
}

// The temporary at disp is written in its home: registers holding it are stale.
void tRegForgetHome(int32_t disp) {
  tRegForgetSmallIntegers();
  for (int r = 0; r < 8; r++)
    if (tRegCaches(cache, r) && tRegHome(cache, r) == disp) freeRecord(r);
}

int tRegXmmOf(int32_t disp) {
  for (int x = 0; x < 8; x++)
    if (cache.xmmHome[x] == disp) return x;
  return -1;
}

uint32_t tRegXmmCount() {
  uint32_t n = 0;
  for (int32_t h : cache.xmmHome) n += h != TNoHome;
  return n;
}

int32_t tRegXmmHome(int xmm) { return cache.xmmHome[xmm]; }

bool tRegXmmTaken(int xmm) { return cache.xmmHome[xmm] != TNoHome; }

void tRegXmmStored() { cache.xmmUnboxed = true; }

uint8_t *tRegFlushRegisters(uint8_t *out) {
  for (int r = 0; r < 8; r++)
    if (isDirty(r)) {
      out = tEmitMovMR(out, rEBP, tRegHome(cache, r), r);
      setBits(r, TInHome, 0);
    }
  return out;
}

// Every temporary that lives only in a register goes home; the registers keep
// their copies (an xmm register's Double goes home as its object).
uint8_t *tRegFlush(uint8_t *out) {
  out = tRegFlushRegisters(out);
  for (int x = 0; x < 8; x++)
    if (cache.xmmHome[x] != TNoHome) out = txEmitBoxHome(out, cache.xmmHome[x], x);
  cache.xmmUnboxed = false;
  return out;
}

// Flush, then the registers are given up (a call follows that destroys them).
uint8_t *tRegFlushForget(uint8_t *out) {
  out = tRegFlush(out);
  tRegForget();
  return out;
}

// The writes of a flush of state, and the loads that bring its registers
// back from the homes (after a call); the current cache is not changed.
uint8_t *tRegEmitFlush(const TRegState &state, uint8_t *out) {
  TRegState saved = cache;
  cache = state;
  out = tRegFlush(out);
  cache = saved;
  return out;
}

uint8_t *tRegEmitReload(const TRegState &state, uint8_t *out) {
  for (int r = 0; r < 8; r++)
    if (tRegCaches(state, r)) out = tEmitMovRM(out, r, rEBP, tRegHome(state, r));
  if (state.edxBody == TBodySelf) out = tEmitSelfBody(out);
  if (state.ecxBody < TBodySelf) out = tEmitVectorBody(state.ecxBody, out);
  return out;
}

// Changes the cache from its state to target, emitting only moves (the
// flags survive): the temporaries that target does not keep dirty in a
// register go home, then every register of target gets its temporary from
// a register that holds it (in an order that reads each register before it
// is written) or from its home.  Self's body pointer stays in edx when
// target has it there, and is loaded when only target has it; ecx keeps a
// vector's body only where the path brings the one target has.
uint8_t *tRegMerge(const TRegState &target, uint8_t *out, bool emit) {
  uint16_t edxBody = tState.edxBody, ecxBody = tState.ecxBody;
  if (!emit) {
    tRegRestore(target);
    return out;
  }
  // (a home that holds an object is right for a temporary target keeps in
  // an xmm register: only those target does not keep there go home)
  for (int x = 0; x < 8; x++)
    if (cache.xmmHome[x] != TNoHome && target.xmmHome[x] != cache.xmmHome[x])
      out = txEmitBoxHome(out, cache.xmmHome[x], x);
  for (int r = 0; r < 8; r++) {
    if (!isDirty(r)) continue;
    bool kept = false;
    for (int k = 0; k < 8; k++)
      if (tRegDirty(target, k) && tRegHome(target, k) == tRegHome(cache, r)) kept = true;
    if (!kept) {
      out = tEmitMovMR(out, rEBP, tRegHome(cache, r), r);
      setBits(r, TInHome, 0);
    }
  }
  // the register each target register takes its value from, -1 its home
  int from[8];
  bool pending[8] = {};
  for (int r = 0; r < 8; r++) {
    from[r] = -1;
    if (!tRegCaches(target, r) || (tRegCaches(cache, r) && tRegHome(cache, r) == tRegHome(target, r))) continue;
    pending[r] = true;
    for (int k = 0; k < 8; k++)
      if (tRegCaches(cache, k) && tRegHome(cache, k) == tRegHome(target, r)) from[r] = k;
  }
  for (bool progress = true; progress;) {
    progress = false;
    bool left = false;
    for (int r = 0; r < 8; r++) {
      if (!pending[r]) continue;
      bool read = false;
      for (int k = 0; k < 8; k++)
        if (pending[k] && from[k] == r) read = true;
      if (read) {
        left = true;
        continue;
      }
      out = from[r] >= 0 ? tEmitMovRR(out, r, from[r]) : tEmitMovRM(out, r, rEBP, tRegHome(target, r));
      if (r == rEDX) edxBody = TBodyUnknown;
      if (r == rECX) ecxBody = TBodyUnknown;
      pending[r] = false;
      progress = true;
    }
    // a cycle of moves: one of them takes its value from the home instead
    if (!progress && left)
      for (int r = 0; r < 8 && !progress; r++)
        if (pending[r] && from[r] >= 0) {
          int k = from[r];
          if (isDirty(k)) out = tEmitMovMR(out, rEBP, tRegHome(cache, k), k);
          from[r] = -1;
          progress = true;
        }
  }
  if (target.edxBody == TBodySelf && edxBody != TBodySelf) out = tEmitSelfBody(out);
  tRegRestore(target);
  TRegState brought = target;
  brought.edxBody = target.edxBody == TBodySelf ? (uint16_t)TBodySelf : edxBody;   // (loaded above when missing)
  brought.ecxBody = ecxBody;
  tRegJoinBodies(brought);
  return out;
}

// The loop state words where a path with other's words joins: a body
// pointer not every path brings is consistent but unknown.
void tRegJoinBodies(const TRegState &other) {
  if (other.edxBody != tState.edxBody) tState.edxBody = TBodyJoined;
  if (other.ecxBody != tState.ecxBody) {
    tState.ecxBody = TBodyJoined;
    tState.ecxProven = false;
  }
}

TRegState tRegLoopState(const int *regs, const int32_t *homes, const bool *stored, int count) {
  TRegState saved = cache;
  cache = tRegEmptyState();
  for (int k = 0; k < count; k++) {
    takeRecord(regs[k], homes[k]);
    if (stored[k]) setBits(regs[k], 0, TInHome);
  }
  TRegState s = cache;
  cache = saved;
  return s;
}

void tRegKnowSmallInteger(int reg) {
  if (tRegCaches(cache, reg)) setBits(reg, TSmallInteger, 0);
}

void tRegForgetSmallIntegers() {
  uint32_t known = 0;
  for (int at = 0; at < 32; at += 4) known |= TSmallInteger << at;
  cache.word &= ~known;
}

static uint32_t smallIntegerRegisters(const TRegState &s) {
  uint32_t regs = 0;
  for (int r = 0; r < 8; r++)
    if (tRegCaches(s, r) && (bitsOf(s, r) & TSmallInteger)) regs |= 1u << r;
  return regs;
}

// The join last met: where its code starts, and the first jump to it with
// the SmallIntegers that jump knew.
static uint8_t *joinStart;
static uint32_t joinFacts, joinJumpKind, joinJumpEnd;

void tRegJoinFacts(uint8_t *start, const TRegState &firstJump, uint32_t kind, uint32_t jumpEnd) {
  joinStart = start;
  joinFacts = smallIntegerRegisters(firstJump);
  joinJumpKind = kind;
  joinJumpEnd = jumpEnd;
}

uint8_t *tRegJoinTagTest(int a, int b, uint8_t *testStart, uint8_t *out) {
  uint32_t need = (1u << a) | (b >= 0 ? 1u << b : 0);
  if (testStart != joinStart || (joinFacts & need) != need) return out;
  joinStart = nullptr;
  uint8_t *end = reinterpret_cast<uint8_t *>((uintptr_t)joinJumpEnd);
  if (joinJumpKind == ActionLongJump || joinJumpKind == ActionLongValueJump) {
    tPatchRel32(end, tAddrOf(out));
  } else if (tAddrOf(out) - joinJumpEnd <= 127) {
    tPatchRel8(end, tAddrOf(out));
  }
  return out;
}
