// Scavenger state read by allocation and the remembered table.
#pragma once
#include <cstdint>

extern uint32_t tenureThreshold;        // words of the past space that may stay new
extern int scavengeInProgress;
extern int tenureByAgeRequested;

// Caps the threshold at the past space's capacity less 250 words; answers the bytes in effect.
uint32_t scavengeSetTenureThreshold(uint32_t bytes);
uint32_t scavengeTenureThreshold();
