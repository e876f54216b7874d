// The logging state of one thread: its entry writers, its log context and its output holds.
#include "pelion/core/LoggerTlsState.h"

#include "pelion/core/LogOutputImpl.h"
#include "pelion/core/Thread.h"
#include "pelion/core/ThreadLocalKey.h"
#include "pelion/core/TlsBufferedLogWriter.h"

namespace Pelion::Service {

namespace LoggerTlsDetail {

thread_local constinit LoggerTlsState* current = nullptr;

} // namespace LoggerTlsDetail

using LoggerTlsDetail::current;

namespace {

uint32_t GetStateKey() {
   // Never freed: threads may log until the very end of the process.
   static const uint32_t key = System::AllocThreadLocalKey();
   return key;
}

} // namespace

LoggerTlsState::LoggerTlsState() {
   writers.push_back(Ref<TlsBufferedLogWriter>(new TlsBufferedLogWriter()));
}

LoggerTlsState::~LoggerTlsState() {
   // Released by the ending thread itself; a later entry on it starts a new state.
   if (current == this) {
      current = nullptr;
   }
}

OutputHoldCounts& LoggerTlsState::GetHoldCounts(LogOutputImpl* output) {
   if (OutputHoldCounts* found = FindHoldCounts(output)) {
      return *found;
   }
   holds.emplace_back(Ref<LogOutputImpl>(output), OutputHoldCounts());
   return holds.back().second;
}

OutputHoldCounts* LoggerTlsState::FindHoldCounts(LogOutputImpl* output) {
   for (auto& [held, counts] : holds) {
      if (held.Get() == output) {
         return &counts;
      }
   }
   return nullptr;
}

void LoggerTlsState::DropHoldCountsIfUnused(LogOutputImpl* output) {
   for (auto it = holds.begin(); it != holds.end(); ++it) {
      if (it->first.Get() != output) {
         continue;
      }
      if (it->second.shared == 0 && it->second.exclusive == 0) {
         // Released after the record is gone, in case this was the last reference.
         Ref<LogOutputImpl> last = std::move(it->first);
         *it = std::move(holds.back());
         holds.pop_back();
      }
      return;
   }
}

LoggerTlsState& LoggerTlsDetail::CreateLoggerTlsState() {
   Ref<LoggerTlsState> state(new LoggerTlsState());
   System::GetCurrentThread()->SetThreadLocal(GetStateKey(), state.Get());
   current = state.Get();
   return *current;
}

} // namespace Pelion::Service
