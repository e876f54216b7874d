// The system library's openlog and syslog, and the switch tests use to capture them.
#include "pelion/main/SyslogPlatform.h"

#include <atomic>
#include <syslog.h>

namespace Pelion {

namespace {

// Picks the syslog target through one atomic pointer, where null stands for the system library's
// own object and anything else is the installed replacement.
class SystemLibrarySyslog : public SyslogPlatform {
public:
   void Open(const char* identity, int facility) override { openlog(identity, 0, facility); }
   void Send(int priority, const std::string& text) override {
      syslog(priority, "%s", text.c_str());
   }
};

SyslogPlatform* SystemLibrary() {
   static SystemLibrarySyslog platform;
   return &platform;
}

std::atomic<SyslogPlatform*> installed{nullptr};

} // namespace

SyslogPlatform& GetSyslogPlatform() {
   SyslogPlatform* platform = installed.load();
   return platform != nullptr ? *platform : *SystemLibrary();
}

SyslogPlatform* SetSyslogPlatform(SyslogPlatform* platform) {
   SyslogPlatform* previous = installed.exchange(platform);
   // Null is translated here too, so the caller can hand the result straight back to
   // SetSyslogPlatform to restore the earlier target.
   return previous != nullptr ? previous : SystemLibrary();
}

} // namespace Pelion
