// The socket channel functions behind the read, write and control primitives.
#include "ntsock.h"
#include "ntsem.h"
#include "ntsockTrace.h"

// Supplies the functions a socket descriptor uses for input and output, each answering 1 with a
// result or 0 with the Winsock error. They lower the readiness flags that processEvents raises. A
// read lowers readable before recv, because recv lets Winsock report FD_READ again for data still
// waiting.
static int socketRead(IoDescriptor *d, void *buffer, uint32_t count, uint32_t *transferred, uint32_t *error) {
  d->readable = 0;
  int n = recv(d->handle, (char *)buffer, (int)count, 0);
  if (n == SOCKET_ERROR) {
    *error = (uint32_t)WSAGetLastError();
    ntSocketTrace(SocketTraceMarks, "\nrecv err: %d.\n", (int)*error);
    return 0;
  }
  ntSocketTrace(SocketTraceMarks, "\nreceived\n");
  *transferred = (uint32_t)n;
  return 1;
}

static int socketWrite(IoDescriptor *d, void *buffer, uint32_t count, uint32_t *transferred, uint32_t *error) {
  // The socket may take fewer bytes than asked, so callers must go by *transferred. After
  // WSAEWOULDBLOCK, a later FD_WRITE marks the descriptor writable again.
  int n = send(d->handle, (const char *)buffer, (int)count, 0);
  if (n == SOCKET_ERROR) {
    *error = (uint32_t)WSAGetLastError();
    if (*error == WSAEWOULDBLOCK) d->writable = 0;
    ntSocketTrace(SocketTraceMarks, "\nsend err: %d.\n", (int)*error);
    return 0;
  }
  ntSocketTrace(SocketTraceMarks, "\nsent\n");
  *transferred = (uint32_t)n;
  return 1;
}

// The number of bytes waiting.
static int socketControl(IoDescriptor *d, uint32_t *value, uint32_t *error) {
  ULONG waiting = 0;
  if (ioctlsocket(d->handle, FIONREAD_WS, &waiting) != 0) {
    *error = (uint32_t)WSAGetLastError();
    return 0;
  }
  *value = waiting;
  return 1;
}

bool ntSocketInitDescriptor(IoDescriptor *d, uint32_t *error) {
  d->kind = IoKindSocket;
  d->read = socketRead;
  d->write = socketWrite;
  d->control = socketControl;
  d->readSemaphore = ntSemAllocSlot();
  // The second slot is tried only when the first was obtained, so one test of writeSemaphore
  // covers both failures.
  d->writeSemaphore = d->readSemaphore < 0 ? -1 : ntSemAllocSlot();
  if (d->writeSemaphore < 0) {
    if (d->readSemaphore >= 0) ntSemFreeSlot(d->readSemaphore);
    d->readSemaphore = -1;
    *error = IoErrorNoMemory;
    return false;
  }
  return true;
}

IoDescriptor *ntSocketNewDescriptor(uint32_t *error) {
  // The descriptor is made as IoKindFile, and ntSocketInitDescriptor then changes its kind.
  IoDescriptor *d = ntIoNewDescriptor(IoKindFile, error);
  if (d && !ntSocketInitDescriptor(d, error)) {
    ntIoFreeDescriptor(d);
    return nullptr;
  }
  return d;
}

void ntSocketFreeDescriptor(IoDescriptor *d) {
  // A negative number means that no slot is held.
  if (d->readSemaphore >= 0) ntSemFreeSlot(d->readSemaphore);
  if (d->writeSemaphore >= 0) ntSemFreeSlot(d->writeSemaphore);
  ntIoFreeDescriptor(d);
}
