// Compiler of methods: scope analysis and code generation from the syntax
// tree of a method to a CompiledMethod's header bytes, bytecodes and
// literal frame (CompiledBlocks are literals of the code that makes them).
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ikBytecode.h"
#include "ikParse.h"

struct IkCode;

enum IkLitRefKind {
  RefValue,     // a literal value (number, string, symbol, array, nil, true, false)
  RefBinding,   // the binding of a global, read through the binding accessor
  RefClass,     // a class (or its metaclass) as a constant: the class of a super send
  RefBlock,     // a CompiledBlock
};

struct IkLitRef {
  IkLitRefKind kind = RefValue;
  IkLiteral value;
  std::string name;   // RefBinding, RefClass
  bool meta = false;  // RefClass: the metaclass of the named class
  std::shared_ptr<IkCode> block;
};

struct IkCode {
  std::vector<uint8_t> bytes;   // the header byte object: flags (1 or 4 bytes), then the bytecodes
  std::vector<IkLitRef> literals;
  int numArgs = 0;
  int numTemps = 0;
  int frameSize = 0;            // arguments + temporaries + deepest operand stack
  bool isBlock = false;
  int primitive = -1;
  std::shared_ptr<IkExternalCall> external;   // a call's description: the method is an ExternalMethod or ComMethod
};

// What a method needs to know about where it is compiled.
struct IkMethodScope {
  std::string className;
  bool meta = false;
  std::vector<std::string> fields;   // the receiver's named slots, in slot order
  bool fieldsBySend = false;         // reach fields by instVarAt: sends (context classes)
  std::function<bool(const std::string &)> isGlobal;
  std::string file;
  int maxLiterals = IkMaxLiterals;   // per method or block (tests lower it)
};

// The special-selector table (registry slot 17): selector and argument
// count by special-selector number.
struct IkSpecialSelector {
  const char *selector;
  int numArgs;
};
extern const IkSpecialSelector ikSpecialSelectors[32];

// self, super, nil, true, false, thisContext: never a variable's name.
bool ikIsReservedName(const std::string &name);

bool ikCompileMethod(const IkMethodDef &method, const IkMethodScope &scope, IkCode &out, std::string &error);
