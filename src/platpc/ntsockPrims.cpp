// The socket primitives.  The receiver is a socket channel unless stated:
// slot 0 the outcome (nil, or an error number), slot 1 the handle object.
// A Winsock failure puts its error number in slot 0 and fails with the
// operating-system error carrying it.
#include "ntsock.h"
#include <cstring>
#include "exExit.h"
#include "exPrimUtil.h"
#include "mmAllocate.h"
#include "mmRemember.h"
#include "mmSysOop.h"
#include "ntsem.h"
#include "ntsockTrace.h"
#include "tPrim.h"
#include "vmPrimitive.h"
#include "mmIndexed.h"

// Implements numbered primitives that wrap Winsock calls. A primitive finds its IoDescriptor
// through the channel's handle object, checks its arguments, calls Winsock and normally leaves
// through succeed or a fail helper that writes slot 0. primSockInit has to run first, since it
// starts Winsock and registers the address class. Sockets are opened non-blocking, so waiting
// happens outside these calls: primAttachSemaphore puts a Semaphore in the descriptor's table slot
// and reads the readable, writable and closed flags, while accept, receive and a blocked send
// clear theirs.
int32_t socketAddressClassIndex = -1;

enum { OutcomeSlot = 0, HandleSlot = 1 };
enum { PrimErrVersion = 10 };
// Slot 0 values of the socket primitives' own failures.
enum : int32_t { SockBadArgument = -5, SockNoMemory = -2, SockClosed = 9 };

static bool isChannelShaped(oop channel) {
  return isPointerOop(channel) && hasPointers(headerOf(channel)) && slotCount(headerOf(channel)) > HandleSlot;
}

// An object of the wrong shape is skipped silently, so the failure helpers can be called with a
// receiver that has just been rejected.
static void setOutcome(oop channel, oop outcome) {
  if (isChannelShaped(channel)) storeSlot(channel, OutcomeSlot, outcome);
}

static uint32_t fail(int element, uint32_t nArgs) { return primFailCode(primitiveError(element), nArgs); }

static uint32_t failWith(oop channel, int32_t number, int element, uint32_t nArgs) {
  setOutcome(channel, smallIntegerOop(number));
  return fail(element, nArgs);
}

// The error is passed in rather than read here, so a caller can save it before its cleanup calls
// disturb Winsock's last error.
static uint32_t failOs(oop channel, uint32_t error, uint32_t nArgs) {
  setOutcome(channel, smallIntegerOop((int32_t)error));
  return primFailCode(errorWithArgument(primitiveError(PrimErrOsError), smallIntegerOop((int32_t)error)), nArgs);
}

static uint32_t failWinsock(oop channel, uint32_t nArgs) { return failOs(channel, (uint32_t)WSAGetLastError(), nArgs); }

static uint32_t succeed(oop channel, oop result) {
  setOutcome(channel, nilObject());
  return result;
}

// Answers null for a wrong shape, for a handle without a descriptor and for a descriptor of
// another kind, so one null test covers the receiver check.
static IoDescriptor *socketOf(oop channel) {
  if (!isChannelShaped(channel)) return nullptr;
  IoDescriptor *d = ntIoDescriptorOf(slotsOf(headerOf(channel))[HandleSlot]);
  return d && d->kind == IoKindSocket ? d : nullptr;
}


// An index of 0 or below means not registered yet. In that case, or when the registered entry is
// nil, addresses are made as plain ByteArrays.
static oop addressClass() {
  if (socketAddressClassIndex > 0 && (uint32_t)socketAddressClassIndex < sysOopSize()) {
    oop c = sysOops[socketAddressClassIndex];
    if (c != nilObject()) return c;
  }
  return sysOops[SysOopByteArrayClass];
}

static bool isIoHandle(oop channel) {
  return ioHandleClassIndex > 0 && isPointerOop(channel) && isKindOf(channel, sysOops[ioHandleClassIndex]);
}

static void stopSockets(bool) { ntSocketShutdownAll(); }

static uint32_t primSockInit(oop receiver, oop classes) {
  ntSocketTrace(SocketTraceCalls, "\nsockInit");
  if (!isPointerOop(classes) || classOf(classes) != sysOops[SysOopArrayClass] || slotCount(headerOf(classes)) < 1)
    return fail(PrimErrBadArgument, 1);
  // An index is allocated only while none is held; a later call keeps it and just replaces the
  // class stored there.
  if (socketAddressClassIndex < 1 && (socketAddressClassIndex = sysOopAllocateIndex()) < 1) return fail(PrimErrGeneric, 1);
  sysOopAtPut(slotsOf(headerOf(classes))[0], (uint32_t)socketAddressClassIndex);
  WSADATA data;
  // 0x0002 asks for version 2.0: the low byte is the major number, the high byte the minor.
  // WSAStartup returns its error directly, so WSAGetLastError is not used here.
  int error = WSAStartup(0x0002, &data);
  if (error) {
    ntSocketShutdownAll();
    return primFailCode(errorWithArgument(primitiveError(PrimErrOsError), smallIntegerOop(error)), 1);
  }
  if ((data.wVersion & 0xFF) < 2) {
    ntSocketShutdownAll();
    return fail(PrimErrVersion, 1);
  }
  winsockStarted = true;
  return receiver;
}

// Shared by both open primitives. A channel of 0 stands for the form without one and skips the
// handle class check; nArgs must equal the argument count under which the calling primitive is
// registered. Once the socket exists, each failure path closes it. The new handle object is the
// result, and this function does not itself put it in slot 1.
static uint32_t openSocket(oop domain, oop type, oop protocol, oop channel, uint32_t nArgs) {
  if (channel && !isIoHandle(channel)) return fail(PrimErrBadArgument, nArgs);
  if (!isSmallInteger(domain) || !isSmallInteger(type) || !isSmallInteger(protocol))
    return failWith(channel, IoErrorBadArgument, PrimErrBadArgument, nArgs);
  SOCKET s = socket(smallIntegerValue(domain), smallIntegerValue(type), smallIntegerValue(protocol));
  if (s == INVALID_SOCKET) return failWinsock(channel, nArgs);
  ULONG on = 1;
  DWORD off = 0, returned;
  // Non-blocking mode keeps later calls from holding up the calling thread. For datagram sockets
  // the second call turns off connection-reset reporting, since Windows would otherwise let a
  // port-unreachable reply to an earlier send fail a later receive.
  if (ioctlsocket(s, FIONBIO_WS, &on) != 0 ||
      (smallIntegerValue(type) == SOCK_DGRAM_WS &&
       WSAIoctl(s, SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &returned, nullptr, nullptr) != 0)) {
    // Saved first, because closesocket may change the last error.
    uint32_t error = (uint32_t)WSAGetLastError();
    closesocket(s);
    return failOs(channel, error, nArgs);
  }
  uint32_t error;
  IoDescriptor *d = ntSocketNewDescriptor(&error);
  if (!d) {
    closesocket(s);
    return failWith(channel, (int32_t)error, PrimErrNoHostMemory, nArgs);
  }
  d->handle = s;
  oop handle = ntIoNewHandleObject(d);
  oop watchError = handle ? ntSocketAddToGroup(channel, d) : 0;
  if (!handle || watchError) {
    ntSocketFreeDescriptor(d);
    closesocket(s);
    if (!handle) return failWith(channel, IoErrorNoMemory, PrimErrNoMemory, nArgs);
    return primFailCode(watchError, nArgs);
  }
  return succeed(channel, handle);
}

static uint32_t primSockOpen(oop receiver, oop domain, oop type, oop protocol, oop channel) {
  ntSocketTrace(SocketTraceCalls, "\nsockOpen");
  return openSocket(domain, type, protocol, channel, 4);
}

static uint32_t primSockOpenBare(oop receiver, oop domain, oop type, oop protocol) {
  ntSocketTrace(SocketTraceCalls, "\nsockOpen");
  return openSocket(domain, type, protocol, 0, 3);
}

static uint32_t primSockAccept(oop channel) {
  ntSocketTrace(SocketTraceCalls, "\nsockAccept");
  IoDescriptor *d = socketOf(channel);
  if (!d) return failWith(channel, IoErrorBadArgument, PrimErrBadValue, 0);
  uint8_t address[16];
  int n = sizeof address;
  SOCKET s = accept(d->handle, (sockaddr *)address, &n);
  d->readable = 0;
  if (s == INVALID_SOCKET) return failWinsock(channel, 0);
  uint32_t error;
  IoDescriptor *peer = ntSocketNewDescriptor(&error);
  // The allocations below form a chain, each tried only if the one before it succeeded. A zero
  // answer therefore covers a failure of any of them, and one cleanup branch serves all; peer is
  // tested there because it may itself be the null one.
  oop handle = 0, peerAddress = 0, answer = 0;
  if (peer) {
    peer->handle = s;
    handle = ntIoNewHandleObject(peer);
  }
  if (handle) peerAddress = instantiateClassSize(addressClass(), n);
  if (peerAddress) answer = instantiateClassSize(sysOops[SysOopArrayClass], 2);
  if (!answer) {
    if (peer) ntSocketFreeDescriptor(peer);
    closesocket(s);
    return failWith(channel, SockNoMemory, PrimErrNoMemory, 0);
  }
  memcpy(bytesOf(headerOf(peerAddress)), address, (size_t)n);
  oop watchError = ntSocketAddToGroup(channel, peer);
  if (watchError) {
    ntSocketFreeDescriptor(peer);
    closesocket(s);
    return primFailCode(watchError, 0);
  }
  storeSlot(answer, 0, handle);
  storeSlot(answer, 1, peerAddress);
  return succeed(channel, answer);
}

static uint32_t primSockBind(oop channel, oop address) {
  ntSocketTrace(SocketTraceCalls, "\nsockBind");
  IoDescriptor *d = socketOf(channel);
  if (!d) return failWith(channel, IoErrorBadArgument, PrimErrBadValue, 1);
  if (!isByteObject(address)) return failWith(channel, SockBadArgument, PrimErrBadArgument, 1);
  if (bind(d->handle, (const sockaddr *)bytesOf(headerOf(address)), (int)byteSize(headerOf(address))) != 0)
    return failWinsock(channel, 1);
  // The watcher looks again: a bound socket may now report events.
  if (d->event) WSASetEvent((WSAEVENT)(uintptr_t)d->event);
  return succeed(channel, channel);
}

static uint32_t primSockListen(oop channel, oop backlog) {
  ntSocketTrace(SocketTraceCalls, "\nsockListen");
  IoDescriptor *d = socketOf(channel);
  if (!d) return failWith(channel, IoErrorBadArgument, PrimErrBadValue, 1);
  if (!isSmallInteger(backlog)) return failWith(channel, SockBadArgument, PrimErrBadArgument, 1);
  if (listen(d->handle, smallIntegerValue(backlog)) != 0) return failWinsock(channel, 1);
  return succeed(channel, channel);
}

static uint32_t primSockConnect(oop channel, oop address) {
  ntSocketTrace(SocketTraceCalls, "\nsockConnect");
  IoDescriptor *d = socketOf(channel);
  if (!d) return failWith(channel, IoErrorBadArgument, PrimErrBadValue, 1);
  if (!isByteObject(address)) return failWith(channel, SockBadArgument, PrimErrBadArgument, 1);
  // The address is always offered as 16 bytes; a shorter object is padded
  // with zeros rather than read past its end.
  uint8_t bytes[16] = {0};
  uint32_t size = byteSize(headerOf(address));
  // An 8-byte object gives its 8 bytes and 8 zeros; a 28-byte object gives only its first 16.
  memcpy(bytes, bytesOf(headerOf(address)), size < 16 ? size : 16);
  // On a non-blocking stream socket connect normally reports WSAEWOULDBLOCK (10035) while the
  // connection is still being made. A connection under way thus comes back as a failure, with
  // 10035 in slot 0 to tell it apart.
  if (connect(d->handle, (const sockaddr *)bytes, 16) != 0) return failWinsock(channel, 1);
  return succeed(channel, channel);
}

// Buffer, 1-based start and count within it.
static bool range(oop buffer, oop start, oop count, char **at, int *n) {
  if (!isByteObject(buffer) || !isSmallInteger(start) || !isSmallInteger(count)) return false;
  int64_t s = smallIntegerValue(start), c = smallIntegerValue(count);
  // With a 10-byte buffer, start 4 and count 7 give 3 + 7 = 10 and pass, while count 8 gives 11
  // and is refused. Start 11 with count 0 also passes, as an empty range at the end. The 64-bit
  // sum cannot overflow.
  if (s < 1 || c < 0 || s - 1 + c > (int64_t)byteSize(headerOf(buffer))) return false;
  *at = (char *)bytesOf(headerOf(buffer)) + (s - 1);
  *n = (int)c;
  return true;
}

static uint32_t primSockRecvfrom(oop channel, oop address, oop buffer, oop start, oop count, oop flags) {
  ntSocketTrace(SocketTraceCalls, "\nsockRecvfrom");
  IoDescriptor *d = socketOf(channel);
  if (!d) return failWith(channel, IoErrorBadArgument, PrimErrBadValue, 5);
  char *at;
  int n;
  if (!isByteObject(address) || !range(buffer, start, count, &at, &n) || !isSmallInteger(flags))
    return failWith(channel, SockBadArgument, PrimErrBadArgument, 5);
  int offered = (int)byteSize(headerOf(address)), length = offered;
  // Cleared before the call, so that a readiness report arriving while it runs is not wiped out.
  d->readable = 0;
  int got = recvfrom(d->handle, at, n, smallIntegerValue(flags), (sockaddr *)bytesOf(headerOf(address)), &length);
  if (got == SOCKET_ERROR) return failWinsock(channel, 5);
  // Old bytes must not remain behind a shorter address: with 28 offered and 16 written, the last
  // 12 become zero.
  if (length < offered) memset(bytesOf(headerOf(address)) + length, 0, (size_t)(offered - length));
  return primSetResultAndPoll(succeed(channel, smallIntegerOop(got)));
}

static uint32_t primSockSendto(oop channel, oop address, oop buffer, oop start, oop count, oop flags) {
  ntSocketTrace(SocketTraceCalls, "\nsockSendto");
  IoDescriptor *d = socketOf(channel);
  if (!d) return failWith(channel, IoErrorBadArgument, PrimErrBadValue, 5);
  char *at;
  int n;
  if (!isByteObject(address) || !range(buffer, start, count, &at, &n) || !isSmallInteger(flags))
    return failWith(channel, SockBadArgument, PrimErrBadArgument, 5);
  int sent = sendto(d->handle, at, n, smallIntegerValue(flags), (const sockaddr *)bytesOf(headerOf(address)),
                    (int)byteSize(headerOf(address)));
  if (sent == SOCKET_ERROR) {
    // Only a send that would block makes the write side unready; primAttachSemaphore then leaves
    // the Semaphore in its slot instead of signalling at once. failWinsock can read the error
    // again, since WSAGetLastError does not clear it.
    if (WSAGetLastError() == (int)WSAEWOULDBLOCK) d->writable = 0;
    return failWinsock(channel, 5);
  }
  return primSetResultAndPoll(succeed(channel, smallIntegerOop(sent)));
}

static uint32_t primSockShutdown(oop channel, oop how) {
  ntSocketTrace(SocketTraceCalls, "\nsockShutdown");
  IoDescriptor *d = socketOf(channel);
  if (!d) return failWith(channel, IoErrorBadArgument, PrimErrBadValue, 1);
  if (!isSmallInteger(how)) return failWith(channel, SockBadArgument, PrimErrBadArgument, 1);
  if (shutdown(d->handle, smallIntegerValue(how)) != 0) return failWinsock(channel, 1);
  return succeed(channel, channel);
}

static uint32_t primSockClose(oop channel) {
  ntSocketTrace(SocketTraceCalls, "\nsockClose");
  IoDescriptor *d = socketOf(channel);
  if (!d) return failWith(channel, SockClosed, PrimErrBadValue, 0);
  // The order counts: watching ends while socket and descriptor still exist, and the descriptor is
  // freed after its handle has been used for closesocket. Last, the first 4 bytes of the handle
  // object are zeroed so that it does not go on holding its old value.
  ntSocketUnwatch(d);
  closesocket(d->handle);
  ntSocketFreeDescriptor(d);
  memset(bytesOf(headerOf(slotsOf(headerOf(channel))[HandleSlot])), 0, 4);
  return succeed(channel, channel);
}

static uint32_t primSockSetOptions(oop channel, oop level, oop option, oop value) {
  ntSocketTrace(SocketTraceCalls, "\nsockSetOptions");
  IoDescriptor *d = socketOf(channel);
  if (!d) return failWith(channel, IoErrorBadArgument, PrimErrBadValue, 3);
  if (!isSmallInteger(level) || !isSmallInteger(option)) return failWith(channel, SockBadArgument, PrimErrBadArgument, 3);
  const char *bytes = nullptr;
  int n = 0;
  // Declared outside the branch because bytes may point at it until setsockopt has run.
  int32_t word;
  // A SmallInteger is sent as a 4-byte integer, a byte array as its own bytes, and nil as a null
  // pointer with length 0; anything else is refused. Options that take a structure, such as
  // SO_LINGER, need the byte array form.
  if (isSmallInteger(value)) {
    word = smallIntegerValue(value);
    bytes = (const char *)&word;
    n = 4;
  } else if (isPointerOop(value) && value != nilObject() && classMatches(value, sysOops[SysOopByteArrayClass])) {
    bytes = (const char *)bytesOf(headerOf(value));
    n = (int)byteSize(headerOf(value));
  } else if (value != nilObject()) {
    return failWith(channel, SockBadArgument, PrimErrBadArgument, 3);
  }
  if (setsockopt(d->handle, smallIntegerValue(level), smallIntegerValue(option), bytes, n) != 0)
    return failWinsock(channel, 3);
  return succeed(channel, channel);
}

static uint32_t primSockGetOptions(oop channel, oop level, oop option) {
  ntSocketTrace(SocketTraceCalls, "\nsockGetOptions");
  IoDescriptor *d = socketOf(channel);
  if (!d) return failWith(channel, IoErrorBadArgument, PrimErrBadValue, 2);
  if (!isSmallInteger(level) || !isSmallInteger(option)) return failWith(channel, SockBadArgument, PrimErrBadArgument, 2);
  char buffer[256];
  int n = sizeof buffer;
  if (getsockopt(d->handle, smallIntegerValue(level), smallIntegerValue(option), buffer, &n) != 0)
    return failWinsock(channel, 2);
  // Made after the query, so its size is the length Winsock wrote: an int option gives a 4-byte
  // ByteArray.
  oop answer = instantiateClassSize(sysOops[SysOopByteArrayClass], n);
  if (!answer) return failWith(channel, SockNoMemory, PrimErrNoMemory, 2);
  memcpy(bytesOf(headerOf(answer)), buffer, (size_t)n);
  return succeed(channel, answer);
}

static uint32_t nameOf(oop channel, bool peer) {
  IoDescriptor *d = socketOf(channel);
  if (!d) return failWith(channel, peer ? SockClosed : (int32_t)IoErrorBadArgument, PrimErrBadValue, 0);
  oop address = instantiateClassSize(addressClass(), 16);
  if (!address) return failWith(channel, SockNoMemory, PrimErrNoMemory, 0);
  int n = 16;
  sockaddr *at = (sockaddr *)bytesOf(headerOf(address));
  if ((peer ? getpeername(d->handle, at, &n) : getsockname(d->handle, at, &n)) != 0) return failWinsock(channel, 0);
  return succeed(channel, address);
}

static uint32_t primSockGetName(oop channel) {
  ntSocketTrace(SocketTraceCalls, "\nsockGetName");
  return nameOf(channel, false);
}

static uint32_t primSockGetPeer(oop channel) {
  ntSocketTrace(SocketTraceCalls, "\nsockGetPeer");
  return nameOf(channel, true);
}

static uint32_t primSockAtMark(oop channel) {
  ntSocketTrace(SocketTraceCalls, "\nsockAtMark");
  IoDescriptor *d = socketOf(channel);
  if (!d) return failWith(channel, IoErrorBadArgument, PrimErrBadValue, 0);
  ULONG at = 0;
  if (ioctlsocket(d->handle, SIOCATMARK_WS, &at) != 0) return failWinsock(channel, 0);
  return succeed(channel, at ? trueObject() : falseObject());
}

// Attaches a Semaphore (or nil) to the read (false) or write (true) side.
static uint32_t primAttachSemaphore(oop channel, oop semaphore, oop direction) {
  ntSocketTrace(SocketTraceCalls, "\nsockSemaphore");
  bool writeSide = direction == trueObject();
  if ((!writeSide && direction != falseObject()) ||
      (semaphore != nilObject() && !isKindOf(semaphore, sysOops[SysOopSemaphoreClass])))
    return failWith(channel, IoErrorBadArgument, PrimErrBadArgument, 2);
  // socketOf is not used, because a descriptor of another kind is not an error here: it gets false
  // below, with nothing attached.
  IoDescriptor *d = isChannelShaped(channel) ? ntIoDescriptorOf(slotsOf(headerOf(channel))[HandleSlot]) : nullptr;
  if (!d) return failWith(channel, IoErrorBadArgument, PrimErrBadArgument, 2);
  setOutcome(channel, nilObject());
  if (d->kind != IoKindSocket) return falseObject();
  int32_t slot = writeSide ? d->writeSemaphore : d->readSemaphore;
  if (slot < 0) {
    ntSocketTrace(SocketTraceMarks, "!");
    return fail(PrimErrNoMemory, 2);
  }
  // The Semaphore is stored before the flags are read. Readiness that came earlier is seen by the
  // test below, and readiness that comes later finds the Semaphore already in place.
  if (semaphore == nilObject()) ntSemClear(slot);
  else ntSemStore(semaphore, slot);
  // closed belongs to the read side alone, as the conditional takes everything after the colon.
  // With readable 0 and closed 1 the read side answers true; the write side looks at writable
  // only.
  if (!(writeSide ? d->writable : d->readable || d->closed)) {
    ntSocketTrace(SocketTraceMarks, "F");
    return falseObject();
  }
  // ntSemSignal empties the slot after signalling, so the attachment is used up and the next wait
  // needs another.
  if (semaphore != nilObject()) ntSemSignal(slot);
  ntSocketTrace(SocketTraceMarks, "P");
  return trueObject();
}

// The last argument of tPrimDefine leaves out the receiver and must agree with the nArgs that the
// function passes when it fails. 668 and 685 share one function.
void ntRegisterSocketPrimitives() {
  tPrimDefine(698, (const void *)primSockInit, 1);
  tPrimDefine(670, (const void *)primSockOpen, 4);
  tPrimDefine(686, (const void *)primSockOpenBare, 3);
  tPrimDefine(671, (const void *)primSockAccept, 0);
  tPrimDefine(672, (const void *)primSockBind, 1);
  tPrimDefine(673, (const void *)primSockListen, 1);
  tPrimDefine(674, (const void *)primSockConnect, 1);
  tPrimDefine(675, (const void *)primSockRecvfrom, 5);
  tPrimDefine(676, (const void *)primSockSendto, 5);
  tPrimDefine(677, (const void *)primSockShutdown, 1);
  tPrimDefine(678, (const void *)primSockClose, 0);
  tPrimDefine(630, (const void *)primSockSetOptions, 3);
  tPrimDefine(631, (const void *)primSockGetOptions, 2);
  tPrimDefine(632, (const void *)primSockGetName, 0);
  tPrimDefine(633, (const void *)primSockGetPeer, 0);
  tPrimDefine(634, (const void *)primSockAtMark, 0);
  tPrimDefine(668, (const void *)primAttachSemaphore, 2);
  tPrimDefine(685, (const void *)primAttachSemaphore, 2);
  ntRegisterSocketLookupPrimitives();
  exitStepInstall(ExitStepSockets, stopSockets);
}
