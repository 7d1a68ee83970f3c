// Programs compiled with the class library and run by the reference
// interpreter: the compiler's scopes, blocks, returns and sends, and the
// library's protocol, end to end.  Expected outputs are worked out by hand
// (and, for the numbers, by Python: fib(20) = 6765, 2**10 - 1 = 1023, 168
// primes below 1000).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "compileRun.h"

namespace {

struct Program {
  const char *name;
  const char *source;
  std::vector<std::string> args;   // after the class name
  std::string out;
  int status;
};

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
     {}, "found 3\nnone\n14\n", 0},
    {"Counters",
     "Counters = ( counter = ( | n | n := 0. ^[n := n + 1. n] ) "
     "run = ( | a b blocks sum | a := self counter. b := self counter. a value. a value. b value. "
     "a value println. b value println. "
     "blocks := Array new: 3. 1 to: 3 do: [:i | | k | k := i * i. blocks at: i put: [k]]. "
     "(blocks collect: [:bl | bl value]) println. 1 to: 3 do: [:i | blocks at: i put: [i]]. "
     "(blocks collect: [:bl | bl value]) println. "
     "sum := 0. #(1 2 3 4) do: [:e | sum := sum + e]. sum println ) )",
     {}, "3\n2\n(1 4 9)\n(1 2 3)\n10\n", 0},
    {"Fields",
     "Fields = ( | x y | setX: v = ( x := v ) x = ( ^x ) run = ( | a | Fields make. a := Fields make. a x println. "
     "Fields count println. [x := 7] value. x println. self x println ) ---- | made | "
     "make = ( made isNil ifTrue: [made := 0]. made := made + 1. ^self new setX: made ) count = ( ^made ) )",
     {}, "2\n2\n7\n7\n", 0},
    {"Arguments", "Arguments = ( run: args = ( args println. (args at: 2) println. args length println ) )",
     {"one", "two"}, "(Arguments one two)\none\n3\n", 0},
    {"Strings",
     "Strings = ( run = ( | s | s := ''. 1 to: 5 do: [:i | s := s + i asString + ' ']. s println. "
     "('abc' concatenate: 'def') println. ('hello world' indexOf: 'wor') println. "
     "('a,b,c' split: ',') println. ('hello' substringFrom: 2 to: 4) println. "
     "('abc' = 'abc') println. (#abc == 'abc' asSymbol) println. #foo:bar: println. "
     "('x' beginsWith: 'xy') println. -42 println. (7 % -2) println. (-7 / 2) println. (3 max: 9) println ) )",
     {}, "1 2 3 4 5 \nabcdef\n7\n(a b c)\nell\ntrue\ntrue\n#foo:bar:\nfalse\n-42\n-1\n-3\n9\n", 0},
    {"Collections",
     "Collections = ( run = ( | v d s | v := Vector new. v append: 3. v append: 4. v , 5. v size println. "
     "(v at: 2) println. v removeFirst println. v asArray println. "
     "d := Dictionary new. d at: #a put: 1. d at: 'b' put: 2. d at: #a put: 3. (d at: #a) println. "
     "(d at: 'b') println. (d containsKey: #zz) println. d size println. "
     "s := Set new. s add: 1. s add: 1. s add: 2. s size println. "
     "(#(3 1 2) inject: 0 into: [:acc :e | acc + e]) println. (#(1 2 3 4) select: [:e | e > 2]) println ) )",
     {}, "3\n4\n3\n(4 5)\n3\n2\nfalse\n2\n2\n6\n(3 4)\n", 0},
    {"Booleans",
     "Booleans = ( run = ( (true and: [false]) println. (false or: [true]) println. (true & false) println. "
     "(true | false) println. (3 > 2) not println. (nil isNil) println. (nil ifNil: ['was nil']) println. "
     "(3 ifNil: [0] ifNotNil: [:x | x + 1]) println ) )",
     {}, "false\ntrue\nfalse\ntrue\nfalse\ntrue\nwas nil\n4\n", 0},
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
    {"DoesNotUnderstand", "DoesNotUnderstand = ( run = ( 'before' println. 3 frobnicate. 'after' println ) )", {},
     "before\n", 10},
    {"Error", "Error = ( run = ( self error: 'bad thing' ) )", {}, "", 1},
    {"Exit", "Exit = ( run = ( system exit: 42 ) )", {}, "", 42},
    {"UnknownGlobal",
     "UnknownGlobal = ( run = ( system global: #Later put: 5. Later println. Zork println ) )", {}, "5\n", 17},
};

RunResult runProgram(const std::vector<std::pair<std::string, std::string>> &files, const std::string &className,
                     const std::vector<std::string> &args) {
  std::vector<std::string> paths = {TQ_SOURCE_DIR "/lib"};
  for (auto &f : files) {
    std::string path = "/tmp/tq_kit1_" + f.first + ".som";
    std::ofstream(path) << f.second;
    paths.push_back(path);
  }
  IkModel model;
  ikModelInit(model);
  std::string error;
  RunResult r;
  if (!ikCompileFiles(paths, model, error)) {
    r.fault = error;
  } else {
    std::vector<std::string> line = {"tesquan", "x.im", className};
    line.insert(line.end(), args.begin(), args.end());
    r = compileRunProgram(model, line, 20000000);
  }
  for (auto &f : files) std::remove(("/tmp/tq_kit1_" + f.first + ".som").c_str());
  return r;
}

TEST(CompileRun, Programs) {
  for (const Program &p : programs) {
    RunResult r = runProgram({{p.name, p.source}}, p.name, p.args);
    EXPECT_EQ(r.out, p.out) << p.name << ": " << r.fault << " stderr: " << r.err;
    EXPECT_TRUE(r.finished) << p.name << ": " << r.fault;
    EXPECT_EQ(r.status, p.status) << p.name << ": " << r.err;
  }
}

} // namespace
