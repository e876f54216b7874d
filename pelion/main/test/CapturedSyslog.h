// A stand-in for the system's syslog that records what the writer would have sent.
#pragma once

#include "pelion/main/SyslogPlatform.h"

#include <string>
#include <utility>
#include <vector>

namespace Pelion::TestSupport {

// Installed while it lives; the platform it replaced comes back afterwards.
class CapturedSyslog : public SyslogPlatform {
public:
   CapturedSyslog() : previous(SetSyslogPlatform(this)) {}
   ~CapturedSyslog() { SetSyslogPlatform(previous); }
   CapturedSyslog(const CapturedSyslog&) = delete;
   CapturedSyslog& operator=(const CapturedSyslog&) = delete;

   void Open(const char* identity, int facility) override {
      opens.emplace_back(identity == nullptr ? "(null)" : identity, facility);
   }
   void Send(int priority, const std::string& text) override {
      messages.emplace_back(priority, text);
   }

   std::vector<std::pair<std::string, int>> opens;
   std::vector<std::pair<int, std::string>> messages;

private:
   SyslogPlatform* previous;
};

} // namespace Pelion::TestSupport
