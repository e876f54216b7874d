// The agent's SOAP layer: initialisation and start.
#include "qor/csi/kel/service/KelOstra.h"

#include "gen/csi/KelService.h"
#include "gen/nalva/query/PropertyCollector/Filter.h"
#include "ostra/EnvelopeHandlerImpl.h"
#include "ostra/LogAt.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/Version.h"
#include "ostra/property/PropertyCollectorFactory.h"
#include "ostra/property/PropertyCollectorSingleton.h"
#include "ostra/property/StandardCollectorGraph.h"
#include "pelion/main/Exception.h"
#include "qor/common/ManagedObjectMapper.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorLro.h"
#include "qor/common/QorOstra.h"
#include "qor/csi/kel/service/KelAccessChecker.h"
#include "qor/csi/kel/service/KelAdapterServer.h"
#include "qor/csi/kel/service/KelPorts.h"

#include <set>
#include <string>

namespace {

using Pelion::Service::kLogError;

constexpr const char* kApiVersion = "csi.version.version1";

Pelion::Ref<Pelion::Service::Logger> layerLogger;
Pelion::Ref<KelAdapterServer> adapterServer;
Pelion::Ref<Ostra::PropertyCollectorInt::PropertyCollectorSingleton> propertyCollector;

Ostra::ManagedObjectType* ManagedTypeOf(Ostra::Type* type) {
   return static_cast<Ostra::ManagedObjectType*>(type);
}

void CreatePropertyCollector() {
   Pelion::Ref<Ostra::PropertyCollectorInt::CollectorGraph> graph;
   Ostra::PropertyCollectorInt::CreateStandardCollectorGraph(graph);
   Pelion::Ref<Ostra::PropertyCollectorInt::CollectorFactory> factory;
   Ostra::PropertyCollectorInt::CreatePropertyCollectorFactory(graph.Get(), factory);
   Ostra::PropertyCollectorInt::SetCollectorFactory(factory.Get());
   Ostra::PropertyCollectorInt::CreatePropertyCollectorSingleton(
       "propertyCollector", adapterServer.Get(), propertyCollector);
}

// The debug browser is not part of this program yet: enabling it is reported as a failure
// to start it.
void StartDebugBrowser() {
   throw Pelion::NotSupportedException();
}

} // namespace

bool KelOstra_Init() {
   try {
      layerLogger = Pelion::Service::GetDefaultLogger();
      const std::string login =
          QorLRO::MakeMethodKey(ManagedTypeOf(Ostra::GetType<Csi::KelService>()), "login");
      adapterServer = new KelAdapterServer(std::set<std::string>{login});
      QorOstra::Init(adapterServer.Get());
      CreatePropertyCollector();
      QorLRO::SetMethodPriority(
          ManagedTypeOf(Ostra::GetType<Ostra::Core::PropertyCollector::Filter>()), "destroy",
          QorLRO::Blocker);
   } catch (const Pelion::Exception& e) {
      Ostra::LogAt(Pelion::Service::GetDefaultLogger(), kLogError, "Failed to init OSTRA layer: %1",
                   e);
      return false;
   }
   return true;
}

bool KelOstra_Start() {
   try {
      Pelion::Ref<KelAccessChecker> checker(new KelAccessChecker(true));
      adapterServer->AddValidator(checker.Get());
      std::vector<Pelion::Ref<Pelion::Soap::BodyHandler>> handlers(1);
      Ostra::CreateEnvelopeHandler(layerLogger.Get(), adapterServer.Get(),
                                   Ostra::GetVersion(kApiVersion), "", handlers[0]);
      QorOstra::StartSoapAdapters(Kel_GetSoapAdapterPort(), -1, "", handlers, nullptr);
      ManagedObjectMapper::Register(propertyCollector.Get());
   } catch (const Pelion::Exception& e) {
      Ostra::LogAt(layerLogger.Get(), kLogError, "Failed to start OSTRA layer: %1", e);
      return false;
   }
   if (QorConfig::GetBool(false, "kel.enableDebugBrowse")) {
      try {
         StartDebugBrowser();
      } catch (const Pelion::Exception& e) {
         Ostra::LogAt(layerLogger.Get(), kLogError,
                      "[KelOstra] Failed to start debug browsing service: %1", e);
      }
   }
   return true;
}

KelAdapterServer* KelOstra_GetAdapterServer() {
   return adapterServer.Get();
}
