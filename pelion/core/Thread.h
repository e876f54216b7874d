// A thread of the process: its thread-local slots, sleeping and descriptor waits.
#pragma once

#include "pelion/core/Object.h"

#include <cstdint>

namespace Pelion::System {

// Every thread has one, also threads the system did not start. Used only by its own thread,
// except that a creator may keep a reference to a thread it started.
class Thread : public virtual Object {
public:
   // Sleeps at least this long, going on after interruptions; nothing for a negative time.
   virtual void Sleep(int64_t microseconds) = 0;
   // Waits until the descriptor is readable (end of file counts).
   virtual void WaitForRead(int32_t descriptor) = 0;
   // At most `microseconds` (in whole milliseconds, rounded down; negative: no limit); true
   // when readable, false on time-out. Poll errors throw SystemException.
   virtual bool WaitForRead(int32_t descriptor, int64_t microseconds) = 0;
   // The object in the key's slot (no reference is added), null when there is none. The
   // key's generation is not compared.
   virtual Object* GetThreadLocal(uint32_t key) = 0;
   // Keeps a reference to the object (null empties the slot) until it is replaced or the
   // thread ends.
   virtual void SetThreadLocal(uint32_t key, Object* object) = 0;
};

// The calling thread's Thread, made and registered on first use for a thread the system did
// not start; released when the thread ends. Never null. SystemException when the platform
// refuses to register it.
Thread* GetCurrentThread();

// Threads are always usable on this platform; the base-library log bridge asks.
bool AreThreadsUsable();

} // namespace Pelion::System
