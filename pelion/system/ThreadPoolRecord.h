// The calling thread's membership of a thread pool.
#pragma once

#include <cstdint>

namespace Pelion::System {

class ThreadPool;

// Zero in a new thread. The pools write it when a thread enlists and delists; everyone else
// only reads it, through the functions below. Thread-local, so it needs no lock.
struct ThreadPoolRecord {
   enum State : int32_t {
      kNotPoolThread = 0,
      kEnlisting = 1,
      kDelisting = 2,
      kPoolThread = 3,
   };

   // The pool holds a reference to itself while this is set.
   ThreadPool* pool = nullptr;
   // Nesting depth of the thread's enlistments.
   int32_t enlistCount = 0;
   // Set by the application for the thread that created the pool.
   uint32_t mainThread = 0;
   int32_t state = kNotPoolThread;
};

// The calling thread's record.
ThreadPoolRecord& GetThreadPoolRecord();

// The calling thread's pool; null when it belongs to none.
ThreadPool* GetCurrentThreadPool();
// True once the calling thread is fully enlisted (not while it enlists or delists).
bool IsPoolThread();
// The application's pool, for work that a thread on no pool starts (the command runner's
// callbacks); null when there is none. The application sets it once its pool exists and
// clears it before dropping the pool.
ThreadPool* GetProcessThreadPool();
void SetProcessThreadPool(ThreadPool* pool);
// The same test under the name the core runtime uses.
inline bool IsThreadPoolThread() {
   return IsPoolThread();
}

} // namespace Pelion::System
