// Programs compiled with the class library and run by the reference
// interpreter: the compiler's scopes, blocks, returns and sends, and the
// library's protocol, end to end.  Expected outputs are worked out by hand
// (and, for the numbers, by Python: fib(20) = 6765, 2**10 - 1 = 1023, 168
// primes below 1000).
#include <gtest/gtest.h>
#include "tqtest.h"

#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "compileRun.h"
#include "tqtest.h"

namespace {

using Program = KitProgram;

// A row gives the class name, its source, the program's arguments, the exact output and the exit
// status. println ends its line, so almost every expected line ends in a newline. Some outputs are
// easiest to check by hand: in Loops, 10 downTo: 1 by: 3 visits 10, 7, 4 and 1, and n goes 10,
// 107, 1074, 10741. In Memory, 2090 is 1044 + 1046 and 2048 is 1006 + 1042. Status 0 means a
// normal end; a reported error ends with 1, and Exit passes its own 42 through.
const Program programs[] = {
    {"Hello", "Hello = ( run = ( 'Hello, world' println ) )", {}, "Hello, world\n", 0},
    {"Fib", "Fib = ( fib: n = ( n < 2 ifTrue: [^n]. ^(self fib: n - 1) + (self fib: n - 2) ) run = ( (self fib: 20) println ) )",
     {}, "6765\n", 0},
    {"Hanoi",
     "Hanoi = ( | moves | move: n from: a to: b via: c = ( n = 0 ifTrue: [^self]. self move: n - 1 from: a to: c via: b. "
     "moves := moves + 1. self move: n - 1 from: c to: b via: a ) run = ( moves := 0. self move: 10 from: 1 to: 3 via: 2. "
     "moves println ) )",
     {}, "1023\n", 0},
    {"Sieve",
     "Sieve = ( primesBelow: n = ( | flags count | flags := Array new: n withAll: true. count := 0. 2 to: n do: [:i | "
     "(flags at: i) ifTrue: [count := count + 1. i + i to: n by: i do: [:k | flags at: k put: false]]]. ^count ) "
     "run = ( (self primesBelow: 1000) println ) )",
     {}, "168\n", 0},
    {"NonLocalReturn",
     "NonLocalReturn = ( find: x in: a = ( a do: [:e | e = x ifTrue: [^'found ' , e asString]]. ^'none' ) "
     "deep = ( #(1 2) do: [:i | #(3 4) do: [:j | j = 4 ifTrue: [^i * 10 + j]]]. ^0 ) "
     "run = ( (self find: 3 in: #(1 2 3)) println. (self find: 7 in: #(1 2 3)) println. self deep println ) )",
     {}, "((found )(3))\nnone\n14\n", 0},
    {"Counters",
     "Counters = ( counter = ( | n | n := 0. ^[n := n + 1. n] ) "
     "run = ( | a b blocks sum | a := self counter. b := self counter. a value. a value. b value. "
     "a value println. b value println. "
     "blocks := Array new: 3. 1 to: 3 do: [:i | | k | k := i * i. blocks at: i put: [k]]. "
     "((blocks collect: [:bl | bl value asString]) join: ' ') println. 1 to: 3 do: [:i | blocks at: i put: [i]]. "
     "((blocks collect: [:bl | bl value asString]) join: ' ') println. "
     "1 to: 3 do: [:i | | k | blocks at: i put: [k]. k := i * 10]. "
     "((blocks collect: [:bl | bl value asString]) join: ' ') println. "
     "a := 0. [a < 3] whileTrue: [| k | a := a + 1. blocks at: a put: [k]. k := a]. "
     "((blocks collect: [:bl | bl value asString]) join: ' ') println. "
     "sum := 0. #(1 2 3 4) do: [:e | sum := sum + e]. sum println ) )",
     {}, "3\n2\n1 4 9\n1 2 3\n10 20 30\n1 2 3\n10\n", 0},
    {"Scopes",
     "Scopes = ( | f | tag = ( ^'tag' ) "
     "deepReturn = ( #(1 2) do: [:i | 1 to: 3 do: [:j | (i = 2 and: [j = 3]) ifTrue: [[:k | ^k + i + j] value: 2]]]. ^0 ) "
     "run = ( | a r | a := 1. r := [:x | [a + x] value] value: 10. r println. "
     "([:x | [x := x + 1] value. x] value: 3) println. ([[self tag] value] value) println. self deepReturn println. "
     "[[f := 5] value] value. f println. "
     "(([:p | | q | q := p * 2. [:z | q + z + p]] value: 3) value: 1) println. "
     "a := 0. #(1 2 3) do: [:e | #(10 20) do: [:g | a := a + (e * g)]]. a println ) )",
     {}, "11\n4\ntag\n7\n5\n10\n180\n", 0},
    {"Fields",
     "Fields = ( | x y | setX: v = ( x := v ) x = ( ^x ) run = ( | a | Fields make. a := Fields make. a x println. "
     "Fields count println. [x := 7] value. x println. self x println ) ---- | made | "
     "make = ( made isNil ifTrue: [made := 0]. made := made + 1. ^self new setX: made ) count = ( ^made ) )",
     {}, "2\n2\n7\n7\n", 0},
    {"Arguments", "Arguments = ( run: args = ( (args join: ' ') println. (args at: 2) println. args length println ) )",
     {"one", "two"}, "Arguments one two\none\n3\n", 0},
    {"Strings",
     "Strings = ( run = ( | s | s := ''. 1 to: 5 do: [:i | s := s + i asString + ' ']. s println. "
     "('abc' concatenate: 'def') println. ('hello world' indexOf: 'wor') println. "
     "(('a,b,c' split: ',') join: ' ') println. ('hello' substringFrom: 2 to: 4) println. "
     "('abc' = 'abc') println. (#abc == 'abc' asSymbol) println. #foo:bar: println. "
     "('x' beginsWith: 'xy') println. -42 println. (7 % -2) println. (-7 / 2) println. (3 max: 9) println ) )",
     {}, "1 2 3 4 5 \nabcdef\n7\na b c\nell\ntrue\ntrue\n#foo:bar:\nfalse\n-42\n-1\n-3\n9\n", 0},
    {"Collections",
     "Collections = ( run = ( | v d s | v := Vector new. v append: 3. v append: 4. v , 5. v size println. "
     "(v at: 2) println. v removeFirst println. v println. (v asArray at: 2) println. "
     "d := Dictionary new. d at: #a put: 1. d at: 'b' put: 2. d at: #a put: 3. (d at: #a) println. "
     "(d at: #b) println. (d containsKey: #zz) println. d keys size println. "
     "s := Set new. s add: 1. s add: 1. s add: 2. s size println. "
     "(#(3 1 2) inject: 0 into: [:acc :e | acc + e]) println. (#(1 2 3 4) select: [:e | e > 2]) println ) )",
     {}, "3\n4\n3\n((4)(5))\n5\n3\n2\nfalse\n2\n2\n6\n((3)(4))\n", 0},
    {"Booleans",
     "Booleans = ( run = ( (true and: [false]) println. (false or: [true]) println. (true & false) println. "
     "(true | false) println. (3 > 2) not println. (nil isNil) println. (nil ifNil: ['was nil']) println. "
     "(3 ifNil: [0] ifNotNil: [:x | x]) println ) )",
     {}, "false\ntrue\nfalse\ntrue\nfalse\ntrue\nwas nil\nnil\n", 0},
    {"Loops",
     "Loops = ( run = ( | i n b | i := 0. n := 0. [i < 5] whileTrue: [i := i + 1. n := n + i]. n println. "
     "b := [i > 0]. [b value] whileTrue: [i := i - 1]. i println. "
     "i := 0. [i := i + 1. i < 3] whileTrue. i println. "
     "n := 0. 10 downTo: 1 by: 3 do: [:k | n := n * 10 + k]. n println. "
     "n := 0. 3 timesRepeat: [n := n + 2]. n println. "
     "(1 to: 5 do: [:k | ]) println ) )",
     {}, "15\n0\n3\n10741\n6\n1\n", 0},
    {"Reflection",
     "Reflection = ( run = ( (3 perform: #+ with: 4) println. (self perform: #name) println. "
     "(#(1 2) perform: #at: with: 2) println. (3 respondsTo: #foo) println. (3 respondsTo: #+) println. "
     "3 class println. 'x' class println. Reflection class println. Reflection superclass println ) "
     "name = ( ^'reflected' ) )",
     {}, "7\nreflected\n2\nfalse\ntrue\nSmallInteger\nString\nReflection class\nObject\n", 0},
    {"LargeIntegers",
     "LargeIntegers = ( run = ( (2 raisedTo: 100) println. ((2 raisedTo: 64) - 1) println. "
     "(2 raisedTo: 70) negated println. ((2 raisedTo: 100) / (3 raisedTo: 20)) println. "
     "((2 raisedTo: 100) % (3 raisedTo: 20)) println. ((2 raisedTo: 70) negated / 7) println. "
     "((2 raisedTo: 70) negated % 7) println. (12345678901234567890 * 98765432109876543210) println. "
     "(536870911 + 1) println. (536870912 - 1) class println. "
     "(100000000000000000000 = 100000000000000000000) println. ((2 raisedTo: 62) < (2 raisedTo: 63)) println. "
     "1073741824 sqrt println ) )",
     {},
     "1267650600228229401496703205376\n18446744073709551615\n-1180591620717411303424\n363558641556578823726\n"
     "1957707250\n-168655945816773043346\n5\n1219326311370217952237463801111263526900\n536870912\nSmallInteger\n"
     "true\ntrue\n32768\n",
     0},
    {"Doubles",
     "Doubles = ( run = ( (1.5 + 2) println. (7 // 2) println. (0.1 + 0.2) println. (1 / 3.0) println. "
     "1.0e300 println. 100.0 println. 1e16 println. 123456789.0 println. 0.001 println. 0.0001 println. "
     "0.00001 println. 2 sqrt println. -2.5 println. 5.0e-324 println. 1.7976931348623157e308 println. "
     "3.75 println. (2.5 * 2) truncated println. 3.7 round println ) )",
     {},
     "3.5\n3.5\n0.30000000000000004\n0\n1e300\n100.0\n1e16\n123456789.0\n0.001\n0.0001\n"
     "1e-5\n1.4142135623730951\n-2.5\n5e-324\n1.7976931348623157e308\n3.75\n5\n4\n",
     0},
    {"Protocol",
     "Protocol = ( | slot | show: c = ( | v | v := Vector new. v appendAll: c. v println ) run = ( | v a | "
     "v := Vector new. #(5 6 7 6) do: [:e | v append: e]. (v remove: 6) println. (v contains: 7) println. "
     "(v indexOf: 9) println. v asSet size println. "
     "a := #(1 2 3 4). self show: (a copyFrom: 2 to: 3). self show: (a prependedWith: 0). self show: (a extendedWith: 5). "
     "(#('1' '2' '3' '4') join: '-') println. (#(1 2 1) lastIndexOf: 1) println. (a reject: [:e | e % 2 = 1]) println. "
     "(#(1 2) union: #(2 3)) println. a sum println. a average println. a first println. a last println. "
     "('hello' endsWith: 'llo') println. '  ' isWhiteSpace println. 'abc' isLetters println. '123' isDigits println. "
     "'42' asInteger println. ('abc' charAt: 2) println. "
     "-5 abs println. 3 negative println. (3 between: 1 and: 5) println. (10 atRandom between: 0 and: 11) println. "
     "4294967295 as32BitSignedValue println. self show: (3 to: 5). (Integer fromString: '-17') println. "
     "(3 raisedTo: 4) println. (17 rem: -5) println. (1 << 40) println. (1024 >>> 3) println. (5 bitXor: 3) println. "
     "(12 & 10) println. true not println. nil asString println. Protocol new asString println. "
     "self show: Protocol fields. (Protocol methods at: 2) signature println. (Protocol methods at: 2) asString println. "
     "(Protocol new instVarNamed: #slot) println. system ticks class println ) )",
     {},
     "true\ntrue\n-1\n2\n((2)(3))\n((0)(1)(2)(3)(4))\n((1)(2)(3)(4)(5))\n1-2-3-4\n3\n((2)(4))\n((1)(2)(3))\n10\n2\n1\n4\n"
     "true\ntrue\ntrue\ntrue\n42\nb\n5\nfalse\ntrue\ntrue\n-1\n((3)(4)(5))\n-17\n81\n2\n1099511627776\n128\n6\n8\n"
     "false\nnil\ninstance of Protocol\n((#slot))\n#run\nProtocol>>run\nnil\nSmallInteger\n",
     0},
    {"MoreProtocol",
     "MoreProtocol = ( run = ( | s t d p n | "
     "-2.5 abs println. 2.5 negated println. 0.0 cos println. 0.0 sin println. (2.0 raisedTo: 10) println. "
     "(2.5 between: 2 and: 3) println. n := 0. 1.5 to: 4 do: [:x | n := n + x]. n println. "
     "n := 0. 3.0 downTo: 1 do: [:x | n := n + x]. n println. (7.5 % 2) println. -3.5 round println. "
     "(1 / 4.0) println. (3 = 3.0) println. (3.0 = 3) println. (1 < 1.5) println. 1.0e100 asInteger class println. "
     "s := Set new. s add: 1. s add: 2. t := Set new. t add: 2. t add: 3. (s union: t) size println. "
     "(s intersection: t) println. (s - t) println. (s collect: [:e | e * 10]) println. "
     "(s contains: 2) println. "
     "d := Dictionary new. d at: 1 put: #one. d at: 2 put: #two. d keys size println. (d values contains: #two) println. "
     "p := Pair withKey: 1 andValue: 2. p println. (p key + p value) println ) )",
     {},
     "2.5\n-2.5\n1.0\n0.0\n1024.0\ntrue\n7.5\n6.0\n1.5\n-4\n0\ntrue\ntrue\ntrue\nLargePositiveInteger\n3\n"
     "((2))\n((1))\n((10)(20))\ntrue\n2\ntrue\n[1=>2]\n3\n",
     0},
    {"StackTrace",
     "StackTrace = ( run = ( self outer ) outer = ( #(1) do: [:e | self inner] ) inner = ( system printStackTrace ) )",
     {}, "StackTrace>>inner\n[] in StackTrace\nArray>>do:\nStackTrace>>outer\nStackTrace>>run\nSystem>>initialize:\nSystem>>boot\n", 0},
    // The statistics primitive of the reference interpreter fills named
    // slot k with 1000 + k: scavenges 44, collections 46, eden bytes 6,
    // old data bytes 42.
    {"Memory",
     "Memory = ( run = ( system fullGC println. system gcStats do: [:e | e println]. (system load: #Vector) println. "
     "(system load: #Memory) println. (system load: #NoSuchClass) println. (system load: #system) println ) )",
     {}, "true\n2090\n0\n2048\nVector\nMemory\nnil\nnil\n", 0},
    // Forked processes under the scheduler's rules: equal priorities wait
    // for a yield, a higher one preempts at once, a lower one waits for
    // the end; a signal readies the waiter without preempting an equal.
    {"Processes",
     "Processes = ( run = ( | s log p | log := Vector new. s := Semaphore new. "
     "p := [log append: 'child starts'. s wait. log append: 'child resumed'] fork. "
     "log append: 'parent after fork'. Process yield. log append: 'parent after yield'. "
     "s signal. log append: 'parent signalled'. Process yield. log append: 'parent again'. "
     "[log append: 'urgent'] forkAt: 6. log append: 'after urgent'. "
     "[log append: 'low'] forkAt: 2. log append: 'after low'. "
     "s signal. s wait. log append: 'no wait'. p class println. p isActive println. "
     "log do: [:e | e println] ) )",
     {},
     "Process\nfalse\nparent after fork\nchild starts\nparent after yield\nparent signalled\nchild resumed\n"
     "parent again\nurgent\nafter urgent\nafter low\nno wait\n",
     0},
    // Two-byte strings: units through codeAt:, mixing with byte strings,
    // symbols, keys, numbers, and UTF-8 on output (bytes from Python's
    // str.encode: h \u00e9 \u20ac, U+1F600 from a surrogate pair, U+FFFD for a
    // lone surrogate).
    {"WideStrings",
     "WideStrings = ( run = ( | w d | w := WideString withCodes: #(104 233 8364). "
     "w length println. w println. (w charAt: 3) println. (w + 'x') length println. (w + 'x') println. "
     "('a' + w) class println. ('a' + w) println. (w = (WideString withCodes: #(104 233 8364))) println. "
     "('abc' = (WideString withCodes: #(97 98 99))) println. ((WideString withCodes: #(97 98 99)) = 'abc') println. "
     "(w indexOf: (WideString withCodes: #(8364))) println. (((w + 'x,y') split: ',') join: ' ') println. "
     "(w substringFrom: 2 to: 3) println. (w beginsWith: 'h') println. (w endsWith: 'h') println. "
     "(WideString withCodes: #(55357 56832)) println. (WideString withCodes: #(55357 33)) println. "
     "('42' asWideString asInteger + 1) println. ('2.5' asWideString asDouble * 2) println. "
     "((WideString withCodes: #(97 98)) asSymbol == #ab) println. (w asSymbol == w asSymbol) println. "
     "w asSymbol print. '' println. w asSymbol class println. "
     "d := Dictionary new. d at: 'abc' put: 7. (d at: (WideString withCodes: #(97 98 99))) println. "
     "(w + 5) println. (w codeAt: 2) println ) )",
     {},
     "3\nh\xc3\xa9\xe2\x82\xac\n\xe2\x82\xac\n4\nh\xc3\xa9\xe2\x82\xacx\nWideString\nah\xc3\xa9\xe2\x82\xac\n"
     "true\ntrue\ntrue\n3\nh\xc3\xa9\xe2\x82\xacx y\n\xc3\xa9\xe2\x82\xac\ntrue\nfalse\n"
     "\xf0\x9f\x98\x80\n\xef\xbf\xbd!\n43\n5.0\ntrue\ntrue\n#h\xc3\xa9\xe2\x82\xac\nWideSymbol\n7\n"
     "h\xc3\xa9\xe2\x82\xac" "5\n233\n",
     0},
    // restart runs the sending activation again with its temporaries; a
    // thousand rounds of a loop built on it stay within the frame.
    {"Restart",
     "Restart = ( | n | run = ( | total | n := 0. self loop println. (self count: 7) println. total := 0. "
     "n := 0. self while: [n < 1000] do: [n := n + 1. total := total + n]. total println. "
     "n := 0. ([:k | n := n + k. n < 3 ifTrue: [[] restart]. n] value: 1) println ) "
     "loop = ( n := n + 1. n < 5 ifTrue: [[] restart]. ^n ) "
     "count: k = ( | i | i isNil ifTrue: [i := 0]. i := i + 1. i < k ifTrue: [[] restart]. ^i ) "
     "while: condition do: body = ( condition value ifFalse: [^nil]. body value. condition restart ) )",
     {}, "5\n7\n500500\n3\n", 0},
    {"ArityClasses",
     "ArityClasses = ( run = ( Block1 superclass println. Block2 println. Block3 println. [:a :b | a] numArgs println ) )",
     {}, "Block\nBlock2\nBlock3\n2\n", 0},
    {"DoesNotUnderstand", "DoesNotUnderstand = ( run = ( 'before' println. 3 frobnicate. 'after' println ) )", {},
     "before\n\nERROR: Method frobnicate not found in class SmallInteger\n", 1},
    // the report of a message not understood meets another one, which it
    // would report in turn without end: the second ends the program
    {"FaultInReport", "FaultInReport = ( run = ( self zork ) ---- name = ( ^FaultInReport new zork ) )", {}, "", 1},
    {"Error", "Error = ( run = ( self error: 'bad thing' ) )", {}, "\nERROR: bad thing\n", 1},
    {"Exit", "Exit = ( run = ( system exit: 42 ) )", {}, "", 42},
    {"UnknownGlobal",
     "UnknownGlobal = ( run = ( system global: #Later put: 5. Later println. (system global: #Later) println. "
     "(system hasGlobal: #Zork) println. Zork println ) )",
     {}, "5\n5\nfalse\n\nERROR: Tried loading 'Zork' as a class, but failed.\n", 1},
    // SOM syntax: operator runs as selectors (-->, --, <|) also without
    // spaces, a '-' before a number after a keyword or a spaced operator,
    // super read as a value, periods after last statements, literal arrays
    // of every element kind, block arguments with temporaries, and a
    // class-side field that hides a field of Class.
    {"Syntax",
     "Syntax = ( | v | --> x = ( ^v * 10 + x ) -- x = ( ^v - x ) <| x = ( ^x - v ) at: i = ( ^i * 2 ) "
     "asString = ( ^'a syntax' ) me = ( ^super ) pick: x = ( ^x ) last = ( ^v. ) "
     "run = ( | a | v := 3. (self --> 4) println. (self-->4) println. (self -- 1) println. (self--1) println. "
     "(self <| 10) println. (3 - -4) println. (3-4) println. (self at:-1) println. (#(1 -2 3) at: 2) println. "
     "(self me == self) println. ((self pick: super) == self) println. ([super] value == self) println. "
     "super asString println. self asString println. self last println. ([:k | k + 1.] value: 2) println. "
     "a := #(1 #(2 3) 'str' #sym true false nil 1.5 -3 #at:put: #+ #-->). a length println. "
     "((a at: 2) at: 2) println. (a at: 3) println. (a at: 4) println. ((a at: 5) & (a at: 6) not) println. "
     "(a at: 7) isNil println. (a at: 8) println. (a at: 9) println. (a at: 10) println. "
     "(3 perform: (a at: 11) with: 4) println. (self perform: (a at: 12) with: 5) println. "
     "([:x :y | | t | t := x * y. t + 1] value: 3 with: 4) println. (1.5e-3 * 1000) println. "
     "12345678901234567890 println. Syntax tag: 5. Syntax tag println. Syntax name asString println. ) "
     "---- | name | tag: x = ( name := x ) tag = ( ^name. ) )",
     {},
     "34\n34\n2\n2\n7\n7\n-1\n-2\n-2\ntrue\ntrue\ntrue\ninstance of Syntax\na syntax\n3\n3\n12\n3\nstr\n#sym\n"
     "true\ntrue\n1.5\n-3\n#at:put:\n7\n35\n13\n1.5\n12345678901234567890\n5\nSyntax\n",
     0},
    {"Handlers",
     "Handlers = ( doesNotUnderstand: selector arguments: args = ( ^selector asString + ' ' + args length asString ) "
     "run = ( (self foo: 1 bar: 2) println. (self perform: #baz) println. "
     "[:a :b | a] numArgs println. (Handlers hasMethod: #run) println. (Handlers selectorOf: (Handlers methods at: 1)) println. "
     "(3 @ 4) println ) "
     "@ other = ( ^'at' ) )",
     {}, "foo:bar: 2\nbaz 0\n2\ntrue\n#doesNotUnderstand:arguments:\n3@4\n", 0},
};

} // namespace

// The table itself is private to this file, so this function is the way other test files reach it.
// It stands outside the unnamed namespace and before the preprocessor guard for that reason: with
// KIT_PROGRAMS_ONLY defined, the table and this function remain while the tests below disappear. A
// row added to the table is thus seen by every user of this function too, and its result must hold
// for them as well.
const std::vector<KitProgram> &kitPrograms() {
  // The copy is made once, on the first call, and lives until the process ends, so the returned
  // reference stays valid. That first call must come after this file's table has been initialised,
  // which means from a running test and not from the static initialiser of another file.
  static const std::vector<KitProgram> all(std::begin(programs), std::end(programs));
  return all;
}

// Built into the engine tests for the table alone.
#ifndef KIT_PROGRAMS_ONLY
namespace {

// Runs the whole table in one test. The checks use EXPECT, so a program that fails does not keep
// the later ones from running, and the name in each message tells which row it was.
TEST(CompileRun, Programs) {
  // Stands first in each of these tests, so that in a sanitizer build no model is compiled and no
  // interpreter stack is set up before the test is skipped.
  TQ_SKIP_UNDER_SANITIZER("the interpreter switches its processes\' stacks with ucontext");
  for (const Program &p : programs) {
    // The name serves twice: it labels the source, and it chooses the class whose run or run:
    // starts the program. It is also the first element of the array that run: receives, so with
    // the arguments one and two the Arguments program prints three words, finds "one" at index 2
    // and answers 3 as the length.
    RunResult r = runProgram({{p.name, p.source}}, p.name, p.args);
    // Compared as a whole, so a missing newline or an extra line fails as surely as a wrong value.
    // The interpreter's fault and the error stream are added to the message, because a program
    // that stopped early shows its reason there and not in its output.
    EXPECT_EQ(r.out, p.out) << p.name << ": " << r.fault << " stderr: " << r.err;
    // Checked apart from the output, since a program can print all that is expected and still fail
    // to come to a proper end.
    EXPECT_TRUE(r.finished) << p.name << ": " << r.fault;
    // The status is what separates a program that reported an error from one that just printed the
    // same text. The Error row must end with 1, although its message is part of the expected
    // output as well.
    EXPECT_EQ(r.status, p.status) << p.name << ": " << r.err;
  }
}

// A method of more than 256 literals makes its blocks through an extension
// prefix; the block still runs.
TEST(CompileRun, BlocksBeyondLiteral255) {
  TQ_SKIP_UNDER_SANITIZER("the interpreter switches its processes\' stacks with ucontext");
  std::string body;
  // Gives 300 different strings, 'l0' to 'l299', each needed as a literal by the same method. The
  // texts must differ, so that the count holds even where equal literals share a place. The
  // assignments come before the block in the source, which puts at least 300 literals ahead of it,
  // well past the 256 that one byte can number.
  for (int i = 0; i < 300; i++) body += "t := 'l" + std::to_string(i) + "'. ";
  // The block takes an argument and adds to it, so a wrong literal fetched in its place could not
  // give the right answer by chance. t is printed afterwards to show that the long run of
  // assignments was executed to its end and that making the block left the temporary alone.
  RunResult r = runProgram({{"ManyLiterals", "ManyLiterals = ( run = ( | t | " + body +
                                                 "([:x | x + 1] value: 41) println. t println ) )"}},
                           "ManyLiterals", {});
  // 41 + 1 gives 42, and the last round of the loop, with i = 299, leaves 'l299' in t.
  EXPECT_EQ(r.out, "42\nl299\n") << r.fault << r.err;
  EXPECT_EQ(r.status, 0) << r.fault;
}

// Double fromString: against Python's float() (bit patterns), and >>>
// against a logical shift of the 64-bit pattern; both tables written by
// gen_compile_run_refs.py.
TEST(CompileRun, NumberReadingAndShifts) {
  TQ_SKIP_UNDER_SANITIZER("the interpreter switches its processes\' stacks with ucontext");
  // The expected values are the 64 bits of each double, read as an unsigned number. Many rows sit
  // on a rounding edge. 9007199254740993 is 2^53 + 1, halfway between two doubles, and goes to the
  // even one, 2^53; 9007199254740995 goes up to 2^53 + 4, whose pattern is larger by 2.
  // 1.7976931348623158e308 is still the largest finite double, and the next row is already
  // infinity, one pattern higher. At the small end, 2.4703282292062328e-324 rounds up to the
  // pattern 1 and the row after it down to 0.
  const struct {
    std::string expression;
    std::string expected;
  } doubles[] = {
      {"0.1", "4591870180066957722"},
      {"2.2250738585072011e-308", "4503599627370495"},
      {"123456789012345678901234567890", "5042042089369253694"},
      {"9007199254740993", "4845873199050653696"},
      {"9007199254740995", "4845873199050653698"},
      {"1.7976931348623158e308", "9218868437227405311"},
      {"1.7976931348623159e308", "9218868437227405312"},
      {"4.9406564584124654e-324", "1"},
      {"2.4703282292062328e-324", "1"},
      {"2.4703282292062327e-324", "0"},
      {"3.141592653589793238462643383279502884197", "4614256656552045848"},
      {"1e23", "4950912855330343670"},
      {"-1.5e-10", "13683234912258346572"},
      {"-0.0", "9223372036854775808"},
      {"0.000000000000000000000000000000000000000000001234567890123456789", "3935074371510512255"},
      {"8.988465674311579538646525953945123668089884894711532863671504057886633790275048156635423866120376801056005693993569667882939488440720831124642371531973706218888394671243274263815110980062304705972654147604250288441907534117123144073695655527041361858167525534229314911997362296923985815241e307", "9214364837600034816"},
      {"1e400", "9218868437227405312"},
      {"1e-400", "0"},
      {"17", "4625478292286210048"},
      {"1.5e3", "4654311885213007872"},
  }, shifts[] = {
      {"1024 >>> 3", "128"},
      {"-1 >>> 1", "9223372036854775807"},
      {"-8 >>> 2", "4611686018427387902"},
      {"-1 >>> 63", "1"},
      {"-1 >>> 64", "0"},
      {"-1 >>> 0", "-1"},
      {"-9223372036854775808 >>> 3", "1152921504606846976"},
      {"-5 >>> 30", "17179869183"},
      {"-536870912 >>> 1", "9223372036586340352"},
      {"1180591620717411303424 >>> 65", "32"},
      {"-1180591620717411303424 >>> 3", "-147573952589676412928"},
      {"-1180591620717411303425 >>> 3", "-147573952589676412929"},
      {"12345 >>> 40", "0"},
  };
  // The rows are gathered into one program and one expected text, built side by side in the same
  // order, so the library is compiled once for all of them. Line n of the output belongs to row n,
  // with the shifts following the doubles.
  std::string body, expected;
  for (auto &d : doubles) {
    // The outer parentheses are needed: a unary send binds tighter than a keyword send, so without
    // them println would go to the result of fromString: and the pattern would never be printed.
    body += "(self bits: (Double fromString: '" + d.expression + "')) println. ";
    expected += d.expected + "\n";
  }
  for (auto &s : shifts) {
    // Here too println would otherwise bind first, and "1024 >>> 3 println" would print 3. A
    // negative number that fits 64 bits is shifted as its 64-bit pattern: -1 >>> 1 gives 2^63 - 1,
    // and -1 >>> 64 gives 0. Wider negative numbers keep their sign and round downwards, so -(2^70
    // + 1) >>> 3 is -2^67 - 1. A shift by 0 leaves -1 as it is.
    body += "(" + s.expression + ") println. ";
    expected += s.expected + "\n";
  }
  // bits: goes from byte 8 down to byte 1, because a double is stored with its lowest byte first,
  // and takes in each byte by n * 256 + byte. For 17 the top bytes are 64 and 49, giving 64 * 256
  // + 49 = 16433; six zero bytes then multiply this by 2^48, to 4625478292286210048. The sum
  // outgrows a SmallInteger on the way, so the test leans on the large integers as well.
  std::string source = "Numbers = ( bits: d = ( | n | n := 0. 8 downTo: 1 do: [:i | n := n * 256 + (d basicAt: i)]. ^n ) "
                       "run = ( " + body + ") )";
  RunResult r = runProgram({{"Numbers", source}}, "Numbers", {});
  // One comparison covers both tables; the first differing line leads back to its row by position.
  EXPECT_EQ(r.out, expected) << r.fault << r.err;
  EXPECT_EQ(r.status, 0) << r.fault;
}

// loadFile: answers a file's contents, or nil when it cannot be read.
TEST(CompileRun, LoadFile) {
  TQ_SKIP_UNDER_SANITIZER("the interpreter switches its processes\' stacks with ucontext");
  // The process id keeps two runs on one machine from sharing the file. The path is handed to the
  // program as an argument, not written into its source, where a quote or backslash in it would be
  // read as part of a string literal.
  std::string path = tqTempPath("tq_kit3_") + std::to_string(getpid()) + "_data.txt";
  // The temporary stream closes at the end of the statement, so both lines are on disk before the
  // program starts. Each line has nine bytes with its newline, which makes the 18 the program
  // reports.
  std::ofstream(path) << "line one\nline two\n";
  // The path is at index 2 because the class name comes first in args. For the second load, +
  // binds tighter than the keyword loadFile:, so '.missing' is joined to the path before the call
  // and a file that does not exist is asked for. The doubled backslash reaches the compiler as
  // one, where the string literal turns it into a newline.
  RunResult r = runProgram({{"LoadFile", "LoadFile = ( run: args = ( | text | text := system loadFile: (args at: 2). "
                                          "text length println. text print. (text split: '\\n') length println. "
                                          "(system loadFile: (args at: 2) + '.missing') println ) )"}},
                           "LoadFile", {path});
  // Removed before the results are checked; from here on they are all in r.
  std::remove(path.c_str());
  // Printing the text adds no newline, but its own last one ends the line. That last newline also
  // explains the 3: split gives the two lines and an empty piece after them. The nil at the end is
  // the answer for the missing file.
  EXPECT_EQ(r.out, "18\nline one\nline two\n3\nnil\n") << r.fault << r.err;
  EXPECT_EQ(r.status, 0) << r.fault;
}

// The fixture programs of tests/images and the demo of examples, as the
// engine runs them.  The demo's values were computed with Python.
TEST(CompileRun, FixturePrograms) {
  TQ_SKIP_UNDER_SANITIZER("the interpreter switches its processes\' stacks with ucontext");
  // These programs live in files of their own, so the expected text here must be changed along
  // with them. Some values can be checked by hand: the demo's first square over 500 belongs to 23,
  // since 22 * 22 is 484 and 23 * 23 is 529.
  const struct {
    const char *folder;
    const char *name;
    const char *out;
  } fixtures[] = {
      {"tests/images", "Hello", "Hello, world\n"},
      {"tests/images", "Fib", "6765\n"},
      {"tests/images", "Hanoi", "1023\n"},
      {"tests/images", "Sieve", "168\n"},
      {"tests/images", "Closures", "5\n3\n"},
      {"tests/images", "Strings", "1 2 3 4 5 \nabcdef\n3.75\n1267650600228229401496703205376\n"},
      {"examples", "Demo",
       "Tesquan demo\nfib: 20 = 6765\n30 factorial = 265252859812191058636308480000000\n"
       "first square over 500: 23\ncounted to 10\n0.1 + 0.2 = 0.30000000000000004\n6\n"},
  };
  for (auto &f : fixtures) {
    std::string path = std::string(TQ_SOURCE_DIR "/") + f.folder + "/" + f.name + ".som";
    // A fixture whose source cannot be opened is passed over without a failure, so the test also
    // runs where some of the folders are absent.
    if (!std::ifstream(path)) continue;
    // Made anew for each fixture, so that the classes of one do not meet those of another in the
    // same model.
    IkModel model;
    ikModelInit(model);
    std::string error;
    // The library is given as a folder here, where other tests list its files one by one;
    // ikCompileFiles takes both. A compile error ends the whole test, because there is nothing to
    // run without a model.
    ASSERT_TRUE(ikCompileFiles({TQ_SOURCE_DIR "/lib", path}, model, error)) << error;
    // This is the command line as the engine would get it: the engine's name, the image, then the
    // program's class. The image name is passed once more by itself, so that the place where the
    // program's own arguments begin can be found in the line.
    RunResult r = compileRunProgram(model, {"tesquan", "x.im", f.name}, "x.im", 50000000);
    EXPECT_EQ(r.out, f.out) << f.name << ": " << r.fault << r.err;
    EXPECT_EQ(r.status, 0) << f.name;
  }
}

// The image options: what follows the image name under the engine's option
// rules, or the whole command line of an embedded image.
TEST(CompileRun, CommandLines) {
  TQ_SKIP_UNDER_SANITIZER("the interpreter switches its processes\' stacks with ucontext");
  // A case pairs a command line with the arguments the program should see. Options before the
  // image name are dropped together with their values, whether a value is attached, as in -=x.im,
  // or stands alone, as in "-= x.im". Whatever follows the image name belongs to the program, even
  // when it looks like an option (-z) or repeats the image name. In the last two cases app.IM is
  // not on the line at all, so everything after app goes to the program, -m1 included.
  struct Case {
    std::vector<std::string> line;
    std::string imageName;
    std::string out;
  } cases[] = {
      {{"tesquan", "x.im", "Args", "a"}, "x.im", "(Args a)\n"},
      {{"tesquan", "-m1", "100000", "-ieeefp", "x.im", "Args", "a"}, "x.im", "(Args a)\n"},
      {{"tesquan", "-=x.im", "Args", "b"}, "x.im", "(Args b)\n"},
      {{"tesquan", "-=", "x.im", "Args", "-z", "7"}, "x.im", "(Args -z 7)\n"},
      {{"tesquan", "-o", "5", "-xq", "-lnormal", "-logo", "f.bmp", "-l", "demote", "x.im", "Args"}, "x.im", "(Args)\n"},
      {{"tesquan", "-x", "9", "-h3", "-sound", "s.wav", "-nosound", "x.im", "Args", "x.im"}, "x.im", "(Args x.im)\n"},
      {{"app", "Args", "c"}, "app.IM", "(Args c)\n"},
      {{"app", "Args", "-m1", "x"}, "app.IM", "(Args -m1 x)\n"},
  };
  IkModel model;
  // One compile serves all the cases, since they differ in their command lines and not in the
  // program.
  ikModelInit(model);
  std::string path = tqTempPath("tq_kit1_") + std::to_string(getpid()) + "_Args.som", error;
  // The brackets around the joined arguments make an empty or missing argument list visible, and
  // mark where the list ends. As the class name comes first in args, a line without further
  // arguments prints (Args).
  std::ofstream(path) << "Args = ( run: args = ( ('(' + (args join: ' ') + ')') println ) )";
  ASSERT_TRUE(ikCompileFiles({TQ_SOURCE_DIR "/lib", path}, model, error)) << error;
  // The compiled model no longer needs the source, so it is removed before the first run.
  std::remove(path.c_str());
  for (const Case &c : cases) {
    // Each run works on its own copy, so changes made to the model while it is prepared and run do
    // not reach the next case. Passing model itself would make the result of a case depend on
    // those before it.
    IkModel copy = model;
    // The image name is given apart from the line, as the cases with app need: there the line has
    // no such word, and the name tells that the line is to be taken whole.
    RunResult r = compileRunProgram(copy, c.line, c.imageName, 20000000);
    // The second word labels the failure, so a case needs at least two words in its line; a
    // shorter one would be read past its end.
    EXPECT_EQ(r.out, c.out) << c.line[1] << " " << r.fault << r.err;
    EXPECT_EQ(r.status, 0);
  }
}

} // namespace
#endif
