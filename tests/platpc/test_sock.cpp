// Socket primitives over loopback: channels, readiness through the watcher
// threads and the interrupt word, Semaphores, errors, options, lookups,
// watcher groups and shut-down.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include <unistd.h>
#include "exPrimUtil.h"
#include "mmSysOop.h"
#include "exOption.h"
#include "ntio.h"
#include "ntsock.h"
#include "ntsem.h"
#include "primHarness.h"
#include "tPrim.h"
#include "testHeap.h"
#include "tqchild.h"
#include "vmInterrupt.h"

namespace {

// Drives the numbered socket primitives against real loopback sockets and checks their answers,
// their error objects and the flags in the descriptors. The fixture builds a heap, registers the
// classes the primitives need, and on destruction closes the channels noted in its list. Readiness
// reaches a test in two steps: the interrupt word is set, then serveUntil clears it and calls
// ntSocketPollEvents, after which the descriptor flags and Semaphore counts are examined. Tests
// that depend on the process-wide group list, on shut-down or on trace output run in a child
// process, where an exit status tells which step failed.
struct SockHeap {
  SockHeap() {
    // A channel has two slots: slot 0 receives the outcome of a primitive and slot 1 holds the
    // handle. outcome() and descriptor() read them by position.
    channelClass = heap.makeClass(heap.objectClass, FormatPointers | 2);
    addressClass = heap.makeClass(heap.objectClass, FormatIndexable);
    // Three slots, because signals() reads the count of signals from slot 2.
    semaphoreClass = heap.makeClass(heap.objectClass, FormatPointers | 3);
    sysOopAtPut(semaphoreClass, SysOopSemaphoreClass);
    tPrimTableInit();
    ntIoInitialize();
    ntRegisterSocketPrimitives();
    ntSemInitialize();
    // These two globals outlive a heap, so an index left by an earlier fixture would not belong to
    // the classes made above. They are reset before primitives 699 and 698 are given the new
    // classes.
    ioHandleClassIndex = -1;
    socketAddressClassIndex = -1;
    oop classes = heap.oldObject(heap.arrayClass, 3);
    slotsOf(headerOf(classes))[0] = channelClass;
    EXPECT_FALSE(callPrimitiveNumber(699, heap.nil, {classes}).failed);
    oop one = heap.oldObject(heap.arrayClass, 1);
    slotsOf(headerOf(one))[0] = addressClass;
    EXPECT_FALSE(callPrimitiveNumber(698, heap.nil, {one}).failed);
  }
  ~SockHeap() {
    // The outcome is ignored, so a channel that a test has closed itself and left in the list only
    // gives a failed call here.
    for (oop c : opened) callPrimitiveNumber(678, c);
  }
  oop bytes(const std::string &b, oop klass = 0) {
    oop o = heap.newBytes(klass ? klass : heap.byteArrayClass, (uint32_t)b.size());
    memcpy(bytesOf(headerOf(o)), b.data(), b.size());
    return o;
  }
  oop string(const std::string &s) { return bytes(s, heap.byteStringClass); }
  // The length comes from the object, not from a terminator, so zero bytes inside it take part in
  // comparisons.
  static std::string text(oop o) { return std::string((char *)bytesOf(headerOf(o)), byteSize(headerOf(o))); }
  // A Winsock IPv4 address object for 127.0.0.1.
  oop address(uint16_t port) {
    // The family is in the low byte at 0 and the port stands at 2 and 3 with its high byte first:
    // port 8080 is 0x1F90 and gives 1F 90, which portOf turns back into 8080. Port 0 in a bind
    // asks the system to choose one.
    std::string a(16, '\0');
    a[0] = 2;
    a[2] = (char)(port >> 8);
    a[3] = (char)port;
    a[4] = 127;
    a[7] = 1;
    return bytes(a);
  }
  static uint16_t portOf(oop address) {
    const uint8_t *b = bytesOf(headerOf(address));
    return (uint16_t)(b[2] << 8 | b[3]);
  }
  oop channelWith(oop handle) {
    // Wraps a handle that some other primitive answered, such as that of an accepted connection,
    // so that it can be a receiver and is closed with the fixture.
    oop c = heap.newObject(channelClass, 2);
    slotsOf(headerOf(c))[1] = handle;
    opened.push_back(c);
    return c;
  }
  oop open(int type = 1) {
    // The channel must exist before the socket, as primitive 670 takes it as its last argument.
    // The primitive answers the handle, and storing it in slot 1 is left to the caller. After a
    // failure the channel has no handle and is not listed for closing.
    oop c = heap.newObject(channelClass, 2);
    PrimOutcome out = callPrimitiveNumber(670, heap.nil, {smallIntegerOop(2), smallIntegerOop(type), smallIntegerOop(0), c});
    EXPECT_FALSE(out.failed);
    if (out.failed) return c;
    slotsOf(headerOf(c))[1] = out.result;
    opened.push_back(c);
    return c;
  }
  static IoDescriptor *descriptor(oop c) { return ntIoDescriptorOf(slotsOf(headerOf(c))[1]); }
  static oop outcome(oop c) { return slotsOf(headerOf(c))[0]; }
  // A listening channel on an ephemeral loopback port.
  oop listener(uint16_t *port) {
    oop c = open();
    // The order matters: binding to port 0 makes the system pick a port, and primitive 632 can
    // tell which one only after that.
    EXPECT_FALSE(callPrimitiveNumber(672, c, {address(0)}).failed);
    EXPECT_FALSE(callPrimitiveNumber(673, c, {smallIntegerOop(4)}).failed);
    PrimOutcome name = callPrimitiveNumber(632, c);
    EXPECT_FALSE(name.failed);
    EXPECT_EQ(classOf(name.result), addressClass);
    *port = portOf(name.result);
    return c;
  }
  int osError(const PrimOutcome &out) {
    // The answer -1 covers a call that succeeded, one that failed with another kind of error and
    // an error without a number, so a comparison with a Winsock number fails in all three cases.
    if (!out.failed || heap.primErrorIndex(out.error) != PrimErrOsError) return -1;
    oop n = slotsOf(headerOf(out.error))[0];
    return isSmallInteger(n) ? smallIntegerValue(n) : -1;
  }
  oop semaphore() { return heap.newObject(semaphoreClass, 3); }
  static int signals(oop s) {
    // Slot 2 need not hold a number before the first signal; anything but a small integer counts
    // as 0.
    oop n = slotsOf(headerOf(s))[2];
    return isSmallInteger(n) ? smallIntegerValue(n) : 0;
  }
  // Serves the input interrupt the way the engine's polling does, until
  // done() holds; false when it never does.
  static bool serveUntil(const std::function<bool()> &done) {
    // A pass without an interrupt sleeps a millisecond, so a condition that never holds gives up
    // after roughly five seconds or somewhat more. The condition is tested once more on return, so
    // what the last pass served still counts.
    for (int i = 0; i < 5000 && !done(); i++) {
      if (vmInterruptTest(InterruptPlatformEvents)) {
        // Clearing comes before polling: an event that arrives during the poll sets the word again
        // and is served by the next pass. Cleared afterwards, that event could be lost.
        vmInterruptClear(InterruptPlatformEvents);
        ntSocketPollEvents();
      } else {
        usleep(1000);
      }
    }
    return done();
  }
  TestHeap heap;
  oop channelClass, addressClass, semaphoreClass;
  std::vector<oop> opened;
};

// Follows one connection from listening to the peer's close. Each step waits for the readiness it
// depends on, and the flags are checked again after the calls that use that readiness up.
TEST(Sockets, ConnectAcceptSendReceiveThroughTheWatcher) {
  SockHeap h;
  uint16_t port;
  oop server = h.listener(&port);
  oop readSemaphore = h.semaphore();
  // The false selects the reading direction. The answer tells whether the socket was ready
  // already: false here, true for the later attach to a connection with data waiting.
  PrimOutcome attach = callPrimitiveNumber(668, server, {readSemaphore, h.heap.falseObj});
  ASSERT_FALSE(attach.failed);
  EXPECT_EQ(attach.result, h.heap.falseObj) << "nothing to accept yet";

  oop client = h.open();
  PrimOutcome connect = callPrimitiveNumber(674, client, {h.address(port)});
  // A non-blocking connect over loopback may finish at once or still be under way, so both are
  // accepted; a failure must be the would-block one, in the error object and in slot 0 alike.
  if (connect.failed) {
    EXPECT_EQ(h.osError(connect), (int)WSAEWOULDBLOCK);
    EXPECT_EQ(SockHeap::outcome(client), smallIntegerOop(WSAEWOULDBLOCK));
  }
  EXPECT_TRUE(SockHeap::serveUntil([&] { return SockHeap::descriptor(server)->readable != 0; }));
  EXPECT_EQ(SockHeap::signals(readSemaphore), 1);
  // The client becomes writable when its connection is established, which the send further down
  // needs.
  EXPECT_TRUE(SockHeap::serveUntil([&] { return SockHeap::descriptor(client)->writable != 0; }));

  PrimOutcome accepted = callPrimitiveNumber(671, server);
  ASSERT_FALSE(accepted.failed);
  // Accepting the one waiting connection takes the readiness back; a flag left set would announce
  // a connection that is not there.
  EXPECT_EQ(SockHeap::descriptor(server)->readable, 0u);
  // The answer is a pair: the new handle in slot 0 and the peer's address in slot 1.
  oop pair = accepted.result;
  oop peer = slotsOf(headerOf(pair))[1];
  EXPECT_EQ(classOf(peer), h.addressClass);
  EXPECT_EQ(byteSize(headerOf(peer)), 16u);
  EXPECT_EQ(bytesOf(headerOf(peer))[0], 2);
  oop conn = h.channelWith(slotsOf(headerOf(pair))[0]);
  IoDescriptor *cd = SockHeap::descriptor(conn);
  ASSERT_TRUE(cd);
  EXPECT_EQ(cd->kind, IoKindSocket);
  // Places in a watcher group start at 1, so an index above 0 shows that the accepted socket has
  // been put into one.
  EXPECT_GT(cd->groupIndex, 0);

  oop data = h.bytes("ping!");
  PrimOutcome wrote = callPrimitiveNumber(661, client, {data, smallIntegerOop(1), smallIntegerOop(5)});
  ASSERT_FALSE(wrote.failed);
  EXPECT_EQ(wrote.result, smallIntegerOop(5));
  EXPECT_TRUE(SockHeap::serveUntil([&] { return cd->readable != 0; }));
  // Attaching to a socket that has data signals at once.
  oop late = h.semaphore();
  attach = callPrimitiveNumber(668, conn, {late, h.heap.falseObj});
  ASSERT_FALSE(attach.failed);
  EXPECT_EQ(attach.result, h.heap.trueObj);
  EXPECT_EQ(SockHeap::signals(late), 1);
  // Primitive 669 answers how many bytes wait without taking them: the receive below still gets
  // all five.
  PrimOutcome waiting = callPrimitiveNumber(669, conn);
  ASSERT_FALSE(waiting.failed);
  EXPECT_EQ(waiting.result, smallIntegerOop(5));
  oop buffer = h.bytes(std::string(8, '\0'));
  PrimOutcome got = callPrimitiveNumber(660, conn, {buffer, smallIntegerOop(2), smallIntegerOop(7)});
  ASSERT_FALSE(got.failed);
  EXPECT_EQ(got.result, smallIntegerOop(5));
  // Positions count from 1. Five bytes stored from position 2 of the eight-byte buffer fill
  // positions 2 to 6, leaving one zero in front and two behind.
  EXPECT_EQ(SockHeap::text(buffer), std::string("\0ping!\0\0", 8));
  EXPECT_EQ(cd->readable, 0u);

  // The peer closes: readable and closed, and a read answers 0.
  ASSERT_FALSE(callPrimitiveNumber(678, client).failed);
  // Taken out of the list because it is closed already and the destructor would close it a second
  // time.
  h.opened.erase(std::find(h.opened.begin(), h.opened.end(), client));
  EXPECT_EQ(SockHeap::outcome(client), h.heap.nil);
  EXPECT_TRUE(SockHeap::serveUntil([&] { return cd->closed != 0; }));
  EXPECT_EQ(cd->readable, 1u);
  got = callPrimitiveNumber(660, conn, {buffer, smallIntegerOop(1), smallIntegerOop(8)});
  ASSERT_FALSE(got.failed);
  EXPECT_EQ(got.result, smallIntegerOop(0));
  // A closed channel.
  PrimOutcome again = callPrimitiveNumber(678, client);
  ASSERT_TRUE(again.failed);
  EXPECT_EQ(h.heap.primErrorIndex(again.error), PrimErrBadValue);
  EXPECT_EQ(SockHeap::outcome(client), smallIntegerOop(9));
}

// Expects failures under their Winsock numbers, not the host's errno values: an accept with
// nothing waiting must give WSAEWOULDBLOCK, 10035.
TEST(Sockets, FailuresCarryWinsockNumbers) {
  SockHeap h;
  uint16_t port;
  oop server = h.listener(&port);
  oop client = h.open();
  // The outcome is not looked at, since the connect may still be under way; the wait for the
  // server to become readable shows that it arrived.
  callPrimitiveNumber(674, client, {h.address(port)});
  // Nothing more waits: a non-blocking accept would block.
  ASSERT_TRUE(SockHeap::serveUntil([&] { return SockHeap::descriptor(server)->readable != 0; }));
  // Takes the single waiting connection off the queue, so that the accept in the table finds none.
  PrimOutcome accepted = callPrimitiveNumber(671, server);
  ASSERT_FALSE(accepted.failed);
  h.channelWith(slotsOf(headerOf(accepted.result))[0]);
  // The calls are stored as functions and run in table order by the loop. Two rows share the
  // channel named unbound, so their order decides what its slot 0 holds at the end.
  struct Case {
    const char *what;
    std::function<PrimOutcome()> call;
    int error;
  };
  oop unbound = h.open();
  oop other = h.open();
  const Case cases[] = {
      {"accept would block", [&] { return callPrimitiveNumber(671, server); }, (int)WSAEWOULDBLOCK},
      {"address in use", [&] { return callPrimitiveNumber(672, other, {h.address(port)}); }, (int)WSAEADDRINUSE},
      {"peer of an unconnected socket", [&] { return callPrimitiveNumber(633, unbound); }, (int)WSAENOTCONN},
      {"unknown option", [&] { return callPrimitiveNumber(631, unbound, {smallIntegerOop(0xFFFF), smallIntegerOop(0x7777)}); },
       (int)WSAENOPROTOOPT},
      {"bad family", [&] {
         oop c = h.heap.newObject(h.channelClass, 2);
         return callPrimitiveNumber(670, h.heap.nil, {smallIntegerOop(99), smallIntegerOop(1), smallIntegerOop(0), c});
       }, (int)WSAEAFNOSUPPORT},
  };
  for (const Case &c : cases) {
    PrimOutcome out = c.call();
    EXPECT_EQ(h.osError(out), c.error) << c.what;
  }
  // The peer lookup left WSAENOTCONN in this slot first; the option call came later and replaced
  // it, so a channel keeps the number of its latest failure.
  EXPECT_EQ(SockHeap::outcome(unbound), smallIntegerOop(WSAENOPROTOOPT));
}

TEST(Sockets, BadArgumentsAndReceivers) {
  SockHeap h;
  oop c = h.open();
  // element is the kind of error expected and slot0 the number left in the receiver's slot 0. A
  // slot0 of 0 means that there is no channel to examine, as when the channel argument is nil;
  // onClosed chooses which of the two channels is examined.
  struct Case {
    const char *what;
    std::function<PrimOutcome()> call;
    int element;
    oop slot0;
    bool onClosed;
  };
  oop closed = h.heap.newObject(h.channelClass, 2);
  // Slot 1 gets four zero bytes instead of a handle answered by primitive 670, and the last two
  // rows expect such a channel to be treated as closed.
  slotsOf(headerOf(closed))[1] = h.bytes(std::string(4, '\0'));
  const Case cases[] = {
      {"bind to a non-byte address", [&] { return callPrimitiveNumber(672, c, {h.heap.nil}); }, PrimErrBadArgument,
       smallIntegerOop(-5), false},
      {"option value of another kind", [&] {
         return callPrimitiveNumber(630, c, {smallIntegerOop(0xFFFF), smallIntegerOop(4), h.string("x")});
       }, PrimErrBadArgument, smallIntegerOop(-5), false},
      {"receive range past the buffer", [&] {
         // Start 2 with a count of 4 needs bytes 2 to 5, one more than the four-byte buffer has.
         return callPrimitiveNumber(675, c, {h.address(0), h.bytes("abcd"), smallIntegerOop(2), smallIntegerOop(4), smallIntegerOop(0)});
       }, PrimErrBadArgument, smallIntegerOop(-5), false},
      {"attach with another direction", [&] { return callPrimitiveNumber(668, c, {h.heap.nil, h.heap.nil}); },
       PrimErrBadArgument, smallIntegerOop(22), false},
      {"attach something not a Semaphore", [&] { return callPrimitiveNumber(685, c, {h.bytes("s"), h.heap.trueObj}); },
       PrimErrBadArgument, smallIntegerOop(22), false},
      {"open on something not a channel", [&] {
         return callPrimitiveNumber(670, h.heap.nil, {smallIntegerOop(2), smallIntegerOop(1), smallIntegerOop(0), h.heap.nil});
       }, PrimErrBadArgument, 0, false},
      {"close a closed channel", [&] { return callPrimitiveNumber(678, closed); }, PrimErrBadValue, smallIntegerOop(9), true},
      {"peer of a closed channel", [&] { return callPrimitiveNumber(633, closed); }, PrimErrBadValue, smallIntegerOop(9), true},
  };
  for (const Case &k : cases) {
    PrimOutcome out = k.call();
    // Has to stop the test on a call that succeeded, because the next line reads the error object
    // of a failed one.
    ASSERT_TRUE(out.failed) << k.what;
    EXPECT_EQ(h.heap.primErrorIndex(out.error), k.element) << k.what;
    if (k.slot0) {
      EXPECT_EQ(SockHeap::outcome(k.onClosed ? closed : c), k.slot0) << k.what;
    }
  }
}

TEST(Sockets, OptionsCrossInWinsockNumbers) {
  SockHeap h;
  oop c = h.open();
  // SOL_SOCKET 0xFFFF, SO_REUSEADDR 4, SO_TYPE 0x1008, SO_LINGER 0x80.
  ASSERT_FALSE(callPrimitiveNumber(630, c, {smallIntegerOop(0xFFFF), smallIntegerOop(4), smallIntegerOop(1)}).failed);
  // An option set as a small integer is read back as four bytes, low byte first, so 1 becomes 01
  // 00 00 00.
  PrimOutcome got = callPrimitiveNumber(631, c, {smallIntegerOop(0xFFFF), smallIntegerOop(4)});
  ASSERT_FALSE(got.failed);
  EXPECT_EQ(SockHeap::text(got.result), std::string("\1\0\0\0", 4));
  got = callPrimitiveNumber(631, c, {smallIntegerOop(0xFFFF), smallIntegerOop(0x1008)});
  ASSERT_FALSE(got.failed);
  // The type is 1 because open() creates sockets of type 1 unless told otherwise.
  EXPECT_EQ(SockHeap::text(got.result), std::string("\1\0\0\0", 4));
  // Winsock's linger value is two 16-bit fields, on and seconds, so 01 00 05 00 means on with five
  // seconds. The host's own structure has two ints, so the four bytes have to be converted in both
  // directions.
  ASSERT_FALSE(callPrimitiveNumber(630, c, {smallIntegerOop(0xFFFF), smallIntegerOop(0x80), h.bytes(std::string("\1\0\5\0", 4))}).failed);
  got = callPrimitiveNumber(631, c, {smallIntegerOop(0xFFFF), smallIntegerOop(0x80)});
  ASSERT_FALSE(got.failed);
  EXPECT_EQ(SockHeap::text(got.result), std::string("\1\0\5\0", 4));
  PrimOutcome mark = callPrimitiveNumber(634, c);
  EXPECT_FALSE(mark.failed);
}

TEST(Sockets, DatagramsCarryTheSendersAddress) {
  SockHeap h;
  oop a = h.open(2), b = h.open(2);
  ASSERT_FALSE(callPrimitiveNumber(672, a, {h.address(0)}).failed);
  ASSERT_FALSE(callPrimitiveNumber(672, b, {h.address(0)}).failed);
  uint16_t portA = SockHeap::portOf(callPrimitiveNumber(632, a).result);
  uint16_t portB = SockHeap::portOf(callPrimitiveNumber(632, b).result);
  // Start 2 and count 5 select "hello" out of "xhellox"; the x on either side must not be sent.
  PrimOutcome sent = callPrimitiveNumber(676, b, {h.address(portA), h.bytes("xhellox"), smallIntegerOop(2), smallIntegerOop(5), smallIntegerOop(0)});
  ASSERT_FALSE(sent.failed);
  EXPECT_EQ(sent.result, smallIntegerOop(5));
  EXPECT_TRUE(SockHeap::serveUntil([&] { return SockHeap::descriptor(a)->readable != 0; }));
  // Four bytes longer than an address and filled with AA, so that the zeroing of bytes 16 to 19
  // can be seen.
  oop from = h.bytes(std::string(20, '\xAA'));
  oop buffer = h.bytes(std::string(8, '\0'));
  PrimOutcome got = callPrimitiveNumber(675, a, {from, buffer, smallIntegerOop(1), smallIntegerOop(8), smallIntegerOop(0)});
  ASSERT_FALSE(got.failed);
  EXPECT_EQ(got.result, smallIntegerOop(5));
  EXPECT_EQ(SockHeap::text(buffer).substr(0, 5), "hello");
  EXPECT_EQ(SockHeap::portOf(from), portB);
  EXPECT_EQ(bytesOf(headerOf(from))[0], 2);
  EXPECT_EQ(SockHeap::text(from).substr(16), std::string(4, '\0')) << "bytes past the address are zeroed";
}

TEST(Sockets, Lookups) {
  SockHeap h;
  // /etc/hosts, /etc/protocols and /etc/services: localhost 127.0.0.1,
  // tcp 6, http 80, smtp 25.
  struct Case {
    uint32_t number;
    oop argument;
    std::string answer;
  };
  // Ports are two bytes, high byte first: 80 is 00 50 and 25 is 00 19. The strings are built with
  // explicit lengths because a plain literal would end at its first zero byte.
  const Case cases[] = {
      {640, h.string("localhost"), std::string("\x7F\0\0\1", 4)},
      {642, h.string("tcp"), ""},
      {643, h.string("http"), std::string("\0\x50", 2)},
      {645, h.bytes(std::string("\x7F\0\0\1", 4)), "localhost"},
      {647, smallIntegerOop(6), "tcp"},
      {648, h.bytes(std::string("\0\x19", 2)), "smtp"},
  };
  for (const Case &c : cases) {
    PrimOutcome out = callPrimitiveNumber(c.number, h.heap.nil, {c.argument});
    ASSERT_FALSE(out.failed) << c.number;
    // The protocol lookup answers a small integer and not bytes, so the answer text of its row is
    // unused.
    if (c.number == 642) {
      EXPECT_EQ(out.result, smallIntegerOop(6));
    } else {
      EXPECT_EQ(SockHeap::text(out.result), c.answer) << c.number;
    }
  }
  PrimOutcome name = callPrimitiveNumber(649, h.heap.nil);
  ASSERT_FALSE(name.failed);
  char expected[260];
  // The expected name is asked of the system, so the test does not depend on the machine it runs
  // on.
  ASSERT_EQ(::gethostname(expected, (int)sizeof expected), 0);
  EXPECT_EQ(SockHeap::text(name.result), expected);
  PrimOutcome missing = callPrimitiveNumber(642, h.heap.nil, {h.string("no-such-protocol")});
  EXPECT_EQ(h.osError(missing), WSANO_DATA);
  PrimOutcome bad = callPrimitiveNumber(640, h.heap.nil, {smallIntegerOop(3)});
  ASSERT_TRUE(bad.failed);
  EXPECT_EQ(h.heap.primErrorIndex(bad.error), PrimErrBadArgument);
  // A name of 300 characters must be refused as a bad argument instead of being reported as a
  // failed lookup.
  bad = callPrimitiveNumber(640, h.heap.nil, {h.string(std::string(300, 'a'))});
  ASSERT_TRUE(bad.failed);
  EXPECT_EQ(h.heap.primErrorIndex(bad.error), PrimErrBadArgument);
}

// How many sockets each group watches, newest group first.
std::vector<uint32_t> groupCounts() {
  std::vector<uint32_t> counts;
  for (SocketGroup *g = socketGroups; g; g = g->next) counts.push_back(g->count);
  return counts;
}

TEST(Sockets, GroupsOfSixtyThree) {
  TqChildResult r = tqRunChild([] {
    // Starts with an empty list, so that the counts below come from this test's sockets alone. The
    // child process keeps the change away from the other tests.
    socketGroups = nullptr;
    SockHeap h;
    std::vector<oop> channels;
    for (int i = 0; i < 64; i++) channels.push_back(h.open());
    // The first 63 sockets fill one group; the 64th needs a second, which goes to the front of the
    // list, hence 1 before 63.
    if (groupCounts() != std::vector<uint32_t>{1, 63}) _exit(3);
    // Removing from the middle moves the last socket into the gap.
    SocketGroup *full = socketGroups->next;
    IoDescriptor *last = full->descriptors[63];
    IoDescriptor *middle = SockHeap::descriptor(channels[10]);
    // Read before the close, since the descriptor must not be relied on once its channel is
    // closed.
    int32_t gap = middle->groupIndex;
    callPrimitiveNumber(678, channels[10]);
    if (full->count != 62 || last->groupIndex != gap || full->descriptors[gap] != last) _exit(4);
    // The moved socket is still watched.
    oop l = channels[62];
    // Channel 62 is the 63rd socket opened, so it is the one that had the last place of the full
    // group.
    if (last != SockHeap::descriptor(l)) _exit(5);
    PrimOutcome name = callPrimitiveNumber(632, l);
    if (name.failed) _exit(6);
    // The first group with room, newest first, takes the next socket.
    oop extra = h.open();
    (void)extra;
    // Both groups have room now, with 1 and 62 sockets. The search starts at the newest, which
    // goes to 2 while the older one stays at 62.
    if (groupCounts() != std::vector<uint32_t>{2, 62}) _exit(7);
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

// Runs shut-down with winsockStarted set and cleared: when set, the socket must be closed and the
// watcher thread must end; when cleared, both must be left as they were.
TEST(Sockets, ShutdownEndsTheWatchers) {
  struct Case {
    bool started;
    int status;
  };
  for (Case c : {Case{true, 0}, Case{false, 0}}) {
    TqChildResult r = tqRunChild([c] {
      socketGroups = nullptr;
      SockHeap h;
      oop s = h.open();
      // The handle and the group are noted before shut-down so that both can still be examined
      // after it.
      SOCKET handle = SockHeap::descriptor(s)->handle;
      SocketGroup *g = socketGroups;
      winsockStarted = c.started;
      ntSocketShutdownAll();
      uint32_t type = 0;
      int n = 4;
      // Reading an option of the raw handle is a probe: it succeeds only while the socket is open.
      bool open = getsockopt(handle, SOL_SOCKET_WS, SO_TYPE_WS, (char *)&type, &n) == 0;
      if (c.started) {
        if (open) _exit(3);
        if (WaitForSingleObject(g->thread, 10000) != WAIT_OBJECT_0) _exit(4);
      } else {
        if (!open) _exit(5);
        // A wait of 0 only asks for the state, so a timeout means that the thread is still
        // running.
        if (WaitForSingleObject(g->thread, 0) != WAIT_TIMEOUT) _exit(6);
      }
      // Leaves without running the fixture's destructor, which would otherwise use the channels
      // after shut-down.
      _exit(0);
    });
    EXPECT_EQ(r.status, c.status) << c.started << r.err;
  }
}

}  // namespace

namespace {

TEST(Sockets, DebugTraces) {
  struct Case {
    uint64_t bits;
    std::vector<std::string> present, absent;
  };
  const Case cases[] = {
      {0x2, {"\nsockOpen", "\nWSAEventSelect(", "\nsockClose"}, {"\nsent\n"}},
      {0x1000000, {"\nsent\n"}, {"\nsockOpen"}},
      {0, {}, {"\nsockOpen", "\nsent\n"}},
  };
  for (const Case &c : cases) {
    TqChildResult r = tqRunChild([&] {
      socketGroups = nullptr;
      SockHeap h;
      uint16_t port;
      // Set after the fixture is built, so that the traces come from the calls below.
      engineDebugOptions = c.bits;
      oop server = h.listener(&port);
      oop client = h.open();
      callPrimitiveNumber(674, client, {h.address(port)});
      // The send needs an established connection; without it the "sent" trace could not be
      // expected.
      SockHeap::serveUntil([&] { return SockHeap::descriptor(client)->writable != 0; });
      callPrimitiveNumber(661, client, {h.bytes("x"), smallIntegerOop(1), smallIntegerOop(1)});
      // This close is the source of the sockClose trace, as _exit skips the destructor that closes
      // the other channels.
      callPrimitiveNumber(678, server);
      _exit(0);
    });
    EXPECT_EQ(r.status, 0);
    for (const std::string &p : c.present) EXPECT_NE(r.out.find(p), std::string::npos) << c.bits << p;
    for (const std::string &a : c.absent) EXPECT_EQ(r.out.find(a), std::string::npos) << c.bits << a;
  }
}

}  // namespace
