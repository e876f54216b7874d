// A small number and a name for every thread that uses the base library.
//
// A thread is registered on its first question about its identity. Numbers start at 4; when a
// thread ends its number goes back to a pool and the next new thread reuses the lowest free one.
// All calls are thread safe and concern the calling thread only.
#pragma once

#include <cstdint>

typedef uint32_t VThreadID;

#define VTHREAD_INVALID_ID ((VThreadID)-1)

// One thread's identity.
struct VThreadBase {
   VThreadID id;
   char name[32];   // NUL-terminated, at most 31 bytes
   bool isInSignal; // nothing sets it
};

// The calling thread's number; registers the thread first when needed.
VThreadID VThreadBase_CurID(void);

// The calling thread's name ("vthread-N" unless given otherwise). While another thread is being
// registered an unregistered thread is not registered but gets "host-<pthread_self>".
// The text stays valid while the thread lives (the fallback until its next call).
const char* VThreadBase_CurName(void);

// Whether the calling thread runs in a signal handler; registers the thread when needed.
bool VThreadBase_IsInSignal(void);

// Installs `base` as the calling thread's identity and returns true; the thread then owns the
// record (allocated with malloc) and frees it when it exits, giving its number back. A thread
// that already has an identity keeps it, logs the attempt and returns false; the caller keeps
// `base` then.
bool VThreadBase_Init(VThreadBase* base);
