// The log output of every logger tree, with its per-thread-counted reader/writer lock.
#include "pelion/core/LogOutputImpl.h"

#include "pelion/core/Exception.h"
#include "pelion/core/LoggerTlsState.h"
#include "pelion/core/TraceHistory.h"

#include <utility>

namespace Pelion::Service {

namespace {

// Releases the exclusive side when a scope ends, also while an exception passes.
class ExclusiveHold {
public:
   // If Lock throws, the object never comes to exist and its destructor does not run, so no
   // unmatched Unlock follows.
   explicit ExclusiveHold(LogOutputImpl& output) : output(output) { output.Lock(); }
   ExclusiveHold(const ExclusiveHold&) = delete;
   ExclusiveHold& operator=(const ExclusiveHold&) = delete;
   ~ExclusiveHold() { output.Unlock(); }

private:
   LogOutputImpl& output;
};

} // namespace

LogOutputImpl::LogOutputImpl(const LogWriterMap& writerMap, uint32_t traceHistorySize)
    : writers(writerMap), traceHistory(new TraceHistory(traceHistorySize)) {}

// Takes no lock, so no other thread may still be using the output. After Close the map is empty
// and nothing is closed twice.
LogOutputImpl::~LogOutputImpl() {
   CloseAllWriters();
}

// Walks the map, so the caller must hold one side of the output lock. Each writer is locked only
// around its own Write; the inner catch unlocks it before the outer one swallows the exception and
// the loop moves on.
void LogOutputImpl::DispatchToWriters(int32_t level, const void* bytes, int32_t length) {
   if (length <= 0) {
      return;
   }
   for (const auto& [name, writer] : writers) {
      try {
         if (!writer->IsLevelEnabled(level)) {
            continue;
         }
         writer->Lock();
         try {
            writer->Write(level, bytes, length);
         } catch (...) {
            writer->Unlock();
            throw;
         }
         writer->Unlock();
      } catch (...) {
         // One failing writer must not cost the others the entry.
      }
   }
}

void LogOutputImpl::CloseAllWriters() {
   for (const auto& [name, writer] : writers) {
      try {
         writer->Close();
      } catch (...) {
      }
   }
}

void LogOutputImpl::Write(int32_t level, const void* bytes, int32_t length) {
   DispatchToWriters(level, bytes, length);
}

void LogOutputImpl::WriteEntry(int32_t level, const void* bytes, int32_t length) {
   // Stays outside the try: when it throws, there is no hold to give back.
   LockShared();
   try {
      DispatchToWriters(level, bytes, length);
   } catch (...) {
      UnlockShared();
      throw;
   }
   UnlockShared();
}

void LogOutputImpl::Close() {
   // The writers are released only after the lock is given up: a writer that logs while it
   // is destroyed must not find the map half emptied.
   LogWriterMap closed;
   {
      ExclusiveHold hold(*this);
      CloseAllWriters();
      closed.swap(writers);
   }
}

TraceHistory* LogOutputImpl::GetTraceHistory() {
   return traceHistory.Get();
}

void LogOutputImpl::AddWriter(const std::string& name, LogWriter* writer) {
   ExclusiveHold hold(*this);
   if (writers.count(name) != 0) {
      throw AlreadyExistsException();
   }
   writers.emplace(name, Ref<LogWriter>(writer));
}

bool LogOutputImpl::RemoveWriter(const std::string& name, Ref<LogWriter>& out) {
   ExclusiveHold hold(*this);
   auto found = writers.find(name);
   if (found == writers.end()) {
      return false;
   }
   out = found->second;
   writers.erase(found);
   return true;
}

// sharedCount counts threads, not holds: a thread that takes the shared side three times has
// mine.shared at 3 but adds only 1 to sharedCount. Repeated holds therefore need no mutex.
void LogOutputImpl::LockShared() {
   LoggerTlsState& state = GetLoggerTlsState();
   OutputHoldCounts& mine = state.GetHoldCounts(this);
   if (mine.shared > 0) {
      ++mine.shared;
      return;
   }
   // Waiting for exclusiveCount to reach 0 would never end here, as this thread's own hold is part
   // of it.
   if (mine.exclusive > 0) {
      System::NativeMutexLocker locker(mutex);
      ++mine.shared;
      ++sharedCount;
      return;
   }
   try {
      System::NativeMutexLocker locker(mutex);
      while (exclusiveCount > 0) {
         sharedWaiters.Wait(mutex);
      }
      ++sharedCount;
   } catch (...) {
      state.DropHoldCountsIfUnused(this);
      throw;
   }
   ++mine.shared;
}

void LogOutputImpl::UnlockShared() {
   LoggerTlsState& state = GetLoggerTlsState();
   OutputHoldCounts* mine = state.FindHoldCounts(this);
   if (mine == nullptr || mine->shared <= 0) {
      return;
   }
   if (--mine->shared == 0) {
      System::NativeMutexLocker locker(mutex);
      // Only one exclusive waiter can enter, so one signal is enough. It checks both counts again
      // and waits on if this thread still holds the exclusive side.
      if (--sharedCount == 0) {
         exclusiveWaiters.Signal();
      }
   }
   state.DropHoldCountsIfUnused(this);
}

void LogOutputImpl::Lock() {
   LoggerTlsState& state = GetLoggerTlsState();
   OutputHoldCounts& mine = state.GetHoldCounts(this);
   if (mine.exclusive > 0) {
      ++mine.exclusive;
      return;
   }
   // The wait below would count this thread's own shared hold and never end.
   if (mine.shared > 0) {
      System::NativeMutexLocker locker(mutex);
      ++mine.exclusive;
      ++exclusiveCount;
      return;
   }
   try {
      System::NativeMutexLocker locker(mutex);
      // This thread holds neither side here, so the sum covers other threads only. It is tested
      // after every wake-up because a shared holder may have entered first.
      while (sharedCount + exclusiveCount > 0) {
         exclusiveWaiters.Wait(mutex);
      }
      ++exclusiveCount;
   } catch (...) {
      state.DropHoldCountsIfUnused(this);
      throw;
   }
   ++mine.exclusive;
}

void LogOutputImpl::Unlock() {
   LoggerTlsState& state = GetLoggerTlsState();
   OutputHoldCounts* mine = state.FindHoldCounts(this);
   // An unlock without a hold would drive the counts negative and let two writers in.
   if (mine == nullptr || mine->exclusive <= 0) {
      return;
   }
   if (--mine->exclusive == 0) {
      System::NativeMutexLocker locker(mutex);
      if (--exclusiveCount == 0) {
         // Either one exclusive waiter or all shared waiters can go next, so both kinds are woken
         // and check the counts again. Nothing else wakes the shared waiters.
         exclusiveWaiters.Signal();
         sharedWaiters.Broadcast();
      }
   }
   state.DropHoldCountsIfUnused(this);
}

} // namespace Pelion::Service
