// COM calls: methods of COM-shaped interfaces called by vtable slot (390,
// 389) with the call-out marshalling, and vtables built by the image whose
// entries are CallbackThunks (487, 488).
#pragma once
#include <cstdint>

// Registry slot of the COM method class and the index of a COM method's
// first descriptor variable (primitive 338); the index of the interface
// pointer's variable in an interface object (339).  -1 until set.
extern int32_t comMethodClassIndex, comMethodOffset, comInterfaceOffset;

// The code size of a vtable entry of these flags (4 words), 0 when the
// flags are invalid: bit 1 (caller pops) or bit 5 (callee pops) set, bits 0
// and 2 clear.
uint32_t ntComByRefSize(uint32_t flags);
// Whether address is the vtable of a block 487 built and 488 did not free.
bool comIsLiveVtable(uint32_t address);

// Registers 338, 339, 389, 390, 487 and 488.
void registerComPrimitives();
