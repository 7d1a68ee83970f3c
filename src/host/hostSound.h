// Sounds: PlaySoundW is recorded in a call log with its flags, never
// played (the machine has no sound device the tests could hear).
#pragma once
#include <string>
#include "hostTypes.h"

enum : DWORD {
  SND_ASYNC = 0x0001,
  SND_NODEFAULT = 0x0002,
  SND_MEMORY = 0x0004,
  SND_NOWAIT = 0x2000,
  SND_FILENAME = 0x00020000,
};

// Answers TRUE; a null sound (stop playing) is recorded too.
BOOL PlaySoundW(LPCWSTR sound, HMODULE module, DWORD flags);

// One recorded PlaySoundW: the file name for SND_FILENAME, else the
// address of the sound in memory.
struct HostSoundCall {
  DWORD flags;
  std::u16string file;
  const void *memory;
};
// Copies at most size calls, oldest first, and answers how many were made.
int hostSoundCalls(HostSoundCall *calls, int size);
