// The HTTP layer's logger.
#include "pelion/http/HttpLogger.h"

#include "pelion/core/Ref.h"

namespace Pelion::Http {

// Creates the logger once and leaves its holder allocated, so it stays usable even while static
// objects are destroyed.
Service::Logger* GetHttpLogger() {
   static Ref<Service::Logger>* logger = [] {
      auto* made = new Ref<Service::Logger>();
      Service::CreateLogger(Service::GetDefaultLogger(), "http", *made);
      return made;
   }();
   return logger->Get();
}

} // namespace Pelion::Http
