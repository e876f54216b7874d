// Where the thread layer reports failures it does not throw.
#include "pelion/core/ThreadLog.h"

#include "pelion/core/Log.h"

namespace Pelion::System {

void LogThreadError(const std::string& message) {
   Service::Logger* logger = Service::GetDefaultLogger();
   if (logger->level >= Service::kLogError) {
      Service::Log(logger, Service::kLogError, message.c_str());
   }
}

} // namespace Pelion::System
