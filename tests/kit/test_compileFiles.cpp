// Class files into the model: errors that name files, the classes'
// layout, literal objects, the registry slots the compiler owns, and the
// "= primitive" rule for classes that replace the library's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "../../tools/imagekit/ikCompile.h"
#include "../../tools/imagekit/ikCheck.h"
#include "../../tools/imagekit/ikModel.h"
#include "../../tools/imagekit/ikWrite.h"

namespace fs = std::filesystem;

namespace {

// A folder of this test's own (ctest runs the tests side by side).
std::string folder() {
  // The test name and process id keep parallel runs apart. Repeated calls in one test give the
  // same path, which the clean-up relies on. It must be called while a test is running, as
  // current_test_info is null otherwise.
  return "/tmp/tq_kit1_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
         std::to_string(getpid());
}

std::string writeFile(const std::string &name, const std::string &text) {
  std::string dir = folder();
  fs::create_directories(dir);
  std::string path = dir + "/" + name;
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // compiler can read the file as soon as the path is returned.
  std::ofstream(path) << text;
  return path;
}

// The library's files, without the ones named.
std::vector<std::string> libraryFiles(const std::vector<std::string> &without = {}) {
  std::vector<std::string> files;
  // The order of a directory listing is unspecified, so the library reaches the compiler in an
  // order that can differ between machines; no expected result may depend on it.
  for (auto &e : fs::directory_iterator(TQ_SOURCE_DIR "/lib")) {
    std::string name = e.path().filename().string();
    // Names in without are bare file names such as Pair.som, compared without the folder.
    if (std::find(without.begin(), without.end(), name) == without.end()) files.push_back(e.path().string());
  }
  return files;
}

// Holds the outcome of one compileWith call. ok starts as false, so a Compiled that was never
// filled counts as a failure.
struct Compiled {
  IkModel model;
  bool ok = false;
  std::string error;
};

// The model is initialised first, then the library and the extra files are compiled in one call,
// so the extra classes can inherit from library classes. Extra files come last and keep their
// given order, which the message about a class defined twice repeats.
void compileWith(Compiled &c, const std::vector<std::string> &extra, const std::vector<std::string> &without = {}) {
  ikModelInit(c.model);
  std::vector<std::string> files = libraryFiles(without);
  files.insert(files.end(), extra.begin(), extra.end());
  c.ok = ikCompileFiles(files, c.model, c.error);
}

// Selectors are compared as objects, not as text, which works because ikIntern gives the same
// symbol for the same text within one model. A missing class or method gives IkNil, so callers
// should check for it before opening the method.
IkOop methodOf(IkModel &m, const std::string &cls, const std::string &selector) {
  for (auto &c : m.classes)
    if (c.name == cls)
      for (auto &e : c.methods)
        if (e.selector == ikIntern(m, selector)) return e.method;
  return IkNil;
}

// Slot 0 of a method object refers to a byte object that holds its header and bytecodes.
std::vector<uint8_t> headerBytes(IkModel &m, IkOop method) { return ikObject(m, ikObject(m, method).slots[0]).bytes; }

TEST(CompileFiles, ErrorsNameTheFiles) {
  std::string a = writeFile("A.som", "Twice = ( )"), b = writeFile("B.som", "Twice = ( )");
  std::string orphan = writeFile("Orphan.som", "Orphan = Zork ( )");
  std::string indented = writeFile("Indented.som", "\"a class\"\n  Indented = Zork ( )");
  // The leading newline and space put the class name at 2:2, so a position fixed at the start of
  // the file would not pass.
  std::string cycle = writeFile("Cycle.som", "\n Cycle = Cycle ( )");
  std::string bad = writeFile("Bad.som", "Bad = (\n  m = ( ^( )\n)");
  std::string prim = writeFile("Prim.som", "Prim = ( foo = primitive )");
  std::string dup = writeFile("Dup.som", "Dup = ( | a b a | )"), res = writeFile("Res.som", "Res = ( | self | )");
  std::string twice = writeFile("Meth.som", "Meth = ( m = ( ) n = ( ) ---- m = ( )\n  m = ( ) )");
  std::string p = writeFile("P.som", "P = ( | a | ---- | c | )");
  std::string q = writeFile("Q.som", "Q = P ( | b a | )"), r = writeFile("R.som", "R = P ( ---- | c | )");
  std::string many = "Many = ( |";
  // Runs to 4095 inclusive and so declares 4096 fields, one too many. The field count shares the
  // class's format word with flags that begin at bit 12, so 4095 is the largest count that leaves
  // them alone.
  for (int i = 0; i <= 4095; i++) many += " f" + std::to_string(i);
  std::string manyFile = writeFile("Many.som", many + " | )");
  // rfind gives the zero-based place of the space before the name. One step reaches the f and
  // another turns the index into a column counted from 1.
  std::string lastField = std::to_string(many.rfind(" f4095") + 2);
  const struct {
    std::vector<std::string> files;
    std::string error;
  } cases[] = {
      {{a, b}, "class Twice is defined twice: in " + a + " and in " + b},
      {{orphan}, orphan + ":1:1: unknown superclass Zork"},
      {{indented}, indented + ":2:3: unknown superclass Zork"},
      {{cycle}, cycle + ":2:2: class Cycle inherits from itself"},
      {{bad}, bad + ":2:12: expected an expression"},
      {{prim}, prim + ":1:10: no primitive is known for Prim>>foo"},
      {{dup}, dup + ":1:15: field 'a' declared twice"},
      {{twice}, twice + ":2:3: method m defined twice"},
      {{res}, res + ":1:11: 'self' cannot be declared"},
      {{p, q}, q + ":1:13: field 'a' is already declared in P"},
      {{p, r}, r + ":1:16: field 'c' is already declared in P"},
      {{manyFile}, manyFile + ":1:" + lastField + ": more than 4095 fields"},
      {{folder() + "/none.som"}, folder() + "/none.som: no such file or folder"},
  };
  // Each case compiles the whole library again into a fresh model, so classes left by a refused
  // case cannot disturb the next.
  for (auto &c : cases) {
    Compiled r;
    compileWith(r, c.files);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
  }
  fs::remove_all(folder());
}

TEST(CompileFiles, ClassLayoutAndRegistry) {
  Compiled r;
  compileWith(r, {});
  ASSERT_TRUE(r.ok) << r.error;
  IkModel &m = r.model;
  // Slot 2 of a class describes its instances: flags in the high bits, the number of named fields
  // in the low ones.
  auto format = [&](const char *name) { return ikSmallIntegerValue(ikObject(m, ikClassNamed(m, name)).slots[2]); };
  // Indexable without Pointers means raw contents, as for String and Double. Point, with two
  // fields, comes to 16384 + 2 = 16386.
  const int Pointers = 1 << 14, Indexable = 1 << 12, Weak = 1 << 15;
  EXPECT_EQ(format("Array"), Pointers | Indexable);
  EXPECT_EQ(format("String"), Indexable);
  EXPECT_EQ(format("Symbol"), Indexable);
  EXPECT_EQ(format("Double"), Indexable);
  EXPECT_EQ(format("Point"), Pointers | 2);
  EXPECT_EQ(format("Block"), Pointers | 3);
  EXPECT_EQ(format("MethodContext"), Pointers | 6);
  EXPECT_EQ(format("BlockContext"), Pointers | 6);
  EXPECT_EQ(format("Message"), Pointers | 3);
  EXPECT_EQ(format("Semaphore"), Pointers | 3);
  EXPECT_EQ(format("Process"), Pointers | 4);
  // The two named slots precede the indexed ones, which is why a method's first literal is found
  // in slot 2.
  EXPECT_EQ(format("Method"), Pointers | Indexable | 2);
  EXPECT_EQ(format("FinalizationQueue"), Pointers | Indexable | Weak);

  // Metaclasses: X class superclass == X superclass class; Object class
  // superclass is Class; every metaclass is a Metaclass pointing back.
  IkOop object = ikClassNamed(m, "Object"), cls = ikClassNamed(m, "Class"), meta = ikClassNamed(m, "Metaclass");
  for (auto &c : m.classes) {
    // The table lists metaclasses too, under names ending in " class". They are reached through
    // their classes below and would not pass these checks themselves.
    if (c.name.find(" class") != std::string::npos) continue;
    IkObject &k = ikObject(m, c.object);
    IkObject &mk = ikObject(m, k.klass);
    EXPECT_EQ(mk.klass, meta) << c.name;
    EXPECT_EQ(mk.slots[5], c.object) << c.name;
    // Object ends the superclass chain, so its metaclass continues at Class. For the others, the
    // metaclass's superclass must be the metaclass of the class's own superclass.
    if (c.object == object) EXPECT_EQ(mk.slots[0], cls);
    else EXPECT_EQ(mk.slots[0], ikObject(m, k.slots[0]).klass) << c.name;
  }

  const struct {
    int slot;
    const char *cls;
  } classes[] = {{4, "MethodContext"}, {5, "BlockContext"}, {6, "Block"},   {7, "SmallInteger"}, {11, "Message"},
                 {12, "Array"},        {13, "Semaphore"},   {19, "String"}, {22, "Symbol"},      {32, "Double"}};
  // Registry entries are found by number alone, so a class placed one slot off would go unnoticed
  // without this check.
  for (auto &c : classes) EXPECT_EQ(m.registry[c.slot], ikClassNamed(m, c.cls)) << c.slot;
  EXPECT_EQ(m.registry[14], ikIntern(m, "doesNotUnderstand:"));
  EXPECT_EQ(m.registry[25], ikIntern(m, "at:"));
  EXPECT_EQ(m.registry[26], ikIntern(m, "at:put:"));
  EXPECT_EQ(m.registry[27], ikIntern(m, "size"));
  EXPECT_EQ(m.registry[38], ikIntern(m, "badBytecodeAt:"));
  const IkObject &table = ikObject(m, m.registry[17]);
  // The table holds 32 pairs of selector and argument count. Entry 25 therefore lies in slots 50
  // and 51, and entry 22 begins at slot 44.
  ASSERT_EQ(table.slots.size(), 64u);
  EXPECT_EQ(table.slots[2 * 25], ikIntern(m, "value"));
  EXPECT_EQ(table.slots[2 * 25 + 1], ikSmallInteger(0));
  EXPECT_EQ(table.slots[2 * 22], ikIntern(m, "=="));
  EXPECT_EQ(m.startMethod, methodOf(m, "System", "boot"));
  EXPECT_EQ(ikObject(m, m.startReceiver).klass, ikClassNamed(m, "System"));
  EXPECT_EQ(ikObject(m, IkNil).klass, ikClassNamed(m, "Nil"));

  // The standard indexed classes answer at:, at:put: and size by 60, 61, 62.
  for (const char *c : {"Array", "String", "ByteArray", "WideString"}) {
    const struct {
      const char *selector;
      int primitive;
    } accessors[] = {{"at:", 60}, {"at:put:", 61}, {"size", 62}};
    for (auto &a : accessors) {
      IkOop method = methodOf(m, c, a.selector);
      ASSERT_NE(method, IkNil) << c << ">>" << a.selector;
      std::vector<uint8_t> h = headerBytes(m, method);
      // The header takes four bytes when the high bit of the first is set, otherwise one; the
      // bytecodes follow it.
      size_t start = h[0] & 0x80 ? 4 : 1;
      EXPECT_EQ(h[start], 254);
      // The primitive number follows the byte 254 as two bytes, high byte first, so 60 is stored
      // as 0, 60.
      EXPECT_EQ(h[start + 1] << 8 | h[start + 2], a.primitive) << c << ">>" << a.selector;
    }
  }
}

TEST(CompileFiles, LiteralObjects) {
  std::string path = writeFile("Lits.som",
                               "Lits = ( big = ( ^1267650600228229401496703205376 ) neg = ( ^-536870913 ) "
                               "d = ( ^0.1 ) s = ( ^'ab' ) g = ( ^Lits ) )");
  Compiled r;
  compileWith(r, {path});
  // The files can go before the checks, since everything below is read from the model.
  fs::remove_all(folder());
  ASSERT_TRUE(r.ok) << r.error;
  IkModel &m = r.model;
  // Every method in Lits returns one literal, so slot 2 holds the object under test.
  auto literal = [&](const char *selector) { return ikObject(m, methodOf(m, "Lits", selector)).slots[2]; };
  // 2^100: thirteen bytes, the top one 0x10 (Python: (2**100).to_bytes(13, 'little')).
  const IkObject &big = ikObject(m, literal("big"));
  EXPECT_EQ(big.klass, ikClassNamed(m, "LargePositiveInteger"));
  std::vector<uint8_t> expectBig(13, 0);
  // Twelve zero bytes below it stand for 96 bits, and 0x10 adds four more: 2^100.
  expectBig[12] = 0x10;
  EXPECT_EQ(big.bytes, expectBig);
  EXPECT_TRUE(big.immutable);
  // -(2^29 + 1): magnitude 01 00 00 20.
  const IkObject &neg = ikObject(m, literal("neg"));
  EXPECT_EQ(neg.klass, ikClassNamed(m, "LargeNegativeInteger"));
  EXPECT_EQ(neg.bytes, (std::vector<uint8_t>{1, 0, 0, 0x20}));
  // 0.1 = 0x3FB999999999999A (Python: struct.pack('<d', 0.1)).
  const IkObject &d = ikObject(m, literal("d"));
  EXPECT_EQ(d.klass, ikClassNamed(m, "Double"));
  EXPECT_EQ(d.bytes, (std::vector<uint8_t>{0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}));
  const IkObject &s = ikObject(m, literal("s"));
  EXPECT_EQ(s.klass, ikClassNamed(m, "String"));
  EXPECT_EQ(std::string(s.bytes.begin(), s.bytes.end()), "ab");
  // A global is its binding: key, then the class.
  const IkObject &g = ikObject(m, literal("g"));
  EXPECT_EQ(g.klass, ikClassNamed(m, "Binding"));
  EXPECT_EQ(g.slots[0], ikIntern(m, "Lits"));
  EXPECT_EQ(g.slots[1], ikClassNamed(m, "Lits"));
}

TEST(CompileFiles, DeclaredPrimitiveTakesTheLibraryMethod) {
  std::string path = writeFile("Pair.som", "Pair = ( | key value | key = primitive value = ( ^value ) )");
  Compiled r;
  // The library's own Pair.som is left out, because two definitions of Pair would be refused.
  compileWith(r, {path}, {"Pair.som"});
  fs::remove_all(folder());
  ASSERT_TRUE(r.ok) << r.error;
  // The library's Pair>>key is ( ^key ): push field 0, return it.
  EXPECT_EQ(headerBytes(r.model, methodOf(r.model, "Pair", "key")), (std::vector<uint8_t>{0, 0, 101}));
}

} // namespace

namespace {

// The command: a syntax error is reported with its position and no image
// is written.
// The deepest blocks the compiler takes (998 inside a return) make an image
// that the checker accepts.
TEST(CompileFiles, DeepestBlocksPassTheChecker) {
  std::string open, close;
  for (int i = 0; i < 998; i++) {
    open += "[";
    close += "]";
  }
  Compiled c;
  compileWith(c, {writeFile("Deep.som", "Deep = ( run = ( ^" + open + "1" + close + " ) )")});
  ASSERT_TRUE(c.ok) << c.error;
  IkWriteOptions options;
  std::vector<uint8_t> image;
  std::string error;
  // Finishing, layout and checking must run in this order, each on the result of the step before.
  // Each is asserted, as a failed step leaves nothing useful for the next.
  ASSERT_TRUE(ikFinishModel(c.model, options, error)) << error;
  ASSERT_TRUE(ikLayoutImage(c.model, options, image, error)) << error;
  EXPECT_TRUE(ikCheckImage(image, error)) << error.substr(0, 200);
  fs::remove_all(folder());
}

TEST(CompileFiles, CommandWritesNothingOnSyntaxError) {
  std::string bad = writeFile("Broken.som", "Broken = (\n  run = ( ^1 + )\n)");
  std::string out = folder() + "/out.im";
  // Error output goes to a file in the test's folder, which writeFile has already created; the
  // shell could not open the file otherwise.
  std::string command = std::string(TQ_BUILD_DIR "/imagekit --lib " TQ_SOURCE_DIR "/lib -o ") + out + " " + bad +
                        " 2>" + folder() + "/err.txt";
  int status = system(command.c_str());
  std::ifstream err(folder() + "/err.txt");
  std::string message((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  EXPECT_NE(status, 0);
  // Searches for the position instead of comparing the whole output, so the command may print
  // other text around it. In "  run = ( ^1 + )" the closing parenthesis is in column 16.
  EXPECT_NE(message.find(bad + ":2:16: expected an expression"), std::string::npos) << message;
  EXPECT_FALSE(fs::exists(out));
  fs::remove_all(folder());
}

} // namespace
