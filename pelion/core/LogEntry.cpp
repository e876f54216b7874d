// Starting and ending log entries on the calling thread, and the thread's log context.
#include "pelion/core/Log.h"
#include "pelion/core/LoggerTlsState.h"
#include "pelion/core/ProcessExit.h"
#include "pelion/core/ThreadLogContext.h"
#include "pelion/core/TlsBufferedLogWriter.h"

namespace Pelion::Service {

namespace {

// Depth 4 is three entries nested inside one another: logging that keeps logging.
constexpr size_t kMaxWriterDepth = 3;

} // namespace

void BeginLogEntry(Logger* logger, int32_t level) {
   LoggerTlsState& state = GetLoggerTlsState();
   TlsBufferedLogWriter* top = state.writers.back().Get();
   if (top->IsIdle()) {
      top->BeginEntry(level, logger->GetName(), logger->GetOutputImpl());
      return;
   }
   // A writer that logs on every write would nest without end, and the check when an entry
   // ends would never be reached: the deepest entry's line is written, so stop here.
   if (state.writers.size() > kMaxWriterDepth) {
      System::AbortProcess();
   }
   Ref<TlsBufferedLogWriter> nested(new TlsBufferedLogWriter());
   state.writers.push_back(nested);
   nested->BeginEntry(level, logger->GetName(), logger->GetOutputImpl());
   try {
      Format(*nested, "(Log recursion level %1) ", static_cast<int32_t>(state.writers.size()));
   } catch (...) {
      // Once pushed, the entry must reach EndLogEntry to be popped again.
   }
}

void EndLogEntry() {
   LoggerTlsState& state = GetLoggerTlsState();
   TlsBufferedLogWriter* top = state.writers.back().Get();
   try {
      top->Write("\n", 1);
   } catch (...) {
   }
   top->FinishEntry();
   const size_t depth = state.writers.size();
   if (depth > kMaxWriterDepth) {
      System::AbortProcess();
   }
   if (depth > 1) {
      state.writers.pop_back();
   }
}

void Log(Logger* logger, int32_t level, const char* message) noexcept {
   try {
      BeginLogEntry(logger, level);
      try {
         logger->WriteString(message);
      } catch (...) {
      }
      EndLogEntry();
   } catch (...) {
   }
}

std::string SetThreadLogContext(const std::string& key, const std::string& value) {
   auto& context = GetLoggerTlsState().context;
   auto found = context.find(key);
   std::string previous;
   if (found != context.end()) {
      previous = found->second;
   }
   if (value.empty()) {
      if (found != context.end()) {
         context.erase(found);
      }
   } else if (found != context.end()) {
      found->second = value;
   } else {
      context.emplace(key, value);
   }
   return previous;
}

std::string GetThreadLogContext(const std::string& key) {
   const LoggerTlsState* state = FindLoggerTlsState();
   if (state == nullptr) {
      return std::string();
   }
   auto found = state->context.find(key);
   return found == state->context.end() ? std::string() : found->second;
}

} // namespace Pelion::Service
