// The engine routines that the glue stubs call (cdecl, on the host stack).
// Each belongs to the subsystem named beside it.
#pragma once
#include <cstdint>
#include "mmObject.h"

extern "C" {
// Send linking and doesNotUnderstand.
uint32_t sendLinkSite(oop receiver, oop selector, uint32_t n);
uint32_t sendLinkSiteNoCheck(oop receiver, oop selector, uint32_t n);
uint32_t sendLinkSiteNonImm(oop receiver, oop selector, uint32_t n);
uint32_t sendLinkSiteSuper(oop receiver, oop selector, oop klass, uint32_t n);
uint32_t dnuDispatchFromPIC(oop receiver, oop arg0, oop arg1, uint32_t pic);
uint32_t dnuSend0(oop receiver);
uint32_t dnuSend1(oop receiver, oop a0);
uint32_t dnuSend2(oop receiver, oop a0, oop a1);
uint32_t dnuSend3(oop receiver, oop a0, oop a1);
uint32_t dnuSendN(oop receiver, oop a0, oop a1);
// Inline caches and PICs.
uint32_t picMissMonomorphic(oop receiver);
uint32_t picMissClosed(oop receiver, uint32_t pic);
uint32_t picMegamorphicDispatch(oop receiver, uint32_t pic);
uint32_t icRelinkCaller(oop receiver);
// Returns and traps.
uint32_t sendSpecialSelector15(oop value);
oop nonLocalReturn(oop value, uint32_t level);
uint32_t sendToThisContext();
// Pushes the nil temporaries and then value, or nil when value is 0, keeping the continuation on
// top. Frame sizes above 12 need extra room first: size 20 asks for 32 bytes below sp.
uint32_t stackOverflowTrap(oop value);
uint32_t stackOverflowTrapBlock();
uint32_t stackLimitReset();
// Context access.
oop thisContextOfCurrentFrame();
oop ctxFetch(oop context, uint32_t offset);
oop ctxStoreChecked(oop context, oop value, uint32_t offset);
// Native-code support.
uint32_t nsBadBytecode(uint32_t index);
uint32_t nsStoreCheck(oop object, oop value);
// The index is zero-based and is sent one higher, so 0 arrives as 1.
uint32_t nsSendNoModification(oop object, oop value, uint32_t index);
uint32_t nsSpecialSend1(oop receiver, uint32_t backOff);
// The first argument is the value's distance from the true object, which is added back before the
// send. backOff moves the resume address back so the conditional runs again.
uint32_t nsSpecialSend2(oop receiver, uint32_t backOff);
uint32_t nsSpecialSend3(oop receiver, uint32_t backOff);
oop nsCreateFullBlock(oop method);
// A count of 0 stores nil and a count of 1 stores the value itself; larger counts store an Array.
oop nsCreateFullCopyingBlock(oop method, uint32_t count);
// Unlike the full form, this stores an Array even when count is 1.
oop nsCreateCopyingBlock(oop method, uint32_t count);
oop nsCreateCopyingBlock1(oop method, oop value);
oop nsConsArray(uint32_t count);
// The size is in bytes: 12 gives three slots.
oop nsCreateArray(uint32_t size);
// User-primitive hooks: empty, their answers unused.
uint32_t upGlueHook1(uint32_t handler, oop receiver);
uint32_t upGlueHook2(uint32_t handler, oop receiver, oop a0);
uint32_t upGlueHook3(uint32_t handler, oop receiver, oop a0, oop a1);
uint32_t upGlueHook4(uint32_t handler, oop receiver, oop a0, oop a1);
uint32_t upGlueHook5(uint32_t handler, oop a0, oop a1, uint32_t count);
}
