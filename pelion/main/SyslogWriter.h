// A writer whose lines go to the operating system's log.
#pragma once

#include "pelion/core/BufferedWriter.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <string>

namespace Pelion {

// Each line (up to a newline) becomes one system-log message; empty lines send nothing and a
// NUL byte inside a line becomes 0x03. A line without its newline waits for the next write or
// goes out on Flush and Close. Not locked: the log writer that wraps it serialises its use.
class SyslogWriter : public BufferedWriter {
public:
   // A syslog priority; LOG_INFO (6) at first.
   virtual int32_t GetDefaultPriority() const = 0;
   virtual void SetDefaultPriority(int32_t priority) = 0;
   // Sends at the priority matching the log level: panic LOG_CRIT, error LOG_ERR, warning
   // LOG_WARNING, info LOG_INFO, verbose and trivia LOG_DEBUG, any other the default one.
   virtual void WriteWithLevel(int32_t level, const void* data, int32_t length) = 0;
};

void CreateSyslogWriter(Ref<SyslogWriter>& out);

// Opens the process's connection to the system log with the identity (empty: the program's
// name) and a facility named "authpriv", "kernel", "local0".."local6", "mail" or "user". Only
// the first call of the process counts: later calls, and a first call with another facility
// name, return false and open nothing. Thread safe.
bool OpenSyslog(const std::string& identity, const std::string& facility);

} // namespace Pelion
