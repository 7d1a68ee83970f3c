// Engine start and the registration lists that the memory boot runs once
// the image is in memory.
#pragma once
#include <cstdint>

// Registry slots of the timer primitives' wake-up Semaphore and of the input Semaphore.
extern int32_t timerSemaphoreIndex;
extern int32_t inputSemaphoreIndex;

// Read by the translator's native float templates; both on by default.
extern bool translatedFloatPrims;
extern bool translatedFloatPrimsSecond;

// Interrupt lock, clock and alarm threads, float switches, image open,
// splash window and memory boot; after -v or a failed open, exits with
// lastErrorCode.  Never returns.
[[noreturn]] void startEngine();
// Sets the float-primitive switches from the -o bits 0x10 and 0x10000.
void setFloatPrimSwitches();

// The registration lists, each a table run in order.
void initializePrimitiveModules();
void initializeExtensions();
// Registry slots of the timer and input Semaphores and the default primitive error array.
void allocateExtRegistrySlots();
// The primitive-module entry of user primitives: the linked-in module's
// upiInitialize, then the threaded call-out pool's start.
void upInitialize();
