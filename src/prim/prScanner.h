// Character scanning for text layout: widths of a run of one-byte characters
// added up to a stop character, the right margin or the run's end (956 with
// the receiver's width table, 972 with paged widths).
#pragma once

void registerScannerPrimitives();
