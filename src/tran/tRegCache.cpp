// The register cache of temporaries: one record per register saying which
// temporary (by its frame home) the register holds.  A temporary stored
// from a register lives only there (dirty) until the cache writes it home:
// before every send, call of the engine, trap or context creation, and when
// the register is wanted for something else.  Joins bring each path to one
// state with tRegMerge.  Temporaries kept in xmm registers have a home
// that holds 0 while the register holds their Double; every flush puts
// the objects home, so that sends, traps and contexts see objects only.
#include "tState.h"
#include "tNative.h"
#include "tEmit.h"
#include "tTranslate.h"
#include "tAction.h"

static TRegState cache = tRegEmptyState();

TRegState tRegEmptyState() {
  TRegState s;
  for (int32_t &h : s.home) h = TNoHome;
  s.dirty = 0;
  s.selfBody = false;
  s.smallInt = 0;
  for (int32_t &h : s.xmmHome) h = TNoHome;
  s.xmmUnboxed = false;
  return s;
}

TRegState tRegSave() {
  TRegState s = cache;
  s.selfBody = tState.edxHoldsSelfBody;
  return s;
}

// (SmallIntegers known on one path are not known where a state comes back)
void tRegRestore(const TRegState &state) {
  cache = state;
  cache.smallInt = 0;
  tState.edxHoldsSelfBody = state.selfBody;
}

void tRegForget() {
  if (cache.dirty || cache.xmmUnboxed)
    tProblem("A temporary left only in a register", nullptr, nullptr, "tregcache", __LINE__);
  cache = tRegEmptyState();
}

int tRegHolding(int32_t disp) {
  for (int r = 0; r < 8; r++)
    if (cache.home[r] == disp) return r;
  return -1;
}

static bool isDirty(int reg) { return cache.dirty & (1u << reg); }

static void setDirty(int32_t disp, bool dirty) {
  for (int r = 0; r < 8; r++)
    if (cache.home[r] == disp) cache.dirty = dirty ? cache.dirty | (1u << r) : cache.dirty & ~(1u << r);
}

static bool anotherHolds(int reg) {
  for (int r = 0; r < 8; r++)
    if (r != reg && cache.home[r] == cache.home[reg]) return true;
  return false;
}

static void bodyRegisterWritten(int reg) {
  if (reg == rEDX) tState.edxHoldsSelfBody = false;
  if (reg == rECX) tState.ecxVectorTemp = -1;
}

// Before reg is written: a temporary that lives only there goes home.
uint8_t *tRegClobber(int reg, uint8_t *out) {
  bodyRegisterWritten(reg);
  if (cache.home[reg] == TNoHome) return out;
  if (isDirty(reg) && !anotherHolds(reg)) out = tEmitMovMR(out, rEBP, cache.home[reg], reg);
  cache.home[reg] = TNoHome;
  cache.smallInt &= ~(1u << reg);
  cache.dirty &= ~(1u << reg);
  return out;
}

void tRegNote(int reg, int32_t disp) {
  bool dirty = false;
  for (int r = 0; r < 8; r++)
    if (cache.home[r] == disp && isDirty(r)) dirty = true;
  cache.home[reg] = disp;
  cache.dirty = dirty ? cache.dirty | (1u << reg) : cache.dirty & ~(1u << reg);
  cache.smallInt &= ~(1u << reg);
}

// The temporary at disp := the value in reg, which stays its only place.
uint8_t *tRegStoreTemp(int reg, int32_t disp, uint8_t *out) {
  if (cache.home[reg] != disp) out = tRegClobber(reg, out);
  cache.smallInt = 0;
  for (int r = 0; r < 8; r++)
    if (r != reg && cache.home[r] == disp) {
      cache.home[r] = TNoHome;
      cache.dirty &= ~(1u << r);
    }
  cache.home[reg] = disp;
  cache.dirty |= 1u << reg;
  return out;
}

// The temporary at disp is written in its home: registers holding it are stale.
void tRegForgetHome(int32_t disp) {
  cache.smallInt = 0;
  for (int r = 0; r < 8; r++)
    if (cache.home[r] == disp) {
      cache.home[r] = TNoHome;
      cache.dirty &= ~(1u << r);
    }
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

bool tRegXmmTaken(int xmm) { return cache.xmmHome[xmm] != TNoHome; }

void tRegXmmStored() { cache.xmmUnboxed = true; }

static uint8_t *boxXmmTemps(const TRegState &state, uint8_t *out) {
  for (int x = 0; x < 8; x++)
    if (state.xmmHome[x] != TNoHome) out = txEmitBoxHome(out, state.xmmHome[x], x);
  return out;
}

uint8_t *tRegFlushRegisters(uint8_t *out) {
  for (int r = 0; r < 8; r++)
    if (isDirty(r)) {
      out = tEmitMovMR(out, rEBP, cache.home[r], r);
      setDirty(cache.home[r], false);
    }
  return out;
}

// Every temporary that lives only in a register goes home; the registers keep
// their copies (an xmm register's Double goes home as its object).
uint8_t *tRegFlush(uint8_t *out) {
  out = tRegFlushRegisters(out);
  out = boxXmmTemps(cache, out);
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
    if (state.home[r] != TNoHome) out = tEmitMovRM(out, r, rEBP, state.home[r]);
  if (state.selfBody) out = tEmitSelfBody(out);
  return out;
}

// Changes the cache from its state to target, emitting only moves (the
// flags survive): the temporaries that target does not keep dirty in a
// register go home, then every register of target gets its temporary from
// a register that holds it (in an order that reads each register before it
// is written) or from its home.  Self's body pointer stays in edx when
// target has it there, and is loaded when only target has it.
uint8_t *tRegMerge(const TRegState &target, uint8_t *out, bool emit) {
  bool selfBody = tState.edxHoldsSelfBody;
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
      if (target.home[k] == cache.home[r] && (target.dirty & (1u << k))) kept = true;
    if (!kept) {
      out = tEmitMovMR(out, rEBP, cache.home[r], r);
      setDirty(cache.home[r], false);
    }
  }
  // the register each target register takes its value from, -1 its home
  int from[8];
  bool pending[8] = {};
  for (int r = 0; r < 8; r++) {
    from[r] = -1;
    if (target.home[r] == TNoHome || cache.home[r] == target.home[r]) continue;
    pending[r] = true;
    for (int k = 0; k < 8; k++)
      if (cache.home[k] == target.home[r]) from[r] = k;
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
      out = from[r] >= 0 ? tEmitMovRR(out, r, from[r]) : tEmitMovRM(out, r, rEBP, target.home[r]);
      bodyRegisterWritten(r);
      pending[r] = false;
      progress = true;
    }
    // a cycle of moves: one of them takes its value from the home instead
    if (!progress && left)
      for (int r = 0; r < 8 && !progress; r++)
        if (pending[r] && from[r] >= 0) {
          int k = from[r];
          if (isDirty(k)) out = tEmitMovMR(out, rEBP, cache.home[k], k);
          from[r] = -1;
          progress = true;
        }
  }
  if (target.selfBody && !selfBody) out = tEmitSelfBody(out);
  tRegRestore(target);
  return out;
}

void tRegKnowSmallInteger(int reg) {
  if (cache.home[reg] != TNoHome) cache.smallInt |= 1u << reg;
}

void tRegForgetSmallIntegers() { cache.smallInt = 0; }

// The join last met: where its code starts, and the first jump to it with
// the SmallIntegers that jump knew.
static uint8_t *joinStart;
static uint32_t joinFacts, joinJumpKind, joinJumpEnd;

void tRegJoinFacts(uint8_t *start, const TRegState &firstJump, uint32_t kind, uint32_t jumpEnd) {
  joinStart = start;
  joinFacts = firstJump.smallInt;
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
