// Entries of the event log, written for unhandled exceptions.
#pragma once
#include <cstdint>

// Registers the event source once, at start-up, so that the report of a
// crash allocates nothing (the crash may have come from inside the
// allocator).
void ntEventLogOpen();
// One error entry with size bytes of raw data, source the application name:
// through the source registered at start-up, else through one registered
// for the report.
void ntReportEventLog(uint32_t eventId, uint32_t size, const void *data);
