// The sound call log: each PlaySoundW in the order made.
#include "hostSound.h"
#include <mutex>
#include <vector>

// Guards soundLog. Both functions hold it across their whole access, so calls from several threads
// are logged one at a time.
static std::mutex soundLock;
static std::vector<HostSoundCall> soundLog;

BOOL PlaySoundW(LPCWSTR sound, HMODULE, DWORD flags) {
  HostSoundCall call = {flags, u"", nullptr};
  if (sound && (flags & SND_FILENAME)) call.file = sound;
  else call.memory = sound;
  std::lock_guard<std::mutex> hold(soundLock);
  soundLog.push_back(call);
  return TRUE;
}

// The answer is the full log length even when size is smaller: with five calls logged and size 3,
// three are copied and 5 is returned.
int hostSoundCalls(HostSoundCall *calls, int size) {
  std::lock_guard<std::mutex> hold(soundLock);
  for (int i = 0; i < size && i < (int)soundLog.size(); i++) calls[i] = soundLog[i];
  return (int)soundLog.size();
}
