// The loggers of property providers and journals.
#include "ostra/property/PropertyLog.h"

#include "pelion/main/Ref.h"

namespace Ostra {

namespace {

Pelion::Service::Logger* MakeLogger(const char* name) {
   auto* made = new Pelion::Ref<Pelion::Service::Logger>();
   Pelion::Service::CreateLogger(Pelion::Service::GetDefaultLogger(), name, *made);
   return made->Get();
}

} // namespace

Pelion::Service::Logger* GetProviderLogger() {
   static Pelion::Service::Logger* logger = MakeLogger("PropertyProvider");
   return logger;
}

Pelion::Service::Logger* GetJournalLogger() {
   static Pelion::Service::Logger* logger = MakeLogger("PropertyJournal");
   return logger;
}

} // namespace Ostra
