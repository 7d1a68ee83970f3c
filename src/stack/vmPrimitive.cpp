// Stand-in primitive protocol for handlers run outside translated code: a
// failure is recorded in primStandInFailed/primStandInError and answered as 0.
// The stub-based protocol replaces it.
#include "vmPrimitive.h"

bool primStandInFailed;
oop primStandInError;

uint32_t primFailCode(oop error, uint32_t nArgs) {
  primStandInFailed = true;
  primStandInError = error;
  return 0;
}

void primSetResult(oop result) {}
uint32_t primSetResultAndPoll(oop result) { return result; }
void primSetResultAtRestart(oop value) {}
