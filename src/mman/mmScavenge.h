// Scavenger state read by allocation and the remembered table.
#pragma once
#include <cstdint>
#include "mmObject.h"

extern uint32_t tenureThreshold;        // words of the past space that may stay new
extern int scavengeInProgress;
extern int tenureByAgeRequested;

// Caps the threshold at the past space's capacity less 250 words; answers the bytes in effect.
uint32_t scavengeSetTenureThreshold(uint32_t bytes);
uint32_t scavengeTenureThreshold();

// Moves one live new object; answers the forwarding word (new address | 2).
uint32_t scavengeObject(ObjectHeader *header, uint32_t markFlag, uint32_t force);
// For a word holding a new-space oop, during or after a scavenge: true when
// it already refers to a survivor or its object was forwarded (the word is
// then rewritten); false when the object has not been moved (after the
// scavenge: it died).
bool mmForwardIfMoved(uint32_t *ref);
// Serves interrupt 5: scavenges new space.
void mmScavengeInterrupt();
