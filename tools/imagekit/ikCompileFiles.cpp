// Reading the class files (the library's and the program's) into the
// model: class objects and metaclasses, compiled methods with their literal
// frames, bindings of the globals, the registry slots of the library's
// kernel classes and selectors, and the start method.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "ikCompile.h"
#include "ikModel.h"

namespace fs = std::filesystem;

namespace {

struct Source {
  IkClassDef def;
};

// Instance layout by class name; subclasses inherit their superclass's.
enum Layout { LayoutPointers, LayoutIndexable, LayoutBytes, LayoutWeak };

// A class found here takes this layout in place of the inherited one; makeClasses copies the
// superclass's layout first and then looks here. A name that no class file defines has no effect.
const struct {
  const char *name;
  Layout layout;
} layouts[] = {
    {"Array", LayoutIndexable},       {"MethodDictionary", LayoutIndexable},
    {"Method", LayoutIndexable},      {"CompiledBlock", LayoutIndexable},
    {"String", LayoutBytes},          {"Symbol", LayoutBytes},
    {"WideString", LayoutBytes},      {"WideSymbol", LayoutBytes},
    {"ByteArray", LayoutBytes},       {"ExternalBytes", LayoutBytes},
    {"LargePositiveInteger", LayoutBytes}, {"LargeNegativeInteger", LayoutBytes},
    {"Double", LayoutBytes},          {"Float", LayoutBytes},
    {"FinalizationQueue", LayoutWeak}, {"MemoryStatistics", LayoutIndexable},
};

// Registry slots that name library classes.
const struct {
  // Index into the model's registry. setRegistry stops with an error when one of these classes is
  // absent, so a library has to define every class named in this table.
  int slot;
  const char *name;
} registryClasses[] = {
    {4, "MethodContext"}, {5, "BlockContext"}, {6, "Block"}, {7, "SmallInteger"}, {8, "Character"},
    {9, "Float"}, {10, "Point"}, {11, "Message"}, {12, "Array"}, {13, "Semaphore"}, {19, "String"},
    {20, "LargePositiveInteger"}, {21, "ExternalBytes"}, {22, "Symbol"}, {24, "ByteArray"},
    {28, "LargeNegativeInteger"}, {29, "WideString"}, {30, "WideSymbol"}, {32, "Double"},
    {34, "FinalizationQueue"},
};

// Registry slots that hold selectors the engine sends (the library's
// handlers in Object, the contexts and Method answer them).
const struct {
  int slot;
  const char *selector;
} registrySelectors[] = {
    {14, "doesNotUnderstand:"}, {15, "cannotReturn:"}, {16, "mustBeBoolean"}, {23, "cannotResume"},
    {25, "at:"}, {26, "at:put:"}, {27, "size"}, {33, "nonLocalReturn:through:"}, {38, "badBytecodeAt:"},
    {39, "cannotStore:at:"},
};

// The file is opened in binary so that its bytes reach the parser without line-end translation.
bool readFile(const std::string &path, std::string &text, std::string &error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot read the file";
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  text = ss.str();
  return true;
}

// The class files of a path: the file itself, or every *.som below a folder
// (in name order, so that images are reproducible).
bool collectFiles(const std::string &path, std::vector<std::string> &out, std::string &error) {
  // With an error_code the query does not throw: a path that does not exist simply counts as no
  // folder here and gets its message from the regular-file test further down.
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    std::vector<std::string> found;
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_regular_file() && it->path().extension() == ".som") found.push_back(it->path().string());
    // A failed open or step also ends the loop, so this test tells an incomplete listing from a
    // finished one. Without it a partly read folder would pass as a smaller class library.
    if (ec) {
      error = path + ": cannot read the folder";
      return false;
    }
    // Directory iteration has no specified order. The sort covers the files found below this one
    // path; the paths themselves keep the order the caller gave.
    std::sort(found.begin(), found.end());
    out.insert(out.end(), found.begin(), found.end());
    return true;
  }
  // A file named directly is accepted whatever its extension; the .som filter applies to folders.
  if (!fs::is_regular_file(path, ec)) {
    error = path + ": no such file or folder";
    return false;
  }
  out.push_back(path);
  return true;
}

// Working state handed through the steps of ikCompileFiles. addSource fills sources, orderClasses
// fills order, and makeClasses fills the field lists, layouts and metaclasses that compilation
// reads with at(). Objects are held as IkOop values and not as IkObject references, because
// creating or interning objects may move them.
struct Builder {
  IkModel &model;
  std::map<std::string, Source> sources;
  std::vector<std::string> order;                     // superclasses first
  // Inherited fields come first, then the class's own, so the index of a name is its slot number
  // in an instance.
  std::map<std::string, std::vector<std::string>> allFields;
  // Entry i lives in the class object at slot (number of Class's fields) + i, because a class
  // object starts with the fields of Class.
  std::map<std::string, std::vector<std::string>> allClassFields;   // own class-side chain only
  std::map<std::string, Layout> layout;
  // Keyed by the plain class name, without the " class" suffix that the model's class entries
  // carry.
  std::map<std::string, IkOop> metaByName;
  // One Binding per global name, so that all methods using a global share the same object with the
  // globals table.
  std::map<std::string, IkOop> bindings;
  std::map<std::string, IkClassDef> libraryDefs;      // for "= primitive" in replacing classes
  // Has to be created before the first binding for "system" is made: that binding stores this
  // value and is then cached.
  IkOop systemObject = IkNil;
  std::string error;
};

bool addSource(Builder &b, const std::string &path) {
  std::string text;
  if (!readFile(path, text, b.error)) return false;
  IkParseResult r = ikParseClass(text, path);
  if (!r.ok) {
    b.error = r.error;
    return false;
  }
  auto it = b.sources.find(r.cls.name);
  if (it != b.sources.end()) {
    b.error = "class " + r.cls.name + " is defined twice: in " + it->second.def.file + " and in " + path;
    return false;
  }
  // The name is copied first because the definition is moved into the map and r.cls must not be
  // read afterwards.
  std::string name = r.cls.name;
  Source s;
  s.def = std::move(r.cls);
  b.sources.emplace(name, std::move(s));
  return true;
}

// The library's own definition of a class, for the "= primitive" methods of
// a class file that replaces it; null when there is none.
const IkClassDef *libraryClass(Builder &b, const std::string &name) {
  // Parsed definitions are kept, so a class with many "= primitive" methods is read once. A lookup
  // that finds nothing is not remembered and runs again for the next such method.
  auto it = b.libraryDefs.find(name);
  if (it != b.libraryDefs.end()) return &it->second;
  // The library is the folder of the file that defines Object.
  auto object = b.sources.find("Object");
  if (object == b.sources.end()) return nullptr;
  std::string text, ignored;
  // The file is expected directly beside Object's and named after the class: with Object in
  // lib/Object.som, the class String is looked up as lib/String.som.
  std::string path = (fs::path(object->second.def.file).parent_path() / (name + ".som")).string();
  if (!readFile(path, text, ignored)) return nullptr;
  IkParseResult r = ikParseClass(text, path);
  // A failure here is no error of its own: the caller then compiles the method as it was declared.
  if (!r.ok || r.cls.name != name) return nullptr;
  // The returned pointer stays valid while other definitions are added, since std::map does not
  // move its elements.
  return &b.libraryDefs.emplace(name, std::move(r.cls)).first->second;
}

// Depth-first walk up the superclass chain; a class is appended after its superclass. If Array
// inherits from Object and is visited first, the result is still Object, Array. Later steps rely
// on this order when they fetch the superclass's entries with at(). Starting points follow the
// map's name order, so the result does not depend on the order of the files.
bool orderClasses(Builder &b) {
  std::set<std::string> done, visiting;
  std::function<bool(const std::string &)> visit = [&](const std::string &name) -> bool {
    if (done.count(name)) return true;
    const IkClassDef &d = b.sources.at(name).def;
    // Names are never removed from visiting, but finished classes have already returned above. A
    // hit therefore means the class is still on the current chain: with A under B and B under A,
    // the walk goes A, B, A and stops here.
    if (visiting.count(name)) {
      b.error = d.file + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) + ": class " + name +
                " inherits from itself";
      return false;
    }
    visiting.insert(name);
    if (d.superName != "nil") {
      // Checked before descending, because visit fetches the definition with at(), which throws
      // for an unknown name.
      if (!b.sources.count(d.superName)) {
        b.error = d.file + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) + ": unknown superclass " +
                  d.superName;
        return false;
      }
      if (!visit(d.superName)) return false;
    }
    done.insert(name);
    b.order.push_back(name);
    return true;
  };
  for (auto &s : b.sources)
    if (!visit(s.first)) return false;
  return true;
}

// Packs the named slot count into the low bits and the layout into flags: bit 12 for the three
// indexable kinds, bit 14 for slots that hold pointers, bit 15 for weak. An indexable class with 2
// named slots gives 2 + 4096 + 16384 = 20482; a byte class with none gives 4096. The count must
// stay below 4096 or it would run into bit 12.
int32_t classFormat(int named, Layout l) {
  int32_t f = named;
  if (l == LayoutIndexable) f |= 1 << 12 | 1 << 14;
  else if (l == LayoutBytes) f |= 1 << 12;
  else if (l == LayoutWeak) f |= 1 << 12 | 1 << 14 | 1 << 15;
  else f |= 1 << 14;
  return f;
}

IkOop symbolArray(Builder &b, const std::vector<std::string> &names, size_t from) {
  IkOop a = ikNewPointers(b.model, ikClassNamed(b.model, "Array"), (uint32_t)(names.size() - from));
  for (size_t i = from; i < names.size(); i++) {
    // The symbol is obtained before the array is addressed, since interning may move objects and
    // leave an earlier reference dangling.
    IkOop sym = ikIntern(b.model, names[i]);
    ikObject(b.model, a).slots[i - from] = sym;
  }
  return a;
}

// The class among `cls` and its superclasses that declares `field` on the
// given side, or "".
std::string fieldOwner(Builder &b, std::string cls, const std::string &field, bool classSide) {
  // Walks from cls itself upwards and returns the nearest declaring class. It needs the chains
  // orderClasses has checked: an unknown superclass would make at() throw, and a cycle would never
  // end.
  for (; cls != "nil"; cls = b.sources.at(cls).def.superName) {
    const IkClassDef &d = b.sources.at(cls).def;
    const std::vector<std::string> &names = classSide ? d.classFields : d.fields;
    if (std::find(names.begin(), names.end(), field) != names.end()) return cls;
  }
  return "";
}

// A class's own fields on one side: reserved names, a name declared twice
// or already declared in a superclass, and more named slots than the class
// format holds (a class-side field may hide a field of Class: metaclass
// instances are Classes).
bool checkFields(Builder &b, const IkClassDef &d, bool classSide, size_t inherited) {
  const std::vector<std::string> &names = classSide ? d.classFields : d.fields;
  const std::vector<IkPosition> &at = classSide ? d.classFieldPositions : d.fieldPositions;
  // Own field i occupies slot inherited + i, so the highest slot allowed is IkMaxNamedSlots - 1.
  // The duplicate search looks only at earlier names, which puts the error position on the second
  // declaration. The first message that applies wins, and the first bad field ends the check.
  for (size_t i = 0; i < names.size(); i++) {
    const std::string &n = names[i];
    std::string owner = d.superName == "nil" ? "" : fieldOwner(b, d.superName, n, classSide), message;
    if (ikIsReservedName(n)) message = "'" + n + "' cannot be declared";
    else if (std::find(names.begin(), names.begin() + i, n) != names.begin() + i)
      message = "field '" + n + "' declared twice";
    else if (!owner.empty()) message = "field '" + n + "' is already declared in " + owner;
    else if (inherited + i >= IkMaxNamedSlots) message = "more than " + std::to_string(IkMaxNamedSlots) + " fields";
    else continue;
    b.error = d.file + ":" + std::to_string(at[i].line) + ":" + std::to_string(at[i].column) + ": " + message;
    return false;
  }
  return true;
}

// Class objects and metaclasses, with their fields and formats.
bool makeClasses(Builder &b) {
  // This pass only works out names and layouts. Superclasses come first in order, so their
  // complete lists are ready to be copied and extended.
  for (const std::string &name : b.order) {
    const IkClassDef &d = b.sources.at(name).def;
    std::vector<std::string> fields, classFields;
    Layout l = LayoutPointers;
    if (d.superName != "nil") {
      fields = b.allFields.at(d.superName);
      classFields = b.allClassFields.at(d.superName);
      l = b.layout.at(d.superName);
    }
    for (auto &e : layouts)
      if (name == e.name) l = e.layout;
    fields.insert(fields.end(), d.fields.begin(), d.fields.end());
    classFields.insert(classFields.end(), d.classFields.begin(), d.classFields.end());
    b.allFields[name] = fields;
    b.allClassFields[name] = classFields;
    b.layout[name] = l;
  }
  if (!b.sources.count("Class") || !b.sources.count("Metaclass")) {
    b.error = "the class library has no Class or Metaclass";
    return false;
  }
  const std::vector<std::string> &classSlots = b.allFields.at("Class");
  const std::vector<std::string> &metaSlots = b.allFields.at("Metaclass");
  // The slots are filled by fixed index below, 0 to 4 in both kinds of object and 5 in a
  // metaclass, so this guards the writes. Only the number of fields is tested, not their names or
  // order.
  if (classSlots.size() < 5 || metaSlots.size() < 6) {
    b.error = "Class needs the fields superclass, methods, format, name and fields; Metaclass one more";
    return false;
  }
  for (const std::string &name : b.order) {
    const IkClassDef &d = b.sources.at(name).def;
    // The list already contains the class's own fields, so they are subtracted to get the first
    // own slot. On the class side Class's fields count too: with 7 fields in Class and 3 in the
    // chain, 1 of them own, the first own slot is 7 + 3 - 1 = 9.
    size_t fields = b.allFields.at(name).size() - d.fields.size();
    size_t classFields = classSlots.size() + b.allClassFields.at(name).size() - d.classFields.size();
    if (!checkFields(b, d, false, fields) || !checkFields(b, d, true, classFields)) return false;
  }
  // Objects first, so that every reference can be filled in the second pass.
  for (const std::string &name : b.order) {
    // A class object is the sole instance of its metaclass, so the storage for class-side fields
    // is in the class object and not in the metaclass object.
    uint32_t metaInstanceSlots = (uint32_t)(classSlots.size() + b.allClassFields.at(name).size());
    // The class is left as IkNil for now because the metaclass it should point to is created only
    // on the next line.
    b.model.classByName[name] = ikNewPointers(b.model, IkNil, metaInstanceSlots);
    b.metaByName[name] = ikNewPointers(b.model, IkNil, (uint32_t)metaSlots.size());
  }
  IkOop metaclassClass = b.model.classByName.at("Metaclass");
  IkOop classClass = b.model.classByName.at("Class");
  for (const std::string &name : b.order) {
    const IkClassDef &d = b.sources.at(name).def;
    IkOop cls = b.model.classByName.at(name), meta = b.metaByName.at(name);
    // Values first: interning may move the objects.
    IkOop className = ikIntern(b.model, name), metaName = ikIntern(b.model, name + " class");
    // Only names declared by the class itself are stored, while the format in slot 2 counts
    // inherited fields as well.
    IkOop fieldNames = symbolArray(b, d.fields, 0), classFieldNames = symbolArray(b, d.classFields, 0);
    IkObject &c = ikObject(b.model, cls);
    c.klass = meta;
    c.slots[0] = d.superName == "nil" ? IkNil : b.model.classByName.at(d.superName);
    // Slot 1, the methods, is skipped here; compileMethods later collects the methods in the
    // model's class entries.
    c.slots[2] = ikSmallInteger(classFormat((int)b.allFields.at(name).size(), b.layout.at(name)));
    c.slots[3] = className;
    c.slots[4] = fieldNames;
    IkObject &m = ikObject(b.model, meta);
    m.klass = metaclassClass;
    // The metaclass chain runs parallel to the class chain and ends in Class, so a message to a
    // class object that no metaclass answers is looked up among Class's instance methods.
    m.slots[0] = d.superName == "nil" ? classClass : b.metaByName.at(d.superName);
    m.slots[2] = ikSmallInteger(classFormat((int)(classSlots.size() + b.allClassFields.at(name).size()), LayoutPointers));
    m.slots[3] = metaName;
    m.slots[4] = classFieldNames;
    m.slots[5] = cls;
    IkClass entry;
    entry.name = name;
    entry.file = d.file;
    entry.object = cls;
    b.model.classes.push_back(entry);
    // The same entry is reused for the metaclass. compileMethods and findMethod search by exactly
    // these names, "X" and "X class".
    entry.name = name + " class";
    entry.object = meta;
    b.model.classes.push_back(entry);
  }
  return true;
}

// For literal data: one literal object may be met many times by running code, so it is marked
// immutable once its bytes are in place.
IkOop newImmutableBytes(Builder &b, const char *className, const std::vector<uint8_t> &bytes) {
  IkOop o = ikNewBytes(b.model, ikClassNamed(b.model, className), (uint32_t)bytes.size());
  IkObject &obj = ikObject(b.model, o);
  obj.bytes = bytes;
  obj.immutable = true;
  return o;
}

// The UTF-16 units of UTF-8 text; false when the text is not UTF-8.
bool utf16Units(const std::string &text, std::vector<uint16_t> &units) {
  for (size_t i = 0; i < text.size();) {
    uint8_t c = (uint8_t)text[i];
    // Number of continuation bytes announced by the lead byte; -1 for a stray continuation byte or
    // a lead byte of 0xF8 and above.
    int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (more < 0 || i + more >= text.size()) return false;
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for 1, 2 or 3 continuation bytes.
    // E2 82 AC starts as 2, becomes 0x82 after the second byte and 0x20AC after the third.
    uint32_t cp = more ? c & (0x3F >> more) : c;
    for (int k = 1; k <= more; k++) {
      uint8_t d = (uint8_t)text[i + k];
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    // Refuses encodings longer than needed (C0 80 decodes to 0, below 0x80), values past the
    // Unicode range and lone surrogates. On false, units may hold the characters decoded so far,
    // so callers must not use it.
    if (cp < least[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    // Characters beyond 16 bits become a surrogate pair: U+1F600 leaves 0xF600, which splits into
    // 0x3D and 0x200 and gives D83D DE00.
    if (cp >= 0x10000) {
      units.push_back((uint16_t)(0xD800 + ((cp - 0x10000) >> 10)));
      units.push_back((uint16_t)(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      units.push_back((uint16_t)cp);
    }
    i += more + 1;
  }
  return true;
}

bool isAscii(const std::string &text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (uint8_t)c < 0x80; });
}

// Low byte first, whatever the host: 0x20AC is stored as AC 20.
std::vector<uint8_t> unitBytes(const std::vector<uint16_t> &units) {
  std::vector<uint8_t> bytes;
  for (uint16_t u : units) {
    bytes.push_back((uint8_t)u);
    bytes.push_back((uint8_t)(u >> 8));
  }
  return bytes;
}

// A string literal: a byte String, or a two-byte string when its UTF-8
// text has characters beyond ASCII, so that each counts as one.
IkOop stringLiteral(Builder &b, const std::string &text) {
  std::vector<uint16_t> units;
  // Without a WideString class, or when the text is not valid UTF-8, the source bytes are kept
  // unchanged in a String. Otherwise even one accented letter makes the whole string wide: C3 A9
  // becomes the unit 0x00E9, stored as E9 00.
  if (isAscii(text) || ikClassNamed(b.model, "WideString") == IkNil || !utf16Units(text, units))
    return newImmutableBytes(b, "String", std::vector<uint8_t>(text.begin(), text.end()));
  return newImmutableBytes(b, "WideString", unitBytes(units));
}

// A symbol literal beyond ASCII: a byte Symbol of its characters when they
// all fit a byte (as the library interns them), else a two-byte symbol.
IkOop symbolLiteral(Builder &b, const std::string &text) {
  std::vector<uint16_t> units;
  if (isAscii(text) || ikClassNamed(b.model, "WideSymbol") == IkNil || !utf16Units(text, units))
    return ikIntern(b.model, text);
  // Each unit is narrowed to one byte, so C3 A9 is interned as the single byte E9 and not as its
  // two UTF-8 bytes.
  if (std::all_of(units.begin(), units.end(), [](uint16_t u) { return u < 256; }))
    return ikIntern(b.model, std::string(units.begin(), units.end()));
  // Wide symbols are entered under their UTF-8 text, so a repeated literal yields the same object,
  // and fillSymbolTable picks them up with the others.
  auto it = b.model.symbols.find(text);
  if (it != b.model.symbols.end()) return it->second;
  IkOop sym = newImmutableBytes(b, "WideSymbol", unitBytes(units));
  b.model.symbols[text] = sym;
  return sym;
}

IkOop literalValue(Builder &b, const IkLiteral &lit) {
  switch (lit.kind) {
  case LitNil: return IkNil;
  case LitTrue: return IkTrue;
  case LitFalse: return IkFalse;
  case LitInteger: {
    int64_t v;
    // Values outside the SmallInteger range become byte objects: the magnitude is stored alone and
    // the sign is expressed by the class.
    if (ikLiteralInt64(lit, v) && v >= IkSmallIntegerMin && v <= IkSmallIntegerMax) return ikSmallInteger((int32_t)v);
    return newImmutableBytes(b, lit.negative ? "LargeNegativeInteger" : "LargePositiveInteger", lit.magnitude);
  }
  case LitDouble: {
    // The eight bytes are copied as they lie in memory, hence in the host's byte order.
    std::vector<uint8_t> bytes(8);
    std::memcpy(bytes.data(), &lit.number, 8);
    return newImmutableBytes(b, "Double", bytes);
  }
  case LitString: return stringLiteral(b, lit.text);
  case LitSymbol: return symbolLiteral(b, lit.text);
  case LitArray: {
    IkOop a = ikNewPointers(b.model, ikClassNamed(b.model, "Array"), (uint32_t)lit.elements.size());
    for (size_t i = 0; i < lit.elements.size(); i++) {
      // The element is built before the array is addressed, because a nested literal creates
      // objects of its own. The recursion handles arrays within arrays.
      IkOop e = literalValue(b, lit.elements[i]);
      ikObject(b.model, a).slots[i] = e;
    }
    return a;
  }
  }
  return IkNil;
}

IkOop binding(Builder &b, const std::string &name) {
  // The value is fixed when the binding is first made; later calls return the cached object
  // without looking at the name's value again.
  auto it = b.bindings.find(name);
  if (it != b.bindings.end()) return it->second;
  IkOop bnd = ikNewPointers(b.model, ikClassNamed(b.model, "Binding"), 2);
  IkOop value = name == "system" ? b.systemObject : ikClassNamed(b.model, name);
  IkOop key = ikIntern(b.model, name);
  ikObject(b.model, bnd).slots[0] = key;
  ikObject(b.model, bnd).slots[1] = value;
  b.bindings[name] = bnd;
  return bnd;
}

// The named slots of an ExternalMethod or ComMethod after header and
// holder, filled from the call's description; false when the library's
// class lacks a field.
bool fillExternal(Builder &b, IkOop method, const std::string &cls, const IkExternalCall &e) {
  const std::vector<std::string> &fields = b.allFields.at(cls);
  IkOop types = ikNewBytes(b.model, ikClassNamed(b.model, "ByteArray"), (uint32_t)e.types.size());
  ikObject(b.model, types).bytes = e.types;
  IkOop function = e.com ? IkNil : newImmutableBytes(b, "String", std::vector<uint8_t>(e.function.begin(), e.function.end()));
  IkOop library = e.com ? IkNil : newImmutableBytes(b, "String", std::vector<uint8_t>(e.library.begin(), e.library.end()));
  // Any nonzero resultSize selects ExternalStructure, even with pointerResult set; a pointer
  // result without a size gets ExternalAddress, and other results get nil below.
  const char *resultClass = e.resultSize ? "ExternalStructure" : "ExternalAddress";
  // Slots are found by field name, so the library may declare these fields in any order. The first
  // entry depends on the kind of call: a COM call stores its vtable slot number, another external
  // call starts with a nil function.
  const std::pair<const char *, IkOop> values[] = {
      {e.com ? "vtableSlot" : "function", e.com ? ikSmallInteger(e.slot) : IkNil},
      {"flags", ikSmallInteger(e.flags)},
      {"types", types},
      {"structBytes", ikSmallInteger(e.structBytes)},
      {"resultSize", ikSmallInteger(e.resultSize)},
      {"resultClass", e.pointerResult || e.resultSize ? ikClassNamed(b.model, resultClass) : IkNil},
      {"functionName", function},
      {"libraryName", library},
  };
  for (auto &v : values) {
    // A COM call has no function or library name, so ComMethod need not declare these two fields.
    if (e.com && (std::string(v.first) == "functionName" || std::string(v.first) == "libraryName")) continue;
    auto at = std::find(fields.begin(), fields.end(), v.first);
    if (at == fields.end()) {
      b.error = "the class library's " + cls + " has no field " + v.first;
      return false;
    }
    ikObject(b.model, method).slots[at - fields.begin()] = v.second;
  }
  return true;
}

// A CompiledMethod or CompiledBlock object for compiled code.
IkOop codeObject(Builder &b, const IkCode &code, IkOop methodClass) {
  IkOop header = ikNewBytes(b.model, ikClassNamed(b.model, "ByteArray"), (uint32_t)code.bytes.size());
  ikObject(b.model, header).bytes = code.bytes;
  std::string cls = code.isBlock ? "CompiledBlock" : !code.external ? "Method" : code.external->com ? "ComMethod"
                                                                                                  : "ExternalMethod";
  if (!b.allFields.count(cls)) {
    b.error = "the class library has no class " + cls;
    return IkNil;
  }
  // Literals follow the named slots: with 2 named slots, literal 3 goes to slot 5. Slots 0 and 1
  // are written by index, so every code class must begin with its header and holder fields.
  uint32_t named = (uint32_t)b.allFields.at(cls).size();
  IkOop m = ikNewPointers(b.model, ikClassNamed(b.model, cls), named + (uint32_t)code.literals.size());
  ikObject(b.model, m).slots[0] = header;
  ikObject(b.model, m).slots[1] = methodClass;
  if (code.external && !fillExternal(b, m, cls, *code.external)) return IkNil;
  for (size_t i = 0; i < code.literals.size(); i++) {
    const IkLitRef &l = code.literals[i];
    IkOop v = IkNil;
    switch (l.kind) {
    case RefValue: v = literalValue(b, l.value); break;
    case RefBinding: v = binding(b, l.name); break;
    case RefClass: v = l.meta ? b.metaByName.at(l.name) : b.model.classByName.at(l.name); break;
    // A block gets the same holder as the method around it. If building it fails, the error is
    // left in b.error and this loop carries on with IkNil as the literal.
    case RefBlock: v = codeObject(b, *l.block, methodClass); break;
    }
    ikObject(b.model, m).slots[named + i] = v;
  }
  return m;
}

// A class counts as inheriting from itself, so the context classes are covered along with their
// subclasses.
bool inheritsFrom(Builder &b, std::string name, const std::string &ancestor) {
  while (name != "nil") {
    if (name == ancestor) return true;
    name = b.sources.at(name).def.superName;
  }
  return false;
}

bool compileSide(Builder &b, const std::string &name, bool meta, std::vector<IkMethodEntry> &entries) {
  const IkClassDef &d = b.sources.at(name).def;
  IkMethodScope scope;
  scope.className = name;
  scope.meta = meta;
  scope.file = d.file;
  if (meta) {
    // Matches the slots of a class object as makeClasses allots them: Class's fields first, then
    // the class-side chain, superclass's fields before own ones.
    scope.fields = b.allFields.at("Class");
    const auto &cf = b.allClassFields.at(name);
    scope.fields.insert(scope.fields.end(), cf.begin(), cf.end());
  } else {
    scope.fields = b.allFields.at(name);
    scope.fieldsBySend = inheritsFrom(b, name, "MethodContext") || inheritsFrom(b, name, "BlockContext");
  }
  // Globals are checked against the parsed sources, so a method may refer to a class that is
  // compiled after it.
  scope.isGlobal = [&b](const std::string &g) { return g == "system" || b.sources.count(g) > 0; };
  IkOop holder = meta ? b.metaByName.at(name) : b.model.classByName.at(name);
  const std::vector<IkMethodDef> &defs = meta ? d.classMethods : d.methods;
  std::set<IkOop> selectors;
  for (const IkMethodDef &m : defs) {
    // Stays with the declared method when the library has no matching definition, or has one that
    // is itself "= primitive".
    const IkMethodDef *use = &m;
    if (m.declaredPrimitive) {
      // A "= primitive" method runs the library's method of the same class
      // and selector.
      if (const IkClassDef *lib = libraryClass(b, name))
        for (const IkMethodDef &lm : meta ? lib->classMethods : lib->methods)
          if (lm.selector == m.selector && !lm.declaredPrimitive) use = &lm;
    }
    IkOop selector = ikIntern(b.model, m.selector);
    // Interned symbols are unique, so comparing object references is enough to find a repeated
    // selector.
    if (!selectors.insert(selector).second) {
      b.error = d.file + ":" + std::to_string(m.line) + ":" + std::to_string(m.column) + ": method " + m.selector +
                " defined twice";
      return false;
    }
    IkCode code;
    if (!ikCompileMethod(*use, scope, code, b.error)) return false;
    IkOop method = codeObject(b, code, holder);
    // The error text is tested and not the returned object, because a failure inside a nested
    // block still yields a method object.
    if (!b.error.empty()) return false;
    entries.push_back({selector, method});
  }
  return true;
}

bool compileMethods(Builder &b) {
  for (const std::string &name : b.order) {
    for (int meta = 0; meta < 2; meta++) {
      std::vector<IkMethodEntry> entries;
      if (!compileSide(b, name, meta, entries)) return false;
      std::string key = meta ? name + " class" : name;
      // The entries are stored only after the whole side has compiled. The key must be spelled as
      // makeClasses spelled the entry's name.
      for (IkClass &c : b.model.classes)
        if (c.name == key) c.methods = entries;
    }
  }
  return true;
}

IkOop findMethod(Builder &b, const std::string &cls, const std::string &selector) {
  // Looks at the named class alone and not at its superclasses, so boot has to be defined in
  // System itself.
  IkOop sel = ikIntern(b.model, selector);
  for (const IkClass &c : b.model.classes)
    if (c.name == cls)
      for (const IkMethodEntry &e : c.methods)
        if (e.selector == sel) return e.method;
  return IkNil;
}

bool setRegistry(Builder &b) {
  IkModel &m = b.model;
  for (auto &r : registryClasses) {
    IkOop c = ikClassNamed(m, r.name);
    if (c == IkNil) {
      b.error = std::string("the class library has no class ") + r.name;
      return false;
    }
    m.registry[r.slot] = c;
  }
  for (auto &r : registrySelectors) m.registry[r.slot] = ikIntern(m, r.selector);
  // 32 pairs laid out flat: special selector number 5 has its selector in slot 10 and its argument
  // count in slot 11.
  IkOop table = ikNewPointers(m, ikClassNamed(m, "Array"), 64);
  for (int i = 0; i < 32; i++) {
    IkOop selector = ikIntern(m, ikSpecialSelectors[i].selector);
    ikObject(m, table).slots[2 * i] = selector;
    ikObject(m, table).slots[2 * i + 1] = ikSmallInteger(ikSpecialSelectors[i].numArgs);
  }
  m.registry[17] = table;
  // The primitive error array: element i is the SmallInteger -(i + 1), as
  // the engine's own default, so failure code sees the same values either way.
  IkOop errors = ikNewPointers(m, ikClassNamed(m, "Array"), 37);
  for (int i = 0; i < 37; i++) ikObject(m, errors).slots[i] = ikSmallInteger(-(i + 1));
  m.registry[18] = errors;
  // nil, true and false exist before any class does, so their classes are filled in here.
  ikObject(m, IkNil).klass = ikClassNamed(m, "Nil");
  ikObject(m, IkTrue).klass = ikClassNamed(m, "True");
  ikObject(m, IkFalse).klass = ikClassNamed(m, "False");
  m.startMethod = findMethod(b, "System", "boot");
  m.startReceiver = b.systemObject;
  if (m.startMethod == IkNil) {
    b.error = "the class library has no System>>boot";
    return false;
  }
  return true;
}

// The Symbol table (Symbol's class-side field): every Symbol of the model.
void fillSymbolTable(Builder &b) {
  IkOop symbolClass = ikClassNamed(b.model, "Symbol");
  // The first slot after Class's own fields, that is, the first class-side field in Symbol's
  // chain. When there is none the table is left out without an error.
  size_t slot = b.allFields.at("Class").size();
  if (ikObject(b.model, symbolClass).slots.size() <= slot) return;
  std::vector<IkOop> all;
  // Has to run after the last symbol is interned, since the table is a copy; a symbol made later
  // would be missing from it.
  for (auto &s : b.model.symbols) all.push_back(s.second);
  IkOop table = ikNewPointers(b.model, ikClassNamed(b.model, "Array"), (uint32_t)all.size());
  ikObject(b.model, table).slots = all;
  ikObject(b.model, symbolClass).slots[slot] = table;
}

// The globals table of `system`: every class binding and its own.
void fillGlobals(Builder &b) {
  std::vector<IkOop> all;
  all.push_back(binding(b, "system"));
  for (const std::string &name : b.order) all.push_back(binding(b, name));
  IkOop table = ikNewPointers(b.model, ikClassNamed(b.model, "Array"), (uint32_t)all.size());
  ikObject(b.model, table).slots = all;
  // The reference to the system object is taken only after the bindings and the table exist, as
  // creating them may move it.
  IkObject &sys = ikObject(b.model, b.systemObject);
  if (!sys.slots.empty()) sys.slots[0] = table;
}

// The scheduler (registry slot 3, completed by the writer), reachable as
// ProcessorScheduler's class-side field.
void makeScheduler(Builder &b) {
  IkOop cls = ikClassNamed(b.model, "ProcessorScheduler");
  // The scheduler class is optional: without it registry slot 3 is not set here.
  if (cls == IkNil || !b.allFields.count("ProcessorScheduler")) return;
  IkOop scheduler = ikNewPointers(b.model, cls, (uint32_t)b.allFields.at("ProcessorScheduler").size());
  ikObject(b.model, scheduler).role = IkRoleWriter;   // placed as the writer places its own
  b.model.registry[3] = scheduler;
  const std::vector<std::string> &classFields = b.allClassFields.at("ProcessorScheduler");
  // The search covers inherited class-side fields too, and the index is shifted past Class's own
  // fields to reach the slot in the class object.
  for (size_t i = 0; i < classFields.size(); i++)
    if (classFields[i] == "current") ikObject(b.model, cls).slots[b.allFields.at("Class").size() + i] = scheduler;
}

} // namespace

bool ikCompileFiles(const std::vector<std::string> &paths, IkModel &model, std::string &error) {
  // The initializers follow the order of Builder's members, so a member added or moved there has
  // to be matched here.
  Builder b{model, {}, {}, {}, {}, {}, {}, {}, {}, IkNil, {}};
  std::vector<std::string> files;
  for (const std::string &p : paths)
    if (!collectFiles(p, files, error)) return false;
  for (const std::string &f : files)
    if (!addSource(b, f)) {
      error = b.error;
      return false;
    }
  // These two are tested early because the next steps use them directly: the system object is an
  // instance of System and fillGlobals creates Bindings. Other required classes are tested by the
  // steps that need them.
  if (!b.sources.count("System") || !b.sources.count("Binding")) {
    error = "the class library has no System or Binding";
    return false;
  }
  bool ok = orderClasses(b) && makeClasses(b);
  if (ok) {
    // The order matters from here on: the system object precedes its binding, methods are compiled
    // before setRegistry looks up boot, and the symbol table comes after the steps that intern
    // names.
    b.systemObject = ikNewPointers(model, ikClassNamed(model, "System"), (uint32_t)b.allFields.at("System").size());
    fillGlobals(b);
    ok = compileMethods(b) && setRegistry(b);
    if (ok) {
      fillSymbolTable(b);
      makeScheduler(b);
    }
  }
  if (!ok) error = b.error;
  return ok;
}
