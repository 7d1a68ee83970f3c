/*
 * Writes error entries with raw data to the system event log, reusing one source handle when it
 * was opened early.
 */
#include "ntevent.h"
#include "ntstart.h"
#include "hostEventLog.h"

static HANDLE startSource;

void ntEventLogOpen() {
  if (!startSource) startSource = RegisterEventSourceW(nullptr, applicationName);
}

void ntReportEventLog(uint32_t eventId, uint32_t size, const void *data) {
  HANDLE source = startSource ? startSource : RegisterEventSourceW(nullptr, applicationName);
  if (!source) return;
  ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, eventId, nullptr, 0, size, nullptr, const_cast<void *>(data));
  // The handle kept in startSource stays open for later reports.
  if (source != startSource) DeregisterEventSource(source);
}
