// Native primitive templates: machine code that a method's prologue runs in
// place of calling its primitive's handler.  The fast path answers in ebx
// and returns to the sender; every check that fails reaches the failure
// path with ebx and the method's register arguments as they came (esi for
// one argument, esi and edi for two), so that the handler, or the body,
// sees the send as it was.
#pragma once
#include <cstdint>
#include "mmObject.h"

struct NativePrimitiveRecord;
// Emits the template at out; drops says that the method's failure code pops
// the error object at once.  Answers the end of what it emitted.
typedef uint8_t *(*TxGenerator)(uint8_t *out, const NativePrimitiveRecord *record, bool drops);

// One template; a table ends with a record whose number is 0.
struct NativePrimitiveRecord {
  uint16_t number;
  uint8_t argsAndFeatures;   // bits 0-4 the argument count, 5-7 the features required
  uint8_t flags;             // copied into the primitive table
  TxGenerator generator;
  uint32_t stub;             // the arity stub of the fallback, filled at registration
  uint32_t handler;          // the out-of-line handler, filled at registration
};
inline uint32_t txArgCount(const NativePrimitiveRecord *r) { return r->argsAndFeatures & 31u; }

enum : uint8_t { TxNeedsFloat = 2u << 5 };   // the capability the Float and Double templates require

extern uint32_t txFeatureMask;   // 0 when templates are disabled (option 0x10)

void txInitNativePrims();
void txRegisterNativePrimTable(NativePrimitiveRecord *table, uint32_t mask, uint32_t kind);
// The fallback: the handler through the record's arity stub; with
// withLanding the failure landing and the return point follow.
uint8_t *txEmitPrimFallback(const NativePrimitiveRecord *record, uint8_t *out, bool withLanding);
// Whether the template may run for the receivers the method being
// translated is entered with (instances of its class): those that read the
// receiver as a SmallInteger, a Character, a Float or Double body, a
// closure or a class take only such receivers; any other method (damage
// can give one any primitive) calls the handler, which checks the receiver.
bool txTemplateTakesReceiver(const NativePrimitiveRecord *record);
// Whether the method being translated can run for an immediate receiver:
// its class is an ancestor of an immediate's, or it has none.
bool txReceiverMayBeImmediate();
// The failure path that ends a template.  exact says that the handler fails
// whenever the template does, so that a method that drops the error object
// goes straight into its body (33 D2); otherwise the handler decides.
uint8_t *txEmitFailure(const NativePrimitiveRecord *record, uint8_t *out, bool drops, bool exact);
// The handler behind a native-primitive record (the restart path's).
inline uint32_t txOutOfLineHandler(uint32_t record) {
  return reinterpret_cast<const NativePrimitiveRecord *>((uintptr_t)record)->handler;
}

// BB false; C3; BB true; C3: the answers of a comparison whose jump to the
// true answer (6 bytes on) precedes it.
uint8_t *txEmitConstantReturns(uint8_t *out);

// Forward conditional jumps to one target, each kept by the address after
// it: rel8, or rel32 where the target may lie further than 127 bytes on.
struct TxJumps {
  uint8_t *ends[16];
  bool wide[16];
  uint32_t count;
  bool far;   // every jump rel32
  uint8_t *jcc(uint8_t *out, int cc);
};
void txPatchJumpList(const TxJumps &list, uint8_t *target);

// Inline allocation of an object of header plus body at edenAllocPtr, into
// ecx (the header); the new end is formed in eax.  bodyRegister is -1 for
// a fixed body of bodyBytes, else the register holding the body's byte size
// (already rounded up to 4).  A bump past the eden limit jumps to the
// failure (recorded in fails).  The header's first word (the body address)
// is written; the class and flags words and the body are the caller's.
uint8_t *txEmitAllocate(uint8_t *out, uint32_t bodyBytes, int bodyRegister, TxJumps *fails);
// Its test alone, for a fixed body, writing at most eax.
uint8_t *txEmitRoomCheck(uint8_t *out, uint32_t bodyBytes, TxJumps *fails);
// mov r/m32 imm32 of a class oop with its new-lit map entry.
uint8_t *txEmitStoreClass(uint8_t *out, int base, int32_t disp, oop klass);
// Rewrites the eden limit in the stubs' compares after emptying the code cache.
void txPatchEdenLimit();

// The Double path of a send site of special selector special (+ - < > <=
// >= = ~= * //), before its send: with the receiver in ebx and the argument
// in esi, a Double result or the comparison's Boolean in ebx; it writes
// eax, ecx, xmm0 and xmm1.  Operands of other kinds and a full eden go
// to fails; a result that is no finite number when IEEE mode is off goes
// to nonFinite, where txEmitGiveBack returns the new object to eden.
// txDoubleSite tells whether the selector has one in this translation,
// txDoubleResult whether its result is a Double.
// How a site's Doubles may be kept unboxed.  An operand register whose
// xmm is named may hold 0, meaning its Double is in that xmm register
// (xmm2-xmm7); with a result xmm the result stays there too (ebx 0), with
// room for its object checked in eden, and only eax, xmm0, xmm1 and that
// register are written.  reserved: Doubles kept below the operands that
// may still have to be made, whose room every allocation here leaves.
// same: the argument is the receiver's value, tested once.
// receiverInXmm0: a receiver that is a kept Double (its register 0) is in
// xmm0 already, where the site before left it (txXmm0Holds).
// txEmitBoxDouble turns the 0 in r into the object of xmm, writing eax and
// ecx: only code that allocates nothing may come between the two.
struct TxDoubleUse {
  uint8_t receiver, argument, result, reserved;
  bool same, receiverInXmm0;
  // the operand is a pointer constant, which no code can make an immediate
  bool receiverPointer, argumentPointer;
  // the result gets no marker; the operand is an unmarked Double in its xmm
  bool unmarked, receiverUnmarked, argumentUnmarked;
  // where the site ended whose unmarked result this one takes: that site's
  // room check, which only its fast path passes on to here, covers this one's
  const uint8_t *coveredFrom;
  // the frame home of an operand that is a temporary kept in xmm, whose
  // word in line code only compares (loading it where it is an object), or
  // TNoHome
  int32_t receiverHome, argumentHome;
  // the register (edx, edi) of a receiver that is a kept Double set aside,
  // which in line code tests where it is, else 0
  uint8_t receiverFrom;
};
bool txDoubleSite(uint32_t special);
bool txDoubleResult(uint32_t special);
// Whether code from at on finds the in-line site's kept Double of xmm in
// xmm0 too, when its register holds 0 (at: where that site ended).
bool txXmm0Holds(const uint8_t *at, int xmm);
// An in-line site (cold given) tests for the likely kind of each operand
// (a Double in its kept xmm, else an object) and falls through; the other
// kinds jump to code that txEmitColdOperands places after the method's
// last return, which jumps back or to fails.
struct TxColdOperand {
  uint8_t *jump, *back;
  uint8_t r, x, kept;
  bool integers;
  int32_t home;   // r is loaded from there first, TNoHome none
  uint8_t from;   // or from that register, 0 none
};
struct TxCold {
  TxColdOperand operands[2];
  uint32_t count;
};
uint8_t *txEmitDoubleSite(uint8_t *out, uint32_t special, const TxDoubleUse &use, TxJumps &fails,
                          TxJumps &nonFinite, TxCold *cold);
uint8_t *txEmitColdOperands(uint8_t *out, const TxCold &cold, TxJumps &fails);
uint8_t *txEmitBoxDouble(uint8_t *out, int r, int xmm);
uint8_t *txEmitMovXmm(uint8_t *out, int to, int from);
// A temporary whose home holds 0 while its Double is in xmm: the home gets
// the object (eax and ecx are kept, the flags are not).
uint8_t *txEmitBoxHome(uint8_t *out, int32_t disp, int xmm);
// The flags of ucomisd of the argument's Double with the receiver's: for
// < <= > >= as the class library answers them (a NaN makes > and >= true)
// ja, jae, jb and jbe; other operands go to fails.  Writes eax, xmm0, xmm1.
uint8_t *txEmitDoubleFlags(uint8_t *out, const TxDoubleUse &use, TxJumps &fails, TxCold *cold);
uint8_t *txEmitGiveBack(uint8_t *out, const TxJumps &nonFinite);

// The template tables and the stubs of the allocation module.
void txmemInitNativePrims(uint32_t mask, uint32_t kind);
void txSubscriptInitNativePrims(uint32_t mask, uint32_t kind);
extern NativePrimitiveRecord txArithmeticTable[];
extern NativePrimitiveRecord txFloatTable[];
extern NativePrimitiveRecord txBlockTable[];
