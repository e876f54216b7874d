// A destination of log entries: one byte writer with a level, a re-entrant lock and a
// failure action.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"

#include <cstdint>
#include <string>

namespace Pelion {
class SyslogWriter;
}

namespace Pelion::Service {

// What a log writer does when its byte writer throws: drop the failure, drop it after a
// breakpoint trap, or close the writer and abort the process.
enum class LogFailureAction : int32_t { Continue = 0, Break = 1, Abort = 2 };

// The output calls Lock, Write and Unlock; the lock is re-entrant for one thread, so a
// writer may be reached again from logging done inside its own Write.
class LogWriter : public virtual Object {
public:
   // Writes the bytes when the level is enabled. A failure of the byte writer is handled by
   // the failure action and does not reach the caller.
   virtual void Write(int32_t level, const void* bytes, int32_t length) = 0;
   // Closes the byte writer.
   virtual void Close() = 0;
   virtual Ref<Writer> GetWriter() = 0;
   // True when an entry of this level passes the writer's threshold.
   virtual bool IsLevelEnabled(int32_t level) = 0;
   virtual void Lock() = 0;
   virtual void Unlock() = 0;
};

// "continue", "break" or "abort"; anything else throws InvalidArgumentException
// "Bad failure action string".
LogFailureAction ParseFailureAction(const std::string& name);

// The failure action is parsed before the level ("Bad log level in configuration.").
void CreateLogWriter(const std::string& levelName, Writer* writer, const std::string& actionName,
                     Ref<LogWriter>& out);
// The same over the system log: each entry goes out at the priority of its level.
void CreateSyslogLogWriter(const std::string& levelName, SyslogWriter* writer,
                           const std::string& actionName, Ref<LogWriter>& out);

} // namespace Pelion::Service
