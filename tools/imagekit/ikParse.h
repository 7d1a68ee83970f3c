// Parser of class files: the syntax tree of one class (fields, methods,
// statements and expressions) with source positions.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "ikLex.h"

enum IkLiteralKind {
  LitNil,
  LitTrue,
  LitFalse,
  LitInteger,   // value in `magnitude` (little-endian bytes) and `negative`
  LitDouble,
  LitString,
  LitSymbol,
  LitArray,
};

struct IkLiteral {
  IkLiteralKind kind = LitNil;
  bool negative = false;
  std::vector<uint8_t> magnitude;   // LitInteger: least significant byte first, no zero on top
  double number = 0;                // LitDouble
  std::string text;                 // LitString, LitSymbol
  std::vector<IkLiteral> elements;  // LitArray
};

// Two literals are one literal exactly when their keys are equal (a Double
// by its bits, so 0.0 and -0.0 differ).
std::string ikLiteralKey(const IkLiteral &lit);
// The integer's value when it fits in 64 bits.
bool ikLiteralInt64(const IkLiteral &lit, int64_t &value);
IkLiteral ikIntegerLiteral(int64_t value);

enum IkNodeKind {
  NodeLiteral,
  NodeVariable,   // name (self, super, nil, true, false are literals or variables here)
  NodeAssign,     // name := value
  NodeSend,       // receiver selector arguments
  NodeBlock,
  NodeReturn,     // ^ value
};

// Expressions, blocks and literal arrays nest at most this deep: the parser
// and the compiler recurse over them, and the checker over nested blocks.
// A chain of sends and a list of statements cost no recursion.
const int IkMaxNesting = 1000;

struct IkNode {
  IkNodeKind kind = NodeLiteral;
  int line = 0;
  int column = 0;
  int height = 1;                              // the depth the compiler recurses to
  IkLiteral literal;                           // NodeLiteral
  std::string name;                            // NodeVariable, NodeAssign (target)
  std::string selector;                        // NodeSend
  std::unique_ptr<IkNode> receiver;            // NodeSend
  std::vector<std::unique_ptr<IkNode>> args;   // NodeSend arguments; NodeAssign/NodeReturn value in args[0]
  std::vector<std::string> params;             // NodeBlock arguments
  std::vector<std::string> temps;              // NodeBlock temporaries
  std::vector<std::unique_ptr<IkNode>> body;   // NodeBlock statements
  ~IkNode();
};

// A C function or COM method that a method calls (<cCall: ...> or
// <comCall: ...>): the method becomes an ExternalMethod (primitive 395) or
// a ComMethod (primitive 390) carrying the call's description.  A C
// primitive (<userPrimitive: ...>, <oopPrimitive: ...>) is an
// ExternalMethod of primitive 375 or 394 whose function slot is linked the
// same way.
struct IkExternalCall {
  bool com = false;
  std::string function, library;   // cCall: the entry point and the library's name
  int slot = 0;                    // comCall: the vtable slot
  int flags = 0;
  std::vector<uint8_t> types;      // the result code, (COM: the interface pointer's,) one per argument
  int structBytes = 0;             // the structure arguments' bytes, each rounded up to 4
  int resultSize = 0;              // a structure result's size
  bool pointerResult = false;      // the result is an address object
  int userPrimitive = 0;           // 375 or 394: a C primitive of the library, no type codes
};

struct IkMethodDef {
  std::string selector;
  std::vector<std::string> params;
  std::vector<std::string> temps;
  int primitive = -1;            // <primitive: N>
  std::string primitiveError;    // <primitive: N error: e>
  bool declaredPrimitive = false;   // pattern = primitive
  std::shared_ptr<IkExternalCall> external;
  std::vector<std::unique_ptr<IkNode>> body;
  int line = 0;
  int column = 0;
};

struct IkPosition {
  int line = 0;
  int column = 0;
};

struct IkClassDef {
  std::string name;
  std::string superName;   // "nil" for a root class; "Object" when omitted
  std::vector<std::string> fields;
  std::vector<std::string> classFields;
  std::vector<IkPosition> fieldPositions;        // where each field is declared
  std::vector<IkPosition> classFieldPositions;
  std::vector<IkMethodDef> methods;
  std::vector<IkMethodDef> classMethods;
  std::string file;
  int line = 0;     // of the class name
  int column = 0;
};

struct IkParseResult {
  bool ok = false;
  IkClassDef cls;
  std::string error;   // "file:line:column: message"
};

IkParseResult ikParseClass(const std::string &text, const std::string &fileName);
