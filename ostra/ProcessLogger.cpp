// Children of the default logger that live as long as the process.
#include "ostra/ProcessLogger.h"

#include "pelion/core/Ref.h"

namespace Ostra {

Pelion::Service::Logger* MakeProcessLogger(const char* name) {
   Pelion::Ref<Pelion::Service::Logger> made;
   Pelion::Service::CreateLogger(Pelion::Service::GetDefaultLogger(), name, made);
   return made.Detach();
}

} // namespace Ostra
