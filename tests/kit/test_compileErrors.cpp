// Syntax and compile errors name the file, line and column of the fault.
#include <gtest/gtest.h>

#include <string>

#include "../../tools/imagekit/ikCompile.h"

namespace {

// One row drives one run of NameFileLineAndColumn: source is parsed, and compiled if the parser
// accepts it, and the first error found must equal expected to the letter. Both stages can
// therefore be covered by the same table, and a row need not say which of them refuses its text.
struct ErrorCase {
  const char *name;
  const char *source;
  const char *expected;   // the whole message
};

// Columns count from 1 and start again after a newline. In "missing expression" the second line is
// "  m = ( ^1 + )", so m stands in column 3, the plus in 12 and the closing parenthesis, found
// where an operand should be, in 14. An unterminated string or comment is reported at its opening
// quote, but an unterminated literal array at the end of the text. A name declared twice or
// reserved is reported at the start of the method pattern or block that declares it, not at the
// name: 2:3 is the m before "| a a |".
const ErrorCase errorCases[] = {
    {"missing expression", "T = (\n  m = ( ^1 + )\n)", "e.som:2:14: expected an expression"},
    {"unterminated string", "T = (\n  m = ( ^'abc )\n)", "e.som:2:10: unterminated string"},
    {"unterminated comment", "T = ( \"no end\n m = ( ) )", "e.som:1:7: unterminated comment"},
    {"unknown escape", "T = ( m = ( ^'a\\qb' ) )", "e.som:1:16: unknown escape in string"},
    {"letter after a number", "T = ( m = ( ^3abc ) )", "e.som:1:15: letter directly after a number"},
    {"unexpected character", "T = ( m = ( ^$a ) )", "e.som:1:14: unexpected character '$'"},
    {"missing class paren", "T = ( m = ( ^1 )", "e.som:1:17: unexpected end of file in class body"},
    {"statement after return", "T = ( m = ( ^1. 2 ) )", "e.som:1:17: statement after a return"},
    {"missing period", "T = ( m = ( 1 foo 2 bar ) )", "e.som:1:19: expected '.' or ')'"},
    {"missing bracket", "T = ( m = ( [1 ) )", "e.som:1:16: expected '.' or ']'"},
    {"no method pattern", "T = ( 3 = ( ) )", "e.som:1:7: expected a method pattern"},
    {"no equals after pattern", "T = ( m ( ) )", "e.som:1:9: expected '=' after the method pattern"},
    {"bad primitive number", "T = ( m = ( <primitive: 70000> ) )", "e.som:1:25: expected a primitive number from 0 to 65535"},
    {"unclosed primitive", "T = ( m = ( <primitive: 7 ) )", "e.som:1:27: expected '>' after the primitive"},
    {"text after the class", "T = ( ) U", "e.som:1:9: text after the end of the class"},
    {"no class name", "= ( )", "e.som:1:1: expected a class name"},
    {"block argument without bar", "T = ( m = ( [:a a] ) )", "e.som:1:17: expected '|' after block arguments"},
    {"unterminated literal array", "T = ( m = ( #(1 2", "e.som:1:18: unterminated literal array"},
    {"assignment to self", "T = ( m = ( self := 1 ) )", "e.som:1:13: cannot assign to 'self'"},
    {"assignment to a global", "T = ( m = ( Foo := 1 ) )", "e.som:1:13: cannot assign to 'Foo'"},
    {"temporary declared twice", "T = (\n  m = ( | a a | )\n)", "e.som:2:3: 'a' declared twice"},
    {"block argument declared twice", "T = ( m = ( [:x :x | x] ) )", "e.som:1:13: 'x' declared twice"},
    {"reserved argument name", "T = ( m: nil = ( ) )", "e.som:1:7: 'nil' cannot be declared"},
    {"thisContext as a temporary", "T = ( m = ( | thisContext | ) )", "e.som:1:7: 'thisContext' cannot be declared"},
    {"assignment to thisContext", "T = ( m = ( thisContext := 1 ) )", "e.som:1:13: cannot assign to 'thisContext'"},
    {"assignment to super", "T = ( m = ( super := 1 ) )", "e.som:1:13: cannot assign to 'super'"},
    {"assignment to an unknown name", "T = (\n  m = ( [:x | zork := x] )\n)", "e.som:2:15: cannot assign to 'zork'"},
    {"method argument declared twice", "T = ( m: a with: a = ( ) )", "e.som:1:7: 'a' declared twice"},
    {"argument and temporary of one name", "T = ( + a = ( | a | ) )", "e.som:1:7: 'a' declared twice"},
    {"unknown escape in a symbol", "T = ( m = ( ^#'a\\x' ) )", "e.som:1:17: unknown escape in string"},
    {"operator method without an argument", "T = ( --> = ( ) )", "e.som:1:11: expected an argument name"},
    {"a space between minus and number", "T = ( m = ( ^3 at: - 4 ) )", "e.som:1:20: expected an expression"},
    {"class-side separator twice", "T = ( ---- ---- )", "e.som:1:12: second class-side separator"},
};

class CompileErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CompileErrors, NameFileLineAndColumn) {
  const ErrorCase &c = GetParam();
  IkParseResult r = ikParseClass(c.source, "e.som");
  // Starts as the parser's message, and stays so when parsing fails. After a successful parse it
  // is the output argument of ikCompileMethod below, so one comparison at the end serves both
  // stages.
  std::string error = r.error;
  if (r.ok) {
    IkMethodScope scope;
    scope.className = r.cls.name;
    scope.file = "e.som";
    // Foo is a known global here, so its row proves that even an existing global cannot be
    // assigned, while zork is a name known nowhere. Both get the same wording.
    scope.isGlobal = [](const std::string &n) { return n == "Foo"; };
    bool compiled = true;
    // Methods are compiled in source order up to the first refusal, which leaves its message in
    // error. Class-side methods are not visited, so the faulty method of a row must stand before
    // any separator.
    for (const IkMethodDef &m : r.cls.methods) {
      IkCode code;
      if (!ikCompileMethod(m, scope, code, error)) {
        compiled = false;
        break;
      }
    }
    // Ends the test here when nothing was refused, since error then holds no message worth
    // comparing.
    ASSERT_FALSE(compiled) << c.source;
  }
  EXPECT_EQ(error, c.expected) << c.source;
}

// GoogleTest wants parameter names that are unique and free of spaces and punctuation. "missing
// class paren" becomes missing_class_paren; two rows whose names differ just in punctuation would
// clash.
std::string errorName(const ::testing::TestParamInfo<ErrorCase> &info) {
  std::string s;
  // The cast matters because isalnum is undefined for negative values, which a plain char can
  // hold.
  for (const char *p = info.param.name; *p; p++) s += isalnum((unsigned char)*p) ? *p : '_';
  return s;
}

INSTANTIATE_TEST_SUITE_P(Sources, CompileErrors, ::testing::ValuesIn(errorCases), errorName);

// Parses `source` as e.som and compiles its first method (Foo a global):
// the error, or empty when it compiled.
std::string firstMethodError(const std::string &source, int maxLiterals = IkMaxLiterals) {
  IkParseResult r = ikParseClass(source, "e.som");
  // A parse error is answered in the same form as a compile error, so callers compare one string
  // whichever stage refused.
  if (!r.ok) return r.error;
  IkMethodScope scope;
  scope.className = "T";
  scope.file = "e.som";
  scope.isGlobal = [](const std::string &n) { return n == "Foo"; };
  scope.maxLiterals = maxLiterals;
  IkCode code;
  std::string error;
  // at(0) throws for a class without methods, which fails the test instead of reading past the
  // vector.
  if (ikCompileMethod(r.cls.methods.at(0), scope, code, error)) return "";
  // Empty means success to the callers, so a refusal that left no message must be turned into some
  // text.
  return error.empty() ? "refused without a message" : error;
}

// A literal frame (a method's, a block's own) holds a limited number of
// literals: the bytecode set reaches 2^24; this test lowers the limit to 3.
// The error names the expression that brings the first literal too many.
TEST(CompileErrors, MoreLiteralsThanAFrameHolds) {
  // With a limit of 3, Foo, foo: and 'a' just fit. In the second row Foo, 'a' and 2.5 fill the
  // frame and the selector foo:bar: is the fourth, reported at its first keyword in column 8. In
  // the third, foo is sent twice but counted once, so the block is the fourth. In the fourth row
  // the method holds just the block, whose own frame overflows at d. The last row shows that a
  // super send needs more than its selector, because 'a', x and foo alone would fit.
  const struct {
    const char *source;
    const char *expected;   // empty: compiles
  } cases[] = {
      {"T = ( m = ( ^Foo foo: 'a' ) )", ""},
      {"T = ( m = (\n  ^Foo foo: 'a' bar: 2.5 ) )", "e.som:2:8: more than 3 literals"},
      {"T = ( m = ( 'a' foo. 'b' foo. ^[1] ) )", "e.som:1:32: more than 3 literals"},
      {"T = ( m = ( ^[:x | x a. x b. x c. x d] ) )", "e.som:1:37: more than 3 literals"},
      {"T = ( m = ( ^Zork + 'a' + 'b' ) )", "e.som:1:27: more than 3 literals"},
      {"T = ( m = ( 'a' x. ^super foo ) )", "e.som:1:27: more than 3 literals"},
  };
  for (auto &c : cases) EXPECT_EQ(firstMethodError(c.source, 3), c.expected) << c.source;
}

// Nesting deeper than 1000 levels, which the parser and the compiler
// recurse over, is refused where the level too many begins: parentheses,
// blocks and literal arrays at the innermost expression or element.  A
// level less compiles.  Chains of sends and lists of statements cost no
// recursion: 30000 sends and 100000 statements compile.
TEST(CompileErrors, NestingLimit) {
  auto repeat = [](const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
  };
  // n additions in a row make a tree that leans to the left n deep, so this passes only if
  // receivers are not walked by recursion.
  auto chain = [&](int n) { return "T = ( m = ( 1" + repeat(" + 1", n) + " ) )"; };
  auto unary = [&](int n) { return "T = ( m = ( ^3" + repeat(" negated", n) + " ) )"; };
  auto statements = [&](int n) { return "T = ( m = ( " + repeat("3 negated. ", n) + "^4 ) )"; };
  // Twelve characters precede the first parenthesis, so the n parentheses end in column 12 + n and
  // the literal stands in 13 + n: column 1013 for 1000 of them.
  auto parens = [&](int n) { return "T = ( m = ( " + repeat("(", n) + "1" + repeat(")", n) + " ) )"; };
  // The literal and the return each add a level to the blocks, so 998 blocks make exactly 1000
  // levels and 999 make 1001.
  auto blocks = [&](int n) { return "T = ( m = ( ^" + repeat("[", n) + "1" + repeat("]", n) + " ) )"; };
  // The caret and # take columns 13 and 14, which moves the innermost element to 15 + n, or 1015
  // for 1000 arrays.
  auto arrays = [&](int n) { return "T = ( m = ( ^#" + repeat("(", n) + "1" + repeat(")", n) + " ) )"; };
  auto at = [](int column) { return "e.som:1:" + std::to_string(column) + ": nested more than 1000 deep"; };
  const struct {
    std::string source, expected;   // expected empty: compiles
  } cases[] = {
      {chain(30000), ""},
      {unary(30000), ""},
      {statements(100000), ""},
      {parens(999), ""},
      {parens(1000), at(13 + 1000)},            // the innermost 1
      {blocks(998), ""},
      {blocks(999), at(13)},                    // the return: 999 blocks, the literal and itself
      {arrays(999), ""},
      {arrays(1000), at(14 + 1000 + 1)},
  };
  // The label is cut to 40 characters because the generated sources are huge: 100000 statements of
  // 11 characters come to over a megabyte.
  for (auto &c : cases) EXPECT_EQ(firstMethodError(c.source), c.expected) << c.source.substr(0, 40);
}

// A scope of 255 variables fits a frame; the 256th is refused where it is
// declared.
TEST(CompileErrors, VariablesOfOneScope) {
  // temps gets the 255 names t0 to t254, just at the limit, and the second row adds u as the
  // 256th. params gets 256 names at once. The errors point to the scope that declares too much:
  // the method pattern in column 7, or the block's bracket in column 14.
  std::string temps, params;
  for (int i = 0; i < 255; i++) temps += " t" + std::to_string(i);
  for (int i = 0; i < 256; i++) params += " :a" + std::to_string(i);
  const struct {
    std::string source, expected;   // expected empty: compiles
  } cases[] = {
      {"T = ( m = ( |" + temps + " | ) )", ""},
      {"T = ( m = ( |" + temps + " u | ) )", "e.som:1:7: method too large"},
      {"T = ( m = ( ^[" + params + " | 1] ) )", "e.som:1:14: method too large"},
  };
  for (auto &c : cases) EXPECT_EQ(firstMethodError(c.source), c.expected) << c.source.substr(0, 40);
}

// Texts that look like errors but are valid.
TEST(CompileSyntax, AcceptedForms) {
  // These texts go through the parser alone, so a name in them need not be known. Several depend
  // on how bars and dashes are split: in "[:a || t | t := a]" the two bars end the arguments and
  // open the temporaries, while "||" at the start of a class body names a method.
  const char *sources[] = {
      "T = ( | a b | ---- | c | )",
      "T = nil ( )",
      "lowercase = Object ( )",
      "T = ( | x = ( ^x ) & x = ( ^x ) || x = ( ^x ) )",         // binary methods named | & ||
      "T = ( m = ( ^#(1 -2 3.5 foo: bar:baz: #+ nil (a) 'q') ) )",
      "T = ( m = ( ^'it''s \\t\\n\\\\' ) )",
      "T = ( m = ( | a | a := 3-1. a := 3 - -1. ^a--1 ) )",
      "T = ( m = ( [:a || t | t := a] value: 1 ) )",
      "T = ( m = ( ^#foo:bar: ) n = ( ^#'with space' ) )",
      "T = ( m = ( <primitive: 1> ) n = ( | t | <primitive: 2 error: t> ^t ) p = primitive )",
      "T = ( --> x = ( ^x ) -- x = ( ^x ) -> x = ( ^x ) <|>x=(^x) ---- - x = ( ^x ) ~~> x = ( ^x ) )",
      "T = ( || x = ( ^x ) )",                                      // "||" first is a method, not empty fields
      "T = ( m = ( ^1. ) n = ( 1. ) o = ( ^[:a | a. ] ) p = ( ^[^1.] ) )",   // a period after the last statement
      "T = ( m = ( ^#(1 #(2 3) (4) 'str' #sym sym at:put: #at:put: #+ + true false nil 1.5 -3 -2.5 1e10 12345678901234567890) ) )",
      "T = ( m = ( ^[:a :b | | t | t := a. b] ) n = ( ^[:a | ] ) o = ( ^1.5e-3 + 1e10 - 100000000000000000000 ) )",
      "T = ( m = ( ^super ) n = ( ^[super] ) o = ( ^self == super ) )",
      "T = ( | a | ---- | b c | m = ( ^b ) )",
      "T = ( m = ( ^#-->  ) n = ( ^#at:put: ) o = ( ^#+ ) )",
  };
  for (const char *s : sources) {
    IkParseResult r = ikParseClass(s, "ok.som");
    EXPECT_TRUE(r.ok) << s << ": " << r.error;
  }
}

// A run of operator characters is one binary selector; a '-' directly
// before a number makes it negative only where an operand begins.
TEST(CompileSyntax, BinarySelectorsAndNegativeNumbers) {
  // After an operand, a dash is an operator: "a -1" sends - with 1, and "a--1" sends -- with 1.
  // Only once an operator or keyword has been read can a dash belong to the number, as in "a -
  // -1", which sends - with -1.
  const struct {
    const char *expression;
    const char *selector;
    int64_t argument;   // the literal argument
  } cases[] = {
      {"a --> 1", "-->", 1}, {"a-->1", "-->", 1},  {"a--1", "--", 1},  {"a -- -1", "--", -1}, {"a->1", "->", 1},
      {"a - -1", "-", -1},   {"a-1", "-", 1},      {"a -1", "-", 1},   {"a+-1", "+-", 1},     {"a >= -1", ">=", -1},
      {"a<|1", "<|", 1},     {"a || 1", "||", 1},  {"a|1", "|", 1},    {"a \\ 3", "\\", 3}, {"a at:-1", "at:", -1},
      {"a ---> 2", "--->", 2}, {"a ~= -2", "~=", -2}, {"a,1", ",", 1},
  };
  for (auto &c : cases) {
    // Making a the method's argument gives the expression a receiver and leaves the literal as its
    // one argument.
    std::string source = std::string("T = ( m: a = ( ^") + c.expression + " ) )";
    IkParseResult r = ikParseClass(source, "ok.som");
    ASSERT_TRUE(r.ok) << source << ": " << r.error;
    // body[0] is the return statement, and the returned expression is its args[0].
    const IkNode &send = *r.cls.methods[0].body[0]->args[0];
    ASSERT_EQ(send.kind, NodeSend) << c.expression;
    EXPECT_EQ(send.selector, c.selector) << c.expression;
    // The receiver is not counted among args, so a binary or one-keyword send has exactly one.
    ASSERT_EQ(send.args.size(), 1u) << c.expression;
    int64_t v = 0;
    ASSERT_TRUE(ikLiteralInt64(send.args[0]->literal, v)) << c.expression;
    EXPECT_EQ(v, c.argument) << c.expression;
  }
}

// Method patterns of operator selectors, and the separator line beside them.
TEST(CompileSyntax, OperatorMethodPatterns) {
  // Five dashes separate the sides just as four do, and the dash after the space is then the first
  // class-side method. Without that space it would join the run.
  IkParseResult r = ikParseClass("T = ( --> x = ( ) --x=() <|> y = ( ) ----- - z = ( ) ~~ w = ( ) )", "ok.som");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.cls.methods.size(), 3u);
  EXPECT_EQ(r.cls.methods[0].selector, "-->");
  EXPECT_EQ(r.cls.methods[1].selector, "--");
  EXPECT_EQ(r.cls.methods[2].selector, "<|>");
  EXPECT_EQ(r.cls.methods[2].params, std::vector<std::string>{"y"});
  ASSERT_EQ(r.cls.classMethods.size(), 2u);
  EXPECT_EQ(r.cls.classMethods[0].selector, "-");
  EXPECT_EQ(r.cls.classMethods[1].selector, "~~");
  // "||" opening a class body is a method, "| |" empty fields.
  r = ikParseClass("T = ( || x = ( ^x ) ---- | | | y = ( ^y ) )", "ok.som");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.cls.methods.size(), 1u);
  EXPECT_EQ(r.cls.methods[0].selector, "||");
  // After the separator, the first two bars are an empty field list and the third is the name of a
  // method with argument y.
  ASSERT_EQ(r.cls.classMethods.size(), 1u);
  EXPECT_EQ(r.cls.classMethods[0].selector, "|");
  EXPECT_TRUE(r.cls.classFields.empty());
}

TEST(CompileSyntax, KeywordSymbolsInLiteralArrays) {
  IkParseResult r = ikParseClass("T = ( m = ( ^#(foo: bar:baz: at:put:x) ) )", "ok.som");
  ASSERT_TRUE(r.ok) << r.error;
  // "at:put:x" has no space, yet gives two elements: the keyword symbol ends at its last colon and
  // x begins a new one.
  const IkLiteral &a = r.cls.methods[0].body[0]->args[0]->literal;
  ASSERT_EQ(a.elements.size(), 4u);
  EXPECT_EQ(a.elements[0].text, "foo:");
  EXPECT_EQ(a.elements[1].text, "bar:baz:");
  EXPECT_EQ(a.elements[2].text, "at:put:");
  EXPECT_EQ(a.elements[3].text, "x");
}

TEST(CompileSyntax, StringEscapesAndNegativeNumbers) {
  IkParseResult r = ikParseClass("T = ( m = ( ^'a''b\\t\\0c' ) n = ( ^3 - -2 ) )", "ok.som");
  ASSERT_TRUE(r.ok) << r.error;
  const IkNode &s = *r.cls.methods[0].body[0]->args[0];
  // The length 6 is needed because the text holds a zero byte; built from the pointer alone, the
  // string would end before it and lose the c. The doubled quote counts as one character.
  EXPECT_EQ(s.literal.text, std::string("a'b\t\0c", 6));
  const IkNode &minus = *r.cls.methods[1].body[0]->args[0];
  ASSERT_EQ(minus.kind, NodeSend);
  EXPECT_EQ(minus.selector, "-");
  int64_t v;
  ASSERT_TRUE(ikLiteralInt64(minus.args[0]->literal, v));
  EXPECT_EQ(v, -2);
}

} // namespace
