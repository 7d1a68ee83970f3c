// Call-ins from C: CallThunks are C function pointers the image hands out
// (primitive 386); each call enters ntCallThunkEntry, which sends the
// registered callback selector with the thunk and a byte object of the C
// arguments and converts the answer.  CallbackThunks are the entries of
// image-built vtables; ntCallbackEntry converts each C argument into an
// object and sends the entry's selector to the object behind the interface
// pointer.  Structure results come through the hidden pointer, which the
// thunk pops.
#pragma once
#include <cstdint>
#include "mmObject.h"

// Byte offsets of a CallThunk; the code comes first.
enum : uint32_t {
  CallThunkCodeBytes = 24,
  CallThunkArgBytes = 24,      // the sum of the declared argument sizes
  CallThunkArgCount = 28,
  CallThunkResultSize = 32,
  CallThunkResultCode = 36,
  CallThunkArgCodes = 37,
  CallbackThunkCodeBytes = 16,
  MakeThunkRefused = 8,        // flags of ntMakeCallThunk
  MakeThunkCalleePops = 4,
  ComCalleePops = 0x20,        // flags of a vtable entry
  ComCallerPops = 0x2,
  E_FAIL_RESULT = 0x80004005,
};
inline uint32_t callThunkSizesOffset(uint32_t n) { return 36 + ((n + 4) & ~3u); }
inline uint32_t callThunkBlockBytes(uint32_t n) { return 40 + 4 * ((n + 4) / 4) + 4 * n; }

// What a call-in answers its C caller: eax and edx, or the double loaded
// into st(0) when the entry answers non-zero.
struct CallInResult {
  uint32_t eax, edx;
  double value;
};

// Set when the first thunk of either kind is made.
extern int thunksExist;

// A new CallThunk, or 0 (flag 8, an argument code outside 0-30 or 14, 18
// or 23, a result code it cannot answer, or no executable memory).
uint8_t *ntMakeCallThunk(uint32_t flags, uint32_t n, uint32_t resultCode, uint32_t resultSize, const uint8_t *codes,
                         const uint32_t *sizes);
void ntFreeThunk(uint8_t *thunk);
// Whether address is a CallThunk that ntMakeCallThunk made and nobody freed.
bool ntIsLiveThunk(uint32_t address);
// Writes the 16 bytes of a CallbackThunk at code, its descriptor following
// at code + 16; 0 for a descriptor with an invalid code.
int ntMakeCallbackThunk(uint8_t *code, uint32_t flags, const uint8_t *descriptor);
// The bytes a CallbackThunk's descriptor takes: 0 when it is invalid.
uint32_t ntCallbackDescriptorBytes(uint32_t n, uint32_t resultCode, const uint8_t *codes);
// A byte object of the thunk's declared argument sizes copied from the C
// arguments; nil when a size does not fit its code or memory runs out.
oop ntCopyCallArguments(uint32_t args, const uint8_t *thunk);

struct tinfo;
// For a call-in the engine thread runs for another thread: out[0] the
// thunk's address as an Integer, out[1] the arguments' bytes; 0 when the
// Integer cannot be made.
int ntDescribeCall(tinfo *t, oop *out);
// Converts the image's answer by the thunk's result code into the record's
// block, for the waiting thread to return.
void ntStoreArgument(tinfo *t, oop answer);

extern "C" int ntCallThunkEntry(uint32_t thunk, uint32_t sp, CallInResult *out);
extern "C" int ntCallbackEntry(uint32_t sp, CallInResult *out);

// Registers 386, 387 and 388.
void registerCallbackPrimitives();
