// Completing a compiled model: method dictionaries, the registry slots the
// writer owns, the scheduler with the first process, the Rt storage.
#include <algorithm>
#include "ikImage.h"
#include "ikWrite.h"

// Completes a compiled model so that the layout can write it. ikFinishModel checks the registry,
// then has the method dictionaries and the first process built, adds the remaining writer-owned
// objects and copies model.registry into a registry Array. The helpers find classes by name or by
// registry slot, so the compiled classes and the required slots must be in place first. A failure
// returns false with a message in error and leaves in the model what was added so far. Once
// registryArray is set the model counts as finished and another call is refused.
static const uint32_t RtStorageSlots = 1024;
static const uint32_t ReadyListCount = 8;
// An upper limit: when the scheduler has fewer ready lists than this, buildFirstProcess uses their
// number instead.
static const uint32_t FirstProcessPriority = 4;
static const uint32_t SortedDictionaryPairs = 64;

// Answers the SmallInteger in slot 2 of a class, or -1 when klass is nil, is not an object or
// holds no SmallInteger there. Callers test for a negative result before they use any bits.
static int32_t formatOf(const IkModel &model, IkOop klass) {
  if (!ikIsObject(klass) || klass == IkNil) return -1;
  const IkObject &c = ikObject(model, klass);
  if (!c.pointers || c.slots.size() < 3 || !ikIsSmallInteger(c.slots[2])) return -1;
  return ikSmallIntegerValue(c.slots[2]);
}

// A new instance of `klass` with `indexed` indexed slots after its named ones.
static bool instantiate(IkModel &model, IkOop klass, uint32_t indexed, IkRole role, const char *what,
                        IkOop &out, std::string &error) {
  int32_t format = formatOf(model, klass);
  if (format < 0) {
    error = std::string("the class of ") + what + " is missing or has no class format";
    return false;
  }
  // The low 12 bits of the format count the named slots: a count of 2 with `indexed` 8 makes an
  // object of 10 slots.
  out = ikNewPointers(model, klass, (format & 0xFFF) + indexed);
  ikObject(model, out).role = role;
  return true;
}

// Hash 0 stands for "none drawn yet". A selector that several classes share keeps its first hash,
// so each sorted dictionary orders it by the same value.
static IkOop assignHash(IkModel &model, IkOop ref) {
  IkObject &o = ikObject(model, ref);
  if (o.hash == 0) o.hash = (uint16_t)ikNextIdentityHash(model.hashSeed);
  return o.hash;
}

// Gives each class a dictionary in slot 1: the named slots first, then selector and method in
// turn. With 2 named slots and 3 methods it has 8 slots, and the pairs start at slots 2, 4 and 6.
static bool buildMethodDictionaries(IkModel &model, std::string &error) {
  IkOop dictClass = ikClassNamed(model, "MethodDictionary");
  int32_t format = formatOf(model, dictClass);
  if (format < 0 || !(format & (1 << 12)) || !(format & (1 << 14))) {
    error = "the class MethodDictionary is missing or not an indexable pointer class";
    return false;
  }
  uint32_t named = format & 0xFFF;
  for (IkClass &c : model.classes) {
    // A copy, so that the sort below leaves the order of c.methods alone.
    std::vector<IkMethodEntry> entries = c.methods;
    for (const IkMethodEntry &e : entries) {
      if (!ikIsObject(e.selector) || e.selector == IkNil || !ikIsObject(e.method) || e.method == IkNil) {
        error = "class " + c.name + " has a method dictionary entry without selector or method";
        return false;
      }
    }
    if (entries.size() >= SortedDictionaryPairs) {
      // The comparison reads hashes, so each selector must have one before the sort starts.
      // Selectors with equal hashes keep their order, as the sort is stable.
      for (const IkMethodEntry &e : entries) assignHash(model, e.selector);
      std::stable_sort(entries.begin(), entries.end(), [&](const IkMethodEntry &a, const IkMethodEntry &b) {
        return ikObject(model, a.selector).hash < ikObject(model, b.selector).hash;
      });
    }
    IkOop dict = ikNewPointers(model, dictClass, named + 2 * (uint32_t)entries.size());
    IkObject &d = ikObject(model, dict);
    for (size_t i = 0; i < entries.size(); i++) {
      d.slots[named + 2 * i] = entries[i].selector;
      d.slots[named + 2 * i + 1] = entries[i].method;
    }
    IkObject &klass = ikObject(model, c.object);
    if (klass.slots.size() < 3) {
      error = "class " + c.name + " has fewer than 3 slots";
      return false;
    }
    klass.slots[1] = dict;
  }
  return true;
}

// Builds the stack, the context that holds it and the process that holds the context, then stores
// the process in the scheduler. A scheduler or ready-list Array already in the model is kept; one
// is made just where the slot is nil.
static bool buildFirstProcess(IkModel &model, std::string &error) {
  if (model.startMethod == IkNil || !ikIsObject(model.startMethod)) {
    error = "the model has no start method";
    return false;
  }
  const IkObject &method = ikObject(model, model.startMethod);
  if (!method.pointers || method.slots.empty()) {
    error = "the start method is not a CompiledMethod";
    return false;
  }
  IkOop headerOop = method.slots[0];
  // Slot 0 of the method is either a SmallInteger that encodes the header or an object whose bytes
  // do.
  IkMethodHeader header = ikIsSmallInteger(headerOop)
                              ? ikDecodeMethodHeader(true, ikSmallIntegerValue(headerOop), {})
                              : ikDecodeMethodHeader(false, 0, ikObject(model, headerOop).bytes);
  if (!header.valid) {
    error = "the start method's header does not parse: " + header.fault;
    return false;
  }
  if (header.numArgs != 0) {
    error = "the start method takes arguments";
    return false;
  }
  IkOop arrayClass = model.registry[12];
  IkOop stack;
  if (!instantiate(model, arrayClass, ikContextStackSize(header), IkRoleProcess, "the context stack", stack, error))
    return false;
  IkOop context;
  if (!instantiate(model, model.registry[4], 0, IkRoleProcess, "the first context", context, error)) return false;
  IkObject &ctx = ikObject(model, context);
  if (ctx.slots.size() < 6) {
    error = "MethodContext has fewer than 6 slots";
    return false;
  }
  ctx.slots[0] = model.startMethod;
  ctx.slots[1] = ikSmallInteger(1);
  ctx.slots[2] = IkNil;
  ctx.slots[3] = model.startReceiver;
  // With 3 temporaries this slot holds 3; numArgs adds nothing, since a start method with
  // arguments was refused above.
  ctx.slots[4] = ikSmallInteger(header.numArgs + header.numTemps);
  ctx.slots[5] = stack;

  IkOop scheduler = model.registry[3];
  if (scheduler == IkNil) {
    if (!instantiate(model, ikClassNamed(model, "ProcessorScheduler"), 0, IkRoleWriter, "the scheduler", scheduler,
                     error))
      return false;
    model.registry[3] = scheduler;
  }
  if (ikObject(model, scheduler).slots.size() < 2) {
    error = "the scheduler has fewer than 2 slots";
    return false;
  }
  IkOop readyLists = ikObject(model, scheduler).slots[0];
  if (readyLists == IkNil) {
    if (!instantiate(model, arrayClass, ReadyListCount, IkRoleWriter, "the ready lists", readyLists, error))
      return false;
    IkOop listClass = ikClassNamed(model, "LinkedList");
    for (uint32_t i = 0; i < ReadyListCount; i++) {
      IkOop list;
      // Without a class LinkedList an Array of two slots serves as each ready list.
      if (listClass != IkNil) {
        if (!instantiate(model, listClass, 0, IkRoleWriter, "a ready list", list, error)) return false;
      } else if (!instantiate(model, arrayClass, 2, IkRoleWriter, "a ready list", list, error)) {
        return false;
      }
      ikObject(model, readyLists).slots[i] = list;
    }
    ikObject(model, scheduler).slots[0] = readyLists;
  }
  uint32_t priorities = (uint32_t)ikObject(model, readyLists).slots.size();
  if (priorities == 0) {
    error = "the scheduler has no ready lists";
    return false;
  }
  IkOop process;
  if (!instantiate(model, ikClassNamed(model, "Process"), 0, IkRoleProcess, "the first process", process, error))
    return false;
  IkObject &p = ikObject(model, process);
  if (p.slots.size() < 4) {
    error = "Process has fewer than 4 slots";
    return false;
  }
  p.slots[0] = IkNil;
  p.slots[1] = context;
  // With 8 ready lists the priority is 4, with 3 lists it is 3. It cannot be 0, because an empty
  // ready-list Array was refused above.
  p.slots[2] = ikSmallInteger(std::min(FirstProcessPriority, priorities));
  p.slots[3] = IkNil;
  ikObject(model, scheduler).slots[1] = process;
  return true;
}

// Registry slots the engine reads, with what they hold (for messages).
static const struct {
  // Slots 0 to 3, 31 and 35 to 37 are not in this table because ikFinishModel and
  // buildFirstProcess fill them.
  uint32_t slot;
  const char *what;
} requiredSlots[] = {
  {4, "MethodContext"}, {5, "BlockContext"}, {6, "BlockClosure"}, {7, "SmallInteger"}, {8, "Character"},
  {9, "Float"}, {10, "Point"}, {11, "Message"}, {12, "Array"}, {13, "Semaphore"}, {14, "#doesNotUnderstand:"},
  {15, "the cannot-return selector"}, {16, "the non-Boolean selector"}, {17, "the special-selector table"},
  {19, "ByteString"}, {20, "LargePositiveInteger"}, {21, "the C-data byte class"}, {22, "Symbol"},
  {23, "the cannot-resume selector"}, {24, "ByteArray"}, {25, "#at:"}, {26, "#at:put:"}, {27, "#size"},
  {28, "LargeNegativeInteger"}, {29, "the two-byte string class"}, {30, "the two-byte symbol class"},
  {32, "Double"}, {33, "the unwind selector"}, {34, "the finalization-queue class"}, {38, "#badBytecodeAt:"},
  {39, "the no-modification selector"},
};

bool ikFinishModel(IkModel &model, const IkWriteOptions &options, std::string &error) {
  if (model.objects.size() < 3) {
    error = "the model has no nil, true and false";
    return false;
  }
  if (model.registryArray != IkNil) {
    error = "the model is already finished";
    return false;
  }
  // Must precede buildMethodDictionaries, which draws hashes from this seed. The layout later
  // stores the model's seed in the image header.
  model.hashSeed = options.hashSeed ? options.hashSeed : 1;
  model.registry[0] = IkNil;
  model.registry[1] = IkTrue;
  model.registry[2] = IkFalse;
  for (const auto &r : requiredSlots) {
    if (model.registry[r.slot] == IkNil) {
      error = "registry slot " + std::to_string(r.slot) + " (" + r.what + ") is not set";
      return false;
    }
  }
  IkOop symbolClass = ikClassNamed(model, "Symbol");
  // Symbols may have been made before their class existed; they get it here, ahead of the class
  // check at the end.
  for (auto &s : model.symbols) {
    if (ikObject(model, s.second).klass == IkNil) ikObject(model, s.second).klass = symbolClass;
  }
  if (!buildMethodDictionaries(model, error)) return false;
  if (!buildFirstProcess(model, error)) return false;
  if (model.registry[37] == IkNil) {
    IkOop tombstone;
    if (!instantiate(model, ikClassNamed(model, "Object"), 0, IkRoleWriter, "the tombstone", tombstone, error))
      return false;
    model.registry[37] = tombstone;
  }
  if (model.registry[31] == IkNil) {
    // The Rt's table; the layout writes its body (entries, then zero words).
    IkOop rt = ikNewPointers(model, model.registry[12], RtStorageSlots);
    ikObject(model, rt).role = IkRoleWriter;
    model.registry[31] = rt;
  }
  model.registry[35] = IkNil;
  model.registry[36] = IkNil;
  // Slot 39 is the highest required one, so an Array of fewer than 40 slots would lose a slot the
  // engine reads.
  if (options.registrySize < 40) {
    error = "the registry needs at least 40 slots";
    return false;
  }
  model.registryArray = ikNewPointers(model, model.registry[12], options.registrySize);
  IkObject &registry = ikObject(model, model.registryArray);
  registry.role = IkRoleWriter;
  // Bounded by both sizes: 40 slots take entries 0 to 39, while with 100 slots the copy stops
  // after entry 63.
  for (uint32_t i = 0; i < options.registrySize && i < 64; i++) registry.slots[i] = model.registry[i];
  // Runs last so that it also covers the objects added above. The layout relies on it, as it
  // follows the class of each object without a nil test.
  for (size_t i = 0; i < model.objects.size(); i++) {
    if (model.objects[i].klass == IkNil) {
      error = "object " + std::to_string(i) + " has no class";
      return false;
    }
  }
  return true;
}
