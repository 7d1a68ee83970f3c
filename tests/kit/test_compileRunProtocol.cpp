// The standard protocol of SOM programs (som-protocol.md), selector by
// selector, through the reference interpreter.  Each row is an expression
// and the line its println writes, as the document states it; the number
// tables come from Python (gen_protocol_refs.py, protocol_refs.inc).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "compileRun.h"
#include "tqtest.h"

namespace {

// Runs short SOM programs in the reference interpreter and compares what they print, and the
// status they end with, against fixed text. A table of C strings passes through rowsOf into a
// vector of these pairs, and checkRows joins the pairs into programs, runs them and matches output
// lines to rows by position. Rows of one batch share one running system, so a global set by one
// row is visible to the rows after it. Cases that end the program, need other classes or start in
// a special way have tests of their own, which build one program per case or check the start-up
// line directly.
struct Row {
  std::string expression;
  std::string expected;
};

// The tables are plain strings: aggregates of std::string make the
// compiler build each table element by element, minutes and gigabytes.
struct RowText {
  // SOM source without the closing println, which checkRows adds. It must yield exactly one line
  // of output, because results are matched to rows by line number.
  const char *expression;
  // The printed line without its newline. Symbols print with their leading # and strings print
  // bare, so #b and b are different results here.
  const char *expected;
};

// Taking the array by reference lets the compiler deduce N, so no table needs a length or an end
// marker. A plain pointer would not match this parameter.
template <size_t N> std::vector<Row> rowsOf(const RowText (&table)[N]) {
  std::vector<Row> out;
  // The strings are built here, when a test runs. Each is read up to its first NUL byte, so a row
  // that needs a NUL must write it as a SOM escape, as the row '\\0' does, and not as a C++ one.
  for (const RowText &t : table) out.push_back({t.expression, t.expected});
  return out;
}

// Helpers the rows may use: Vectors and Sets of literal Arrays.
const char *const helpers =
    "v: a = ( | v | v := Vector new. a do: [:e | v append: e]. ^v ) "
    "set: a = ( | s | s := Set new. s addAll: a. ^s ) "
    "bump: n = ( n := n + 1. ^n ) answerSelf = ( 3 ) ";

// Splits at newlines and drops them. Blank lines in the middle stay as empty strings, a final
// newline adds no extra element, and empty text gives an empty vector: "a\n\nb\n" becomes a, an
// empty string and b.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Runs the rows in programs of a few dozen statements each, every row's
// value printed on a line of its own.
void checkRows(const std::string &title, const std::vector<Row> &rows) {
  // a skip here ends the test, which does nothing else
  TQ_SKIP_UNDER_SANITIZER("the interpreter switches its processes\' stacks with ucontext");
  // The skip leaves only this function, so a test that called checkRows and then went on would
  // still run its remaining statements.
  const size_t batch = 60;
  // A fault ends the whole program, so batching also limits the damage: the rows after it in the
  // same batch get no output, while the next batch starts in a fresh program. With 130 rows the
  // batches are 0 to 59, 60 to 119 and 120 to 129.
  for (size_t first = 0; first < rows.size(); first += batch) {
    size_t end = std::min(rows.size(), first + batch);
    std::string body;
    // The parentheses make println go to the value of the whole expression. Unary messages bind
    // tighter than binary ones, so -7 / 2 println without them would print the 2 and divide
    // afterwards.
    for (size_t i = first; i < end; i++) body += "(" + rows[i].expression + ") println.\n";
    // The rows become statements of one run method in a class that also holds the helpers, so self
    // in a row is the Rows instance and self v: or self set: reach those helpers. The statements
    // share globals but keep their variables inside their own blocks.
    RunResult r = runProgram({{"Rows", std::string("Rows = ( ") + helpers + "run = (\n" + body + ") )"}}, "Rows", {},
                             200000000);
    std::vector<std::string> got = lines(r.out);
    for (size_t i = first; i < end; i++) {
      size_t k = i - first;
      if (k >= got.size()) {
        // Only the first row without output is reported, since that is where the program stopped
        // and the rest of the batch is missing for the same reason. The fault text and standard
        // error are added because they tell why it stopped.
        ADD_FAILURE() << title << ": no output from " << rows[i].expression << "\n" << r.fault << r.err;
        break;
      }
      EXPECT_EQ(got[k], rows[i].expected) << title << ": " << rows[i].expression;
    }
    // Checked even when the lines match, since a program can print what was expected and still end
    // with a failure status.
    EXPECT_EQ(r.status, 0) << title << ": " << r.fault << r.err;
  }
}

// Several rows prove that something is not evaluated: (false and: [1 / 0]) would end the program
// with a fault if the block ran. (3 ifNotNil: [:x | x]) prints nil because the block is run
// without an argument and a missing argument reads as nil. The row that sets globals named true
// and nil shows that those words in source do not go through the globals. self answerSelf answers
// self because a method without ^ ignores the value of its last statement.
const RowText objectRows[] = {
    {"Object new asString", "instance of Object"},
    {"(3 , 4)", "((3)(4))"},
    {"(3 , 4 , 5) size", "3"},
    {"('a' , 'b') class", "Vector"},
    {"(3 ifNil: [0])", "3"},
    {"(3 ifNotNil: [7])", "7"},
    {"(3 ifNotNil: [:x | x])", "nil"},
    {"(3 ifNil: [1] ifNotNil: [2])", "2"},
    {"(3 ifNotNil: [1] ifNil: [2])", "1"},
    {"(nil ifNil: [1])", "1"},
    {"(nil ifNotNil: [1])", "nil"},
    {"(nil ifNil: [1] ifNotNil: [2])", "1"},
    {"(nil ifNotNil: [1] ifNil: [2])", "2"},
    {"nil isNil", "true"},
    {"nil notNil", "false"},
    {"Object new isNil", "false"},
    {"(true ifTrue: 1 ifFalse: 2)", "1"},
    {"[system global: #true put: 3. system global: #nil put: 4. true & (nil isNil)] value", "true"},
    {"(#(1 -2 #a b 'c' #(3 -4.5)) at: 2)", "-2"},
    {"(#(1 -2 #a b 'c' #(3 -4.5)) at: 4)", "#b"},
    {"((#(1 -2 #a b 'c' #(3 -4.5)) at: 6) at: 2)", "-4.5"},
    {"(#(#at:put: #+) at: 2)", "#+"},
    {"([:x | x := x + 1. x] value: 1)", "2"},
    {"(self bump: 4)", "5"},
    {"self answerSelf == self", "true"},
    {"-3 abs", "3"},
    {"3 - -2", "5"},
    {"3 value", "3"},
    {"(Object new = Object new)", "false"},
    {"(3 <> 4)", "true"},
    {"(3 ~= 3)", "false"},
    {"[ | o | o := Object new. o hashcode = o hashcode ] value", "true"},
    {"Object new objectSize > 0", "true"},
    {"(3 respondsTo: #between:and:)", "true"},
    {"(3 respondsTo: #frob)", "false"},
    {"(Vector new respondsTo: #collect:)", "false"},
    {"(3 perform: #+ with: 4)", "7"},
    {"(3 perform: #negated)", "-3"},
    {"(3 perform: #between:and: with: 1 with: 5)", "true"},
    {"(3 perform: #+ withArguments: (Array with: 4))", "7"},
    {"(3 perform: #asString inSuperclass: Object)", "instance of SmallInteger"},
    {"((Pair withKey: 1 andValue: 2) perform: #key withArguments: (Array new: 0) inSuperclass: Pair)", "1"},
    {"((Pair withKey: 1 andValue: 2) instVarAt: 2)", "2"},
    {"((Pair withKey: 1 andValue: 2) instVarNamed: #key)", "1"},
    {"[ | p | p := Pair new. p instVarAt: 1 put: 5. p key ] value", "5"},
    {"(true and: [false])", "false"},
    {"(false and: [1 / 0])", "false"},
    {"(true && false)", "false"},
    {"(true or: [1 / 0])", "true"},
    {"(false || true)", "true"},
    {"(false or: [3])", "3"},
    {"(true and: 5)", "5"},
    {"(false ifTrue: [1])", "nil"},
    {"(true ifFalse: [1])", "nil"},
    {"true not", "false"},
    {"false asString", "false"},
    {"True superclass", "Boolean"},
    {"Boolean superclass", "Object"},
};

// Integer and Double rules differ, so a result must not be carried from one to the other. Integer
// / truncates, -7 / 2 being -3, while % takes the divisor's sign, -7 % 3 being 2, and rem: the
// dividend's, giving -1. Double % follows the dividend: -7.5 % 2.0 is -1.5. -2 >>> 1 shifts the
// 64-bit pattern without sign, so 2^64 - 2 is halved to 2^63 - 1. Loops that build a number keep
// the order visible: 1, 4, 7, 10 give 1, 104, 10407, 1040710.
const RowText numberRows[] = {
    {"-7 / 2", "-3"},
    {"7 / 2.0", "3"},
    {"6 // 3", "2.0"},
    {"-7 % 3", "2"},
    {"7 % -3", "-2"},
    {"-7 rem: 3", "-1"},
    {"-2 >>> 1", "9223372036854775807"},
    {"49 sqrt", "7"},
    {"2 sqrt", "1.4142135623730951"},
    {"(3 raisedTo: 2.7)", "9"},
    {"(2 raisedTo: -1)", "1"},
    {"4294967294 as32BitSignedValue", "-2"},
    {"(3 between: 3 and: 5)", "false"},
    {"(3 between: 2 and: 5)", "true"},
    {"(3 max: 3.0) class", "SmallInteger"},
    {"(3 min: 3.0) class", "SmallInteger"},
    {"(3 max: 4.5)", "4.5"},
    {"(3 = 'x')", "false"},
    {"(3 = nil)", "false"},
    {"((2 raisedTo: 70) = nil)", "false"},
    {"(3 == 3)", "true"},
    {"[ | n | n := 0. 5 to: 1 by: -1 do: [:i | n := n + 1]. n ] value", "0"},
    {"[ | n | n := 0. 1 to: 10 by: 3 do: [:i | n := n * 100 + i]. n ] value", "1040710"},
    {"[ | n | n := 0. 10 downTo: 7 do: [:i | n := n * 100 + i]. n ] value", "10090807"},
    {"[ | n | n := 0. 10 downTo: 1 by: 4 do: [:i | n := n * 100 + i]. n ] value", "100602"},
    {"(3 timesRepeat: [])", "3"},
    {"(1 to: 3 do: [:i | ])", "1"},
    {"(1 to: 3 by: 1 do: [:i | ])", "1"},
    {"(3 downTo: 1 do: [:i | ])", "3"},
    {"((3 to: 6) inject: 0 into: [:a :b | a + b])", "18"},
    {"(5 to: 3) length", "0"},
    {"(Integer fromString: '123456789012345678901234567890')", "123456789012345678901234567890"},
    {"(Integer fromString: '-0')", "0"},
    {"('12' asInteger + 1)", "13"},
    {"3 class", "SmallInteger"},
    {"(2 raisedTo: 100) class", "LargePositiveInteger"},
    {"(2 raisedTo: 100) negated class", "LargeNegativeInteger"},
    {"SmallInteger superclass", "Integer"},
    {"LargePositiveInteger superclass superclass", "Integer"},
    {"Integer superclass", "Object"},
    {"[ | ok | ok := true. 200 timesRepeat: [ | r | r := 5 atRandom. (r < 1 or: [r > 5]) ifTrue: [ok := false]]. ok ] value",
     "true"},
    {"(1.5 + 2)", "3.5"},
    {"((Double fromString: '1e308') * 10)", "inf"},
    {"((Double fromString: '-1e308') * 10)", "-inf"},
    {"((Double fromString: '1e308') + (Double fromString: '1e308'))", "inf"},
    {"(Double PositiveInfinity - Double PositiveInfinity)", "NaN"},
    {"(Double PositiveInfinity * 0.0)", "NaN"},
    {"(Double PositiveInfinity + 1)", "inf"},
    {"(Double PositiveInfinity // Double PositiveInfinity)", "NaN"},
    {"(1.0 // Double PositiveInfinity)", "0.0"},
    {"((Double fromString: '1e300') // (Double fromString: '1e-300'))", "inf"},
    {"(1.0 // 3)", "0.3333333333333333"},
    {"(-7.5 % 2.0)", "-1.5"},
    {"(7.5 % -2.0)", "1.5"},
    {"(7.5 % 0.0)", "NaN"},
    {"(7 % 2.5)", "2.0"},
    {"-2.5 abs", "2.5"},
    {"(Double fromString: '-0.0') abs", "0.0"},
    {"2.5 negated", "-2.5"},
    {"0.0 negated", "0.0"},
    {"-1.0 sqrt", "NaN"},
    {"Double PositiveInfinity sqrt", "inf"},
    {"2.5 round", "3"},
    {"-2.5 round", "-3"},
    {"3.7 asInteger", "3"},
    {"-3.7 asInteger", "-3"},
    {"(Double fromString: '1e20') asInteger", "100000000000000000000"},
    {"(3.0 raisedTo: 2.7)", "9.0"},
    {"(2.0 raisedTo: -1)", "1.0"},
    {"(0.0 = (Double fromString: '-0.0'))", "true"},
    {"(Double fromString: '-0.0')", "-0.0"},
    {"[ | n | n := Double PositiveInfinity - Double PositiveInfinity. n = n ] value", "false"},
    {"[ | n | n := Double PositiveInfinity - Double PositiveInfinity. n < 1.0 ] value", "false"},
    {"[ | n | n := Double PositiveInfinity - Double PositiveInfinity. n > 1.0 ] value", "true"},
    {"[ | n | n := Double PositiveInfinity - Double PositiveInfinity. n >= 1 ] value", "true"},
    {"[ | n | n := Double PositiveInfinity - Double PositiveInfinity. n <= 1 ] value", "false"},
    {"[ | n | n := Double PositiveInfinity - Double PositiveInfinity. n <> n ] value", "true"},
    {"(1.0 = 'x')", "false"},
    {"(1.0 = nil)", "false"},
    {"(1.0 = 1)", "true"},
    {"(1 = 1.0)", "true"},
    {"(2.5 < 3)", "true"},
    {"(2.5 > 2.5)", "false"},
    {"(2.5 >= 2.5)", "true"},
    {"(2.5 <= 2)", "false"},
    {"(1.5 between: 1 and: 2)", "true"},
    {"(1.0 hashcode = 1 hashcode)", "true"},
    {"2.5 negative", "false"},
    {"[ | s | s := ''. 1.5 to: 3 do: [:x | s := s + x + ' ']. s ] value", "1.5 2.5 "},
    {"[ | s | s := ''. 3.0 downTo: 1 do: [:x | s := s + x + ' ']. s ] value", "3.0 2.0 1.0 "},
    {"[ | s | s := ''. 1 to: 2.5 do: [:x | s := s + x + ' ']. s ] value", "1 2 "},
    {"Double PositiveInfinity", "inf"},
    {"(Double fromString: '3')", "3.0"},
    {"(Double fromString: '-1.5E+3')", "-1500.0"},
    {"(Double fromString: '2.5e-3')", "0.0025"},
    {"Double superclass", "Object"},
    {"0.0 cos", "1.0"},
    {"0.0 sin", "0.0"},
};

// Escapes work on two levels. '\\t' reaches SOM as a backslash and a t, which its reader turns
// into a tab, while '\t' is already a tab in the source; both strings have length 3. Accented text
// is written as UTF-8 bytes, yet lengths and positions count characters, so the five bytes of the
// first such word give 3. A C++ \x escape swallows any hex digits after it, so the character that
// follows must not be one of 0 to 9 or a to f.
const RowText stringRows[] = {
    {"('abc' concatenate: #def)", "abcdef"},
    {"('n=' + 7)", "n=7"},
    {"('v' + nil)", "vnil"},
    {"('x' + 2.5)", "x2.5"},
    {"('abc' = #abc)", "true"},
    {"(#abc = 'abc')", "true"},
    {"('abc' = 'abd')", "false"},
    {"('abc' = 3)", "false"},
    {"('abc' hashcode = #abc hashcode)", "true"},
    {"('abc' hashcode = 'abc' copy hashcode)", "true"},
    {"'abc' length", "3"},
    {"'' isWhiteSpace", "false"},
    {"' \\t\\n' isWhiteSpace", "true"},
    {"' x' isWhiteSpace", "false"},
    {"'abc' isLetters", "true"},
    {"'ab1' isLetters", "false"},
    {"'\xc3\xa9t\xc3\xa9' isLetters", "true"},
    {"'\xc3\xa9t\xc3\xa9' length", "3"},
    {"('\xc3\xa9t\xc3\xa9' substringFrom: 2 to: 3)", "t\xc3\xa9"},
    {"'0123456789' isDigits", "true"},
    {"'' isDigits", "false"},
    {"'12a' isDigits", "false"},
    {"('hello' primSubstringFrom: 3 to: 2) length", "0"},
    {"('hello' substringFrom: 2 to: 3)", "el"},
    {"('hello' charAt: 5)", "o"},
    {"('abc' beginsWith: '')", "true"},
    {"('abc' beginsWith: 'ab')", "true"},
    {"('abc' endsWith: 'abcd')", "false"},
    {"('abc' endsWith: '')", "true"},
    {"('hello' indexOf: 'l')", "3"},
    {"('hello' indexOf: 'l' startingAt: 4)", "4"},
    {"('hello' indexOf: 'z')", "-1"},
    {"(('x;;y' split: ';') join: '|')", "x||y"},
    {"('x;;y' split: ';') length", "3"},
    {"(('x;' split: ';') at: 2) length", "0"},
    {"(('abc' split: ';') at: 1)", "abc"},
    {"('ab' split: 'abcd') length", "1"},
    {"(('a--b--c' split: '--') join: ' ')", "a b c"},
    {"'abc' asString", "abc"},
    {"'abc' asSymbol == #abc", "true"},
    {"#'12' asInteger", "12"},
    {"'2.5' asDouble", "2.5"},
    {"#at:put:", "#at:put:"},
    {"#+", "#+"},
    {"#'hello world'", "#hello world"},
    {"(#ab + 'c') == #abc", "true"},
    {"(#ab concatenate: 'c') class", "Symbol"},
    {"#ab asString class", "String"},
    {"#ab asString", "ab"},
    {"#ab asSymbol == #ab", "true"},
    {"(#abc == 'abc')", "false"},
    {"(#abc length)", "3"},
    {"#'\xc3\xa9' length", "1"},
    {"#'\xc3\xa9' == '\xc3\xa9' asSymbol", "true"},
    {"#'\xc3\xa9\xe2\x82\xac' == ('\xc3\xa9' + '\xe2\x82\xac') asSymbol", "true"},
    {"#'\xc3\xa9\xe2\x82\xac'", "#\xc3\xa9\xe2\x82\xac"},
    {"[ | s | s := String new: 2. s codeAt: 1 put: 233. s codeAt: 2 put: 120. s ] value", "\xc3\xa9x"},
    {"[ | s | s := String new: 1. s codeAt: 1 put: 233. s = '\xc3\xa9' ] value", "true"},
    {"'tab\\there'", "tab\there"},
    {"'a\\tb' length", "3"},
    {"'a\tb' length", "3"},
    {"'it\\'s' length", "4"},
    {"'\\0' length", "1"},
    {"'\\\\' length", "1"},
    {"'\\b\\r\\f' length", "3"},
    {"'line\nbreak' length", "10"},
    {"Symbol superclass", "String"},
    {"String superclass", "Object"},
};

// Answers for a missing element depend on the class: indexOf: gives nil for an Array and -1 for a
// Vector. Storing is just as mixed, at:put: answering the value for Array and Vector but the
// receiver for Dictionary and Hashtable. Vector remove: takes out every equal element, so 1 2 1 3
// without 1 leaves 2 and 3. Vector and Set treat two copies of a string as different elements,
// while Dictionary and Hashtable find an entry under 'k' when asked for #k and the reverse. Nine
// appends to a Vector of capacity 4 double it twice, to 16.
const RowText collectionRows[] = {
    {"(Array new: 3 withAll: 7) inject: 0 into: [:a :b | a + b]", "21"},
    {"[ | n a | n := 0. a := Array new: 3 withAll: [n := n + 1]. a last ] value", "3"},
    {"(Array new: 2) first", "nil"},
    {"Array new length", "0"},
    {"(Array with: 1 with: 2 with: 3) length", "3"},
    {"[ | a | a := Array new: 3. a putAll: 5. a sum ] value", "15"},
    {"[ | a n | n := 0. a := Array new: 3. (a putAll: [n := n + 1]) == a ] value", "true"},
    {"[ | a n | n := 0. a := Array new: 3. a putAll: [n := n + 1]. a sum ] value", "6"},
    {"(#(3 4) at: 2 put: 5)", "5"},
    {"(#(1 2 3) indexOf: 9)", "nil"},
    {"(#(1 2 1) indexOf: 1)", "1"},
    {"(#(1 2 1) lastIndexOf: 1)", "3"},
    {"(#(1 2 1) lastIndexOf: 5)", "nil"},
    {"#(1 2 3) sum", "6"},
    {"#(1 2 3 4) average", "2"},
    {"(#('x' 'y') join: '-')", "x-y"},
    {"(#(1 2) join: 10)", "13"},
    {"(#() join: ',')", "nil"},
    {"(#(1 2 3) contains: 2)", "true"},
    {"(#(1 2 3) contains: 4)", "false"},
    {"(#(1 2 3) collect: [:e | e * e]) sum", "14"},
    {"(#(1 2 3) collect: [:e | e]) class", "Array"},
    {"(#(1 2 3 4) select: [:e | e > 2])", "((3)(4))"},
    {"(#(1 2 3 4) reject: [:e | e > 2])", "((1)(2))"},
    {"(#(1 2 3 4) reject: [:e | e > 2]) class", "Vector"},
    {"(#(1 2 2) union: #(2 3))", "((1)(2)(3))"},
    {"(#(1 2) union: #(3)) class", "Set"},
    {"#(1 2)", "instance of Array"},
    {"(#(1 2) respondsTo: #isEmpty)", "false"},
    {"(#(1 2 3) copyFrom: 2) length", "2"},
    {"(#(1 2 3) copyFrom: 2 to: 3) first", "2"},
    {"[ | a | a := #(1 2 3) copy. a at: 1 put: 9. a first ] value", "9"},
    {"(#(1 2) prependedWith: 0) first", "0"},
    {"(#(1 2) extendedWith: 3) last", "3"},
    {"[ | a | a := Array new: 4. (a replaceFrom: 2 to: 3 with: #(7 8 9) startingAt: 2) at: 3 ] value", "9"},
    {"[ | s | s := 0. #(1 2 3) doIndexes: [:i | s := s + i]. s ] value", "6"},
    {"[ | s | s := 0. #(5 6 7 8) from: 2 to: 3 do: [:e | s := s + e]. s ] value", "13"},
    {"Array superclass", "Object"},
    {"(Vector new: 4) capacity", "4"},
    {"Vector new capacity", "50"},
    {"[ | v | v := Vector new: 4. 9 timesRepeat: [v append: 1]. v capacity ] value", "16"},
    {"[ | v | v := Vector new: 0. v append: 1. v capacity ] value", "1"},
    {"(Vector with: 3) first", "3"},
    {"[ | v | v := Vector new. (v append: 1) == v ] value", "true"},
    {"[ | v | v := Vector new. (v , 1) == v ] value", "true"},
    {"[ | v | v := Vector new. (v appendAll: #(1 2)) == v ] value", "true"},
    {"Vector new first", "nil"},
    {"Vector new last", "nil"},
    {"[ | v | v := self v: #(1 2 3). v removeFirst. v at: 1 ] value", "2"},
    {"(self v: #(1 2 3)) remove", "3"},
    {"(self v: #(1 2 3)) removeFirst", "1"},
    {"(self v: #(1 2 1 3)) remove: 1", "true"},
    {"[ | v | v := self v: #(1 2 1 3). v remove: 1. v ] value", "((2)(3))"},
    {"[ | v | v := self v: #(1 2 3). v removeFirst. v remove: 2. v capacity ] value", "50"},
    {"(self v: #(1 2)) remove: 3", "false"},
    {"[ | v | v := Vector new. v append: (2 raisedTo: 100). v remove: (2 raisedTo: 100) ] value", "true"},
    {"[ | v | v := Vector new. v append: 'ab' copy. v remove: 'ab' copy ] value", "false"},
    {"(self v: #(1 2)) indexOf: 3", "-1"},
    {"(self v: #(1 2)) indexOf: 2", "2"},
    {"(self v: #(1 'a'))", "((1)(a))"},
    {"Vector new", "()"},
    {"(self v: #(1 2)) contains: 2", "true"},
    {"(self v: #(1 2)) asArray class", "Array"},
    {"(self v: #(1 1 2)) asSet size", "2"},
    {"Vector new isEmpty", "true"},
    {"(self v: #(5 6)) size", "2"},
    {"[ | s | s := 0. (self v: #(5 6)) doIndexes: [:i | s := s + i]. s ] value", "3"},
    {"(self v: #(1)) asString", "instance of Vector"},
    {"[ | v | v := self v: #(1 2). v appendAll: #(3 4). v size ] value", "4"},
    {"[ | v | v := self v: #(1 2). v at: 2 put: 7. v last ] value", "7"},
    {"[ | v | v := self v: #(1 2). v at: 2 put: 7 ] value", "7"},
    {"[ | s | s := Set new. s add: 1. s add: 1. s add: 2. s size ] value", "2"},
    {"[ | s | s := Set new. (s add: 1) == s ] value", "true"},
    {"[ | s a | a := 'ab'. s := Set new. s add: a. s add: a copy. s size ] value", "2"},
    {"[ | s | s := Set new. s add: #a. s add: 'a' asSymbol. s size ] value", "1"},
    {"[ | s | s := Set new. s add: (2 raisedTo: 70). s add: (2 raisedTo: 70). s size ] value", "1"},
    {"[ | s | s := Set new. s add: 1. s add: 1.0. s size ] value", "1"},
    {"[ | s | s := Set new. s add: 3. s add: 'x'. s asString ] value", "a Set(3, x, )"},
    {"Set new asString", "a Set()"},
    {"Set new", "()"},
    {"(self set: #(1 2))", "((1)(2))"},
    {"(self set: #(1 2 3)) remove: 2", "((1)(3))"},
    {"(self set: #(4 5)) first", "4"},
    {"(self set: #(1 2)) collect: [:e | e * 0]", "((0)(0))"},
    {"(self set: #(1 2)) = (self set: #(2 1))", "true"},
    {"(self set: #(1 2)) = (self set: #(1))", "false"},
    {"(self set: #(1 2 3)) intersection: (self set: #(2 3 4))", "((2)(3))"},
    {"(self set: #(1 2 3)) - #(2 3 4)", "((1))"},
    {"(self set: #(1 2)) union: #(2 3)", "((1)(2)(3))"},
    {"(self set: #()) isEmpty", "true"},
    {"(self set: #(1)) contains: 1.0", "true"},
    {"[ | d | d := Dictionary new. d at: 1 put: 'x'. d at: #k put: 2. d ] value", "{[1=>x][#k=>2]}"},
    {"[ | d | d := Dictionary new. (d at: 1 put: 2) == d ] value", "true"},
    {"Dictionary new at: 3", "nil"},
    {"[ | d | d := Dictionary new. d at: #k put: 2. d at: 'k' ] value", "2"},
    {"[ | d | d := Dictionary new. d at: 1 put: 'x'. d at: 2 put: 'y'. d at: 1 put: 'z'. d ] value",
     "{[1=>z][2=>y]}"},
    {"[ | d | d := Dictionary new. d at: 1 put: 2. d containsKey: 1 ] value", "true"},
    {"[ | d | d := Dictionary new. d at: 1 put: 2. d containsKey: 2 ] value", "false"},
    {"[ | d | d := Dictionary new. d at: 1 put: 2. d pairAt: 1 ] value", "[1=>2]"},
    {"Dictionary new pairAt: 1", "nil"},
    {"[ | d | d := Dictionary new. d at: 1 put: 'x'. d at: #k put: 2. d keys ] value", "((1)(#k))"},
    {"[ | d | d := Dictionary new. d at: 1 put: 'x'. d at: #k put: 2. d values ] value", "((x)(2))"},
    {"[ | d s | d := Dictionary new. d at: 1 put: 'x'. d at: 2 put: 'y'. s := ''. "
     "d do: [:p | s := s + p key + p value]. s ] value",
     "1x2y"},
    {"(Dictionary new respondsTo: #size)", "false"},
    {"(Pair withKey: 1 andValue: 'a')", "[1=>a]"},
    {"[ | p | p := Pair new. (p key: 3) == p ] value", "true"},
    {"[ | p | p := Pair new. (p value: 3) == p ] value", "true"},
    {"(Pair fields at: 1)", "#key"},
    {"[ | h | h := Hashtable new. h at: 1 put: 'a'. h at: 12 put: 'b'. h at: 2 put: 'c'. h keys ] value",
     "((12)(1)(2))"},
    {"[ | h | h := Hashtable new. h at: 1 put: 'a'. h at: 12 put: 'b'. h at: 2 put: 'c'. h values ] value",
     "((b)(a)(c))"},
    {"[ | h | h := Hashtable new. h at: 1 put: 'a'. h at: 12 put: 'b'. h at: 1 put: 'c'. h size ] value", "2"},
    {"[ | h | h := Hashtable new. (h at: 1 put: 'a') == h ] value", "true"},
    {"[ | h | h := Hashtable new. h at: 12 put: 'b'. h get: 12 ] value", "b"},
    {"Hashtable new get: 5", "nil"},
    {"[ | h | h := Hashtable new. h at: 'k' put: 4. h containsKey: #k ] value", "true"},
    {"[ | h | h := Hashtable new. h at: 'k' put: 'v'. h containsValue: 'v' ] value", "true"},
    {"[ | h | h := Hashtable new. h at: 'k' put: 'v'. h containsValue: 'w' ] value", "false"},
    {"Hashtable new isEmpty", "true"},
    {"[ | h | h := Hashtable new. h at: -1 put: 0. h at: 10 put: 1. h keys ] value", "((10)(-1))"},
    {"[ | h | h := Hashtable new. h at: 1 put: 2. h clear. h isEmpty ] value", "true"},
    {"Hashtable superclass", "Object"},
    {"(HashEntry newKey: 5 value: 6 next: nil) hash", "5"},
    {"[ | e | e := HashEntry newKey: 1 value: 2 next: nil. e setKey: 1 value: 3 ] value", "false"},
    {"[ | e | e := HashEntry newKey: 1 value: 2 next: nil. e setKey: 4 value: 5 ] value", "true"},
    {"[ | e | e := HashEntry newKey: 1 value: 2 next: nil. e setKey: 4 value: 5. e setKey: 7 value: 8. e keys ] value",
     "((7)(4)(1))"},
    {"[ | e | e := HashEntry newKey: 1 value: 2 next: nil. e setKey: 4 value: 5. e values ] value", "((5)(2))"},
    {"[ | e | e := HashEntry newKey: 1 value: 2 next: nil. e setKey: 4 value: 5. e getValue: 4 ] value", "5"},
    {"[ | e | e := HashEntry newKey: 1 value: 2 next: nil. e containsKey: 9 ] value", "false"},
    {"[ | e | e := HashEntry newKey: 1 value: 2 next: nil. e setKey: 1 value: 3. e containsValue: 3 ] value", "true"},
};

// Order matters among the rows that touch globals: #Zork must be read as nil before the next row
// sets it, and the row that puts 3 under #Pair puts the class back because later rows of the batch
// run in the same system. The change made to the Array from Pair fields must not show in the next
// call, so each call has to answer an Array of its own. printString: writes no newline, which is
// why 'ab' and the printed 'c' come out as the single line abc.
const RowText reflectionRows[] = {
    {"[] value", "nil"},
    {"[:a | a] value", "nil"},
    {"([:a :b | b] value: 1)", "nil"},
    {"([:a :b | a] value: 1)", "1"},
    {"[:a :b | a] value", "nil"},
    {"[:a | a] numArgs", "1"},
    {"[ | b n | n := 0. b := [n < 3]. b whileTrue: [n := n + 1] ] value", "nil"},
    {"[ | b n | n := 0. b := [n >= 3]. b whileFalse: [n := n + 1]. n ] value", "3"},
    {"Block1 superclass", "Block"},
    {"Block superclass", "Object"},
    {"[] class", "Block"},
    {"Vector name", "#Vector"},
    {"Vector class name", "#Vector class"},
    {"Vector", "Vector"},
    {"Vector class", "Vector class"},
    {"Vector asString", "Vector"},
    {"Vector new class", "Vector"},
    {"(Pair fields at: 2)", "#value"},
    {"Pair fields length", "2"},
    {"[ | f | f := Pair fields. f at: 1 put: #x. Pair fields first ] value", "#key"},
    {"Object superclass", "nil"},
    {"Object class superclass", "Class"},
    {"Metaclass class class", "Metaclass"},
    {"Vector class class", "Metaclass"},
    {"Vector class superclass", "Object class"},
    {"Metaclass superclass", "Class"},
    {"Nil superclass", "Object"},
    {"Primitive superclass", "Object"},
    {"Method superclass", "Object"},
    {"(Pair hasMethod: #key)", "true"},
    {"(Pair hasMethod: #println)", "true"},
    {"(Pair hasMethod: #asString)", "false"},
    {"(Pair class hasMethod: #withKey:andValue:)", "true"},
    {"(Pair selectors at: 1)", "#key"},
    {"(Pair methods at: 1) signature", "#key"},
    {"(Pair methods at: 1) holder", "Pair"},
    {"(Pair methods at: 1)", "Pair>>key"},
    {"(Pair class methods at: 1)", "Pair class>>withKey:andValue:"},
    {"((Pair methods at: 3) invokeOn: Pair new with: (Array with: 5)) key", "5"},
    {"(system global: #Zork)", "nil"},
    {"(system global: #Zork put: 3) == system", "true"},
    {"[ | p r | p := Pair. system global: #Pair put: 3. r := Pair. system global: #Pair put: p. r ] value", "3"},
    {"(system hasGlobal: #Vector)", "true"},
    {"(system hasGlobal: #Nope)", "false"},
    {"(system load: #Vector)", "Vector"},
    {"(system load: #Nope)", "nil"},
    {"(system resolve: #Vector)", "Vector"},
    {"(system loadFile: '/nonexistent/file.txt')", "nil"},
    {"system ticks > 0", "true"},
    {"[ | a | a := system ticks. system ticks >= a ] value", "true"},
    {"system time class", "SmallInteger"},
    {"system totalCompilationTime", "0"},
    {"system gcStats length", "3"},
    {"system fullGC", "true"},
    {"[system printString: 'ab'. 'c'] value", "abc"},
    {"[system printString: #xy. 'z'] value", "xyz"},
};

// The std::string rows exist only while their test runs. The title goes into failure messages,
// where the expression then names the row.
TEST(Protocol, Object) { checkRows("Object", rowsOf(objectRows)); }
TEST(Protocol, Numbers) { checkRows("Numbers", rowsOf(numberRows)); }
TEST(Protocol, Strings) { checkRows("Strings", rowsOf(stringRows)); }
TEST(Protocol, Collections) { checkRows("Collections", rowsOf(collectionRows)); }
// The title differs from the test's name, so failures of these rows are reported under Reflection.
TEST(Protocol, BlocksClassesSystem) { checkRows("Reflection", rowsOf(reflectionRows)); }

// The same include serves three tables, and the macro defined just before it selects which rows it
// yields. It therefore has to stay free of an include guard, and each macro must be undefined
// again so that the next include does not bring in these rows too.
const RowText integerRows[] = {
#define INTEGER_ROWS
#include "protocol_refs.inc"
#undef INTEGER_ROWS
};

// The rows land in a RowText array, so whatever this section supplies must be pairs of C strings,
// an expression and its printed line. The next test runs them under the title Double.
const RowText mixedRows[] = {
#define MIXED_ROWS
#include "protocol_refs.inc"
#undef MIXED_ROWS
};

// These rows go through the same wrapping and batching as the tables written by hand, so they obey
// the same rule of one printed line per row.
TEST(Protocol, IntegerArithmeticAgainstPython) {
  checkRows("Integer", rowsOf(integerRows));
}

TEST(Protocol, DoubleArithmeticAgainstPython) { checkRows("Double", rowsOf(mixedRows)); }

// A Double made from its bit pattern (not through the reader) prints as
// Python's repr in the document's form.
TEST(Protocol, DoublePrintingAgainstPython) {
  // The skip stands in the test itself here, as this test does not go through checkRows.
  TQ_SKIP_UNDER_SANITIZER("the interpreter switches its processes\' stacks with ucontext");
  // This section has another shape than the two tables above: a 64-bit pattern and the text it
  // must print as. Keeping the bits as an integer avoids any decimal conversion on the way in, so
  // a failure points at printing and not at reading.
  const struct {
    uint64_t bits;
    const char *text;
  } doubles[] = {
#define PRINTING_ROWS
#include "protocol_refs.inc"
#undef PRINTING_ROWS
  };
  std::vector<Row> rows;
  for (auto &d : doubles) {
    std::string bytes;
    // The bytes go out lowest first. For 1.0, whose pattern is 0x3FF0000000000000, the text
    // becomes 0 0 0 0 0 0 240 63. Masking with 255 keeps each number within one byte, and the
    // leading space separates it from the one before.
    for (int i = 0; i < 8; i++) bytes += " " + std::to_string((d.bits >> (8 * i)) & 255);
    // The numbers become a literal Array, passed to the double: method of the program built below.
    // The expression is a keyword message, so it needs the parentheses added later for println to
    // reach the Double.
    rows.push_back({"self double: #(" + bytes + ")", d.text});
  }
  const size_t batch = 60;
  for (size_t first = 0; first < rows.size(); first += batch) {
    std::string body;
    size_t end = std::min(rows.size(), first + batch);
    for (size_t i = first; i < end; i++) body += "(" + rows[i].expression + ") println.\n";
    // The program has a helper of its own instead of the shared ones: double: makes an object of 8
    // bytes and fills positions 1 to 8 in the order given. Position 1 therefore receives the
    // lowest byte of the pattern, and the order of the loop above and of this one must be changed
    // together.
    RunResult r = runProgram({{"Printing", "Printing = ( double: bytes = ( | d | d := Double new: 8. "
                                           "1 to: 8 do: [:i | d basicAt: i put: (bytes at: i)]. ^d ) "
                                           "run = (\n" + body + ") )"}},
                             "Printing", {}, 500000000);
    std::vector<std::string> got = lines(r.out);
    // An assertion that ends the test, because the loop below reads got at every index of the
    // batch without a bounds check. A fault part of the way through leaves fewer lines and is
    // reported here with its message.
    ASSERT_EQ(got.size(), end - first) << r.fault << r.err;
    for (size_t i = first; i < end; i++) EXPECT_EQ(got[i - first], rows[i].expected) << rows[i].expression;
  }
}

// Faults end the program with status 1 and their message as the last line
// of standard error; reports (error:) write an empty line and the text to
// standard output.
TEST(Protocol, FaultsAndReports) {
  TQ_SKIP_UNDER_SANITIZER("the interpreter switches its processes\' stacks with ucontext");
  // Two ways of failing are told apart by where the text goes. A fault leaves standard output as
  // it was and ends standard error with its message; a report through error: fills out and leaves
  // errLastLine empty. Both give status 1. An index of 0 or 3 into two elements gets the range
  // message, but -1 already fails when converted to an unsigned number and so has another text.
  const struct {
    const char *statements;
    const char *out;
    const char *errLastLine;
    int status;
  } cases[] = {
      {"1 / 0", "", "Division by zero.", 1},
      {"1 // 0", "", "Division by zero.", 1},
      {"1.5 // 0", "", "Division by zero.", 1},
      {"1.5 // 0.0", "", "Division by zero.", 1},
      {"7 / 0.0", "", "Division by zero.", 1},
      {"7 % 0", "", "Division by zero.", 1},
      {"(2 raisedTo: 100) / 0", "", "Division by zero.", 1},
      {"(2 raisedTo: 100) % 0", "", "Division by zero.", 1},
      {"7 rem: 0", "", "Division by zero or overflow.", 1},
      {"#(1 2) at: 3", "", "Index 3 not valid for array of length 2.", 1},
      {"#(1 2) at: 0", "", "Index 0 not valid for array of length 2.", 1},
      {"#(1 2) at: -1", "", "Can't represent as unsigned machine integer.", 1},
      {"(Array new: 2) at: 3 put: 1", "", "Index 3 not valid for array of length 2.", 1},
      {"Pair new instVarAt: 3", "", "Index 3 not valid for array of length 2.", 1},
      {"Pair new instVarAt: -2 put: 1", "", "Can't represent as unsigned machine integer.", 1},
      {"3 + nil", "", "Expected a numeric type but got type 'Inst'.", 1},
      {"3 + 'a'", "", "Expected a numeric type but got type 'String_'.", 1},
      {"3.5 * 'a'", "", "Expected a numeric type but got type 'String_'.", 1},
      {"(2 raisedTo: 80) - nil", "", "Expected a numeric type but got type 'Inst'.", 1},
      {"3 < nil", "", "Expected a numeric type but got type 'Inst'.", 1},
      {"1.5 < #a", "", "Expected a numeric type but got type 'String_'.", 1},
      {"1.5 >= nil", "", "Expected a numeric type but got type 'Inst'.", 1},
      {"(2 raisedTo: 80) > Object new", "", "Expected a numeric type but got type 'Inst'.", 1},
      {"3 & 1.5", "", "Expected object of type 'Int' but got type 'Double'.", 1},
      {"3 bitXor: nil", "", "Expected object of type 'Int' but got type 'Inst'.", 1},
      {"(2 raisedTo: 80) & 'a'", "", "Expected object of type 'Int' but got type 'String_'.", 1},
      {"system exit: 'a'", "", "Expected object of type 'Int' but got type 'String_'.", 1},
      {"system printString: 3", "", "Expected object of type 'String_' but got type 'Int'.", 1},
      {"system printString: 2.5", "", "Expected object of type 'String_' but got type 'Double'.", 1},
      {"3 perform: 'negated'", "", "Expected instance of 'Symbol' but got instance of 'String'.", 1},
      {"3 perform: 'between:and:' withArguments: #(1 2)", "", "Expected instance of 'Symbol' but got instance of 'String'.", 1},
      {"system global: 'x'", "", "Expected instance of 'Symbol' but got instance of 'String'.", 1},
      {"system global: 'x' put: 1", "", "Expected instance of 'Symbol' but got instance of 'String'.", 1},
      {"system load: 'Vector'", "", "Expected instance of 'Symbol' but got instance of 'String'.", 1},
      {"Integer fromString: 'abc'", "", "'abc' cannot be converted to an Integer.", 1},
      {"Integer fromString: ''", "", "'' cannot be converted to an Integer.", 1},
      {"Integer fromString: '-'", "", "'-' cannot be converted to an Integer.", 1},
      {"'12x' asInteger", "", "'12x' cannot be converted to an Integer.", 1},
      {"Double fromString: 'abc'", "", "'abc' cannot be converted to a Double.", 1},
      {"Double fromString: '1.5x'", "", "'1.5x' cannot be converted to a Double.", 1},
      {"Double fromString: ''", "", "'' cannot be converted to a Double.", 1},
      {"Double fromString: '-'", "", "'-' cannot be converted to a Double.", 1},
      {"Double fromString: '1e'", "", "'1e' cannot be converted to a Double.", 1},
      {"1 << -1", "", "Negative shift.", 1},
      {"(2 raisedTo: 80) << -1", "", "Negative shift.", 1},
      {"1 << (2 raisedTo: 40)", "", "Shift too big.", 1},
      {"1 >>> (2 raisedTo: 40)", "", "Shift too big.", 1},
      {"-4 sqrt", "", "Domain error.", 1},
      {"system exit: (2 raisedTo: 40)", "", "Domain error.", 1},
      {"(10 raisedTo: 400) + 1.5", "", "Can't represent as double.", 1},
      {"1.5 + (10 raisedTo: 400)", "", "Can't represent as double.", 1},
      {"(10 raisedTo: 400) // 3", "", "Can't represent as double.", 1},
      {"3 perform: #between:and: withArguments: #(1)", "", "Tried passing 1 arguments to a function that requires 2.", 1},
      {"3 perform: #+", "", "Tried passing 0 arguments to a function that requires 1.", 1},
      {"self error: 'bad'", "\nERROR: bad\n", "", 1},
      {"'before' println. 3 frob", "before\n\nERROR: Method frob not found in class SmallInteger\n", "", 1},
      {"nil foo: 1 bar: 2", "\nERROR: Method foo:bar: not found in class Nil\n", "", 1},
      {"3 perform: #frob", "\nERROR: Method frob not found in class SmallInteger\n", "", 1},
      {"[] value: 3", "\nERROR: Method value: not found in class Block1\n", "", 1},
      {"[:a | a] value: 1 with: 2", "\nERROR: Method value:with: not found in class Block2\n", "", 1},
      {"self subclassResponsibility", "\nERROR: This method is abstract and should be overridden\n", "", 1},
      {"'abc' substringFrom: 2 to: 5",
       "\nERROR: Attempting to index string out of its bounds (start: 2 end: 5 length: 3)\n", "", 1},
      {"'abc' substringFrom: 2 to: 1",
       "\nERROR: Attempting to index string out of its bounds (start: 2 end: 1 length: 3)\n", "", 1},
      {"'abc' charAt: 4", "\nERROR: Attempting to index string out of its bounds (start: 4 end: 4 length: 3)\n", "", 1},
      {"Vector new remove", "\nERROR: Vector: Attempting to remove the last element from an empty Vector\n", "", 1},
      {"Vector new removeFirst", "\nERROR: Vector: Attempting to remove the first element from an empty Vector\n", "",
       1},
      {"(self v: #(1 2)) at: 5", "\nERROR: Vector[1..3]: Index 5 out of bounds\n", "", 1},
      {"| v | v := self v: #(1 2 3). v removeFirst. v at: 3 put: 0", "\nERROR: Vector[2..4]: Index 4 out of bounds\n",
       "", 1},
      {"(self v: #(1 2)) at: 0", "\nERROR: Vector[1..3]: Index 0 out of bounds\n", "", 1},
      {"Set new first", "\nERROR: Vector[1..1]: Index 1 out of bounds\n", "", 1},
      {"System new", "\nERROR: The system object is singular\n", "", 1},
      {"Zork println", "\nERROR: Tried loading 'Zork' as a class, but failed.\n", "", 1},
      {"system resolve: #Nope", "\nERROR: Tried loading 'Nope' as a class, but failed.\n", "", 1},
      {"system exit: 3", "", "", 3},
      {"system exit: (2 raisedTo: 31) + 5", "", "", 5},
      {"'x' println. system exit. 'y' println", "x\n", "", 0},
      {"Object new halt. 'after' println", "after\n", "halt in instance of Object", 0},
      {"3 inspect. 'after' println", "after\n", "inspect: 3", 0},
      {"system errorPrint: 'a'. system errorPrintln: 'b'. 'c' print", "c", "ab", 0},
      {"system errorPrintln: 'a'. system errorPrintln", "", "", 0},
  };
  // One program per case, because most of these statements end it. The few that continue, such as
  // halt and inspect, print something afterwards to prove that they do.
  for (auto &c : cases) {
    // The statements follow directly after the opening parenthesis, since one case begins by
    // declaring a variable with | v | and such a declaration must come first in the method. That
    // case removes the first of three elements and then asks for index 3: the message speaks of
    // storage positions, so the range is 2..4 and the index appears as 4.
    RunResult r = runProgram({{"Fault", std::string("Fault = ( ") + helpers + "run = ( " + c.statements + " ) )"}},
                             "Fault", {});
    std::vector<std::string> err = lines(r.err);
    // The whole of standard output is compared, newlines included. That pins the empty line before
    // ERROR and shows that text printed before the failure is kept and that nothing follows it.
    EXPECT_EQ(r.out, c.out) << c.statements << ": " << r.fault;
    // Only the last line counts, so earlier output on standard error does not matter. The test for
    // empty is needed because back() on an empty vector is undefined. An empty expectation also
    // matches a final blank line: after errorPrintln: 'a' and errorPrintln the lines are a and an
    // empty string.
    EXPECT_EQ(err.empty() ? "" : err.back(), c.errLastLine) << c.statements << ": " << r.fault;
    // Besides 0 and 1 the cases cover chosen statuses: exit: 3 gives 3, and 2^31 + 5 gives 5, the
    // large part being dropped, while 2^40 is refused with a Domain error.
    EXPECT_EQ(r.status, c.status) << c.statements << ": " << r.fault;
  }
}

// Handlers a program defines: what they answer is the answer of the
// failed send, of the block's value or of the global.
TEST(Protocol, HandlersAnswerForTheFailedOperation) {
  TQ_SKIP_UNDER_SANITIZER("the interpreter switches its processes\' stacks with ucontext");
  // A block that returns from a method already finished calls escapedBlock:, and its answer
  // becomes the block's value: with 1 the inner ^x is not reached and 1 is printed, with 3 it is
  // and 'escaped' comes out. Later shows that a global in a block is looked up when the block
  // runs, not when it is made. Dnu adds the arguments to the selector, so foo:bar: with 1 and 2
  // prints #foo:bar:12. In Cond the answer true serves as the condition, so 1 is printed and not
  // true.
  const struct {
    const char *name;
    const char *source;
    const char *out;
  } cases[] = {
      {"Escape", "Escape = ( | saved | blk = ( saved := [^5]. ^saved ) escapedBlock: b = ( ^b == saved ) "
                 "run = ( self blk value println ) )",
       "true\n"},
      {"EscapeArg", "EscapeArg = ( blk = ( ^[:x | x > 2 ifTrue: [^x]. x] ) escapedBlock: b = ( ^'escaped' ) "
                    "run = ( ((self blk) value: 1) println. ((self blk) value: 3) println ) )",
       "1\nescaped\n"},
      {"Unknown", "Unknown = ( unknownGlobal: name = ( ^name ) run = ( Nope println ) )", "#Nope\n"},
      {"Later", "Later = ( blk = ( ^[Zonk] ) run = ( | b | b := self blk. system global: #Zonk put: 4. b value println ) )",
       "4\n"},
      {"Dnu", "Dnu = ( doesNotUnderstand: s arguments: a = ( ^(a inject: s into: [:x :e | x + e]) ) "
              "run = ( (self foo: 1 bar: 2) println. (self perform: #baz: with: 3) println. "
              "(self perform: #qux withArguments: #(4 5) inSuperclass: Object) println ) )",
       "#foo:bar:12\n#baz:3\n#qux45\n"},
      {"Cond", "Cond = ( doesNotUnderstand: s arguments: a = ( ^true ) run = ( (self ifTrue: [1] ifFalse: [2]) println ) )",
       "1\n"},
      {"MyVector", "MyVector = Vector ( error: text = ( ^text ) run = ( (MyVector new at: 1) println ) )",
       "Vector[1..1]: Index 1 out of bounds\n"},
  };
  for (auto &c : cases) {
    // The name is used twice, for the source and for the class to start, so each case's name has
    // to equal the class its source defines.
    RunResult r = runProgram({{c.name, c.source}}, c.name, {});
    EXPECT_EQ(r.out, c.out) << c.name << ": " << r.fault << r.err;
    // The status must be 0 because a handler that answers turns the failure into an ordinary value
    // and the program runs on to its end.
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.fault << r.err;
  }
}

// Start-up: the first image option names the class (a path is reduced to
// its name); run: gets the whole Array when the instance responds to it.
TEST(Protocol, StartUp) {
  TQ_SKIP_UNDER_SANITIZER("the interpreter switches its processes\' stacks with ucontext");
  // The line is the complete command line: program, image, then the class and its arguments. Args
  // prints its whole Array, which shows that the class name is the first element and has lost its
  // directory and ending: some/dir/Args.som a b prints Args a b. Plain defines only run, so its
  // extra argument is ignored. A missing class name and an unknown class both end with 1 but print
  // different text.
  const struct {
    std::vector<std::string> line;
    std::string out;
    int status;
  } cases[] = {
      {{"tesquan", "x.im"}, "No class specified\n", 1},
      {{"tesquan", "x.im", "Args"}, "Args\n", 0},
      {{"tesquan", "x.im", "some/dir/Args.som", "a", "b"}, "Args a b\n", 0},
      {{"tesquan", "x.im", "Plain", "a"}, "plain\n", 0},
      {{"tesquan", "x.im", "Nope"}, "\nERROR: Tried loading 'Nope' as a class, but failed.\n", 1},
      {{"tesquan", "x.im", "Stops"}, "", 7},
  };
  std::string error;
  IkModel model;
  ikModelInit(model);
  // The library directory has to stay at index 0: the loop that deletes the temporary files starts
  // at 1 and relies on it.
  std::vector<std::string> paths = {TQ_SOURCE_DIR "/lib"};
  const std::pair<const char *, const char *> programs[] = {
      {"Args", "Args = ( run: args = ( (args join: ' ') println ) )"},
      {"Plain", "Plain = ( run = ( 'plain' println ) )"},
      {"Stops", "Stops = ( run = ( system exit: 7 ) )"},
  };
  for (auto &p : programs) {
    // The process id keeps test processes that run at the same time from writing to each other's
    // files, and the class name separates the files within one process.
    std::string path = tqTempPath("tq_kit2_") + std::to_string(getpid()) + "_" + p.first + ".som";
    // The stream is a temporary that is destroyed at the end of the statement, so the text is
    // flushed and the file closed before the compiler opens it.
    std::ofstream(path) << p.second;
    paths.push_back(path);
  }
  // All programs are compiled once, together with the library, and the runs below share the
  // result. The test ends here on an error, since without a model there is nothing to start.
  ASSERT_TRUE(ikCompileFiles(paths, model, error)) << error;
  // The sources can go now because the runs work from the compiled model. Starting at 0 would try
  // to remove the library directory.
  for (size_t i = 1; i < paths.size(); i++) std::remove(paths[i].c_str());
  for (auto &c : cases) {
    // Every case begins with the same freshly compiled state, whatever a run does to the copy it
    // is given. Without the copy, the outcome of a case could depend on the ones before it.
    IkModel copy = model;
    // The image name is the same as the second word of each command line above; change both
    // together.
    RunResult r = compileRunProgram(copy, c.line, "x.im", 20000000);
    EXPECT_EQ(r.out, c.out) << c.line.size() << " " << r.fault << r.err;
    EXPECT_EQ(r.status, c.status) << r.fault;
  }
}

// loadFile: answers the characters of the file's UTF-8 text; printing
// writes them as UTF-8 again.
TEST(Protocol, LoadFileDecodesUtf8) {
  TQ_SKIP_UNDER_SANITIZER("the interpreter switches its processes\' stacks with ucontext");
  std::string path = tqTempPath("tq_kit2_") + std::to_string(getpid()) + "_utf8.txt";
  // The text is h, an accented letter of two bytes, a sign of three, a character of four and a
  // newline: 11 bytes but 6 characters. It covers every length a UTF-8 sequence can have.
  std::ofstream(path) << "h\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\n";
  // The path is the second element of args, as the class name is the first. The length
  // distinguishes characters from bytes, charAt: 2 has to answer the whole two-byte letter, and
  // print adds no newline, so the last one in the expected output is the file's own.
  RunResult r = runProgram({{"Utf8", "Utf8 = ( run: args = ( | t | t := system loadFile: (args at: 2). t length println. "
                                     "(t charAt: 2) println. t print ) )"}},
                           "Utf8", {path});
  // Removed only after the run, because the program opens the file while it is running. It comes
  // before the check, so a failed comparison leaves nothing behind.
  std::remove(path.c_str());
  EXPECT_EQ(r.out, "6\n\xc3\xa9\nh\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\n") << r.fault << r.err;
}

// A program's class replaces the library's: library methods that name it
// reach the program's.
TEST(Protocol, ProgramClassReplacesTheLibrarys) {
  TQ_SKIP_UNDER_SANITIZER("the interpreter switches its processes\' stacks with ucontext");
  // The class keeps the messages a Dictionary sends to its pairs and adds tag, which answers
  // 'mine'. Main never names Pair itself; the pair is made inside Dictionary, so tag can only
  // answer if the library's code reached this class. The part after ---- holds the class methods,
  // where withKey:andValue: builds the instance.
  RunResult r = runProgram({{"Pair", "Pair = ( | key value | key = ( ^key ) value = ( ^value ) value: v = ( value := v ) "
                                     "setKey: k value: v = ( key := k. value := v ) tag = ( ^'mine' ) ---- withKey: k andValue: v = ( | p | p := self new. "
                                     "p setKey: k value: v. ^p ) ) "},
                            {"Main", "Main = ( run = ( | d | d := Dictionary new. d at: 1 put: 2. d at: 1 put: 3. "
                                     "(d pairAt: 1) tag println. (d at: 1) println ) )"}},
                           "Main", {});
  // The second store under key 1 has to change the existing pair, so the value printed is 3 while
  // tag still comes from the program's class.
  EXPECT_EQ(r.out, "mine\n3\n") << r.fault << r.err;
}

}  // namespace
