// Creating plain log writers and reading failure-action names.
#include "pelion/core/LogWriter.h"

#include "pelion/core/Exception.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/LogWriterImpl.h"

namespace Pelion::Service {

// Turns textual settings into a log writer: the action and level names become values that
// CreateLogWriter passes to the new writer. Matching is exact, so "Abort" throws.
LogFailureAction ParseFailureAction(const std::string& name) {
   if (name == "continue") {
      return LogFailureAction::Continue;
   }
   if (name == "abort") {
      return LogFailureAction::Abort;
   }
   if (name == "break") {
      return LogFailureAction::Break;
   }
   throw InvalidArgumentException("Bad failure action string");
}

void CreateLogWriter(const std::string& levelName, Writer* writer, const std::string& actionName,
                     Ref<LogWriter>& out) {
   // Both names are parsed before anything is created, so a bad one leaves `out` unchanged.
   const LogFailureAction action = ParseFailureAction(actionName);
   const int32_t level = ParseLogLevel(levelName);
   out = new LogWriterImpl<Writer, LogWriteNoLevel>(writer, level, action);
}

} // namespace Pelion::Service
