// State of the translation in hand, shared by the loop, the emission
// helpers, the simulated stack and the special-selector generators.
#pragma once
#include <climits>
#include <cstdint>
#include "mmObject.h"
#include "nmCache.h"
#include "tMethod.h"

struct TState {
  MethodInfo info;
  oop selector;
  uint32_t *pcTable;          // native-offset table of a pc-mapping translation, else 0
  NMethodHeader *block;
  uint8_t *codeLimit;
  int32_t refusedIndex;       // 1-based, -1 none
  int32_t shortJumpLimit;
  oop nilOop, trueOop, falseOop;
  bool frameless;
  bool dropsErrorObject;      // the failure code pops the error object at once
  uint32_t frameSize;         // words, as the prologue was emitted
  uint32_t maxDepth;          // deepest operand stack met
  uint32_t bodyEntry;         // address where the first bytecode's code starts
  uint32_t failAddr;          // after the primitive call, 0 without one
  int32_t returnPoint;        // primitive return point offset, -1 none
  // The loop state words: the temporary whose indirection vector's body
  // is in ecx, the object whose body is in edx (TBodySelf, or a temporary).
  uint16_t ecxBody, edxBody;
  uint32_t ecxSlots;          // slots known present in ecx's vector
  bool ecxProven;             // the method made that vector (its loads need no check)
  bool dead;                  // the current code is not reachable by falling through
};
extern TState tState;

inline uint32_t tAddrOf(const void *p) { return (uint32_t)(uintptr_t)p; }
inline uint32_t glueAddress(void (*routine)()) { return (uint32_t)(uintptr_t)routine; }
inline uint32_t tBlockAddress() { return tAddrOf(tState.block); }
// Loop state word values beyond the temporaries' numbers.
enum : uint16_t { TBodySelf = 65533, TBodyJoined = 65534, TBodyUnknown = 65535 };
// Sends, calls of the engine and stores leave edx and ecx unknown.
inline void tForgetBodyRegisters() {
  tState.edxBody = tState.ecxBody = TBodyUnknown;
  tState.ecxProven = false;
}
inline uint32_t tRegisterArgs() { return tState.info.numArgs < 2 ? tState.info.numArgs : 2; }

// Layout constants of every nMethod.
enum : uint32_t {
  TCannotResume = 20, TContinuationWord = 27, TUnlinkedCall = 29, TAbortSendMissReturn = 34,
  TEntry = 36, TEntryNonImm = 43, TEntryNoCheck = 50, TBlockEntry = 32, TPrimJump = 6,
};
extern uint32_t abortSendMissReturnOffset, entry, entryNonImm, entryNoCheck, blockEntry, blockGlueEntry;

// Send stubs and the entry they bind to, by SendKind + argument count.
struct SendLinkRecord {
  uint32_t stub;
  uint32_t entryOffset;
};
extern SendLinkRecord sendLinkTableStore[20];
extern SendLinkRecord *sendLinkTable;
enum SendKind : uint32_t { SendNormal = 0, SendNoCheck = 5, SendNonImm = 10, SendSuper = 15 };
inline uint32_t tSendIndex(uint32_t kind, uint32_t n) { return kind + (n < 4 ? n : 4); }

// Shared stubs built on the first translation.
struct TStubs {
  uint32_t abortSend[3], abortPrimFail[3], abortSendNoFrame;
  uint32_t storeInstVar[4], storeInstVarN;
  uint32_t notBoolean[3];
  uint32_t createArray, makeCopyingBlock1;
  uint32_t firstCodeWord[7];   // with primitive 0/1/2+ args, without 0/1/2+, frameless
  bool built;
};
extern TStubs tStubs;
extern uint32_t tSuperSendClassDistance;
void tBuildStubs();

// Simulated operand stack.
enum TSlotType : uint32_t {
  slotReg = 0,
  slotFixedReg = 1,   // a fixed register: self in ebx, an argument in esi or edi, in a method without a frame
  slotInt = 2,        // an untagged SmallInteger in register value
  slotChar = 3,       // an untagged Character code in register value
  slotTempReg = 4,    // the register value caching the temporary whose home is base and disp
  slotConst = 5, slotStack = 6, slotTemp = 7, slotMem = 8,
  slotAbs = 9,        // the word at address value (the stackLimit word): compared only
  slotCode = 10,      // the address value inside the nMethod being written
  slotCond = 11,
  // a register holding the value, or 0 for a Double kept in xmm register
  // disp (2-7); only between the arithmetic that made it and the one that
  // uses it, with only quiet pushes and other arithmetic in between, which
  // allocate nothing but what leaves room for it (txEmitBoxDouble).  base
  // 1: made by Double code in line, so most likely a Double; base
  // TUnmarked: a Double in xmm disp where the fast path reaches, and the
  // register means nothing (tInlineMarkKept)
  slotDouble = 12,
  // a temporary [base + disp] whose Double may be in xmm register value
  // (its home then holds 0: tRegXmmOf)
  slotDoubleTemp = 13,
};
inline bool tInRegister(uint32_t type) { return type == slotReg || type == slotDouble; }
inline bool tIsTemp(uint32_t type) { return type == slotTemp || type == slotDoubleTemp; }
// Any descriptor whose value is in register value.
inline bool tHoldsRegister(uint32_t type) { return type <= slotTempReg || type == slotDouble; }
struct TSlot {
  uint32_t type;
  uint32_t value;   // register, constant oop, or condition code; on the machine
                    // stack the constant that was pushed, 0 for any other value
  uint16_t base;    // memory operands
  int16_t disp;
};
const int TStackSlots = 257;
extern TSlot tStack[TStackSlots];
extern int tStackTop;       // entries in use
extern int tStackSpilled;   // bottom entries that are on the machine stack

// Register cache of temporaries (tRegCache.cpp): one record per register.
// A record caching a temporary has a descriptor of type slotTempReg (the
// register, and the home as base and displacement) and the position of the
// temporary's four bits in the cache state word; registers holding one
// temporary share them.  Every register write goes through tRegClobber,
// which writes a temporary home when its last register is lost.
enum : uint8_t { TRegFree = 7 };
enum : uint32_t {
  TInRegister = 1, TInHome = 2, TTagged = 4,
  TSmallInteger = 8,   // passed a SmallInteger test (only from that test to the jump it is fused with)
};
struct TRegRecord {
  TSlot descriptor;
  uint8_t reg;
  uint8_t state;    // slotTempReg while it caches a temporary, else TRegFree
  uint16_t temp;
  uint8_t bits;
};
const int32_t TNoHome = INT32_MIN;
struct TRegState {
  TRegRecord records[8];
  uint32_t word;
  uint16_t ecxBody, edxBody;   // the loop state words where the state was saved
  uint32_t ecxSlots;
  // per xmm register the frame home of a temporary whose Double it may
  // hold (TNoHome none): the home holds 0 while it does, else the
  // temporary's value
  int32_t xmmHome[8];
  bool xmmUnboxed;   // a store may have left 0 in such a home since the last flush
};
bool tRegCaches(const TRegState &s, int reg);
int32_t tRegHome(const TRegState &s, int reg);
bool tRegDirty(const TRegState &s, int reg);   // the temporary lives only in registers
uint32_t tRegCount(const TRegState &s);        // registers caching a temporary
void tRegInit();
// The state of count registers regs[k] caching the temporaries at homes[k],
// only there where stored[k].
TRegState tRegLoopState(const int *regs, const int32_t *homes, const bool *stored, int count);
// The loop state words where a path with other's words joins the current one.
void tRegJoinBodies(const TRegState &other);
TRegState tRegEmptyState();
TRegState tRegSave();
void tRegRestore(const TRegState &state);
void tRegForget();                      // nothing may be dirty
uint8_t *tRegClobber(int reg, uint8_t *out);
int tRegHolding(int32_t disp);          // the register holding that temporary, or -1
TSlot tRegDescriptor(int reg);          // the current record's descriptor of reg
void tRegNote(int reg, int32_t disp);   // reg now holds a copy of that temporary
uint8_t *tRegStoreTemp(int reg, int32_t disp, uint8_t *out);
void tRegForgetHome(int32_t disp);      // the temporary's home is written
uint8_t *tRegFlush(uint8_t *out);
uint8_t *tRegFlushRegisters(uint8_t *out);   // the general registers only
uint8_t *tRegFlushForget(uint8_t *out);
uint8_t *tRegEmitFlush(const TRegState &state, uint8_t *out);
uint8_t *tRegEmitReload(const TRegState &state, uint8_t *out);
uint8_t *tRegMerge(const TRegState &target, uint8_t *out, bool emit);
// Temporaries kept in xmm registers: the register of the one at disp, or
// -1; how many there are; a store left it in its register (its home 0).
int tRegXmmOf(int32_t disp);
uint32_t tRegXmmCount();
void tRegXmmStored();
bool tRegXmmTaken(int xmm);
int32_t tRegXmmHome(int xmm);   // the home of the temporary kept there, TNoHome none
void tRegKnowSmallInteger(int reg);
void tRegForgetSmallIntegers();
// At a join whose first jump knew SmallIntegers: a tag test of registers it
// knew (at the join's first byte) lets that jump land after the test.
uint8_t *tRegJoinTagTest(int a, int b, uint8_t *testStart, uint8_t *out);
void tRegJoinFacts(uint8_t *start, const TRegState &firstJump, uint32_t kind, uint32_t jumpEnd);

void tStackReset(int depth);
void tStackPushSlot(TSlot slot);
inline TSlot &tStackAt(int fromTop) { return tStack[tStackTop - 1 - fromTop]; }
int32_t tStackHome(int index);                 // frame displacement of operand entry index
int32_t tTempHome(uint32_t temp);              // frame displacement of temporary temp
// Pushes onto the machine stack, oldest first, the entries below top from
// the first one not yet there up to the highest one the mode selects.
enum TSpillMode : int {
  spillRegisters = 1,   // values in registers, conditions, operands based on a register
  spillVariables = 2,   // all but constants, code addresses and uncached frame operands
  spillAll = 3,
  spillToBaseline = 4,  // added to a mode: then every temporary home, the cache empty
};
uint8_t *tStackSpill(int top, int mode, uint8_t *out);
bool tStackSpillEmits(int top, int mode);       // whether that spill pushes anything
bool tStackRefersTo(int32_t disp);              // an entry stands for the temporary at disp
uint8_t *tStackSpillTempRefs(int32_t disp, uint8_t *out);
uint8_t *tStackLoad(int index, int reg, uint8_t *out);
// The same, but a temporary kept in xmm only gives reg up (its home's word
// is not loaded: an in-line Double site compares it where it is).
uint8_t *tStackLoadLeavingHomes(int index, int reg, uint8_t *out);
uint8_t *tStackPop(int count, uint8_t *out);
uint8_t *tStackMarshalSend(uint32_t n, uint8_t *out);
uint8_t *tStackPushValue(const TSlot &slot, uint8_t *out);
// reg := the body pointer of the object a descriptor gives.
uint8_t *tStackLoadBase(const TSlot &slot, int reg, uint8_t *out);
// cmp reg with the value a descriptor gives (a constant, a register, a
// frame operand or the word at an absolute address).
uint8_t *tStackCompareBase(int reg, const TSlot &slot, uint8_t *out);
// Every Double kept in an xmm register from entry index up into its
// object; the entry then a register value (a temporary's goes home).
uint8_t *tStackBoxDoubles(uint8_t *out, int index = 0);
uint32_t tStackKeptDoubles();   // entries kept in xmm registers (no temporaries)
bool tStackHoldsDoubles();      // those and temporaries kept in xmm registers
// Kept Doubles below entry limit move to edx and edi, which an operation's
// code leaves alone (or into their objects).
uint8_t *tStackSetDoublesAside(int limit, uint8_t *out);
int tStackFreeXmm();            // an xmm register no entry keeps a Double in, 0 none
// The length of a push bytecode at p whose code allocates nothing (a
// temporary, self, nil, true, false or a literal), else 0; *smallInteger
// tells whether it pushes a SmallInteger.
uint32_t tQuietPushLength(const uint8_t *p, bool *smallInteger);
uint8_t *tLoadSelfBody(uint8_t *out);
uint8_t *tEmitSelfBody(uint8_t *out);   // edx := self's body pointer, whatever edx holds
uint8_t *tEmitVectorBody(uint32_t temp, uint8_t *out);   // ecx := the body of the vector in temp

// PC map writer.
void tMapBegin(uint8_t *start, uint8_t *end, uint32_t *table);
void tMapRecordSend(oop selector, uint32_t bytecodePc, uint32_t returnAddress, uint32_t mapKind);
void tMapRecordCall(uint32_t address);
void tMapRecordLiteral(oop object, uint32_t address);
void tMapRecordLocProg(uint32_t address);
uint32_t tMapLength();
uint8_t *tMapBytes();
int tMapEnd(uint32_t ext);     // 0 when the map did not fit
bool tMapHasNewRef();
void tMapBytecode(uint32_t bytecodePc, uint32_t nativeAddress);
// The same, replacing what an instruction start recorded (resume addresses).
void tMapResumePoint(uint32_t bytecodePc, uint32_t nativeAddress);

// Emission helpers that record what the map must know.
uint8_t *tEmitCallGlue(uint8_t *out, uint32_t target);                   // E8 + rel-call entry
uint8_t *tEmitMovLiteral(uint8_t *out, int reg, oop literal);            // B8+r + new-lit entry
uint8_t *tEmitPushLiteral(uint8_t *out, oop literal);
uint8_t *tEmitPrologue(uint8_t *out);
uint8_t *tEmitReturn(uint8_t *out);
uint8_t *tEmitPrimitiveTail(uint8_t *out);
// The failure landing and return point after a primitive's call (sets tState.failAddr).
uint8_t *tEmitPrimLanding(uint8_t *out);
uint8_t *tEmitSend(oop selector, uint32_t n, uint32_t kind, uint32_t nextPc, uint8_t *out);

// Slow paths of inlined operations, emitted after the method's last return
// (tSlowPath.cpp).  tagJump and overflowJump end the fast path's rel32
// jumps to the path; undo undoes the operation before the send of selector.
// The receiver is in register receiver and the argument in argument, or is
// constantArgument when that is not 0; the send's result goes to result.
// before is the register cache where the fast path leaves; the path puts it
// home, sends, brings back the cache of the continuation and goes there.
// A comparison fused with a conditional jump tests the send's Boolean
// instead and jumps to the branch's target, which the action of kind
// ActionSlowPathTarget records when the loop meets it.
struct TSlowOperands {
  int receiver, argument, result;
  oop constantArgument;
  TRegState before;
};
struct TxDoubleUse;
void tSlowPathReset();
bool tSlowPathRoom();
uint32_t tSlowPathBytes();
uint32_t tSlowPathAdd(uint8_t *tagJump, uint8_t *overflowJump, const uint8_t *undo, uint32_t undoLength,
                      const TSlowOperands &operands, oop selector, uint32_t kind, uint32_t nextPc, uint8_t *continuation);
void tSlowPathFuse(uint32_t index, bool jumpIfTrue, uint8_t *continuation, const TRegState &atTarget);
// The path tries Doubles for special selector special before it sends, when
// this translation has a Double path for it; use as txEmitDoubleSite has it.
// Doubles kept below the operands (the simulated stack's when the path was
// added) go into their objects and wait on the machine stack during the send.
void tSlowPathDouble(uint32_t index, uint32_t special, const TxDoubleUse &use);
// The Double path ran in line, before the path: its failures come here,
// where SmallIntegers are tried first for integerOp (aluAdd, aluSub; 0 none);
// cold: its operand kinds that go out of line, placed before the path.
struct TxJumps;
struct TxCold;
void tSlowPathDoubleInLine(uint32_t index, const TxDoubleUse &use, const TxJumps &fails, const TxJumps &nonFinite,
                           int integerOp, const TxCold &cold);
void tSlowPathSetTarget(uint32_t index, uint32_t address);
// Where a path goes back to the fast path (after a kept result's marker).
void tSlowPathSetContinuation(uint32_t index, uint32_t address);
// The unmarked result of path from is the receiver (or the argument) of
// the in-line Double path into, whose other operand other is loaded again
// where from's path goes on into into's send; or it is stored into the home
// disp, from's path then storing its object there and going on at
// continuation.
void tSlowPathGoOnInto(uint32_t from, uint32_t into, bool argument, const TSlot &other);
void tSlowPathGoOnStore(uint32_t from, int32_t disp, uint8_t *continuation);
// The result of inlined + or - is an entry of type slotReg with base
// TKnownInteger and its slow path as disp: a SmallInteger where the fast
// path reaches.  The operation right after it, with no code between, may
// use it untested: its slow path then goes on into that operation's (at
// its tag test's entry), since the send's answer may be anything.
enum : uint16_t { TKnownInteger = 2 };
bool tSlowPathKnownInteger(const TSlot &s, const uint8_t *at);

// A forward jump at p to a conditional jump (the and: and or: forms, whose
// paths each push a Boolean for that jump): a comparison right before it
// is fused with the conditional jump, and its path goes on past it.
struct TJumpToConditional {
  bool jumpIfTrue;
  uint32_t target, after;   // the conditional jump's target, the pc after it
};
bool tJumpToConditional(const uint8_t *p, TJumpToConditional *j);
void tSlowPathContinueInto(uint32_t from, uint32_t into);
uint8_t *tSlowPathEmitAll(uint8_t *out);

// The translation loop: end of code, or code limit + 1, 1 (short jump out of
// reach), 2 (refused bytecode), 3 (frame larger than the prologue assumed).
uintptr_t tLoop(uint8_t *out);

// After a compare of ebx with the Boolean that jumps (emitted from start):
// the other Boolean goes on, anything else is sent mustBeBoolean.
uint8_t *tEmitNotBooleanTail(bool jumpIfTrue, uint8_t *start, uint8_t *out);

// Special-selector generators: the end of what they emitted, or 0 for a real send.
uint8_t *tInlineSpecial(uint32_t number, oop selector, uint32_t kind, const uint8_t *next, bool atTarget,
                        uint32_t nextPc, uint8_t *out);
// Whether its inline code takes the Double kept in xmm2 that is one of its operands.
bool tInlineTakesDouble(uint32_t number, oop selector);
// A Double result of in-line code that the next operation or store takes
// is an entry of base TUnmarked: its site's slow path never comes back but
// goes on into the taker's path for an object operand, so the fast path
// tests nothing.  Any other use of the entry first gives it its marker (ebx
// 0, the path coming back after that with the object in ebx); nothing may
// have been emitted since the site.
enum : uint16_t { TUnmarked = 2 };
void tInlineReset();
bool tInlineUnmarked(const TSlot &s);   // the entry waits for its taker
uint8_t *tInlineMarkKept(uint8_t *out);
int32_t tInlineTakeUnmarked();           // the site's slow path; the entry is taken
