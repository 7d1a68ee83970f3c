// Every way out of the engine passes through vmExit.
#pragma once

// The engine exit: shut-down steps, then ntExit.  Never returns.
[[noreturn]] void vmExit(int code);
// The platform exit: flushes the C streams and ends the process with the
// status rule (code & 255, 9 when the code is non-zero with a zero low byte).
[[noreturn]] void ntExit(int code);
