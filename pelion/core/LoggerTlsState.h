// The logging state of one thread: its entry writers, its log context and its output holds.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Pelion::Service {

class LogOutputImpl;
class TlsBufferedLogWriter;

// One thread's holds of one output's lock.
struct OutputHoldCounts {
   int32_t shared = 0;
   int32_t exclusive = 0;
};

// Used only by its own thread, so nothing here is locked. Released with the thread's other
// thread-local objects when the thread ends.
class LoggerTlsState : public ObjectImpl {
public:
   LoggerTlsState();
   ~LoggerTlsState() override;

   // One writer between entries, one more per nesting level; the top one takes the bytes.
   std::deque<Ref<TlsBufferedLogWriter>> writers;
   // Written into every line's prefix, in key order.
   std::map<std::string, std::string> context;

   // The record for the output, created with both counts 0 when missing. The reference is
   // valid until the next call that may add or drop a record.
   OutputHoldCounts& GetHoldCounts(LogOutputImpl* output);
   // Null when the thread holds no side of the output's lock.
   OutputHoldCounts* FindHoldCounts(LogOutputImpl* output);
   // Drops the record once both counts are 0. The record keeps its output alive, so the
   // output may be destroyed here; callers touch nothing of it afterwards.
   void DropHoldCountsIfUnused(LogOutputImpl* output);

private:
   // A handful at most: a vector reuses its room, where a map would allocate on every entry.
   std::vector<std::pair<Ref<LogOutputImpl>, OutputHoldCounts>> holds;
};

namespace LoggerTlsDetail {
// The calling thread's state; the thread-local slot owns it until the thread ends. Read on
// every write of every entry, hence inline.
extern thread_local constinit LoggerTlsState* current;
LoggerTlsState& CreateLoggerTlsState();
} // namespace LoggerTlsDetail

// The calling thread's state, created on first use.
inline LoggerTlsState& GetLoggerTlsState() {
   LoggerTlsState* state = LoggerTlsDetail::current;
   return state != nullptr ? *state : LoggerTlsDetail::CreateLoggerTlsState();
}
// Null when the calling thread has none yet; creates nothing.
inline LoggerTlsState* FindLoggerTlsState() {
   return LoggerTlsDetail::current;
}

} // namespace Pelion::Service
