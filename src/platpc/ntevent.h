// Entries of the event log, written for unhandled exceptions.
#pragma once
#include <cstdint>

// One error entry with size bytes of raw data, source the application name.
void ntReportEventLog(uint32_t eventId, uint32_t size, const void *data);
