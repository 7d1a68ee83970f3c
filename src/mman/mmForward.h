// Forwarding left by old-space compaction: a vacated header slot has
// isMarked set and holds the new header address in its first word.
#pragma once
#include "mmObject.h"

// Rewrites *slot when it refers to a forwarded old header.
void followForwarded(oop *slot);
