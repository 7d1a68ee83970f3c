// The Winsock calls of the engine over BSD sockets.  A SOCKET is the file
// descriptor.  Levels, option numbers, address families and their values
// are translated both ways; errors are Winsock numbers (WSAGetLastError).
// Network events follow Winsock's rule: an event is recorded once and is
// not recorded again until the call that re-enables it (recv for FD_READ,
// send failing with WSAEWOULDBLOCK for FD_WRITE, accept for FD_ACCEPT).
#pragma once
#include "hostTypes.h"
#include "hostError.h"

typedef uint32_t SOCKET;
typedef HANDLE WSAEVENT;
// Socket addresses cross as bytes in Winsock's layout (family first).
struct sockaddr;

enum : SOCKET { INVALID_SOCKET = 0xFFFFFFFF };
enum : int { SOCKET_ERROR = -1 };

enum : int {
  AF_UNSPEC_WS = 0,
  AF_INET_WS = 2,
  AF_INET6_WS = 23,
  SOCK_STREAM_WS = 1,
  SOCK_DGRAM_WS = 2,
  SOCK_RAW_WS = 3,
  SOL_SOCKET_WS = 0xFFFF,
  IPPROTO_IP_WS = 0,
  IPPROTO_TCP_WS = 6,
  IPPROTO_UDP_WS = 17,
  IPPROTO_IPV6_WS = 41,
};

// Socket-level options, Winsock numbers.
enum : int {
  SO_DEBUG_WS = 0x0001,
  SO_ACCEPTCONN_WS = 0x0002,
  SO_REUSEADDR_WS = 0x0004,
  SO_KEEPALIVE_WS = 0x0008,
  SO_DONTROUTE_WS = 0x0010,
  SO_BROADCAST_WS = 0x0020,
  SO_LINGER_WS = 0x0080,
  SO_OOBINLINE_WS = 0x0100,
  SO_DONTLINGER_WS = (int)~0x0080,
  SO_SNDBUF_WS = 0x1001,
  SO_RCVBUF_WS = 0x1002,
  SO_SNDLOWAT_WS = 0x1003,
  SO_RCVLOWAT_WS = 0x1004,
  SO_SNDTIMEO_WS = 0x1005,
  SO_RCVTIMEO_WS = 0x1006,
  SO_ERROR_WS = 0x1007,
  SO_TYPE_WS = 0x1008,
  TCP_NODELAY_WS = 0x0001,
  IP_OPTIONS_WS = 1,
  IP_HDRINCL_WS = 2,
  IP_TOS_WS = 3,
  IP_TTL_WS = 4,
  IP_MULTICAST_IF_WS = 9,
  IP_MULTICAST_TTL_WS = 10,
  IP_MULTICAST_LOOP_WS = 11,
  IP_ADD_MEMBERSHIP_WS = 12,
  IP_DROP_MEMBERSHIP_WS = 13,
};

enum : int { MSG_OOB_WS = 1, MSG_PEEK_WS = 2, MSG_DONTROUTE_WS = 4 };
enum : int { SD_RECEIVE = 0, SD_SEND = 1, SD_BOTH = 2 };

enum : long { FIONBIO_WS = (long)0x8004667E, FIONREAD_WS = 0x4004667F, SIOCATMARK_WS = 0x40047307 };
enum : DWORD { SIO_UDP_CONNRESET = 0x9800000C };

// Network events.
enum : long {
  FD_READ = 0x01,
  FD_WRITE = 0x02,
  FD_OOB = 0x04,
  FD_ACCEPT = 0x08,
  FD_CONNECT = 0x10,
  FD_CLOSE = 0x20,
  FD_ALL_EVENTS = 0x3FF,
};
enum { FD_READ_BIT, FD_WRITE_BIT, FD_OOB_BIT, FD_ACCEPT_BIT, FD_CONNECT_BIT, FD_CLOSE_BIT, FD_MAX_EVENTS = 10 };

struct WSANETWORKEVENTS {
  long lNetworkEvents;
  int iErrorCode[FD_MAX_EVENTS];
};

enum : DWORD {
  WSA_WAIT_EVENT_0 = 0,
  WSA_WAIT_TIMEOUT = 258,
  WSA_WAIT_FAILED = 0xFFFFFFFF,
  WSA_INFINITE = 0xFFFFFFFF,
  WSA_MAXIMUM_WAIT_EVENTS = 64,
};

// Name-lookup errors.
enum : int { WSAHOST_NOT_FOUND = 11001, WSATRY_AGAIN = 11002, WSANO_RECOVERY = 11003, WSANO_DATA = 11004 };
enum : int { WSANOTINITIALISED = 10093, WSAVERNOTSUPPORTED = 10092, WSA_INVALID_HANDLE = 6, WSA_INVALID_PARAMETER = 87 };

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char *lpVendorInfo;
};

// Lookup results in Winsock's layout, kept per thread until the next lookup.
struct hostent {
  char *h_name;
  char **h_aliases;
  short h_addrtype;
  short h_length;
  char **h_addr_list;
};
struct servent {
  char *s_name;
  char **s_aliases;
  short s_port;  // network order
  char *s_proto;
};
struct protoent {
  char *p_name;
  char **p_aliases;
  short p_proto;
};

int WSAStartup(WORD versionRequested, WSADATA *data);
int WSACleanup();

// The files that implement these calls see the system's socket() instead.
#ifndef HOST_SOCKET_IMPLEMENTATION
SOCKET socket(int af, int type, int protocol);
#endif
int closesocket(SOCKET s);
int bind(SOCKET s, const sockaddr *name, int nameLength);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr *address, int *addressLength);
int connect(SOCKET s, const sockaddr *name, int nameLength);
int recv(SOCKET s, char *buffer, int length, int flags);
int send(SOCKET s, const char *buffer, int length, int flags);
int recvfrom(SOCKET s, char *buffer, int length, int flags, sockaddr *from, int *fromLength);
int sendto(SOCKET s, const char *buffer, int length, int flags, const sockaddr *to, int toLength);
int shutdown(SOCKET s, int how);
int setsockopt(SOCKET s, int level, int option, const char *value, int length);
int getsockopt(SOCKET s, int level, int option, char *value, int *length);
int getsockname(SOCKET s, sockaddr *name, int *nameLength);
int getpeername(SOCKET s, sockaddr *name, int *nameLength);
int ioctlsocket(SOCKET s, long command, ULONG *argument);
int WSAIoctl(SOCKET s, DWORD code, void *in, DWORD inLength, void *out, DWORD outLength, DWORD *returned,
             void *overlapped, void *completion);

WSAEVENT WSACreateEvent();
BOOL WSACloseEvent(WSAEVENT event);
BOOL WSASetEvent(WSAEVENT event);
BOOL WSAResetEvent(WSAEVENT event);
// Associates the socket's network events with the event (0 events: none),
// makes the socket non-blocking and clears its record.
int WSAEventSelect(SOCKET s, WSAEVENT event, long networkEvents);
// Answers and clears the socket's recorded events; resets the event when given.
int WSAEnumNetworkEvents(SOCKET s, WSAEVENT event, WSANETWORKEVENTS *events);
// Waits until one of the events is set (waitAll is not supported).
DWORD WSAWaitForMultipleEvents(DWORD count, const WSAEVENT *events, BOOL waitAll, DWORD milliseconds,
                               BOOL alertable);

hostent *gethostbyname(const char *name);
hostent *gethostbyaddr(const char *address, int length, int type);
servent *getservbyname(const char *name, const char *protocol);
servent *getservbyport(int port, const char *protocol);
protoent *getprotobyname(const char *name);
protoent *getprotobynumber(int number);
int gethostname(char *name, int length);

// Translation tables, exposed for their tests: the Linux number of a
// Winsock level or option (-1 when there is none), and of a family.
int hostSocketLevel(int level);
int hostSocketOption(int level, int option);
int hostSocketFamily(int family);
