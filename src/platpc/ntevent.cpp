#include "ntevent.h"
#include "ntstart.h"
#include "hostEventLog.h"

void ntReportEventLog(uint32_t eventId, uint32_t size, const void *data) {
  HANDLE source = RegisterEventSourceW(nullptr, applicationName);
  if (!source) return;
  ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, eventId, nullptr, 0, size, nullptr, const_cast<void *>(data));
  DeregisterEventSource(source);
}
