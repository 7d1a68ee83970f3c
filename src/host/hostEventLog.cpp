#include "hostEventLog.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <syslog.h>
#include "hostError.h"
#include "hostHandle.h"

struct HostEventSource : HostObject {
  std::string name;
};

static void destroySource(HostObject *object) {
  delete (HostEventSource *)object;
}

HANDLE RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName) {
  if (serverName && *serverName) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  HostEventSource *s = new HostEventSource;
  hostObjectInit(s, hostKindEventSource, 1, destroySource);
  s->name = sourceName ? wideToUtf8(sourceName) : std::string();
  return s;
}

BOOL DeregisterEventSource(HANDLE source) {
  HostObject *s = hostObjectOf(source, hostKindEventSource);
  if (!s) return FALSE;
  hostObjectRelease(s);
  return TRUE;
}

static const char *typeName(WORD type) {
  switch (type) {
    case EVENTLOG_SUCCESS: return "success";
    case EVENTLOG_ERROR_TYPE: return "error";
    case EVENTLOG_WARNING_TYPE: return "warning";
    case EVENTLOG_INFORMATION_TYPE: return "information";
    case EVENTLOG_AUDIT_SUCCESS: return "audit success";
    case EVENTLOG_AUDIT_FAILURE: return "audit failure";
  }
  return "unknown";
}

BOOL ReportEventW(HANDLE source, WORD type, WORD category, DWORD eventId, void *userSid, WORD stringCount,
                  DWORD dataSize, LPCWSTR *strings, LPVOID rawData) {
  HostEventSource *s = (HostEventSource *)hostObjectOf(source, hostKindEventSource);
  if (!s) return FALSE;
  char head[128];
  snprintf(head, sizeof head, "%s event %u category %u", typeName(type), (unsigned)eventId, (unsigned)category);
  std::string text = head;
  for (WORD i = 0; i < stringCount && strings; i++) {
    text += i == 0 ? ": " : "; ";
    if (strings[i]) text += wideToUtf8(strings[i]);
  }
  if (dataSize && rawData) {
    text += " data";
    const uint8_t *bytes = (const uint8_t *)rawData;
    for (DWORD i = 0; i < dataSize; i++) {
      char hex[4];
      snprintf(hex, sizeof hex, " %02x", bytes[i]);
      text += hex;
    }
  }
  const char *file = getenv("EVENTLOG_FILE");
  if (file && *file) {
    FILE *f = fopen(file, "a");
    if (!f) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    fprintf(f, "%s: %s\n", s->name.c_str(), text.c_str());
    fclose(f);
    return TRUE;
  }
  int priority = type == EVENTLOG_ERROR_TYPE || type == EVENTLOG_AUDIT_FAILURE ? LOG_ERR
                 : type == EVENTLOG_WARNING_TYPE                             ? LOG_WARNING
                                                                             : LOG_INFO;
  openlog(s->name.c_str(), LOG_PID, LOG_USER);
  syslog(priority, "%s", text.c_str());
  closelog();
  fprintf(stderr, "%s: %s\n", s->name.c_str(), text.c_str());
  fflush(stderr);
  return TRUE;
}
