// The loggers of property providers and journals.
#include "ostra/property/PropertyLog.h"

#include "ostra/ProcessLogger.h"

namespace Ostra {

Pelion::Service::Logger* GetProviderLogger() {
   static Pelion::Service::Logger* const logger = MakeProcessLogger("PropertyProvider");
   return logger;
}

Pelion::Service::Logger* GetJournalLogger() {
   static Pelion::Service::Logger* const logger = MakeProcessLogger("PropertyJournal");
   return logger;
}

} // namespace Ostra
