// The tests' reference interpreter: each bytecode as its table defines it,
// over the model the compiler filled (before the writer lays it out).
#include "compileRun.h"

#include <cmath>
#include <cstring>
#include <map>
#include <memory>

namespace {

struct Quit {
  int status;
};
struct Fault {
  std::string what;
};

struct Frame;

struct Machine {
  IkModel &m;
  std::vector<std::string> commandLine;
  long steps = 0, stepLimit = 0;
  RunResult result;
  std::map<IkOop, Frame *> contexts;   // context object -> its live frame
  int nextFrame = 1;
  IkOop errorObject = ikSmallInteger(-1);
  std::map<std::pair<IkOop, IkOop>, IkOop> cache;
};

struct Frame {
  int id = 0;
  IkOop method = IkNil;
  IkOop receiver = IkNil;   // the closure, for a block
  std::vector<IkOop> temps;
  std::vector<IkOop> stack;
  IkOop context = IkNil;
  Frame *outer = nullptr;   // the frame whose context a full block holds
};

struct NonLocal {
  int frame;
  IkOop value;
};

IkObject &obj(Machine &mc, IkOop o) { return ikObject(mc.m, o); }

IkOop classOf(Machine &mc, IkOop o) {
  if (ikIsSmallInteger(o)) return mc.m.registry[7];
  if ((o & 3) == 1) return mc.m.registry[8];
  return obj(mc, o).klass;
}

struct Header {
  int args = 0, temps = 0;
  size_t start = 0;
  int primitive = -1;
};

Header header(Machine &mc, IkOop method) {
  const std::vector<uint8_t> &b = obj(mc, obj(mc, method).slots[0]).bytes;
  Header h;
  if (b[0] & 0x80) {
    h.args = b[1];
    h.temps = b[2];
    h.start = 4;
  } else {
    h.args = b[0] >> 2 & 3;
    h.temps = b[0] & 3;
    h.start = 1;
  }
  if (h.start < b.size() && b[h.start] == 254) h.primitive = b[h.start + 1] << 8 | b[h.start + 2];
  return h;
}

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
  IkOop o = ikNewBytes(mc.m, mc.m.registry[32], 8);
  std::memcpy(obj(mc, o).bytes.data(), &d, 8);
  return o;
}

bool isDouble(Machine &mc, IkOop o) { return ikIsObject(o) && obj(mc, o).klass == mc.m.registry[32]; }
double doubleOf(Machine &mc, IkOop o) {
  double d;
  std::memcpy(&d, obj(mc, o).bytes.data(), 8);
  return d;
}

IkOop send(Machine &mc, IkOop receiver, IkOop selector, std::vector<IkOop> args, IkOop startClass = IkNil);
IkOop execute(Machine &mc, IkOop method, IkOop receiver, const std::vector<IkOop> &args, Frame *outer, IkOop error,
              bool failed);

// Index of an indexed element (1-based) or -1.
long indexed(Machine &mc, IkOop o, IkOop index, size_t &named) {
  if (!ikIsObject(o) || o == IkNil || !ikIsSmallInteger(index)) return -1;
  int32_t format = ikSmallIntegerValue(obj(mc, classOf(mc, o)).slots[2]);
  named = format & 0xFFF;
  long i = ikSmallIntegerValue(index);
  size_t size = obj(mc, o).pointers ? obj(mc, o).slots.size() - named : obj(mc, o).bytes.size();
  if (i < 1 || (size_t)i > size) return -1;
  return i;
}

IkOop evaluate(Machine &mc, IkOop closure, const std::vector<IkOop> &args, bool &ok) {
  IkOop method = obj(mc, closure).slots[0];
  if (header(mc, method).args != (int)args.size()) return ok = false, IkNil;
  Frame *outer = nullptr;
  IkOop ctx = obj(mc, closure).slots[1];
  if (ctx != IkNil) {
    auto it = mc.contexts.find(ctx);
    outer = it == mc.contexts.end() ? nullptr : it->second;
    if (!outer) outer = reinterpret_cast<Frame *>(1);   // a dead home
  }
  return execute(mc, method, closure, args, outer, IkNil, false);
}

// A primitive: true with the result, or false (failed).
bool primitive(Machine &mc, int n, IkOop rcv, const std::vector<IkOop> &a, IkOop &r) {
  auto small = [](IkOop o) { return ikIsSmallInteger(o); };
  auto v = [](IkOop o) { return (int64_t)ikSmallIntegerValue(o); };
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
    return answerInt(((v(rcv) % v(a[0])) + v(a[0])) % v(a[0]));
  case 13: return small(a[0]) && v(a[0]) != 0 && answerInt(v(rcv) / v(a[0]));
  case 14: return small(a[0]) && answerInt(v(rcv) & v(a[0]));
  case 16: return small(a[0]) && answerInt(v(rcv) ^ v(a[0]));
  case 17:
    if (!small(a[0])) return false;
    if (v(a[0]) < 0) return answerInt(v(rcv) >> std::min<int64_t>(-v(a[0]), 40));
    return v(a[0]) < 30 && answerInt(v(rcv) << v(a[0]));
  case 60:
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
    if (extra < 0 || (n == 70 && (format & (1 << 12)))) return false;
    if (format & (1 << 14)) r = ikNewPointers(mc.m, rcv, (uint32_t)((format & 0xFFF) + extra));
    else r = ikNewBytes(mc.m, rcv, (uint32_t)extra);
    return true;
  }
  case 73:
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
  case 510: r = send(mc, rcv, a[0], obj(mc, a[1]).slots); return true;
  case 511:
  case 512:
  case 513: r = send(mc, rcv, a[0], std::vector<IkOop>(a.begin() + 1, a.end())); return true;
  case 532: {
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
    return !isDouble(mc, r) || std::isfinite(doubleOf(mc, r));
  }
  case 571: {
    double x = doubleOf(mc, rcv);
    return std::fabs(x) < 536870912.0 && answerInt((int64_t)x);
  }
  case 589: r = newDouble(mc, (double)v(rcv)); return true;
  case 661:
    (obj(mc, obj(mc, rcv).slots[1]).bytes[0] == 1 ? mc.result.out : mc.result.err)
        .append(obj(mc, a[0]).bytes.begin() + (v(a[1]) - 1), obj(mc, a[0]).bytes.begin() + (v(a[1]) - 1 + v(a[2])));
    r = a[2];
    return true;
  case 691: {
    r = newObject(mc, "Array", (uint32_t)mc.commandLine.size());
    for (size_t k = 0; k < mc.commandLine.size(); k++) {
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
    r = newString(mc, mc.commandLine.size() > 1 ? mc.commandLine[1] : "");
    return true;
  case 351: r = ikSmallInteger(0); return true;
  default: return false;
  }
}

IkOop send(Machine &mc, IkOop receiver, IkOop selector, std::vector<IkOop> args, IkOop startClass) {
  IkOop cls = startClass != IkNil ? startClass : classOf(mc, receiver);
  IkOop method = lookup(mc, cls, selector);
  if (method == IkNil) {
    IkOop message = newObject(mc, "Message", 3);
    IkOop array = newObject(mc, "Array", (uint32_t)args.size());
    obj(mc, array).slots = args;
    obj(mc, message).slots[0] = selector;
    obj(mc, message).slots[1] = array;
    return send(mc, receiver, mc.m.registry[14], {message});
  }
  Header h = header(mc, method);
  if (h.args != (int)args.size()) throw Fault{"argument count mismatch"};
  if (h.primitive >= 0) {
    IkOop r;
    if (primitive(mc, h.primitive, receiver, args, r)) return r;
    return execute(mc, method, receiver, args, nullptr, mc.errorObject, true);
  }
  return execute(mc, method, receiver, args, nullptr, IkNil, false);
}

IkOop contextOf(Machine &mc, Frame &f) {
  if (f.context == IkNil) {
    f.context = ikNewPointers(mc.m, mc.m.registry[4], 6);
    mc.contexts[f.context] = &f;
  }
  return f.context;
}

IkOop execute(Machine &mc, IkOop method, IkOop receiver, const std::vector<IkOop> &args, Frame *outer, IkOop error,
              bool failed) {
  Header h = header(mc, method);
  Frame f;
  f.id = mc.nextFrame++;
  f.method = method;
  f.receiver = receiver;
  f.outer = outer;
  f.temps = args;
  f.temps.resize(h.args + h.temps, IkNil);
  std::vector<uint8_t> code = obj(mc, obj(mc, method).slots[0]).bytes;
  size_t pc = h.start;
  if (h.primitive >= 0) {
    pc += 4;   // 254 hi lo 67
    if (failed) f.stack.push_back(error);
    else f.stack.push_back(IkNil);
  }
  auto lit = [&](size_t i) { return obj(mc, method).slots.at(2 + i); };
  auto pop = [&]() {
    if (f.stack.empty()) throw Fault{"stack underflow"};
    IkOop v = f.stack.back();
    f.stack.pop_back();
    return v;
  };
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
  auto nonLocal = [&](int level, IkOop value) -> IkOop {
    Frame *home = f.outer;
    for (int k = 1; k < level && home && home != reinterpret_cast<Frame *>(1); k++) home = home->outer;
    if (!home || home == reinterpret_cast<Frame *>(1)) throw Fault{"return to a dead home"};
    throw NonLocal{home->id, value};
  };
  struct Forget {
    Machine &mc;
    Frame &f;
    ~Forget() {
      if (f.context != IkNil) mc.contexts.erase(f.context);
    }
  } forget{mc, f};
  int e1 = 0, e2 = 0, prefixes = 0;
  try {
    for (;;) {
      if (++mc.steps > mc.stepLimit) throw Fault{"step limit"};
      if (pc >= code.size()) throw Fault{"ran off the end of the bytecodes"};
      int op = code[pc++];
      auto operand = [&]() { return (int)code.at(pc++); };
      if (op == 201 || op == 248) {
        int value = op == 201 ? operand() : (operand() << 8 | operand());
        (prefixes++ == 0 ? e1 : e2) = value;
        continue;
      }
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
        IkOop c = pop();
        if (c == IkFalse) pc += op - 191;
        else if (c != IkTrue) throw Fault{"non-Boolean condition"};
      } else if (op == 200) {
        f.stack.push_back(ikSmallInteger(1));
        special(0);
      } else if (op == 203) {
        int n = operand();
        IkOop copied = obj(mc, f.receiver).slots[2];
        if (n == 1) f.stack.push_back(copied);
        else for (IkOop c : obj(mc, copied).slots) f.stack.push_back(c);
      } else if (op == 207 || op == 247 || op == 250) {
        int block = op == 207 ? E1 * 256 + operand() : operand();
        int count = op == 207 ? 0 : operand();
        std::vector<IkOop> copied = popArgs(count);
        IkOop closure = ikNewPointers(mc.m, mc.m.registry[6], 3);
        IkOop blockMethod = lit(block);
        IkOop ctx = op == 250 ? IkNil : contextOf(mc, f);
        IkOop values = IkNil;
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
        int b = operand();
        f.stack.push_back(obj(mc, f.temps.at(b >> 4)).slots.at(b & 15));
      } else if (op == 218) ivars().at(E1 * 256 + operand()) = pop();
      else if (op == 219) f.temps.at(operand()) = pop();
      else if (op == 220) {
        int b = operand();
        obj(mc, f.temps.at(b >> 4)).slots.at(b & 15) = pop();
      } else if (op == 222) {
        int level = E1 * 256 + operand();
        return nonLocal(level, pop());
      } else if (op >= 224 && op <= 227) {
        int b = operand();
        pc += (op - 228) * 256 + b - 1024 * E1;
      } else if (op >= 228 && op <= 239) {
        int b = operand();
        int base = op < 232 ? 228 : op < 236 ? 232 : 236;
        int d = (op - base) * 256 + 1024 * E1 + b;
        if (op < 232) pc += d;
        else {
          IkOop c = pop();
          if (c != IkTrue && c != IkFalse) throw Fault{"non-Boolean condition"};
          if ((c == IkTrue) == (op >= 236)) pc += d;
        }
      } else if (op == 240) special(operand());
      else if (op == 241 || op == 242) {
        int b = operand();
        if (op == 241) doSend(lit(b & 31), b >> 5);
        else {
          std::vector<IkOop> a = popArgs(b >> 5);
          IkOop r = pop();
          IkOop cls = pop();
          f.stack.push_back(send(mc, r, lit(b & 31), a, obj(mc, cls).slots[0]));
        }
      } else if (op == 245 || op == 246) {
        int vt = E2 * 256 + operand(), el = E1 * 256 + operand();
        if (op == 245) f.stack.push_back(obj(mc, f.temps.at(vt)).slots.at(el));
        else obj(mc, f.temps.at(vt)).slots.at(el) = pop();
      } else if (op == 249) {
        int b1 = operand(), b2 = operand();
        int x = (int16_t)(b1 << 8 | b2);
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
    ikObject(model, c.object).slots[1] = d;
  }
}

RunResult compileRunProgram(IkModel &model, const std::vector<std::string> &commandLine, long stepLimit) {
  buildDictionaries(model);
  Machine mc{model, commandLine};
  mc.stepLimit = stepLimit;
  try {
    execute(mc, model.startMethod, model.startReceiver, {}, nullptr, IkNil, false);
    mc.result.fault = "the start method returned";
  } catch (Quit &q) {
    mc.result.finished = true;
    mc.result.status = q.status;
  } catch (Fault &f) {
    mc.result.fault = f.what;
  } catch (NonLocal &) {
    mc.result.fault = "non-local return past the start method";
  }
  return mc.result;
}
