// The fixed entry object "ServiceInstance", whose content names the service's other objects.
#pragma once

#include "gen/tovan/ServiceInstance.h"
#include "tools/kovd-standin/ServedObject.h"

namespace KovdStandin {

class ServiceInstanceImpl : public Tovan::ServiceInstance, public ServedObject {
public:
   ServiceInstanceImpl(Ostra::MoRef* rootFolder, Ostra::MoRef* propertyCollector,
                       Ostra::MoRef* sessionManager, Ostra::MoRef* perfManager,
                       Ostra::MoRef* taskManager);
   void RetrieveServiceContent(Pelion::Ref<Tovan::ServiceInstanceContent>& returned) override;

private:
   const Pelion::Ref<Tovan::ServiceInstanceContent> content;
};

} // namespace KovdStandin
