// The image's control of the code cache: flushing code and reading the
// profiled ranges and the nMethod layout constants.
#pragma once

// Registers the code-cache primitives.  The engine links it by name; the
// unit tests that stand in for the code cache leave it out.
extern "C" void tnmprimInitialize();
