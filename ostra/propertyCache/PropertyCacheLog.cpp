// The shared "PropertyCache" logger.
#include "ostra/propertyCache/PropertyCacheLog.h"

#include "ostra/ProcessLogger.h"

namespace Ostra {

Pelion::Service::Logger* GetPropertyCacheLogger() {
   static Pelion::Service::Logger* const logger = MakeProcessLogger("PropertyCache");
   return logger;
}

} // namespace Ostra
