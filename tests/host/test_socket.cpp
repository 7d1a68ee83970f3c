// Winsock calls over loopback sockets: connections, errors as Winsock
// numbers, option translation, network-event recording and lookups.
#include <gtest/gtest.h>
#include <cstring>
#include "hostSocket.h"
#include "hostThread.h"

namespace {

// One expected translation: a Winsock level and option with the system numbers they must map to.
// The name only labels a failed check, since the loop would otherwise not show which row broke.
struct OptionCase {
  int level, option, systemLevel, systemOption;
  const char *name;
};
// The rows are pasted inside the braces, so the included text must consist of initializers in the
// field order of OptionCase and nothing else.
const OptionCase optionCases[] = {
#include "socket_options.inc"
};

TEST(HostSocket, LevelsAndOptionsTranslate) {
  for (const OptionCase &c : optionCases) {
    EXPECT_EQ(hostSocketLevel(c.level), c.systemLevel) << c.name;
    EXPECT_EQ(hostSocketOption(c.level, c.option), c.systemOption) << c.name;
  }
  // Unknown input yields -1 rather than passing through unchanged: first an unknown option under a
  // known level, then an unknown level.
  EXPECT_EQ(hostSocketOption(0xFFFF, 0x7777), -1);
  EXPECT_EQ(hostSocketLevel(0x1234), -1);
  // Python's socket.AF_INET6 on Linux is 10; Winsock's is 23.
  EXPECT_EQ(hostSocketFamily(AF_INET6_WS), 10);
  EXPECT_EQ(hostSocketFamily(AF_INET_WS), 2);
}

// A Winsock IPv4 address: family, port (network order), address.
struct Address {
  // The family fills bytes 0 and 1, low byte first, so byte 1 stays zero. Bytes 8 to 15 are
  // padding and are kept zero too; the full 16 bytes are what the calls take as the address
  // length.
  uint8_t bytes[16];
  Address(uint16_t port = 0, uint32_t host = 0x7F000001) {
    memset(bytes, 0, sizeof bytes);
    bytes[0] = AF_INET_WS;
    bytes[2] = (uint8_t)(port >> 8);
    bytes[3] = (uint8_t)port;
    bytes[4] = (uint8_t)(host >> 24);
    bytes[5] = (uint8_t)(host >> 16);
    bytes[6] = (uint8_t)(host >> 8);
    bytes[7] = (uint8_t)host;
  }
  const sockaddr *get() const { return (const sockaddr *)bytes; }
  // Reverses the constructor's split, so a port that getsockname wrote in network order comes back
  // as a plain number ready for another Address.
  uint16_t port() const { return (uint16_t)(bytes[2] << 8 | bytes[3]); }
};

// Gives each test its own listening socket on a loopback port chosen by the system, so tests need
// no fixed port number.
struct Loopback : ::testing::Test {
  SOCKET listener = INVALID_SOCKET;
  uint16_t port = 0;
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(0x0002, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0002);
    listener = socket(AF_INET_WS, SOCK_STREAM_WS, 0);
    ASSERT_NE(listener, INVALID_SOCKET);
    Address any;
    ASSERT_EQ(bind(listener, any.get(), 16), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    // Port 0 was requested, so the real port is known only after bind and has to be read back
    // here.
    Address bound;
    int n = 16;
    ASSERT_EQ(getsockname(listener, (sockaddr *)bound.bytes, &n), 0);
    EXPECT_EQ(n, 16);
    EXPECT_EQ(bound.bytes[0], AF_INET_WS);
    port = bound.port();
  }
  void TearDown() override {
    closesocket(listener);
    WSACleanup();
  }
  // Returns a client the caller must close. The connect succeeds without an accept because the
  // listener's backlog completes the handshake; tests can therefore connect and accept on the same
  // thread.
  SOCKET connected() {
    SOCKET s = socket(AF_INET_WS, SOCK_STREAM_WS, 0);
    Address to(port);
    EXPECT_EQ(connect(s, to.get(), 16), 0);
    return s;
  }
  // A port on which nothing listens.
  static uint16_t closedPort() {
    // Binding reserves a free port and closing gives it back. As listen was not called on it, a
    // later connect to that number is refused.
    SOCKET s = socket(AF_INET_WS, SOCK_STREAM_WS, 0);
    Address any, bound;
    bind(s, any.get(), 16);
    int n = 16;
    getsockname(s, (sockaddr *)bound.bytes, &n);
    closesocket(s);
    return bound.port();
  }
  // Returns the recorded FD_ bits, or 0 if the wait times out, in which case errors is left
  // untouched. Passing the event to WSAEnumNetworkEvents clears the record and resets the event
  // together, so the next call reports only what was recorded since.
  static long waitEvents(SOCKET s, WSAEVENT e, DWORD ms, int *errors = nullptr) {
    if (WSAWaitForMultipleEvents(1, &e, FALSE, ms, FALSE) != WSA_WAIT_EVENT_0) return 0;
    WSANETWORKEVENTS ne;
    EXPECT_EQ(WSAEnumNetworkEvents(s, e, &ne), 0);
    // Copies the whole array, so the caller's buffer must hold FD_MAX_EVENTS ints.
    if (errors) memcpy(errors, ne.iErrorCode, sizeof ne.iErrorCode);
    return ne.lNetworkEvents;
  }
};

TEST_F(Loopback, ConnectAcceptSendReceive) {
  SOCKET client = connected();
  Address peer;
  int n = 16;
  SOCKET server = accept(listener, (sockaddr *)peer.bytes, &n);
  ASSERT_NE(server, INVALID_SOCKET);
  EXPECT_EQ(n, 16);
  EXPECT_EQ(peer.bytes[0], AF_INET_WS);
  EXPECT_EQ(peer.bytes[4], 127);
  EXPECT_EQ(send(client, "hello", 5, 0), 5);
  // Zero filling terminates the five received bytes, which arrive without a terminator, for the
  // string comparison below.
  char buffer[16] = {0};
  EXPECT_EQ(recv(server, buffer, sizeof buffer, 0), 5);
  EXPECT_STREQ(buffer, "hello");
  // Starts at a nonzero value so that the 0 checked below must have been written by the call.
  ULONG waiting = 99;
  EXPECT_EQ(ioctlsocket(server, FIONREAD_WS, &waiting), 0);
  EXPECT_EQ(waiting, 0u);
  // Ends only the client's sending direction; the server sees this as a receive of 0 bytes, not as
  // an error.
  EXPECT_EQ(shutdown(client, SD_SEND), 0);
  EXPECT_EQ(recv(server, buffer, sizeof buffer, 0), 0);
  closesocket(client);
  closesocket(server);
}

TEST_F(Loopback, ErrorsAreWinsockNumbers) {
  struct Case {
    const char *what;
    // The lambdas capture nothing, so they convert to this plain function pointer; the listener
    // and the closed port are passed in instead. Several close their socket after the failing
    // call, so the test also depends on a successful closesocket leaving the last error alone.
    int (*call)(SOCKET listener, uint16_t closed);
    int error;
  };
  const Case cases[] = {
      {"refused connect",
       [](SOCKET, uint16_t closed) {
         SOCKET s = socket(AF_INET_WS, SOCK_STREAM_WS, 0);
         Address to(closed);
         int r = connect(s, to.get(), 16);
         closesocket(s);
         return r;
       },
       (int)WSAECONNREFUSED},
      {"address in use",
       [](SOCKET l, uint16_t) {
         Address bound;
         int n = 16;
         getsockname(l, (sockaddr *)bound.bytes, &n);
         SOCKET s = socket(AF_INET_WS, SOCK_STREAM_WS, 0);
         int r = bind(s, (const sockaddr *)bound.bytes, 16);
         closesocket(s);
         return r;
       },
       (int)WSAEADDRINUSE},
      {"receive would block",
       [](SOCKET l, uint16_t) {
         SOCKET s = socket(AF_INET_WS, SOCK_DGRAM_WS, 0);
         // Without non-blocking mode the receive would wait forever, as nothing is sent to this
         // socket.
         ULONG on = 1;
         ioctlsocket(s, FIONBIO_WS, &on);
         Address any;
         bind(s, any.get(), 16);
         char b[4];
         int r = recv(s, b, 4, 0);
         closesocket(s);
         return r;
       },
       (int)WSAEWOULDBLOCK},
      {"not a socket", [](SOCKET, uint16_t) { return send((SOCKET)0, "x", 1, 0); }, (int)WSAENOTSOCK},
      {"closed socket", [](SOCKET, uint16_t) {
         SOCKET s = socket(AF_INET_WS, SOCK_STREAM_WS, 0);
         closesocket(s);
         return listen(s, 1);
       }, (int)WSAENOTSOCK},
      {"not connected", [](SOCKET, uint16_t) {
         SOCKET s = socket(AF_INET_WS, SOCK_STREAM_WS, 0);
         int r = send(s, "x", 1, 0);
         closesocket(s);
         return r;
       }, (int)WSAENOTCONN},
      {"shut down", [](SOCKET l, uint16_t) {
         Address bound;
         int n = 16;
         getsockname(l, (sockaddr *)bound.bytes, &n);
         SOCKET s = socket(AF_INET_WS, SOCK_STREAM_WS, 0);
         Address to(bound.port());
         // The socket must be connected first; otherwise the send would fail as not connected
         // rather than as shut down.
         connect(s, to.get(), 16);
         shutdown(s, SD_SEND);
         int r = send(s, "x", 1, 0);
         closesocket(s);
         return r;
       }, (int)WSAESHUTDOWN},
      {"bad family", [](SOCKET, uint16_t) { return socket(99, SOCK_STREAM_WS, 0) == INVALID_SOCKET ? -1 : 0; },
       (int)WSAEAFNOSUPPORT},
      {"unknown option", [](SOCKET l, uint16_t) {
         int v = 1;
         return setsockopt(l, SOL_SOCKET_WS, 0x7777, (const char *)&v, 4);
       }, (int)WSAENOPROTOOPT},
  };
  uint16_t closed = closedPort();
  for (const Case &c : cases) {
    // Cleared so that an error left by the previous case cannot satisfy this one.
    WSASetLastError(0);
    EXPECT_EQ(c.call(listener, closed), SOCKET_ERROR) << c.what;
    EXPECT_EQ(WSAGetLastError(), c.error) << c.what;
  }
}

TEST_F(Loopback, OptionValuesInWinsockShapes) {
  SOCKET s = socket(AF_INET_WS, SOCK_STREAM_WS, 0);
  // The Winsock linger value is two 16-bit fields, on/off and then seconds, 4 bytes in total.
  uint16_t lingerOn[2] = {1, 7};
  ASSERT_EQ(setsockopt(s, SOL_SOCKET_WS, SO_LINGER_WS, (const char *)lingerOn, 4), 0);
  uint16_t linger[2] = {0, 0};
  int n = 4;
  ASSERT_EQ(getsockopt(s, SOL_SOCKET_WS, SO_LINGER_WS, (char *)linger, &n), 0);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(linger[0], 1);
  EXPECT_EQ(linger[1], 7);
  // This option is the inverse of linger: with linger switched on above, it must read 0.
  uint32_t dontLinger = 0;
  // The length is both input and output, so it is set again before each query.
  n = 4;
  ASSERT_EQ(getsockopt(s, SOL_SOCKET_WS, SO_DONTLINGER_WS, (char *)&dontLinger, &n), 0);
  EXPECT_EQ(dontLinger, 0u);
  // Timeouts are 32-bit milliseconds. 1500 is not a whole number of seconds, so a conversion that
  // dropped the fraction would read back as 1000.
  uint32_t ms = 1500, back = 0;
  ASSERT_EQ(setsockopt(s, SOL_SOCKET_WS, SO_RCVTIMEO_WS, (const char *)&ms, 4), 0);
  n = 4;
  ASSERT_EQ(getsockopt(s, SOL_SOCKET_WS, SO_RCVTIMEO_WS, (char *)&back, &n), 0);
  EXPECT_EQ(back, 1500u);
  uint32_t type = 0;
  n = 4;
  ASSERT_EQ(getsockopt(s, SOL_SOCKET_WS, SO_TYPE_WS, (char *)&type, &n), 0);
  EXPECT_EQ(type, (uint32_t)SOCK_STREAM_WS);
  // A one-byte value is accepted for this flag, yet it reads back as a 32-bit 1.
  char one = 1;
  ASSERT_EQ(setsockopt(s, IPPROTO_TCP_WS, TCP_NODELAY_WS, &one, 1), 0);
  uint32_t nodelay = 0;
  n = 4;
  ASSERT_EQ(getsockopt(s, IPPROTO_TCP_WS, TCP_NODELAY_WS, (char *)&nodelay, &n), 0);
  EXPECT_EQ(nodelay, 1u);
  closesocket(s);
}

TEST_F(Loopback, EventsAreRecordedOnceUntilReenabled) {
  WSAEVENT listenEvent = WSACreateEvent();
  // Selecting events also makes the socket non-blocking, so the accept below comes after the wait
  // has reported a pending connection.
  ASSERT_EQ(WSAEventSelect(listener, listenEvent, FD_ALL_EVENTS), 0);
  EXPECT_EQ(WSAWaitForMultipleEvents(1, &listenEvent, FALSE, 0, FALSE), WSA_WAIT_TIMEOUT);
  SOCKET client = connected();
  EXPECT_EQ(waitEvents(listener, listenEvent, 5000), FD_ACCEPT);
  SOCKET server = accept(listener, nullptr, nullptr);
  ASSERT_NE(server, INVALID_SOCKET);
  WSAEVENT e = WSACreateEvent();
  ASSERT_EQ(WSAEventSelect(server, e, FD_ALL_EVENTS), 0);
  // A connected socket can be written at once.
  EXPECT_EQ(waitEvents(server, e, 5000), FD_WRITE);
  EXPECT_EQ(send(client, "abcdef", 6, 0), 6);
  EXPECT_EQ(waitEvents(server, e, 5000), FD_READ);
  // Not recorded again before a receive.
  EXPECT_EQ(WSAWaitForMultipleEvents(1, &e, FALSE, 50, FALSE), WSA_WAIT_TIMEOUT);
  char buffer[8];
  // Takes 2 of the 6 bytes. The receive re-enables FD_READ, and the 4 bytes left cause it to be
  // recorded at once.
  EXPECT_EQ(recv(server, buffer, 2, 0), 2);
  // Data remains: recorded again.
  EXPECT_EQ(waitEvents(server, e, 5000), FD_READ);
  EXPECT_EQ(recv(server, buffer, 8, 0), 4);
  closesocket(client);
  // The peer's close once everything is read.
  EXPECT_EQ(waitEvents(server, e, 5000) & FD_CLOSE, FD_CLOSE);
  EXPECT_EQ(recv(server, buffer, 8, 0), 0);
  closesocket(server);
  WSACloseEvent(e);
  WSACloseEvent(listenEvent);
}

TEST_F(Loopback, NonBlockingConnectReportsThroughEvents) {
  struct Case {
    bool open;
    long events;
    int connectError;
  };
  // Success must report connect and write with error 0; a refusal must report connect alone,
  // carrying the refusal as its error.
  const Case cases[] = {{true, FD_CONNECT | FD_WRITE, 0}, {false, FD_CONNECT, (int)WSAECONNREFUSED}};
  uint16_t closed = closedPort();
  for (const Case &c : cases) {
    SOCKET s = socket(AF_INET_WS, SOCK_STREAM_WS, 0);
    WSAEVENT e = WSACreateEvent();
    ASSERT_EQ(WSAEventSelect(s, e, FD_ALL_EVENTS), 0);
    EXPECT_EQ(WSAWaitForMultipleEvents(1, &e, FALSE, 0, FALSE), WSA_WAIT_TIMEOUT) << "a fresh socket reports nothing";
    Address to(c.open ? port : closed);
    int r = connect(s, to.get(), 16);
    if (r == SOCKET_ERROR) {
      EXPECT_EQ(WSAGetLastError(), (int)WSAEWOULDBLOCK);
    }
    // A connect that finishes at once skips the event checks; only a pending one is followed
    // through its events.
    if (r == SOCKET_ERROR && WSAGetLastError() == (int)WSAEWOULDBLOCK) {
      int errors[FD_MAX_EVENTS];
      long got = 0;
      // Write may follow connect in a second wait.
      for (int i = 0; i < 2 && got != c.events; i++) got |= waitEvents(s, e, 5000, errors);
      EXPECT_EQ(got, c.events) << c.open;
      EXPECT_EQ(errors[FD_CONNECT_BIT], c.connectError) << c.open;
    }
    closesocket(s);
    WSACloseEvent(e);
  }
}

// A waiter on another thread is woken by a socket and by a set event.
DWORD waitThread(LPVOID p) {
  // The parameter is the test's own array of two events, which must outlive the thread. The wait
  // result becomes the exit code, telling the test which event woke it.
  WSAEVENT *events = (WSAEVENT *)p;
  return WSAWaitForMultipleEvents(2, events, FALSE, WSA_INFINITE, FALSE);
}

TEST_F(Loopback, WaitSeesTheControlEventAndSockets) {
  WSAEVENT events[2] = {WSACreateEvent(), WSACreateEvent()};
  ASSERT_EQ(WSAEventSelect(listener, events[1], FD_ALL_EVENTS), 0);
  HANDLE t = CreateThread(nullptr, 0, waitThread, events, 0, nullptr);
  // Gives the thread time to start waiting, so that the set event has to wake it. If the thread is
  // late the result is the same, because the event stays set.
  Sleep(20);
  EXPECT_TRUE(WSASetEvent(events[0]));
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, WSA_WAIT_EVENT_0);
  CloseHandle(t);
  // These events stay set until reset. Without this, the second thread would return index 0
  // immediately instead of waiting for the listener at index 1.
  EXPECT_TRUE(WSAResetEvent(events[0]));
  t = CreateThread(nullptr, 0, waitThread, events, 0, nullptr);
  // The pending connection records FD_ACCEPT on the listener, which signals events[1].
  SOCKET client = connected();
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, WSA_WAIT_EVENT_0 + 1);
  CloseHandle(t);
  closesocket(client);
  WSACloseEvent(events[0]);
  WSACloseEvent(events[1]);
}

TEST_F(Loopback, DatagramAddressTooSmallKeepsTheDatagram) {
  SOCKET a = socket(AF_INET_WS, SOCK_DGRAM_WS, 0), b = socket(AF_INET_WS, SOCK_DGRAM_WS, 0);
  Address any, bound;
  ASSERT_EQ(bind(a, any.get(), 16), 0);
  int n = 16;
  ASSERT_EQ(getsockname(a, (sockaddr *)bound.bytes, &n), 0);
  ASSERT_EQ(sendto(b, "dgram", 5, 0, bound.get(), 16), 5);
  char buffer[8];
  Address from;
  // Eight bytes cannot hold the 16-byte sender address, so the first receive fails. The second
  // succeeds with no further send, which proves the datagram stayed queued.
  int small = 8;
  EXPECT_EQ(recvfrom(a, buffer, 8, 0, (sockaddr *)from.bytes, &small), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), (int)WSAEFAULT);
  n = 16;
  EXPECT_EQ(recvfrom(a, buffer, 8, 0, (sockaddr *)from.bytes, &n), 5);
  EXPECT_EQ(from.bytes[0], AF_INET_WS);
  closesocket(a);
  closesocket(b);
}

TEST(HostSocketLookup, NamesAndNumbers) {
  hostent *h = gethostbyname("localhost");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->h_addrtype, AF_INET_WS);
  EXPECT_EQ(h->h_length, 4);
  // The address contains zero bytes, so it is compared by length, not as a string.
  EXPECT_EQ(memcmp(h->h_addr_list[0], "\x7F\0\0\1", 4), 0);
  h = gethostbyaddr("\x7F\0\0\1", 4, AF_INET_WS);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(h->h_name, "localhost");
  // /etc/protocols and /etc/services: tcp is 6, udp 17, http 80, smtp 25.
  protoent *p = getprotobyname("tcp");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->p_proto, 6);
  p = getprotobynumber(17);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->p_name, "udp");
  // A null protocol matches the service under any protocol.
  servent *s = getservbyname("http", nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ((uint16_t)s->s_port, 0x5000);  // 80 in network order, read little-endian
  // The port is given in network order: 25 is 0x0019, which becomes 0x1900 when its bytes are
  // swapped.
  s = getservbyport(0x1900, "tcp");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->s_name, "smtp");
  WSASetLastError(0);
  EXPECT_EQ(getprotobyname("no-such-protocol"), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSANO_DATA);
  char name[260];
  EXPECT_EQ(gethostname(name, sizeof name), 0);
  EXPECT_GT(strlen(name), 0u);
  // One byte cannot hold a non-empty name and its terminator, so the call must fail rather than
  // truncate.
  EXPECT_EQ(gethostname(name, 1), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), (int)WSAEFAULT);
}

}  // namespace
