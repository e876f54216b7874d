// Applying a keep-alive settings record to one connection.
#include "pelion/net/ApplyKeepAlive.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/LogLevel.h"
#include "pelion/system/IoLogger.h"

namespace Pelion::System {

// Makes the four option calls inside one try block, so the first throw skips the remaining calls
// and goes to one of two handlers. The handler for InvalidArgumentException has to stand first,
// because that class derives from Exception and the general handler would otherwise take it. Both
// handlers fetch the logger only once something has failed, and do nothing more when its level is
// too low.
void ApplyKeepAlive(TCPNativeOptions* options, const TcpKeepAliveSettings& settings,
                    const char* tag) {
   if (!settings.enabled) {
      return;
   }
   try {
      options->EnableKeepAlive();
      options->SetKeepAliveIdle(settings.idleTimeUs);
      options->SetKeepAliveInterval(settings.probeTimeUs);
      options->SetKeepAliveCount(settings.probeCount);
   } catch (const InvalidArgumentException& e) {
      Ref<Service::Logger> logger = GetIoLogger();
      if (IoLogging(logger, Service::kLogWarning)) {
         Service::Log(logger.Get(), Service::kLogWarning,
                      "[%1] The TCP socket was closed or in an invalid state while applying "
                      "Keep-Alive native options on object %2. The exception was (%3)",
                      tag, options, e);
      }
   } catch (const Exception& e) {
      Ref<Service::Logger> logger = GetIoLogger();
      if (IoLogging(logger, Service::kLogError)) {
         // The three values are logged together because the handler cannot tell which of the calls
         // threw.
         Service::Log(logger.Get(), Service::kLogError,
                      "[%1] TCP Keep-Alive configuration didn't apply: idleTime = %2 us, "
                      "probeTime = %3 us, probeCount = %4 us,the exception was (%5) for the "
                      "object %6",
                      tag, settings.idleTimeUs, settings.probeTimeUs, settings.probeCount, e,
                      options);
      }
   }
}

} // namespace Pelion::System
