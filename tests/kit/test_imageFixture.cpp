// The hand-built kernel of the image writer tests.
#include "test_imageFixture.h"
#include <cstring>
#include <deque>

namespace {

// The format flags are combined with a small number in the low bits. Pointers | 4 is 16384 + 4 =
// 16388, the format defineClass gives each metaclass, whose single instance is a class object with
// four slots. Indexable without Pointers marks the byte classes.
const int32_t Pointers = 1 << 14, Indexable = 1 << 12, Weak = 1 << 15;

struct Builder {
  ImageFixture &f;
  IkModel &m;
  IkOop metaclassClass = IkNil;
  explicit Builder(ImageFixture &fx) : f(fx), m(fx.model) {}

  // A class and its metaclass; the metaclass's class is set when Metaclass exists.
  IkOop defineClass(const std::string &name, IkOop superclass, int32_t format) {
    // The metaclass is created first because the class needs it as its own class. While
    // metaclassClass is still nil the metaclass gets a nil class, which buildImageFixture must
    // patch afterwards.
    IkOop meta = ikNewPointers(m, metaclassClass, 4);
    IkOop klass = ikNewPointers(m, meta, 4);
    IkObject &c = ikObject(m, klass);
    c.slots[0] = superclass;
    c.slots[2] = ikSmallInteger(format);
    IkObject &mc = ikObject(m, meta);
    // Metaclass inheritance runs parallel to class inheritance: the superclass's metaclass is read
    // from its class field. A root class leaves nil here.
    mc.slots[0] = superclass == IkNil ? IkNil : ikObject(m, superclass).klass;
    mc.slots[2] = ikSmallInteger(Pointers | 4);
    // In a metaclass slot 3 points back to its class, while in a class the same slot later
    // receives the name symbol.
    mc.slots[3] = klass;
    m.classByName[name] = klass;
    m.classes.push_back({name, "fixture", klass, {}});
    // The space in this name is what the naming loop in buildImageFixture uses to tell metaclasses
    // from classes.
    m.classes.push_back({name + " class", "fixture", meta, {}});
    return klass;
  }
};

}  // namespace

// Builds a method as a two-slot object: a byte array with the given header and code bytes, then
// the owning class. The fixture's byteArrayClass and methodClass must be set before the call.
IkOop fixtureMethod(ImageFixture &f, IkOop klass, const std::vector<uint8_t> &headerBytes) {
  IkModel &m = f.model;
  IkOop header = ikNewBytes(m, f.byteArrayClass, (uint32_t)headerBytes.size());
  ikObject(m, header).bytes = headerBytes;
  IkOop method = ikNewPointers(m, f.methodClass, 2);
  ikObject(m, method).slots[0] = header;
  ikObject(m, method).slots[1] = klass;
  return method;
}

// Answers a reference into m.classes, so defining another class can invalidate it. A class that is
// not listed yields the first entry.
static IkClass &classEntry(IkModel &m, IkOop klass) {
  for (IkClass &c : m.classes)
    if (c.object == klass) return c;
  return m.classes[0];
}

// The steps depend on order: the three classes that define each other come first, then the other
// classes, names and selectors, and last the methods and sample objects that use them.
void buildImageFixture(ImageFixture &f, int objectMethods) {
  IkModel &m = f.model;
  ikModelInit(m);
  Builder b(f);
  IkOop object = b.defineClass("Object", IkNil, Pointers);
  IkOop classClass = b.defineClass("Class", object, Pointers | 4);
  IkOop metaclass = b.defineClass("Metaclass", classClass, Pointers | 4);
  b.metaclassClass = metaclass;
  // These three metaclasses were made before Metaclass existed. The loop also closes the cycle in
  // which Metaclass is the class of its own metaclass.
  for (IkOop c : {object, classClass, metaclass}) ikObject(m, ikObject(m, c).klass).klass = metaclass;
  // The root metaclass inherits from Class.
  ikObject(m, ikObject(m, object).klass).slots[0] = classClass;
  f.objectClass = object;
  auto def = [&](const char *name, int32_t format, IkOop super = IkNil) {
    return b.defineClass(name, super == IkNil ? object : super, format);
  };
  f.arrayClass = def("Array", Pointers | Indexable);
  IkOop string = def("String", Indexable);
  IkOop symbol = def("Symbol", Indexable, string);
  f.byteArrayClass = def("ByteArray", Indexable);
  f.doubleClass = def("Double", Indexable);
  f.twoByteClass = def("String16", Indexable);
  f.methodClass = def("CompiledMethod", Pointers | Indexable | 2);
  struct {
    uint32_t slot;
    const char *name;
    int32_t format;
  } classes[] = {
    {4, "MethodContext", Pointers | 6}, {5, "BlockContext", Pointers | 6}, {6, "BlockClosure", Pointers | 3},
    {7, "SmallInteger", Pointers}, {8, "Character", Pointers}, {9, "Float", Indexable}, {10, "Point", Pointers | 2},
    {11, "Message", Pointers | 3}, {13, "Semaphore", Pointers | 3}, {20, "LargePositiveInteger", Indexable},
    {21, "CData", Indexable}, {28, "LargeNegativeInteger", Indexable}, {30, "Symbol16", Indexable},
    {34, "FinalizationQueue", Pointers | Indexable | Weak},
  };
  for (auto &c : classes) m.registry[c.slot] = def(c.name, c.format);
  // These classes already exist, so their registry slots share the same objects instead of
  // defining them twice.
  m.registry[12] = f.arrayClass;
  m.registry[19] = string;
  m.registry[22] = symbol;
  m.registry[24] = f.byteArrayClass;
  m.registry[29] = f.twoByteClass;
  m.registry[32] = f.doubleClass;
  def("ProcessorScheduler", Pointers | 2);
  def("Process", Pointers | 4);
  def("LinkedList", Pointers | 2);
  def("MethodDictionary", Pointers | Indexable);
  // nil, true and false are used before their classes can be defined, so their class fields are
  // filled in here.
  ikObject(m, IkNil).klass = def("UndefinedObject", Pointers);
  ikObject(m, IkTrue).klass = def("True", Pointers);
  ikObject(m, IkFalse).klass = def("False", Pointers);
  for (IkClass &c : m.classes) {
    // Metaclasses are skipped because a name would overwrite their slot 3, the link to their
    // class.
    if (c.name.find(' ') != std::string::npos) continue;
    ikObject(m, c.object).slots[3] = ikIntern(m, c.name);
  }
  struct {
    uint32_t slot;
    const char *selector;
  } selectors[] = {
    {14, "doesNotUnderstand:"}, {15, "cannotReturn:"}, {16, "mustBeBoolean"}, {23, "cannotResume"}, {25, "at:"},
    {26, "at:put:"}, {27, "size"}, {33, "aboutToReturn:through:"}, {38, "badBytecodeAt:"},
    {39, "noModification:at:"},
  };
  for (auto &s : selectors) m.registry[s.slot] = ikIntern(m, s.selector);
  IkOop table = ikNewPointers(m, f.arrayClass, 4);
  // Selectors and numbers alternate, so four slots hold two pairs.
  ikObject(m, table).slots = {ikIntern(m, "+"), ikSmallInteger(1), ikIntern(m, "-"), ikSmallInteger(1)};
  m.registry[17] = table;

  // The standard indexed classes' accessors as primitive methods; a class with many methods.
  for (IkOop c : {f.arrayClass, string, f.byteArrayClass, f.twoByteClass})
    classEntry(m, c).methods = {
      {ikIntern(m, "at:"), fixtureMethod(f, c, {0x04, 254, 0, 60, 67, 102})},
      {ikIntern(m, "at:put:"), fixtureMethod(f, c, {0x08, 254, 0, 61, 67, 102})},
      {ikIntern(m, "size"), fixtureMethod(f, c, {0x00, 254, 0, 62, 67, 102})},
    };
  // With objectMethods at 3 this adds m0, m1 and m2, each with its own method object; zero adds
  // none.
  for (int i = 0; i < objectMethods; i++)
    classEntry(m, object).methods.push_back(
      {ikIntern(m, "m" + std::to_string(i)), fixtureMethod(f, object, {0x00, 68, 101})});

  // The start method: one temporary, pushes self and returns it.
  m.startMethod = fixtureMethod(f, object, {0x01, 68, 101});

  f.bigBytes = ikNewBytes(m, f.byteArrayClass, 3000);
  // The cast keeps the low eight bits: index 37 gives 259, stored as 3.
  for (int i = 0; i < 3000; i++) ikObject(m, f.bigBytes).bytes[i] = (uint8_t)(i * 7);
  f.mediumString = ikNewBytes(m, string, std::string(100, 'x'));
  ikObject(m, f.mediumString).bytes[0] = 'A';
  double v = 3.141592653589793;
  std::string piBytes(8, 0);
  memcpy(&piBytes[0], &v, 8);
  f.pi = ikNewBytes(m, f.doubleClass, piBytes);
  // The explicit length keeps the embedded zero bytes; without it the string would end after "a".
  f.wide = ikNewBytes(m, f.twoByteClass, std::string("a\0b\0", 4));
  IkOop holder = ikNewPointers(m, f.arrayClass, 5);
  ikObject(m, holder).slots = {f.bigBytes, f.mediumString, f.pi, f.wide, ikCharacter(65)};
  // Gives compareGraph an object whose immutable flag is set.
  ikObject(m, holder).immutable = true;
  // Reachable through the first process, as its receiver.
  m.startReceiver = holder;
}

// Pairs model objects with image objects from the roots outwards and
// compares class, kind, body and flags; answers the first difference.
std::string compareGraph(const IkModel &m, const ReadImage &img, std::map<IkOop, uint32_t> &pairs) {
  std::deque<std::pair<IkOop, uint32_t>> work{{m.registryArray, img.field(124)}};
  // The contents of this array are not compared, only its class, kind, flags and hash.
  IkOop rtArray = m.registry[31];
  auto pairValue = [&](IkOop v, uint32_t w, const std::string &where) -> std::string {
    if (!ikIsObject(v)) return v == w ? "" : where + ": immediate differs";
    // An image reference must have its two low bits clear and be the address of a known object.
    if ((w & 3) != 0 || !img.objects.count(w)) return where + ": not an object in the image";
    auto it = pairs.find(v);
    // A model object met again must lead to the same image object as the first time, so lost
    // sharing shows up as a difference.
    if (it != pairs.end()) return it->second == w ? "" : where + ": refers to another object";
    // Pairing before the contents are visited lets cycles, such as class and metaclass, come to an
    // end.
    pairs[v] = w;
    work.push_back({v, w});
    return "";
  };
  pairs[m.registryArray] = img.field(124);
  while (!work.empty()) {
    auto [v, w] = work.front();
    work.pop_front();
    const IkObject &o = ikObject(m, v);
    const ReadObject &r = img.at(w);
    std::string where = "object " + std::to_string(ikIndex(v));
    std::string d = pairValue(o.klass, r.klass, where + " class");
    if (!d.empty()) return d;
    if (o.pointers != r.pointers) return where + ": pointers differ";
    if (((r.flags >> 27) & 1) != o.immutable) return where + ": immutability differs";
    // The low 14 bits of the flags hold the hash; a zero hash in the model is not compared.
    if (o.hash && (r.flags & 0x3FFF) != o.hash) return where + ": hash differs";
    if (v == rtArray) continue;
    if (o.pointers) {
      // Equal counts keep the index into r.slots in range below.
      if (o.slots.size() != r.slots.size()) return where + ": slot count differs";
      for (size_t i = 0; i < o.slots.size(); i++) {
        d = pairValue(o.slots[i], r.slots[i], where + " slot " + std::to_string(i));
        if (!d.empty()) return d;
      }
    } else if (o.bytes != r.bytes) {
      return where + ": bytes differ";
    }
  }
  return "";
}

