// The checker refuses damaged images with a message naming the fault, and
// the imagekit command reports it with a non-zero exit.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>
#include "../../tools/imagekit/ikCheck.h"
#include "../../tools/imagekit/ikWrite.h"
#include "test_imageFixture.h"
#include "tqtest.h"

namespace {

// Reads four bytes, least significant first. The cast on the top byte keeps a value of 128 or more
// from being shifted into the sign bit of an int.
uint32_t get32(const std::vector<uint8_t> &b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}
// The inverse of get32. The product binds before the shift, so byte i receives bits 8 * i and up.
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> 8 * i);
}
// Recomputes the header checksum over bytes 0 to 507 and stores it at 508. Even bytes add to the
// low half and odd bytes to the high half; 254 pairs of at most 255 give 64770, so the low half
// never carries into the high one. A case that changes the header must call this, or the checker
// stops at the checksum before it reaches the changed field.
void fixChecksum(std::vector<uint8_t> &b) {
  uint32_t sum = 0;
  for (int i = 0; i < 508; i += 2) sum += b[i] + b[i + 1] * 65536u;
  put32(b, 508, sum);
}

// A written image (native order, one old segment, no compression) with the
// means to change it: file offsets of stored addresses, the model's pairs.
struct Written {
  // writeImage fills these members once, in this order. Later changes go to `bytes`, so `word`
  // shows the current value of a stored word, while `img` is the image as parsed before the
  // damage.
  ImageFixture f;
  std::vector<uint8_t> bytes;
  ReadImage img;
  // From an object of the model to its address in the written image; compareGraph fills it, so
  // addressOf works only after writeImage has succeeded.
  std::map<IkOop, uint32_t> pairs;

  // File offset of the stored word at `addr`.
  size_t offsetOf(uint32_t addr) const {
    // An offset of 0 means that no stored word has this address. The failure recorded for it does
    // not stop the test: the caller goes on with offset 0, the start of the header.
    size_t at = readImageOffset(img, addr);
    if (!at) ADD_FAILURE() << "no stored word at " << addr;
    return at;
  }
  uint32_t word(uint32_t addr) const { return get32(bytes, offsetOf(addr)); }
  // Takes an image address, unlike setField, which takes a file offset in the header. Words of the
  // body are outside the checksum, so none is recomputed here.
  void setWord(uint32_t addr, uint32_t v) { put32(bytes, offsetOf(addr), v); }
  // Throws for an object that has no pair, rather than answering a wrong address.
  uint32_t addressOf(IkOop v) const { return pairs.at(v); }
  void setField(uint32_t at, uint32_t v) {
    put32(bytes, at, v);
    fixChecksum(bytes);
  }
};

// Builds the fixture and takes it through finishing, layout and reading back. `change` runs before
// ikFinishModel, so a fault put into the model reaches the written bytes by the normal route. On
// false the members are only partly filled, and callers must stop.
bool writeImage(Written &w, const IkWriteOptions &o, std::function<void(ImageFixture &)> change = nullptr) {
  buildImageFixture(w.f);
  if (change) change(w.f);
  std::string error;
  // The first step that fails ends the chain, so `error` is the message of that step.
  if (!ikFinishModel(w.f.model, o, error) || !ikLayoutImage(w.f.model, o, w.bytes, error) ||
      !readImageBytes(w.bytes, w.img, error)) {
    ADD_FAILURE() << error;
    return false;
  }
  compareGraph(w.f.model, w.img, w.pairs);
  return true;
}

// Compares selectors as Symbol objects, not as text. A selector that the model has no Symbol for
// throws; a class without that method gives IkNil.
IkOop methodOf(const IkModel &m, IkOop klass, const std::string &selector) {
  for (const IkClass &c : m.classes)
    if (c.object == klass)
      for (const IkMethodEntry &e : c.methods)
        if (e.selector == m.symbols.at(selector)) return e.method;
  return IkNil;
}

// Replaces the bytes in slot 0 of an existing method and leaves its other slots alone. The first
// byte holds the counts, with arguments in steps of 4 and temporaries below them: 0x04 is one
// argument, 0x08 two, 0x01 one temporary. The bytecodes follow, and positions in the checker's
// messages count from that first byte, so in {0x00, 68, 252, 0} bytecode 252 is at 2.
void setMethodHeader(ImageFixture &f, IkOop klass, const std::string &selector, std::vector<uint8_t> header) {
  IkOop method = methodOf(f.model, klass, selector);
  ikObject(f.model, ikObject(f.model, method).slots[0]).bytes = header;
}

// A fault enters in one of two ways: `change` alters the model before it is written, or `damage`
// alters the finished image.
struct BadCase {
  const char *name;
  std::function<void(Written &)> damage;
  // Has to occur somewhere in the checker's error; the text around it, such as an address, is not
  // compared.
  const char *message;
  // When this is set the image may be bad as soon as it is written, so the test does not ask for a
  // passing check before `damage`.
  std::function<void(ImageFixture &)> change = nullptr;
  IkWriteOptions options = {};
};

IkWriteOptions permOptions() {
  IkWriteOptions o;
  o.perm = true;
  return o;
}
// With these limits the body of bigBytes lands in large space and that of mediumString in fixed
// space, which the two chunk owner cases rely on.
IkWriteOptions largeFixedOptions() {
  IkWriteOptions o;
  o.largeBodies = 2000;
  o.fixedBodies = 50;
  return o;
}
// Gives the chunk that `owner` owns in the table at header field `tableField` to `other`.
void moveChunkOwner(Written &w, uint32_t tableField, uint32_t tableBytesField, IkOop owner, IkOop other) {
  // The two header fields give the address and the byte length of a table of 20-byte descriptors,
  // each with its owner at offset 8. If no descriptor names `owner`, nothing changes and the
  // calling case fails, because the checker still accepts the image.
  uint32_t base = w.img.field(tableField);
  for (uint32_t d = base; d < base + w.img.field(tableBytesField); d += 20)
    if (w.word(d + 8) == w.addressOf(owner)) w.setWord(d + 8, w.addressOf(other));
}
IkWriteOptions newOptions() {
  IkWriteOptions o;
  o.newObjects = true;
  return o;
}

TEST(CheckImage, RefusesDamagedImages) {
  // For cases whose fault is already in the model through `change`.
  auto nothing = [](Written &) {};
  const BadCase cases[] = {
    {"short file", [](Written &w) { w.bytes.resize(100); }, "shorter than the 512-byte header"},
    {"checksum", [](Written &w) { w.bytes[300] ^= 1; }, "checksum does not match"},
    {"format 10", [](Written &w) { w.bytes[40] = 10, fixChecksum(w.bytes); }, "image format 10"},
    {"minor 5", [](Written &w) { w.bytes[41] = 5, fixChecksum(w.bytes); }, "minor version 5"},
    {"byte 43", [](Written &w) { w.bytes[43] = 2, fixChecksum(w.bytes); }, "unrecognized image format"},
    {"policy 3", [](Written &w) { w.bytes[42] = 3, fixChecksum(w.bytes); }, "load policy 3"},
    {"gzip flag on a plain body", [](Written &w) { w.bytes[43] = 1, fixChecksum(w.bytes); },
     "gzip body is damaged"},
    {"trailing bytes", [](Written &w) { w.bytes.insert(w.bytes.end(), 4, 0); }, "4 bytes more than the header"},
    {"truncated body", [](Written &w) { w.bytes.resize(w.bytes.size() - 4); }, "body ends inside the old object table"},
    {"zero base", [](Written &w) { w.setField(76, 0); }, "stored survivor address is 0"},
    {"bases out of order", [](Written &w) { w.setField(216, w.img.field(208) - 4); },
     "stored fixed table address lies below the fixed data address"},
    {"perm headers in the old range", [](Written &w) { w.setField(104, w.img.field(192)); },
     "lies in the address range of another space", nullptr, permOptions()},
    {"class word",
     [](Written &w) { w.setWord(w.addressOf(w.f.model.startReceiver) + 4, 0x12345678); },
     "class word 0x12345678, which is not an object"},
    {"bad slot",
     [](Written &w) {
       // The first word of an object is the address of its body, so slot 1 is 4 bytes into that
       // body. SmallIntegers are stored as 4 * n + 3; 0x10 is not of that form, so it is taken as
       // a reference, and no object is there.
       uint32_t holder = w.addressOf(w.f.model.startReceiver);
       w.setWord(w.word(holder) + 4, 0x10);
     },
     "slot 1 of object"},
    {"unknown size code",
     [](Written &w) {
       uint32_t a = w.addressOf(w.f.pi);
       // The size code takes 11 bits from bit 16 of the third header word. They are cleared first,
       // since or-ing 2020 into the old code would give some other number.
       w.setWord(a + 8, (w.word(a + 8) & ~(0x7FFu << 16)) | 2020u << 16);
     },
     "unknown size code 2020"},
    {"slot count against format",
     [](Written &w) {
       // Goes from the scheduler in registry slot 3 to its first process and on to that process's
       // context. A size code of 20 stands for 20 bytes, which is 5 slots of 4 bytes, one fewer
       // than the class format gives.
       uint32_t ctx = w.img.at(w.img.at(w.img.registrySlot(3)).slots[1]).slots[1];
       w.setWord(ctx + 8, (w.word(ctx + 8) & ~(0x7FFu << 16)) | 20u << 16);
     },
     "has 5 slots; its class format gives 6"},
    {"pointer flag on bytes",
     [](Written &w) {
       uint32_t a = w.addressOf(w.f.pi);
       // Bit 31 of the third header word says that the body holds references; a Double holds
       // bytes.
       w.setWord(a + 8, w.word(a + 8) | 0x80000000u);
     },
     "is a pointer object but its class format says bytes"},
    {"old object marked",
     [](Written &w) {
       uint32_t a = w.addressOf(w.f.pi);
       // Bit 29 is the mark bit. It must be clear in an old object and set in a perm one, so this
       // case and the next test the two opposite rules.
       w.setWord(a + 8, w.word(a + 8) | 1u << 29);
     },
     "has its mark bit set"},
    {"perm object unmarked",
     [](Written &w) {
       uint32_t a = w.addressOf(w.f.pi);
       w.setWord(a + 8, w.word(a + 8) & ~(1u << 29));
     },
     "does not have its mark bit set", nullptr, permOptions()},
    {"unsorted dictionary",
     [](Written &w) {
       // Slot 1 of a class is its method dictionary, whose body holds pairs of selector and
       // method, 8 bytes each. The first two pairs are swapped whole, so each selector keeps its
       // method and the order is the one thing wrong.
       uint32_t dict = w.img.at(w.addressOf(w.f.objectClass)).slots[1];
       uint32_t body = w.word(dict);
       // Saved first, because the next line overwrites both words.
       uint32_t k0 = w.word(body), m0 = w.word(body + 4);
       w.setWord(body, w.word(body + 8)), w.setWord(body + 4, w.word(body + 12));
       w.setWord(body + 8, k0), w.setWord(body + 12, m0);
     },
     "is not sorted by identity hash"},
    {"selector without hash",
     [](Written &w) {
       uint32_t dict = w.img.at(w.addressOf(w.f.objectClass)).slots[1];
       uint32_t key = w.word(w.word(dict));
       // The identity hash is the low 14 bits of this word, and 0 there counts as having none. The
       // size code and the flags above it stay as they were.
       w.setWord(key + 8, w.word(key + 8) & ~0x3FFFu);
     },
     "has no identity hash"},
    {"primitive arity", nothing, "Array>>at:: primitive 61 takes 2 arguments in the engine, the method 1",
     [](ImageFixture &f) { setMethodHeader(f, f.arrayClass, "at:", {0x04, 254, 0, 61, 67, 102}); }},
    {"primitive bytes missing", nothing, "Array>>size: primitive bytecode 254 without its two number bytes",
     [](ImageFixture &f) { setMethodHeader(f, f.arrayClass, "size", {0x00, 254, 0}); }},
    {"arguments against selector", nothing, "Array>>at:put:: the method takes 1 arguments, its selector 2",
     [](ImageFixture &f) { setMethodHeader(f, f.arrayClass, "at:put:", {0x04, 112, 101}); }},
    {"method class", nothing, "Array>>size: the method's class slot is not the class that holds it",
     [](ImageFixture &f) { ikObject(f.model, methodOf(f.model, f.arrayClass, "size")).slots[1] = f.objectClass; }},
    {"empty header", nothing, "Array>>size: empty method header",
     [](ImageFixture &f) { setMethodHeader(f, f.arrayClass, "size", {}); }},
    {"refused bytecode", nothing, "Object>>m0: refused bytecode 44 at 1",
     [](ImageFixture &f) { setMethodHeader(f, f.objectClass, "m0", {0x00, 44, 101}); }},
    {"cut-off instruction", nothing, "Object>>m1: bytecode 252 at 2 is cut off",
     [](ImageFixture &f) { setMethodHeader(f, f.objectClass, "m1", {0x00, 68, 252, 0}); }},
    {"literal out of range", nothing, "Object>>m2: bytecode 113 at 1 names literal 1 of 0",
     [](ImageFixture &f) { setMethodHeader(f, f.objectClass, "m2", {0x00, 113, 101}); }},
    {"extended literal out of range", nothing, "Object>>m2: bytecode 210 at 3 names literal 256 of 0",
     [](ImageFixture &f) { setMethodHeader(f, f.objectClass, "m2", {0x00, 201, 1, 210, 0, 101}); }},
    {"temporary out of range", nothing, "Object>>m3: bytecode 17 at 1 names temporary 1 of 1",
     [](ImageFixture &f) { setMethodHeader(f, f.objectClass, "m3", {0x01, 17, 101}); }},
    {"jump into an instruction", nothing, "Object>>m4: the jump at 1 does not land on an instruction",
     [](ImageFixture &f) { setMethodHeader(f, f.objectClass, "m4", {0x00, 107, 216, 5, 101}); }},
    {"jump past the end", nothing, "Object>>m4: the jump at 2 does not land on an instruction",
     [](ImageFixture &f) { setMethodHeader(f, f.objectClass, "m4", {0x00, 68, 228, 9, 101}); }},
    {"three prefixes", nothing, "Object>>m4: more than two extension prefixes at 5",
     [](ImageFixture &f) { setMethodHeader(f, f.objectClass, "m4", {0x00, 201, 0, 201, 0, 201, 0, 68, 101}); }},
    {"context class instance variables", nothing,
     "MethodContext>>m0: a method of a context class uses instance-variable bytecodes",
     [](ImageFixture &f) {
       // Adds a new method instead of replacing the bytes of an existing one. The loop variable
       // must be a reference, or the method would go into a copy of the class. Bytecode 0 is the
       // one that touches an instance variable.
       for (IkClass &c : f.model.classes)
         if (c.object == f.model.registry[4])
           c.methods.push_back({f.model.symbols.at("m0"), fixtureMethod(f, c.object, {0x00, 0, 101})});
     }},
    {"standard class accessor", nothing, "ByteArray>>at:put: is not primitive 61",
     [](ImageFixture &f) { setMethodHeader(f, f.byteArrayClass, "at:put:", {0x08, 254, 0, 64, 67, 102}); }},
    {"metaclass back reference",
     [](Written &w) {
       // A metaclass is reached as the class of its class. Its slot 3 refers back to that class,
       // and this overwrites it with another object.
       uint32_t meta = w.img.at(w.addressOf(w.f.doubleClass)).klass;
       w.setWord(w.word(meta) + 12, w.img.registrySlot(0));
     },
     "the metaclass of class Double has no slot that refers to it"},
    {"metaclass superclass",
     [](Written &w) {
       uint32_t meta = w.img.at(w.addressOf(w.f.doubleClass)).klass;
       // Slot 0 is the superclass. The metaclass becomes its own superclass, so its chain no
       // longer follows that of Double.
       w.setWord(w.word(meta), meta);
     },
     "the metaclass of class Double does not inherit from the metaclass of its superclass"},
    {"Rt bit without listing",
     [](Written &w) {
       uint32_t a = w.addressOf(w.f.pi);
       // Bit 28 claims that the object is listed in the Rt. The "Rt listing" case below does the
       // opposite and clears the bit on an object that is listed.
       w.setWord(a + 8, w.word(a + 8) | 1u << 28);
     },
     "is marked as listed in the Rt but is not in it"},
    {"large chunk owner", [](Written &w) { moveChunkOwner(w, 96, 100, w.f.bigBytes, w.f.pi); },
     "(a ByteArray) has its body in large space but no chunk there names it as owner", nullptr,
     largeFixedOptions()},
    {"fixed chunk owner", [](Written &w) { moveChunkOwner(w, 216, 220, w.f.mediumString, w.f.pi); },
     "(a String) has its body in fixed space but no chunk there names it as owner", nullptr, largeFixedOptions()},
    {"free header count", [](Written &w) { w.setField(136, 1); }, "counts 1 free headers, the chain holds 0"},
    {"free header chain", [](Written &w) { w.setField(132, w.addressOf(w.f.pi)); },
     "is not a free old header"},
    {"perm free chain", [](Written &w) { w.setField(204, w.img.field(104)); }, "the perm free chain holds a block"},
    {"special selector arity", nothing, "special selector 1 takes 1 arguments, but the table gives 2",
     [](ImageFixture &f) { ikObject(f.model, f.model.registry[17]).slots[3] = ikSmallInteger(2); }},
    {"Double size", nothing, "(a Double) has 4 bytes, not 8",
     [](ImageFixture &f) { ikObject(f.model, f.pi).bytes.resize(4); }},
    {"LargeInteger normal form", nothing, "(a LargePositiveInteger) is not in normal form",
     [](ImageFixture &f) {
       // The length is passed because the bytes contain zeros, and a plain C string would end at
       // the first of them.
       ikNewBytes(f.model, f.model.registry[20], std::string("\x01\x00\x00\x00\x01\x00", 6));
     }},
    {"LargeInteger in SmallInteger range", nothing, "(a LargeNegativeInteger) holds a value that a SmallInteger holds",
     [](ImageFixture &f) { ikNewBytes(f.model, f.model.registry[28], std::string("\x00\x00\x00\x20", 4)); }},
    {"duplicate Symbol", nothing, "hold the same characters",
     [](ImageFixture &f) {
       // Created directly, without going through the model's symbol table, so a second object with
       // the characters m5 comes into being.
       IkOop twin = ikNewBytes(f.model, f.model.registry[22], std::string("m5"));
       ikObject(f.model, twin).immutable = true;
     }},
    {"free block count", [](Written &w) { w.setField(148, 2); }, "counts 2 free blocks, the free lists hold 1"},
    {"free heads size", [](Written &w) { w.setWord(w.img.field(140), 69 * 4 + 3); },
     "not a free tree chunk of 70 words"},
    {"Rt listing",
     [](Written &w) {
       // The scheduler needs its listing in an image written with new objects, hence newOptions
       // for this case.
       uint32_t s = w.img.registrySlot(3);
       w.setWord(s + 8, w.word(s + 8) & ~(1u << 28));
     },
     "(a ProcessorScheduler)", nullptr, newOptions()},
    {"registry class slot", [](Written &w) { w.setWord(w.word(w.img.field(124)) + 4 * 22, 4 * 7 + 3); },
     "registry slot 22 is not a class"},
    {"context shape", nothing, "registry slot 5 (BlockContext) has 5 named slots, not 6",
     [](ImageFixture &f) { ikObject(f.model, f.model.registry[5]).slots[2] = ikSmallInteger((1 << 14) | 5); }},
    {"byte class shape", nothing, "registry slot 32 (Double) is not an indexable byte class",
     [](ImageFixture &f) { ikObject(f.model, f.doubleClass).slots[2] = ikSmallInteger(1 << 14); }},
    {"registry selector slot",
     [](Written &w) { w.setWord(w.word(w.img.field(124)) + 4 * 14, w.img.registrySlot(12)); },
     "registry slot 14 is not a Symbol"},
    {"first process priority",
     [](Written &w) {
       uint32_t p = w.img.at(w.img.registrySlot(3)).slots[1];
       // Slot 2 of the process is its priority. SmallInteger 0 is stored as 0 * 4 + 3, so the slot
       // is well formed and just below the allowed range.
       w.setWord(w.word(p) + 8, 0 * 4 + 3);
     },
     "priority is not within 1 to 8"},
    {"first context stack",
     [](Written &w) {
       uint32_t ctx = w.img.at(w.img.at(w.img.registrySlot(3)).slots[1]).slots[1];
       // Slot 4 of the context is its stackp. SmallInteger 13 is stored as 13 * 4 + 3 = 55, a
       // valid integer that is too large for this context.
       w.setWord(w.word(ctx) + 16, 13 * 4 + 3);
     },
     "stackp 13 does not fit"},
  };
  for (const BadCase &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh image for each case, so that no damage carries over to the next.
    Written w;
    ASSERT_TRUE(writeImage(w, c.options, c.change));
    std::string error;
    // Without a `change` the image must pass before it is damaged; otherwise the refusal below
    // could come from a fault that was there already.
    ASSERT_TRUE(c.change || ikCheckImage(w.bytes, error)) << error;
    c.damage(w);
    EXPECT_FALSE(ikCheckImage(w.bytes, error));
    // Being refused is not enough: the message must name the intended fault, since an earlier
    // check could have refused the image for another reason. EXPECT lets the remaining cases run.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// The command line: exit status and messages of build/imagekit.
int run(const std::string &command, std::string &output) {
  // Standard error is joined to standard output, so one string holds the messages of both.
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  output.clear();
  char buf[256];
  while (fgets(buf, sizeof buf, p)) output += buf;
  int status = pclose(p);
  // pclose gives a wait status, not the exit code. A command ended by a signal yields -1, which
  // matches no expected status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CheckImage, CommandLine) {
  std::string kit = std::string(TQ_BUILD_DIR) + "/imagekit";
  // Names of this process's own: other builds of the worktree run these tests too.
  std::string tmp = tqTempPath("tq_kit2_") + std::to_string(getpid());
  std::string good = tmp + "_good.im", bad = tmp + "_bad.im";
  Written w;
  ASSERT_TRUE(writeImage(w, {}));
  FILE *f = fopen(good.c_str(), "wb");
  fwrite(w.bytes.data(), 1, w.bytes.size(), f);
  fclose(f);
  w.bytes[40] = 10;
  // With the checksum made right again, the command has to report the format and not the checksum.
  fixChecksum(w.bytes);
  f = fopen(bad.c_str(), "wb");
  fwrite(w.bytes.data(), 1, w.bytes.size(), f);
  fclose(f);
  // Two class files defining one class.
  std::string dir = tmp + "_classes";
  std::string out;
  // Removes what an earlier process with the same number may have left before making the two
  // folders.
  run("rm -rf " + dir + " && mkdir -p " + dir + "/a " + dir + "/b", out);
  // Both files define Foo, although one is called Other.som: the clash is between class names, not
  // file names.
  for (const char *file : {"/a/Foo.som", "/b/Other.som"}) {
    FILE *s = fopen((dir + file).c_str(), "w");
    fputs("\"a comment\" Foo = Object ( )\n", s);
    fclose(s);
  }
  std::string hello = std::string(TQ_SOURCE_DIR) + "/tests/images/Hello.som", built = tmp + "_built.im";
  // Status 1 is for work that failed, such as a refused image or a file that cannot be opened; 2
  // is for a command line that is itself wrong.
  const struct {
    std::string args;
    int status;
    std::string message;
  } cases[] = {
    {"--check " + good, 0, good + ": ok"},
    {"--check " + bad, 1, "imagekit: " + bad + ": image format 10"},
    {"--check " + tmp + "_no_such.im", 1, "cannot open " + tmp + "_no_such.im"},
    {"-o " + tmp + "_x.im --segments 0 x.som", 2, "bad option or value: --segments"},
    {"-o " + tmp + "_x.im --policy fast x.som", 2, "unknown load policy fast"},
    {"-o " + tmp + "_x.im " + tmp + "_no_such.som", 1, "no such class file or folder: " + tmp + "_no_such.som"},
    {"-o " + tmp + "_x.im --lib " + dir + "/b " + dir, 1,
     "class Foo is defined twice: " + dir + "/a/Foo.som and " + dir + "/b/Other.som"},
    {"x.som", 2, "usage: imagekit -o OUT.im"},
    {"-o " + tmp + "_no_such_dir/x.im " + hello, 1, "cannot create " + tmp + "_no_such_dir/x.im"},
    {"-o " + built + " --gzip --perm --segments 2 --new --large 500 --fixed 30 --foreign --policy demote "
     "--registry 50 --seed 77 " + hello + " && " + kit + " --check " + built, 0, built + ": ok"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.args);
    // The shell runs the whole string, so the last case can build an image and then check it. Its
    // status is that of the check, or of the build if that fails.
    EXPECT_EQ(run(kit + " " + c.args, out), c.status);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
  // Reached even when cases fail, as EXPECT does not end the test; an ASSERT that fails above
  // leaves the files behind.
  remove(good.c_str());
  remove(bad.c_str());
  remove(built.c_str());
  run("rm -rf " + dir, out);
}

}  // namespace

namespace {

// Fixed data is stored as the owned chunks one after another: a free chunk
// between two owned ones takes no room in the file, and the checker finds
// every body at its own address.
TEST(CheckImage, FixedChunksWithAGapBetweenThem) {
  Written w;
  IkWriteOptions o;
  o.fixedBodies = 50;
  ASSERT_TRUE(writeImage(w, o));
  // This string has its body in fixed space because of the limit of 50 set above.
  uint32_t medium = w.addressOf(w.f.mediumString);
  uint32_t base = w.img.field(216);
  bool moved = false;
  for (uint32_t d = base; d < base + w.img.field(220); d += 20) {
    if (w.word(d + 8) != medium) continue;
    // The chunk's address in its descriptor and the body address in its owner move up by the same
    // 16 bytes, so they still agree. The stored bytes stay where they are in the file, and the 16
    // bytes skipped are the gap.
    w.setWord(d + 12, w.word(d + 12) + 16);
    w.setWord(medium, w.word(medium) + 16);
    moved = true;
  }
  // If no descriptor had matched, the image would be unchanged and the check below would pass
  // without testing a gap.
  ASSERT_TRUE(moved);
  std::string error;
  EXPECT_TRUE(ikCheckImage(w.bytes, error)) << error;
}

}  // namespace
