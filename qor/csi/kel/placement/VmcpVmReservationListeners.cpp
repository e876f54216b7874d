// The storage-failure reservation manager's notification listeners.
#include "qor/csi/kel/placement/VmcpVmReservationListeners.h"

#include "qor/csi/notifications/kelNotification/Notification.h"
#include "qor/csi/notifications/kelNotification/VmValues.h"

namespace Csi::Vmcp {

using Csi::Notifications::ClusterStateChange;
using Csi::Notifications::DumpStateChange;
using Csi::Notifications::HostStateChange;
using Csi::Notifications::Notification;
using Csi::Notifications::VmReservationRequest;
using Csi::Notifications::VmStateChange;

namespace {

// csi.SlaveInfo.SlaveState Live.
constexpr int32_t kLiveSlaveState = 0;

} // namespace

VmcpVmReservationListeners::VmcpVmReservationListeners(
    Pelion::Ref<VmcpVmReservationManagerImpl> manager)
    : manager(std::move(manager)) {}

void VmcpVmReservationListeners::Join() {
   Notification<VmReservationRequest>::AddListener(this);
   Notification<VmStateChange>::AddListener(this);
   Notification<HostStateChange>::AddListener(this);
   Notification<ClusterStateChange>::AddListener(this);
   Notification<DumpStateChange>::AddListener(this);
}

void VmcpVmReservationListeners::Leave() {
   Notification<VmReservationRequest>::RemoveListener(this);
   Notification<VmStateChange>::RemoveListener(this);
   Notification<HostStateChange>::RemoveListener(this);
   Notification<ClusterStateChange>::RemoveListener(this);
   Notification<DumpStateChange>::RemoveListener(this);
}

bool VmcpVmReservationListeners::Handle(
    const Pelion::Ref<Notification<VmReservationRequest>>& posted) {
   for (const auto& request : posted->GetChanges()) {
      // The wire carries the requester's clock signed; the repository compares differences.
      manager->HandleReservationRequest(request->vms, request->hostId,
                                        static_cast<uint64_t>(request->issueTime));
   }
   return true;
}

bool VmcpVmReservationListeners::Handle(const Pelion::Ref<Notification<VmStateChange>>& posted) {
   for (const auto& change : posted->GetChanges()) {
      const bool poweredOn =
          change->pwrState.IsSet() && change->pwrState.GetValue() == Csi::Inventory::kPoweredOn;
      manager->HandleVmChange(change->id, change->removed == Csi::kFlagTrue,
                              change->desireProtected == Csi::kFlagFalse, poweredOn);
   }
   return true;
}

bool VmcpVmReservationListeners::Handle(const Pelion::Ref<Notification<HostStateChange>>& posted) {
   for (const auto& change : posted->GetChanges()) {
      const bool live = !change->state.IsSet() || change->state.GetValue() == kLiveSlaveState;
      manager->HandleHostChange(change->hostId, live, change->removed);
   }
   return true;
}

bool VmcpVmReservationListeners::Handle(
    const Pelion::Ref<Notification<ClusterStateChange>>& posted) {
   for (const auto& change : posted->GetChanges()) {
      manager->HandleClusterState(int32_t(change->state));
   }
   return true;
}

bool VmcpVmReservationListeners::Handle(const Pelion::Ref<Notification<DumpStateChange>>& posted) {
   for (const auto& change : posted->GetChanges()) {
      if (change->writer) {
         manager->Dump(*change->writer);
      }
   }
   return true;
}

} // namespace Csi::Vmcp
