// Parser of class files: Name = Super ( | fields | methods ---- | classFields | classMethods ).
#include "ikParse.h"

#include <cstdlib>

// Builds a string that is equal for two literals just when kind and contents are equal. The kind
// comes first, and each variable part carries its length, so the array ('a' 'b') cannot run
// together into the key of ('ab'). The integer -300 gives the kind, "-2:" and the bytes 2C 01.
// Keys can hold zero bytes, so they must be kept as std::string and not as C strings.
std::string ikLiteralKey(const IkLiteral &lit) {
  std::string key(1, (char)lit.kind);
  auto counted = [&](size_t n) { key += std::to_string(n) + ":"; };
  switch (lit.kind) {
  case LitInteger:
    key += lit.negative ? '-' : '+';
    counted(lit.magnitude.size());
    key.append(lit.magnitude.begin(), lit.magnitude.end());
    break;
  // Raw bytes keep every bit of the number, so 0.0 and -0.0 get different keys.
  case LitDouble: key.append((const char *)&lit.number, sizeof lit.number); break;
  case LitString:
  case LitSymbol:
    counted(lit.text.size());
    key += lit.text;
    break;
  case LitArray:
    counted(lit.elements.size());
    for (const IkLiteral &e : lit.elements) key += ikLiteralKey(e);
    break;
  default: break;
  }
  return key;
}

// Answers false, with value untouched, for a literal that is no integer or does not fit in 64
// signed bits. The size test counts bytes, so it relies on magnitudes having no zero bytes at the
// top, which is how decimalMagnitude and ikIntegerLiteral build them.
bool ikLiteralInt64(const IkLiteral &lit, int64_t &value) {
  if (lit.kind != LitInteger || lit.magnitude.size() > 8) return false;
  uint64_t m = 0;
  // The magnitude is little-endian, so the loop starts from the last byte: 2C 01 becomes 1, then 1
  // * 256 + 44 = 300.
  for (size_t i = lit.magnitude.size(); i-- > 0;) m = (m << 8) | lit.magnitude[i];
  if (lit.negative) {
    // The negative side reaches one further than the positive: a magnitude of exactly 2^63 is the
    // smallest int64_t. Negating in unsigned arithmetic avoids overflow for it.
    if (m > (uint64_t)1 << 63) return false;
    value = (int64_t)(0 - m);
  } else {
    if (m > (uint64_t)INT64_MAX) return false;
    value = (int64_t)m;
  }
  return true;
}

IkLiteral ikIntegerLiteral(int64_t value) {
  IkLiteral lit;
  lit.kind = LitInteger;
  lit.negative = value < 0;
  // Negated as unsigned, because the smallest int64_t has no positive counterpart. Zero leaves the
  // magnitude empty and the sign positive, the same form that parsing "0" gives, so both have the
  // same ikLiteralKey.
  uint64_t m = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
  while (m) {
    lit.magnitude.push_back((uint8_t)m);
    m >>= 8;
  }
  return lit;
}

// A chain of sends is taken apart receiver by receiver, not by recursion.
IkNode::~IkNode() {
  // Each step detaches the next receiver before the current node is deleted, so that node's own
  // destructor finds nothing to follow and the stack stays flat on a chain of any length.
  // Arguments and statements are still freed by recursion, which the height limit in measured
  // bounds.
  std::unique_ptr<IkNode> r = std::move(receiver);
  while (r) r = std::move(r->receiver);
}

namespace {

// Holds the tokens by reference, so they must outlive the parser. The list must have at least one
// token and must not change while parsing: many functions keep references to tokens across calls
// of next.
struct Parser {
  const std::vector<IkToken> &tokens;
  std::string file;
  size_t pos = 0;
  bool failed = false;
  std::string error;
  int nesting = 0;   // expressions and literal arrays being parsed, one inside the other
};

// Past the end this answers the last token again, so looking ahead needs no bounds test.
const IkToken &peek(Parser &p, size_t ahead = 0) {
  size_t i = p.pos + ahead;
  return i < p.tokens.size() ? p.tokens[i] : p.tokens.back();
}

// Stays on the last token once there. A loop that calls next must therefore stop on some token
// kind, since running out of tokens never ends it.
const IkToken &next(Parser &p) {
  const IkToken &t = peek(p);
  if (p.pos < p.tokens.size() - 1) p.pos++;
  return t;
}

// Keeps the first error only; later calls made while the callers back out do not replace it.
// Answers false so that a bool function can fail and return in one statement, while node builders
// call it and then return nullptr.
bool fail(Parser &p, int line, int column, const std::string &message) {
  if (!p.failed) {
    p.failed = true;
    p.error = p.file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message;
  }
  return false;
}

bool fail(Parser &p, const IkToken &at, const std::string &message) { return fail(p, at.line, at.column, message); }

const std::string tooDeep = "nested more than " + std::to_string(IkMaxNesting) + " deep";

// One more level of nesting while it lives; `ok` is false past the limit.
struct Nesting {
  Parser &p;
  bool ok;
  // The count goes up even when the limit is passed, and the destructor takes it down in either
  // case, so it stays balanced on error paths. fail runs only past the limit and supplies the
  // false for ok.
  Nesting(Parser &parser, const IkToken &at) : p(parser), ok(++p.nesting <= IkMaxNesting || fail(p, at, tooDeep)) {}
  ~Nesting() { p.nesting--; }
};

// Compares the whole token, and the lexer joins neighbouring operator characters. "||" is thus one
// token that never matches "|", which is why the callers test for both.
bool isOperator(const IkToken &t, const char *text) { return t.kind == TokOperator && t.text == text; }

// Consumes the token only when it matches; on failure the position stays at the token the error
// names.
bool expect(Parser &p, IkTokenKind kind, const char *what) {
  if (peek(p).kind != kind) return fail(p, peek(p), std::string("expected ") + what);
  next(p);
  return true;
}

// Decimal digits to a little-endian magnitude.
std::vector<uint8_t> decimalMagnitude(const std::string &digits) {
  // Each digit multiplies the number so far by ten and adds itself, carrying from byte to byte.
  // For "300" the bytes go 03, then 1E, then 2C with carry 1, which is pushed to give 2C 01.
  // Leading zeros push nothing, so "0" gives an empty magnitude.
  std::vector<uint8_t> m;
  for (char c : digits) {
    unsigned carry = (unsigned)(c - '0');
    for (auto &byte : m) {
      unsigned v = byte * 10u + carry;
      byte = (uint8_t)v;
      carry = v >> 8;
    }
    while (carry) {
      m.push_back((uint8_t)carry);
      carry >>= 8;
    }
  }
  return m;
}

// The caller must already have seen a number token and consumed any minus sign, as the kind is not
// checked: whatever is not TokInteger is read as a double.
bool numberLiteral(Parser &p, bool negative, IkLiteral &lit) {
  const IkToken &t = next(p);
  if (t.kind == TokInteger) {
    lit.kind = LitInteger;
    lit.magnitude = decimalMagnitude(t.text);
    // Zero is never marked negative, so -0 and 0 are the same literal. A double keeps the sign of
    // -0.0.
    lit.negative = negative && !lit.magnitude.empty();
  } else {
    lit.kind = LitDouble;
    lit.number = std::strtod(t.text.c_str(), nullptr);
    if (negative) lit.number = -lit.number;
  }
  return true;
}

bool isNumber(const IkToken &t) { return t.kind == TokInteger || t.kind == TokDouble; }

// A '-' directly followed by a number is a negative number literal.
bool atNegativeNumber(Parser &p) {
  const IkToken &m = peek(p), &n = peek(p, 1);
  // Only a minus that touches the number counts, and only where an operand or array element may
  // start. In "3 -4" binaryExpression has already taken the minus as an operator, so that is a
  // send of - with 4; in "3 - -4" the second minus belongs to the literal.
  return isOperator(m, "-") && isNumber(n) && n.line == m.line && n.column == m.column + 1;
}

bool arrayLiteral(Parser &p, IkLiteral &lit);

// One element of a literal array.
bool arrayElement(Parser &p, IkLiteral &lit) {
  // Answers one element and leaves the position after it. externalSpec also uses it to read C
  // types, so a bare word such as int32 arrives there as a symbol.
  const IkToken &t = peek(p);
  switch (t.kind) {
  case TokInteger:
  case TokDouble: return numberLiteral(p, false, lit);
  case TokString: lit.kind = LitString; lit.text = next(p).text; return true;
  case TokSymbol: lit.kind = LitSymbol; lit.text = next(p).text; return true;
  case TokArrayStart:
  // Inside an array a plain "(" opens a nested array just as "#(" does.
  case TokLeftParen: next(p); return arrayLiteral(p, lit);
  case TokIdentifier:
    next(p);
    // Only the bare words become these constants; the symbol #nil comes in as TokSymbol and stays
    // a symbol.
    if (t.text == "nil") lit.kind = LitNil;
    else if (t.text == "true") lit.kind = LitTrue;
    else if (t.text == "false") lit.kind = LitFalse;
    else {
      lit.kind = LitSymbol;
      lit.text = t.text;
    }
    return true;
  case TokKeyword: {
    // Keywords written together (at:put:) are one symbol.
    lit.kind = LitSymbol;
    // Joins a keyword only if it starts exactly where the last one ended. With at: in column 5,
    // put: must be in column 8; in "at: put:" the gap makes two elements.
    const IkToken *last = &next(p);
    lit.text = last->text;
    while (peek(p).kind == TokKeyword && peek(p).line == last->line &&
           peek(p).column == last->column + (int)last->text.size()) {
      last = &next(p);
      lit.text += last->text;
    }
    return true;
  }
  case TokOperator:
    if (atNegativeNumber(p)) {
      next(p);
      return numberLiteral(p, true, lit);
    }
    lit.kind = LitSymbol;
    lit.text = next(p).text;
    return true;
  default:
    return fail(p, t, "unexpected token in literal array");
  }
}

// After "#(" or a nested "(": elements up to ")".
bool arrayLiteral(Parser &p, IkLiteral &lit) {
  // Nested arrays recurse through arrayElement, so they draw on the same nesting count as
  // expressions.
  Nesting level(p, peek(p));
  if (!level.ok) return false;
  lit.kind = LitArray;
  while (peek(p).kind != TokRightParen) {
    // Gives a clearer message than the general one arrayElement would produce at the end of the
    // text.
    if (peek(p).kind == TokEnd || peek(p).kind == TokError) return fail(p, peek(p), "unterminated literal array");
    IkLiteral element;
    if (!arrayElement(p, element)) return false;
    lit.elements.push_back(std::move(element));
  }
  next(p);
  return true;
}

std::unique_ptr<IkNode> newNode(IkNodeKind kind, const IkToken &at) {
  auto n = std::make_unique<IkNode>();
  n->kind = kind;
  n->line = at.line;
  n->column = at.column;
  return n;
}

// A node with all its children: its height, refused past the limit.  A
// receiver that is itself a send continues a chain, which the compiler
// walks without recursing.
std::unique_ptr<IkNode> measured(Parser &p, std::unique_ptr<IkNode> n) {
  // Raises the node's height to the child's height plus step. The children must be attached before
  // measured is called, or they are not counted.
  auto over = [&](const std::unique_ptr<IkNode> &child, int step) {
    if (child && child->height + step > n->height) n->height = child->height + step;
  };
  // A receiver that is a send adds no step: in "a foo bar baz" bar and baz are as high as foo, so
  // a long chain is not refused. Arguments and statements each add one, because walking them
  // recurses.
  over(n->receiver, n->receiver && n->receiver->kind == NodeSend ? 0 : 1);
  for (auto &a : n->args) over(a, 1);
  for (auto &s : n->body) over(s, 1);
  // Nesting limits how deep the parser itself recurses; this limits the depth of the finished tree
  // for the code that walks it. On refusal the node is freed and the caller gets nullptr with the
  // error already recorded.
  if (n->height <= IkMaxNesting) return n;
  fail(p, n->line, n->column, tooDeep);
  return nullptr;
}

std::unique_ptr<IkNode> expression(Parser &p);
bool statements(Parser &p, std::vector<std::unique_ptr<IkNode>> &out, IkTokenKind closer);

// | a b c |  (also the empty "||"), with the names' positions when asked.
bool temporaries(Parser &p, std::vector<std::string> &names, std::vector<IkPosition> *positions = nullptr) {
  if (isOperator(peek(p), "||")) {
    next(p);
    return true;
  }
  // Temporaries are optional: without an opening bar this succeeds and consumes nothing.
  if (!isOperator(peek(p), "|")) return true;
  next(p);
  while (peek(p).kind == TokIdentifier) {
    const IkToken &t = next(p);
    names.push_back(t.text);
    if (positions) positions->push_back({t.line, t.column});
  }
  if (!isOperator(peek(p), "|")) return fail(p, peek(p), "expected '|' after temporaries");
  next(p);
  return true;
}

// Called with the "[" still current. statements stops in front of the "]", so the last next here
// consumes it.
std::unique_ptr<IkNode> block(Parser &p) {
  auto n = newNode(NodeBlock, next(p));
  if (peek(p).kind == TokColon) {
    while (peek(p).kind == TokColon) {
      next(p);
      if (peek(p).kind != TokIdentifier) {
        fail(p, peek(p), "expected a block argument name");
        return nullptr;
      }
      n->params.push_back(next(p).text);
    }
    // Written without a space, the two bars arrive as one token, which has to be split between
    // arguments and temporaries here. The next branch handles a single bar; a "]" right after the
    // arguments, as in "[:a]", needs no bar at all.
    if (isOperator(peek(p), "||")) {
      // "[:a || t | ...]": the arguments end and the temporaries begin.
      next(p);
      while (peek(p).kind == TokIdentifier) n->temps.push_back(next(p).text);
      if (!isOperator(peek(p), "|")) {
        fail(p, peek(p), "expected '|' after temporaries");
        return nullptr;
      }
      next(p);
    } else if (isOperator(peek(p), "|")) {
      next(p);
    } else if (peek(p).kind != TokRightBracket) {
      fail(p, peek(p), "expected '|' after block arguments");
      return nullptr;
    }
  }
  // Reads temporaries that follow a separate bar, as in "[:a | | t | t]", and those of a block
  // without arguments.
  if (!temporaries(p, n->temps)) return nullptr;
  if (!statements(p, n->body, TokRightBracket)) return nullptr;
  next(p);
  return measured(p, std::move(n));
}

std::unique_ptr<IkNode> primary(Parser &p) {
  const IkToken &t = peek(p);
  switch (t.kind) {
  case TokIdentifier: {
    next(p);
    auto n = newNode(NodeVariable, t);
    // These three become literals and not variables. Other names, self and super among them, stay
    // plain variable nodes for later stages to resolve.
    if (t.text == "nil" || t.text == "true" || t.text == "false") {
      n->kind = NodeLiteral;
      n->literal.kind = t.text == "nil" ? LitNil : t.text == "true" ? LitTrue : LitFalse;
    } else {
      n->name = t.text;
    }
    return n;
  }
  case TokInteger:
  case TokDouble: {
    auto n = newNode(NodeLiteral, t);
    numberLiteral(p, false, n->literal);
    return n;
  }
  case TokString: {
    auto n = newNode(NodeLiteral, t);
    n->literal.kind = LitString;
    n->literal.text = next(p).text;
    return n;
  }
  case TokSymbol: {
    auto n = newNode(NodeLiteral, t);
    n->literal.kind = LitSymbol;
    n->literal.text = next(p).text;
    return n;
  }
  case TokArrayStart: {
    auto n = newNode(NodeLiteral, t);
    next(p);
    if (!arrayLiteral(p, n->literal)) return nullptr;
    return n;
  }
  case TokLeftBracket: return block(p);
  // Parentheses leave no node behind: the inner expression is returned as it is, with its own
  // position. "(a foo) bar" therefore builds the same chain as "a foo bar".
  case TokLeftParen: {
    next(p);
    auto n = expression(p);
    if (!n) return nullptr;
    if (!expect(p, TokRightParen, "')'")) return nullptr;
    return n;
  }
  case TokOperator:
    if (atNegativeNumber(p)) {
      // Made before the minus is consumed, so the literal's position is that of the sign.
      auto n = newNode(NodeLiteral, t);
      next(p);
      numberLiteral(p, true, n->literal);
      return n;
    }
    [[fallthrough]];
  default:
    fail(p, t, t.kind == TokEnd ? "unexpected end of file" : "expected an expression");
    return nullptr;
  }
}

// The node takes its position from the selector, not the receiver, so an error about a send points
// at the message. It is not measured yet, as callers may still add arguments.
std::unique_ptr<IkNode> send(std::unique_ptr<IkNode> receiver, const IkToken &at, const std::string &selector) {
  auto n = newNode(NodeSend, at);
  n->receiver = std::move(receiver);
  n->selector = selector;
  return n;
}

std::unique_ptr<IkNode> unaryExpression(Parser &p) {
  auto n = primary(p);
  // Each further identifier wraps the tree so far as its receiver: "a foo bar" becomes bar sent to
  // the result of foo. A nullptr from measured ends the loop and is passed on.
  while (n && peek(p).kind == TokIdentifier) {
    const IkToken &t = next(p);
    n = measured(p, send(std::move(n), t, t.text));
  }
  return n;
}

// Operators have no precedence and group from the left: "2 + 3 * 4" is (2 + 3) * 4. Each argument
// is a unary expression, so unary sends bind tighter.
std::unique_ptr<IkNode> binaryExpression(Parser &p) {
  auto n = unaryExpression(p);
  while (n && peek(p).kind == TokOperator) {
    const IkToken &t = next(p);
    auto arg = unaryExpression(p);
    if (!arg) return nullptr;
    n = send(std::move(n), t, t.text);
    n->args.push_back(std::move(arg));
    n = measured(p, std::move(n));
  }
  return n;
}

std::unique_ptr<IkNode> keywordExpression(Parser &p) {
  auto n = binaryExpression(p);
  if (!n || peek(p).kind != TokKeyword) return n;
  const IkToken &first = peek(p);
  std::string selector;
  std::vector<std::unique_ptr<IkNode>> args;
  // All keywords at this level form one send: "d at: 1 put: 2 + 3" sends at:put: with the
  // arguments 1 and 2 + 3. An argument that is itself a keyword send needs parentheses. The node
  // is placed at the first keyword.
  while (peek(p).kind == TokKeyword) {
    selector += next(p).text;
    auto arg = binaryExpression(p);
    if (!arg) return nullptr;
    args.push_back(std::move(arg));
  }
  n = send(std::move(n), first, selector);
  n->args = std::move(args);
  return measured(p, std::move(n));
}

std::unique_ptr<IkNode> expression(Parser &p) {
  // Parentheses, blocks and chained assignments all come back through here, so this one counter
  // bounds the parser's recursion.
  Nesting level(p, peek(p));
  if (!level.ok) return nullptr;
  // Needs two tokens to tell an assignment from a variable. The value is parsed by expression
  // again, so "a := b := 3" assigns b first and then a.
  if (peek(p).kind == TokIdentifier && peek(p, 1).kind == TokAssign) {
    const IkToken &t = next(p);
    next(p);
    auto n = newNode(NodeAssign, t);
    n->name = t.text;
    auto value = expression(p);
    if (!value) return nullptr;
    n->args.push_back(std::move(value));
    return measured(p, std::move(n));
  }
  return keywordExpression(p);
}

// Statements separated by periods, up to (not consuming) the closer; a
// return ends the sequence.
bool statements(Parser &p, std::vector<std::unique_ptr<IkNode>> &out, IkTokenKind closer) {
  for (;;) {
    // Testing for the closer first accepts an empty body and a period after the last statement.
    // Two periods in a row fail, because the second cannot start an expression.
    if (peek(p).kind == closer) return true;
    if (peek(p).kind == TokReturn) {
      auto n = newNode(NodeReturn, next(p));
      auto value = expression(p);
      if (!value) return false;
      n->args.push_back(std::move(value));
      n = measured(p, std::move(n));
      if (!n) return false;
      out.push_back(std::move(n));
      // One period may follow the returned expression, but then the closer must come.
      if (peek(p).kind == TokPeriod) next(p);
      if (peek(p).kind != closer) return fail(p, peek(p), "statement after a return");
      return true;
    }
    auto n = expression(p);
    if (!n) return false;
    out.push_back(std::move(n));
    if (peek(p).kind == TokPeriod) {
      next(p);
      continue;
    }
    if (peek(p).kind != closer) return fail(p, peek(p), closer == TokRightBracket ? "expected '.' or ']'" : "expected '.' or ')'");
    return true;
  }
}

bool externalSpec(Parser &p, IkMethodDef &m);

// "[error: name] >" after a primitive's number or a C primitive's library.
bool primitiveTail(Parser &p, IkMethodDef &m) {
  // The name is only stored here; declaring the temporary is left to the users of primitiveError.
  if (peek(p).kind == TokKeyword && peek(p).text == "error:") {
    next(p);
    if (peek(p).kind != TokIdentifier) return fail(p, peek(p), "expected the name of the error temporary");
    m.primitiveError = next(p).text;
  }
  if (!isOperator(peek(p), ">")) return fail(p, peek(p), "expected '>' after the primitive");
  next(p);
  return true;
}

// <primitive: N> or <primitive: N error: name>
bool primitiveSpec(Parser &p, IkMethodDef &m) {
  // Succeeds without consuming anything when no declaration starts here, so method can try it at
  // two places. A negative m.primitive means none has been read yet.
  if (isOperator(peek(p), "<") && peek(p, 1).kind == TokKeyword &&
      (peek(p, 1).text == "cCall:" || peek(p, 1).text == "comCall:" || peek(p, 1).text == "userPrimitive:" ||
       peek(p, 1).text == "oopPrimitive:")) {
    if (m.primitive >= 0) return fail(p, peek(p), "second primitive declaration");
    return externalSpec(p, m);
  }
  if (!(isOperator(peek(p), "<") && peek(p, 1).kind == TokKeyword && peek(p, 1).text == "primitive:")) return true;
  if (m.primitive >= 0) return fail(p, peek(p), "second primitive declaration");
  next(p);
  next(p);
  const IkToken &number = peek(p);
  // The length test comes first so that atoi sees at most five digits and cannot overflow. It also
  // refuses longer spellings with leading zeros, such as 000001.
  if (number.kind != TokInteger || number.text.size() > 5 || std::atoi(number.text.c_str()) > 65535)
    return fail(p, number, "expected a primitive number from 0 to 65535");
  m.primitive = std::atoi(next(p).text.c_str());
  return primitiveTail(p, m);
}

// The C type names of external calls and their codes.
const struct {
  const char *name;
  uint8_t code;
} cTypeNames[] = {
    {"int8", 0},   {"uint8", 1},    {"int16", 2},   {"uint16", 3},  {"int32", 4},    {"uint32", 5},
    {"long", 6},   {"ulong", 7},    {"float", 8},   {"double", 9},  {"pointer16", 11}, {"pointer", 12},
    {"string", 13}, {"oop", 15},    {"struct", 17}, {"void", 18},   {"bytes", 19},   {"int64", 24},
    {"uint64", 25}, {"bool8", 26},  {"bool16", 27}, {"bool32", 28}, {"bool64", 30},  {"status", 31},
    {"errno", 32}, {"lastError", 33},
};

// Some codes tested here have no name in the table; they can still arrive as raw numbers through
// cTypes.
bool isPointerCode(uint8_t c) { return c == 11 || c == 12 || c == 13 || c == 16 || (c >= 19 && c <= 22); }

// Type names from a literal: a name, a raw code, or "struct" and its size.
// Adds the codes to types; a structure's size goes to sizes.
bool cTypes(Parser &p, const IkToken &at, const std::vector<IkLiteral> &items, std::vector<uint8_t> &types,
            std::vector<int> &sizes) {
  for (size_t i = 0; i < items.size(); i++) {
    const IkLiteral &t = items[i];
    int64_t v;
    // A raw code from 0 to 40 is taken as it stands, and a 0 is added to sizes so that both lists
    // stay in step.
    if (t.kind == LitInteger && ikLiteralInt64(t, v) && v >= 0 && v <= 40) {
      types.push_back((uint8_t)v);
      sizes.push_back(0);
      continue;
    }
    int code = -1;
    if (t.kind == LitSymbol)
      for (auto &n : cTypeNames)
        if (t.text == n.name) code = n.code;
    if (code < 0) return fail(p, at, "unknown C type " + (t.kind == LitSymbol ? t.text : std::string("in the list")));
    int size = 0;
    // struct consumes the following item as its size: #(struct 12 int32) adds the codes 17 and 4
    // to types and 12 and 0 to sizes. Without the extra i++ the 12 would be read again as a raw
    // type code.
    if (code == 17) {
      if (i + 1 >= items.size() || items[i + 1].kind != LitInteger || !ikLiteralInt64(items[i + 1], v) || v < 1 ||
          v > 65536)
        return fail(p, at, "struct needs its size in bytes");
      size = (int)v;
      i++;
    }
    types.push_back((uint8_t)code);
    sizes.push_back(size);
  }
  return true;
}

// 'f' in: 'library'
bool functionAndLibrary(Parser &p, IkExternalCall &e) {
  if (peek(p).kind != TokString) return fail(p, peek(p), "expected the function's name");
  e.function = next(p).text;
  if (!(peek(p).kind == TokKeyword && peek(p).text == "in:")) return fail(p, peek(p), "expected in:");
  next(p);
  if (peek(p).kind != TokString) return fail(p, peek(p), "expected the library's name");
  e.library = next(p).text;
  return true;
}

// <userPrimitive: 'f' in: 'library' [error: e]> (375) or <oopPrimitive: ...> (394):
// a C primitive of a library, found by name at the first call.
bool userPrimitiveSpec(Parser &p, IkMethodDef &m) {
  // Entered from externalSpec with "<" already consumed and the keyword current.
  auto e = std::make_shared<IkExternalCall>();
  e->userPrimitive = next(p).text == "userPrimitive:" ? 375 : 394;
  if (!functionAndLibrary(p, *e)) return false;
  m.external = e;
  m.primitive = e->userPrimitive;
  return primitiveTail(p, m);
}

// <cCall: 'f' in: 'library' returns: type takes: #(types) [flags: n] [error: e]>
// <comCall: slot returns: type takes: #(types) [flags: n] [error: e]>
bool externalSpec(Parser &p, IkMethodDef &m) {
  const IkToken &at = peek(p);
  // Read while "<" is still the current token, hence the look one ahead.
  bool com = peek(p, 1).text == "comCall:";
  next(p);
  if (peek(p).text == "userPrimitive:" || peek(p).text == "oopPrimitive:") return userPrimitiveSpec(p, m);
  next(p);
  auto e = std::make_shared<IkExternalCall>();
  e->com = com;
  IkLiteral value;
  if (com) {
    if (peek(p).kind != TokInteger) return fail(p, peek(p), "expected the vtable slot");
    e->slot = std::atoi(next(p).text.c_str());
  } else if (!functionAndLibrary(p, *e)) {
    return false;
  }
  if (!(peek(p).kind == TokKeyword && peek(p).text == "returns:")) return fail(p, peek(p), "expected returns:");
  next(p);
  std::vector<uint8_t> result;
  std::vector<int> resultSizes;
  // Accepts a bare type, a raw code or a list. A structure result must be a list, as in #(struct
  // 8), because its size is a second item; the test below still insists on one type in total.
  if (!arrayElement(p, value)) return false;
  if (!cTypes(p, at, value.kind == LitArray ? value.elements : std::vector<IkLiteral>{value}, result, resultSizes))
    return false;
  if (result.size() != 1) return fail(p, at, "one result type");
  if (!(peek(p).kind == TokKeyword && peek(p).text == "takes:")) return fail(p, peek(p), "expected takes:");
  next(p);
  IkLiteral list;
  if (!arrayElement(p, list)) return false;
  if (list.kind != LitArray) return fail(p, at, "takes: wants a literal array of types");
  std::vector<uint8_t> args;
  std::vector<int> sizes;
  if (!cTypes(p, at, list.elements, args, sizes)) return false;
  // Relies on method having filled m.params from the pattern before the declaration is parsed. A
  // structure and its size count as one argument.
  if (args.size() != m.params.size()) return fail(p, at, "the method's arguments and the C arguments differ in number");
  // Takes flags: and error: in either order; if one is repeated, the last wins.
  while (peek(p).kind == TokKeyword && (peek(p).text == "flags:" || peek(p).text == "error:")) {
    if (next(p).text == "flags:") {
      if (peek(p).kind != TokInteger) return fail(p, peek(p), "expected the flags");
      e->flags = std::atoi(next(p).text.c_str());
    } else {
      if (peek(p).kind != TokIdentifier) return fail(p, peek(p), "expected the name of the error temporary");
      m.primitiveError = next(p).text;
    }
  }
  if (!isOperator(peek(p), ">")) return fail(p, peek(p), "expected '>' after the call");
  next(p);
  // The layout is the result type first, then for comCall: a pointer code that the method's own
  // arguments do not supply, then the arguments in order.
  e->types = result;
  if (com) e->types.push_back(12);
  e->types.insert(e->types.end(), args.begin(), args.end());
  e->resultSize = resultSizes[0];
  e->pointerResult = isPointerCode(result[0]);
  // Rounds each structure up to a multiple of 4 and adds them up: 5 bytes count as (5 + 3) / 4 * 4
  // = 8. Types with size 0 add nothing.
  for (size_t i = 0; i < args.size(); i++) e->structBytes += (sizes[i] + 3) / 4 * 4;
  m.external = e;
  m.primitive = com ? 390 : 395;
  return true;
}

// The first token decides the form: an identifier is a unary pattern, an operator takes one
// argument, and keywords take one argument each, with their texts joined into the selector. In "=
// other = ( ... )" the first "=" is the selector and the second ends the pattern.
bool method(Parser &p, IkMethodDef &m) {
  const IkToken &start = peek(p);
  m.line = start.line;
  m.column = start.column;
  if (start.kind == TokIdentifier) {
    m.selector = next(p).text;
  } else if (start.kind == TokOperator) {
    m.selector = next(p).text;
    if (peek(p).kind != TokIdentifier) return fail(p, peek(p), "expected an argument name");
    m.params.push_back(next(p).text);
  } else if (start.kind == TokKeyword) {
    while (peek(p).kind == TokKeyword) {
      m.selector += next(p).text;
      if (peek(p).kind != TokIdentifier) return fail(p, peek(p), "expected an argument name");
      m.params.push_back(next(p).text);
    }
  } else {
    return fail(p, start, "expected a method pattern");
  }
  if (!isOperator(peek(p), "=")) return fail(p, peek(p), "expected '=' after the method pattern");
  next(p);
  // The bare word primitive stands in place of the whole body, so there are no parentheses,
  // temporaries or statements to read.
  if (peek(p).kind == TokIdentifier && peek(p).text == "primitive") {
    next(p);
    m.declaredPrimitive = true;
    return true;
  }
  if (!expect(p, TokLeftParen, "'(' or 'primitive'")) return false;
  // The declaration may stand before or after the temporaries, so it is tried on both sides of
  // them. One on each side is refused as a second declaration.
  if (!primitiveSpec(p, m)) return false;
  if (!temporaries(p, m.temps)) return false;
  if (!primitiveSpec(p, m)) return false;
  if (!statements(p, m.body, TokRightParen)) return false;
  next(p);
  return true;
}

bool methods(Parser &p, std::vector<IkMethodDef> &out) {
  // Stops in front of ")" or the separator and leaves it for classDef, which decides whether it is
  // allowed there.
  while (peek(p).kind != TokRightParen && peek(p).kind != TokSeparator) {
    if (peek(p).kind == TokEnd) return fail(p, peek(p), "unexpected end of file in class body");
    IkMethodDef m;
    if (!method(p, m)) return false;
    out.push_back(std::move(m));
  }
  return true;
}

// Field declarations, unless the "|" starts a method named "|"; "||" here
// is always a method named "||".
bool fields(Parser &p, std::vector<std::string> &names, std::vector<IkPosition> &positions) {
  if (!isOperator(peek(p), "|")) return true;
  // Looks past the names without consuming them: "| a b |" declares fields, while in "| x = ( ...
  // )" the token after x is "=", so the bar is a method's selector and is left for methods. The
  // scan ends at the last token at the latest, since peek repeats it.
  size_t i = 1;
  while (peek(p, i).kind == TokIdentifier) i++;
  if (!isOperator(peek(p, i), "|")) return true;
  return temporaries(p, names, &positions);
}

bool classDef(Parser &p, IkClassDef &c) {
  const IkToken &name = peek(p);
  if (name.kind != TokIdentifier) return fail(p, name, "expected a class name");
  c.name = next(p).text;
  c.line = name.line;
  c.column = name.column;
  if (!isOperator(peek(p), "=")) return fail(p, peek(p), "expected '=' after the class name");
  next(p);
  // The default applies when "(" follows the "=" directly. Any identifier is accepted as the
  // superclass name; whether such a class exists is not checked here.
  c.superName = "Object";
  if (peek(p).kind == TokIdentifier) c.superName = next(p).text;
  if (!expect(p, TokLeftParen, "'('")) return false;
  if (!fields(p, c.fields, c.fieldPositions)) return false;
  if (!methods(p, c.methods)) return false;
  if (peek(p).kind == TokSeparator) {
    next(p);
    if (!fields(p, c.classFields, c.classFieldPositions)) return false;
    if (!methods(p, c.classMethods)) return false;
    // The class-side methods stop at a separator too, so a second one is caught here with its own
    // message.
    if (peek(p).kind == TokSeparator) return fail(p, peek(p), "second class-side separator");
  }
  if (!expect(p, TokRightParen, "')' at the end of the class")) return false;
  // One file holds one class, so only the end of the text may follow the closing parenthesis.
  if (peek(p).kind != TokEnd) return fail(p, peek(p), "text after the end of the class");
  return true;
}

} // namespace

IkParseResult ikParseClass(const std::string &text, const std::string &fileName) {
  IkParseResult r;
  IkLexResult lexed = ikLex(text);
  // A lexical error ends the work before any parsing and is reported in the same file:line:column
  // form that fail uses.
  if (!lexed.error.empty()) {
    r.error = fileName + ":" + std::to_string(lexed.errorLine) + ":" + std::to_string(lexed.errorColumn) + ": " + lexed.error;
    return r;
  }
  // The parser refers to lexed.tokens, which lives only until this function returns; the class
  // definition keeps its own copies of the texts, so the result does not depend on the tokens.
  Parser p{lexed.tokens, fileName, 0, false, {}};
  r.cls.file = fileName;
  r.ok = classDef(p, r.cls);
  // On failure r.cls holds whatever was read before the error, so callers must look at ok first.
  if (!r.ok) r.error = p.error;
  return r;
}
