// Lexer of class files (SOM class syntax).
#include "ikLex.h"

#include <cctype>

// Turns the text of a class file into a list of tokens with their positions. ikLex alternates
// skipBlanks and lexOne over one shared LexState, and lexOne picks the reader by the first
// character. Text is consumed only through advance, which keeps line and column in step with the
// position. Readers note where they start before consuming anything, so a token carries the place
// of its first character. On bad input fail records the error and its false result travels back up
// to ikLex, which stops there.
bool ikIsOperatorChar(char c) {
  switch (c) {
  case '~': case '&': case '|': case '*': case '/': case '\\': case '+':
  case '=': case '>': case '<': case ',': case '@': case '%': case '-':
    return true;
  default:
    return false;
  }
}

namespace {

// Refers to the caller's text without copying it, so the text must outlive the state. ikLex fills
// the fields by position, so their order matters.
struct LexState {
  const std::string &text;
  size_t pos = 0;
  int line = 1;
  int column = 1;
  IkLexResult result;
};

// Answers '\0' past the end, so lookahead needs no bounds check. A zero byte inside the text looks
// the same; code that must tell them apart compares pos with the size.
char peekAt(const LexState &s, size_t ahead) {
  size_t i = s.pos + ahead;
  return i < s.text.size() ? s.text[i] : '\0';
}

void advance(LexState &s) {
  if (s.pos >= s.text.size()) return;
  if (s.text[s.pos] == '\n') {
    s.line++;
    s.column = 1;
  } else {
    s.column++;
  }
  s.pos++;
}

// The casts matter: a negative char passed to the cctype functions is undefined behaviour.
bool isIdentStart(char c) { return std::isalpha((unsigned char)c) || c == '_'; }
bool isIdentChar(char c) { return std::isalnum((unsigned char)c) || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Keeps the tokens read so far and adds a TokError after them. The result is always false, so
// callers can return it directly.
bool fail(LexState &s, const std::string &message, int line, int column) {
  s.result.error = message;
  s.result.errorLine = line;
  s.result.errorColumn = column;
  IkToken t;
  t.kind = TokError;
  t.line = line;
  t.column = column;
  s.result.tokens.push_back(t);
  return false;
}

// Skips white space and comments; false on an unterminated comment.
bool skipBlanks(LexState &s) {
  for (;;) {
    char c = peekAt(s, 0);
    if (c == '\0') return true;
    if (std::isspace((unsigned char)c)) {
      advance(s);
    } else if (c == '"') {
      int line = s.line, column = s.column;
      advance(s);
      // At the end of the text peekAt answers '\0', which is not a quote, so the loop is entered
      // and the size test reports the comment at its opening quote.
      while (peekAt(s, 0) != '"') {
        if (s.pos >= s.text.size()) return fail(s, "unterminated comment", line, column);
        advance(s);
      }
      advance(s);
    } else {
      return true;
    }
  }
}

// Reads a quoted string at the current quote; doubled quotes and backslash
// escapes stand for one character.
bool readString(LexState &s, std::string &out) {
  int line = s.line, column = s.column;
  advance(s);
  for (;;) {
    if (s.pos >= s.text.size()) return fail(s, "unterminated string", line, column);
    char c = peekAt(s, 0);
    // A quote closes the string only if no second one follows: 'it''s' reads as it's.
    if (c == '\'') {
      if (peekAt(s, 1) == '\'') {
        out += '\'';
        advance(s);
        advance(s);
        continue;
      }
      advance(s);
      return true;
    }
    if (c == '\\') {
      int el = s.line, ec = s.column;
      advance(s);
      char e = peekAt(s, 0);
      // A backslash that ends the text gives '\0' here, not the digit '0', and so counts as an
      // unknown escape.
      switch (e) {
      case 't': out += '\t'; break;
      case 'b': out += '\b'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 'f': out += '\f'; break;
      case '0': out += '\0'; break;
      case '\'': out += '\''; break;
      case '\\': out += '\\'; break;
      default: return fail(s, "unknown escape in string", el, ec);
      }
      advance(s);
      continue;
    }
    out += c;
    advance(s);
  }
}

void push(LexState &s, IkTokenKind kind, const std::string &text, int line, int column) {
  IkToken t;
  t.kind = kind;
  t.text = text;
  t.line = line;
  t.column = column;
  s.result.tokens.push_back(t);
}

bool lexNumber(LexState &s, int line, int column) {
  std::string digits;
  while (isDigit(peekAt(s, 0))) {
    digits += peekAt(s, 0);
    advance(s);
  }
  // A period belongs to the number only when a digit follows, so in "3." it stays behind as a
  // TokPeriod.
  bool fraction = peekAt(s, 0) == '.' && isDigit(peekAt(s, 1));
  bool exponent = (peekAt(s, 0) == 'e' || peekAt(s, 0) == 'E') &&
                  (isDigit(peekAt(s, 1)) || (peekAt(s, 1) == '-' && isDigit(peekAt(s, 2))));
  if (fraction || exponent) {
    if (fraction) {
      digits += '.';
      advance(s);
      while (isDigit(peekAt(s, 0))) {
        digits += peekAt(s, 0);
        advance(s);
      }
    }
    // Tested again because the first test looked at the period when there was a fraction. "1.5E-3"
    // passes only here and becomes the text 1.5e-3.
    if ((peekAt(s, 0) == 'e' || peekAt(s, 0) == 'E') &&
        (isDigit(peekAt(s, 1)) || (peekAt(s, 1) == '-' && isDigit(peekAt(s, 2))))) {
      digits += 'e';
      advance(s);
      if (peekAt(s, 0) == '-') {
        digits += '-';
        advance(s);
      }
      while (isDigit(peekAt(s, 0))) {
        digits += peekAt(s, 0);
        advance(s);
      }
    }
    push(s, TokDouble, digits, line, column);
    return true;
  }
  // Also catches exponents without a usable digit: "1e+5" is refused, with the error placed at the
  // e rather than at the number.
  if (isIdentStart(peekAt(s, 0))) return fail(s, "letter directly after a number", s.line, s.column);
  push(s, TokInteger, digits, line, column);
  return true;
}

// After '#': a symbol, a literal array start or a lone pound sign.
bool lexPound(LexState &s, int line, int column) {
  advance(s);
  char c = peekAt(s, 0);
  if (c == '(') {
    advance(s);
    push(s, TokArrayStart, "", line, column);
    return true;
  }
  if (c == '\'') {
    std::string text;
    if (!readString(s, text)) return false;
    push(s, TokSymbol, text, line, column);
    return true;
  }
  if (isIdentStart(c)) {
    std::string text;
    for (;;) {
      while (isIdentChar(peekAt(s, 0))) {
        text += peekAt(s, 0);
        advance(s);
      }
      // Joins keyword parts into one symbol, so #at:put: is a single token. A colon before '=' is
      // left alone: "#x:=" gives the symbol x and then an assignment.
      if (peekAt(s, 0) == ':' && peekAt(s, 1) != '=') {
        text += ':';
        advance(s);
        if (isIdentStart(peekAt(s, 0))) continue;
      }
      break;
    }
    push(s, TokSymbol, text, line, column);
    return true;
  }
  if (ikIsOperatorChar(c)) {
    std::string text;
    while (ikIsOperatorChar(peekAt(s, 0))) {
      text += peekAt(s, 0);
      advance(s);
    }
    push(s, TokSymbol, text, line, column);
    return true;
  }
  push(s, TokPound, "", line, column);
  return true;
}

bool lexOne(LexState &s) {
  int line = s.line, column = s.column;
  char c = peekAt(s, 0);
  if (isIdentStart(c)) {
    std::string text;
    while (isIdentChar(peekAt(s, 0))) {
      text += peekAt(s, 0);
      advance(s);
    }
    // The '=' check keeps "x:=3" an identifier and an assignment. Unlike in lexPound, "at:put:"
    // becomes two keyword tokens.
    if (peekAt(s, 0) == ':' && peekAt(s, 1) != '=') {
      advance(s);
      push(s, TokKeyword, text + ":", line, column);
    } else {
      push(s, TokIdentifier, text, line, column);
    }
    return true;
  }
  if (isDigit(c)) return lexNumber(s, line, column);
  if (c == '\'') {
    std::string text;
    if (!readString(s, text)) return false;
    push(s, TokString, text, line, column);
    return true;
  }
  if (c == '#') return lexPound(s, line, column);
  // Has to come before the operator run, which would also take the dashes. Four or more give the
  // same "----" token; three are an operator.
  if (c == '-' && peekAt(s, 1) == '-' && peekAt(s, 2) == '-' && peekAt(s, 3) == '-') {
    while (peekAt(s, 0) == '-') advance(s);
    push(s, TokSeparator, "----", line, column);
    return true;
  }
  if (ikIsOperatorChar(c)) {
    // A run of operator characters is one binary selector, as in SOM:
    // "x--1" sends -- and "x+-1" sends +-; a negative number follows an
    // operator only after a space ("x - -1").
    std::string text;
    while (ikIsOperatorChar(peekAt(s, 0))) {
      text += peekAt(s, 0);
      advance(s);
    }
    push(s, TokOperator, text, line, column);
    return true;
  }
  switch (c) {
  case ':':
    advance(s);
    if (peekAt(s, 0) == '=') {
      advance(s);
      push(s, TokAssign, ":=", line, column);
    } else {
      push(s, TokColon, ":", line, column);
    }
    return true;
  case '^': advance(s); push(s, TokReturn, "^", line, column); return true;
  case '.': advance(s); push(s, TokPeriod, ".", line, column); return true;
  case '(': advance(s); push(s, TokLeftParen, "(", line, column); return true;
  case ')': advance(s); push(s, TokRightParen, ")", line, column); return true;
  case '[': advance(s); push(s, TokLeftBracket, "[", line, column); return true;
  case ']': advance(s); push(s, TokRightBracket, "]", line, column); return true;
  default:
    return fail(s, std::string("unexpected character '") + c + "'", line, column);
  }
}

} // namespace

IkLexResult ikLex(const std::string &text) {
  LexState s{text, 0, 1, 1, {}};
  for (;;) {
    if (!skipBlanks(s)) break;
    if (s.pos >= s.text.size()) {
      push(s, TokEnd, "", s.line, s.column);
      break;
    }
    if (!lexOne(s)) break;
  }
  return s.result;
}
