// The datastore proxy's filter, its hand-over of updates and its reads.
#include "qor/csi/kel/hal/HalDatastore.h"

#include "gen/tovan/Datastore.h"
#include "gen/tovan/Datastore/HostMount.h"
#include "ostra/property/PropertyPathSchema.h"
#include "qor/csi/kel/hal/HalInstance.h"
#include "qor/csi/kel/hal/HalMonitorTarget.h"
#include "qor/csi/kel/hal/HalProxyAccess.h"

#include <utility>

using Pelion::Ref;
using Pelion::Service::kLogError;
using Pelion::Service::kLogWarning;

namespace {

struct DatastoreProxyState {
   Csi::HalMonitorTarget monitor;
};

DatastoreProxyState& DatastoreProxy() {
   static DatastoreProxyState* state = new DatastoreProxyState();
   return *state;
}

Ref<Tovan::Datastore> DatastoreStub(Ostra::MoRef* datastore) {
   Ref<Tovan::Datastore> stub;
   HalProxyAccess::GetObjectStub(datastore->GetId(), stub);
   return stub;
}

// Made once, on the first filter: the types are registered by then.
struct DatastorePaths {
   const Ostra::PropertyPathSchema<Tovan::HostSystem> traversal{"datastore"};
   const Ostra::PropertyPathSchema<Tovan::Datastore> name{"summary.name"};
   const Ostra::PropertyPathSchema<Tovan::Datastore> accessible{"summary.accessible"};
   const Ostra::PropertyPathSchema<Tovan::Datastore> host{"host"};
};

const DatastorePaths& DatastoreWatchedPaths() {
   static const DatastorePaths* paths = new DatastorePaths();
   return *paths;
}

} // namespace

Ref<HalDatastore> HalDatastore::GetInstance() {
   return HalInstance<HalDatastore>::Get();
}

void HalDatastore::SetMonitor(Ref<Csi::HalMonitor> monitor) {
   DatastoreProxy().monitor.Set(std::move(monitor));
}

void HalDatastore::ProcessUpdates(
    Ref<Ostra::DataArray<Ostra::Core::PropertyCollector::ObjectUpdate>> objectSet) {
   if (!DatastoreProxy().monitor.Notify(objectSet)) {
      HalProxyAccess::LogAt(kLogWarning, "%1 No datastore monitor; %2 updates dropped",
                            "[HalDatastore::ProcessUpdates]", objectSet->GetLength());
   }
}

void HalDatastore::GetFilterSpec(Ref<Ostra::Core::PropertyCollector::FilterSpec>& out) {
   const DatastorePaths& paths = DatastoreWatchedPaths();
   HalProxyAccess::FilterShape shape;
   shape.skip = true;
   shape.selectSet = HalProxyAccess::FilterShape::SelectSet::kTraversal;
   shape.traversalName = "datastore";
   shape.traversalType = "HostSystem";
   shape.traversalPath = paths.traversal.Text();
   shape.watchedType = "Datastore";
   HalProxyAccess::BuildFilterSpec(HalCnx::Objects().hostSystem.Get(), shape,
                                   {paths.name.Path(), paths.accessible.Path(), paths.host.Path()},
                                   out);
}

bool HalDatastore::GetHostMount(Ostra::MoRef* datastore, Ref<Tovan::Host::MountInfo>& out) {
   try {
      Ref<Ostra::DataArray<Tovan::Datastore::HostMount>> mounts;
      DatastoreStub(datastore)->GetHost(mounts);
      if (!mounts || mounts->GetLength() != 1) {
         HalProxyAccess::LogAt(kLogError, "[HalDatastore::GetHostMount] Invalid host mount for %1",
                               datastore->GetId());
         return false;
      }
      out = mounts->Get(0)->GetMountInfo();
      return true;
   } catch (const Pelion::Exception& e) {
      HalProxyAccess::LogAt(kLogError,
                            "[HalDatastore::GetHostMount] Failed to get host mount for %1: %2",
                            datastore->GetId(), e);
      return false;
   }
}

namespace {

template <typename T, typename Read>
bool ReadDatastoreProperty(Ostra::MoRef* datastore, Ref<T>& out, Read read) {
   try {
      read(*DatastoreStub(datastore), out);
      return true;
   } catch (const Pelion::Exception& e) {
      HalProxyAccess::LogAt(
          kLogError, "[HalDatastore::GetDatastoreInfo] Failed to get datastore info for %1: %2",
          datastore->GetId(), e);
      return false;
   }
}

} // namespace

bool HalDatastore::GetDatastoreInfo(Ostra::MoRef* datastore, Ref<Tovan::Datastore::Info>& out) {
   return ReadDatastoreProperty(datastore, out,
                                [](Tovan::Datastore& stub, auto& value) { stub.GetInfo(value); });
}

bool HalDatastore::GetDatastoreInfo(Ostra::MoRef* datastore, Ref<Tovan::Datastore::Summary>& out) {
   return ReadDatastoreProperty(
       datastore, out, [](Tovan::Datastore& stub, auto& value) { stub.GetSummary(value); });
}
