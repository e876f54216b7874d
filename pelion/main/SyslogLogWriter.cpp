// Creating log writers over the system log.
#include "pelion/core/LogLevel.h"
#include "pelion/core/LogWriter.h"
#include "pelion/core/LogWriterImpl.h"
#include "pelion/main/SyslogWriter.h"

namespace Pelion::Service {

// Parses both names before it allocates the wrapper around the caller's writer, so a name whose
// parsing throws leaves `out` holding what it held before.
void CreateSyslogLogWriter(const std::string& levelName, SyslogWriter* writer,
                           const std::string& actionName, Ref<LogWriter>& out) {
   const LogFailureAction action = ParseFailureAction(actionName);
   const int32_t level = ParseLogLevel(levelName);
   out = new LogWriterImpl<SyslogWriter, LogWriteWithLevel>(writer, level, action);
}

} // namespace Pelion::Service
