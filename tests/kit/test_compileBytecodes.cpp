// Golden bytecodes and headers of small methods.  Every expected byte is
// written out by hand from the bytecode table (push, store, send, jump and
// block encodings, extension prefixes) and the method header layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../tools/imagekit/ikCompile.h"

namespace {

// Builds one-method classes as source text, runs them through ikParseClass and ikCompileMethod,
// and compares the resulting bytes and literal frame with expected values. Each row of the two
// tables becomes its own test: compile prepares the text and the scope, while bytes and literals
// turn the IkCode into plain values that gtest can compare and print. The second table looks
// inside the block held in a method's literal frame, since a block carries its own header, bytes
// and literals. The remaining tests cover nested blocks, the class side, generated bodies long
// enough to need prefixes, and the special selector table. Each test fills its own IkCode, so
// their order does not matter.
typedef std::vector<int> Bytes;

// The literal frame in a readable form: #sym 'str' 42 3.5 B:global C:class
// M:metaclass [block] (...) array nil true false.
std::string describe(const IkLiteral &l) {
  switch (l.kind) {
  case LitNil: return "nil";
  case LitTrue: return "true";
  case LitFalse: return "false";
  case LitSymbol: return "#" + l.text;
  case LitString: return "'" + l.text + "'";
  // std::to_string writes six decimals and keeps the sign of zero, so 2.5 reads "2.500000" and
  // -0.0 reads "-0.000000". Doubles that differ only beyond the sixth decimal would look equal
  // here.
  case LitDouble: return std::to_string(l.number);
  case LitInteger: {
    int64_t v;
    if (ikLiteralInt64(l, v)) return std::to_string(v);
    // An integer that does not fit 64 bits loses its value and sign here. 100000000000000000000
    // and its negation both read "large", so the "literal identity" row tells them apart by their
    // separate slots and the push bytes 35 and 36.
    return "large";
  }
  case LitArray: {
    std::string s = "(";
    // Nested arrays recurse, and a space goes before each element but the first, which turns #(1
    // #a b 'c' (2) nil) into "(1 #a #b 'c' (2) nil)".
    for (size_t i = 0; i < l.elements.size(); i++) s += (i ? " " : "") + describe(l.elements[i]);
    return s + ")";
  }
  }
  // Reached when kind matches no case above; the text equals no expected literal, so a new kind
  // shows up as a failed comparison.
  return "?";
}

// Describes a slot of the literal frame, which can hold more than a plain value: a global's
// binding, a class or metaclass, or a block.
std::string describe(const IkLitRef &r) {
  switch (r.kind) {
  case RefValue: return describe(r.value);
  case RefBinding: return "B:" + r.name;
  case RefClass: return (r.meta ? "M:" : "C:") + r.name;
  // The block's content is not described, so two different blocks look the same in a method's
  // literal list. The block tests compare the content on its own.
  case RefBlock: return "[block]";
  }
  return "?";
}

// Keeps the order of the frame, so a position in the expected list is also the literal index that
// the bytecodes use.
std::vector<std::string> literals(const IkCode &code) {
  std::vector<std::string> out;
  for (auto &l : code.literals) out.push_back(describe(l));
  return out;
}

Bytes bytes(const IkCode &code) { return Bytes(code.bytes.begin(), code.bytes.end()); }

// Compiles the first method (instance side, or class side when the class
// text has a separator) of `T = Object ( | fields | method )`.
bool compile(const std::string &fields, const std::string &method, IkCode &out, std::string &error,
             bool classSide = false) {
  // The field list stands before the separator, so fields given together with classSide are
  // declared on the instance side. With classSide and no fields the text reads "T = Object ( |  |
  // ---- new = ( ^super new ) )".
  std::string text = "T = Object ( | " + fields + " | " + (classSide ? "---- " : "") + method + " )";
  IkParseResult r = ikParseClass(text, "t.som");
  if (!r.ok) {
    // Parse errors leave through the same string as compile errors, so the caller's ASSERT_TRUE
    // can print either one.
    error = r.error;
    return false;
  }
  IkMethodScope scope;
  scope.className = "T";
  scope.meta = classSide;
  // The order of the fields fixes their numbers: with "a b", reading b compiles to byte 1.
  scope.fields = r.cls.fields;
  scope.file = "t.som";
  // The lookup decides between two kinds of code. Foo is known, so it becomes a push through its
  // binding (52, B:Foo); Zork is not, so it becomes a send of unknownGlobal: to self with #Zork as
  // the argument.
  scope.isGlobal = [](const std::string &n) { return n == "system" || n == "Foo" || n == "Array"; };
  // at(0) throws if the text gave no method on the chosen side, where plain indexing would be
  // undefined. The reference points into r, which lives until the method has been compiled.
  const IkMethodDef &m = classSide ? r.cls.classMethods.at(0) : r.cls.methods.at(0);
  return ikCompileMethod(m, scope, out, error);
}

struct Golden {
  // Becomes part of the test's name through goldenName, so it has to stay distinct after
  // punctuation and spaces have turned into underscores.
  const char *name;
  const char *fields;
  const char *method;
  Bytes bytes;                         // header byte(s), then the bytecodes
  // The whole frame in index order, with selectors included. An empty list also states that the
  // method needs no literal at all, as with special selectors such as + and at:put:.
  std::vector<std::string> literals;
};

// A one-byte header is four times the arguments plus the temporaries: one of each gives 4 + 1 = 5.
// The long form is 0x80, arguments, temporaries and a frame size, which is 0 for 11 temporaries at
// stack depth 1 but 14 for 13 at depth 1. Forward jumps count from the byte after the jump: 193
// skips two bytes, 196 five. Backward ones do too: in "whileTrue:", 227 245 means 245 - 256 = -11,
// which lands on the 103 that opens the loop. A changed loop body therefore changes both jump
// operands.
const Golden goldens[] = {
    // Returns and literals by their shortest forms.
    {"return self", "", "m = ( ^self )", {0, 96}, {}},
    {"return nil", "", "m = ( ^nil )", {0, 98}, {}},
    {"return true", "", "m = ( ^true )", {0, 99}, {}},
    {"return false", "", "m = ( ^false )", {0, 100}, {}},
    {"implicit self", "", "m = ( )", {0, 96}, {}},
    {"period after the return", "", "m = ( ^1. )", {0, 74, 101}, {}},
    {"period after the last statement", "", "m = ( self foo. )", {0, 152, 102, 96}, {"#foo"}},
    {"zero", "", "m = ( ^0 )", {0, 73, 101}, {}},
    {"two", "", "m = ( ^2 )", {0, 75, 101}, {}},
    {"three", "", "m = ( ^3 )", {0, 216, 3, 101}, {}},
    {"255", "", "m = ( ^255 )", {0, 216, 255, 101}, {}},
    {"256", "", "m = ( ^256 )", {0, 249, 1, 0, 101}, {}},
    {"minus one", "", "m = ( ^-1 )", {0, 249, 255, 255, 101}, {}},
    {"32767", "", "m = ( ^32767 )", {0, 249, 127, 255, 101}, {}},
    {"-32768", "", "m = ( ^-32768 )", {0, 249, 128, 0, 101}, {}},
    {"32768 is a literal", "", "m = ( ^32768 )", {0, 28, 101}, {"32768"}},
    {"large integer", "", "m = ( ^100000000000000000000 )", {0, 28, 101}, {"large"}},
    {"string", "", "m = ( ^'abc' )", {0, 28, 101}, {"'abc'"}},
    {"symbol", "", "m = ( ^#at:put: )", {0, 28, 101}, {"#at:put:"}},
    {"double", "", "m = ( ^2.5 )", {0, 28, 101}, {"2.500000"}},
    {"literal array", "", "m = ( ^#(1 #a b 'c' (2) nil) )", {0, 28, 101}, {"(1 #a #b 'c' (2) nil)"}},
    {"same literal once", "", "m = ( 'x' foo: 'x' )", {0, 28, 28, 129, 102, 96}, {"'x'", "#foo:"}},
    // One slot per distinct literal: a String is not its Symbol, -0.0 not
    // 0.0, a LargeInteger not its negation.
    {"literal identity", "",
     "m = ( ^#(1 2) -> #(1 2) -> 'a' -> #a -> 2.5 -> -0.0 -> 0.0 -> 0.0 -> 100000000000000000000 -> "
     "-100000000000000000000 -> 100000000000000000000 )",
     {0, 28, 28, 129, 30, 129, 31, 129, 32, 129, 33, 129, 34, 129, 34, 129, 35, 129, 36, 129, 35, 129, 101},
     {"(1 2)", "#->", "'a'", "#a", "2.500000", "-0.000000", "0.000000", "large", "large"}},

    // Fields, temporaries, assignments.
    {"field", "a b", "m = ( ^b )", {0, 1, 101}, {}},
    {"field store", "a b", "m = ( b := 3 )", {0, 216, 3, 89, 96}, {}},
    {"field store as value", "a b", "m = ( ^b := 3 )", {0, 216, 3, 89, 1, 101}, {}},
    {"argument and temp", "", "m: a = ( | t | t := a. ^t )", {5, 16, 77, 17, 101}, {}},
    {"assignment chain", "", "m = ( | t u | ^t := u := 3 )", {2, 216, 3, 77, 17, 76, 16, 101}, {}},
    {"assignment to an argument", "", "m: a = ( a := 1 )", {4, 74, 76, 96}, {}},

    // Sends of every arity.
    {"unary send", "a", "m = ( ^a foo )", {0, 0, 112, 101}, {"#foo"}},
    {"unary send to self", "", "m = ( ^self foo )", {0, 152, 101}, {"#foo"}},
    {"keyword send", "a", "m = ( ^a foo: 1 )", {0, 0, 74, 128, 101}, {"#foo:"}},
    {"two arguments", "a", "m = ( ^a foo: 1 bar: 2 )", {0, 0, 74, 75, 144, 101}, {"#foo:bar:"}},
    {"three arguments", "a", "m = ( ^a foo: 1 bar: 2 baz: 0 )", {0, 0, 74, 75, 73, 241, 96, 101}, {"#foo:bar:baz:"}},
    {"binary send", "a", "m = ( ^a -> 1 )", {0, 0, 74, 128, 101}, {"#->"}},
    {"special plus", "a", "m = ( ^a + a )", {0, 0, 0, 160, 101}, {}},
    {"plus one", "a", "m = ( ^a + 1 )", {0, 0, 200, 101}, {}},
    {"special less", "a", "m = ( ^a < 3 )", {0, 0, 216, 3, 162, 101}, {}},
    {"special identity", "a", "m = ( ^a == nil )", {0, 0, 70, 182, 101}, {}},
    {"special at:put:", "a", "m = ( ^a at: 1 put: 2 )", {0, 0, 74, 75, 176, 101}, {}},
    {"special value", "a", "m = ( ^a value )", {0, 0, 185, 101}, {}},
    {"special unary to self", "", "m = ( ^self size )", {0, 68, 178, 101}, {}},
    {"thisContext", "", "m = ( ^thisContext sender )", {0, 84, 112, 101}, {"#sender"}},

    // Super sends push the defining class first.
    {"super send", "", "m = ( ^super foo: 1 )", {0, 28, 68, 74, 242, 33, 101}, {"C:T", "#foo:"}},
    {"super special selector", "", "m = ( ^super + 1 )", {0, 28, 68, 74, 242, 33, 101}, {"C:T", "#+"}},
    // super read as a value is self.
    {"return super", "", "m = ( ^super )", {0, 96}, {}},
    {"super as an argument", "", "m = ( self foo: super )", {0, 68, 68, 128, 102, 96}, {"#foo:"}},
    {"super compared", "", "m = ( ^self == super )", {0, 68, 68, 182, 101}, {}},

    // Globals.
    {"known global", "", "m = ( ^Foo )", {0, 52, 101}, {"B:Foo"}},
    {"unknown global", "", "m = ( ^Zork )", {0, 68, 28, 129, 101}, {"#Zork", "#unknownGlobal:"}},

    // Inlined control.
    {"ifTrue:ifFalse: value", "a", "m = ( ^a ifTrue: [1] ifFalse: [2] )", {0, 0, 193, 74, 107, 75, 101}, {}},
    {"ifFalse:ifTrue: value", "a", "m = ( ^a ifFalse: [1] ifTrue: [2] )", {0, 0, 236, 2, 74, 107, 75, 101}, {}},
    {"ifTrue: effect", "a", "m = ( a ifTrue: [self foo]. ^nil )", {0, 0, 193, 152, 102, 98}, {"#foo"}},
    {"ifTrue: value", "a", "m = ( ^a ifTrue: [1] )", {0, 0, 193, 74, 107, 70, 101}, {}},
    {"ifFalse: value", "a", "m = ( ^a ifFalse: [1] )", {0, 0, 236, 2, 74, 107, 70, 101}, {}},
    {"ifTrue: with return", "a", "m = ( a ifTrue: [^1]. ^2 )", {0, 0, 193, 74, 101, 75, 101}, {}},
    {"and:", "a b", "m = ( ^a and: [b] )", {0, 0, 193, 1, 107, 72, 101}, {}},
    {"or:", "a b", "m = ( ^a or: [b] )", {0, 0, 236, 2, 1, 107, 71, 101}, {}},
    {"whileTrue:", "", "m = ( | i | [i < 10] whileTrue: [i := i + 1] )",
     {1, 103, 16, 216, 10, 162, 196, 16, 200, 76, 227, 245, 96}, {}},
    {"whileFalse:", "", "m = ( | i | [i > 9] whileFalse: [i := i + 1] )",
     {1, 103, 16, 216, 9, 163, 236, 5, 16, 200, 76, 227, 244, 96}, {}},
    {"nested loops", "", "m = ( | i j | i := 0. [i < 3] whileTrue: [j := 0. [j < 3] whileTrue: [j := j + 1]. i := i + 1] )",
     {2, 73, 76, 103, 16, 216, 3, 162, 232, 18, 73, 77, 103, 17, 216, 3, 162, 196, 17, 200, 77, 227, 245, 16, 200, 76,
      227, 231, 96},
     {}},
    {"loop body temporaries start as nil", "", "m = ( | i | [i < 2] whileTrue: [ | t | t isNil ifTrue: [i := i + 1]. t := 5 ] )",
     {2, 103, 16, 75, 162, 232, 13, 70, 77, 17, 184, 194, 16, 200, 76, 216, 5, 77, 227, 237, 96}, {}},
    {"loop body variable in a vector of its pass", "", "m = ( | i | [i < 2] whileTrue: [ | k | [k] value. k := 1 ] )",
     {2, 103, 17, 75, 162, 232, 14, 212, 0, 76, 16, 250, 0, 1, 185, 102, 74, 220, 0, 227, 236, 96}, {"[block]"}},
    {"to:do: with a literal limit", "", "m = ( 1 to: 10 do: [:i | self foo: i] )",
     {1, 74, 76, 103, 16, 216, 10, 164, 232, 9, 68, 16, 128, 102, 16, 200, 76, 227, 240, 96}, {"#foo:"}},
    {"to:do: with a captured variable", "", "m = ( 1 to: 2 do: [:i | [i] value] )",
     {2, 74, 77, 103, 17, 75, 164, 232, 13, 17, 76, 16, 250, 0, 1, 185, 102, 17, 200, 77, 227, 237, 96}, {"[block]"}},
    {"to:do: with a computed limit", "a", "m = ( 1 to: a size do: [:i | ] )",
     {2, 74, 76, 0, 178, 77, 103, 16, 17, 164, 196, 16, 200, 76, 227, 246, 96}, {}},

    // Blocks: copied values, copied self, indirection vectors, non-local return.
    {"clean block", "", "m = ( ^[1] )", {0, 250, 0, 0, 101}, {"[block]"}},
    // A method that sends restart keeps a frame slot for the answer its
    // restarted activation receives: 11 temps + depth 1 + 1.
    {"restart keeps a slot", "", "m = ( | a b c d e f g h i j k | [] restart )",
     {0x80, 0, 11, 13, 250, 0, 0, 113, 102, 96}, {"[block]", "#restart"}},
    {"no restart, no slot", "", "m = ( | a b c d e f g h i j k | [] value )", {0x80, 0, 11, 0, 250, 0, 0, 185, 102, 96},
     {"[block]"}},
    {"copied argument", "", "m: y = ( ^[:z | y + z] )", {4, 16, 250, 0, 1, 101}, {"[block]"}},
    {"copied self", "", "m = ( ^[self foo] )", {0, 68, 250, 0, 1, 101}, {"[block]"}},
    {"written variable in a vector", "", "m = ( | s | s := 0. [s := s + 1] value. ^s )",
     {1, 212, 0, 76, 73, 220, 0, 16, 250, 0, 1, 185, 102, 217, 0, 101}, {"[block]"}},
    {"variable written after capture", "", "m = ( | s | [s] value. s := 1 )",
     {1, 212, 0, 76, 16, 250, 0, 1, 185, 102, 74, 220, 0, 96}, {"[block]"}},
    {"variable written before capture is copied", "", "m = ( | s | s := 1. ^[s] )", {1, 74, 76, 16, 250, 0, 1, 101},
     {"[block]"}},
    {"vectored argument", "", "m: a = ( [a := 1] value. ^a )",
     {5, 212, 0, 77, 16, 220, 16, 17, 250, 0, 1, 185, 102, 217, 16, 101}, {"[block]"}},
    {"non-local return", "", "m = ( #(1) do: [:e | ^e]. ^nil )", {0, 28, 207, 1, 130, 102, 98},
     {"(1)", "[block]", "#do:"}},
    {"non-local return with copied values", "", "m: x = ( #(1) do: [:e | ^x] )", {4, 28, 16, 247, 1, 1, 130, 102, 96},
     {"(1)", "[block]", "#do:"}},

    // Primitive methods.
    {"primitive", "", "at: i = ( <primitive: 60> ^nil )", {4, 254, 0, 60, 67, 102, 98}, {}},
    {"primitive with error temporary", "", "at: i = ( <primitive: 60 error: ec> ^ec )", {5, 254, 0, 60, 67, 77, 17, 101},
     {}},
    {"declared error temporary", "", "at: i = ( | ec | <primitive: 60 error: ec> ^ec )",
     {5, 254, 0, 60, 67, 77, 17, 101}, {}},
    {"primitive number above 255", "", "m = ( <primitive: 740> )", {0, 254, 2, 228, 67, 102, 96}, {}},
    {"primitive error temporary above 7", "",
     "m = ( | t0 t1 t2 t3 t4 t5 t6 t7 | <primitive: 351 error: ec> ^ec )",
     {0x80, 0, 9, 0, 254, 1, 95, 67, 219, 8, 24, 101}, {}},

    // Extended headers.
    {"four arguments", "", "a: p b: q c: r d: s = ( ^s )", {0x80, 4, 0, 0, 19, 101}, {}},
    {"thirteen temporaries", "",
     "m = ( | t0 t1 t2 t3 t4 t5 t6 t7 t8 t9 t10 t11 t12 | t12 := 1. ^t12 )",
     {0x80, 0, 13, 14, 74, 219, 12, 209, 12, 101}, {}},
    {"deep operand stack", "a",
     "m = ( ^a foo: 1 bar: 2 baz: (a foo: 1 bar: 2 baz: (a foo: 1 bar: 2 baz: (a foo: 1 bar: 2 baz: 0))) )",
     {0x80, 0, 0, 13, 0, 74, 75, 0, 74, 75, 0, 74, 75, 0, 74, 75, 73, 241, 96, 241, 96, 241, 96, 241, 96, 101},
     {"#foo:bar:baz:"}},
};

class CompileGolden : public ::testing::TestWithParam<Golden> {};

// Runs once per row of goldens. Bytes and literals are checked separately, so a failing row
// reports both differences at once.
TEST_P(CompileGolden, BytecodesAndLiterals) {
  const Golden &g = GetParam();
  IkCode code;
  std::string error;
  // A failed compile ends the test here with its error text, before an unfilled IkCode is
  // compared.
  ASSERT_TRUE(compile(g.fields, g.method, code, error)) << error;
  EXPECT_EQ(bytes(code), g.bytes) << g.method;
  EXPECT_EQ(literals(code), g.literals) << g.method;
}

// gtest accepts only letters, digits and underscores in a parameter name, and requires the names
// of a suite to be unique. "at:put:" would become "at_put_", so two rows that differ only in
// punctuation would clash.
std::string goldenName(const ::testing::TestParamInfo<Golden> &info) {
  std::string s;
  // The cast matters because isalnum is undefined for negative values, which a plain char can
  // hold.
  for (const char *p = info.param.name; *p; p++) s += isalnum((unsigned char)*p) ? *p : '_';
  return s;
}

// Registers one test per row, for example Methods/CompileGolden.BytecodesAndLiterals/return_self,
// so a single row can be picked with a gtest filter.
INSTANTIATE_TEST_SUITE_P(Methods, CompileGolden, ::testing::ValuesIn(goldens), goldenName);

// The blocks of a method: their own headers, copied values and returns.
struct BlockGolden {
  const char *name;
  const char *fields;
  // The method needs a block directly in its own literal frame, because the test searches there
  // and not inside other blocks.
  const char *method;
  // Header and bytecodes of the block alone; the code of the method around it is not compared by
  // these rows.
  Bytes block;
  std::vector<std::string> literals;
};

// A block header is 0x20 plus four times the arguments plus the copied values, so [:z | y + z]
// with y copied gives 0x20 + 4 + 1 = 0x25. Copied values take the temporaries after the arguments.
// 203 n puts them on the stack and the stores pop them last first: 203 2, then 77, then 76. Fields
// are reached by sends to the copied self with an index counted from one, so reading b of "a b" is
// 16 75 128, self instVarAt: 2.
const BlockGolden blockGoldens[] = {
    {"clean block", "", "m = ( ^[1] )", {0x20, 74, 101}, {}},
    {"empty block", "", "m = ( ^[] )", {0x20, 98}, {}},
    {"block argument and copied value", "", "m: y = ( ^[:z | y + z] )", {0x25, 203, 1, 77, 17, 16, 160, 101}, {}},
    {"copied self", "", "m = ( ^[self foo] )", {0x21, 203, 1, 76, 16, 112, 101}, {"#foo"}},
    {"field through the copied self", "a b", "m = ( ^[b] )", {0x21, 203, 1, 76, 16, 75, 128, 101}, {"#instVarAt:"}},
    {"field store through the copied self", "a", "m = ( ^[a := 3] )", {0x21, 203, 1, 76, 16, 74, 216, 3, 144, 101},
     {"#instVarAt:put:"}},
    {"super in a block", "", "m = ( ^[super foo] )", {0x21, 203, 1, 76, 28, 16, 242, 1, 101}, {"C:T", "#foo"}},
    {"vector element", "", "m = ( | s | s := 0. [s := s + 1] value. ^s )", {0x21, 203, 1, 76, 217, 0, 200, 220, 0, 217, 0, 101},
     {}},
    {"return self from a block", "", "m = ( [^self] value )", {0x21, 203, 1, 76, 16, 222, 1, 101}, {}},
    {"non-local return", "", "m = ( #(1) do: [:e | ^e]. ^nil )", {0x24, 16, 222, 1, 101}, {}},
    {"two copied values", "", "m: x = ( | y | y := 2. ^[x + y] )", {0x22, 203, 2, 77, 76, 16, 17, 160, 101}, {}},
    {"nested block level", "", "m = ( [[^1] value] value )", {0x20, 207, 0, 185, 101}, {"[block]"}},
    {"super as a value in a block", "", "m = ( ^[super] )", {0x21, 203, 1, 76, 16, 101}, {}},
    {"period after a block's return", "", "m = ( ^[:e | ^e.] )", {0x24, 16, 222, 1, 101}, {}},
};

class CompileBlockGolden : public ::testing::TestWithParam<BlockGolden> {};

TEST_P(CompileBlockGolden, BlockBytecodes) {
  const BlockGolden &g = GetParam();
  IkCode code;
  std::string error;
  ASSERT_TRUE(compile(g.fields, g.method, code, error)) << error;
  // Points into code.literals, which owns the block, so it is valid only as long as code is
  // neither recompiled nor destroyed. If a frame held several blocks, the loop would keep the
  // last; the rows here have one each.
  const IkCode *block = nullptr;
  for (auto &l : code.literals)
    if (l.kind == RefBlock) block = l.block.get();
  // Stops before the dereferences below when the method has no block in its frame.
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(bytes(*block), g.block) << g.method;
  EXPECT_EQ(literals(*block), g.literals) << g.method;
  EXPECT_TRUE(block->isBlock);
}

std::string blockName(const ::testing::TestParamInfo<BlockGolden> &info) {
  std::string s;
  for (const char *p = info.param.name; *p; p++) s += isalnum((unsigned char)*p) ? *p : '_';
  return s;
}

INSTANTIATE_TEST_SUITE_P(Blocks, CompileBlockGolden, ::testing::ValuesIn(blockGoldens), blockName);

// The operand of 222 counts the activations to leave. ^1 sits two blocks deep, so the inner block
// has 222 2, where the block rows, one level deep, have 222 1.
TEST(CompileBlocks, InnerBlockReturnsTwoLevels) {
  IkCode code;
  std::string error;
  ASSERT_TRUE(compile("", "m = ( [[^1] value] value )", code, error)) << error;
  // The outer block copies nothing, yet it is pushed by 207 and not by 250 0 0, because a
  // non-local return lies inside it.
  EXPECT_EQ(bytes(code), (Bytes{0, 207, 0, 185, 102, 96}));
  const IkCode &outer = *code.literals.at(0).block;
  const IkCode &inner = *outer.literals.at(0).block;
  EXPECT_EQ(bytes(inner), (Bytes{0x20, 74, 222, 2, 101}));
}

// The defining class is pushed as literal 0 ahead of self, and on the class side that literal is
// the metaclass. 242 then takes arguments x 32 + selector index: 0 x 32 + 1 = 1 for #new.
TEST(CompileBlocks, ClassSideSuperUsesTheMetaclass) {
  IkCode code;
  std::string error;
  ASSERT_TRUE(compile("", "new = ( ^super new )", code, error, true)) << error;
  EXPECT_EQ(bytes(code), (Bytes{0, 28, 68, 242, 1, 101}));
  EXPECT_EQ(literals(code), (std::vector<std::string>{"M:T", "#new"}));
}

// Operands that outgrow the short forms: literal and selector indexes above
// 15, 31 and 255, and jumps beyond 1023 bytes.
TEST(CompileWideOperands, LiteralIndexes) {
  std::string body = "| t | ";
  // The strings must all differ, since equal literals share one slot. The 257 statements thus fill
  // the literals 0 to 256 in order, each one a push followed by the one-byte store 76.
  for (int i = 0; i <= 256; i++) body += "t := 'l" + std::to_string(i) + "'. ";
  IkCode code;
  std::string error;
  ASSERT_TRUE(compile("", "m = ( " + body + ")", code, error)) << error;
  Bytes b = bytes(code);
  // One temporary and no arguments give a one-byte header, which is the 1 that starts each offset
  // below.
  ASSERT_EQ(b[0], 1);
  // Literal 15: 28 + 15; literal 16: 210 16; literal 256: 201 1 210 0.
  EXPECT_EQ(Bytes(b.begin() + 1 + 2 * 15, b.begin() + 1 + 2 * 15 + 2), (Bytes{43, 76}));
  EXPECT_EQ(Bytes(b.begin() + 1 + 32, b.begin() + 1 + 32 + 3), (Bytes{210, 16, 76}));
  // Literals 0 to 15 take two bytes per statement and 16 to 255 take three, so the statement for
  // literal 256 starts at 1 + 32 + 720 = 753.
  size_t at256 = 1 + 16 * 2 + 240 * 3;
  EXPECT_EQ(Bytes(b.begin() + at256, b.end()), (Bytes{201, 1, 210, 0, 76, 96}));
}

// Blocks beyond literal 255: 250 and 247 take the literal's high byte from
// a prefix (E1 x 256 + B1), the copied values from B2.
TEST(CompileWideOperands, BlockLiteralIndexes) {
  std::string body = "| t | ";
  // Stops at 255, one short of the test above, so that the block itself becomes literal 256.
  for (int i = 0; i < 256; i++) body += "t := 'l" + std::to_string(i) + "'. ";
  IkCode code;
  std::string error;
  ASSERT_TRUE(compile("", "m = ( " + body + "^[1] )", code, error)) << error;
  Bytes b = bytes(code);
  EXPECT_EQ(Bytes(b.end() - 6, b.end()), (Bytes{201, 1, 250, 0, 0, 101}));
  ASSERT_EQ(code.literals.size(), 257u);
  EXPECT_EQ(code.literals[256].kind, RefBlock);
  // Literal 256 the block, 257 the selector: x copied into a full block
  // (201 1 247 0 1), then do: by 201 1 252 1 1.
  ASSERT_TRUE(compile("", "m: x = ( " + body + "^self do: [:e | ^x] )", code, error)) << error;
  b = bytes(code);
  // Read in order: 68 pushes self, 16 pushes x for copying, 201 1 247 0 1 makes the block from
  // literal 256 with one copied value, 201 1 252 1 1 sends literal 256 + 1 with one argument, and
  // 101 returns the answer.
  EXPECT_EQ(Bytes(b.end() - 13, b.end()), (Bytes{68, 16, 201, 1, 247, 0, 1, 201, 1, 252, 1, 1, 101}));
  EXPECT_EQ(code.literals.at(257).value.text, "do:");
}

TEST(CompileWideOperands, SelectorIndexes) {
  std::string body;
  // Each selector is new, so s0 to s32 take the indexes 0 to 32 in order, and the four-argument
  // selector that follows gets 33.
  for (int i = 0; i <= 32; i++) body += "self s" + std::to_string(i) + ". ";
  body += "self k: 1 k: 2 k: 3 k: 4. ";
  IkCode code;
  std::string error;
  ASSERT_TRUE(compile("", "m = ( " + body + ")", code, error)) << error;
  Bytes b = bytes(code);
  // Selectors 0-7 by 152-159; 8-15 by 68 112+i; 16-31 by 68 241 i; 32 by 68 252 0 32.
  EXPECT_EQ(Bytes(b.begin() + 1, b.begin() + 3), (Bytes{152, 102}));
  // The first eight statements take two bytes each, which puts s8 at 1 + 16; its send byte is 112
  // + 8 = 120. From here on self is pushed separately by 68.
  EXPECT_EQ(Bytes(b.begin() + 1 + 16, b.begin() + 1 + 19), (Bytes{68, 120, 102}));
  // Eight statements of two bytes and eight of three precede s16, so it starts at 1 + 16 + 24 =
  // 41.
  size_t at16 = 1 + 8 * 2 + 8 * 3;
  // 241 packs arguments x 32 + selector index into one byte: 0 x 32 + 16 here, and 3 x 32 + 0 = 96
  // for foo:bar:baz: in the table. Index 32 no longer fits, which is why s32 needs 252 with
  // separate bytes for both.
  EXPECT_EQ(Bytes(b.begin() + at16, b.begin() + at16 + 4), (Bytes{68, 241, 16, 102}));
  size_t at32 = at16 + 16 * 4;
  EXPECT_EQ(Bytes(b.begin() + at32, b.begin() + at32 + 5), (Bytes{68, 252, 0, 32, 102}));
  // Four arguments: 252 4 33.
  EXPECT_EQ(Bytes(b.end() - 5, b.end()), (Bytes{252, 4, 33, 102, 96}));
}

TEST(CompileWideOperands, LongJumps) {
  std::string body;
  // All sends use the same selector, which stays literal 0 and keeps the short form 152. With the
  // pop 102 that is exactly two bytes per statement, and the jump distances below depend on it.
  for (int i = 0; i < 600; i++) body += "self foo. ";   // 600 x (152 102) = 1200 bytes
  IkCode code;
  std::string error;
  ASSERT_TRUE(compile("a", "m = ( a ifTrue: [" + body + "]. [a] whileTrue: [" + body + "] )", code, error)) << error;
  Bytes b = bytes(code);
  // 1200 = 1 x 1024 + 176: prefix 201 1, then 232 176.
  EXPECT_EQ(Bytes(b.begin() + 1, b.begin() + 6), (Bytes{0, 201, 1, 232, 176}));
  // The loop: 103 0, jump-if-false over 1200 + 4 bytes (201 1 232 180),
  // body, then a back jump of -(2 + 4 + 1200 + 4) = -1210 from after it:
  // E1 = 1, rest -186 = (227 - 228) x 256 + 70.
  size_t loop = 6 + 1200;
  EXPECT_EQ(Bytes(b.begin() + loop, b.begin() + loop + 6), (Bytes{103, 0, 201, 1, 232, 180}));
  // The last 96 is the implicit return of self and lies after the back jump, so it is not part of
  // the distance.
  EXPECT_EQ(Bytes(b.end() - 5, b.end()), (Bytes{201, 1, 227, 70, 96}));
}

TEST(CompileSpecialSelectors, TableHasTheEngineRoles) {
  // The translator fixes the roles of these numbers.
  const struct {
    int number;
    const char *selector;
    int args;
  } fixed[] = {{0, "+", 1}, {1, "-", 1}, {2, "<", 1}, {3, ">", 1}, {4, "<=", 1}, {5, ">=", 1},
               {6, "=", 1}, {7, "~=", 1}, {19, "~~", 1}, {22, "==", 1}, {25, "value", 0}};
  for (auto &f : fixed) {
    // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(ikSpecialSelectors[f.number].selector, f.selector);
    EXPECT_EQ(ikSpecialSelectors[f.number].numArgs, f.args);
  }
  for (int i = 0; i < 32; i++) {
    std::string s = ikSpecialSelectors[i].selector;
    int colons = 0;
    for (char c : s) colons += c == ':';
    // The argument count follows from the selector's spelling: at:put: has two colons and takes
    // two, size starts with a letter and takes none, and + is binary and takes one.
    int expected = colons ? colons : (isalpha((unsigned char)s[0]) ? 0 : 1);
    EXPECT_EQ(ikSpecialSelectors[i].numArgs, expected) << s;
  }
}

} // namespace
