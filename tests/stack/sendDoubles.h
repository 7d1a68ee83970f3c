// Controls of the translator doubles that the send tests use.
#pragma once
#include <cstdint>
#include <vector>
#include "mmObject.h"

struct LookupEntry {
  oop selector, klass;
  std::vector<uint32_t> results;   // answered in turn, the last one from then on
};
struct BindRecord {
  uint32_t site;
  oop klass;
  uint32_t target;
};
extern std::vector<LookupEntry> fakeLookups;
extern std::vector<BindRecord> fakeBinds;
extern uint32_t fakeLookupCount;
