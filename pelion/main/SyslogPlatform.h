// The operating system's log, behind an interface that tests can replace.
#pragma once

#include <string>

namespace Pelion {

// The calls of the system library's openlog and syslog. Implementations are thread safe.
class SyslogPlatform {
public:
   // openlog(identity, no options, facility); a null identity stands for the program name.
   // The identity must live as long as the process logs.
   virtual void Open(const char* identity, int facility) = 0;
   // One message at the priority; the text is never taken as a format.
   virtual void Send(int priority, const std::string& text) = 0;

protected:
   ~SyslogPlatform() = default;
};

// The platform in use: the system library unless a test installed another.
SyslogPlatform& GetSyslogPlatform();
// Installs `platform` (null: the system library again) and returns the one it replaces. The
// installed object must outlive its use.
SyslogPlatform* SetSyslogPlatform(SyslogPlatform* platform);

} // namespace Pelion
