// The process-wide property collector that clients address, and the interface through which
// the collector module gives it each session's own collector.
#pragma once

#include "gen/nalva/query/Query.h"
#include "ostra/property/ManagedObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/main/Session.h"

#include <string>

namespace Ostra {

class AdapterServer;

namespace PropertyCollectorInt {

// A session's collector, kept by the session under "PropertyCollector".
class SessionCollector : public virtual Core::PropertyCollector,
                         public virtual Pelion::SessionObject {
public:
   // Made once the collector is stored in its session.
   virtual void CreateTimingCounters() = 0;
};

// Installed by the collector module at start-up.
class CollectorFactory : public virtual Pelion::Object {
public:
   // A new collector over the adapter server, not yet stored anywhere.
   virtual void CreateCollector(AdapterServer* adapter, Pelion::Ref<SessionCollector>& out) = 0;
   // The createPropertyCollector call: a further collector of the calling session.
   virtual void CreatePropertyCollector(AdapterServer* adapter, Pelion::Ref<MoRef>& result) = 0;
};

// Keeps a reference; null uninstalls.
void SetCollectorFactory(CollectorFactory* factory);

// Hands every call to the calling session's own collector, made on the session's first call.
// Calls without a current request, or from a caller without a session, are refused with
// WrongThreadException "Wrong Thread".
class PropertyCollectorSingleton : public virtual Core::PropertyCollector,
                                   public ManagedObjectImpl {
public:
   PropertyCollectorSingleton(const std::string& id, AdapterServer* adapter);

   void CreateFilter(Core::PropertyCollector::FilterSpec* spec, const bool& partialUpdates,
                     Pelion::Ref<MoRef>& returned) override;
   void RetrieveContents(
       DataArray<Core::PropertyCollector::FilterSpec>* specSet,
       Pelion::Ref<DataArray<Core::PropertyCollector::ObjectContent>>& returned) override;
   void CheckForUpdates(const Pelion::Optional<std::string>& version,
                        Pelion::Ref<Core::PropertyCollector::UpdateSet>& returned) override;
   void WaitForUpdates(const Pelion::Optional<std::string>& version,
                       Pelion::Ref<Core::PropertyCollector::UpdateSet>& returned) override;
   void CancelWaitForUpdates() override;
   void WaitForUpdatesEx(const Pelion::Optional<std::string>& version,
                         Core::PropertyCollector::WaitOptions* options,
                         Pelion::Ref<Core::PropertyCollector::UpdateSet>& returned) override;
   void
   RetrievePropertiesEx(DataArray<Core::PropertyCollector::FilterSpec>* specSet,
                        Core::PropertyCollector::RetrieveOptions* options,
                        Pelion::Ref<Core::PropertyCollector::RetrieveResult>& returned) override;
   void ContinueRetrievePropertiesEx(
       const std::string& token,
       Pelion::Ref<Core::PropertyCollector::RetrieveResult>& returned) override;
   void CancelRetrievePropertiesEx(const std::string& token) override;
   void CreatePropertyCollector(Pelion::Ref<MoRef>& returned) override;
   // The process-wide collector cannot be destroyed: NotSupported.
   void Destroy() override;
   void GetFilter(Pelion::Ref<DataArray<MoRef>>& out) override;

   // The calling session's collector; InvalidStateException when the collector another
   // request of the session stored meanwhile has gone again.
   void GetSessionCollector(Pelion::Ref<SessionCollector>& out);

private:
   // What a call does when its session's collector vanished while it was being made.
   enum class WhenLost { kDoNothing, kUseOwnCollector, kCancel, kRefuseToken };

   // The collector to call (for kUseOwnCollector a new one that no session keeps); false
   // when the call does nothing; RequestCanceled or InvalidArgument "token" by `whenLost`.
   bool CollectorFor(WhenLost whenLost, Pelion::Ref<SessionCollector>& out);

   const Pelion::Ref<AdapterServer> adapter;
};

void CreatePropertyCollectorSingleton(const std::string& id, AdapterServer* adapter,
                                      Pelion::Ref<PropertyCollectorSingleton>& out);

} // namespace PropertyCollectorInt
} // namespace Ostra
