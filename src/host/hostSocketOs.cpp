// See hostSocketOs.h.  Lookups use the reentrant forms.
#include "hostSocketOs.h"
#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

// Makes sockets and answers name lookups through the system, copying results into the caller's
// buffers. Lookups return 0 or a Winsock lookup error, while hostOsSocket returns a descriptor, or
// -1 with errno set.
enum { HostNotFound = 11001, TryAgain = 11002, NoRecovery = 11003, NoData = 11004 };

// SOCK_CLOEXEC keeps the descriptor from passing to a program started with exec.
int hostOsSocket(int family, int type, int protocol) { return socket(family, type | SOCK_CLOEXEC, protocol); }

static void copyName(char *to, uint32_t size, const char *from) {
  if (!size) return;
  // strncpy adds no terminator when the text fills the space, so the last byte is set separately:
  // size 4 turns "echo" into "ech".
  strncpy(to, from ? from : "", size - 1);
  to[size - 1] = 0;
}

static int lookupError(int gai) {
  switch (gai) {
  case EAI_AGAIN: return TryAgain;
  case EAI_FAIL: return NoRecovery;
#ifdef EAI_NODATA
  case EAI_NODATA: return NoData;
#endif
  default: return HostNotFound;
  }
}

int hostOsHostAddress(const char *name, uint8_t address[4], char *canonical, uint32_t canonicalSize) {
  addrinfo hints, *found = nullptr;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  // Without a socket type, getaddrinfo may list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  int r = getaddrinfo(name, nullptr, &hints, &found);
  if (r != 0) return lookupError(r);
  // The AF_INET hint makes this cast valid; only the first address found is used.
  memcpy(address, &((sockaddr_in *)found->ai_addr)->sin_addr, 4);
  copyName(canonical, canonicalSize, found->ai_canonname ? found->ai_canonname : name);
  freeaddrinfo(found);
  return 0;
}

int hostOsHostName(const uint8_t address[4], char *name, uint32_t size) {
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  memcpy(&a.sin_addr, address, 4);
  // NI_NAMEREQD makes an address without a name fail instead of coming back as numeric text.
  int r = getnameinfo((sockaddr *)&a, sizeof a, name, size, nullptr, 0, NI_NAMEREQD);
  return r == 0 ? 0 : lookupError(r);
}

int hostOsServiceByName(const char *name, const char *protocol, uint16_t *port, char *protoOut, uint32_t protoSize) {
  servent entry, *found = nullptr;
  char buffer[1024];
  // A missing entry can return 0 with found null, so both are tested.
  if (getservbyname_r(name, protocol, &entry, buffer, sizeof buffer, &found) != 0 || !found) return NoData;
  *port = (uint16_t)found->s_port;
  copyName(protoOut, protoSize, found->s_proto);
  return 0;
}

// The port is in network order: 80 is 0x5000 on a little-endian machine.
int hostOsServiceByPort(uint16_t port, const char *protocol, char *name, uint32_t size, char *protoOut,
                        uint32_t protoSize) {
  servent entry, *found = nullptr;
  char buffer[1024];
  if (getservbyport_r(port, protocol, &entry, buffer, sizeof buffer, &found) != 0 || !found) return NoData;
  copyName(name, size, found->s_name);
  copyName(protoOut, protoSize, found->s_proto);
  return 0;
}

int hostOsProtocolByName(const char *name, int *number, char *canonical, uint32_t size) {
  protoent entry, *found = nullptr;
  char buffer[1024];
  if (getprotobyname_r(name, &entry, buffer, sizeof buffer, &found) != 0 || !found) return NoData;
  *number = found->p_proto;
  // The entry's official name is copied, even when the lookup was by an alias.
  copyName(canonical, size, found->p_name);
  return 0;
}

int hostOsProtocolByNumber(int number, char *name, uint32_t size) {
  protoent entry, *found = nullptr;
  char buffer[1024];
  if (getprotobynumber_r(number, &entry, buffer, sizeof buffer, &found) != 0 || !found) return NoData;
  copyName(name, size, found->p_name);
  return 0;
}
