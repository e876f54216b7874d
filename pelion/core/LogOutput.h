// The fan-out point of a logger tree: a set of named log writers behind one lock.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <string>

namespace Pelion::Service {

class LogWriter;
class TraceHistory;

// Every finished entry, or every piece of a long one, goes to each writer whose level takes
// it, in writer-name order. The output lock is a reader/writer lock whose holds are counted
// per thread: a thread may take either side again while it holds one, without waiting on
// itself. A failing writer never stops the others. Thread safe.
class LogOutput : public virtual Object {
public:
   // Fans out without taking the lock: only for a thread that holds the exclusive side.
   virtual void Write(int32_t level, const void* bytes, int32_t length) = 0;
   // Fans out under the shared side.
   virtual void WriteEntry(int32_t level, const void* bytes, int32_t length) = 0;
   // Closes every writer and removes them all.
   virtual void Close() = 0;
   virtual TraceHistory* GetTraceHistory() = 0;
   // AlreadyExistsException "Already Exists" when the name is taken; the map is unchanged.
   virtual void AddWriter(const std::string& name, LogWriter* writer) = 0;
   // False, leaving `out` alone, when there is no writer of that name. The writer is not
   // closed.
   virtual bool RemoveWriter(const std::string& name, Ref<LogWriter>& out) = 0;
   // The exclusive side: no other thread's entry reaches the writers until Unlock.
   virtual void Lock() = 0;
   virtual void Unlock() = 0;
};

} // namespace Pelion::Service
