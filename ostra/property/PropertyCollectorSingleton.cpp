// The process-wide property collector: each call goes to the calling session's collector.
#include "ostra/property/PropertyCollectorSingleton.h"

#include "ostra/Activation.h"
#include "ostra/AdapterServer.h"
#include "ostra/FaultThrow.h"
#include "ostra/nalva/Nalva.h"
#include "ostra/property/CollectorFaults.h"
#include "ostra/property/CurrentActivation.h"
#include "pelion/core/Exception.h"

#include <atomic>

namespace Ostra::PropertyCollectorInt {

namespace {

constexpr const char* kSessionKey = "PropertyCollector";

std::atomic<CollectorFactory*> installedFactory{nullptr};

CollectorFactory* RequireFactory() {
   CollectorFactory* factory = installedFactory.load();
   if (factory == nullptr) {
      throw Pelion::NotInitializedException("No property collector module installed");
   }
   return factory;
}

SessionCollector* AsCollector(Pelion::SessionObject* object) {
   auto* collector = dynamic_cast<SessionCollector*>(object);
   if (collector == nullptr) {
      Pelion::TypeMismatchException::Throw(typeid(SessionCollector), typeid(*object));
   }
   return collector;
}

} // namespace

void SetCollectorFactory(CollectorFactory* factory) {
   if (factory != nullptr) {
      factory->IncRef();
   }
   if (CollectorFactory* old = installedFactory.exchange(factory)) {
      old->DecRef();
   }
}

PropertyCollectorSingleton::PropertyCollectorSingleton(const std::string& id,
                                                       AdapterServer* adapter)
    : ManagedObjectImpl(id), adapter(adapter) {}

void CreatePropertyCollectorSingleton(const std::string& id, AdapterServer* adapter,
                                      Pelion::Ref<PropertyCollectorSingleton>& out) {
   out = new PropertyCollectorSingleton(id, adapter);
}

void PropertyCollectorSingleton::GetSessionCollector(Pelion::Ref<SessionCollector>& out) {
   Activation* current = GetCurrentActivation();
   // An anonymous caller has no session to keep a collector in.
   if (current == nullptr || current->GetSession() == nullptr) {
      throw Pelion::WrongThreadException();
   }
   Pelion::Session* session = current->GetSession();
   Pelion::Ref<Pelion::SessionObject> stored;
   session->GetObject(kSessionKey, stored);
   if (!stored) {
      Pelion::Ref<SessionCollector> made;
      RequireFactory()->CreateCollector(adapter.Get(), made);
      try {
         session->SetObject(kSessionKey, made.Get());
         made->CreateTimingCounters();
         out = made;
         return;
      } catch (const Pelion::AlreadyExistsException&) {
         session->GetObject(kSessionKey, stored);
         if (!stored) {
            throw Pelion::InvalidStateException();
         }
      }
   }
   out = AsCollector(stored.Get());
}

bool PropertyCollectorSingleton::CollectorFor(WhenLost whenLost,
                                              Pelion::Ref<SessionCollector>& out) {
   try {
      GetSessionCollector(out);
      return true;
   } catch (const Pelion::InvalidStateException&) {
      switch (whenLost) {
      case WhenLost::kDoNothing:
         return false;
      case WhenLost::kUseOwnCollector:
         RequireFactory()->CreateCollector(adapter.Get(), out);
         return true;
      case WhenLost::kCancel:
         ThrowRequestCanceled();
      case WhenLost::kRefuseToken:
         ThrowInvalidArgument("token");
      }
      throw;
   }
}

void PropertyCollectorSingleton::GetFilter(Pelion::Ref<DataArray<MoRef>>& out) {
   Pelion::Ref<SessionCollector> collector;
   if (CollectorFor(WhenLost::kDoNothing, collector)) {
      collector->GetFilter(out);
   }
}

void PropertyCollectorSingleton::CreateFilter(Core::PropertyCollector::FilterSpec* spec,
                                              const bool& partialUpdates,
                                              Pelion::Ref<MoRef>& returned) {
   Pelion::Ref<SessionCollector> collector;
   CollectorFor(WhenLost::kUseOwnCollector, collector);
   collector->CreateFilter(spec, partialUpdates, returned);
}

void PropertyCollectorSingleton::RetrieveContents(
    DataArray<Core::PropertyCollector::FilterSpec>* specSet,
    Pelion::Ref<DataArray<Core::PropertyCollector::ObjectContent>>& returned) {
   Pelion::Ref<SessionCollector> collector;
   CollectorFor(WhenLost::kUseOwnCollector, collector);
   collector->RetrieveContents(specSet, returned);
}

void PropertyCollectorSingleton::CheckForUpdates(
    const Pelion::Optional<std::string>& version,
    Pelion::Ref<Core::PropertyCollector::UpdateSet>& returned) {
   Pelion::Ref<SessionCollector> collector;
   CollectorFor(WhenLost::kCancel, collector);
   collector->CheckForUpdates(version, returned);
}

void PropertyCollectorSingleton::WaitForUpdates(
    const Pelion::Optional<std::string>& version,
    Pelion::Ref<Core::PropertyCollector::UpdateSet>& returned) {
   Pelion::Ref<SessionCollector> collector;
   CollectorFor(WhenLost::kCancel, collector);
   collector->WaitForUpdates(version, returned);
}

void PropertyCollectorSingleton::CancelWaitForUpdates() {
   Pelion::Ref<SessionCollector> collector;
   if (CollectorFor(WhenLost::kDoNothing, collector)) {
      collector->CancelWaitForUpdates();
   }
}

void PropertyCollectorSingleton::WaitForUpdatesEx(
    const Pelion::Optional<std::string>& version, Core::PropertyCollector::WaitOptions* options,
    Pelion::Ref<Core::PropertyCollector::UpdateSet>& returned) {
   Pelion::Ref<SessionCollector> collector;
   CollectorFor(WhenLost::kCancel, collector);
   collector->WaitForUpdatesEx(version, options, returned);
}

void PropertyCollectorSingleton::RetrievePropertiesEx(
    DataArray<Core::PropertyCollector::FilterSpec>* specSet,
    Core::PropertyCollector::RetrieveOptions* options,
    Pelion::Ref<Core::PropertyCollector::RetrieveResult>& returned) {
   Pelion::Ref<SessionCollector> collector;
   CollectorFor(WhenLost::kUseOwnCollector, collector);
   collector->RetrievePropertiesEx(specSet, options, returned);
}

void PropertyCollectorSingleton::ContinueRetrievePropertiesEx(
    const std::string& token, Pelion::Ref<Core::PropertyCollector::RetrieveResult>& returned) {
   Pelion::Ref<SessionCollector> collector;
   CollectorFor(WhenLost::kRefuseToken, collector);
   collector->ContinueRetrievePropertiesEx(token, returned);
}

void PropertyCollectorSingleton::CancelRetrievePropertiesEx(const std::string& token) {
   Pelion::Ref<SessionCollector> collector;
   if (CollectorFor(WhenLost::kDoNothing, collector)) {
      collector->CancelRetrievePropertiesEx(token);
   }
}

void PropertyCollectorSingleton::CreatePropertyCollector(Pelion::Ref<MoRef>& returned) {
   RequireFactory()->CreatePropertyCollector(adapter.Get(), returned);
}

void PropertyCollectorSingleton::Destroy() {
   Pelion::Ref<Fault::NotSupported> fault(new Fault::NotSupported());
   throw Fault::NotSupported::Exception(fault.Get());
}

} // namespace Ostra::PropertyCollectorInt
