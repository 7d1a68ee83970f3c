// Wide file names and wide line reads over the C streams.
#include "hostStdio.h"
#include <cerrno>
#include "hostCodePage.h"
#include "hostError.h"
#include "hostString.h"

FILE *_wfopen(const WCHAR *path, const WCHAR *mode) {
  if (!path || !mode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  FILE *f = fopen(wideToUtf8(path).c_str(), wideToUtf8(mode).c_str());
  if (!f) SetLastError(hostErrorFromErrno(errno));
  return f;
}

WCHAR *fgetws(WCHAR *buffer, int count, FILE *stream) {
  // A count of 1 passes this test but leaves room for the terminator only, so the loop reads
  // nothing and the answer is null.
  if (!buffer || count < 1 || !stream) return nullptr;
  int n = 0;
  while (n < count - 1) {
    int c = getc(stream);
    if (c == EOF) break;
    char bytes[2] = {(char)c, 0};
    int size = 1;
    if (IsDBCSLeadByte((BYTE)c)) {
      // The second byte is taken only after a lead byte, so that the pair converts as one
      // character.
      int trail = getc(stream);
      if (trail != EOF) bytes[size++] = (char)trail;
    }
    WCHAR unit;
    // Whatever does not convert to exactly one unit becomes '?', so each pass stores one unit and
    // the loop's bound keeps a place for the terminator.
    if (MultiByteToWideChar(CP_ACP, 0, bytes, size, &unit, 1) != 1) unit = u'?';
    buffer[n++] = unit;
    if (c == '\n') break;
  }
  buffer[n] = 0;
  return n > 0 ? buffer : nullptr;
}
