// The clock and the alarm threads, started by the engine start.
#pragma once

// Calibrates the clock and starts the delay and poll threads.
void ntTimeInitialize();
