#include "loadCompare.h"
#include <deque>
#include <map>
#include "../kit/test_imageReader.h"
#include "mmObject.h"
#include "mmSysOop.h"

namespace {

// Registry slots the load changes: the OldRt it builds or relocates, the
// finalization queue it may create, the primitive error array start-up
// installs when the image has none (and the Rt that then remembers the
// registry; verifyHeap checks the Rt), and from 64 on (cleared to nil, then
// taken by start-up).
bool slotChangedByLoad(uint32_t i) {
  return i == SysOopOldRt || i == SysOopFinalizationQueue || i == SysOopPrimitiveErrors || i == SysOopRtArray ||
         i >= 64;
}

std::string hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%x", v);
  return b;
}

}  // namespace

std::string compareLoadedHeap(const std::string &imagePath, bool *identity) {
  ReadImage image;
  std::string error;
  if (!readImageFile(imagePath, image, error)) return "reader: " + error;
  std::map<uint32_t, uint32_t> loadedOf;
  std::deque<uint32_t> work;
  *identity = true;
  auto visit = [&](uint32_t stored, uint32_t loaded, const std::string &where) -> std::string {
    if (stored == 0 || (stored & 1)) return stored == loaded ? "" : where + ": " + hex(stored) + " loaded as " + hex(loaded);
    if (!isPointerOop(loaded)) return where + ": object " + hex(stored) + " loaded as " + hex(loaded);
    auto it = loadedOf.find(stored);
    if (it != loadedOf.end()) return it->second == loaded ? "" : where + ": " + hex(stored) + " reached as two objects";
    if (!image.objects.count(stored)) return where + ": " + hex(stored) + " is no stored object";
    loadedOf[stored] = loaded;
    if (stored != loaded) *identity = false;
    work.push_back(stored);
    return "";
  };
  std::string fault = visit(image.field(124), sysOopRegistry, "registry");
  while (fault.empty() && !work.empty()) {
    uint32_t stored = work.front();
    work.pop_front();
    const ReadObject &s = image.at(stored);
    const ObjectHeader *l = headerOf(loadedOf[stored]);
    std::string where = "object " + hex(stored);
    if ((fault = visit(s.klass, l->klass, where + " class")) != "") break;
    uint32_t storedSize = s.pointers ? 4 * (uint32_t)s.slots.size() : (uint32_t)s.bytes.size();
    bool registry = stored == image.field(124);   // the load may grow it
    if (hasPointers(l) != s.pointers || (!registry && (byteSize(l) + 3) / 4 != (storedSize + 3) / 4) ||
        (!s.pointers && byteSize(l) != storedSize)) {
      fault = where + ": size or kind differs";
      break;
    }
    if ((l->flags & FlagHashMask) != (s.flags & FlagHashMask)) {
      fault = where + ": hash differs";
      break;
    }
    if (s.pointers) {
      for (uint32_t i = 0; i < s.slots.size() && fault.empty(); i++) {
        if (registry && slotChangedByLoad(i)) continue;
        fault = visit(s.slots[i], slotsOf(l)[i], where + " slot " + std::to_string(i));
      }
    } else {
      for (uint32_t i = 0; i < s.bytes.size(); i++)
        if (bytesOf(l)[i] != s.bytes[i]) {
          fault = where + ": byte " + std::to_string(i) + " differs";
          break;
        }
    }
  }
  return fault;
}
