// Fatal reporters of the allocation paths and internal consistency checks.
#pragma once

[[noreturn]] void mmAllocationFailure(const char *what, const char *file, int line);
[[noreturn]] void mmInternalError(const char *file, int line);
