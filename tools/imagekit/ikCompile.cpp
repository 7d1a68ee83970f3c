// Compiler of methods.
//
// Choices made where the bytecode set leaves them open:
// - Method headers are byte objects.  The short form (flags byte: temps in
//   bits 0-1, arguments in bits 2-3, bit 5 block) is used when arguments and
//   temporaries are both 3 or fewer and arguments + temporaries + deepest
//   operand stack fit 12 slots; otherwise the extended form (0x80 | block
//   bit, arguments, temporaries, frame size) with the frame size written
//   only when it exceeds 12 (0 leaves the frame to the translator).  The
//   large-frame, unwind and handle bits stay clear.  A primitive's error
//   object counts as one operand-stack slot.
// - Temporaries: arguments, then (blocks) the copied values, then the
//   indirection vectors (the activation's, then those of inlined blocks in
//   loops), then the declared and inlined-block temporaries that live in
//   the frame.  The error temporary
//   of a primitive is stored by its frame index (arguments included).
// - Blocks run with the closure as receiver, so everything of the outer
//   activation arrives as copied values: the outer self, read-only outer
//   variables and the outer indirection vectors, in the order of their
//   first use.  A block with N copied values starts with 203 N and stores
//   them into its temporaries.
// - A variable that a block captures lives in its activation's indirection
//   vector when it is written inside a block, written after the first
//   capture, or written inside an inlined loop (begun after its
//   declaration) that also captures it.
// - Fields are reached by instVarAt: / instVarAt:put: sends from blocks and
//   from methods of context classes.
// - Integers: 73-75, 216, 249, else a literal constant.  Sends: special
//   selectors by 160-191, x + 1 by 200, unary sends to self by 152-159,
//   others by 112-159, 241 or 252.  All sends are of kind 0.  super read
//   as a value (not a receiver) is self.
// - Inlined: ifTrue:, ifFalse:, ifTrue:ifFalse:, ifFalse:ifTrue:, and:, or:
//   (literal blocks of no arguments), whileTrue:, whileFalse: (literal
//   receiver and argument blocks) and to:do: (a literal one-argument block);
//   to:do: answers its receiver.  Inside an inlined loop every pass has
//   variables of its own: the temporaries of inlined blocks start each pass
//   as nil (those shared with blocks in a new vector of the pass), and a
//   to:do: variable that a block captures is copied from a hidden counter.
// - A non-local return (222) is followed by 101: it runs only when the
//   home has returned, and the block answers the cannot-return handler's
//   answer.
#include "ikCompile.h"

#include <map>

#include "ikBytecode.h"

const IkSpecialSelector ikSpecialSelectors[32] = {
    {"+", 1},       {"-", 1},         {"<", 1},           {">", 1},      {"<=", 1},    {">=", 1},
    {"=", 1},       {"~=", 1},        {"*", 1},           {"/", 1},      {"%", 1},     {"//", 1},
    {"&", 1},       {"<<", 1},        {">>>", 1},         {"at:", 1},    {"at:put:", 2}, {"length", 0},
    {"size", 0},    {"~~", 1},        {"value:", 1},      {"value:with:", 2}, {"==", 1}, {"class", 0},
    {"isNil", 0},   {"value", 0},     {"notNil", 0},      {"new", 0},    {"new:", 1},  {"println", 0},
    {",", 1},       {"asString", 0},
};

bool ikIsReservedName(const std::string &name) {
  return name == "self" || name == "super" || name == "nil" || name == "true" || name == "false" ||
         name == "thisContext";
}

namespace {

struct Activation;
struct Vector;

struct Var {
  std::string name;
  Activation *owner = nullptr;
  bool isArg = false;
  bool errorTemp = false;
  bool writtenInBlock = false;
  std::vector<int> writes;     // positions of writes in the owner's own code
  std::vector<int> captures;   // positions of references from inner blocks
  int declared = 0;            // position of the declaration
  bool vector = false;
  const IkNode *pass = nullptr;   // the inlined block, run once per loop pass, that declares it
  Vector *vec = nullptr;       // its indirection vector
  int slot = -1;               // frame temporary
  int element = -1;            // index in the indirection vector
};

// An indirection vector: one per activation, and one per inlined block in a
// loop whose own temporaries need one (a new vector at every pass).
struct Vector {
  Activation *owner = nullptr;
  const IkNode *pass = nullptr;
  std::vector<Var *> vars;
  int slot = -1;
};

// What an activation copies in: self, a variable, or an outer vector.
struct CaptureKey {
  int kind;   // 0 self, 1 variable, 2 a Vector
  const void *what;
  bool operator<(const CaptureKey &o) const { return kind != o.kind ? kind < o.kind : what < o.what; }
};

struct Activation {
  Activation *parent = nullptr;
  const IkNode *block = nullptr;   // null for the method
  int level = 0;                   // 0 method, 1 a block in the method, ...
  bool needsOuter = false;         // has a non-local return, itself or inside
  std::vector<Var *> args;
  std::vector<Var *> locals;
  std::vector<std::pair<bool, const Var *>> captureRefs;   // (self?, var) in order of first use
  std::vector<CaptureKey> captures;
  std::map<CaptureKey, int> captureSlot;
  std::vector<std::pair<int, int>> loops;   // position spans of inlined loops
  std::vector<std::unique_ptr<Vector>> vectors;   // the activation's own first, when it has one
  Vector *own = nullptr;
  std::map<const IkNode *, Vector *> passVectors;
  int numSlots = 0;
};

enum RefKind { RefSelf, RefSuper, RefThisContext, RefVar, RefField, RefGlobal, RefUnknown };

struct Resolution {
  RefKind kind = RefUnknown;
  Var *var = nullptr;
  int field = -1;
};

enum InlineKind { InlineNone, InlineIfTrue, InlineIfFalse, InlineIfTrueIfFalse, InlineIfFalseIfTrue,
                  InlineAnd, InlineOr, InlineWhileTrue, InlineWhileFalse, InlineToDo };

struct Compiler {
  explicit Compiler(const IkMethodScope &s) : scope(s) {}
  const IkMethodScope &scope;
  std::vector<std::unique_ptr<Var>> vars;
  std::vector<std::unique_ptr<Activation>> activations;
  std::map<const IkNode *, Activation *> blockActivation;
  std::map<const IkNode *, Resolution> resolved;
  std::map<const IkNode *, Var *> toDoLimit;
  std::map<const IkNode *, Var *> toDoCounter;
  std::map<const IkNode *, std::vector<Var *>> inlinedTemps;   // declared in inlined blocks
  int position = 0;
  bool failed = false;
  std::string error;
};

bool fail(Compiler &c, int line, int column, const std::string &message) {
  if (!c.failed) {
    c.failed = true;
    c.error = c.scope.file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message;
  }
  return false;
}

bool isLiteralBlock(const IkNode *n, size_t params) {
  return n && n->kind == NodeBlock && n->params.size() == params;
}

InlineKind inlineKind(const IkNode *n) {
  if (n->kind != NodeSend || (n->receiver->kind == NodeVariable && n->receiver->name == "super")) return InlineNone;
  const std::string &s = n->selector;
  if (s == "ifTrue:" && isLiteralBlock(n->args[0].get(), 0)) return InlineIfTrue;
  if (s == "ifFalse:" && isLiteralBlock(n->args[0].get(), 0)) return InlineIfFalse;
  if ((s == "ifTrue:ifFalse:" || s == "ifFalse:ifTrue:") && isLiteralBlock(n->args[0].get(), 0) &&
      isLiteralBlock(n->args[1].get(), 0))
    return s == "ifTrue:ifFalse:" ? InlineIfTrueIfFalse : InlineIfFalseIfTrue;
  if (s == "and:" && isLiteralBlock(n->args[0].get(), 0)) return InlineAnd;
  if (s == "or:" && isLiteralBlock(n->args[0].get(), 0)) return InlineOr;
  if ((s == "whileTrue:" || s == "whileFalse:") && isLiteralBlock(n->receiver.get(), 0) &&
      isLiteralBlock(n->args[0].get(), 0))
    return s == "whileTrue:" ? InlineWhileTrue : InlineWhileFalse;
  if (s == "to:do:" && isLiteralBlock(n->args[1].get(), 1)) return InlineToDo;
  return InlineNone;
}

// ---------------------------------------------------------------------------
// Scope analysis.

struct Names {
  Names *parent;
  Activation *act;
  std::vector<Var *> vars;
  const IkNode *inlined = nullptr;   // the inlined block these names belong to
  int loops = 0;                     // inlined loops of the activation around them
};

Var *newVar(Compiler &c, Activation *owner, const std::string &name, bool isArg) {
  c.vars.push_back(std::make_unique<Var>());
  Var *v = c.vars.back().get();
  v->name = name;
  v->owner = owner;
  v->isArg = isArg;
  v->declared = c.position;
  (isArg ? owner->args : owner->locals).push_back(v);
  return v;
}

bool declare(Compiler &c, Names &names, const std::string &name, bool isArg, const IkNode *at, int line, int column) {
  if (ikIsReservedName(name))
    return fail(c, at ? at->line : line, at ? at->column : column, "'" + name + "' cannot be declared");
  // No frame holds a 256th variable; refusing it here keeps the search short.
  if (names.vars.size() >= 255) return fail(c, at ? at->line : line, at ? at->column : column, "method too large");
  for (Var *v : names.vars)
    if (v->name == name) return fail(c, at ? at->line : line, at ? at->column : column, "'" + name + "' declared twice");
  names.vars.push_back(newVar(c, names.act, name, isArg));
  if (names.loops && names.inlined) names.vars.back()->pass = names.inlined;
  return true;
}

int fieldIndex(const Compiler &c, const std::string &name) {
  for (size_t i = c.scope.fields.size(); i-- > 0;)
    if (c.scope.fields[i] == name) return (int)i;
  return -1;
}

void noteCaptureRef(Activation *a, bool self, const Var *v) {
  for (auto &r : a->captureRefs)
    if (r.first == self && r.second == v) return;
  a->captureRefs.push_back({self, v});
}

// The activations between `from` (inclusive) and the method copy self.
void useSelf(Activation *from) {
  for (Activation *a = from; a->parent; a = a->parent) noteCaptureRef(a, true, nullptr);
}

Resolution resolve(Compiler &c, Names *names, const std::string &name) {
  Resolution r;
  if (name == "self") r.kind = RefSelf;
  else if (name == "super") r.kind = RefSuper;
  else if (name == "thisContext") r.kind = RefThisContext;
  else {
    for (Names *n = names; n; n = n->parent)
      for (Var *v : n->vars)
        if (v->name == name) {
          r.kind = RefVar;
          r.var = v;
          return r;
        }
    int f = fieldIndex(c, name);
    if (f >= 0) {
      r.kind = RefField;
      r.field = f;
    } else if (c.scope.isGlobal && c.scope.isGlobal(name)) {
      r.kind = RefGlobal;
    } else {
      r.kind = RefUnknown;
    }
  }
  return r;
}

void analyze(Compiler &c, const IkNode *n, Names *names);

void analyzeBody(Compiler &c, const std::vector<std::unique_ptr<IkNode>> &body, Names *names) {
  for (auto &s : body) analyze(c, s.get(), names);
}

// An inlined block: its names belong to the enclosing activation.
void analyzeInlined(Compiler &c, const IkNode *block, Names *names, bool loop) {
  Names inner{names, names->act, {}, block, names->loops + (loop ? 1 : 0)};
  for (auto &p : block->params) declare(c, inner, p, false, block, 0, 0);
  for (auto &t : block->temps)
    if (declare(c, inner, t, false, block, 0, 0)) c.inlinedTemps[block].push_back(inner.vars.back());
  analyzeBody(c, block->body, &inner);
}

void noteReference(Compiler &c, Names *names, const IkNode *n, const Resolution &r, bool write) {
  Activation *here = names->act;
  if (r.kind == RefVar) {
    Var *v = r.var;
    if (v->owner == here) {
      if (write) v->writes.push_back(c.position);
    } else {
      if (write) v->writtenInBlock = true;
      v->captures.push_back(c.position);
      for (Activation *a = here; a != v->owner; a = a->parent) noteCaptureRef(a, false, v);
    }
  } else if (r.kind == RefSelf || r.kind == RefSuper || r.kind == RefUnknown ||
             (r.kind == RefField && (here->parent || c.scope.fieldsBySend))) {
    useSelf(here);
  }
  (void)n;
}

bool isSuperSend(const IkNode *n) { return n->receiver->kind == NodeVariable && n->receiver->name == "super"; }

// Whether a send's receiver is itself a send analyzed before its arguments.
bool chainsReceiver(const IkNode *n) {
  InlineKind k = inlineKind(n);
  return n->receiver->kind == NodeSend && k != InlineWhileTrue && k != InlineWhileFalse;
}

// The arguments of a send whose receiver has been analyzed.
void analyzeArguments(Compiler &c, const IkNode *n, Names *names) {
  InlineKind k = inlineKind(n);
  if (k == InlineNone) {
    for (auto &a : n->args) analyze(c, a.get(), names);
  } else if (k == InlineToDo) {
    analyze(c, n->args[0].get(), names);
    int start = c.position;
    const IkNode *block = n->args[1].get();
    Names inner{names, names->act, {}, block, names->loops + 1};
    declare(c, inner, block->params[0], false, block, 0, 0);
    if (c.failed) return;
    if (n->args[0]->kind != NodeLiteral) c.toDoLimit[n] = newVar(c, names->act, "", false);
    inner.vars[0]->writes.push_back(c.position);
    c.resolved[block] = Resolution{RefVar, inner.vars[0], -1};
    for (auto &t : block->temps)
      if (declare(c, inner, t, false, block, 0, 0)) c.inlinedTemps[block].push_back(inner.vars.back());
    analyzeBody(c, block->body, &inner);
    // A captured loop variable is a new variable in every iteration: the
    // loop counts in a hidden temporary and copies it at each start.
    if (!inner.vars[0]->captures.empty()) c.toDoCounter[n] = newVar(c, names->act, "", false);
    else inner.vars[0]->writes.push_back(++c.position);
    names->act->loops.push_back({start, ++c.position});
  } else {
    for (auto &a : n->args) analyzeInlined(c, a.get(), names, false);
  }
}

void analyze(Compiler &c, const IkNode *n, Names *names) {
  c.position++;
  switch (n->kind) {
  case NodeLiteral: return;
  case NodeVariable: {
    Resolution r = resolve(c, names, n->name);
    c.resolved[n] = r;
    noteReference(c, names, n, r, false);
    return;
  }
  case NodeAssign: {
    analyze(c, n->args[0].get(), names);
    Resolution r = resolve(c, names, n->name);
    if (r.kind != RefVar && r.kind != RefField) {
      fail(c, n->line, n->column, "cannot assign to '" + n->name + "'");
      return;
    }
    c.resolved[n] = r;
    c.position++;
    noteReference(c, names, n, r, true);
    return;
  }
  case NodeReturn:
    analyze(c, n->args[0].get(), names);
    if (names->act->parent)
      for (Activation *a = names->act; a->parent; a = a->parent) a->needsOuter = true;
    return;
  case NodeBlock: {
    c.activations.push_back(std::make_unique<Activation>());
    Activation *a = c.activations.back().get();
    a->parent = names->act;
    a->block = n;
    a->level = names->act->level + 1;
    c.blockActivation[n] = a;
    Names inner{names, a, {}};
    for (auto &p : n->params) declare(c, inner, p, true, n, 0, 0);
    for (auto &t : n->temps) declare(c, inner, t, false, n, 0, 0);
    analyzeBody(c, n->body, &inner);
    return;
  }
  case NodeSend: {
    // A chain of sends (a b c d) is walked down its receivers and back up,
    // so that its length costs no recursion.
    std::vector<const IkNode *> chain{n};
    while (chainsReceiver(chain.back())) {
      chain.push_back(chain.back()->receiver.get());
      c.position++;
    }
    const IkNode *bottom = chain.back();
    InlineKind k = inlineKind(bottom);
    if (isSuperSend(bottom)) {
      useSelf(names->act);
    } else if (k == InlineWhileTrue || k == InlineWhileFalse) {
      int start = c.position;
      analyzeInlined(c, bottom->receiver.get(), names, true);
      analyzeInlined(c, bottom->args[0].get(), names, true);
      names->act->loops.push_back({start, ++c.position});
      chain.pop_back();
    } else {
      analyze(c, bottom->receiver.get(), names);
    }
    for (size_t i = chain.size(); i-- > 0 && !c.failed;) analyzeArguments(c, chain[i], names);
    return;
  }
  }
}

bool needsVector(const Activation *owner, const Var *v) {
  if (v->captures.empty() || v->errorTemp) return false;
  if (v->writtenInBlock) return true;
  int firstCapture = v->captures[0];
  for (int w : v->writes) {
    if (w > firstCapture) return true;
    // A loop counts only when the variable outlives its iterations (a
    // temporary of an inlined loop body is a new variable each time).
    for (auto &span : owner->loops)
      if (span.first > v->declared && w >= span.first && w <= span.second)
        for (int cap : v->captures)
          if (cap >= span.first && cap <= span.second) return true;
  }
  return false;
}

// Vectors, capture lists and frame slots of every activation (outermost
// first, so that the method's decisions are known to its blocks).
void layOut(Compiler &c) {
  for (auto &up : c.activations) {
    Activation *a = up.get();
    auto place = [&](Var *v) {
      v->vector = needsVector(a, v);
      if (!v->vector) return;
      Vector *&vec = v->pass ? a->passVectors[v->pass] : a->own;
      if (!vec) {
        a->vectors.push_back(std::make_unique<Vector>());
        vec = a->vectors.back().get();
        vec->owner = a;
        vec->pass = v->pass;
      }
      v->vec = vec;
      v->element = (int)vec->vars.size();
      vec->vars.push_back(v);
    };
    for (Var *v : a->args) place(v);
    for (Var *v : a->locals) place(v);
    int slot = 0;
    for (Var *v : a->args) v->slot = slot++;
    for (auto &ref : a->captureRefs) {
      CaptureKey key = ref.first ? CaptureKey{0, nullptr}
                                 : ref.second->vector ? CaptureKey{2, ref.second->vec} : CaptureKey{1, ref.second};
      if (a->captureSlot.count(key)) continue;
      a->captures.push_back(key);
      a->captureSlot[key] = slot++;
    }
    if (a->own) a->own->slot = slot++;
    for (auto &vec : a->vectors)
      if (vec.get() != a->own) vec->slot = slot++;
    for (Var *v : a->locals)
      if (!v->vector) v->slot = slot++;
    a->numSlots = slot;
  }
}

// ---------------------------------------------------------------------------
// Code generation.

struct Gen {
  Compiler &c;
  Activation *act;
  IkEmitter e;
  IkCode *code;
  int loops = 0;   // inlined loops around the code being generated
  const IkNode *node = nullptr;   // the expression being generated: where a literal comes from
  std::map<std::string, int> literalKeys;   // literal key (not of blocks) -> index
};

// Literals of equal keys share one slot; every block is a literal of its own.
int literalIndex(Gen &g, IkLitRef ref) {
  std::string key;
  switch (ref.kind) {
  case RefValue: key = "v" + ikLiteralKey(ref.value); break;
  case RefBinding: key = "b" + ref.name; break;
  case RefClass: key = (ref.meta ? "m" : "c") + ref.name; break;
  case RefBlock: break;
  }
  if (!key.empty()) {
    auto known = g.literalKeys.find(key);
    if (known != g.literalKeys.end()) return known->second;
  }
  if (g.code->literals.size() >= (size_t)g.c.scope.maxLiterals) {
    fail(g.c, g.node ? g.node->line : 0, g.node ? g.node->column : 0,
         "more than " + std::to_string(g.c.scope.maxLiterals) + " literals");
    return 0;
  }
  int index = (int)g.code->literals.size();
  g.code->literals.push_back(std::move(ref));
  if (!key.empty()) g.literalKeys[key] = index;
  return index;
}

int symbolIndex(Gen &g, const std::string &name) {
  IkLitRef ref;
  ref.value.kind = LitSymbol;
  ref.value.text = name;
  return literalIndex(g, ref);
}

int specialIndex(const std::string &selector, int numArgs) {
  for (int i = 0; i < 32; i++)
    if (selector == ikSpecialSelectors[i].selector && numArgs == ikSpecialSelectors[i].numArgs) return i;
  return -1;
}

void emitSend(Gen &g, const std::string &selector, int numArgs) {
  // A restarted activation begins again with the answer of restart left
  // below its operands: its frame keeps a slot for it.
  if (selector == "restart" && numArgs == 0) g.e.reserved = 1;
  int special = specialIndex(selector, numArgs);
  if (special >= 0) ikEmitSpecialSend(g.e, special, numArgs);
  else ikEmitSend(g.e, symbolIndex(g, selector), numArgs);
}

void pushCapture(Gen &g, const CaptureKey &key) {
  Activation *a = g.act;
  if (key.kind == 0 && !a->parent) ikEmitPushSelf(g.e);
  else if (key.kind == 1 && ((const Var *)key.what)->owner == a) ikEmitPushTemp(g.e, ((const Var *)key.what)->slot);
  else if (key.kind == 2 && ((const Vector *)key.what)->owner == a) ikEmitPushTemp(g.e, ((const Vector *)key.what)->slot);
  else ikEmitPushTemp(g.e, a->captureSlot.at(key));
}

void pushSelf(Gen &g) { pushCapture(g, CaptureKey{0, nullptr}); }

int vectorTempFor(Gen &g, const Var *v) {
  if (v->owner == g.act) return v->vec->slot;
  return g.act->captureSlot.at(CaptureKey{2, v->vec});
}

bool fieldsBySend(Gen &g) { return g.act->parent || g.c.scope.fieldsBySend; }

void genExpr(Gen &g, const IkNode *n, bool value);
void genStatements(Gen &g, const std::vector<std::unique_ptr<IkNode>> &body, bool value);

void genLiteral(Gen &g, const IkLiteral &lit) {
  switch (lit.kind) {
  case LitNil: ikEmitPushNil(g.e); return;
  case LitTrue: ikEmitPushTrue(g.e); return;
  case LitFalse: ikEmitPushFalse(g.e); return;
  case LitInteger: {
    int64_t v;
    if (ikLiteralInt64(lit, v) && ikEmitPushSmallInteger(g.e, v)) return;
    break;
  }
  default: break;
  }
  IkLitRef ref;
  ref.value = lit;
  ikEmitPushLiteralConstant(g.e, literalIndex(g, ref));
}

void genVariable(Gen &g, const IkNode *n) {
  const Resolution &r = g.c.resolved.at(n);
  switch (r.kind) {
  case RefSelf:
  case RefSuper: pushSelf(g); return;   // super as a value is self
  case RefThisContext: ikEmitPushThisContext(g.e); return;
  case RefVar: {
    const Var *v = r.var;
    if (v->vector) ikEmitPushVectorElement(g.e, vectorTempFor(g, v), v->element);
    else if (v->owner == g.act) ikEmitPushTemp(g.e, v->slot);
    else ikEmitPushTemp(g.e, g.act->captureSlot.at(CaptureKey{1, v}));
    return;
  }
  case RefField:
    if (fieldsBySend(g)) {
      pushSelf(g);
      ikEmitPushSmallInteger(g.e, r.field + 1);
      ikEmitSend(g.e, symbolIndex(g, "instVarAt:"), 1);
    } else {
      ikEmitPushInstVar(g.e, r.field);
    }
    return;
  case RefGlobal: {
    IkLitRef ref;
    ref.kind = RefBinding;
    ref.name = n->name;
    ikEmitPushLiteralVariable(g.e, literalIndex(g, ref));
    return;
  }
  case RefUnknown:
    pushSelf(g);
    {
      IkLitRef ref;
      ref.value.kind = LitSymbol;
      ref.value.text = n->name;
      ikEmitPushLiteralConstant(g.e, literalIndex(g, ref));
    }
    ikEmitSend(g.e, symbolIndex(g, "unknownGlobal:"), 1);
    return;
  }
}

void genAssign(Gen &g, const IkNode *n, bool value) {
  const Resolution &r = g.c.resolved.at(n);
  if (r.kind == RefField && fieldsBySend(g)) {
    pushSelf(g);
    ikEmitPushSmallInteger(g.e, r.field + 1);
    genExpr(g, n->args[0].get(), true);
    ikEmitSend(g.e, symbolIndex(g, "instVarAt:put:"), 2);
    if (!value) ikEmitPop(g.e);
    return;
  }
  genExpr(g, n->args[0].get(), true);
  if (r.kind == RefField) {
    ikEmitStorePopInstVar(g.e, r.field);
    if (value) ikEmitPushInstVar(g.e, r.field);
    return;
  }
  const Var *v = r.var;
  if (v->vector) {
    int vt = vectorTempFor(g, v);
    ikEmitStorePopVectorElement(g.e, vt, v->element);
    if (value) ikEmitPushVectorElement(g.e, vt, v->element);
  } else {
    ikEmitStorePopTemp(g.e, v->slot);
    if (value) ikEmitPushTemp(g.e, v->slot);
  }
}

// self, or super read as a value (never a super send's receiver here).
bool isSelfNode(Gen &g, const IkNode *n) {
  if (n->kind != NodeVariable || !g.c.resolved.count(n)) return false;
  RefKind k = g.c.resolved.at(n).kind;
  return k == RefSelf || k == RefSuper;
}

// The statements of an inlined block; a value is left when asked for.
// Answers true when the block ends with a return.
void storeVar(Gen &g, const Var *v);

// Inside a loop the temporaries of an inlined block are new at each pass:
// a new vector for those that need one, nil for the others.
void genPassStart(Gen &g, const IkNode *block) {
  if (!g.loops) return;
  auto vec = g.act->passVectors.find(block);
  if (vec != g.act->passVectors.end()) {
    ikEmitNewVector(g.e, (int)vec->second->vars.size());
    ikEmitStorePopTemp(g.e, vec->second->slot);
  }
  if (g.c.inlinedTemps.count(block))
    for (const Var *v : g.c.inlinedTemps.at(block))
      if (!v->vector) {
        ikEmitPushNil(g.e);
        storeVar(g, v);
      }
}

bool genInlined(Gen &g, const IkNode *block, bool value, bool passStarted = false) {
  if (!passStarted) genPassStart(g, block);
  if (block->body.empty()) {
    if (value) ikEmitPushNil(g.e);
    return false;
  }
  genStatements(g, block->body, value);
  bool returns = block->body.back()->kind == NodeReturn;
  if (returns && value) ikAdjustDepth(g.e, 1);
  return returns;
}

void genReturn(Gen &g, const IkNode *n) {
  const IkNode *v = n->args[0].get();
  if (g.act->parent) {
    // the block answers the cannot-return handler's answer when the home
    // has returned
    genExpr(g, v, true);
    ikEmitNonLocalReturn(g.e, g.act->level);
    ikAdjustDepth(g.e, 1);
    ikEmitReturnTop(g.e);
    return;
  }
  if (isSelfNode(g, v)) {
    ikEmitReturnSelf(g.e);
  } else if (v->kind == NodeLiteral && v->literal.kind == LitNil) {
    ikEmitReturnNil(g.e);
  } else if (v->kind == NodeLiteral && v->literal.kind == LitTrue) {
    ikEmitReturnTrue(g.e);
  } else if (v->kind == NodeLiteral && v->literal.kind == LitFalse) {
    ikEmitReturnFalse(g.e);
  } else {
    genExpr(g, v, true);
    ikEmitReturnTop(g.e);
  }
}

// After the condition: jump L1 when `test` matches; first arm; jump L2; L1:
// second arm; L2.
void genArms(Gen &g, IkJumpKind test, const IkNode *first, const IkNode *second, int secondConstant, bool value) {
  int elseLabel = ikNewLabel(g.e), endLabel = ikNewLabel(g.e);
  ikEmitJump(g.e, test, elseLabel);
  int base = g.e.depth;
  bool returns = genInlined(g, first, value);
  bool needElse = value || second;
  if (needElse && !returns) ikEmitJump(g.e, JumpForward, endLabel);
  ikPlaceLabel(g.e, elseLabel);
  g.e.depth = base;
  if (second) {
    genInlined(g, second, value);
  } else if (value) {
    if (secondConstant == 0) ikEmitPushNil(g.e);
    else if (secondConstant == 1) ikEmitPushTrue(g.e);
    else ikEmitPushFalse(g.e);
  }
  ikPlaceLabel(g.e, endLabel);
}

void genWhile(Gen &g, const IkNode *n, bool whileTrue, bool value) {
  int head = ikNewLabel(g.e), end = ikNewLabel(g.e);
  ikPlaceLabel(g.e, head);
  ikEmitLoopHead(g.e);
  g.loops++;
  genInlined(g, n->receiver.get(), true);
  ikEmitJump(g.e, whileTrue ? JumpIfFalse : JumpIfTrue, end);
  genInlined(g, n->args[0].get(), false);
  g.loops--;
  ikEmitJump(g.e, JumpBack, head);
  ikPlaceLabel(g.e, end);
  if (value) ikEmitPushNil(g.e);
}

void storeVar(Gen &g, const Var *v) {
  if (v->vector) ikEmitStorePopVectorElement(g.e, vectorTempFor(g, v), v->element);
  else ikEmitStorePopTemp(g.e, v->slot);
}

void pushVar(Gen &g, const Var *v) {
  if (v->vector) ikEmitPushVectorElement(g.e, vectorTempFor(g, v), v->element);
  else ikEmitPushTemp(g.e, v->slot);
}

// After the start: (dup); store i; limit; store limit; L: 103; i <= limit;
// jump-if-false E; body; i + 1; store i; jump back L; E.
void genToDo(Gen &g, const IkNode *n, bool value) {
  const IkNode *block = n->args[1].get();
  if (value) ikEmitDup(g.e);
  const Var *param = g.c.resolved.at(block).var;   // the block's argument
  const Var *i = g.c.toDoCounter.count(n) ? g.c.toDoCounter.at(n) : param;
  storeVar(g, i);
  const Var *limit = g.c.toDoLimit.count(n) ? g.c.toDoLimit.at(n) : nullptr;
  if (limit) {
    genExpr(g, n->args[0].get(), true);
    storeVar(g, limit);
  }
  int head = ikNewLabel(g.e), end = ikNewLabel(g.e);
  ikPlaceLabel(g.e, head);
  ikEmitLoopHead(g.e);
  pushVar(g, i);
  if (limit) pushVar(g, limit);
  else genExpr(g, n->args[0].get(), true);
  ikEmitSpecialSend(g.e, 4, 1);
  ikEmitJump(g.e, JumpIfFalse, end);
  g.loops++;
  genPassStart(g, block);
  if (i != param) {
    pushVar(g, i);
    storeVar(g, param);
  }
  genInlined(g, block, false, true);
  g.loops--;
  pushVar(g, i);
  ikEmitAddOne(g.e);
  storeVar(g, i);
  ikEmitJump(g.e, JumpBack, head);
  ikPlaceLabel(g.e, end);
}

void genBlock(Gen &g, const IkNode *n);

// Everything of a send after its receiver is on the stack.
void genSendRest(Gen &g, const IkNode *n, bool value) {
  switch (inlineKind(n)) {
  case InlineIfTrue: genArms(g, JumpIfFalse, n->args[0].get(), nullptr, 0, value); return;
  case InlineIfFalse: genArms(g, JumpIfTrue, n->args[0].get(), nullptr, 0, value); return;
  case InlineIfTrueIfFalse: genArms(g, JumpIfFalse, n->args[0].get(), n->args[1].get(), 0, value); return;
  case InlineIfFalseIfTrue: genArms(g, JumpIfTrue, n->args[0].get(), n->args[1].get(), 0, value); return;
  case InlineAnd: genArms(g, JumpIfFalse, n->args[0].get(), nullptr, 2, value); return;
  case InlineOr: genArms(g, JumpIfTrue, n->args[0].get(), nullptr, 1, value); return;
  case InlineToDo: genToDo(g, n, value); return;
  case InlineWhileTrue:
  case InlineWhileFalse:   // their receiver is a block, never pushed first
  case InlineNone: break;
  }
  int numArgs = (int)n->args.size();
  const IkNode *arg = numArgs == 1 ? n->args[0].get() : nullptr;
  int64_t one;
  if (n->selector == "+" && arg && arg->kind == NodeLiteral && ikLiteralInt64(arg->literal, one) && one == 1) {
    ikEmitAddOne(g.e);
  } else {
    for (auto &a : n->args) genExpr(g, a.get(), true);
    emitSend(g, n->selector, numArgs);
  }
  if (!value) ikEmitPop(g.e);
}

void genSend(Gen &g, const IkNode *n, bool value) {
  InlineKind k = inlineKind(n);
  if (k == InlineWhileTrue || k == InlineWhileFalse) {
    genWhile(g, n, k == InlineWhileTrue, value);
    return;
  }
  int numArgs = (int)n->args.size();
  const IkNode *rcv = n->receiver.get();
  if (isSuperSend(n)) {
    IkLitRef cls;
    cls.kind = RefClass;
    cls.name = g.c.scope.className;
    cls.meta = g.c.scope.meta;
    ikEmitPushLiteralConstant(g.e, literalIndex(g, cls));
    pushSelf(g);
    for (auto &a : n->args) genExpr(g, a.get(), true);
    ikEmitSuperSend(g.e, symbolIndex(g, n->selector), numArgs);
    if (!value) ikEmitPop(g.e);
    return;
  }
  if (k == InlineNone && numArgs == 0 && !g.act->parent && isSelfNode(g, rcv) && specialIndex(n->selector, 0) < 0 &&
      ikEmitSendToSelf(g.e, symbolIndex(g, n->selector))) {
    if (!value) ikEmitPop(g.e);
    return;
  }
  // A chain of sends is generated from its innermost receiver outwards, so
  // that its length costs no recursion.
  std::vector<const IkNode *> chain{n};
  while (chain.back()->receiver->kind == NodeSend) chain.push_back(chain.back()->receiver.get());
  if (chain.size() == 1) {
    genExpr(g, rcv, true);
  } else {
    genExpr(g, chain.back(), true);
    chain.pop_back();
  }
  for (size_t i = chain.size(); i-- > 0;) {
    g.node = chain[i];
    genSendRest(g, chain[i], i == 0 ? value : true);
  }
  g.node = n;
}

void genExpr(Gen &g, const IkNode *n, bool value) {
  const IkNode *outer = g.node;
  g.node = n;
  switch (n->kind) {
  case NodeLiteral:
    if (value) genLiteral(g, n->literal);
    break;
  case NodeVariable:
    if (value) genVariable(g, n);
    break;
  case NodeAssign: genAssign(g, n, value); break;
  case NodeSend: genSend(g, n, value); break;
  case NodeBlock:
    if (value) genBlock(g, n);
    break;
  case NodeReturn: genReturn(g, n); break;
  }
  g.node = outer;
}

void genStatements(Gen &g, const std::vector<std::unique_ptr<IkNode>> &body, bool value) {
  for (size_t i = 0; i < body.size(); i++) genExpr(g, body[i].get(), value && i + 1 == body.size());
}

// The activation's vector and the copy of vectored arguments into it.
void genActivationStart(Gen &g, int line, int column) {
  Activation *a = g.act;
  for (auto &vec : a->vectors)
    if (vec->vars.size() > 256) {
      fail(g.c, line, column, "too many variables shared with blocks");
      return;
    }
  if (!a->own) return;
  ikEmitNewVector(g.e, (int)a->own->vars.size());
  ikEmitStorePopTemp(g.e, a->own->slot);
  for (Var *v : a->args)
    if (v->vector) {
      ikEmitPushTemp(g.e, v->slot);
      ikEmitStorePopVectorElement(g.e, a->own->slot, v->element);
    }
}

bool finishCode(Compiler &c, Gen &g, bool isBlock, int numArgs, int line, int column) {
  g.code->bytes.clear();
  int temps = g.act->numSlots - numArgs;
  int frame = numArgs + temps + g.e.maxDepth + g.e.reserved;
  if (frame > 255 || numArgs > 255 || temps > 255) return fail(c, line, column, "method too large");
  std::vector<uint8_t> code = ikEmitFinish(g.e);
  if (code.size() > IkMaxCodeBytes) return fail(c, line, column, "method too large");
  if (numArgs <= 3 && temps <= 3 && frame <= 12) {
    g.code->bytes.push_back((uint8_t)(temps | numArgs << 2 | (isBlock ? 0x20 : 0)));
  } else {
    g.code->bytes.push_back((uint8_t)(0x80 | (isBlock ? 0x20 : 0)));
    g.code->bytes.push_back((uint8_t)numArgs);
    g.code->bytes.push_back((uint8_t)temps);
    g.code->bytes.push_back((uint8_t)(frame > 12 ? frame : 0));
  }
  g.code->bytes.insert(g.code->bytes.end(), code.begin(), code.end());
  g.code->numArgs = numArgs;
  g.code->numTemps = temps;
  g.code->frameSize = frame;
  g.code->isBlock = isBlock;
  return true;
}

void genBlock(Gen &g, const IkNode *n) {
  Activation *a = g.c.blockActivation.at(n);
  auto block = std::make_shared<IkCode>();
  Gen inner{g.c, a, {}, block.get(), 0, nullptr, {}};
  int copied = (int)a->captures.size();
  if (copied) {
    ikEmitPushCopied(inner.e, copied);
    for (int i = copied; i-- > 0;) ikEmitStorePopTemp(inner.e, a->captureSlot.at(a->captures[i]));
  }
  if (copied > 255) {
    fail(g.c, n->line, n->column, "a block copies too many values");
    return;
  }
  genActivationStart(inner, n->line, n->column);
  if (n->body.empty()) {
    ikEmitReturnNil(inner.e);
  } else {
    genStatements(inner, n->body, true);
    if (n->body.back()->kind != NodeReturn) ikEmitReturnTop(inner.e);
  }
  if (!finishCode(g.c, inner, true, (int)n->params.size(), n->line, n->column)) return;
  for (auto &key : a->captures) pushCapture(g, key);
  IkLitRef ref;
  ref.kind = RefBlock;
  ref.block = block;
  int index = literalIndex(g, ref);
  if (a->needsOuter) ikEmitFullBlock(g.e, index, copied);
  else ikEmitCopyingBlock(g.e, index, copied);
}

} // namespace

bool ikCompileMethod(const IkMethodDef &m, const IkMethodScope &scope, IkCode &out, std::string &error) {
  Compiler c(scope);
  if (m.declaredPrimitive) {
    fail(c, m.line, m.column, "no primitive is known for " + scope.className + ">>" + m.selector);
    error = c.error;
    return false;
  }
  c.activations.push_back(std::make_unique<Activation>());
  Activation *method = c.activations.back().get();
  Names names{nullptr, method, {}};
  for (auto &p : m.params) declare(c, names, p, true, nullptr, m.line, m.column);
  for (auto &t : m.temps) declare(c, names, t, false, nullptr, m.line, m.column);
  Var *errorTemp = nullptr;
  if (!m.primitiveError.empty()) {
    for (Var *v : names.vars)
      if (v->name == m.primitiveError) errorTemp = v;
    if (errorTemp && errorTemp->isArg) fail(c, m.line, m.column, "the error temporary is an argument");
    if (!errorTemp && declare(c, names, m.primitiveError, false, nullptr, m.line, m.column)) errorTemp = names.vars.back();
    if (errorTemp) errorTemp->errorTemp = true;
  }
  analyzeBody(c, m.body, &names);
  if (c.failed) {
    error = c.error;
    return false;
  }
  layOut(c);
  Gen g{c, method, {}, &out, 0, nullptr, {}};
  out = IkCode();
  if (m.primitive >= 0) {
    ikEmitPrimitive(g.e, m.primitive);
    out.primitive = m.primitive;
    out.external = m.external;
    ikAdjustDepth(g.e, 1);   // the failure path pushes the error object
    if (errorTemp) ikEmitStorePopTemp(g.e, errorTemp->slot);
    else ikEmitPop(g.e);
  }
  genActivationStart(g, m.line, m.column);
  genStatements(g, m.body, false);
  if (m.body.empty() || m.body.back()->kind != NodeReturn) ikEmitReturnSelf(g.e);
  if (!c.failed) finishCode(c, g, false, (int)m.params.size(), m.line, m.column);
  if (c.failed) {
    error = c.error;
    return false;
  }
  return true;
}
