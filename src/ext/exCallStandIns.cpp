// Stand-ins; see exCallStandIns.h.
#include "exCallStandIns.h"
#include <vector>

oop stackPageArgWords[2];
struct HandleEntry {
  uint32_t handle, type;
};
static std::vector<HandleEntry> handleEntries;

uint32_t ntHandleRegister(uint32_t handle, uint32_t type) {
  for (size_t i = 0; i < handleEntries.size(); i++)
    if (handleEntries[i].type == 0) {
      handleEntries[i] = {handle, type};
      return (uint32_t)i + 1;
    }
  handleEntries.push_back({handle, type});
  return (uint32_t)handleEntries.size();
}

uint32_t ntHandleId(uint32_t handle, uint32_t type) {
  for (size_t i = 0; i < handleEntries.size(); i++)
    if (handleEntries[i].handle == handle && handleEntries[i].type == type) return (uint32_t)i + 1;
  return 0;
}

void ntHandleUnregister(uint32_t handle, uint32_t type) {
  if (uint32_t id = ntHandleId(handle, type)) handleEntries[id - 1] = {0, 0};
}

// No pool: no record holds a Process.
void clearProcessThreadEntries(tinfo *) {}
