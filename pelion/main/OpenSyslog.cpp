// The process's one opening of the system log.
#include "pelion/main/SyslogPlatform.h"
#include "pelion/main/SyslogWriter.h"

#include <atomic>
#include <syslog.h>

namespace Pelion {

namespace {

struct SyslogFacility {
   const char* name;
   int facility;
};

// Matched exactly, in this order; no other facility can be chosen.
const SyslogFacility SyslogFacilityTable[] = {
    {"authpriv", LOG_AUTHPRIV}, {"kernel", LOG_KERN},   {"local0", LOG_LOCAL0},
    {"local1", LOG_LOCAL1},     {"local2", LOG_LOCAL2}, {"local3", LOG_LOCAL3},
    {"local4", LOG_LOCAL4},     {"local5", LOG_LOCAL5}, {"local6", LOG_LOCAL6},
    {"mail", LOG_MAIL},         {"user", LOG_USER},
};

std::atomic<bool> opened{false};

} // namespace

bool OpenSyslog(const std::string& identity, const std::string& facility) {
   if (opened.exchange(true)) {
      return false;
   }
   // The system library keeps the pointer, so the text lives as long as the process.
   static const std::string* const kept = new std::string(identity);
   for (const SyslogFacility& row : SyslogFacilityTable) {
      if (facility == row.name) {
         GetSyslogPlatform().Open(kept->empty() ? nullptr : kept->c_str(), row.facility);
         return true;
      }
   }
   return false;
}

} // namespace Pelion
