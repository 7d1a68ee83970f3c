// The tests' reference interpreter: each bytecode as its table defines it,
// over the model the compiler filled (before the writer lays it out).
// Each process runs on a stack of its own (a ucontext coroutine), so that
// the scheduler primitives switch between them as the engine does.
#include "compileRun.h"
#include "tqtest.h"

#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

namespace {

// Thrown by primitives 113 and 117 to end the whole program. It unwinds the running process's C++
// stack as far as procEntry, which records the status.
struct Quit {
  int status;
};
// Ends the run with a message in result.fault. It is not how a primitive fails: that is a false
// return, after which the method's own bytecodes run.
struct Fault {
  std::string what;
};
// Thrown when the running process terminates itself. Its frames unwind first, and then procEntry
// hands over to another process.
struct Terminated {};

struct Frame;

// A process of the program and the stack it runs on.
struct Proc {
  IkOop process = IkNil;
  bool isMain = false;
  // Set by prepare. switchTo tests it so that a process gets its stack and entry point once, at
  // its first switch.
  bool started = false;
  ucontext_t context;
  std::unique_ptr<char[]> stack;
  Frame *top = nullptr;   // its running activation while it is switched out
};

// 32 MiB for each process. An interpreted send nests execute, send, invoke and execute again on
// this stack, so the depth of recursion the program can reach depends on it.
const int ProcStackBytes = 32 << 20;
// Priorities run from 1 to 8, and the ready list of priority p is ready[p - 1].
const int Priorities = 8;

// The state of one run, shared by all its processes. The processes switch cooperatively, inside
// scheduler primitives, so nothing here needs a lock.
struct Machine {
  Machine(IkModel &model, const std::vector<std::string> &line) : m(model), commandLine(line) {}
  IkModel &m;
  std::vector<std::string> commandLine;
  std::string imageName;
  // Bytecodes are counted over all processes together, so a program that loops in any of them
  // still ends with a fault.
  long steps = 0, stepLimit = 0;
  RunResult result;
  std::map<IkOop, Frame *> contexts;   // context object -> its live frame
  // Numbers are handed out once and not reused, so a non-local return can't mistake a newer frame
  // at the same C++ address for its home.
  int nextFrame = 1;
  IkOop errorObject = ikSmallInteger(-1);
  // Keyed by class and selector. Misses are kept too, as nil, and nothing clears an entry, so the
  // methods must be complete before the first send.
  std::map<std::pair<IkOop, IkOop>, IkOop> cache;
  Frame *top = nullptr;   // the running activation
  // The scheduler: processes by oop, the running one, the ready lists by
  // priority, the processes waiting on each semaphore, and the list each
  // listed process is in (true for a ready list).
  std::map<IkOop, std::unique_ptr<Proc>> procs;
  Proc *running = nullptr;
  // Where compileRunProgram waits in swapcontext. procEntry jumps back here when the program is
  // over, whichever process ended it.
  ucontext_t exitContext;
  std::deque<IkOop> ready[Priorities];
  std::map<IkOop, std::deque<IkOop>> waiting;
  // A process is in at most one list, and the running one is in none. For a process that waits,
  // the value is the semaphore. Code that changes ready or waiting has to change this map with it.
  std::map<IkOop, IkOop> listOf;
  std::map<int, FILE *> files;   // file channels by the first byte of their handle (16 on)
  // Closes the files that the program left open.
  ~Machine() {
    for (auto &f : files) std::fclose(f.second);
  }
};

// Lives in execute's C++ activation, so a pointer to one is good only until that call ends. The
// contexts map is what tells whether a frame still exists.
struct Frame {
  int id = 0;
  IkOop method = IkNil;
  IkOop receiver = IkNil;   // the closure, for a block
  // The arguments come first, then the method's own temporaries, and bytecodes number them as one
  // row.
  std::vector<IkOop> temps;
  std::vector<IkOop> stack;
  // Nil until contextOf is first asked for it; most of the interpreter works on the frame alone.
  IkOop context = IkNil;
  // May also hold the address 1, the mark evaluate uses for a home that has returned. It has to be
  // tested for before it is followed.
  Frame *outer = nullptr;   // the frame whose context a full block holds
  Frame *caller = nullptr;
  size_t pc = 0;
  size_t start = 0;   // where the bytecodes begin: pc 1
};

// Carries a block's return value up the C++ stack. Each execute it passes compares the number with
// its own frame's and rethrows if they differ.
struct NonLocal {
  int frame;
  IkOop value;
};

IkObject &obj(Machine &mc, IkOop o) { return ikObject(mc.m, o); }

// The two low bits tell the immediates apart: small integers are tested first, then the tag 1, and
// what remains is an object that names its class itself.
IkOop classOf(Machine &mc, IkOop o) {
  if (ikIsSmallInteger(o)) return mc.m.registry[7];
  if ((o & 3) == 1) return mc.m.registry[8];
  return obj(mc, o).klass;
}

struct Header {
  int args = 0, temps = 0;
  size_t start = 0;
  int primitive = -1;
  int frame = 12;   // the slots the header promises: its frame size, else 12
};

// Decodes the two header forms. With the top bit of the first byte set, the header is four bytes:
// that one, arguments, temporaries and frame size, where a frame size of 0 keeps the default of
// 12.
Header header(Machine &mc, IkOop method) {
  const std::vector<uint8_t> &b = obj(mc, obj(mc, method).slots[0]).bytes;
  Header h;
  if (b[0] & 0x80) {
    h.args = b[1];
    h.temps = b[2];
    h.start = 4;
    if (b[3]) h.frame = b[3];
  } else {
    // The one-byte form packs both counts: 0x06 gives one argument (bits 2 and 3) and two
    // temporaries (bits 0 and 1).
    h.args = b[0] >> 2 & 3;
    h.temps = b[0] & 3;
    h.start = 1;
  }
  // A primitive's number follows opcode 254 with its high byte first, so 254 2 61 is primitive 2 *
  // 256 + 61 = 573.
  if (h.start < b.size() && b[h.start] == 254) h.primitive = b[h.start + 1] << 8 | b[h.start + 2];
  return h;
}

// Walks up the superclasses through slot 0 and stops after the first class that has the selector,
// so the nearest definition wins. Answers nil when none has it, and send then takes the
// not-understood path.
IkOop lookup(Machine &mc, IkOop cls, IkOop selector) {
  auto key = std::make_pair(cls, selector);
  auto hit = mc.cache.find(key);
  if (hit != mc.cache.end()) return hit->second;
  IkOop found = IkNil;
  for (IkOop c = cls; c != IkNil && found == IkNil; c = obj(mc, c).slots[0])
    for (const IkClass &k : mc.m.classes)
      if (k.object == c)
        for (const IkMethodEntry &e : k.methods)
          if (e.selector == selector) found = e.method;
  return mc.cache[key] = found;
}

IkOop newObject(Machine &mc, const char *cls, uint32_t slots) {
  return ikNewPointers(mc.m, ikClassNamed(mc.m, cls), slots);
}

IkOop newString(Machine &mc, const std::string &s) { return ikNewBytes(mc.m, ikClassNamed(mc.m, "String"), s); }

IkOop boolean(bool b) { return b ? IkTrue : IkFalse; }

IkOop newDouble(Machine &mc, double d) {
  // The eight bytes are copied in the host's own order. doubleOf reads them back the same way, and
  // memcpy avoids any question of alignment or aliasing.
  IkOop o = ikNewBytes(mc.m, mc.m.registry[32], 8);
  std::memcpy(obj(mc, o).bytes.data(), &d, 8);
  return o;
}

bool isDouble(Machine &mc, IkOop o) { return ikIsObject(o) && obj(mc, o).klass == mc.m.registry[32]; }
// The caller must know that the object holds a double: the eight bytes are read without a test.
// Arguments go through isDouble first.
double doubleOf(Machine &mc, IkOop o) {
  double d;
  std::memcpy(&d, obj(mc, o).bytes.data(), 8);
  return d;
}

// startClass is where the lookup begins. Nil means the receiver's own class; super sends pass the
// class above the one they name.
IkOop send(Machine &mc, IkOop receiver, IkOop selector, std::vector<IkOop> args, IkOop startClass = IkNil);
IkOop invoke(Machine &mc, IkOop method, IkOop receiver, const std::vector<IkOop> &args);
// outer is the home frame for a block and null for a method. error is the value pushed at the
// start when failed tells that the method's primitive did not succeed.
IkOop execute(Machine &mc, IkOop method, IkOop receiver, const std::vector<IkOop> &args, Frame *outer, IkOop error,
              bool failed);
IkOop contextOf(Machine &mc, Frame &f);

// A named slot (1-based) of a context as the image sees it: a live one's
// from its frame, a dead one's as stored.
bool contextSlot(Machine &mc, IkOop context, IkOop index, IkOop &r) {
  // Anything but a small integer from 1 to 6 is refused, and the calling primitive fails with it.
  if (!ikIsSmallInteger(index) || ikSmallIntegerValue(index) < 1 || ikSmallIntegerValue(index) > 6) return false;
  int i = ikSmallIntegerValue(index);
  auto live = mc.contexts.find(context);
  if (live == mc.contexts.end()) return r = obj(mc, context).slots[i - 1], true;
  Frame &f = *live->second;
  switch (i) {
  case 1: r = f.method; break;
  // The pc the program sees counts from 1 at the first bytecode after the header: with start 4 and
  // pc 9 it is 6.
  case 2: r = ikSmallInteger((int32_t)(f.pc - f.start) + 1); break;
  // Asking for the sender makes the caller's context if it has none yet, so a walk up the chain
  // creates contexts one by one.
  case 3: r = f.caller ? contextOf(mc, *f.caller) : IkNil; break;
  case 4: r = f.receiver; break;
  case 5: r = ikSmallInteger((int32_t)(f.temps.size() + f.stack.size())); break;
  default: r = IkNil;
  }
  return true;
}

// Index of an indexed element (1-based) or -1.
long indexed(Machine &mc, IkOop o, IkOop index, size_t &named) {
  if (!ikIsObject(o) || o == IkNil || !ikIsSmallInteger(index)) return -1;
  // The low 12 bits of a class's format give the number of named slots. They come before the
  // indexed ones and are not reachable by index: a pointer object of 5 slots with 3 named takes
  // the indexes 1 and 2.
  int32_t format = ikSmallIntegerValue(obj(mc, classOf(mc, o)).slots[2]);
  named = format & 0xFFF;
  long i = ikSmallIntegerValue(index);
  size_t size = obj(mc, o).pointers ? obj(mc, o).slots.size() - named : obj(mc, o).bytes.size();
  if (i < 1 || (size_t)i > size) return -1;
  return i;
}

// Runs a closure, whose slots are its method, its home's context and its copied values. ok turns
// false when the argument count does not fit, and the primitive then fails before anything has
// run.
IkOop evaluate(Machine &mc, IkOop closure, const std::vector<IkOop> &args, bool &ok) {
  IkOop method = obj(mc, closure).slots[0];
  if (header(mc, method).args != (int)args.size()) return ok = false, IkNil;
  Frame *outer = nullptr;
  IkOop ctx = obj(mc, closure).slots[1];
  if (ctx != IkNil) {
    auto it = mc.contexts.find(ctx);
    outer = it == mc.contexts.end() ? nullptr : it->second;
    // The home was captured but has returned. The mark keeps this apart from a block made without
    // a home; nonLocal sends both to the cannot-return selector.
    if (!outer) outer = reinterpret_cast<Frame *>(1);   // a dead home
  }
  return execute(mc, method, closure, args, outer, IkNil, false);
}

// Integers of any size for the LargeInteger primitives: sign and magnitude
// in 32-bit limbs, least significant first, no zero limb on top.
struct Big {
  bool neg = false;
  std::vector<uint32_t> mag;
};

// Restores the form that the other helpers rely on. compareMag judges by length first, and zero
// must have no sign, or 0 and -0 would compare as different.
void trim(Big &b) {
  while (!b.mag.empty() && b.mag.back() == 0) b.mag.pop_back();
  if (b.mag.empty()) b.neg = false;
}

bool toBig(Machine &mc, IkOop o, Big &b) {
  b = Big();
  if (ikIsSmallInteger(o)) {
    int64_t v = ikSmallIntegerValue(o);
    b.neg = v < 0;
    // Negating as unsigned gives the magnitude of any negative value without signed overflow.
    uint64_t m = v < 0 ? -(uint64_t)v : v;
    while (m) {
      b.mag.push_back((uint32_t)m);
      m >>= 32;
    }
    return true;
  }
  if (!ikIsObject(o) || o == IkNil) return false;
  IkOop k = obj(mc, o).klass;
  // Other classes make the primitive fail. The sign lies in the class and not in the bytes:
  // registry entry 28 is the negative one.
  if (k != mc.m.registry[20] && k != mc.m.registry[28]) return false;
  b.neg = k == mc.m.registry[28];
  const std::vector<uint8_t> &bytes = obj(mc, o).bytes;
  // The length is rounded up to whole limbs, so 5 bytes take 2 limbs. The bytes are least
  // significant first, like the limbs.
  b.mag.assign((bytes.size() + 3) / 4, 0);
  for (size_t i = 0; i < bytes.size(); i++) b.mag[i / 4] |= (uint32_t)bytes[i] << (8 * (i % 4));
  trim(b);
  return true;
}

// Answers the one normal form of a value: a small integer when it fits, else a large one with no
// zero byte on top. Results of mixed arithmetic thus have the same class however they were
// reached.
IkOop fromBig(Machine &mc, Big b) {
  trim(b);
  if (b.mag.size() <= 1) {
    int64_t v = b.mag.empty() ? 0 : b.mag[0];
    if (b.neg) v = -v;
    if (v >= IkSmallIntegerMin && v <= IkSmallIntegerMax) return ikSmallInteger((int32_t)v);
  }
  std::vector<uint8_t> bytes;
  for (uint32_t limb : b.mag)
    for (int k = 0; k < 4; k++) bytes.push_back((uint8_t)(limb >> (8 * k)));
  while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  IkOop o = ikNewBytes(mc.m, mc.m.registry[b.neg ? 28 : 20], (uint32_t)bytes.size());
  obj(mc, o).bytes = bytes;
  return o;
}

// Right only for trimmed magnitudes, since the longer one counts as greater: {0, 1}, which is
// 2^32, beats {5} by its length alone.
int compareMag(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

std::vector<uint32_t> addMag(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
  // One limb more than the longer operand, for the last carry. It is often zero, so callers trim
  // the result.
  std::vector<uint32_t> r(std::max(a.size(), b.size()) + 1, 0);
  uint64_t carry = 0;
  for (size_t i = 0; i < r.size(); i++) {
    uint64_t s = carry + (i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0);
    r[i] = (uint32_t)s;
    carry = s >> 32;
  }
  return r;
}

// a - b for a >= b.
std::vector<uint32_t> subMag(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
  std::vector<uint32_t> r(a.size(), 0);
  int64_t borrow = 0;
  for (size_t i = 0; i < a.size(); i++) {
    int64_t d = (int64_t)a[i] - (i < b.size() ? b[i] : 0) - borrow;
    borrow = d < 0;
    // A negative difference gets 2^32 back and borrows from the next limb: 0 - 1 gives -1 + 2^32 =
    // 0xFFFFFFFF with a borrow of 1. As a >= b, no borrow is left at the end.
    r[i] = (uint32_t)(d + (borrow << 32));
  }
  return r;
}

// Equal signs add the magnitudes; different ones subtract the smaller from the larger and keep the
// larger's sign. For 5 and -7 that is 7 - 5 with the sign of -7, so -2.
Big add(Big a, Big b) {
  Big r;
  if (a.neg == b.neg) {
    r.mag = addMag(a.mag, b.mag);
    r.neg = a.neg;
  } else if (compareMag(a.mag, b.mag) >= 0) {
    r.mag = subMag(a.mag, b.mag);
    r.neg = a.neg;
  } else {
    r.mag = subMag(b.mag, a.mag);
    r.neg = b.neg;
  }
  trim(r);
  return r;
}

Big mul(const Big &a, const Big &b) {
  Big r;
  r.mag.assign(a.mag.size() + b.mag.size() + 1, 0);
  for (size_t i = 0; i < a.mag.size(); i++) {
    uint64_t carry = 0;
    // The loop goes on past the end of b while there is a carry to store; the spare top limb of
    // the result leaves room for it.
    for (size_t j = 0; j < b.mag.size() || carry; j++) {
      // This can't overflow: the largest product plus the largest old limb and carry is (2^32 -
      // 1)^2 + 2 * (2^32 - 1) = 2^64 - 1.
      uint64_t cur = r.mag[i + j] + carry + (j < b.mag.size() ? (uint64_t)a.mag[i] * b.mag[j] : 0);
      r.mag[i + j] = (uint32_t)cur;
      carry = cur >> 32;
    }
  }
  r.neg = a.neg != b.neg;
  trim(r);
  return r;
}

// n must not be negative. It splits into whole limbs and a rest: 1 shifted by 35 moves one limb up
// and three bits, giving {0, 8}.
Big shiftLeft(const Big &a, long n) {
  Big r;
  r.neg = a.neg;
  r.mag.assign(a.mag.size() + n / 32 + 1, 0);
  for (size_t i = 0; i < a.mag.size(); i++) {
    uint64_t v = (uint64_t)a.mag[i] << (n % 32);
    r.mag[i + n / 32] |= (uint32_t)v;
    r.mag[i + n / 32 + 1] |= (uint32_t)(v >> 32);
  }
  trim(r);
  return r;
}

// Shifts the magnitude and keeps the sign, which rounds towards zero: -5 shifted by 1 is -2, not
// -3. largePrimitive decides which primitives may use that for negative numbers.
Big shiftRight(const Big &a, long n) {
  Big r;
  r.neg = a.neg;
  for (size_t i = n / 32; i < a.mag.size(); i++) {
    uint64_t v = a.mag[i] >> (n % 32);
    if (n % 32 && i + 1 < a.mag.size()) v |= (uint64_t)a.mag[i + 1] << (32 - n % 32);
    r.mag.push_back((uint32_t)v);
  }
  trim(r);
  return r;
}

// Truncated division of magnitudes, bit by bit.
void divMod(const Big &a, const Big &b, Big &q, Big &rem) {
  // b must not be zero, which the caller tests. From the top bit down, each step doubles the
  // remainder, adds the next bit and subtracts b if it fits. For 7 and 2 the remainder goes 1, 3 -
  // 2 = 1, 3 - 2 = 1, and the quotient bits are 0, 1, 1.
  q = Big();
  rem = Big();
  long bits = (long)a.mag.size() * 32;
  q.mag.assign(a.mag.size(), 0);
  for (long i = bits - 1; i >= 0; i--) {
    rem = shiftLeft(rem, 1);
    if (a.mag[i / 32] >> (i % 32) & 1) {
      // A zero remainder has no limbs after trimming, so there is none yet to take the bit.
      if (rem.mag.empty()) rem.mag.push_back(0);
      rem.mag[0] |= 1;
    }
    if (compareMag(rem.mag, b.mag) >= 0) {
      rem.mag = subMag(rem.mag, b.mag);
      trim(rem);
      q.mag[i / 32] |= 1u << (i % 32);
    }
  }
  // The quotient truncates and the remainder takes the dividend's sign: -7 by 2 gives -3 and -1.
  q.neg = a.neg != b.neg;
  rem.neg = a.neg;
  trim(q);
  trim(rem);
}

// width must be at least the number of limbs in the magnitude. A negative number is inverted and
// increased by 1: -1 in two limbs becomes all ones, the carry stopping in the lowest limb.
std::vector<uint32_t> twosComplement(const Big &b, size_t width) {
  std::vector<uint32_t> w(width, 0);
  for (size_t i = 0; i < b.mag.size(); i++) w[i] = b.mag[i];
  if (b.neg) {
    uint64_t carry = 1;
    for (size_t i = 0; i < width; i++) {
      uint64_t s = (uint64_t)(uint32_t)~w[i] + carry;
      w[i] = (uint32_t)s;
      carry = s >> 32;
    }
  }
  return w;
}

Big fromTwosComplement(std::vector<uint32_t> w) {
  Big b;
  b.neg = w.back() >> 31;
  // Two's complement negation undoes itself, so treating the pattern as a negative magnitude gives
  // the real one: two limbs of all ones become {1, 0}, and the result is -1.
  if (b.neg) w = twosComplement(Big{true, w}, w.size());
  b.mag = w;
  trim(b);
  return b;
}

// The integer primitives for operands of any size, small ones included. False leaves the work to
// the method's own bytecodes.
bool largePrimitive(Machine &mc, int n, IkOop rcv, const std::vector<IkOop> &a, IkOop &r) {
  Big x, y;
  if (!toBig(mc, rcv, x)) return false;
  if (n == 37 || n == 58) {
    if (!ikIsSmallInteger(a[0])) return false;
    long s = ikSmallIntegerValue(a[0]);
    // The magnitude shift would round a negative number towards zero. Primitive 37 fails rather
    // than answer that; 58 accepts it.
    if (s < 0 && x.neg && n == 37) return false;
    r = fromBig(mc, s >= 0 ? shiftLeft(x, s) : shiftRight(x, -s));
    return true;
  }
  if (!toBig(mc, a[0], y)) return false;
  // Primitive 56 is subtraction with the operands exchanged: the argument minus the receiver.
  if (n == 56) std::swap(x, y);
  // Gives -1, 0 or 1. Different signs settle it; for two negatives the order of the magnitudes is
  // turned round, as -7 is below -5.
  int c = x.neg != y.neg ? (x.neg ? -1 : 1) : (x.neg ? -compareMag(x.mag, y.mag) : compareMag(x.mag, y.mag));
  Big q, m;
  switch (n) {
  case 21: case 55: r = fromBig(mc, add(x, y)); return true;
  // Subtraction adds the negated operand. The trim takes the sign off again when that operand is
  // zero.
  case 22: case 56: y.neg = !y.neg; trim(y); r = fromBig(mc, add(x, y)); return true;
  case 23: r = boolean(c < 0); return true;
  case 24: r = boolean(c > 0); return true;
  case 25: r = boolean(c <= 0); return true;
  case 26: r = boolean(c >= 0); return true;
  case 27: r = boolean(c == 0); return true;
  case 28: r = boolean(c != 0); return true;
  case 29: case 57: r = fromBig(mc, mul(x, y)); return true;
  case 31: case 32: case 33:
    // 31 and 32 fail for operands of different signs, where a truncated result and a floored one
    // can differ: for -7 and 2 they are -3 and -4. 33 truncates whatever the signs.
    if (y.mag.empty() || (n != 33 && x.neg != y.neg)) return false;
    divMod(x, y, q, m);
    r = fromBig(mc, n == 31 ? m : q);
    return true;
  case 34: case 35: case 36: {
    // On two's complement, one limb wider than the longer magnitude.
    size_t width = std::max(x.mag.size(), y.mag.size()) + 1;
    // The extra limb keeps room for the sign: 0xFFFFFFFF in a single limb would read back as -1.
    std::vector<uint32_t> p = twosComplement(x, width), q = twosComplement(y, width);
    for (size_t i = 0; i < width; i++) p[i] = n == 34 ? p[i] & q[i] : n == 35 ? p[i] | q[i] : p[i] ^ q[i];
    r = fromBig(mc, fromTwosComplement(p));
    return true;
  }
  default: return false;
  }
}

// The scheduler's primitives over the Machine's lists.
int priorityOf(Machine &mc, IkOop process) {
  // Reads slot 3 of the process; what is not a small integer counts as 0. Resuming and changing a
  // priority check the range 1 to 8, which the indexing of the ready lists needs.
  IkOop p = obj(mc, process).slots.at(2);
  return ikIsSmallInteger(p) ? ikSmallIntegerValue(p) : 0;
}

IkOop activeProcess(Machine &mc) { return mc.running->process; }

// Puts the process behind the others of its priority. The list is chosen by the priority held now,
// so a listed process has to be taken out before its priority changes.
void makeReady(Machine &mc, IkOop process) {
  mc.ready[priorityOf(mc, process) - 1].push_back(process);
  mc.listOf[process] = IkTrue;
}

// Does nothing for a process in no list. A ready one is looked for in all eight lists, a waiting
// one in its semaphore's.
void removeFromList(Machine &mc, IkOop process) {
  auto in = mc.listOf.find(process);
  if (in == mc.listOf.end()) return;
  std::deque<IkOop> *lists = in->second == IkTrue ? mc.ready : &mc.waiting[in->second];
  for (int k = 0; k < (in->second == IkTrue ? Priorities : 1); k++)
    for (auto it = lists[k].begin(); it != lists[k].end(); ++it)
      if (*it == process) {
        lists[k].erase(it);
        break;
      }
  mc.listOf.erase(in);
}

void procEntry();
// makecontext's entry function gets no pointer here, so procEntry finds its machine through this
// variable.
Machine *runningMachine = nullptr;

void prepare(Proc &p) {
  p.started = true;
  p.stack.reset(new char[ProcStackBytes]);
  // makecontext needs a context that getcontext has filled; the stack and link are then replaced.
  getcontext(&p.context);
  p.context.uc_stack.ss_sp = p.stack.get();
  p.context.uc_stack.ss_size = ProcStackBytes;
  // With no link, returning from the entry function would end the thread, so procEntry leaves
  // through setcontext instead.
  p.context.uc_link = nullptr;
  makecontext(&p.context, procEntry, 0);
}

// Gives the processor to another process. The caller has already listed the running one if it is
// to continue later; otherwise nothing but a resume brings it back.
void switchTo(Machine &mc, IkOop process) {
  Proc *from = mc.running;
  std::unique_ptr<Proc> &slot = mc.procs[process];
  if (!slot) {
    slot.reset(new Proc);
    slot->process = process;
  }
  Proc *to = slot.get();
  if (to == from) return;
  if (!to->started) prepare(*to);
  // Each process has its own chain of callers. Without this exchange, the next frame would take
  // one of the other process as its caller.
  from->top = mc.top;
  mc.running = to;
  mc.top = to->top;
  // The scheduler object's slot 2 names the running process for the program, so it has to follow
  // each switch.
  obj(mc, mc.m.registry[3]).slots[1] = process;
  // Returns only when some other process switches back to this one, perhaps after many others have
  // run.
  swapcontext(&from->context, &to->context);
}

// Runs the first process of the highest non-empty ready list.
void schedule(Machine &mc) {
  for (int k = Priorities; k-- > 0;)
    if (!mc.ready[k].empty()) {
      IkOop next = mc.ready[k].front();
      mc.ready[k].pop_front();
      // The process leaves the map before it runs, as the running one is in no list. Resume tells
      // by this map whether a process is already listed.
      mc.listOf.erase(next);
      switchTo(mc, next);
      return;
    }
  // Everything waits, so nothing could signal any more. The fault is raised in the process that
  // gave up the processor last.
  throw Fault{"no process is ready to run"};
}

// The running process goes to the back of its own priority's list. If it is still the first
// choice, switchTo sees the same process and simply returns.
void preempt(Machine &mc) {
  makeReady(mc, activeProcess(mc));
  schedule(mc);
}

// The primitives that move processes between lists. Each answers its receiver unless it sets
// another result, and false means failure. One that switches returns here only when the calling
// process runs again.
bool schedulerPrimitive(Machine &mc, int n, IkOop rcv, const std::vector<IkOop> &a, IkOop &r) {
  if (!ikIsObject(rcv) || rcv == IkNil) return false;
  IkOop active = activeProcess(mc);
  r = rcv;
  switch (n) {
  case 85: {
    std::deque<IkOop> &w = mc.waiting[rcv];
    std::vector<IkOop> &slots = obj(mc, rcv).slots;
    // With nobody waiting, the signal is kept as a count in the semaphore's slot 3.
    if (w.empty()) {
      if (!ikIsSmallInteger(slots.at(2))) return false;
      slots[2] = ikSmallInteger(ikSmallIntegerValue(slots[2]) + 1);
      return true;
    }
    // Takes the waiter of highest priority, and the one that came first among equals: for the
    // priorities 4, 6, 6 it is the second.
    size_t best = 0;
    for (size_t k = 1; k < w.size(); k++)
      if (priorityOf(mc, w[k]) > priorityOf(mc, w[best])) best = k;
    IkOop woken = w[best];
    w.erase(w.begin() + best);
    mc.listOf.erase(woken);
    makeReady(mc, woken);
    // A waiter of equal priority becomes ready but does not interrupt the running process.
    if (priorityOf(mc, woken) > priorityOf(mc, active)) preempt(mc);
    return true;
  }
  case 86: {
    std::vector<IkOop> &slots = obj(mc, rcv).slots;
    if (!ikIsSmallInteger(slots.at(2))) return false;
    // A kept signal is used up at once, without a switch.
    if (ikSmallIntegerValue(slots[2]) > 0) {
      slots[2] = ikSmallInteger(ikSmallIntegerValue(slots[2]) - 1);
      return true;
    }
    // The process must be listed before schedule runs, or no signal could find it. When it wakes,
    // the count is left alone, since the signal went straight to it.
    mc.waiting[rcv].push_back(active);
    mc.listOf[active] = rcv;
    schedule(mc);
    return true;
  }
  case 87: {
    // A process that runs, is ready or waits on a semaphore can't be resumed: it would end up in
    // two lists.
    if (rcv == active || mc.listOf.count(rcv)) return false;
    int p = priorityOf(mc, rcv);
    if (p < 1 || p > Priorities) return false;
    // A process that has never run needs the context it starts from in slot 2. One that has run
    // goes on from its own C++ stack instead.
    if (!mc.procs.count(rcv) && obj(mc, rcv).slots.at(1) == IkNil) return false;
    makeReady(mc, rcv);
    if (p > priorityOf(mc, active)) preempt(mc);
    return true;
  }
  case 88:
    if (rcv == active) {
      // The process is in no list while it is suspended, so it takes a resume by another process
      // to continue here.
      schedule(mc);
      return true;
    }
    if (!mc.listOf.count(rcv)) return false;
    removeFromList(mc, rcv);
    return true;
  case 311: {
    if (!ikIsSmallInteger(a[0]) || ikSmallIntegerValue(a[0]) < 1 || ikSmallIntegerValue(a[0]) > Priorities) return false;
    r = ikSmallInteger(priorityOf(mc, active));
    // A ready process has to change lists with its priority. A waiting one stays in place, because
    // signal reads priorities at the time it chooses.
    bool wasReady = mc.listOf.count(rcv) && mc.listOf[rcv] == IkTrue;
    if (wasReady) removeFromList(mc, rcv);
    obj(mc, rcv).slots.at(2) = a[0];
    if (wasReady) makeReady(mc, rcv);
    return true;
  }
  case 312:
    // The running process can't just be dropped, because its frames are on the stack in use; the
    // exception unwinds them first.
    if (rcv == active) throw Terminated{};
    removeFromList(mc, rcv);
    return true;
  case 313:
    if (rcv != active) return false;
    // Gives way only to a ready process of the same priority; with none, the running one simply
    // goes on.
    if (!mc.ready[priorityOf(mc, active) - 1].empty()) preempt(mc);
    return true;
  }
  return false;
}

// A primitive: true with the result, or false (failed).
bool primitive(Machine &mc, int n, IkOop rcv, const std::vector<IkOop> &a, IkOop &r) {
  auto small = [](IkOop o) { return ikIsSmallInteger(o); };
  // Widened to 64 bits, so sums and products of two small integers can't overflow before answerInt
  // tests them.
  auto v = [](IkOop o) { return (int64_t)ikSmallIntegerValue(o); };
  // A result outside the small integer range fails the primitive, and the method's own code then
  // deals with it.
  auto answerInt = [&](int64_t x) {
    if (x < IkSmallIntegerMin || x > IkSmallIntegerMax) return false;
    r = ikSmallInteger((int32_t)x);
    return true;
  };
  size_t named = 0;
  long i;
  switch (n) {
  case 1: return small(a[0]) && answerInt(v(rcv) + v(a[0]));
  case 2: return small(a[0]) && answerInt(v(rcv) - v(a[0]));
  case 3: return small(a[0]) && (r = boolean(v(rcv) < v(a[0])), true);
  case 4: return small(a[0]) && (r = boolean(v(rcv) > v(a[0])), true);
  case 5: return small(a[0]) && (r = boolean(v(rcv) <= v(a[0])), true);
  case 6: return small(a[0]) && (r = boolean(v(rcv) >= v(a[0])), true);
  case 7: return small(a[0]) && (r = boolean(v(rcv) == v(a[0])), true);
  case 8: return small(a[0]) && (r = boolean(v(rcv) != v(a[0])), true);
  case 9: return small(a[0]) && answerInt(v(rcv) * v(a[0]));
  case 11:
    if (!small(a[0]) || v(a[0]) == 0) return false;
    // The remainder takes the divisor's sign: for -7 and 3, C++ gives -1, then -1 + 3 = 2. For 7
    // and -3 it is 1, then -2.
    return answerInt(((v(rcv) % v(a[0])) + v(a[0])) % v(a[0]));
  case 13: return small(a[0]) && v(a[0]) != 0 && answerInt(v(rcv) / v(a[0]));
  case 14: return small(a[0]) && answerInt(v(rcv) & v(a[0]));
  case 16: return small(a[0]) && answerInt(v(rcv) ^ v(a[0]));
  case 17:
    if (!small(a[0])) return false;
    // Shifting by the width of the type or more is undefined. 40 is already enough to leave 0 or
    // -1 of any small integer.
    if (v(a[0]) < 0) return answerInt(v(rcv) >> std::min<int64_t>(-v(a[0]), 40));
    return v(a[0]) < 30 && answerInt(v(rcv) << v(a[0]));
  case 18:
    r = ikNewPointers(mc.m, mc.m.registry[10], 2);
    obj(mc, r).slots[0] = rcv;
    obj(mc, r).slots[1] = a[0];
    return true;
  case 21: case 22: case 23: case 24: case 25: case 26: case 27: case 28: case 29: case 31: case 32: case 33:
  case 34: case 35: case 36: case 37: case 55: case 56: case 57: case 58:
    return largePrimitive(mc, n, rcv, a, r);
  case 573: {
    double x = doubleOf(mc, rcv);
    int e;
    std::frexp(x, &e);
    // frexp's fraction lies from 0.5 up to 1, so its exponent is one too high: 8 is 0.5 * 2^4 and
    // the answer is 3.
    r = ikSmallInteger(x == 0 ? 0 : e - 1);
    return true;
  }
  case 574:
    if (!small(a[0])) return false;
    r = newDouble(mc, std::ldexp(doubleOf(mc, rcv), (int)v(a[0])));
    return std::isfinite(doubleOf(mc, r));
  case 576: case 577: case 582: case 583: {
    double x = doubleOf(mc, rcv);
    r = newDouble(mc, n == 576 ? std::sin(x) : n == 577 ? std::cos(x) : n == 582 ? std::sqrt(x) : std::log(x));
    // An infinity or NaN fails the primitive, as for the square root of -1 or the logarithm of 0.
    return std::isfinite(doubleOf(mc, r));
  }
  case 575: {
    double x = std::round(doubleOf(mc, rcv));
    // Tested before the conversion, because converting a double outside the integer's range is
    // undefined. NaN fails the comparison as well.
    return std::fabs(x) < 536870912.0 && answerInt((int64_t)x);
  }
  case 585:
    if (!isDouble(mc, a[0])) return false;
    r = newDouble(mc, std::pow(doubleOf(mc, rcv), doubleOf(mc, a[0])));
    return std::isfinite(doubleOf(mc, r));
  case 60:
    // indexed has checked the range; named + i - 1 then skips the named slots. Bytes come back as
    // small integers.
    if ((i = indexed(mc, rcv, a[0], named)) < 0) return false;
    r = obj(mc, rcv).pointers ? obj(mc, rcv).slots[named + i - 1] : ikSmallInteger(obj(mc, rcv).bytes[i - 1]);
    return true;
  case 61:
    if ((i = indexed(mc, rcv, a[0], named)) < 0 || obj(mc, rcv).immutable) return false;
    if (obj(mc, rcv).pointers) obj(mc, rcv).slots[named + i - 1] = a[1];
    else if (small(a[1]) && v(a[1]) >= 0 && v(a[1]) < 256) obj(mc, rcv).bytes[i - 1] = (uint8_t)v(a[1]);
    else return false;
    r = a[1];
    return true;
  case 410:
    if ((rcv & 3) != 1) return false;
    r = ikSmallInteger(rcv >> 2);
    return true;
  case 411:
    if (!small(a[0]) || v(a[0]) < 0) return false;
    // The inverse of 410: 65 becomes 65 * 4 + 1 = 261, which carries the tag 1.
    r = (IkOop)v(a[0]) << 2 | 1;
    return true;
  case 62: {
    if (!ikIsObject(rcv) || rcv == IkNil) return false;
    int32_t format = ikSmallIntegerValue(obj(mc, classOf(mc, rcv)).slots[2]);
    r = ikSmallInteger(obj(mc, rcv).pointers ? (int32_t)obj(mc, rcv).slots.size() - (format & 0xFFF)
                                            : (int32_t)obj(mc, rcv).bytes.size());
    return true;
  }
  case 70:
  case 71: {
    int32_t format = ikSmallIntegerValue(obj(mc, rcv).slots[2]);
    int64_t extra = n == 71 ? (small(a[0]) ? v(a[0]) : -1) : 0;
    // Primitive 70 gives no size, so it refuses a format with bit 12 set. A size that is negative
    // or no small integer arrives here as -1 and fails too.
    if (extra < 0 || (n == 70 && (format & (1 << 12)))) return false;
    if (format & (1 << 14)) r = ikNewPointers(mc.m, rcv, (uint32_t)((format & 0xFFF) + extra));
    else r = ikNewBytes(mc.m, rcv, (uint32_t)extra);
    return true;
  }
  case 73:
    // Unlike 60 and 61, these two count from the very first slot, named ones included.
    if (!small(a[0]) || v(a[0]) < 1 || (size_t)v(a[0]) > obj(mc, rcv).slots.size()) return false;
    r = obj(mc, rcv).slots[v(a[0]) - 1];
    return true;
  case 74:
    if (!small(a[0]) || v(a[0]) < 1 || (size_t)v(a[0]) > obj(mc, rcv).slots.size()) return false;
    r = obj(mc, rcv).slots[v(a[0]) - 1] = a[1];
    return true;
  case 75: r = ikSmallInteger((int32_t)(ikIsObject(rcv) ? ikIndex(rcv) & 0x3FFF : rcv >> 2)); return true;
  case 110: r = boolean(rcv == a[0]); return true;
  case 111: r = classOf(mc, rcv); return true;
  case 113: throw Quit{0};
  case 117:
    if (!small(a[0])) return false;
    throw Quit{(int)v(a[0])};
  case 223:
    if (!ikIsObject(a[0]) || classOf(mc, a[0]) != classOf(mc, rcv)) return false;
    r = boolean(obj(mc, rcv).bytes == obj(mc, a[0]).bytes);
    return true;
  case 432:
    for (IkOop s : obj(mc, rcv).slots)
      if (ikIsObject(s) && s != IkNil && obj(mc, s).bytes == obj(mc, a[0]).bytes) return r = s, true;
    r = IkNil;
    return true;
  case 450:
  case 559: {
    if (!small(a[0]) || !small(a[1]) || !small(a[3])) return false;
    for (int64_t k = v(a[0]); k <= v(a[1]); k++) {
      IkOop value;
      // The source index runs along with k: replacing 3 to 5 from 10 reads 10, 11 and 12. Going
      // through 60 and 61 checks bounds and immutability element by element, so a failure can come
      // after some elements are already copied.
      if (!primitive(mc, 60, a[2], {ikSmallInteger((int32_t)(v(a[3]) + k - v(a[0])))}, value)) return false;
      if (!primitive(mc, 61, rcv, {ikSmallInteger((int32_t)k), value}, value)) return false;
    }
    r = rcv;
    return true;
  }
  case 500: {
    bool ok = true;
    r = evaluate(mc, rcv, obj(mc, a[0]).slots, ok);
    return ok;
  }
  case 501:
  case 502:
  case 503:
  case 504: {
    bool ok = true;
    r = evaluate(mc, rcv, a, ok);
    return ok;
  }
  case 510:
  case 511:
  case 512:
  case 513: {
    // An understood selector must take as many arguments as are given.
    std::vector<IkOop> given(a.begin() + 1, a.end());
    if (n == 510) {
      if (!ikIsObject(a[1]) || a[1] == IkNil || classOf(mc, a[1]) != mc.m.registry[12]) return false;
      given = obj(mc, a[1]).slots;
    }
    IkOop method = lookup(mc, classOf(mc, rcv), a[0]);
    // A selector that is not understood goes through, so that send can report it to the receiver;
    // a wrong count for an existing method fails here, before invoke would raise a fault.
    if (method != IkNil && header(mc, method).args != (int)given.size()) return false;
    r = send(mc, rcv, a[0], given);
    return true;
  }
  case 523: {
    // The receiver runs on the argument: its class must be the method's
    // class or below it.
    if (!ikIsObject(a[1]) || a[1] == IkNil || classOf(mc, a[1]) != mc.m.registry[12]) return false;
    const std::vector<IkOop> &given = obj(mc, a[1]).slots;
    if (header(mc, rcv).args != (int)given.size()) return false;
    // Slot 2 of a method names its class. The walk up from the argument's class ends at nil when
    // that class is not on the way.
    IkOop holder = obj(mc, rcv).slots.at(1), c = classOf(mc, a[0]);
    while (c != IkNil && c != holder) c = obj(mc, c).slots[0];
    if (c == IkNil) return false;
    r = invoke(mc, rcv, a[0], given);
    return true;
  }
  case 532: {
    // A shallow copy of the whole record: the new object has slots of its own that refer to the
    // same objects.
    IkObject copy = obj(mc, rcv);
    mc.m.objects.push_back(copy);
    r = ikRef((uint32_t)mc.m.objects.size() - 1);
    return true;
  }
  case 561: case 562: case 563: case 564: case 565: case 566: case 567: case 569: case 570: {
    double x = doubleOf(mc, rcv), y;
    if (small(a[0])) y = (double)v(a[0]);
    else if (isDouble(mc, a[0])) y = doubleOf(mc, a[0]);
    else return false;
    switch (n) {
    case 561: r = newDouble(mc, x + y); break;
    case 562: r = newDouble(mc, x - y); break;
    case 563: r = boolean(x < y); break;
    case 564: r = boolean(x > y); break;
    case 565: r = boolean(x <= y); break;
    case 566: r = boolean(x >= y); break;
    case 567: r = boolean(x == y); break;
    case 569: r = newDouble(mc, x * y); break;
    case 570: r = newDouble(mc, x / y); break;
    }
    // Comparisons answer Booleans and pass. An overflow or a division by zero gives no finite
    // number and fails.
    return !isDouble(mc, r) || std::isfinite(doubleOf(mc, r));
  }
  case 571: {
    double x = doubleOf(mc, rcv);
    return std::fabs(x) < 536870912.0 && answerInt((int64_t)x);
  }
  case 589: r = newDouble(mc, (double)v(rcv)); return true;
  case 650: {
    // Files for reading only.
    if (!ikIsObject(a[0]) || obj(mc, a[0]).pointers || a[1] != ikSmallInteger(0)) return false;
    const std::vector<uint8_t> &name = obj(mc, a[0]).bytes;
    FILE *file = std::fopen(std::string(name.begin(), name.end()).c_str(), "rb");
    if (!file) return false;
    int id = 16 + (int)mc.files.size();
    mc.files[id] = file;
    r = ikNewBytes(mc.m, mc.m.registry[24], 4);
    obj(mc, r).bytes[0] = (uint8_t)id;
    return true;
  }
  case 651:
  case 660:
  case 666: {
    IkOop handle = obj(mc, rcv).slots.at(1);
    if (!ikIsObject(handle) || handle == IkNil || !mc.files.count(obj(mc, handle).bytes[0])) return false;
    FILE *file = mc.files[obj(mc, handle).bytes[0]];
    if (n == 651) {
      std::fclose(file);
      mc.files.erase(obj(mc, handle).bytes[0]);
      r = rcv;
    } else if (n == 666) {
      // The size is found by seeking to the end, so the reading position is put back afterwards.
      long at = std::ftell(file);
      std::fseek(file, 0, SEEK_END);
      r = ikSmallInteger((int32_t)std::ftell(file));
      std::fseek(file, at, SEEK_SET);
    } else {
      std::vector<uint8_t> &buffer = obj(mc, a[0]).bytes;
      // The range is 1-based and must lie in the buffer: start 3 and count 4 need 6 bytes. fread
      // may deliver fewer at the end of the file, and its count is the answer.
      if (!small(a[1]) || !small(a[2]) || v(a[1]) < 1 || v(a[2]) < 1 || (size_t)(v(a[1]) + v(a[2]) - 1) > buffer.size())
        return false;
      r = ikSmallInteger((int32_t)std::fread(buffer.data() + v(a[1]) - 1, 1, v(a[2]), file));
    }
    return true;
  }
  // Output is collected in the result rather than written. Handles whose first byte is 1 go to out
  // and the others to err.
  case 661:
    (obj(mc, obj(mc, rcv).slots[1]).bytes[0] == 1 ? mc.result.out : mc.result.err)
        .append(obj(mc, a[0]).bytes.begin() + (v(a[1]) - 1), obj(mc, a[0]).bytes.begin() + (v(a[1]) - 1 + v(a[2])));
    r = a[2];
    return true;
  case 691: {
    r = newObject(mc, "Array", (uint32_t)mc.commandLine.size());
    for (size_t k = 0; k < mc.commandLine.size(); k++) {
      // The string is made before the array's slot is looked up, so no reference into the object
      // table is held across an allocation.
      IkOop s = newString(mc, mc.commandLine[k]);
      obj(mc, r).slots[k] = s;
    }
    return true;
  }
  case 740:
    if (!small(a[0])) return false;
    r = ikNewBytes(mc.m, mc.m.registry[24], 4);
    obj(mc, r).bytes[0] = (uint8_t)v(a[0]);
    return true;
  case 141:
    r = newString(mc, mc.imageName);
    return true;
  case 351: r = ikSmallInteger(0); return true;
  case 85: case 86: case 87: case 88: case 311: case 312: case 313:
    return schedulerPrimitive(mc, n, rcv, a, r);
  case 423:
  case 424: {
    IkOop wide = mc.m.registry[29], wideSymbol = mc.m.registry[30];
    if (!ikIsObject(rcv) || (classOf(mc, rcv) != wide && classOf(mc, rcv) != wideSymbol)) return false;
    std::vector<uint8_t> &b = obj(mc, rcv).bytes;
    if (!small(a[0]) || v(a[0]) < 1 || (size_t)v(a[0]) > b.size() / 2) return false;
    // Each unit takes two bytes, low byte first, so index 3 is at bytes 4 and 5.
    size_t at = 2 * (v(a[0]) - 1);
    if (n == 423) return r = ikSmallInteger(b[at] | b[at + 1] << 8), true;
    if (!small(a[1]) || v(a[1]) < 0 || v(a[1]) > 65535 || obj(mc, rcv).immutable) return false;
    b[at] = (uint8_t)v(a[1]);
    b[at + 1] = (uint8_t)(v(a[1]) >> 8);
    r = a[1];
    return true;
  }
  case 803: return ikIsObject(rcv) && classOf(mc, rcv) == mc.m.registry[4] && contextSlot(mc, rcv, a[0], r);
  case 804: {
    // A live frame takes a new pc (1 = its first bytecode) or stackp (at
    // least its temporaries; the stack is cut or filled with nil).
    if (!ikIsObject(rcv) || classOf(mc, rcv) != mc.m.registry[4]) return false;
    if (!small(a[0]) || v(a[0]) < 1 || v(a[0]) > 6) return false;
    auto live = mc.contexts.find(rcv);
    // With the frame gone there is nothing to keep in step, so any of the six slots is simply
    // stored.
    if (live == mc.contexts.end()) return r = obj(mc, rcv).slots[v(a[0]) - 1] = a[1], true;
    Frame &f = *live->second;
    // execute reads its pc through a reference to this field, so the change decides the very next
    // bytecode of that frame.
    if (v(a[0]) == 2 && small(a[1]) && v(a[1]) >= 1) f.pc = f.start + v(a[1]) - 1;
    else if (v(a[0]) == 5 && small(a[1]) && (size_t)v(a[1]) >= f.temps.size())
      f.stack.resize(v(a[1]) - f.temps.size(), IkNil);
    else return false;
    r = a[1];
    return true;
  }
  case 138: r = rcv; return true;
  case 326: {
    // Named slot k holds 1000 + k; no segments.
    int32_t format = ikSmallIntegerValue(obj(mc, rcv).slots[2]);
    if ((format & 0xFFF) < 62 || !(format & (1 << 12)) || !(format & (1 << 14))) return false;
    if (a[0] != IkTrue && a[0] != IkFalse) return false;
    r = ikNewPointers(mc.m, rcv, format & 0xFFF);
    for (int k = 0; k < (format & 0xFFF); k++) obj(mc, r).slots[k] = ikSmallInteger(1000 + k);
    return true;
  }
  // An unknown primitive fails like any other, so the method's bytecodes stand in for it.
  default: return false;
  }
}

IkOop send(Machine &mc, IkOop receiver, IkOop selector, std::vector<IkOop> args, IkOop startClass) {
  IkOop cls = startClass != IkNil ? startClass : classOf(mc, receiver);
  IkOop method = lookup(mc, cls, selector);
  // Not understood: the selector and arguments are packed in a Message and sent with registry
  // entry 14's selector. That lookup starts at the receiver's own class, even after a super send.
  if (method == IkNil) {
    IkOop message = newObject(mc, "Message", 3);
    IkOop array = newObject(mc, "Array", (uint32_t)args.size());
    obj(mc, array).slots = args;
    obj(mc, message).slots[0] = selector;
    obj(mc, message).slots[1] = array;
    return send(mc, receiver, mc.m.registry[14], {message});
  }
  return invoke(mc, method, receiver, args);
}

IkOop invoke(Machine &mc, IkOop method, IkOop receiver, const std::vector<IkOop> &args) {
  Header h = header(mc, method);
  if (h.args != (int)args.size()) throw Fault{"argument count mismatch"};
  // The primitive goes first, and when it succeeds the bytecodes do not run at all. When it fails,
  // they start with the error object on the stack.
  if (h.primitive >= 0) {
    IkOop r;
    if (primitive(mc, h.primitive, receiver, args, r)) return r;
    return execute(mc, method, receiver, args, nullptr, mc.errorObject, true);
  }
  return execute(mc, method, receiver, args, nullptr, IkNil, false);
}

// Makes at most one context for a frame, so the program sees the same object each time. The
// changing values are not copied into it; contextSlot reads them from the frame.
IkOop contextOf(Machine &mc, Frame &f) {
  if (f.context == IkNil) {
    // Method and receiver are stored at once: a context keeps them after
    // its frame has returned.
    f.context = ikNewPointers(mc.m, mc.m.registry[4], 6);
    obj(mc, f.context).slots[0] = f.method;
    obj(mc, f.context).slots[3] = f.receiver;
    mc.contexts[f.context] = &f;
  }
  return f.context;
}

IkOop execute(Machine &mc, IkOop method, IkOop receiver, const std::vector<IkOop> &args, Frame *outer, IkOop error,
              bool failed) {
  // Interprets one activation. Sends recurse into a further execute, so the chain of callers is
  // also the C++ stack, and a return bytecode is a C++ return.
  Header h = header(mc, method);
  Frame f;
  f.id = mc.nextFrame++;
  f.method = method;
  f.receiver = receiver;
  f.outer = outer;
  f.temps = args;
  f.temps.resize(h.args + h.temps, IkNil);
  // The activation runs from a copy of its own, so nothing that happens to the object table during
  // a send can move the bytes under the loop.
  std::vector<uint8_t> code = obj(mc, obj(mc, method).slots[0]).bytes;
  size_t &pc = f.pc;
  pc = f.start = h.start;
  if (h.primitive >= 0) {
    pc += 4;   // 254 hi lo 67
    // One value is pushed either way, so the bytecodes that follow find the same stack depth.
    if (failed) f.stack.push_back(error);
    else f.stack.push_back(IkNil);
  }
  // A method's slots begin with its bytecodes and its class; literal 0 is therefore in slot index
  // 2.
  auto lit = [&](size_t i) { return obj(mc, method).slots.at(2 + i); };
  auto pop = [&]() {
    if (f.stack.empty()) throw Fault{"stack underflow"};
    IkOop v = f.stack.back();
    f.stack.pop_back();
    return v;
  };
  // Keeps the order in which the arguments were pushed, the first one lowest.
  auto popArgs = [&](int n) {
    std::vector<IkOop> a(f.stack.end() - n, f.stack.end());
    f.stack.resize(f.stack.size() - n);
    return a;
  };
  auto doSend = [&](IkOop selector, int n) {
    std::vector<IkOop> a = popArgs(n);
    IkOop r = pop();
    f.stack.push_back(send(mc, r, selector, a));
  };
  // The table holds pairs of a selector and its argument count. Entries 22 and 19, the same and
  // not the same object, are answered here without a send, so a class can't redefine them.
  auto special = [&](int i) {
    IkOop table = mc.m.registry[17];
    IkOop sel = obj(mc, table).slots[2 * i];
    int n = ikSmallIntegerValue(obj(mc, table).slots[2 * i + 1]);
    if (i == 22 || i == 19) {
      IkOop b = pop(), a = pop();
      f.stack.push_back(boolean((a == b) == (i == 22)));
      return;
    }
    doSend(sel, n);
  };
  auto ivars = [&]() -> std::vector<IkOop> & { return obj(mc, f.receiver).slots; };
  // A return to a home that has returned sends the cannot-return selector
  // to the block's own context; the block goes on with its answer.
  auto nonLocal = [&](int level, IkOop value) {
    // Level 1 is the block's immediate home, and each further level goes one home outwards: level
    // 2 is the home's own home.
    Frame *home = f.outer;
    for (int k = 1; k < level && home && home != reinterpret_cast<Frame *>(1); k++) home = home->outer;
    if (home && home != reinterpret_cast<Frame *>(1)) throw NonLocal{home->id, value};
    IkOop context = contextOf(mc, f);
    f.stack.push_back(send(mc, context, mc.m.registry[15], {value}));
  };
  // A condition that is not a Boolean is sent the mustBeBoolean selector
  // and its answer tested again.
  auto condition = [&]() {
    // The popped value may be replaced by several answers in turn; only true or false ends the
    // loop.
    IkOop c = pop();
    while (c != IkTrue && c != IkFalse) c = send(mc, c, mc.m.registry[16], {});
    return c;
  };
  // Runs however the activation ends, by return or by exception. Once the context is out of the
  // map, blocks that refer to it find their home dead.
  struct Forget {
    Machine &mc;
    Frame &f;
    ~Forget() {
      if (f.context != IkNil) mc.contexts.erase(f.context);
      mc.top = f.caller;
    }
  } forget{mc, f};
  // The caller has to be read before top is replaced, or the frame would become its own caller.
  f.caller = mc.top;
  mc.top = &f;
  int e1 = 0, e2 = 0, prefixes = 0;
  try {
    for (;;) {
      if (++mc.steps > mc.stepLimit) throw Fault{"step limit"};
      // Tested before each bytecode, so a header that promises too few slots shows up as a fault
      // at the first bytecode that runs with more.
      if ((int)(f.temps.size() + f.stack.size()) > h.frame) throw Fault{"the frame outgrew its header's size"};
      if (pc >= code.size()) throw Fault{"ran off the end of the bytecodes"};
      int op = code[pc++];
      auto operand = [&]() { return (int)code.at(pc++); };
      // Prefixes extend the operands of the bytecode after them. The first goes to e1 and a second
      // to e2; 248 brings two bytes and 201 one.
      if (op == 201 || op == 248) {
        int value = op == 201 ? operand() : (operand() << 8 | operand());
        (prefixes++ == 0 ? e1 : e2) = value;
        continue;
      }
      // Taken and cleared before the bytecode runs, so a prefix serves one bytecode only.
      int E1 = e1, E2 = e2;
      e1 = e2 = prefixes = 0;
      if (op <= 15) f.stack.push_back(ivars().at(op));
      else if (op <= 27) f.stack.push_back(f.temps.at(op - 16));
      else if (op <= 43) f.stack.push_back(lit(op - 28));
      else if (op >= 52 && op <= 63) {
        f.stack.push_back(lit(op - 52));
        special(25);
      } else if (op == 64 || op == 103) {
      } else if (op == 68) f.stack.push_back(f.receiver);
      else if (op == 84) f.stack.push_back(contextOf(mc, f));
      else if (op >= 70 && op <= 72) f.stack.push_back(op == 70 ? IkNil : op == 71 ? IkTrue : IkFalse);
      else if (op >= 73 && op <= 75) f.stack.push_back(ikSmallInteger(op - 73));
      else if (op >= 76 && op <= 83) f.temps.at(op - 76) = pop();
      else if (op >= 88 && op <= 95) ivars().at(op - 88) = pop();
      else if (op == 96) return f.receiver;
      else if (op >= 98 && op <= 100) return op == 98 ? IkNil : op == 99 ? IkTrue : IkFalse;
      else if (op == 101) return pop();
      else if (op == 102) pop();
      else if (op == 104) f.stack.push_back(f.stack.back());
      else if (op >= 107 && op <= 111) pc += op - 106;
      else if (op >= 112 && op <= 127) doSend(lit(op - 112), 0);
      else if (op >= 128 && op <= 143) doSend(lit(op - 128), 1);
      else if (op >= 144 && op <= 151) doSend(lit(op - 144), 2);
      else if (op >= 152 && op <= 159) {
        f.stack.push_back(f.receiver);
        doSend(lit(op - 152), 0);
      } else if (op >= 160 && op <= 191) special(op - 160);
      else if (op >= 192 && op <= 199) {
        // A true condition falls through; a false one skips 1 byte for 192 up to 8 for 199.
        if (condition() == IkFalse) pc += op - 191;
      } else if (op == 200) {
        f.stack.push_back(ikSmallInteger(1));
        special(0);
      } else if (op == 203) {
        int n = operand();
        // One copied value lies in the closure's slot itself, several in an Array. This has to
        // match the way the closure is built below.
        IkOop copied = obj(mc, f.receiver).slots[2];
        if (n == 1) f.stack.push_back(copied);
        else for (IkOop c : obj(mc, copied).slots) f.stack.push_back(c);
      } else if (op == 207 || op == 247 || op == 250) {
        int block = E1 * 256 + operand();
        int count = op == 207 ? 0 : operand();
        std::vector<IkOop> copied = popArgs(count);
        IkOop closure = ikNewPointers(mc.m, mc.m.registry[6], 3);
        IkOop blockMethod = lit(block);
        // Bytecode 250 makes a block without a home, so no context has to be made for the frame.
        // The others keep it for non-local returns.
        IkOop ctx = op == 250 ? IkNil : contextOf(mc, f);
        IkOop values = IkNil;
        // With no copied values the slot is nil, except for 250, which gets an empty Array.
        if (count == 1) values = copied[0];
        else if (count > 1 || op == 250) {
          values = newObject(mc, "Array", count);
          obj(mc, values).slots = copied;
        }
        obj(mc, closure).slots = {blockMethod, ctx, values};
        f.stack.push_back(closure);
      } else if (op == 208) f.stack.push_back(ivars().at(E1 * 256 + operand()));
      else if (op == 209) f.stack.push_back(f.temps.at(operand()));
      else if (op == 210) f.stack.push_back(lit(E1 * 256 + operand()));
      else if (op == 211) {
        f.stack.push_back(lit(E1 * 256 + operand()));
        special(25);
      } else if (op == 212) f.stack.push_back(newObject(mc, "Array", E1 * 256 + operand() + 1));
      else if (op == 216) f.stack.push_back(ikSmallInteger(operand()));
      else if (op == 217) {
        // The high four bits choose the temporary and the low four the slot of the object in it:
        // 0x23 is slot 3 of temporary 2, both from 0.
        int b = operand();
        f.stack.push_back(obj(mc, f.temps.at(b >> 4)).slots.at(b & 15));
      } else if (op == 218) ivars().at(E1 * 256 + operand()) = pop();
      else if (op == 219) f.temps.at(operand()) = pop();
      else if (op == 220) {
        int b = operand();
        obj(mc, f.temps.at(b >> 4)).slots.at(b & 15) = pop();
      } else if (op == 222) {
        int level = E1 * 256 + operand();
        nonLocal(level, pop());
      } else if (op >= 224 && op <= 227) {
        int b = operand();
        // Jumps backwards, counted from after the operand: 227 with 250 gives -256 + 250 = -6.
        // Each unit of the prefix goes 1024 bytes further back.
        pc += (op - 228) * 256 + b - 1024 * E1;
      } else if (op >= 228 && op <= 239) {
        int b = operand();
        // Three groups of four opcodes: jump without condition, jump on false and jump on true.
        // Opcode 237 with operand 4 goes 256 + 4 = 260 bytes on, if the condition is true.
        int base = op < 232 ? 228 : op < 236 ? 232 : 236;
        int d = (op - base) * 256 + 1024 * E1 + b;
        if (op < 232) pc += d;
        else {
          if ((condition() == IkTrue) == (op >= 236)) pc += d;
        }
      } else if (op == 240) special(operand());
      else if (op == 241 || op == 242) {
        int b = operand();
        // The low five bits are the literal and the high three the argument count: 67 is literal 3
        // with two arguments.
        if (op == 241) doSend(lit(b & 31), b >> 5);
        else {
          // A super send has the class below the receiver on the stack. The lookup starts at that
          // class's slot 0, its superclass, whatever the receiver's class is.
          std::vector<IkOop> a = popArgs(b >> 5);
          IkOop r = pop();
          IkOop cls = pop();
          f.stack.push_back(send(mc, r, lit(b & 31), a, obj(mc, cls).slots[0]));
        }
      } else if (op == 245 || op == 246) {
        // The second prefix extends the temporary's index and the first the slot's, so a single
        // prefix reaches only the slot.
        int vt = E2 * 256 + operand(), el = E1 * 256 + operand();
        if (op == 245) f.stack.push_back(obj(mc, f.temps.at(vt)).slots.at(el));
        else obj(mc, f.temps.at(vt)).slots.at(el) = pop();
      } else if (op == 249) {
        int b1 = operand(), b2 = operand();
        int x = (int16_t)(b1 << 8 | b2);
        // The prefix extends away from zero on both sides: with a prefix of 1, 5 becomes 32773 and
        // -5 becomes -32773.
        f.stack.push_back(ikSmallInteger(x >= 0 ? x + E1 * 32768 : x - E1 * 32768));
      } else if (op == 252 || op == 253) {
        int n = E2 * 256 + operand(), l = E1 * 256 + operand();
        if (op == 252) doSend(lit(l), n);
        else {
          std::vector<IkOop> a = popArgs(n);
          IkOop r = pop();
          IkOop cls = pop();
          f.stack.push_back(send(mc, r, lit(l), a, obj(mc, cls).slots[0]));
        }
      } else {
        throw Fault{"bytecode " + std::to_string(op) + " not expected from the compiler"};
      }
    }
  } catch (NonLocal &nl) {
    // This frame is the home, so the value becomes its own answer. The frames between have already
    // been unwound and their contexts forgotten.
    if (nl.frame == f.id) return nl.value;
    throw;
  }
}

} // namespace

// The method dictionaries, as the writer builds them (named slots nil, then
// the pairs).
void buildDictionaries(IkModel &model) {
  IkOop dictClass = ikClassNamed(model, "MethodDictionary");
  for (const IkClass &c : model.classes) {
    IkOop d = ikNewPointers(model, dictClass, 2 * (uint32_t)c.methods.size());
    for (size_t i = 0; i < c.methods.size(); i++) {
      ikObject(model, d).slots[2 * i] = c.methods[i].selector;
      ikObject(model, d).slots[2 * i + 1] = c.methods[i].method;
    }
    // Gives the program's own code its view of the methods. The interpreter's lookup reads the
    // model's class list instead.
    ikObject(model, c.object).slots[1] = d;
  }
}

namespace {

// The bottom of every process's stack: the first process runs the start
// method; a forked one the context it was made with, which must be fresh
// (pc 1, nothing on its stack) and must never return.  A terminated
// process hands over to the next ready one; the program ends on quit or a
// fault, back on the caller's stack.
void procEntry() {
  // Every exception has to be caught in this function, because unwinding can't pass from one
  // process's stack to another's.
  Machine &mc = *runningMachine;
  Proc &p = *mc.running;
  bool terminated = false;
  try {
    if (p.isMain) {
      execute(mc, mc.m.startMethod, mc.m.startReceiver, {}, nullptr, IkNil, false);
      mc.result.fault = "the start method returned";
    } else {
      IkOop context = obj(mc, p.process).slots.at(1);
      if (!ikIsObject(context) || context == IkNil || obj(mc, context).slots.size() < 6)
        throw Fault{"a resumed process has no context"};
      std::vector<IkOop> slots = obj(mc, context).slots;
      // The context is used up now; slots keeps what is still needed of it. A later resume finds
      // the process in procs and needs no context.
      obj(mc, p.process).slots[1] = IkNil;
      Header h = header(mc, slots[0]);
      size_t named = 0;
      if (slots[1] != ikSmallInteger(1) || slots[4] != ikSmallInteger(h.args + h.temps) || h.args != 0 ||
          indexed(mc, slots[5], ikSmallInteger(12), named) < 0)
        throw Fault{"a new process's context is not at its start"};
      execute(mc, slots[0], slots[3], {}, nullptr, IkNil, false);
      mc.result.fault = "a process returned from its bottom context";
    }
  } catch (Quit &q) {
    mc.result.finished = true;
    mc.result.status = q.status;
  } catch (Fault &f) {
    mc.result.fault = f.what;
  } catch (NonLocal &) {
    mc.result.fault = "non-local return past the bottom of a process";
  } catch (Terminated &) {
    // The switch waits until the handler has ended: schedule does not come back to this process,
    // and the exception would otherwise stay open.
    terminated = true;
  }
  if (terminated) {
    try {
      // The process is in no list, so nothing resumes it. Its stack stays allocated in procs,
      // since the code is still running on it at this point.
      schedule(mc);
    } catch (Fault &f) {
      mc.result.fault = f.what;
    }
  }
  // Reached on quit, on a fault or when no process is left. The other processes are abandoned
  // wherever they stand.
  setcontext(&mc.exitContext);
}

} // namespace

RunResult compileRunProgram(IkModel &model, const std::vector<std::string> &commandLine, const std::string &imageName,
                             long stepLimit) {
  buildDictionaries(model);
  Machine mc(model, commandLine);
  mc.stepLimit = stepLimit;
  mc.imageName = imageName;
  // Checked before any process is made, because each switch writes to this object's slot 2.
  IkOop scheduler = model.registry[3];
  if (!ikIsObject(scheduler) || scheduler == IkNil || ikObject(model, scheduler).slots.size() < 2) {
    mc.result.fault = "the model has no scheduler";
    return mc.result;
  }
  IkOop first = newObject(mc, "Process", 4);
  // The first process starts at priority 4, in the middle of the range.
  obj(mc, first).slots[2] = ikSmallInteger(4);
  obj(mc, scheduler).slots[1] = first;
  Proc *main = new Proc;
  main->process = first;
  main->isMain = true;
  mc.procs[first].reset(main);
  mc.running = main;
  // There is no process to switch from yet, so the first one is prepared and entered here rather
  // than by switchTo.
  prepare(*main);
  // Saved and put back, so that a run started within another leaves the outer one's pointer
  // intact.
  Machine *outer = runningMachine;
  runningMachine = &mc;
  // Control comes back here when procEntry restores exitContext, with the outcome already in
  // mc.result.
  swapcontext(&mc.exitContext, &main->context);
  runningMachine = outer;
  return mc.result;
}

RunResult compileRunFiles(const std::vector<std::string> &paths, const std::string &className,
                          const std::vector<std::string> &args, long stepLimit) {
  IkModel model;
  ikModelInit(model);
  std::string error;
  RunResult r;
  if (!ikCompileFiles(paths, model, error)) {
    // A compile error is reported in the same field as a fault at run time, so callers have one
    // place to look.
    r.fault = error;
    return r;
  }
  // The command line the program sees: the engine's name, the image, the class and then the
  // arguments.
  std::vector<std::string> line = {"tesquan", "x.im", className};
  line.insert(line.end(), args.begin(), args.end());
  return compileRunProgram(model, line, "x.im", stepLimit);
}

RunResult runProgram(const std::vector<std::pair<std::string, std::string>> &files, const std::string &className,
                     const std::vector<std::string> &args, long stepLimit) {
  std::vector<std::string> paths, programs;
  for (auto &f : files) {
    // The process id keeps test programs that run at the same time from overwriting each other's
    // sources. The file's stem also ends in the given name.
    std::string path = tqTempPath("tq_kit1_") + std::to_string(getpid()) + "_" + f.first + ".som";
    std::ofstream(path) << f.second;
    programs.push_back(path);
  }
  for (auto &e : std::filesystem::directory_iterator(TQ_SOURCE_DIR "/lib")) {
    std::string stem = e.path().stem().string();
    // A given program with the name of a library file takes that file's place, so the class is not
    // compiled twice.
    bool replaced = std::any_of(files.begin(), files.end(), [&](auto &f) { return f.first == stem; });
    if (e.path().extension() == ".som" && !replaced) paths.push_back(e.path().string());
  }
  // Directory order is unspecified; sorting makes each run compile the library in the same order.
  // The programs follow it, in the order given.
  std::sort(paths.begin(), paths.end());
  paths.insert(paths.end(), programs.begin(), programs.end());
  RunResult r = compileRunFiles(paths, className, args, stepLimit);
  for (const std::string &path : programs) std::remove(path.c_str());
  return r;
}
