// Lexer of class files: turns the text of one file into tokens with their
// line and column, and records the first lexical error.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum IkTokenKind {
  TokEnd,
  TokIdentifier,   // foo, Foo
  TokKeyword,      // foo:
  TokOperator,     // binary selector: any run of + - * / \ ~ & | = < > , @ %
  TokSeparator,    // ---- (four or more dashes)
  TokAssign,       // :=
  TokColon,        // :
  TokReturn,       // ^
  TokPeriod,       // .
  TokLeftParen,
  TokRightParen,
  TokLeftBracket,
  TokRightBracket,
  TokPound,        // # not followed by a symbol body
  TokSymbol,       // #foo, #foo:bar:, #+, #'text'
  TokArrayStart,   // #(
  TokString,       // 'text' with escapes resolved
  TokInteger,      // decimal digits
  TokDouble,       // digits '.' digits [e [-] digits]
  TokError,
};

struct IkToken {
  IkTokenKind kind = TokEnd;
  std::string text;   // identifier, keyword, operator, symbol or string contents, number digits
  int line = 1;
  int column = 1;
};

struct IkLexResult {
  std::vector<IkToken> tokens;   // ends with TokEnd (or TokError)
  std::string error;             // empty when the text lexed cleanly
  int errorLine = 0;
  int errorColumn = 0;
};

bool ikIsOperatorChar(char c);
IkLexResult ikLex(const std::string &text);
