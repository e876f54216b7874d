// The log output of every logger tree, with its per-thread-counted reader/writer lock.
#pragma once

#include "pelion/core/LogOutput.h"
#include "pelion/core/LogWriter.h"
#include "pelion/core/NativeCondition.h"
#include "pelion/core/NativeMutex.h"
#include "pelion/core/ObjectImpl.h"

#include <cstdint>
#include <map>
#include <string>

namespace Pelion::Service {

using LogWriterMap = std::map<std::string, Ref<LogWriter>>;

// The lock favours neither side: shared holders enter whenever no exclusive hold exists, even
// while exclusive requests wait. A thread that holds the shared side takes the exclusive side
// without waiting for other shared holders, so a nested entry never blocks on its own thread.
// Lock order: this lock, then a writer's lock, then whatever the byte writer locks.
class LogOutputImpl : public virtual LogOutput, public ObjectImpl {
public:
   // Holds a copy of the map; a failing trace-history allocation propagates.
   LogOutputImpl(const LogWriterMap& writers, uint32_t traceHistorySize);
   ~LogOutputImpl() override;

   void Write(int32_t level, const void* bytes, int32_t length) override;
   void WriteEntry(int32_t level, const void* bytes, int32_t length) override;
   void Close() override;
   TraceHistory* GetTraceHistory() override;
   void AddWriter(const std::string& name, LogWriter* writer) override;
   bool RemoveWriter(const std::string& name, Ref<LogWriter>& out) override;
   void Lock() override;
   void Unlock() override;

   // The shared side, taken by WriteEntry.
   void LockShared();
   void UnlockShared();

private:
   void DispatchToWriters(int32_t level, const void* bytes, int32_t length);
   void CloseAllWriters();

   LogWriterMap writers;
   Ref<TraceHistory> traceHistory;
   // Holds of all threads; guarded by the mutex.
   int32_t sharedCount = 0;
   int32_t exclusiveCount = 0;
   System::NativeMutex mutex;
   System::NativeCondition sharedWaiters;
   System::NativeCondition exclusiveWaiters;
};

} // namespace Pelion::Service
