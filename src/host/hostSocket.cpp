// Winsock over BSD sockets.  Each socket made here has a record: its type,
// its connection state and the network-event bookkeeping of WSAEventSelect.
// A WSAEVENT is an eventfd (readable while set) with a second eventfd that
// tells its waiters to look again at the sockets selected on it.  Waiting
// polls the events and the sockets for the events still enabled; what a
// socket reports is recorded once and disabled until re-enabled.
#define HOST_SOCKET_IMPLEMENTATION
#include "hostSocket.h"
#include "hostHandle.h"
#include "hostSocketOs.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

static const HostObjectKind hostKindSocketEvent = (HostObjectKind)0x57534145;

struct SocketEvent : HostObject {
  int signalFd;  // readable while the event is set
  int rescanFd;  // readable when the sockets selected on it changed
};

// StateFresh is zero, the state a new record has from calloc. Only stream sockets are polled by
// state; datagram sockets ignore it.
enum SocketState { StateFresh, StateListening, StateConnecting, StateConnected };

// Kept in the table under its descriptor and guarded by socketLock. Copy out what is needed before
// unlocking, since another thread may close the socket and free the record.
struct SocketRecord {
  int fd;
  // Tells a socket from a later one that got the same descriptor number while a waiter was
  // polling.
  uint32_t id;
  int type;
  SocketState state;
  SocketEvent *event;
  // Selected holds the events asked for, enabled those that may still be reported, and recorded
  // those waiting for WSAEnumNetworkEvents. Reporting moves a bit from enabled to recorded; the
  // matching socket call enables it again.
  long selected, enabled, recorded;
  // Indexed by event bit number, so FD_CONNECT's error is at FD_CONNECT_BIT.
  int errors[FD_MAX_EVENTS];
  bool quiet;  // woke without anything to record: left out until re-enabled
  bool reportUdpReset;
  bool sendShut;  // shut down for sending
};

// Guards the table, its records and the id counter. It is not held across a call that may block:
// polls made under it have a zero timeout.
static pthread_mutex_t socketLock = PTHREAD_MUTEX_INITIALIZER;
// Indexed by descriptor; null where this layer has no socket.
static SocketRecord **records;
static int recordCapacity;
static uint32_t nextRecordId = 1;
static int startCount;

// Call with the lock held, as the table can move when it grows.
static SocketRecord *recordOf(SOCKET s) {
  int fd = (int)s;
  return fd >= 0 && fd < recordCapacity ? records[fd] : nullptr;
}

// The record of a socket, with the lock held; null (lock released,
// WSAENOTSOCK) for anything this layer did not make.
static SocketRecord *lockRecord(SOCKET s) {
  pthread_mutex_lock(&socketLock);
  SocketRecord *r = recordOf(s);
  if (!r) {
    pthread_mutex_unlock(&socketLock);
    WSASetLastError(WSAENOTSOCK);
  }
  return r;
}

static void unlock() { pthread_mutex_unlock(&socketLock); }

// A momentary answer: the socket may be closed as soon as the lock is released. Callers that need
// the record afterwards look it up again with lockRecord.
static bool known(SOCKET s) {
  pthread_mutex_lock(&socketLock);
  bool found = recordOf(s) != nullptr;
  unlock();
  return found;
}

// Adds one to an eventfd's counter, which makes it readable. Bumps add up without blocking,
// because the descriptors are non-blocking.
static void bump(int fd) {
  uint64_t one = 1;
  ssize_t ignored = write(fd, &one, sizeof one);
  (void)ignored;
}

// One read takes the whole counter, so three bumps followed by one drain leave the event unset. On
// an unset event the read fails at once and changes nothing.
static void drain(int fd) {
  uint64_t value;
  ssize_t ignored = read(fd, &value, sizeof value);
  (void)ignored;
}

// Lets the record's events be seen again; its event's waiters look again.
static void reenable(SocketRecord *r, long events) {
  // Call with the lock held. Adding a bit that was not selected is harmless, since pollMask
  // combines enabled with selected.
  r->enabled |= events;
  r->quiet = false;
  if (r->event) bump(r->event->rescanFd);
}

// Reads errno, so it must run before another call can change it. Callers that take the lock in
// between save errno and put it back first.
static int failErrno() {
  WSASetLastError((int)hostWsaErrorFromErrno(errno));
  return SOCKET_ERROR;
}

static int failWith(int error) {
  WSASetLastError(error);
  return SOCKET_ERROR;
}

int hostSocketFamily(int family) {
  switch (family) {
  case AF_UNSPEC_WS: return AF_UNSPEC;
  case AF_INET_WS: return AF_INET;
  case AF_INET6_WS: return AF_INET6;
  default: return -1;
  }
}

// Only the IPv6 number is translated; other families go out unchanged.
static int windowsFamily(int family) { return family == AF_INET6 ? AF_INET6_WS : family; }

// A Winsock address as the system's.
static bool addressIn(const sockaddr *name, int length, sockaddr_storage *out, socklen_t *outLength) {
  // At least the two family bytes must be there, and the whole address must fit the system's
  // storage.
  if (!name || length < 2 || (size_t)length > sizeof *out) return false;
  memset(out, 0, sizeof *out);
  memcpy(out, name, (size_t)length);
  uint16_t family;
  memcpy(&family, name, 2);
  // Only the family number is translated; the rest of the address is used byte for byte.
  int f = hostSocketFamily(family);
  if (f < 0) return false;
  out->ss_family = (sa_family_t)f;
  *outLength = (socklen_t)length;
  return true;
}

// The system's address into a Winsock buffer; false when it does not fit.
static bool addressOut(const sockaddr_storage *in, socklen_t length, sockaddr *name, int *nameLength) {
  if (!name || !nameLength || *nameLength < 0 || (socklen_t)*nameLength < length) return false;
  memcpy(name, in, length);
  // The copy carries the system's family number, so the first two bytes are overwritten with the
  // Winsock one.
  uint16_t family = (uint16_t)windowsFamily(in->ss_family);
  memcpy(name, &family, 2);
  *nameLength = (int)length;
  return true;
}

// Call with the lock held. Null means that memory ran out; the table is still valid then, and the
// descriptor still belongs to the caller.
static SocketRecord *newRecord(int fd, int type) {
  if (fd >= recordCapacity) {
    // Doubles from 64 until the descriptor fits, so descriptor 200 gives 256 slots.
    int capacity = recordCapacity ? recordCapacity : 64;
    while (capacity <= fd) capacity *= 2;
    // Kept in a separate pointer so that a failed realloc does not lose the old table.
    SocketRecord **grown = (SocketRecord **)realloc(records, (size_t)capacity * sizeof *grown);
    if (!grown) return nullptr;
    // realloc leaves the added slots undefined, and recordOf relies on null for an unused one.
    memset(grown + recordCapacity, 0, (size_t)(capacity - recordCapacity) * sizeof *grown);
    records = grown;
    recordCapacity = capacity;
  }
  SocketRecord *r = (SocketRecord *)calloc(1, sizeof *r);
  if (!r) return nullptr;
  r->fd = fd;
  r->id = nextRecordId++;
  r->type = type;
  // Refused datagrams are reported until WSAIoctl turns that off.
  r->reportUdpReset = true;
  records[fd] = r;
  return r;
}

// Errors are the return value here and are not stored as the last error.
int WSAStartup(WORD versionRequested, WSADATA *data) {
  int major = versionRequested & 0xFF, minor = versionRequested >> 8;
  if (!data) return WSAEFAULT;
  if (major < 1) return WSAVERNOTSUPPORTED;
  memset(data, 0, sizeof *data);
  data->wHighVersion = 0x0202;
  // The major version is the low byte and the minor the high one. Requests from 2.2 up get 2.2;
  // lower ones are echoed, so 0x0101 stays 1.1.
  data->wVersion = major > 2 || (major == 2 && minor >= 2) ? 0x0202 : versionRequested;
  strcpy(data->szDescription, "BSD sockets");
  strcpy(data->szSystemStatus, "Running");
  data->iMaxSockets = 0xFFFF;
  __atomic_add_fetch(&startCount, 1, __ATOMIC_SEQ_CST);
  return 0;
}

// Only the count changes; sockets still open stay open.
int WSACleanup() {
  if (__atomic_load_n(&startCount, __ATOMIC_SEQ_CST) <= 0) return failWith(WSANOTINITIALISED);
  __atomic_sub_fetch(&startCount, 1, __ATOMIC_SEQ_CST);
  return 0;
}

// Takes over the descriptor: when no record can be made it is closed here, so the caller must not
// close it again.
SOCKET hostSocketAdopt(int fd, int type) {
  pthread_mutex_lock(&socketLock);
  SocketRecord *r = newRecord(fd, type);
  unlock();
  if (!r) {
    close(fd);
    WSASetLastError(WSAENOBUFS);
    return INVALID_SOCKET;
  }
  return (SOCKET)fd;
}

int closesocket(SOCKET s) {
  SocketRecord *r = lockRecord(s);
  if (!r) return SOCKET_ERROR;
  // The record leaves the table before the descriptor is closed. Once closed, the number can be
  // given to a new socket on another thread, whose record would then be the one cleared.
  records[r->fd] = nullptr;
  // Waiters on the event rebuild their poll list without this socket.
  if (r->event) bump(r->event->rescanFd);
  unlock();
  int fd = r->fd;
  free(r);
  if (close(fd) != 0) return failErrno();
  return 0;
}

int bind(SOCKET s, const sockaddr *name, int nameLength) {
  sockaddr_storage a;
  socklen_t n;
  if (!known(s)) return failWith(WSAENOTSOCK);
  if (!addressIn(name, nameLength, &a, &n)) return failWith(WSAEFAULT);
  if (::bind((int)s, (const sockaddr *)&a, n) != 0) return failErrno();
  return 0;
}

int listen(SOCKET s, int backlog) {
  if (!known(s)) return failWith(WSAENOTSOCK);
  if (::listen((int)s, backlog) != 0) return failErrno();
  // Looked up again because the socket may have been closed since the first check.
  SocketRecord *r = lockRecord(s);
  if (!r) return SOCKET_ERROR;
  r->state = StateListening;
  reenable(r, FD_ACCEPT);
  unlock();
  return 0;
}

SOCKET accept(SOCKET s, sockaddr *address, int *addressLength) {
  SocketRecord *r = lockRecord(s);
  if (!r) return INVALID_SOCKET;
  // The lock is released before accept4, which can wait as long as no client comes.
  int fd = r->fd;
  unlock();
  sockaddr_storage a;
  socklen_t n = sizeof a;
  // Linux does not pass the listener's non-blocking mode to an accepted socket, so it is read here
  // and handed to accept4.
  int flags = fcntl(fd, F_GETFL);
  int client = accept4(fd, (sockaddr *)&a, &n, SOCK_CLOEXEC | (flags >= 0 && (flags & O_NONBLOCK) ? (int)SOCK_NONBLOCK : 0));
  int error = errno;
  r = lockRecord(s);
  // Runs after a failed accept as well, so the next client is reported again. Woken waiters need
  // the lock to scan, so they see the accepted socket's record too.
  if (r) reenable(r, FD_ACCEPT);
  if (client < 0) {
    if (r) unlock();
    errno = error;
    failErrno();
    return INVALID_SOCKET;
  }
  // The listener was closed during the accept; lockRecord has already set the error, and the
  // client has no selection to inherit.
  if (!r) {
    close(client);
    return INVALID_SOCKET;
  }
  SocketRecord *c = newRecord(client, SOCK_STREAM_WS);
  if (c) {
    // The accepted socket has the listening socket's selection.
    c->state = StateConnected;
    c->event = r->event;
    c->selected = r->selected;
    // Nothing has been reported for the new socket yet, so data that came with the connection can
    // be seen at once.
    c->enabled = FD_ALL_EVENTS;
  }
  unlock();
  if (!c) {
    close(client);
    WSASetLastError(WSAENOBUFS);
    return INVALID_SOCKET;
  }
  if (address && addressLength && !addressOut(&a, n, address, addressLength)) {
    closesocket((SOCKET)client);
    // Set after closesocket, which may store an error of its own.
    WSASetLastError(WSAEFAULT);
    return INVALID_SOCKET;
  }
  return (SOCKET)client;
}

int connect(SOCKET s, const sockaddr *name, int nameLength) {
  sockaddr_storage a;
  socklen_t n;
  if (!known(s)) return failWith(WSAENOTSOCK);
  if (!addressIn(name, nameLength, &a, &n)) return failWith(WSAEFAULT);
  int result = ::connect((int)s, (const sockaddr *)&a, n);
  int error = errno;
  SocketRecord *r = lockRecord(s);
  if (!r) return SOCKET_ERROR;
  if (result == 0) {
    r->state = StateConnected;
  } else if (error == EINPROGRESS) {
    // Completion is noticed later by recordReadiness, which moves the state to connected or back
    // to fresh.
    r->state = StateConnecting;
  }
  // Done for a failed connect too, so another attempt can be reported.
  reenable(r, FD_CONNECT | FD_WRITE);
  unlock();
  if (result == 0) return 0;
  // A connect under way is reported as would-block, as Winsock does.
  if (error == EINPROGRESS) return failWith(WSAEWOULDBLOCK);
  errno = error;
  return failErrno();
}

// These three flags pass through with the same bits; other flags are dropped.
static int systemFlags(int flags) { return flags & (MSG_OOB_WS | MSG_PEEK_WS | MSG_DONTROUTE_WS); }

static int receive(SOCKET s, char *buffer, int length, int flags, sockaddr *from, int *fromLength) {
  SocketRecord *r = lockRecord(s);
  if (!r) return SOCKET_ERROR;
  // With reset reports off, a datagram socket skips the refusal left by an earlier send and
  // receives again.
  bool dropResets = r->type == SOCK_DGRAM_WS && !r->reportUdpReset;
  unlock();
  if (length < 0 || (!buffer && length)) return failWith(WSAEFAULT);
  sockaddr_storage a;
  socklen_t n;
  ssize_t got;
  do {
    // recvfrom overwrites the length, so each retry needs the full size again.
    n = sizeof a;
    got = ::recvfrom((int)s, (void *)buffer, (size_t)length, systemFlags(flags), from ? (sockaddr *)&a : nullptr,
                     from ? &n : nullptr);
  } while (got < 0 && (errno == EINTR || (dropResets && errno == ECONNREFUSED)));
  int error = errno;
  r = lockRecord(s);
  if (r) {
    // A receive enables FD_READ whether or not it succeeded, so remaining data is reported anew.
    // FD_OOB needs a receive with the out-of-band flag.
    reenable(r, FD_READ | (flags & MSG_OOB_WS ? (long)FD_OOB : 0L));
    unlock();
  }
  if (got < 0) {
    errno = error;
    return failErrno();
  }
  if (from && !addressOut(&a, n, from, fromLength)) return failWith(WSAEFAULT);
  return (int)got;
}

int recv(SOCKET s, char *buffer, int length, int flags) { return receive(s, buffer, length, flags, nullptr, nullptr); }

int recvfrom(SOCKET s, char *buffer, int length, int flags, sockaddr *from, int *fromLength) {
  // Too small a buffer for an address is refused before a datagram is taken.
  if (from && (!fromLength || *fromLength < (int)sizeof(sockaddr_in))) return failWith(WSAEFAULT);
  return receive(s, buffer, length, flags, from, fromLength);
}

// Shared by send and sendto; a null destination uses the connected peer. It may send fewer bytes
// than asked and answers the number taken.
static int transmit(SOCKET s, const char *buffer, int length, int flags, const sockaddr *to, int toLength) {
  if (!known(s)) return failWith(WSAENOTSOCK);
  if (length < 0 || (!buffer && length)) return failWith(WSAEFAULT);
  sockaddr_storage a;
  socklen_t n = 0;
  if (to && !addressIn(to, toLength, &a, &n)) return failWith(WSAEFAULT);
  ssize_t sent;
  do {
    // MSG_NOSIGNAL turns a send on a broken connection into EPIPE instead of a SIGPIPE that could
    // end the process.
    sent = ::sendto((int)s, (const void *)buffer, (size_t)length, systemFlags(flags) | MSG_NOSIGNAL,
                    to ? (const sockaddr *)&a : nullptr, n);
  } while (sent < 0 && errno == EINTR);
  if (sent >= 0) return (int)sent;
  int error = errno;
  if (error == EAGAIN || error == EWOULDBLOCK) {
    SocketRecord *r = lockRecord(s);
    if (r) {
      // FD_WRITE comes back only after a send would block. A program that keeps sending
      // successfully therefore gets no further write events until the buffer has filled.
      reenable(r, FD_WRITE);
      unlock();
    }
  }
  errno = error;
  if (error != EPIPE) return failErrno();
  // The system says broken pipe; Winsock tells the three causes apart.
  SocketRecord *r = lockRecord(s);
  if (!r) return SOCKET_ERROR;
  // The program's own shutdown is tested first, because such a socket may still be in the
  // connected state.
  int cause = r->sendShut ? WSAESHUTDOWN : r->state != StateConnected ? WSAENOTCONN : WSAECONNRESET;
  unlock();
  return failWith(cause);
}

int send(SOCKET s, const char *buffer, int length, int flags) { return transmit(s, buffer, length, flags, nullptr, 0); }

int sendto(SOCKET s, const char *buffer, int length, int flags, const sockaddr *to, int toLength) {
  return transmit(s, buffer, length, flags, to, toLength);
}

int shutdown(SOCKET s, int how) {
  if (!known(s)) return failWith(WSAENOTSOCK);
  if (how < SD_RECEIVE || how > SD_BOTH) return failWith(WSAEINVAL);
  if (::shutdown((int)s, how) != 0) return failErrno();
  SocketRecord *r = lockRecord(s);
  if (!r) return SOCKET_ERROR;
  // Remembered so that transmit can name the cause of a later broken pipe.
  if (how != SD_RECEIVE) r->sendShut = true;
  unlock();
  return 0;
}

// Option values: how a Winsock value becomes the system's and back.
enum OptionKind { OptionInt, OptionLinger, OptionDontLinger, OptionTimeout, OptionError, OptionRaw };

// One row maps a Winsock level and option to the system's pair, and the kind chooses the value
// conversion. A new option with a plain integer value needs only a row.
struct OptionEntry {
  int level, option;
  int systemLevel, systemOption;
  OptionKind kind;
};

static const OptionEntry optionTable[] = {
    {SOL_SOCKET_WS, SO_DEBUG_WS, SOL_SOCKET, SO_DEBUG, OptionInt},
    {SOL_SOCKET_WS, SO_ACCEPTCONN_WS, SOL_SOCKET, SO_ACCEPTCONN, OptionInt},
    {SOL_SOCKET_WS, SO_REUSEADDR_WS, SOL_SOCKET, SO_REUSEADDR, OptionInt},
    {SOL_SOCKET_WS, SO_KEEPALIVE_WS, SOL_SOCKET, SO_KEEPALIVE, OptionInt},
    {SOL_SOCKET_WS, SO_DONTROUTE_WS, SOL_SOCKET, SO_DONTROUTE, OptionInt},
    {SOL_SOCKET_WS, SO_BROADCAST_WS, SOL_SOCKET, SO_BROADCAST, OptionInt},
    {SOL_SOCKET_WS, SO_LINGER_WS, SOL_SOCKET, SO_LINGER, OptionLinger},
    {SOL_SOCKET_WS, SO_DONTLINGER_WS, SOL_SOCKET, SO_LINGER, OptionDontLinger},
    {SOL_SOCKET_WS, SO_OOBINLINE_WS, SOL_SOCKET, SO_OOBINLINE, OptionInt},
    {SOL_SOCKET_WS, SO_SNDBUF_WS, SOL_SOCKET, SO_SNDBUF, OptionInt},
    {SOL_SOCKET_WS, SO_RCVBUF_WS, SOL_SOCKET, SO_RCVBUF, OptionInt},
    {SOL_SOCKET_WS, SO_SNDLOWAT_WS, SOL_SOCKET, SO_SNDLOWAT, OptionInt},
    {SOL_SOCKET_WS, SO_RCVLOWAT_WS, SOL_SOCKET, SO_RCVLOWAT, OptionInt},
    {SOL_SOCKET_WS, SO_SNDTIMEO_WS, SOL_SOCKET, SO_SNDTIMEO, OptionTimeout},
    {SOL_SOCKET_WS, SO_RCVTIMEO_WS, SOL_SOCKET, SO_RCVTIMEO, OptionTimeout},
    {SOL_SOCKET_WS, SO_ERROR_WS, SOL_SOCKET, SO_ERROR, OptionError},
    {SOL_SOCKET_WS, SO_TYPE_WS, SOL_SOCKET, SO_TYPE, OptionInt},
    {IPPROTO_TCP_WS, TCP_NODELAY_WS, IPPROTO_TCP, TCP_NODELAY, OptionInt},
    {IPPROTO_IP_WS, IP_OPTIONS_WS, IPPROTO_IP, IP_OPTIONS, OptionRaw},
    {IPPROTO_IP_WS, IP_HDRINCL_WS, IPPROTO_IP, IP_HDRINCL, OptionInt},
    {IPPROTO_IP_WS, IP_TOS_WS, IPPROTO_IP, IP_TOS, OptionInt},
    {IPPROTO_IP_WS, IP_TTL_WS, IPPROTO_IP, IP_TTL, OptionInt},
    {IPPROTO_IP_WS, IP_MULTICAST_IF_WS, IPPROTO_IP, IP_MULTICAST_IF, OptionRaw},
    {IPPROTO_IP_WS, IP_MULTICAST_TTL_WS, IPPROTO_IP, IP_MULTICAST_TTL, OptionInt},
    {IPPROTO_IP_WS, IP_MULTICAST_LOOP_WS, IPPROTO_IP, IP_MULTICAST_LOOP, OptionInt},
    {IPPROTO_IP_WS, IP_ADD_MEMBERSHIP_WS, IPPROTO_IP, IP_ADD_MEMBERSHIP, OptionRaw},
    {IPPROTO_IP_WS, IP_DROP_MEMBERSHIP_WS, IPPROTO_IP, IP_DROP_MEMBERSHIP, OptionRaw},
};

static const OptionEntry *optionEntry(int level, int option) {
  for (const OptionEntry &e : optionTable)
    if (e.level == level && e.option == option) return &e;
  return nullptr;
}

// A known level with an unknown option is a different error from an unknown level; setsockopt and
// getsockopt use the -1 to tell them apart.
int hostSocketLevel(int level) {
  switch (level) {
  case SOL_SOCKET_WS: return SOL_SOCKET;
  case IPPROTO_IP_WS: return IPPROTO_IP;
  case IPPROTO_TCP_WS: return IPPROTO_TCP;
  case IPPROTO_UDP_WS: return IPPROTO_UDP;
  case IPPROTO_IPV6_WS: return IPPROTO_IPV6;
  default: return -1;
  }
}

int hostSocketOption(int level, int option) {
  const OptionEntry *e = optionEntry(level, option);
  return e ? e->systemOption : -1;
}

// Up to four little-endian bytes as an integer (Winsock takes a byte for a BOOL).
static int intValue(const char *value, int length) {
  uint32_t v = 0;
  // The other bytes stay zero: a single byte 1 gives 1, and from eight bytes only the first four
  // count. Callers must pass a positive length.
  memcpy(&v, value, length < 4 ? (size_t)length : 4);
  return (int)v;
}

int setsockopt(SOCKET s, int level, int option, const char *value, int length) {
  if (!known(s)) return failWith(WSAENOTSOCK);
  const OptionEntry *e = optionEntry(level, option);
  // The pending error can be read but not set, so it is refused like an option without a row.
  if (!e || e->kind == OptionError) return failWith(hostSocketLevel(level) < 0 ? WSAEINVAL : WSAENOPROTOOPT);
  if (!value || length <= 0) return failWith(WSAEFAULT);
  int r;
  switch (e->kind) {
  case OptionLinger: {
    if (length < 4) return failWith(WSAEFAULT);
    // Winsock's linger is two 16-bit fields, switch and seconds, while the system's has two ints.
    uint16_t parts[2];
    memcpy(parts, value, 4);
    linger l = {parts[0] != 0, parts[1]};
    r = ::setsockopt((int)s, e->systemLevel, e->systemOption, &l, sizeof l);
    break;
  }
  case OptionDontLinger: {
    // The sense is inverted: a nonzero value turns lingering off.
    linger l = {intValue(value, length) == 0, 0};
    r = ::setsockopt((int)s, e->systemLevel, e->systemOption, &l, sizeof l);
    break;
  }
  case OptionTimeout: {
    uint32_t ms = (uint32_t)intValue(value, length);
    // Milliseconds are split into seconds and microseconds: 1500 becomes 1 s and 500000 µs. Zero
    // means no timeout on both sides.
    timeval t = {(time_t)(ms / 1000), (suseconds_t)(ms % 1000) * 1000};
    r = ::setsockopt((int)s, e->systemLevel, e->systemOption, &t, sizeof t);
    break;
  }
  case OptionRaw:
    r = ::setsockopt((int)s, e->systemLevel, e->systemOption, (const void *)value, (socklen_t)length);
    break;
  default: {
    int v = intValue(value, length);
    r = ::setsockopt((int)s, e->systemLevel, e->systemOption, &v, sizeof v);
  }
  }
  return r == 0 ? 0 : failErrno();
}

int getsockopt(SOCKET s, int level, int option, char *value, int *length) {
  if (!known(s)) return failWith(WSAENOTSOCK);
  const OptionEntry *e = optionEntry(level, option);
  if (!e) return failWith(hostSocketLevel(level) < 0 ? WSAEINVAL : WSAENOPROTOOPT);
  if (!value || !length || *length <= 0) return failWith(WSAEFAULT);
  // Raw options have their own size, so the system fills the caller's buffer and reports the
  // length.
  if (e->kind == OptionRaw) {
    socklen_t n = (socklen_t)*length;
    if (::getsockopt((int)s, e->systemLevel, e->systemOption, (void *)value, &n) != 0) return failErrno();
    *length = (int)n;
    return 0;
  }
  // The remaining kinds answer exactly four bytes, and a smaller buffer is refused before the
  // system is asked. For SO_ERROR this matters, as reading it clears the error.
  if (*length < 4) return failWith(WSAEFAULT);
  uint32_t out;
  if (e->kind == OptionLinger || e->kind == OptionDontLinger) {
    linger l;
    socklen_t n = sizeof l;
    if (::getsockopt((int)s, e->systemLevel, e->systemOption, &l, &n) != 0) return failErrno();
    if (e->kind == OptionDontLinger) {
      out = l.l_onoff == 0;
    } else {
      // Packs the switch into the low half and the seconds into the high half, the layout that
      // setsockopt takes.
      uint16_t parts[2] = {(uint16_t)(l.l_onoff != 0), (uint16_t)l.l_linger};
      memcpy(&out, parts, 4);
    }
  } else if (e->kind == OptionTimeout) {
    timeval t;
    socklen_t n = sizeof t;
    if (::getsockopt((int)s, e->systemLevel, e->systemOption, &t, &n) != 0) return failErrno();
    // Fractions of a millisecond are dropped: 1 s and 500000 µs give 1500.
    out = (uint32_t)(t.tv_sec * 1000 + t.tv_usec / 1000);
  } else {
    int v = 0;
    socklen_t n = sizeof v;
    if (::getsockopt((int)s, e->systemLevel, e->systemOption, &v, &n) != 0) return failErrno();
    // A pending error is an errno value and is translated; zero still means no error.
    out = e->kind == OptionError && v ? hostWsaErrorFromErrno(v) : (uint32_t)v;
  }
  memcpy(value, &out, 4);
  *length = 4;
  return 0;
}

static int localOrPeer(SOCKET s, sockaddr *name, int *nameLength, bool peer) {
  if (!known(s)) return failWith(WSAENOTSOCK);
  sockaddr_storage a;
  socklen_t n = sizeof a;
  int r = peer ? ::getpeername((int)s, (sockaddr *)&a, &n) : ::getsockname((int)s, (sockaddr *)&a, &n);
  if (r != 0) return failErrno();
  if (!addressOut(&a, n, name, nameLength)) return failWith(WSAEFAULT);
  return 0;
}

int getsockname(SOCKET s, sockaddr *name, int *nameLength) { return localOrPeer(s, name, nameLength, false); }
int getpeername(SOCKET s, sockaddr *name, int *nameLength) { return localOrPeer(s, name, nameLength, true); }

int ioctlsocket(SOCKET s, long command, ULONG *argument) {
  if (!known(s)) return failWith(WSAENOTSOCK);
  if (!argument) return failWith(WSAEFAULT);
  int fd = (int)s, v = 0;
  switch (command) {
  case FIONBIO_WS: {
    int flags = fcntl(fd, F_GETFL);
    // Changes only the non-blocking bit and keeps the descriptor's other status flags.
    if (flags < 0 || fcntl(fd, F_SETFL, *argument ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) != 0) return failErrno();
    return 0;
  }
  case FIONREAD_WS:
    if (ioctl(fd, FIONREAD, &v) != 0) return failErrno();
    *argument = (ULONG)v;
    return 0;
  case SIOCATMARK_WS:
    if (ioctl(fd, SIOCATMARK, &v) != 0) return failErrno();
    *argument = v != 0;
    return 0;
  default:
    return failWith(WSAEINVAL);
  }
}

// Handles only the switch for UDP reset reports; other codes are refused. The overlapped and
// completion arguments are not used.
int WSAIoctl(SOCKET s, DWORD code, void *in, DWORD inLength, void *out, DWORD outLength, DWORD *returned,
             void *overlapped, void *completion) {
  if (code != SIO_UDP_CONNRESET) {
    if (!known(s)) return failWith(WSAENOTSOCK);
    return failWith(WSAEOPNOTSUPP);
  }
  if (!in || inLength < 4) return failWith(WSAEFAULT);
  SocketRecord *r = lockRecord(s);
  if (!r) return SOCKET_ERROR;
  // Read by receive and by recordReadiness, so it affects both the calls and the events.
  r->reportUdpReset = intValue((const char *)in, 4) != 0;
  unlock();
  if (returned) *returned = 0;
  return 0;
}

// Events.

static void destroyEvent(HostObject *object) {
  SocketEvent *e = (SocketEvent *)object;
  close(e->signalFd);
  close(e->rescanFd);
  free(e);
}

// Null with the last error set when the handle is not one of these events.
static SocketEvent *eventOf(WSAEVENT event) {
  SocketEvent *e = (SocketEvent *)hostObjectOf(event, hostKindSocketEvent);
  if (!e) WSASetLastError(WSA_INVALID_HANDLE);
  return e;
}

WSAEVENT WSACreateEvent() {
  SocketEvent *e = (SocketEvent *)calloc(1, sizeof *e);
  if (!e) {
    WSASetLastError(WSAENOBUFS);
    return nullptr;
  }
  e->signalFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  e->rescanFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (e->signalFd < 0 || e->rescanFd < 0) {
    // The error is taken first, before the closes below can change errno.
    failErrno();
    if (e->signalFd >= 0) close(e->signalFd);
    if (e->rescanFd >= 0) close(e->rescanFd);
    free(e);
    return nullptr;
  }
  hostObjectInit(e, hostKindSocketEvent, 1, destroyEvent);
  return e;
}

BOOL WSACloseEvent(WSAEVENT event) {
  SocketEvent *e = eventOf(event);
  if (!e) return FALSE;
  pthread_mutex_lock(&socketLock);
  // Every record drops its pointer before the event is released, so none is left pointing at freed
  // memory. Sockets without an event are skipped by waits.
  for (int fd = 0; fd < recordCapacity; fd++)
    if (records[fd] && records[fd]->event == e) records[fd]->event = nullptr;
  unlock();
  hostObjectRelease(e);
  return TRUE;
}

BOOL WSASetEvent(WSAEVENT event) {
  SocketEvent *e = eventOf(event);
  if (!e) return FALSE;
  bump(e->signalFd);
  return TRUE;
}

// A wait does not reset an event; only this call and WSAEnumNetworkEvents do.
BOOL WSAResetEvent(WSAEVENT event) {
  SocketEvent *e = eventOf(event);
  if (!e) return FALSE;
  drain(e->signalFd);
  return TRUE;
}

// A look with zero timeout that does not consume the counter, so an event stays set after it was
// seen.
static bool readable(int fd) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// What poll should watch for the events still enabled.
static short pollMask(const SocketRecord *r) {
  long want = r->selected & r->enabled;
  // Zero keeps the socket out of the poll list altogether. An empty mask would not do, as poll
  // reports errors and hang-ups even when they were not asked for.
  if (r->quiet || !want) return 0;
  short mask = 0;
  if (r->type != SOCK_STREAM_WS) {
    if (want & FD_READ) mask |= POLLIN;
    if (want & FD_WRITE) mask |= POLLOUT;
    return mask;
  }
  switch (r->state) {
  case StateListening:
    return want & FD_ACCEPT ? POLLIN : 0;
  case StateConnecting:
    // The system shows the end of a connect, good or bad, as writability.
    return want & (FD_CONNECT | FD_WRITE) ? POLLOUT : 0;
  case StateConnected:
    // Data waiting to be received holds back both read and close.
    if ((want & (FD_READ | FD_CLOSE)) && (!(r->selected & FD_READ) || (r->enabled & FD_READ))) mask |= POLLIN | POLLRDHUP;
    if (want & FD_OOB) mask |= POLLPRI;
    if (want & FD_WRITE) mask |= POLLOUT;
    return mask;
  default:
    // A stream that is neither listening nor connecting would report a hang-up at once, so it is
    // left out.
    return 0;
  }
}

// Reading SO_ERROR also clears it, so the error can be fetched only once. Zero is answered too
// when the query itself fails.
static int pendingError(int fd) {
  int v = 0;
  socklen_t n = sizeof v;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &v, &n) == 0 ? v : 0;
}

// Records what poll reported for a socket; the lock is held.
static void recordReadiness(SocketRecord *r, short revents) {
  long got = 0;
  int errors[FD_MAX_EVENTS] = {0};
  if (r->type != SOCK_STREAM_WS) {
    if (revents & POLLIN) got |= FD_READ;
    if (revents & POLLOUT) got |= FD_WRITE;
    if (revents & POLLERR) {
      // When resets are wanted, the error counts as something to read and the next receive returns
      // it. Otherwise fetching the pending error removes it from the socket.
      if (r->reportUdpReset) got |= FD_READ;
      else pendingError(r->fd);
    }
  } else if (r->state == StateListening) {
    if (revents & POLLIN) got |= FD_ACCEPT;
  } else if (r->state == StateConnecting) {
    if (revents & (POLLOUT | POLLERR | POLLHUP)) {
      // Writability alone does not say that the connect succeeded; the pending error does.
      int error = pendingError(r->fd);
      got |= FD_CONNECT;
      if (error) {
        errors[FD_CONNECT_BIT] = (int)hostWsaErrorFromErrno(error);
        r->state = StateFresh;
      } else {
        r->state = StateConnected;
        // A new connection can be written to at once, so both events are reported together.
        got |= FD_WRITE;
      }
    }
  } else if (r->state == StateConnected) {
    if (revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) {
      char c;
      // Poll flags alone do not separate data from a close, so one byte is peeked without taking
      // it: a byte means read, zero an orderly close, and a real error a close with its code. With
      // data still queued, the close waits until the data has been received.
      ssize_t n = ::recv(r->fd, (void *)&c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n > 0) {
        got |= FD_READ;
      } else if (n == 0) {
        got |= FD_CLOSE;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        got |= FD_CLOSE;
        errors[FD_CLOSE_BIT] = (int)hostWsaErrorFromErrno(errno);
      }
    }
    if (revents & POLLPRI) got |= FD_OOB;
    if (revents & POLLOUT) got |= FD_WRITE;
  }
  // Drops what was not selected or was already reported and not enabled again.
  got &= r->selected & r->enabled;
  if (!got) {
    // Poll would return at once for the same condition again and the wait would spin, so the
    // socket sits out until reenable or a new selection.
    r->quiet = true;
    return;
  }
  // Only the new events' errors are stored, so those of events recorded earlier survive.
  for (int i = 0; i < FD_MAX_EVENTS; i++)
    if (got & (1L << i)) r->errors[i] = errors[i];
  r->recorded |= got;
  // One report per event: after FD_READ is recorded, more arriving data gives no new report until
  // a receive enables it.
  r->enabled &= ~got;
  if (r->event) bump(r->event->signalFd);
}

// Zero events cancel the selection, and the event handle is then not looked at. A new call
// replaces the old selection and clears what had been recorded.
int WSAEventSelect(SOCKET s, WSAEVENT event, long networkEvents) {
  SocketEvent *e = nullptr;
  if (networkEvents && !(e = eventOf(event))) return SOCKET_ERROR;
  int flags = fcntl((int)s, F_GETFL);
  SocketRecord *r = lockRecord(s);
  if (!r) return SOCKET_ERROR;
  // Selecting makes the socket non-blocking, and cancelling leaves it so.
  if (flags >= 0) fcntl(r->fd, F_SETFL, flags | O_NONBLOCK);
  // Waiters on the former event must stop polling this socket.
  if (r->event && r->event != e) bump(r->event->rescanFd);
  r->event = networkEvents ? e : nullptr;
  r->selected = networkEvents & FD_ALL_EVENTS;
  // Conditions that already hold, such as waiting data, are reported again under the new
  // selection.
  r->enabled = FD_ALL_EVENTS;
  r->recorded = 0;
  r->quiet = false;
  memset(r->errors, 0, sizeof r->errors);
  if (e) bump(e->rescanFd);
  unlock();
  return 0;
}

int WSAEnumNetworkEvents(SOCKET s, WSAEVENT event, WSANETWORKEVENTS *events) {
  if (!events) return failWith(WSAEFAULT);
  SocketEvent *e = nullptr;
  if (event && !(e = eventOf(event))) return SOCKET_ERROR;
  SocketRecord *r = lockRecord(s);
  if (!r) return SOCKET_ERROR;
  // What happened since the last wait is recorded first.
  short mask = pollMask(r);
  if (mask) {
    pollfd p = {r->fd, mask, 0};
    if (poll(&p, 1, 0) == 1) recordReadiness(r, p.revents);
  }
  events->lNetworkEvents = r->recorded;
  memcpy(events->iErrorCode, r->errors, sizeof r->errors);
  // Each recorded event is handed out once; the errors go with it.
  r->recorded = 0;
  memset(r->errors, 0, sizeof r->errors);
  // Drained after the recording above, which may have set the event itself, and under the lock, so
  // a report from another thread is not wiped unread. Without an event argument it stays set.
  if (e) drain(e->signalFd);
  unlock();
  return 0;
}

// The monotonic clock keeps a change of the system time from stretching or cutting a wait.
static int64_t nowMilliseconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Works in rounds: look for a set event, build a poll list, sleep, record what the sockets report,
// and look again. Sockets never answer the wait directly; recording sets their event, and the next
// round finds it. The alertable argument is not used.
DWORD WSAWaitForMultipleEvents(DWORD count, const WSAEVENT *events, BOOL waitAll, DWORD milliseconds,
                               BOOL alertable) {
  // Waiting for all events together is refused as an invalid parameter.
  if (count == 0 || count > WSA_MAXIMUM_WAIT_EVENTS || !events || waitAll) {
    WSASetLastError(WSA_INVALID_PARAMETER);
    return WSA_WAIT_FAILED;
  }
  SocketEvent *e[WSA_MAXIMUM_WAIT_EVENTS];
  for (DWORD i = 0; i < count; i++)
    if (!(e[i] = eventOf(events[i]))) return WSA_WAIT_FAILED;
  // An absolute time, so rounds that wake without a result do not lengthen the wait; -1 stands for
  // no limit.
  int64_t deadline = milliseconds == WSA_INFINITE ? -1 : nowMilliseconds() + milliseconds;
  pollfd *fds = nullptr;
  uint32_t *ids = nullptr;
  int capacity = 0;
  DWORD answer = WSA_WAIT_TIMEOUT;
  for (;;) {
    // The lowest set index wins, and the event is left set for the caller to reset.
    for (DWORD i = 0; i < count; i++)
      if (readable(e[i]->signalFd)) {
        answer = WSA_WAIT_EVENT_0 + i;
        goto done;
      }
    pthread_mutex_lock(&socketLock);
    // Two entries for each event and at most one for each table slot. It is checked every round
    // because the table can grow while the lock is free.
    int needed = 2 * (int)count + recordCapacity;
    if (needed > capacity) {
      pollfd *f = (pollfd *)realloc(fds, (size_t)needed * sizeof *fds);
      uint32_t *d = f ? (uint32_t *)realloc(ids, (size_t)needed * sizeof *ids) : nullptr;
      // Each block that was moved is stored at once, so the cleanup frees the live pointer even if
      // the other allocation failed.
      if (f) fds = f;
      if (d) ids = d;
      if (!f || !d) {
        unlock();
        WSASetLastError(WSAENOBUFS);
        answer = WSA_WAIT_FAILED;
        goto done;
      }
      capacity = needed;
    }
    int n = 0;
    for (DWORD i = 0; i < count; i++) {
      // Event i takes entries 2i and 2i+1. With two events, 0 and 2 are the events themselves, 1
      // and 3 their rescan descriptors, and sockets start at 4.
      fds[n++] = {e[i]->signalFd, POLLIN, 0};
      fds[n++] = {e[i]->rescanFd, POLLIN, 0};
    }
    int eventFds = n;
    for (int fd = 0; fd < recordCapacity; fd++) {
      SocketRecord *r = records[fd];
      if (!r || !r->event) continue;
      bool mine = false;
      for (DWORD i = 0; i < count && !mine; i++) mine = r->event == e[i];
      short mask = mine ? pollMask(r) : 0;
      if (!mask) continue;
      // Stored at the same index as its poll entry, for the check after the sleep.
      ids[n] = r->id;
      fds[n++] = {fd, mask, 0};
    }
    // Released before the sleep. A selection that changes from here on bumps a rescan descriptor
    // already in the list, so the poll wakes.
    unlock();
    int timeout = -1;
    if (deadline >= 0) {
      int64_t left = deadline - nowMilliseconds();
      timeout = left > 0 ? (int)left : 0;
    }
    int ready = poll(fds, (nfds_t)n, timeout);
    // An interrupted poll is no failure; the loop goes round with the time that is left.
    if (ready < 0 && errno != EINTR) {
      failErrno();
      answer = WSA_WAIT_FAILED;
      goto done;
    }
    // The events get a last look, since one may have been set just as the time ran out.
    if (ready == 0 && deadline >= 0 && nowMilliseconds() >= deadline) {
      for (DWORD i = 0; i < count; i++)
        if (readable(e[i]->signalFd)) answer = answer == WSA_WAIT_TIMEOUT ? WSA_WAIT_EVENT_0 + i : answer;
      goto done;
    }
    if (ready <= 0) continue;
    // Rescan entries have odd indexes. Left undrained, they would make the next poll return at
    // once.
    for (int k = 1; k < eventFds; k += 2)
      if (fds[k].revents & POLLIN) drain(fds[k].fd);
    pthread_mutex_lock(&socketLock);
    for (int k = eventFds; k < n; k++) {
      SocketRecord *r = recordOf((SOCKET)fds[k].fd);
      // The descriptor may have been closed and given to a new socket during the sleep. The id
      // must match, or the old socket's result would be recorded for the new one.
      if (fds[k].revents && r && r->id == ids[k]) recordReadiness(r, fds[k].revents);
    }
    unlock();
  }
done:
  // Both are null if the wait ended before the first list was built, which free accepts.
  free(fds);
  free(ids);
  return answer;
}

// Lookups: the answers live per thread until the thread's next lookup.
struct LookupAnswers {
  hostent host;
  char hostName[256];
  char *hostAliases[1];
  char *hostAddresses[2];
  char hostAddress[4];
  servent service;
  char serviceName[64];
  char serviceProtocol[16];
  char *serviceAliases[1];
  protoent protocol;
  char protocolName[64];
  char *protocolAliases[1];
};
static thread_local LookupAnswers answers;

// The caller has already put the name into the thread's answers. The alias list is empty and the
// address list holds one entry, both ended by null.
static hostent *hostAnswer(const uint8_t address[4]) {
  LookupAnswers &a = answers;
  memcpy(a.hostAddress, address, 4);
  a.hostAliases[0] = nullptr;
  a.hostAddresses[0] = a.hostAddress;
  a.hostAddresses[1] = nullptr;
  a.host = {a.hostName, a.hostAliases, AF_INET_WS, 4, a.hostAddresses};
  return &a.host;
}

hostent *gethostbyname(const char *name) {
  if (!name) {
    WSASetLastError(WSAEFAULT);
    return nullptr;
  }
  uint8_t address[4];
  // A nonzero result is stored as the last error without translation.
  int error = hostOsHostAddress(name, address, answers.hostName, sizeof answers.hostName);
  if (error) {
    WSASetLastError(error);
    return nullptr;
  }
  return hostAnswer(address);
}

hostent *gethostbyaddr(const char *address, int length, int type) {
  if (!address) {
    WSASetLastError(WSAEFAULT);
    return nullptr;
  }
  // Only four-byte IPv4 addresses can be looked up.
  if (type != AF_INET_WS || length != 4) {
    WSASetLastError(WSAEAFNOSUPPORT);
    return nullptr;
  }
  int error = hostOsHostName((const uint8_t *)address, answers.hostName, sizeof answers.hostName);
  if (error) {
    WSASetLastError(error);
    return nullptr;
  }
  return hostAnswer((const uint8_t *)address);
}

static servent *serviceAnswer(uint16_t port) {
  LookupAnswers &a = answers;
  a.serviceAliases[0] = nullptr;
  // The port keeps its 16 bits in a signed field: 50000 reads as -15536 until it is cast back to
  // unsigned.
  a.service = {a.serviceName, a.serviceAliases, (short)port, a.serviceProtocol};
  return &a.service;
}

servent *getservbyname(const char *name, const char *protocol) {
  if (!name) {
    WSASetLastError(WSAEFAULT);
    return nullptr;
  }
  uint16_t port;
  int error = hostOsServiceByName(name, protocol, &port, answers.serviceProtocol, sizeof answers.serviceProtocol);
  if (error) {
    WSASetLastError(error);
    return nullptr;
  }
  // The answer repeats the name as asked, cut to 63 characters when longer.
  snprintf(answers.serviceName, sizeof answers.serviceName, "%s", name);
  return serviceAnswer(port);
}

servent *getservbyport(int port, const char *protocol) {
  int error = hostOsServiceByPort((uint16_t)port, protocol, answers.serviceName, sizeof answers.serviceName,
                                  answers.serviceProtocol, sizeof answers.serviceProtocol);
  if (error) {
    WSASetLastError(error);
    return nullptr;
  }
  return serviceAnswer((uint16_t)port);
}

static protoent *protocolAnswer(int number) {
  LookupAnswers &a = answers;
  a.protocolAliases[0] = nullptr;
  a.protocol = {a.protocolName, a.protocolAliases, (short)number};
  return &a.protocol;
}

protoent *getprotobyname(const char *name) {
  if (!name) {
    WSASetLastError(WSAEFAULT);
    return nullptr;
  }
  int number;
  int error = hostOsProtocolByName(name, &number, answers.protocolName, sizeof answers.protocolName);
  if (error) {
    WSASetLastError(error);
    return nullptr;
  }
  return protocolAnswer(number);
}

protoent *getprotobynumber(int number) {
  int error = hostOsProtocolByNumber(number, answers.protocolName, sizeof answers.protocolName);
  if (error) {
    WSASetLastError(error);
    return nullptr;
  }
  return protocolAnswer(number);
}

int gethostname(char *name, int length) {
  char buffer[256];
  if (!name || length <= 0) return failWith(WSAEFAULT);
  if (::gethostname(buffer, sizeof buffer) != 0) return failErrno();
  // A name that was cut to fit may come back without its terminator.
  buffer[sizeof buffer - 1] = 0;
  // The terminator needs room too: a four-letter name is refused for length 4 and fits length 5.
  if ((int)strlen(buffer) >= length) return failWith(WSAEFAULT);
  strcpy(name, buffer);
  return 0;
}
