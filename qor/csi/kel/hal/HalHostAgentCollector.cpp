// The host agent's property collector, reached through the connection current at each call.
#include "qor/csi/kel/hal/HalHostAgentCollector.h"

#include "gen/nalva/query/PropertyCollector.h"
#include "gen/tovan/ServiceInstanceContent.h"
#include "ostra/propertyCache/CollectorRemote.h"
#include "pelion/core/ObjectImpl.h"
#include "qor/csi/kel/hal/HalCnx.h"
#include "qor/csi/kel/hal/HalProxyAccess.h"

namespace Csi {

namespace {

using Ostra::Core::PropertyCollector;

class HalHostAgentCollector : public Ostra::RemoteCollector, public Pelion::ObjectImpl {
public:
   void Retrieve(Ostra::DataArray<PropertyCollector::FilterSpec>* specSet,
                 Pelion::Ref<Ostra::DataArray<PropertyCollector::ObjectContent>>& out) override {
      Current()->Retrieve(specSet, out);
   }

   void WaitForUpdates(const Pelion::Optional<std::string>& version,
                       PropertyCollector::WaitOptions* options,
                       Pelion::Ref<PropertyCollector::UpdateSet>& out) override {
      Current()->WaitForUpdates(version, options, out);
   }

private:
   static Pelion::Ref<Ostra::RemoteCollector> Current() {
      const Pelion::Ref<Tovan::ServiceInstanceContent> content = HalCnx::Objects().serviceContent;
      if (!content || content->GetPropertyCollector() == nullptr) {
         HalProxyAccess::ThrowHostCommunication();
      }
      Pelion::Ref<PropertyCollector> stub;
      HalCnx::MakeStub(content->GetPropertyCollector()->GetId(), stub);
      Pelion::Ref<Ostra::RemoteCollector> remote;
      Ostra::CreateCollectorRemote(stub.Get(), remote);
      return remote;
   }
};

} // namespace

void CreateHalHostAgentCollector(Pelion::Ref<Ostra::RemoteCollector>& out) {
   out = new HalHostAgentCollector();
}

} // namespace Csi
