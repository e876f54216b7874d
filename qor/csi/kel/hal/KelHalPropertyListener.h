// What takes one filter's share of the host agent's updates: the host, VM, datastore and
// resource-pool proxies and the task publisher.
#pragma once

#include "gen/nalva/query/PropertyCollector/FilterSpec.h"
#include "gen/nalva/query/PropertyCollector/ObjectUpdate.h"
#include "ostra/Array.h"
#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"

class KelClientAdapter;

class KelHalPropertyListener : public virtual Pelion::Object {
public:
   // One batch of object updates of this listener's filter; never empty.
   virtual void ProcessUpdates(
       Pelion::Ref<Ostra::DataArray<Ostra::Core::PropertyCollector::ObjectUpdate>> objectSet) = 0;
   virtual void GetFilterSpec(Pelion::Ref<Ostra::Core::PropertyCollector::FilterSpec>& out) = 0;
   virtual bool WantsPartialUpdates() = 0;
};

// The listener that also takes every filter update no other listener claims, and follows the
// connection's client adapter (null when the connection ends).
class HalTaskPublisher : public virtual KelHalPropertyListener {
public:
   virtual void SetClientAdapter(KelClientAdapter* adapter) = 0;
};
