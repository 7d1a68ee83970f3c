// Construction helpers of the image model.
#include "ikModel.h"

// Drops whatever the model held. The three default objects take indexes 0 to 2, matching IkNil,
// IkTrue and IkFalse, so the first object created later gets reference 12.
void ikModelInit(IkModel &model) {
  model = IkModel();
  model.objects.resize(3);
}

// The reference points into a vector, so creating another object may leave it dangling; look it up
// again afterwards. The index is not checked, and ref must be an object: SmallInteger 5 is 23,
// which would land on object 5.
IkObject &ikObject(IkModel &model, IkOop ref) { return model.objects[ikIndex(ref)]; }
const IkObject &ikObject(const IkModel &model, IkOop ref) { return model.objects[ikIndex(ref)]; }

IkOop ikNewPointers(IkModel &model, IkOop klass, uint32_t slotCount) {
  IkObject o;
  o.klass = klass;
  o.pointers = true;
  o.slots.assign(slotCount, IkNil);
  model.objects.push_back(std::move(o));
  return ikRef((uint32_t)model.objects.size() - 1);
}

IkOop ikNewBytes(IkModel &model, IkOop klass, uint32_t byteCount) {
  IkObject o;
  o.klass = klass;
  o.pointers = false;
  o.bytes.assign(byteCount, 0);
  model.objects.push_back(std::move(o));
  return ikRef((uint32_t)model.objects.size() - 1);
}

IkOop ikNewBytes(IkModel &model, IkOop klass, const std::string &bytes) {
  IkOop ref = ikNewBytes(model, klass, (uint32_t)bytes.size());
  ikObject(model, ref).bytes.assign(bytes.begin(), bytes.end());
  return ref;
}

IkOop ikClassNamed(const IkModel &model, const std::string &name) {
  auto it = model.classByName.find(name);
  return it == model.classByName.end() ? IkNil : it->second;
}

IkOop ikIntern(IkModel &model, const std::string &text) {
  auto it = model.symbols.find(text);
  if (it != model.symbols.end()) return it->second;
  IkOop sym = ikNewBytes(model, ikClassNamed(model, "Symbol"), text);
  ikObject(model, sym).immutable = true;
  model.symbols[text] = sym;
  return sym;
}
