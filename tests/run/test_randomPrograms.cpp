// Random SmallInteger programs, generated from a seed: loops, branches,
// stores into temporaries, sends between the methods, blocks and arrays
// that fill new space.  The engine, run with a small eden (many scavenges),
// a small code cache and the code-cache verifier, prints what the kit's
// reference interpreter prints.  PROGRAM_SEED chooses another corpus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "engineRun.h"
#include "tqtest.h"

namespace {

// One class of methods m1:with: ... mN:with:; a method sends only to the
// methods before it, so every run ends.  Values stay small by % after each
// loop, but sums may pass the SmallInteger range on the way.
struct SourceGenerator {
  std::mt19937 random;
  int method = 0;   // the method being written, 1-based
  int loops = 0;    // loops open around the statement in hand
  bool sent = false;   // one send to an earlier method, outside loops; in loops only to m1

  int pick(int n) { return (int)(random() % (uint32_t)n); }

  std::string leaf() {
    switch (pick(9)) {
    case 0: return "a";
    case 1: return "b";
    case 2: return std::to_string(pick(300) - 5);
    case 3: return pick(4) ? std::to_string(pick(2000)) : "536870911";
    default: return "t" + std::to_string(1 + pick(3));
    }
  }
  std::string expression(int depth) {
    if (depth > 2 || pick(3) == 0) return leaf();
    switch (pick(8)) {
    case 0: return "(" + expression(depth + 1) + " - " + expression(depth + 1) + ")";
    case 1:
      if (method > 1 && (loops > 0 || !sent)) {
        int callee = loops > 0 ? 1 : 1 + pick(method - 1);
        sent = sent || loops == 0;
        return "(self m" + std::to_string(callee) + ": " + expression(depth + 1) + " with: " + leaf() + ")";
      }
      return leaf();
    case 2: return "([:x | x + " + leaf() + "] value: " + expression(depth + 1) + ")";
    case 3: return "((Array new: " + std::to_string(1 + pick(40)) + " withAll: " + leaf() + ") at: 1)";
    default: return "(" + expression(depth + 1) + " + " + expression(depth + 1) + ")";
    }
  }
  std::string condition() {
    static const char *relations[] = {" < ", " > ", " <= ", " >= ", " = ", " ~= "};
    return expression(2) + relations[pick(6)] + expression(2);
  }
  std::string temp() { return "t" + std::to_string(1 + pick(3)); }
  std::string statements(int depth) {
    std::string code;
    for (int k = 1 + pick(3); k > 0; k--) code += statement(depth) + ". ";
    return code;
  }
  std::string statement(int depth) {
    int kind = depth > 2 ? 0 : pick(7);
    if (kind == 5 && loops == 2) kind = 0;
    switch (kind) {
    case 1: return temp() + " := " + temp() + " + " + leaf();
    case 2: return "(" + condition() + ") ifTrue: [" + statements(depth + 1) + "] ifFalse: [" + statements(depth + 1) + "]";
    case 3: return "(" + condition() + ") ifTrue: [" + statements(depth + 1) + "]";
    case 4: return "junk := Array new: " + std::to_string(10 + pick(200));
    case 5: {
      std::string counter = "c" + std::to_string(1 + loops++);
      std::string body = statements(depth + 1);
      loops--;
      return counter + " := 0. [" + counter + " < " + std::to_string(1 + pick(12)) + "] whileTrue: [" + body +
             counter + " := " + counter + " + 1]. t1 := t1 % 10007. t2 := t2 % 10009. t3 := t3 % 10037";
    }
    default: return temp() + " := " + expression(depth);
    }
  }
  std::string methodSource(int index) {
    method = index;
    loops = 0;
    sent = false;
    return "  m" + std::to_string(index) + ": a with: b = ( | t1 t2 t3 c1 c2 | t1 := a. t2 := b. t3 := 0. " +
           statements(0) + "^t1 + t2 + t3 )\n";
  }
  std::string program(const std::string &className, int methods) {
    std::string source = className + " = (\n  | junk |\n";
    for (int i = 1; i <= methods; i++) source += methodSource(i);
    // churn fills 64 KB of eden between two calls
    source += "  churn = ( 1 to: 160 do: [:i | junk := Array new: 100] )\n  run = (\n";
    for (int i = 1; i <= methods; i++)
      for (const char *args : {"3 with: -4", "536870911 with: 1", "-536870912 with: 7"})
        source += "    (self m" + std::to_string(i) + ": " + args + ") println. self churn.\n";
    return source + "  )\n)\n";
  }
};

TEST(RandomPrograms, EngineAgreesWithTheReferenceInterpreter) {
  TQ_SKIP_UNDER_SANITIZER("the reference interpreter switches stacks with ucontext");
  int seed = getenv("PROGRAM_SEED") ? atoi(getenv("PROGRAM_SEED")) : 12;
  const char *options[] = {"-m1 64k", "-m5 100000 -m1 64k", "-o 0x200000000 -m1 64k"};
  for (int k = 0; k < 4; k++) {
    SourceGenerator generator{std::mt19937((uint32_t)(seed * 100 + k))};
    std::string name = "RandomProgram" + std::to_string(k);
    std::string text = generator.program(name, 24);
    std::string source = writeProgramSource(name, text);
    RunResult expected = runOnReference({source}, name, {}, 200000000);
    ASSERT_TRUE(expected.finished) << name << ": " << expected.fault << "\n" << text;
    std::string image = runScratchPath(name + ".im");
    std::string fault = buildProgramImage({source}, "", image);
    ASSERT_EQ("", fault) << name;
    for (const char *o : options) {
      EngineRun r = runOnEngine(o, image, name, {}, 60);
      EXPECT_EQ(statusAndOutput(expected.status, expected.out), statusAndOutput(r.status, r.out))
          << name << " (" << o << ")\n" << r.command << "\n" << lastLines(r.err, 8) << "\n" << text;
    }
  }
}

}  // namespace
