// The loggers of property providers and journals.
#include "ostra/property/PropertyLog.h"

#include "pelion/main/Ref.h"

namespace Ostra {

namespace {

// Kept for the life of the process.
Pelion::Ref<Pelion::Service::Logger>* MakeLogger(const char* name) {
   auto* made = new Pelion::Ref<Pelion::Service::Logger>();
   Pelion::Service::CreateLogger(Pelion::Service::GetDefaultLogger(), name, *made);
   return made;
}

} // namespace

Pelion::Service::Logger* GetProviderLogger() {
   static Pelion::Ref<Pelion::Service::Logger>* logger = MakeLogger("PropertyProvider");
   return logger->Get();
}

Pelion::Service::Logger* GetJournalLogger() {
   static Pelion::Ref<Pelion::Service::Logger>* logger = MakeLogger("PropertyJournal");
   return logger->Get();
}

} // namespace Ostra
