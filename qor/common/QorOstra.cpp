// The runtime's initialisation, its flags and the service instance.
#include "qor/common/QorOstra.h"

#include "ostra/AdapterServer.h"
#include "ostra/ManagedObject.h"
#include "pelion/core/Config.h"
#include "pelion/core/Logger.h"
#include "qor/common/ManagedObjectMapper.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorOstraState.h"

#include <atomic>

namespace QorOstraState {

namespace {
std::atomic<bool> adaptersStarted{false};
bool profilePropCacheSize = false;
Pelion::Ref<Pelion::Service::Logger> runtimeLogger;
Pelion::Ref<Ostra::ManagedObject> serviceInstance;
} // namespace

Pelion::Service::Logger* GetRuntimeLogger() {
   return runtimeLogger ? runtimeLogger.Get() : Pelion::Service::GetDefaultLogger();
}

void SetAdaptersStarted() {
   adaptersStarted = true;
}

void ReleaseServiceInstance() {
   serviceInstance = nullptr;
}

} // namespace QorOstraState

namespace QorOstra {

bool Init(Ostra::AdapterServer* adapterServer) {
   Ostra::SetAdapterServer(adapterServer);
   QorOstraState::runtimeLogger = Pelion::Service::GetDefaultLogger();
   if (Pelion::Service::Config* config = QorConfig::GetConfig()) {
      Pelion::Ref<Pelion::Service::Config::View> root;
      config->GetRootView(root);
      root->GetBool("pelion/profilePropCacheSize", QorOstraState::profilePropCacheSize);
   }
   InitDebuggingInfo();
   return true;
}

bool AdaptersStarted() {
   return QorOstraState::adaptersStarted.load(std::memory_order_relaxed);
}

bool IsProfilePropCacheSize() {
   return QorOstraState::profilePropCacheSize;
}

void SetServiceInstance(Ostra::ManagedObject* object) {
   QorOstraState::serviceInstance = object;
   ManagedObjectMapper::Register(object);
}

} // namespace QorOstra
