// Name and service lookup primitives (receiver: any object).
#include "ntsock.h"
#include <cstdio>
#include <cstring>
#include "exPrimUtil.h"
#include "mmAllocate.h"
#include "mmSysOop.h"
#include "tPrim.h"
#include "vmPrimitive.h"

// Answers lookups by calling Winsock and copying what it returns into new image objects or a
// SmallInteger. Names are first copied into C buffers, and addresses and ports travel as raw bytes
// in network order. The calls block the calling thread until Winsock answers.
enum { PrimErrNotFound = 10 };

static uint32_t fail(int element, uint32_t nArgs) { return primFailCode(primitiveError(element), nArgs); }

// Not found: element 10 when Winsock set no error, else the error.
static uint32_t notFound(uint32_t nArgs) {
  // Relies on the caller having set the error to 0 before its lookup; otherwise an older error
  // would be reported as this one.
  int error = WSAGetLastError();
  if (!error) return fail(PrimErrNotFound, nArgs);
  return primFailCode(errorWithArgument(primitiveError(PrimErrOsError), smallIntegerOop(error)), nArgs);
}

// Byte access is allowed only to objects without pointer slots; callers test the size themselves.
static bool isBytes(oop o) { return isPointerOop(o) && !hasPointers(headerOf(o)); }

static uint32_t answerBytes(const void *bytes, uint32_t n, uint32_t nArgs) {
  oop answer = instantiateClassSize(sysOops[SysOopByteArrayClass], (int32_t)n);
  if (!answer) return fail(PrimErrNoMemory, nArgs);
  // The source usually belongs to Winsock, which may reuse it at the next call, so the answer
  // needs its own copy.
  memcpy(bytesOf(headerOf(answer)), bytes, n);
  return answer;
}

static uint32_t answerString(const char *s, uint32_t nArgs) {
  oop answer = newStringFromBytes(s, (uint32_t)strlen(s));
  return answer ? answer : fail(PrimErrNoMemory, nArgs);
}

static uint32_t primHostNumber(oop receiver, oop name) {
  char buffer[260];
  // 259 characters and a terminator fill the 260 bytes.
  if (!copyStringToCBuffer(name, buffer, 259)) return fail(PrimErrBadArgument, 1);
  WSASetLastError(0);
  hostent *h = gethostbyname(buffer);
  // Only the first address of the list is answered; a host without one counts as not found.
  if (!h || !h->h_addr_list[0]) return notFound(1);
  return answerBytes(h->h_addr_list[0], (uint32_t)h->h_length, 1);
}

static uint32_t primProtocolNumber(oop receiver, oop name) {
  char buffer[260];
  if (!copyStringToCBuffer(name, buffer, 259)) return fail(PrimErrBadArgument, 1);
  WSASetLastError(0);
  protoent *p = getprotobyname(buffer);
  if (!p) return notFound(1);
  return smallIntegerOop(p->p_proto);
}

static uint32_t primServiceNumber(oop receiver, oop name) {
  char buffer[260];
  if (!copyStringToCBuffer(name, buffer, 259)) return fail(PrimErrBadArgument, 1);
  WSASetLastError(0);
  // A null protocol matches the service name under any protocol.
  servent *s = getservbyname(buffer, nullptr);
  if (!s) return notFound(1);
  // s_port is already in network order, so port 80 is answered as the bytes 0 and 80.
  return answerBytes(&s->s_port, 2, 1);
}

static uint32_t primHostName(oop receiver, oop address) {
  if (!isBytes(address) || byteSize(headerOf(address)) < 4) return fail(PrimErrBadArgument, 1);
  const uint8_t *a = bytesOf(headerOf(address));
  hostent *h = gethostbyaddr((const char *)a, 4, AF_INET_WS);
  // If the lookup fails for whatever reason, the address itself is answered as text, so an unknown
  // host is no primitive failure.
  if (h) return answerString(h->h_name, 1);
  char dotted[16];
  snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
  return answerString(dotted, 1);
}

static uint32_t primProtocolName(oop receiver, oop number) {
  if (!isSmallInteger(number)) return fail(PrimErrBadArgument, 1);
  WSASetLastError(0);
  protoent *p = getprotobynumber(smallIntegerValue(number));
  if (!p) return notFound(1);
  return answerString(p->p_name, 1);
}

static uint32_t primServiceName(oop receiver, oop port) {
  if (!isBytes(port) || byteSize(headerOf(port)) < 2) return fail(PrimErrBadArgument, 1);
  uint16_t networkOrder;
  // Copied without swapping, since getservbyport also expects network order: the bytes 0 and 80
  // ask for port 80.
  memcpy(&networkOrder, bytesOf(headerOf(port)), 2);
  WSASetLastError(0);
  servent *s = getservbyport(networkOrder, nullptr);
  if (!s) return notFound(1);
  return answerString(s->s_name, 1);
}

static uint32_t primGetHostname(oop receiver) {
  char buffer[260];
  if (gethostname(buffer, sizeof buffer) != 0)
    return primFailCode(errorWithArgument(primitiveError(PrimErrOsError), smallIntegerOop(WSAGetLastError())), 0);
  return answerString(buffer, 0);
}

void ntRegisterSocketLookupPrimitives() {
  // The last number counts the arguments without the receiver and must agree with the count each
  // primitive passes when it fails.
  tPrimDefine(640, (const void *)primHostNumber, 1);
  tPrimDefine(642, (const void *)primProtocolNumber, 1);
  tPrimDefine(643, (const void *)primServiceNumber, 1);
  tPrimDefine(645, (const void *)primHostName, 1);
  tPrimDefine(647, (const void *)primProtocolName, 1);
  tPrimDefine(648, (const void *)primServiceName, 1);
  tPrimDefine(649, (const void *)primGetHostname, 0);
}
