// The in-memory object graph of an image under construction.  The compiler
// fills it with classes, metaclasses, symbols, methods and literals; the
// writer adds the objects the engine needs at start (method dictionaries,
// registry, scheduler, first process, Rt storage) and lays everything out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A value in the model.  Immediates use the engine's tags (SmallInteger
// value * 4 + 3, Character code * 4 + 1); an object is its index in
// IkModel::objects times 4.  Object 0 is nil, 1 true, 2 false.
typedef uint32_t IkOop;
enum : IkOop { IkNil = 0, IkTrue = 4, IkFalse = 8 };

inline bool ikIsObject(IkOop v) { return (v & 3) == 0; }
inline uint32_t ikIndex(IkOop v) { return v >> 2; }
inline IkOop ikRef(uint32_t index) { return index << 2; }
inline IkOop ikSmallInteger(int32_t v) { return ((uint32_t)v << 2) | 3; }
inline IkOop ikCharacter(uint32_t code) { return (code << 2) | 1; }
inline bool ikIsSmallInteger(IkOop v) { return (v & 3) == 3; }
inline int32_t ikSmallIntegerValue(IkOop v) { return (int32_t)v >> 2; }
const int32_t IkSmallIntegerMin = -(1 << 29);
const int32_t IkSmallIntegerMax = (1 << 29) - 1;
// Named slots a class format holds (its bits 0-11).
const size_t IkMaxNamedSlots = 4095;

// Where the writer may place an object: compiled objects go to perm space
// with --perm; the first process's objects to new space with --new.
enum IkRole : uint8_t { IkRoleCompiled, IkRoleWriter, IkRoleProcess };

struct IkObject {
  IkOop klass = IkNil;
  bool pointers = true;          // slots hold IkOops; else the body is bytes
  std::vector<IkOop> slots;      // pointer body
  std::vector<uint8_t> bytes;    // byte body (exact length)
  bool immutable = false;
  uint16_t hash = 0;             // identity hash; 0 = the writer assigns one when needed
  IkRole role = IkRoleCompiled;
};

// One (selector, method) pair of a method dictionary.
struct IkMethodEntry {
  IkOop selector;   // a Symbol
  IkOop method;     // a CompiledMethod
};

// A class or metaclass the compiler defined.  The class object itself is an
// ordinary IkObject (slot 0 superclass, 1 method dictionary, 2 class format
// as a SmallInteger, then the library's own slots); the writer builds the
// method dictionary from `methods` (an instance of the class named
// "MethodDictionary": its named slots nil, then the pairs) and stores it in
// slot 1.
struct IkClass {
  std::string name;              // "Array"; a metaclass is "Array class"
  std::string file;              // the class file it came from
  IkOop object = IkNil;          // the class object
  std::vector<IkMethodEntry> methods;
};

struct IkModel {
  std::vector<IkObject> objects;              // starts with nil, true, false
  std::vector<IkClass> classes;               // classes and metaclasses
  std::map<std::string, IkOop> classByName;   // class name -> class object
  std::map<std::string, IkOop> symbols;       // interned Symbols by text

  // Registry slots 0-63 (nil when not set).  The compiler sets every slot
  // that names a class or selector of the library, the special-selector
  // table (17) and the error Array (18) when it has one; the writer sets 3
  // (scheduler), 31 (Rt storage) and 37 (tombstone) itself when they are nil.
  // The writer also uses the classes named "ProcessorScheduler", "Process",
  // "MethodDictionary", "Object" and, when present, "LinkedList".
  IkOop registry[64] = {};

  // The first process runs `startMethod` with receiver `startReceiver` and
  // no arguments.  The method must never return (it ends the engine through
  // the quit primitive).
  IkOop startMethod = IkNil;
  IkOop startReceiver = IkNil;

  // Set by the writer: the identity-hash seed after the last hash drawn,
  // and the registry Array (the image's root).
  uint32_t hashSeed = 1;
  IkOop registryArray = IkNil;
};

// A model holding only nil, true and false (their classes are set later
// through ikObject(model, IkNil).klass and so on).
void ikModelInit(IkModel &model);

IkObject &ikObject(IkModel &model, IkOop ref);
const IkObject &ikObject(const IkModel &model, IkOop ref);

// New objects, all slots nil or all bytes 0.
IkOop ikNewPointers(IkModel &model, IkOop klass, uint32_t slotCount);
IkOop ikNewBytes(IkModel &model, IkOop klass, uint32_t byteCount);
IkOop ikNewBytes(IkModel &model, IkOop klass, const std::string &bytes);

// The interned Symbol of `text`; created (class: classByName["Symbol"], or
// patched by the writer when that class comes later) on first use.
IkOop ikIntern(IkModel &model, const std::string &text);

// The class object named `name`, or IkNil.
IkOop ikClassNamed(const IkModel &model, const std::string &name);

// The compiler's entry: compiles the class files `paths` (each a *.som file;
// the command line has already added the library and resolved which file
// defines each class) into an initialised model.  On failure answers false
// with `error` naming file, line and column.
bool ikCompileFiles(const std::vector<std::string> &paths, IkModel &model, std::string &error);
