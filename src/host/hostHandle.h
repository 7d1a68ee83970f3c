// Kernel objects behind handles.  A handle is the address of a HostObject;
// the kind says which close routine applies.  Objects are counted: a thread
// holds its own object while it runs, so closing its handle early is safe.
#pragma once
#include "hostTypes.h"

enum HostObjectKind : uint32_t {
  hostKindFile = 0x46696C65,
  hostKindThread = 0x54687264,
  hostKindSemaphore = 0x53656D61,
  hostKindEvent = 0x4576656E,
  hostKindEventSource = 0x45766C67,
  hostKindFind = 0x46696E64,
};

struct HostObject {
  HostObjectKind kind;
  int references;
  void (*destroy)(HostObject *object);
};

// Fills the object's head and enters it among the live objects; only live
// objects are accepted as handles.
void hostObjectInit(HostObject *object, HostObjectKind kind, int references, void (*destroy)(HostObject *));
// Counts one more user of the object.
void hostObjectRetain(HostObject *object);
// Drops one user; the last one removes it from the live objects and destroys it.
void hostObjectRelease(HostObject *object);
// The object of a handle when it is a live object of the kind, else null
// with ERROR_INVALID_HANDLE.  Any value may be given.
HostObject *hostObjectOf(HANDLE handle, HostObjectKind kind);
