// The agent's SOAP layer: initialisation and start.
#include "qor/csi/kel/service/KelOstra.h"

#include "gen/csi/KelService.h"
#include "gen/csi/LogsvcManager.h"
#include "gen/nalva/query/PropertyCollector/Filter.h"
#include "ostra/EnvelopeHandlerImpl.h"
#include "ostra/LogAt.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/Version.h"
#include "ostra/property/PropertyCollectorFactory.h"
#include "ostra/property/PropertyCollectorSingleton.h"
#include "ostra/property/StandardCollectorGraph.h"
#include "pelion/core/Exception.h"
#include "qor/common/ManagedObjectMapper.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorListener.h"
#include "qor/common/QorLro.h"
#include "qor/common/QorOstra.h"
#include "qor/csi/kel/service/KelAccessChecker.h"
#include "qor/csi/kel/service/KelAdapterServer.h"
#include "qor/csi/kel/service/KelObjectBrowser.h"
#include "qor/csi/kel/service/KelPorts.h"

#include <set>
#include <string>

namespace {

using Pelion::Service::kLogError;

constexpr const char* kApiVersion = "csi.version.version1";

Pelion::Ref<Pelion::Service::Logger> layerLogger;
Pelion::Ref<KelAdapterServer> adapterServer;
Pelion::Ref<Ostra::PropertyCollectorInt::PropertyCollectorSingleton> propertyCollector;
// Lives until the process ends.
Pelion::Ref<Pelion::Object> debugBrowser;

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

// The browser's home page shows the agent service and its log-service manager; it listens on
// the loopback host only, without TLS.
void StartDebugBrowser() {
   const Csi::ObjectBrowserMaker& maker = Csi::GetObjectBrowserMaker();
   if (!maker) {
      throw Pelion::NotSupportedException();
   }
   Csi::ObjectBrowserSettings settings;
   Pelion::Service::CreateLogger(Pelion::Service::GetDefaultLogger(), "DebugBrowser",
                                 settings.logger);
   const int32_t port = Kel_GetMobPort();
   QorOstra::CreateListener(false, port, "", settings.socket);
   settings.version = Ostra::GetVersion(kApiVersion);
   settings.adapterServer = adapterServer.Get();
   settings.homePath = "/mobkel";
   settings.roots = {
       Ostra::MoRef::Create(ManagedTypeOf(Ostra::GetType<Csi::KelService>()), "kelService"),
       Ostra::MoRef::Create(ManagedTypeOf(Ostra::GetType<Csi::LogsvcManager>()),
                            "kelLogServiceManager")};
   maker(settings, debugBrowser);
   Ostra::LogAt(layerLogger.Get(), Pelion::Service::kLogInfo, "[KelOstra] MOB started on port %1",
                port);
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
