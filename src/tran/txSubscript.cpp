// Templates of indexed access: basicAt:, basicAt:put: and basicSize (60-62),
// bytes and two-byte elements as Characters or SmallIntegers (63, 64, 412,
// 413, 420, 421, 423, 424), the ByteString stream steps (65-67) and the
// little-endian fields at a byte index (540, 544, 548-551).
//
// Every template keeps ebx and its register arguments until it answers:
// the index is untagged into eax, the size into ecx, so that any failure
// reaches the handler with the send as it was.  The size is the size field,
// or the word before the body for a size code above 2015 (extended, large
// and fixed bodies alike).
#include "tNative.h"
#include "tState.h"
#include "tEmit.h"
#include "exOption.h"
#include "glue.h"
#include "mmSpaces.h"
#include "mmSysOop.h"

// ecx := the byte size of the object in ebx whose flags are in edx.
static uint8_t *byteSizeOfReceiver(uint8_t *out) {
  out = tEmitMovRR(out, rECX, rEDX);
  out = tEmitShiftRI(out, 5, rECX, 16);
  out = tEmitAluRI(out, extAnd, rECX, 0x7FF);
  out = tEmitAluRI(out, extCmp, rECX, (int32_t)SizeInlineMax);
  out = tEmitBytes(out, {0x76, 0x05, 0x8B, 0x0B, 0x8B, 0x49, 0xFC});   // jbe; mov ecx,[ebx]; mov ecx,[ecx-4]
  return out;
}

// eax below ecx (unsigned: index 0 and negative indexes fail too).
static uint8_t *inBounds(uint8_t *out, TxJumps &fails) {
  out = tEmitAluRR(out, aluCmp, rEAX, rECX);
  return fails.jcc(out, ccAE);
}

// An immediate receiver fails, where the method can have one.
static uint8_t *receiverIsObject(uint8_t *out, TxJumps &fails) {
  if (!txReceiverMayBeImmediate()) return out;
  out = tEmitBytes(out, {0xF6, 0xC3, 0x01});
  return fails.jcc(out, ccNE);
}

// The index in esi is a SmallInteger.
static uint8_t *indexIsSmallInteger(uint8_t *out, TxJumps &fails) {
  out = tEmitBytes(out, {0x0F, 0xBA, 0xE6, 0x01});
  return fails.jcc(out, ccAE);
}

// With the receiver an object and the index a SmallInteger: its flags in
// edx and byte size in ecx (a byte object when bytesOnly), the index
// 0-based in eax.
static uint8_t *sizeAndIndex(uint8_t *out, bool bytesOnly, TxJumps &fails) {
  out = tEmitMovRM(out, rEDX, rEBX, 8);
  if (bytesOnly) {
    out = tEmitBytes(out, {0x85, 0xD2});
    out = fails.jcc(out, ccS);
  }
  out = byteSizeOfReceiver(out);
  out = tEmitMovRR(out, rEAX, rESI);
  out = tEmitShiftRI(out, 7, rEAX, 2);
  return tEmitByte(out, 0x48);   // dec eax
}

static uint8_t *receiverAndIndex(uint8_t *out, bool bytesOnly, TxJumps &fails) {
  out = receiverIsObject(out, fails);
  out = indexIsSmallInteger(out, fails);
  return sizeAndIndex(out, bytesOnly, fails);
}

// The named slot count of the method's class when that class makes plain
// indexable pointer objects (Array), else -1.
static int32_t ownPointerClassSlots(oop *klass) {
  const ObjectHeader *m = headerOf(tState.info.method);
  *klass = slotCount(m) > MethodClassSlot ? slotsOf(m)[MethodClassSlot] : 0;
  if (!isPointerOop(*klass) || slotCount(headerOf(*klass)) <= ClassFormatSlot) return -1;
  oop format = slotsOf(headerOf(*klass))[ClassFormatSlot];
  if (!isSmallInteger(format)) return -1;
  uint32_t f = (uint32_t)smallIntegerValue(format);
  const uint32_t kind = FormatIndexable | FormatPointers | FormatWeak | FormatEphemeron;
  if ((f & kind) != (FormatIndexable | FormatPointers)) return -1;
  return (int32_t)formatNamedSlots(f);
}

// opcode reg,[edx+eax+4*named]: the element past the named slots.
static uint8_t *elementAccess(uint8_t *out, uint8_t opcode, int reg, int32_t named) {
  int32_t disp = 4 * named;
  uint8_t mod = disp == 0 ? 0x00 : disp < 128 ? 0x40 : 0x80;
  out = tEmitBytes(out, {opcode, (uint8_t)(mod | reg << 3 | 4), 0x02});
  if (mod == 0x40) return tEmitByte(out, (uint8_t)disp);
  return mod == 0x80 ? tEmitWord((uint32_t)disp, out) : out;
}

// An instance of the method's own class: eax := the byte offset of the
// element at the SmallInteger index in esi past the named slots, within
// the body in edx; other classes go to general.  With forStore, an
// immutable object fails.
static uint8_t *ownClassElement(uint8_t *out, oop klass, int32_t named, bool forStore, TxJumps &general,
                                TxJumps &fails) {
  out = tEmitBytes(out, {0x81, 0x7B, 0x04});   // cmp dword [ebx+4], klass
  out = tEmitWord(klass, out);
  tMapRecordLiteral(klass, tAddrOf(out));
  out = general.jcc(out, ccNE);
  if (forStore) {
    out = tEmitBytes(out, {0xF6, 0x43, 0x0B, (uint8_t)(FlagIsImmutable >> 24)});   // test byte [ebx+11]: immutable
    out = fails.jcc(out, ccNE);
  }
  out = tEmitBytes(out, {0x0F, 0xB7, 0x4B, 0x0A});     // movzx ecx,word [ebx+10]
  out = tEmitAluRI(out, extAnd, rECX, 0x7FF);
  out = tEmitAluRI(out, extCmp, rECX, (int32_t)SizeInlineMax);
  out = tEmitBytes(out, {0x76, 0x05, 0x8B, 0x0B, 0x8B, 0x49, 0xFC});   // jbe; mov ecx,[ebx]; mov ecx,[ecx-4]
  if (named) {
    out = tEmitAluRI(out, extSub, rECX, 4 * named);
    out = fails.jcc(out, ccB);
  }
  out = tEmitLea(out, rEAX, rESI, -7);                 // 4 * (index - 1)
  out = inBounds(out, fails);
  return tEmitMovRM(out, rEDX, rEBX, 0);
}

static uint8_t *notImmutable(uint8_t *out, int flagsRegister, TxJumps &fails) {
  out = tEmitBytes(out, {0x0F, 0xBA, (uint8_t)(0xE0 | flagsRegister), 27});
  return fails.jcc(out, ccB);
}

// For a pointer receiver (flags in edx, byte size in ecx): ecx := the
// indexed slot count, edx := the named slot count.  A married context's
// class word is a registry index: its slots are the frame's, the handler's.
static uint8_t *indexedSlots(uint8_t *out, bool mustBeIndexable, TxJumps &fails) {
  out = tEmitMovRM(out, rEDX, rEBX, 4);
  out = tEmitBytes(out, {0xF6, 0xC2, 0x01});
  out = fails.jcc(out, ccNE);
  out = tEmitMovRM(out, rEDX, rEDX, 0);
  out = tEmitMovRM(out, rEDX, rEDX, 4 * ClassFormatSlot);
  if (mustBeIndexable) {
    out = tEmitBytes(out, {0x0F, 0xBA, 0xE2, 14});   // bt edx,14: the raw indexable bit
    out = fails.jcc(out, ccAE);
  }
  out = tEmitAluRI(out, extAnd, rEDX, 0x3FFC);
  out = tEmitShiftRI(out, 5, rEDX, 2);
  out = tEmitShiftRI(out, 5, rECX, 2);
  out = tEmitAluRR(out, aluSub, rECX, rEDX);
  return fails.jcc(out, ccB);
}

// lea ebx,[r*4 + tag]; ret
static uint8_t *answerTagged(uint8_t *out, int r, uint8_t tag) {
  out = tEmitBytes(out, {0x8D, 0x1C, (uint8_t)(0x85 | r << 3), tag, 0x00, 0x00, 0x00});
  return tEmitRet(out, 0);
}

static uint8_t *failure(uint8_t *out, const NativePrimitiveRecord *r, bool drops, const TxJumps &fails) {
  txPatchJumpList(fails, out);
  return txEmitFailure(r, out, drops, false);
}

// 60: an element of a pointer object's indexed slots, or a byte as a SmallInteger.
// An instance of the method's own plain pointer class is read first.
static uint8_t *basicAt(uint8_t *out, const NativePrimitiveRecord *r, bool drops) {
  TxJumps fails{}, general{};
  oop klass;
  int32_t named = ownPointerClassSlots(&klass);
  fails.far = named >= 0;
  out = receiverIsObject(out, fails);
  out = indexIsSmallInteger(out, fails);
  if (named >= 0) {
    out = ownClassElement(out, klass, named, false, general, fails);
    out = elementAccess(out, 0x8B, rEBX, named);   // mov ebx,[edx+eax+4*named]
    out = tEmitRet(out, 0);
    txPatchJumpList(general, out);
  }
  out = sizeAndIndex(out, false, fails);
  out = tEmitBytes(out, {0x85, 0xD2});
  uint8_t *toPointers = out = tEmitJccShort(out, ccS, tAddrOf(out));
  out = inBounds(out, fails);
  out = tEmitBytes(out, {0x8B, 0x13, 0x0F, 0xB6, 0x1C, 0x02});   // mov edx,[ebx]; movzx ebx,byte [edx+eax]
  out = answerTagged(out, rEBX, 3);
  tPatchRel8(toPointers, tAddrOf(out));
  out = indexedSlots(out, false, fails);
  out = inBounds(out, fails);
  out = tEmitAluRR(out, aluAdd, rEAX, rEDX);
  out = tEmitBytes(out, {0x8B, 0x13, 0x8B, 0x1C, 0x82, 0xC3});   // mov edx,[ebx]; mov ebx,[edx+eax*4]; ret
  return failure(out, r, drops, fails);
}

// An oop just stored into the object in ebx: an old object's store of a
// non-immediate is remembered through the store check, which returns to
// the sender with the value, unless the value is new and the object is
// already in the remembered table; else the value is answered.
static uint8_t *storeCheckAndAnswer(uint8_t *out) {
  uint8_t *done[3];
  out = tEmitAluRI(out, extCmp, rEBX, (int32_t)newSpaceLimit);
  done[0] = out = tEmitJccShort(out, ccB, tAddrOf(out));
  out = tEmitBytes(out, {0x89, 0xF8, 0xA8, 0x01});              // mov eax,edi; test al,1
  done[1] = out = tEmitJccShort(out, ccNE, tAddrOf(out));
  out = tEmitAluRI(out, extCmp, rEDI, (int32_t)newSpaceLimit);
  uint8_t *notNew = out = tEmitJccShort(out, ccAE, tAddrOf(out));
  out = tEmitBytes(out, {0xF6, 0x43, 0x0B, (uint8_t)(FlagInRt >> 24)});   // test byte [ebx+11]: in the table
  done[2] = out = tEmitJccShort(out, ccNE, tAddrOf(out));
  tPatchRel8(notNew, tAddrOf(out));
  out = tEmitBytes(out, {0x89, 0xDE, 0x89, 0xFB});              // mov esi,ebx; mov ebx,edi
  out = tEmitJmpRel(out, glueAddress(glueStoreCheck));
  tMapRecordCall(tAddrOf(out));
  for (uint8_t *j : done) tPatchRel8(j, tAddrOf(out));
  return tEmitBytes(out, {0x89, 0xFB, 0xC3});
}

// 61: the store of basicAt:put:, into an instance of the method's own
// plain pointer class first.
static uint8_t *basicAtPut(uint8_t *out, const NativePrimitiveRecord *r, bool drops) {
  TxJumps fails{}, general{};
  fails.far = true;
  oop klass;
  int32_t named = ownPointerClassSlots(&klass);
  out = receiverIsObject(out, fails);
  out = indexIsSmallInteger(out, fails);
  if (named >= 0) {
    out = ownClassElement(out, klass, named, true, general, fails);
    out = elementAccess(out, 0x89, rEDI, named);   // mov [edx+eax+4*named],edi
    out = storeCheckAndAnswer(out);
    txPatchJumpList(general, out);
  }
  out = sizeAndIndex(out, false, fails);
  out = notImmutable(out, rEDX, fails);
  out = tEmitBytes(out, {0x85, 0xD2});
  uint8_t *toPointers = out = tEmitJccShort(out, ccS, tAddrOf(out));
  out = inBounds(out, fails);
  out = tEmitAluRI(out, extCmp, rEDI, 0x3FF);   // a SmallInteger 0..255
  out = fails.jcc(out, ccA);
  out = tEmitBytes(out, {0x0F, 0xBA, 0xE7, 0x01});
  out = fails.jcc(out, ccAE);
  out = tEmitBytes(out, {0x8B, 0x13, 0x89, 0xF9, 0xC1, 0xE9, 0x02, 0x88, 0x0C, 0x02, 0x89, 0xFB, 0xC3});
  tPatchRel8(toPointers, tAddrOf(out));
  out = indexedSlots(out, false, fails);
  out = inBounds(out, fails);
  out = tEmitAluRR(out, aluAdd, rEAX, rEDX);
  out = tEmitBytes(out, {0x8B, 0x13, 0x89, 0x3C, 0x82});         // mov edx,[ebx]; mov [edx+eax*4],edi
  out = storeCheckAndAnswer(out);
  return failure(out, r, drops, fails);
}

// 62: the byte size of a byte object, the indexed slot count of an
// indexable pointer object.
static uint8_t *basicSize(uint8_t *out, const NativePrimitiveRecord *r, bool drops) {
  TxJumps fails{};
  out = receiverIsObject(out, fails);
  out = tEmitMovRM(out, rEDX, rEBX, 8);
  out = byteSizeOfReceiver(out);
  out = tEmitBytes(out, {0x85, 0xD2});
  uint8_t *toPointers = out = tEmitJccShort(out, ccS, tAddrOf(out));
  out = answerTagged(out, rECX, 3);
  tPatchRel8(toPointers, tAddrOf(out));
  out = indexedSlots(out, true, fails);
  out = answerTagged(out, rECX, 3);
  return failure(out, r, drops, fails);
}

static bool isTwoByte(uint32_t number) { return number == 412 || number == 413 || number == 423 || number == 424; }
static bool answersCharacter(uint32_t number) { return number == 63 || number == 64 || number == 412 || number == 413; }

// 63, 412, 420, 423: an element read.
static uint8_t *elementAt(uint8_t *out, const NativePrimitiveRecord *r, bool drops) {
  TxJumps fails{};
  out = receiverAndIndex(out, true, fails);
  if (isTwoByte(r->number)) out = tEmitShiftRI(out, 5, rECX, 1);
  out = inBounds(out, fails);
  if (isTwoByte(r->number)) out = tEmitBytes(out, {0x8B, 0x13, 0x0F, 0xB7, 0x1C, 0x42});   // movzx ebx,word [edx+eax*2]
  else out = tEmitBytes(out, {0x8B, 0x13, 0x0F, 0xB6, 0x1C, 0x02});
  out = answerTagged(out, rEBX, answersCharacter(r->number) ? 1 : 3);
  return failure(out, r, drops, fails);
}

// 64, 413, 421, 424: an element stored: a Character below 256 or 65536, or
// a SmallInteger 0..255 or 0..65535.
static uint8_t *elementAtPut(uint8_t *out, const NativePrimitiveRecord *r, bool drops) {
  TxJumps fails{};
  bool wide = isTwoByte(r->number);
  uint32_t largest = wide ? 65535 : 255;
  out = receiverAndIndex(out, true, fails);
  if (wide) out = tEmitShiftRI(out, 5, rECX, 1);
  out = inBounds(out, fails);
  if (answersCharacter(r->number)) {
    out = tEmitBytes(out, {0x89, 0xF9, 0x83, 0xE1, 0x03, 0x83, 0xF9, 0x01});   // the tag of a Character
    out = fails.jcc(out, ccNE);
    out = tEmitAluRI(out, extCmp, rEDI, (int32_t)characterOop(largest));
  } else {
    out = tEmitBytes(out, {0x0F, 0xBA, 0xE7, 0x01});
    out = fails.jcc(out, ccAE);
    out = tEmitAluRI(out, extCmp, rEDI, (int32_t)smallIntegerOop((int32_t)largest));
  }
  out = fails.jcc(out, ccA);
  out = notImmutable(out, rEDX, fails);
  out = tEmitBytes(out, {0x8B, 0x13, 0x89, 0xF9, 0xC1, 0xE9, 0x02});
  if (wide) out = tEmitBytes(out, {0x66, 0x89, 0x0C, 0x42});   // mov [edx+eax*2],cx
  else out = tEmitBytes(out, {0x88, 0x0C, 0x02});              // mov [edx+eax],cl
  out = tEmitBytes(out, {0x89, 0xFB, 0xC3});
  return failure(out, r, drops, fails);
}

enum { StreamCollection = 0, StreamPosition = 1, StreamReadLimit = 2, StreamWriteLimit = 3 };

// A stream with slots up to limitSlot whose position and limit are
// SmallIntegers: edx its slots, eax the position oop, ecx the limit oop.
static uint8_t *streamState(uint8_t *out, uint32_t limitSlot, TxJumps &fails) {
  out = receiverIsObject(out, fails);
  out = tEmitMovRM(out, rEDX, rEBX, 8);
  out = tEmitBytes(out, {0x85, 0xD2});
  out = fails.jcc(out, ccNS);
  out = tEmitShiftRI(out, 5, rEDX, 16);
  out = tEmitAluRI(out, extAnd, rEDX, 0x7FF);
  out = tEmitAluRI(out, extCmp, rEDX, (int32_t)(4 * limitSlot + 4));
  out = fails.jcc(out, ccB);
  out = tEmitMovRM(out, rEDX, rEBX, 0);
  out = tEmitMovRM(out, rEAX, rEDX, 4 * StreamPosition);
  out = tEmitMovRM(out, rECX, rEDX, (int32_t)(4 * limitSlot));
  out = tEmitBytes(out, {0xA8, 0x02});   // test al,2
  out = fails.jcc(out, ccE);
  out = tEmitBytes(out, {0xF6, 0xC1, 0x02});
  out = fails.jcc(out, ccE);
  out = tEmitAluRR(out, aluCmp, rEAX, rECX);
  return out;
}

// The stream's ByteString in ecx, its byte size in edi and the 0-based
// position (from the oop in eax) in position, within it; with
// forStore, a ByteString that may be changed.
static uint8_t *streamCollection(uint8_t *out, int position, bool forStore, TxJumps &fails) {
  out = tEmitMovRM(out, rECX, rEDX, 4 * StreamCollection);
  out = tEmitBytes(out, {0xF6, 0xC1, 0x03});
  out = fails.jcc(out, ccNE);
  out = tEmitBytes(out, {0x81, 0x79, 0x04});   // cmp dword [ecx+4], ByteString
  out = tEmitWord(sysOops[SysOopByteStringClass], out);
  tMapRecordLiteral(sysOops[SysOopByteStringClass], tAddrOf(out));
  out = fails.jcc(out, ccNE);
  out = tEmitMovRM(out, rEDI, rECX, 8);
  out = tEmitBytes(out, {0x85, 0xFF});
  out = fails.jcc(out, ccS);
  if (forStore) out = notImmutable(out, rEDI, fails);
  out = tEmitShiftRI(out, 5, rEDI, 16);
  out = tEmitAluRI(out, extAnd, rEDI, 0x7FF);
  out = tEmitAluRI(out, extCmp, rEDI, (int32_t)SizeInlineMax);
  out = tEmitBytes(out, {0x76, 0x05, 0x8B, 0x39, 0x8B, 0x7F, 0xFC});   // jbe; mov edi,[ecx]; mov edi,[edi-4]
  if (position != rEAX) out = tEmitMovRR(out, position, rEAX);
  out = tEmitShiftRI(out, 7, position, 2);
  out = tEmitAluRR(out, aluCmp, position, rEDI);
  return fails.jcc(out, ccAE);
}

// 65: the next byte of a read stream as a Character (esi and edi are free:
// no argument).
static uint8_t *streamNext(uint8_t *out, const NativePrimitiveRecord *r, bool drops) {
  TxJumps fails{};
  fails.far = true;
  out = streamState(out, StreamReadLimit, fails);
  out = fails.jcc(out, ccGE);
  out = streamCollection(out, rESI, false, fails);
  out = tEmitBytes(out, {0x8B, 0x09, 0x0F, 0xB6, 0x0C, 0x31});   // mov ecx,[ecx]; movzx ecx,byte [ecx+esi]
  out = tEmitBytes(out, {0x83, 0xC0, 0x04, 0x89, 0x42, 0x04});   // the position one on
  out = answerTagged(out, rECX, 1);
  return failure(out, r, drops, fails);
}

// 66: a Character below 256 put at the position of a write stream.
static uint8_t *streamNextPut(uint8_t *out, const NativePrimitiveRecord *r, bool drops) {
  TxJumps fails{};
  fails.far = true;
  out = tEmitBytes(out, {0x89, 0xF0, 0x83, 0xE0, 0x03, 0x83, 0xF8, 0x01});
  out = fails.jcc(out, ccNE);
  out = tEmitAluRI(out, extCmp, rESI, (int32_t)characterOop(255));
  out = fails.jcc(out, ccA);
  out = streamState(out, StreamWriteLimit, fails);
  out = fails.jcc(out, ccGE);
  // the position in eax: esi holds the argument
  out = streamCollection(out, rEAX, true, fails);
  out = tEmitMovRM(out, rEDI, rEBX, 8);
  out = notImmutable(out, rEDI, fails);
  out = tEmitBytes(out, {0x8B, 0x39, 0x89, 0xF1, 0xC1, 0xE9, 0x02, 0x88, 0x0C, 0x07});   // mov [edi+eax],cl
  out = tEmitBytes(out, {0x83, 0x42, 0x04, 0x04, 0x89, 0xF3, 0xC3});                   // position + 1; ebx := value
  return failure(out, r, drops, fails);
}

// 67: whether the read stream's position has reached its limit.
static uint8_t *streamAtEnd(uint8_t *out, const NativePrimitiveRecord *r, bool drops) {
  TxJumps fails{};
  out = streamState(out, StreamReadLimit, fails);
  out = tEmitBytes(out, {0x7D, 0x06});
  out = txEmitConstantReturns(out);
  return failure(out, r, drops, fails);
}

static uint32_t fieldWidth(uint32_t number) { return number == 540 ? 2 : number == 550 || number == 551 ? 8 : 4; }

// A byte receiver whose bytes at the 1-based byte index in esi hold the
// field, 0-based in eax.
static uint8_t *fieldAt(uint8_t *out, uint32_t width, TxJumps &fails) {
  out = receiverAndIndex(out, true, fails);
  out = tEmitAluRI(out, extSub, rECX, (int32_t)width - 1);
  out = fails.jcc(out, ccB);
  return inBounds(out, fails);
}

// 540, 544: an unsigned 16-bit field, or a 32-bit one that fits a SmallInteger.
static uint8_t *integerField(uint8_t *out, const NativePrimitiveRecord *r, bool drops) {
  TxJumps fails{};
  out = fieldAt(out, fieldWidth(r->number), fails);
  if (r->number == 540) {
    out = tEmitBytes(out, {0x8B, 0x13, 0x0F, 0xB7, 0x1C, 0x02});
    out = answerTagged(out, rEBX, 3);
  } else {
    out = tEmitBytes(out, {0x8B, 0x13, 0x8B, 0x0C, 0x02});
    out = tEmitAluRI(out, extCmp, rECX, SmallIntegerMax);
    out = fails.jcc(out, ccA);
    out = answerTagged(out, rECX, 3);
  }
  return failure(out, r, drops, fails);
}

// 548, 550: a float field copied into a new Float or Double; not a finite
// one only in IEEE mode (edi is free: one argument).
static uint8_t *floatField(uint8_t *out, const NativePrimitiveRecord *r, bool drops) {
  TxJumps fails{};
  fails.far = true;
  uint32_t width = fieldWidth(r->number);
  out = fieldAt(out, width, fails);
  out = tEmitMovRM(out, rEDI, rEBX, 0);
  out = tEmitAluRR(out, aluAdd, rEDI, rEAX);
  if (!IEEEFloatingPointPrimitives) {
    uint32_t exponent = width == 8 ? 0x7FF00000 : 0x7F800000;
    out = tEmitMovRM(out, rEDX, rEDI, width == 8 ? 4 : 0);
    out = tEmitBytes(out, {0x81, 0xE2});
    out = tEmitWord(exponent, out);
    out = tEmitBytes(out, {0x81, 0xFA});
    out = tEmitWord(exponent, out);
    out = fails.jcc(out, ccE);
  }
  out = txEmitAllocate(out, width, -1, &fails);
  out = txEmitStoreClass(out, rECX, 4, sysOops[width == 8 ? SysOopDoubleClass : SysOopFloatClass]);
  *out++ = 0xC7;
  out = tEmitModRM(out, 0, rECX, 8);
  out = tEmitWord(FlagIsImmutable | width << FlagSizeShift, out);
  for (uint32_t k = 0; k < width; k += 4) {
    out = tEmitMovRM(out, rEDX, rEDI, (int32_t)k);
    out = tEmitMovMR(out, rECX, (int32_t)(12 + k), rEDX);
  }
  out = tEmitMovRR(out, rEBX, rECX);
  out = tEmitRet(out, 0);
  return failure(out, r, drops, fails);
}

// 549, 551: a SmallInteger (rounded by the x87) or an object of the
// field's own class and width, copied bit for bit.
static uint8_t *floatFieldPut(uint8_t *out, const NativePrimitiveRecord *r, bool drops) {
  TxJumps fails{};
  fails.far = true;
  uint32_t width = fieldWidth(r->number);
  oop klass = sysOops[width == 8 ? SysOopDoubleClass : SysOopFloatClass];
  out = fieldAt(out, width, fails);
  out = notImmutable(out, rEDX, fails);
  out = tEmitMovRM(out, rEDX, rEBX, 0);
  out = tEmitAluRR(out, aluAdd, rEDX, rEAX);
  out = tEmitBytes(out, {0x0F, 0xBA, 0xE7, 0x01});
  uint8_t *toObject = out = tEmitJccShort(out, ccAE, tAddrOf(out));
  out = tEmitBytes(out, {0x89, 0xF8, 0xC1, 0xF8, 0x02, 0x50, 0xDB, 0x04, 0x24, 0x83, 0xC4, 0x04});
  out = tEmitBytes(out, {width == 8 ? (uint8_t)0xDD : (uint8_t)0xD9, 0x1A, 0x89, 0xFB, 0xC3});   // fstp [edx]
  tPatchRel8(toObject, tAddrOf(out));
  out = tEmitBytes(out, {0x89, 0xF8, 0xA8, 0x03});
  out = fails.jcc(out, ccNE);
  out = tEmitBytes(out, {0x81, 0x7F, 0x04});
  out = tEmitWord(klass, out);
  tMapRecordLiteral(klass, tAddrOf(out));
  out = fails.jcc(out, ccNE);
  out = tEmitMovRM(out, rECX, rEDI, 8);
  out = tEmitAluRI(out, extAnd, rECX, (int32_t)FlagSizeMask);
  out = tEmitAluRI(out, extCmp, rECX, (int32_t)(width << FlagSizeShift));
  out = fails.jcc(out, ccNE);
  out = tEmitMovRM(out, rECX, rEDI, 0);
  for (uint32_t k = 0; k < width; k += 4) {
    out = tEmitMovRM(out, rEAX, rECX, (int32_t)k);
    out = tEmitMovMR(out, rEDX, (int32_t)k, rEAX);
  }
  out = tEmitBytes(out, {0x89, 0xFB, 0xC3});
  return failure(out, r, drops, fails);
}

static NativePrimitiveRecord subscriptTable[] = {
  {60, 1, 0, basicAt, 0, 0},         {61, 2, 0, basicAtPut, 0, 0},       {62, 0, 0, basicSize, 0, 0},
  {63, 1, 0, elementAt, 0, 0},       {64, 2, 0, elementAtPut, 0, 0},     {65, 0, 0, streamNext, 0, 0},
  {66, 1, 0, streamNextPut, 0, 0},   {67, 0, 0, streamAtEnd, 0, 0},      {412, 1, 0, elementAt, 0, 0},
  {413, 2, 0, elementAtPut, 0, 0},   {420, 1, 0, elementAt, 0, 0},       {421, 2, 0, elementAtPut, 0, 0},
  {423, 1, 0, elementAt, 0, 0},      {424, 2, 0, elementAtPut, 0, 0},    {540, 1, 0, integerField, 0, 0},
  {544, 1, 0, integerField, 0, 0},   {548, 1, 0, floatField, 0, 0},      {549, 2, 0, floatFieldPut, 0, 0},
  {550, 1, 0, floatField, 0, 0},     {551, 2, 0, floatFieldPut, 0, 0},   {0, 0, 0, nullptr, 0, 0},
};

void txSubscriptInitNativePrims(uint32_t mask, uint32_t kind) { txRegisterNativePrimTable(subscriptTable, mask, kind); }
