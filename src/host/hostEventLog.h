// The event log: each report is one line "<source>: <type> event <id>
// category <n>[: strings][ data <hex bytes>]", written to syslog (ident the
// source name) and to standard error; when the environment variable
// EVENTLOG_FILE is set, appended to that file instead.  A report without
// strings is written to the file or to standard error without allocating
// memory unless its line is long (syslog may allocate).
#pragma once
#include "hostTypes.h"

enum : WORD {
  EVENTLOG_SUCCESS = 0x0,
  EVENTLOG_ERROR_TYPE = 0x1,
  EVENTLOG_WARNING_TYPE = 0x2,
  EVENTLOG_INFORMATION_TYPE = 0x4,
  EVENTLOG_AUDIT_SUCCESS = 0x8,
  EVENTLOG_AUDIT_FAILURE = 0x10,
};

// serverName must be null (the local machine).
HANDLE RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName);
BOOL ReportEventW(HANDLE source, WORD type, WORD category, DWORD eventId, void *userSid, WORD stringCount,
                  DWORD dataSize, LPCWSTR *strings, LPVOID rawData);
BOOL DeregisterEventSource(HANDLE source);
