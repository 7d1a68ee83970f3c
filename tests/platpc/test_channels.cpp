// I/O channel, file-system and environment primitives, on temporary files.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>
#include "exPrimUtil.h"
#include "mmSysOop.h"
#include "ntcmdline.h"
#include "ntcodepage.h"
#include "ntio.h"
#include "ntstart.h"
#include "prIntegerConversion.h"
#include "primHarness.h"
#include "tPrim.h"
#include "testHeap.h"
#include "tqchild.h"
#include "tqtest.h"

namespace {

// Fixture for the channel tests: a heap, a channel class, a file-name class and a temporary
// folder. Slot 0 of a channel receives the outcome of a call, nil or an error number, and slot 1
// holds the handle object. A file name keeps its path string in slot 0.
struct ChannelHeap {
  ChannelHeap() {
    channelClass = heap.makeClass(heap.objectClass, FormatPointers | 2);
    fileNameClass = heap.makeClass(heap.objectClass, FormatPointers | 1);
    tPrimTableInit();
    ntIoInitialize();
    // This variable is global and outlives the fixture, so every new fixture sets it back.
    ioHandleClassIndex = -1;
    oop classes = heap.oldObject(heap.arrayClass, 3);
    // Primitive 699 is handed channelClass as the first of three elements. EnvironmentQueries
    // shows that arrays of two or four elements are refused.
    slotsOf(headerOf(classes))[0] = channelClass;
    PrimOutcome out = callPrimitiveNumber(699, heap.nil, {classes});
    EXPECT_FALSE(out.failed);
    // mkdtemp replaces the six X characters in place, so dir must be a writable array and holds
    // the real folder name only after that call.
    snprintf(dir, sizeof dir, "%s/tqchannels.XXXXXX", tqTempDir().c_str());
    EXPECT_TRUE(mkdtemp(dir));
  }
  ~ChannelHeap() {
    // Removes the whole folder, so files a test makes through path() need no cleanup of their own.
    std::string command = std::string("rm -rf ") + dir;
    EXPECT_EQ(system(command.c_str()), 0);
  }
  std::string path(const char *name) { return std::string(dir) + "/" + name; }
  // The object holds exactly the characters of text, without a terminating zero.
  oop string(const std::string &text) {
    oop s = heap.newBytes(heap.byteStringClass, (uint32_t)text.size());
    memcpy(bytesOf(headerOf(s)), text.data(), text.size());
    return s;
  }
  // A fresh channel has no handle yet; open() or the test itself must fill slot 1 before reading
  // or writing.
  oop channel() { return heap.newObject(channelClass, 2); }
  oop fileName(const std::string &p) {
    oop f = heap.newObject(fileNameClass, 1);
    slotsOf(headerOf(f))[0] = string(p);
    return f;
  }
  // Opens a channel on a file; its handle object in slot 1.
  oop open(const std::string &p, int access, int creation) {
    // The channel goes in as the last argument to receive the outcome, but primitive 650 only
    // answers the handle object, and the caller stores it. As the tests use them, access 2 reads
    // and writes and access 4 appends; creation 0 needs an existing file, 3 makes one and 4
    // refuses one that exists. After a failure slot 1 stays unfilled.
    oop c = channel();
    PrimOutcome out = callPrimitiveNumber(650, heap.nil, {string(p), smallIntegerOop(access), smallIntegerOop(creation), c});
    EXPECT_FALSE(out.failed) << p;
    if (!out.failed) slotsOf(headerOf(c))[1] = out.result;
    return c;
  }
  static oop outcome(oop c) { return slotsOf(headerOf(c))[0]; }
  // Positions in the buffer count from 1, so start 1 with the full size covers the whole text.
  PrimOutcome write(oop c, const std::string &text) {
    oop b = string(text);
    return callPrimitiveNumber(661, c, {b, smallIntegerOop(1), smallIntegerOop((int32_t)text.size())});
  }
  // Returns only as many bytes as the primitive says it read, so asking for 10 of a 6-byte file
  // gives 6 characters and the end of the file gives an empty string. A failed call gives the text
  // FAIL, so file contents in a test should differ from that.
  std::string read(oop c, int n) {
    oop b = heap.newBytes(heap.byteArrayClass, (uint32_t)n);
    PrimOutcome out = callPrimitiveNumber(660, c, {b, smallIntegerOop(1), smallIntegerOop(n)});
    if (out.failed) return "FAIL";
    return std::string((char *)bytesOf(headerOf(b)), (size_t)smallIntegerValue(out.result));
  }
  // Converts into 64 bits, because file sizes such as 5 << 30 do not fit a small integer. The
  // check on the return value reports an object that is no integer.
  static int64_t integer(oop o) {
    int64_t v = 0;
    EXPECT_EQ(oopToCInteger(&v, o, 0, 8), 1);
    return v;
  }
  static std::string text(oop s) { return std::string((char *)bytesOf(headerOf(s)), byteSize(headerOf(s))); }
  // The OS error number an error object carries, -1 when it is not element 9.
  int osError(oop error) {
    // Checks the kind of error first, because slot 0 is read as an OS error number only for
    // PrimErrOsError.
    if (heap.primErrorIndex(error) != PrimErrOsError) return -1;
    oop n = slotsOf(headerOf(error))[0];
    return isSmallInteger(n) ? smallIntegerValue(n) : -1;
  }
  TestHeap heap;
  oop channelClass = 0, fileNameClass = 0;
  char dir[4096];
};

// Runs in a child process so that what reaches its standard output and standard error can be
// captured and compared separately. The line must appear on the stream asked for and not on the
// other.
TEST(Channels, StandardHandlesWrite) {
  struct {
    int index;
    std::string out, err;
  } cases[] = {{1, "hello\n", ""}, {2, "", "hello\n"}};
  for (auto &c : cases) {
    TqChildResult r = tqRunChild([&] {
      ChannelHeap h;
      oop ch = h.channel();
      PrimOutcome handle = callPrimitiveNumber(740, h.heap.nil, {smallIntegerOop(c.index)});
      if (handle.failed) _exit(3);
      // Primitive 740 answers just a handle object; storing it in slot 1 turns the bare channel
      // into one that can be written to.
      slotsOf(headerOf(ch))[1] = handle.result;
      PrimOutcome out = h.write(ch, "hello\n");
      // A complete write answers the byte count, 6 with the newline, and leaves nil in the outcome
      // slot. Exit status 4 marks a failure here, and 3 one in getting the handle.
      if (out.failed || out.result != smallIntegerOop(6) || ChannelHeap::outcome(ch) != h.heap.nil) _exit(4);
    });
    EXPECT_EQ(r.status, 0) << c.index;
    EXPECT_EQ(r.out, c.out) << c.index;
    EXPECT_EQ(r.err, c.err) << c.index;
  }
}

TEST(Channels, StandardHandleObjects) {
  ChannelHeap h;
  for (int i = 0; i < 3; i++) {
    PrimOutcome out = callPrimitiveNumber(740, h.heap.nil, {smallIntegerOop(i)});
    ASSERT_FALSE(out.failed) << i;
    EXPECT_EQ(classOf(out.result), h.heap.byteArrayClass);
    EXPECT_EQ(byteSize(headerOf(out.result)), 4u);
    // The object's four bytes are a word that ntIoDescriptorOf turns into the descriptor. Only
    // handle 0, standard input, is marked inputOnly.
    IoDescriptor *d = ntIoDescriptorOf(out.result);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->kind, IoKindFile);
    EXPECT_EQ(d->inputOnly, i == 0) << i;
  }
  for (oop bad : {smallIntegerOop(3), smallIntegerOop(-1), h.heap.nil}) {
    PrimOutcome out = callPrimitiveNumber(740, h.heap.nil, {bad});
    ASSERT_TRUE(out.failed);
    EXPECT_EQ(h.heap.primErrorIndex(out.error), PrimErrBadArgument);
  }
  TqChildResult r = tqRunChild([&] {
    // Closing descriptor 1 happens in a child, so the test program keeps its own standard output.
    // The result comes back as the exit status.
    close(1);
    PrimOutcome out = callPrimitiveNumber(740, h.heap.nil, {smallIntegerOop(1)});
    _exit(out.failed && h.heap.primErrorIndex(out.error) == PrimErrBadReceiver ? 0 : 5);
  });
  EXPECT_EQ(r.status, 0) << "no standard output: element 5";
}

TEST(Channels, TransferArgumentsAreCheckedBeforeTheSystemIsCalled) {
  ChannelHeap h;
  oop c = h.open(h.path("args"), 2, 3);
  oop b = h.heap.newBytes(h.heap.byteArrayClass, 8);
  // The buffer has 8 bytes and start counts from 1, so the last byte used is start + count - 1.
  // Start 2 with count 8 would end at byte 9 and must fail, while start 1 with count 8, tried at
  // the end, just fits.
  struct {
    const char *what;
    oop buffer, start, count;
  } cases[] = {
    {"start 0", b, smallIntegerOop(0), smallIntegerOop(1)},
    {"count 0", b, smallIntegerOop(1), smallIntegerOop(0)},
    {"past the end", b, smallIntegerOop(2), smallIntegerOop(8)},
    {"negative count", b, smallIntegerOop(1), smallIntegerOop(-1)},
    {"pointer buffer", h.heap.newObject(h.heap.arrayClass, 8), smallIntegerOop(1), smallIntegerOop(1)},
    {"immediate buffer", smallIntegerOop(1), smallIntegerOop(1), smallIntegerOop(1)},
    {"start nil", b, h.heap.nil, smallIntegerOop(1)},
  };
  for (uint32_t number : {660u, 661u})
    for (auto &cs : cases) {
      // Clears the outcome left by the case before, so that the 22 found below was stored by this
      // call.
      slotsOf(headerOf(c))[0] = h.heap.nil;
      PrimOutcome out = callPrimitiveNumber(number, c, {cs.buffer, cs.start, cs.count});
      ASSERT_TRUE(out.failed) << number << " " << cs.what;
      EXPECT_EQ(h.heap.primErrorIndex(out.error), PrimErrBadArgument) << cs.what;
      EXPECT_EQ(ChannelHeap::outcome(c), smallIntegerOop(22)) << cs.what;
    }
  struct stat s;
  // Half of the calls above were writes, so an empty file shows that they were refused before any
  // byte went out.
  ASSERT_EQ(stat(h.path("args").c_str(), &s), 0);
  EXPECT_EQ(s.st_size, 0) << "nothing was written";
  PrimOutcome full = callPrimitiveNumber(661, c, {b, smallIntegerOop(1), smallIntegerOop(8)});
  EXPECT_FALSE(full.failed) << "the whole buffer";
}

TEST(Channels, FileReadWriteSeekSizeTruncateClose) {
  ChannelHeap h;
  oop c = h.open(h.path("data"), 2, 3);
  EXPECT_EQ(h.write(c, "abcdef").result, smallIntegerOop(6));
  // The write left the position at 6, so the test must seek back before it can read. Primitive 662
  // answers the new position.
  EXPECT_EQ(ChannelHeap::integer(callPrimitiveNumber(662, c, {smallIntegerOop(0)}).result), 0);
  EXPECT_EQ(h.read(c, 10), "abcdef");
  // Reading at the end of the file is a success with zero bytes, not an error, which is why the
  // outcome is nil.
  EXPECT_EQ(h.read(c, 10), "") << "past the end";
  EXPECT_EQ(ChannelHeap::outcome(c), h.heap.nil);
  EXPECT_EQ(ChannelHeap::integer(callPrimitiveNumber(662, c, {h.heap.nil}).result), 6) << "seek nil: the size";
  EXPECT_EQ(ChannelHeap::integer(callPrimitiveNumber(662, c, {smallIntegerOop(2)}).result), 2);
  // Starting at position 2 of abcdef, two bytes are c and d.
  EXPECT_EQ(h.read(c, 2), "cd");
  EXPECT_EQ(ChannelHeap::integer(callPrimitiveNumber(666, c).result), 6);
  // Primitive 664 cuts the file to the given size and answers the channel; the size query then
  // confirms 3.
  EXPECT_EQ(callPrimitiveNumber(664, c, {smallIntegerOop(3)}).result, c);
  EXPECT_EQ(ChannelHeap::integer(callPrimitiveNumber(666, c).result), 3);
  EXPECT_EQ(callPrimitiveNumber(665, c).result, c);
  EXPECT_EQ(callPrimitiveNumber(611, c).result, smallIntegerOop(4096));
  EXPECT_FALSE(callPrimitiveNumber(612, c).failed);
  PrimOutcome control = callPrimitiveNumber(669, c);
  ASSERT_TRUE(control.failed);
  EXPECT_EQ(h.osError(control.error), 1) << "a file has no control value";

  // nil is a valid argument for 662, where it means the end of the file, so true serves as its bad
  // value. For 664 nil is bad, as is a negative size.
  struct {
    uint32_t number;
    std::initializer_list<oop> args;
  } badSizes[] = {{664, {smallIntegerOop(-1)}}, {664, {h.heap.nil}}, {662, {h.heap.trueObj}}};
  for (auto &b : badSizes) {
    PrimOutcome out = callPrimitiveNumber(b.number, c, b.args);
    ASSERT_TRUE(out.failed) << b.number;
    EXPECT_EQ(h.heap.primErrorIndex(out.error), PrimErrBadArgument) << b.number;
    EXPECT_EQ(ChannelHeap::outcome(c), smallIntegerOop(22));
  }

  // Kept aside because slot 1 is replaced by a forged object further down and needs the real one
  // back.
  oop handleObject = slotsOf(headerOf(c))[1];
  EXPECT_EQ(callPrimitiveNumber(651, c).result, c);
  EXPECT_EQ(ChannelHeap::outcome(c), h.heap.nil);
  EXPECT_EQ(ntIoDescriptorOf(handleObject), nullptr) << "the word is 0 once closed";
  // On a closed channel the failure is PrimErrBadValue, which tells it apart from the
  // PrimErrBadArgument of the bad arguments above.
  for (uint32_t number : {651u, 665u, 666u, 611u, 612u}) {
    PrimOutcome out = callPrimitiveNumber(number, c);
    ASSERT_TRUE(out.failed) << number;
    EXPECT_EQ(h.heap.primErrorIndex(out.error), PrimErrBadValue) << number;
  }
  oop forged = h.heap.newBytes(h.heap.byteArrayClass, 4);
  // The word is the low half of the address of a live object that is no descriptor. The write must
  // fail as on a closed channel, not take the word for a descriptor.
  uint32_t address = (uint32_t)(uintptr_t)&h;
  memcpy(bytesOf(headerOf(forged)), &address, 4);
  slotsOf(headerOf(c))[1] = forged;
  PrimOutcome out = h.write(c, "x");
  ASSERT_TRUE(out.failed) << "a forged handle object is a closed channel";
  EXPECT_EQ(h.heap.primErrorIndex(out.error), PrimErrBadValue);
  // With the real but closed handle object back in place, the write must fail in the same way and
  // store 22.
  slotsOf(headerOf(c))[1] = handleObject;
  out = h.write(c, "x");
  ASSERT_TRUE(out.failed);
  EXPECT_EQ(h.heap.primErrorIndex(out.error), PrimErrBadValue);
  EXPECT_EQ(ChannelHeap::outcome(c), smallIntegerOop(22));
}

// A copy of a handle object made before its channel closed keeps the old
// word.  While files are opened and closed, more than it takes the heap to
// hand freed descriptor memory out again, every operation through any such
// copy fails as on a closed channel, and no file receives a byte.
TEST(Channels, CopiesOfClosedHandlesReachNothing) {
  ChannelHeap h;
  std::vector<oop> open, stale;
  for (int i = 0; i < 40; i++) {
    std::string name = "f" + std::to_string(i);
    oop c = h.open(h.path(name.c_str()), 2, 3);
    // Every third file stays open, 14 of the 40, so live descriptors exist beside the stale
    // copies. The other 26 are closed at once.
    if (i % 3 == 0) {
      open.push_back(c);
      continue;
    }
    oop copy = h.heap.newBytes(h.heap.byteArrayClass, 4);
    // The copy must be taken before the close, because closing sets the word in the original
    // object to 0.
    memcpy(bytesOf(headerOf(copy)), bytesOf(headerOf(slotsOf(headerOf(c))[1])), 4);
    ASSERT_EQ(callPrimitiveNumber(651, c).result, c);
    oop channel = h.channel();
    slotsOf(headerOf(channel))[1] = copy;
    stale.push_back(channel);
    // All stale channels so far are tried again after each close, so an old copy is also tested
    // against descriptors made much later. Primitive 651 is among the calls, so a stale copy must
    // not be able to close another channel either.
    for (oop s : stale) {
      PrimOutcome out = h.write(s, "stale");
      ASSERT_TRUE(out.failed) << i;
      EXPECT_EQ(h.heap.primErrorIndex(out.error), PrimErrBadValue) << i;
      EXPECT_EQ(ChannelHeap::outcome(s), smallIntegerOop(22)) << i;
      for (int number : {651, 665, 666, 611}) {
        out = callPrimitiveNumber((uint32_t)number, s);
        ASSERT_TRUE(out.failed) << i << " " << number;
        EXPECT_EQ(h.heap.primErrorIndex(out.error), PrimErrBadValue) << i << " " << number;
      }
    }
  }
  // The channels left open must still close normally, which shows that no stale copy closed one of
  // them.
  for (oop c : open) EXPECT_EQ(callPrimitiveNumber(651, c).result, c);
  // No valid channel wrote in this test, so a file with any bytes in it would have received a
  // stale write.
  for (int i = 0; i < 40; i++) {
    struct stat s;
    std::string name = "f" + std::to_string(i);
    ASSERT_EQ(stat(h.path(name.c_str()).c_str(), &s), 0);
    EXPECT_EQ(s.st_size, 0) << name;
  }
}

TEST(Channels, AppendModesWriteAtTheEnd) {
  ChannelHeap h;
  oop first = h.open(h.path("log"), 1, 3);
  h.write(first, "0123");
  callPrimitiveNumber(651, first);
  // Access 4 with creation 1 opens the existing file and keeps its four bytes.
  oop c = h.open(h.path("log"), 4, 1);
  h.write(c, "ab");
  // The seek to 0 must not affect the next write: cd still lands behind ab, so the size is 4 + 2 +
  // 2, or 8. Reading does follow the position, so the last seek makes the whole text readable.
  callPrimitiveNumber(662, c, {smallIntegerOop(0)});
  h.write(c, "cd");
  EXPECT_EQ(ChannelHeap::integer(callPrimitiveNumber(666, c).result), 8);
  callPrimitiveNumber(662, c, {smallIntegerOop(0)});
  EXPECT_EQ(h.read(c, 16), "0123abcd");
}

TEST(Channels, OpenFailures) {
  ChannelHeap h;
  h.open(h.path("exists"), 1, 3);
  ASSERT_EQ(mkfifo(h.path("fifo").c_str(), 0600), 0);
  // When osError is 0 or more, the OS error number in the error object is compared; otherwise
  // element names the expected kind of error. outcome is what the channel's slot 0 must hold in
  // either case. For OS errors both numbers agree, and for bad arguments the outcome is 22.
  struct {
    const char *what;
    std::string name;
    oop access, creation;
    int element, outcome, osError;
  } cases[] = {
    {"missing file", h.path("missing"), smallIntegerOop(0), smallIntegerOop(0), PrimErrOsError, 2, 2},
    {"missing folder", h.path("no/file"), smallIntegerOop(1), smallIntegerOop(3), PrimErrOsError, 3, 3},
    {"create new over a file", h.path("exists"), smallIntegerOop(1), smallIntegerOop(4), PrimErrOsError, 80, 80},
    {"access 5", h.path("exists"), smallIntegerOop(5), smallIntegerOop(0), PrimErrBadArgument, 22, -1},
    {"creation -1", h.path("exists"), smallIntegerOop(0), smallIntegerOop(-1), PrimErrBadArgument, 22, -1},
    {"access nil", h.path("exists"), h.heap.nil, smallIntegerOop(0), PrimErrBadArgument, 22, -1},
    {"name of 261 characters", std::string(261, 'n'), smallIntegerOop(0), smallIntegerOop(0), PrimErrBadArgument, 22, -1},
    {"named pipe", h.path("fifo"), smallIntegerOop(0), smallIntegerOop(0), PrimErrNoMemory, 12, -1},
  };
  for (auto &c : cases) {
    // A new channel for each case means that the outcome cannot be left over from the case before.
    oop ch = h.channel();
    PrimOutcome out = callPrimitiveNumber(650, h.heap.nil, {h.string(c.name), c.access, c.creation, ch});
    ASSERT_TRUE(out.failed) << c.what;
    if (c.osError >= 0) EXPECT_EQ(h.osError(out.error), c.osError) << c.what;
    else EXPECT_EQ(h.heap.primErrorIndex(out.error), c.element) << c.what;
    EXPECT_EQ(ChannelHeap::outcome(ch), smallIntegerOop(c.outcome)) << c.what;
  }
  // This Array has two slots like a channel but the wrong class, so the primitive must refuse it
  // without storing an outcome.
  oop notAChannel = h.heap.newObject(h.heap.arrayClass, 2);
  PrimOutcome out = callPrimitiveNumber(650, h.heap.nil, {h.string(h.path("exists")), smallIntegerOop(0),
                                                          smallIntegerOop(0), notAChannel});
  ASSERT_TRUE(out.failed);
  EXPECT_EQ(h.heap.primErrorIndex(out.error), PrimErrBadArgument);
  EXPECT_EQ(slotsOf(headerOf(notAChannel))[0], h.heap.nil) << "not a channel: its slot stays";

  oop name = h.fileName(h.path("exists"));
  // Primitive 1610 takes the path from its receiver and answers the handle object directly, with
  // no channel involved. A receiver without a path is PrimErrBadValue, while a bad access number
  // is PrimErrBadArgument.
  PrimOutcome named = callPrimitiveNumber(1610, name, {smallIntegerOop(0), smallIntegerOop(0)});
  ASSERT_FALSE(named.failed);
  EXPECT_TRUE(ntIoDescriptorOf(named.result));
  PrimOutcome missing = callPrimitiveNumber(1610, h.fileName(h.path("missing")), {smallIntegerOop(0), smallIntegerOop(0)});
  EXPECT_EQ(h.osError(missing.error), 2);
  PrimOutcome badName = callPrimitiveNumber(1610, h.heap.newObject(h.fileNameClass, 1), {smallIntegerOop(0), smallIntegerOop(0)});
  EXPECT_EQ(h.heap.primErrorIndex(badName.error), PrimErrBadValue);
  PrimOutcome badMode = callPrimitiveNumber(1610, name, {smallIntegerOop(9), smallIntegerOop(0)});
  EXPECT_EQ(h.heap.primErrorIndex(badMode.error), PrimErrBadArgument);
}

TEST(Channels, Locks) {
  ChannelHeap h;
  // Two separate opens of one file in one process: the lock has to hold between them, not just
  // between processes. The second uses creation 0 so that it opens the file as it is.
  oop a = h.open(h.path("locked"), 2, 3), b = h.open(h.path("locked"), 2, 0);
  h.write(a, "0123456789");
  // A lock starts at the channel's current position, so the seek is needed after writing ten
  // bytes. Channel a then locks bytes 0 to 3.
  callPrimitiveNumber(662, a, {smallIntegerOop(0)});
  EXPECT_EQ(callPrimitiveNumber(667, a, {h.heap.trueObj, smallIntegerOop(4)}).result, a);
  // b is still at position 0, so its two bytes overlap the locked range and the call fails with
  // 33.
  PrimOutcome clash = callPrimitiveNumber(667, b, {h.heap.trueObj, smallIntegerOop(2)});
  ASSERT_TRUE(clash.failed);
  EXPECT_EQ(h.osError(clash.error), 33);
  EXPECT_EQ(ChannelHeap::outcome(b), smallIntegerOop(33));
  // From position 4 the range covers bytes 4 and 5, directly behind the locked ones, and does not
  // clash.
  callPrimitiveNumber(662, b, {smallIntegerOop(4)});
  EXPECT_FALSE(callPrimitiveNumber(667, b, {h.heap.trueObj, smallIntegerOop(2)}).failed) << "a range beside it";
  EXPECT_EQ(callPrimitiveNumber(667, a, {h.heap.falseObj, smallIntegerOop(4)}).result, a);
  callPrimitiveNumber(662, b, {smallIntegerOop(0)});
  EXPECT_FALSE(callPrimitiveNumber(667, b, {h.heap.trueObj, smallIntegerOop(4)}).failed) << "unlocked";
  // The flag must be the true or false object itself; nil and the integer 1 are both refused.
  for (oop flag : {h.heap.nil, smallIntegerOop(1)}) {
    PrimOutcome out = callPrimitiveNumber(667, a, {flag, smallIntegerOop(1)});
    EXPECT_EQ(h.heap.primErrorIndex(out.error), PrimErrBadArgument);
  }
  PrimOutcome out = callPrimitiveNumber(667, a, {h.heap.trueObj, smallIntegerOop(-1)});
  EXPECT_EQ(h.heap.primErrorIndex(out.error), PrimErrBadArgument);
}

TEST(Channels, FileSystem) {
  ChannelHeap h;
  h.open(h.path("file"), 1, 3);
  // This folder gets a file inside so that removing it fails with 145 in the table below.
  ASSERT_EQ(mkdir(h.path("full").c_str(), 0700), 0);
  h.open(h.path("full/inner"), 1, 3);
  struct {
    uint32_t number;
    std::string name;
    oop expected;   // 0: fails with the OS error below
    int osError;
  } cases[] = {
    {1602, h.path("file"), h.heap.falseObj, 0},
    {1602, h.path("full"), h.heap.trueObj, 0},
    {1602, h.path("missing"), 0, 2},
    {1609, h.path("file"), h.heap.trueObj, 0},
    {1609, h.path("missing"), h.heap.falseObj, 0},
    {1601, h.path("full"), 0, 145},
    {1601, h.path("missing"), 0, 2},
    {1604, h.path("full"), 0, 183},
    {1607, h.path("file"), h.heap.trueObj, 0},
    {1607, h.path("full"), h.heap.trueObj, 0},
    {1607, h.path("missing"), 0, 2},
  };
  // The table shows how the queries treat a missing path: 1602 and 1607 fail with error 2, but
  // 1609 simply answers false. The failing calls to 1601 and 1604 must leave the folder as it was.
  for (auto &c : cases) {
    oop name = h.fileName(c.name);
    PrimOutcome out = callPrimitiveNumber(c.number, name);
    if (c.expected) {
      ASSERT_FALSE(out.failed) << c.number << " " << c.name;
      EXPECT_EQ(out.result, c.expected) << c.number << " " << c.name;
    } else {
      ASSERT_TRUE(out.failed) << c.number << " " << c.name;
      EXPECT_EQ(h.osError(out.error), c.osError) << c.number << " " << c.name;
    }
  }
  // Creates a folder and removes it again with the same name object. Both primitives answer their
  // receiver, and the two queries confirm that the folder really came and went.
  oop made = h.fileName(h.path("made"));
  EXPECT_EQ(callPrimitiveNumber(1604, made).result, made);
  EXPECT_EQ(callPrimitiveNumber(1602, made).result, h.heap.trueObj);
  EXPECT_EQ(callPrimitiveNumber(1601, made).result, made);
  EXPECT_EQ(callPrimitiveNumber(1609, made).result, h.heap.falseObj);

  oop file = h.fileName(h.path("file")), inner = h.fileName(h.path("full/inner"));
  // The target exists, so the call fails with 183 and both files remain, which the rename below
  // relies on.
  PrimOutcome onto = callPrimitiveNumber(1603, file, {inner});
  EXPECT_EQ(h.osError(onto.error), 183) << "a rename never replaces";
  PrimOutcome wrongClass = callPrimitiveNumber(1603, file, {h.string(h.path("x"))});
  EXPECT_EQ(h.heap.primErrorIndex(wrongClass.error), PrimErrBadArgument);
  oop moved = h.fileName(h.path("moved"));
  // The receiver keeps its old path after the rename, so asking 1609 about file now gives false
  // while moved gives true.
  EXPECT_EQ(callPrimitiveNumber(1603, file, {moved}).result, file);
  EXPECT_EQ(callPrimitiveNumber(1609, moved).result, h.heap.trueObj);
  EXPECT_EQ(callPrimitiveNumber(1609, file).result, h.heap.falseObj);

  // false takes away write permission for owner, group and others, mask 0222. true must give back
  // at least the owner's bit, 0200.
  EXPECT_EQ(callPrimitiveNumber(1608, moved, {h.heap.falseObj}).result, moved);
  struct stat s;
  ASSERT_EQ(stat(h.path("moved").c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0222, 0u) << "read-only";
  EXPECT_EQ(callPrimitiveNumber(1608, moved, {h.heap.trueObj}).result, moved);
  ASSERT_EQ(stat(h.path("moved").c_str(), &s), 0);
  EXPECT_NE(s.st_mode & 0200, 0u);
  EXPECT_EQ(h.heap.primErrorIndex(callPrimitiveNumber(1608, moved, {h.heap.nil}).error), PrimErrBadArgument);

  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  // The answer is the process's working directory and does not depend on the receiver, whose
  // folder was removed above.
  EXPECT_EQ(ChannelHeap::text(callPrimitiveNumber(1605, made).result), cwd);
  // The path slot was never filled, so all five primitives must fail with PrimErrBadValue.
  oop noName = h.heap.newObject(h.fileNameClass, 1);
  for (uint32_t number : {1601u, 1602u, 1604u, 1607u, 1609u})
    EXPECT_EQ(h.heap.primErrorIndex(callPrimitiveNumber(number, noName).error), PrimErrBadValue) << number;
}

// Seconds since 1901 of 2020-05-17 12:00 UTC and of the Unix epoch, from Python's datetime.
const uint32_t May2020Since1901 = 3767169600u;
// The same moment counted from 1970. The two differ by 2177452800 seconds, the 25202 days from
// 1901 to 1970. The count from 1901 is above the signed 32-bit range and needs an unsigned word.
const int64_t May2020Unix = 1589716800;

TEST(Channels, FileTimesSizesAndListings) {
  ChannelHeap h;
  h.open(h.path("stamped"), 1, 3);
  // Access time comes first and write time second. They lie 60 seconds apart so that swapping them
  // would show.
  struct timespec times[2] = {{May2020Unix, 0}, {May2020Unix + 60, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, h.path("stamped").c_str(), times, 0), 0);
  PrimOutcome stamps = callPrimitiveNumber(1600, h.fileName(h.path("stamped")));
  ASSERT_FALSE(stamps.failed);
  ASSERT_EQ(byteSize(headerOf(stamps.result)), 16u);
  uint32_t words[4];
  memcpy(words, bytesOf(headerOf(stamps.result)), 16);
  EXPECT_EQ(words[0], May2020Since1901) << "last access";
  EXPECT_EQ(words[1], May2020Since1901 + 60) << "last write";
  EXPECT_EQ(words[2], 0u);
  EXPECT_GT(words[3], May2020Since1901) << "changed just now";
  PrimOutcome root = callPrimitiveNumber(1600, h.fileName("/"));
  ASSERT_FALSE(root.failed);
  memcpy(words, bytesOf(headerOf(root.result)), 16);
  for (uint32_t w : words) EXPECT_EQ(w, 0u) << "a root cannot be searched";
  EXPECT_EQ(h.osError(callPrimitiveNumber(1600, h.fileName(h.path("missing"))).error), 2);

  // Units of 100 nanoseconds counted from 1601. The second value is exactly the start of 1901,
  // 9467020800 seconds later, and gives 0; the earlier first value also gives 0 and does not wrap
  // around. The third has 9999999 extra units, just short of a second, which must be dropped and
  // not rounded up.
  uint64_t fileTimes[] = {0, 94670208000000000ull, 94670208000000000ull + 10000000 * (uint64_t)May2020Since1901 + 9999999};
  uint32_t seconds[3];
  ntFileTimesToSeconds(3, fileTimes, seconds);
  EXPECT_EQ(seconds[0], 0u);
  EXPECT_EQ(seconds[1], 0u);
  EXPECT_EQ(seconds[2], May2020Since1901);

  // Extends the file to 5368709120 bytes, a size that does not fit in 32 bits, without writing
  // data.
  ASSERT_EQ(truncate64(h.path("stamped").c_str(), 5ll << 30), 0);
  EXPECT_EQ(ChannelHeap::integer(callPrimitiveNumber(1606, h.fileName(h.path("stamped"))).result), 5ll << 30);
  EXPECT_EQ(callPrimitiveNumber(1606, h.fileName("/")).result, smallIntegerOop(0));
  EXPECT_EQ(h.osError(callPrimitiveNumber(1606, h.fileName(h.path("missing"))).error), 2);

  ASSERT_EQ(mkdir(h.path("list").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(h.path("list/d").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(h.path("empty").c_str(), 0700), 0);
  for (const char *name : {"list/a", "list/.b", "list/c.txt"}) h.open(h.path(name), 1, 3);
  // Listings leave out the entries for the folder itself and its parent but include names that
  // start with a dot. A trailing slash makes no difference. A missing folder gives an empty list,
  // while a path to a plain file fails with 20.
  struct {
    std::string path;
    std::vector<std::string> names;  // sorted
    int osError;
  } cases[] = {
    {h.path("list"), {".b", "a", "c.txt", "d"}, 0},
    {h.path("list") + "/", {".b", "a", "c.txt", "d"}, 0},
    {h.path("empty"), {}, 0},
    {h.path("missing"), {}, 0},
    {h.path("list/a"), {}, 20},
  };
  for (auto &c : cases) {
    PrimOutcome out = callPrimitiveNumber(1690, h.fileName(c.path));
    if (c.osError) {
      EXPECT_EQ(h.osError(out.error), c.osError) << c.path;
      continue;
    }
    ASSERT_FALSE(out.failed) << c.path;
    EXPECT_EQ(classOf(out.result), h.heap.arrayClass);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < slotCount(headerOf(out.result)); i++)
      names.push_back(ChannelHeap::text(slotsOf(headerOf(out.result))[i]));
    // The order in which a folder lists its entries is not fixed, so the names are sorted before
    // comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << c.path;
  }
}

TEST(Channels, DrivesAndVolumes) {
  ChannelHeap h;
  // A path counts as naming a missing drive when its second character is a colon, whatever the
  // first is; the digit in 1: shows this. A lone C has no colon and is an ordinary name.
  struct {
    const char16_t *path;
    bool missing;
  } drives[] = {{u"C:\\x", true}, {u"c:", true}, {u"1:", true}, {u"C", false}, {u"/tmp", false}, {u"", false}};
  for (auto &d : drives) EXPECT_EQ(ntDriveMissing(d.path), d.missing) << (int)d.path[0];

  // A drive letter is reported as error 19, unlike an ordinary missing folder, which lists as
  // empty.
  EXPECT_EQ(h.osError(callPrimitiveNumber(1690, h.fileName("C:\\dir")).error), 19) << "no drive letters here";
  PrimOutcome roots = callPrimitiveNumber(1621, h.heap.nil);
  ASSERT_FALSE(roots.failed);
  EXPECT_EQ(slotCount(headerOf(roots.result)), 0u);

  // Both primitives are tried on each path. A network path needs a server and a share, with either
  // kind of slash: the fourth row lacks the share and the fifth has an empty server name, so both
  // are bad arguments.
  struct {
    const char *path;
    const char *fileSystem;  // null: fails with element 3
    int osError;             // of primitive 1622; -1: element 3
  } volumes[] = {
    {"C:\\x", nullptr, 3},
    {"\\\\server\\share\\x", "FAT", 53},
    {"//server/share", "FAT", 53},
    {"\\\\server", nullptr, -1},
    {"\\\\\\share", nullptr, -1},
    {"/tmp", nullptr, -1},
  };
  for (auto &v : volumes) {
    PrimOutcome name = callPrimitiveNumber(1620, h.heap.nil, {h.string(v.path)});
    if (v.fileSystem) {
      ASSERT_FALSE(name.failed) << v.path;
      EXPECT_EQ(ChannelHeap::text(name.result), v.fileSystem) << v.path;
    } else {
      EXPECT_EQ(h.heap.primErrorIndex(name.error), PrimErrBadArgument) << v.path;
    }
    PrimOutcome info = callPrimitiveNumber(1622, h.heap.nil, {h.string(v.path)});
    ASSERT_TRUE(info.failed) << v.path;
    if (v.osError >= 0) EXPECT_EQ(h.osError(info.error), v.osError) << v.path;
    else EXPECT_EQ(h.heap.primErrorIndex(info.error), PrimErrBadArgument) << v.path;
  }
}

TEST(Channels, EnvironmentQueries) {
  ChannelHeap h;
  static WCHAR program[] = u"/opt/tq", image[] = u"caf\u00E9.im", arg[] = u"x y";
  // The three entries and the count are global, so they are saved here and put back right after
  // the call, before an assertion can leave the test.
  WCHAR *saved[3] = {ntArgv[0], ntArgv[1], ntArgv[2]};
  int savedCount = ntArgc;
  ntArgv[0] = program, ntArgv[1] = image, ntArgv[2] = arg, ntArgc = 3;
  PrimOutcome words = callPrimitiveNumber(691, h.heap.nil);
  ntArgv[0] = saved[0], ntArgv[1] = saved[1], ntArgv[2] = saved[2], ntArgc = savedCount;
  ASSERT_FALSE(words.failed);
  ASSERT_EQ(slotCount(headerOf(words.result)), 3u);
  // The character U+00E9 must arrive as the single byte E9. The dot after it also ends the hex
  // escape.
  const char *expected[] = {"/opt/tq", "caf\xE9.im", "x y"};
  for (int i = 0; i < 3; i++) EXPECT_EQ(ChannelHeap::text(slotsOf(headerOf(words.result))[i]), expected[i]);

  EXPECT_EQ(ChannelHeap::integer(callPrimitiveNumber(692, h.heap.nil).result), getpid());

  setenv("TQ_CHANNEL_TEST", "on", 1);
  PrimOutcome env = callPrimitiveNumber(690, h.heap.nil);
  ASSERT_FALSE(env.failed);
  bool found = false;
  for (uint32_t i = 0; i < slotCount(headerOf(env.result)); i++)
    found |= ChannelHeap::text(slotsOf(headerOf(env.result))[i]) == "TQ_CHANNEL_TEST=on";
  EXPECT_TRUE(found);

  // Both globals are set by hand so that the V6.1 in the expected text does not depend on the
  // machine.
  osMajorVersion = 6, osMinorVersion = 1;
  oop classes = h.heap.oldObject(h.heap.arrayClass, 3);
  PrimOutcome platform = callPrimitiveNumber(699, h.heap.nil, {classes});
  ASSERT_FALSE(platform.failed);
  EXPECT_EQ(ChannelHeap::text(platform.result), "win32 V6.1 nt i386 ucs2");
  for (oop bad : {h.heap.oldObject(h.heap.arrayClass, 2), h.heap.oldObject(h.heap.arrayClass, 4), h.heap.nil})
    EXPECT_EQ(h.heap.primErrorIndex(callPrimitiveNumber(699, h.heap.nil, {bad}).error), PrimErrGeneric);

  // A null pointer means the variable is unset. An empty LC_ALL is passed over in favour of LANG,
  // anything from a dot or @ on is cut off, and C, POSIX or no setting at all give en_US.
  struct {
    const char *lcAll, *lang;
    const char *locale;
  } locales[] = {
    {"de_AT.UTF-8", "fr_FR", "de_AT"},
    {"", "pt_BR@latin", "pt_BR"},
    {nullptr, "C", "en_US"},
    {nullptr, "POSIX", "en_US"},
    {nullptr, nullptr, "en_US"},
  };
  // Cleared so that a value from the surrounding session cannot influence the rows below.
  unsetenv("LC_MESSAGES");
  for (auto &l : locales) {
    if (l.lcAll) setenv("LC_ALL", l.lcAll, 1);
    else unsetenv("LC_ALL");
    if (l.lang) setenv("LANG", l.lang, 1);
    else unsetenv("LANG");
    PrimOutcome out = callPrimitiveNumber(346, h.heap.nil);
    ASSERT_FALSE(out.failed) << l.locale;
    EXPECT_EQ(ChannelHeap::text(slotsOf(headerOf(out.result))[0]), l.locale);
    // The second element is the same in all rows, even where the locale names UTF-8.
    EXPECT_EQ(ChannelHeap::text(slotsOf(headerOf(out.result))[1]), "windows-28591");
  }
  // LANG needs no such call, since the last row already removed it.
  unsetenv("LC_ALL");

  EXPECT_EQ(callPrimitiveNumber(472, h.heap.nil).result, h.heap.trueObj);
  EXPECT_TRUE(ucs2RawMode);
  // The primitive switched on a global flag, which is cleared so that later tests do not run with
  // it set.
  ucs2RawMode = false;
}

}  // namespace
