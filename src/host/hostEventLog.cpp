/*
 * Turns an event report into one line of text and sends it to a file or to syslog and standard
 * error. A source handle is an object that holds only the source's name; ReportEventW resolves the
 * handle, measures the whole line first, fills a buffer of that size and then picks the
 * destination. The environment is read again on each report, so the destination can change between
 * two calls.
 */
#include "hostEventLog.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>
#include <cstdlib>
#include <string>
#include <syslog.h>
#include "hostError.h"
#include "hostHandle.h"

struct HostEventSource : HostObject {
  std::string name;
};

// The cast back to the full type makes delete run the destructor of name as well.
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

// write may take only part of the data, so the loop goes on from where it stopped and retries
// after a signal. Any other failure drops the rest silently, and the report still counts as made.
static void writeAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= (size_t)n;
  }
}

// The line is built in a buffer on the stack when it fits, so that the
// report of a crash (raw data, no strings) allocates nothing: the crash may
// have come from inside the allocator.
BOOL ReportEventW(HANDLE source, WORD type, WORD category, DWORD eventId, void *userSid, WORD stringCount,
                  DWORD dataSize, LPCWSTR *strings, LPVOID rawData) {
  HostEventSource *s = (HostEventSource *)hostObjectOf(source, hostKindEventSource);
  if (!s) return FALSE;
  std::string texts;
  // Two strings "a" and "b" give ": a; b". A null string keeps its separator, so the later ones
  // stay in their places.
  for (WORD i = 0; i < stringCount && strings; i++) {
    texts += i == 0 ? ": " : "; ";
    if (strings[i]) texts += wideToUtf8(strings[i]);
  }
  // The longest head, an audit type with a ten-digit id and a five-digit category, takes 47
  // characters, so snprintf never cuts it and headLength is the true length.
  char head[80];
  size_t headLength = (size_t)snprintf(head, sizeof head, ": %s event %u category %u", typeName(type),
                                       (unsigned)eventId, (unsigned)category);
  size_t bytes = dataSize && rawData ? dataSize : 0;
  // Must match what is appended below: 5 for " data", 3 for each byte (a space and two digits) and
  // 1 for the newline. Two data bytes add 5 + 6 = 11. There is no terminating null, so the line is
  // always passed on with its length.
  size_t length = s->name.size() + headLength + texts.size() + (bytes ? 5 + 3 * bytes : 0) + 1;
  char local[2048];
  std::vector<char> large;
  char *line = local;
  if (length > sizeof local) {
    large.resize(length);
    line = large.data();
  }
  size_t at = 0;
  memcpy(line, s->name.data(), s->name.size());
  at += s->name.size();
  memcpy(line + at, head, headLength);
  at += headLength;
  memcpy(line + at, texts.data(), texts.size());
  at += texts.size();
  if (bytes) {
    static const char digits[] = "0123456789abcdef";
    memcpy(line + at, " data", 5);
    at += 5;
    for (size_t i = 0; i < bytes; i++) {
      uint8_t b = ((const uint8_t *)rawData)[i];
      line[at++] = ' ';
      line[at++] = digits[b >> 4];
      line[at++] = digits[b & 15];
    }
  }
  line[at++] = '\n';
  const char *file = getenv("EVENTLOG_FILE");
  if (file && *file) {
    // O_APPEND puts each write at the current end of the file, so processes sharing it do not
    // overwrite each other's lines.
    int fd = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    writeAll(fd, line, at);
    close(fd);
    return TRUE;
  }
  int priority = type == EVENTLOG_ERROR_TYPE || type == EVENTLOG_AUDIT_FAILURE ? LOG_ERR
                 : type == EVENTLOG_WARNING_TYPE                             ? LOG_WARNING
                                                                             : LOG_INFO;
  // syslog gets the line without the source name, which is its ident.
  size_t skip = s->name.size() + 2;
  // openlog keeps the pointer to the name instead of copying it, so the log is closed again before
  // the source can be freed.
  openlog(s->name.c_str(), LOG_PID, LOG_USER);
  // The precision also leaves out the newline. For "app: error event 7 category 0" and its
  // newline, at is 30 and skip is 5, so 24 characters are logged.
  syslog(priority, "%.*s", (int)(at - 1 - skip), line + skip);
  closelog();
  writeAll(2, line, at);
  return TRUE;
}
