// The proxy of the local host agent's datastores: watches those the host mounts, hands their
// updates to the inventory's datastore monitor, and reads a datastore's mount, info and summary.
#pragma once

#include "gen/tovan/Datastore/Info.h"
#include "gen/tovan/Datastore/Summary.h"
#include "gen/tovan/host/MountInfo.h"
#include "ostra/MoRef.h"
#include "pelion/core/ObjectImpl.h"
#include "qor/csi/kel/hal/HalMonitor.h"
#include "qor/csi/kel/hal/KelHalPropertyListener.h"

// Keeps no state; every read goes to the host agent at the time of the call. The reads run on
// their callers' threads, the listener operations on the listener loop's.
class HalDatastore : public Pelion::ObjectImpl, public virtual KelHalPropertyListener {
public:
   // The instance of the last creation of the Hal objects (null before).
   static Pelion::Ref<HalDatastore> GetInstance();
   // The monitor that takes every batch of every instance (null: batches are dropped).
   static void SetMonitor(Pelion::Ref<Csi::HalMonitor> monitor);

   void ProcessUpdates(Pelion::Ref<Ostra::DataArray<Ostra::Core::PropertyCollector::ObjectUpdate>>
                           objectSet) override;
   // HostCommunication while the connection holds no host system.
   void GetFilterSpec(Pelion::Ref<Ostra::Core::PropertyCollector::FilterSpec>& out) override;
   bool WantsPartialUpdates() override { return false; }

   // The one host's mount; false (logged, `out` unchanged) for none or several, and for every
   // core-library fault.
   bool GetHostMount(Ostra::MoRef* datastore, Pelion::Ref<Tovan::Host::MountInfo>& out);
   // The property `info`, or `summary`; false (logged) for every core-library fault.
   bool GetDatastoreInfo(Ostra::MoRef* datastore, Pelion::Ref<Tovan::Datastore::Info>& out);
   bool GetDatastoreInfo(Ostra::MoRef* datastore, Pelion::Ref<Tovan::Datastore::Summary>& out);

protected:
   ~HalDatastore() override = default;
};
