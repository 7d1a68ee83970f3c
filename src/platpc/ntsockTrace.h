// Debugging traces of the socket layer: bit 0x2 names each primitive and
// shows events and new watches; bit 0x1000000 prints one-letter marks and
// the transfers.
#pragma once
#include <cstdint>

enum : uint64_t { SocketTraceCalls = 0x2, SocketTraceMarks = 0x1000000 };

bool ntSocketTracing(uint64_t bit);
void ntSocketTrace(uint64_t bit, const char *format, ...) __attribute__((format(printf, 2, 3)));
