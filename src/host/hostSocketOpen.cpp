// socket(): checked and translated here, made by the system side.
#include "hostSocket.h"
#include "hostSocketOs.h"
#include <cerrno>

// Checks a Winsock socket request, has the system make the descriptor and returns what
// hostSocketAdopt gives for it.
SOCKET socket(int af, int type, int protocol) {
  int family = hostSocketFamily(af);
  if (family <= 0) {
    WSASetLastError(WSAEAFNOSUPPORT);
    return INVALID_SOCKET;
  }
  // These three types have the same numbers on Linux, so type is passed on untranslated.
  if (type != SOCK_STREAM_WS && type != SOCK_DGRAM_WS && type != SOCK_RAW_WS) {
    WSASetLastError(WSAESOCKTNOSUPPORT);
    return INVALID_SOCKET;
  }
  int fd = hostOsSocket(family, type, protocol);
  if (fd < 0) {
    hostSetWsaErrorFromErrno(errno);
    return INVALID_SOCKET;
  }
  return hostSocketAdopt(fd, type);
}
