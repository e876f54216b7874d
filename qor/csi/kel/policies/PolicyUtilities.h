// What the policies and the VM operations managers share: a VM's FT partner, which halves of
// an FT pair to place, the healthy VMs on datastores, and the event that a datastore is back.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/csi/kel/inventory/Vm.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace Tovan::Event {
class EventEx;
}

namespace Csi::Policies::Utilities {

enum FtVmPairResult : int32_t {
   kFtPairFound = 0,
   kFtPairUnrecorded = 1,
   kFtPairNotInInventory = 2,
   kNotAnFtVm = 3,
};

FtVmPairResult GetFtVmPair(const std::string& vmId, Pelion::Ref<Csi::Inventory::Vm>& vm,
                           Pelion::Ref<Csi::Inventory::Vm>& pair);
// True when `vms` are to be placed; `restartSecondary`: as an FT secondary of each.
bool GetVmPlacement(const std::string& vmId, std::vector<std::string>& vms, bool& restartSecondary);

// The FT states of the management API, by ordinal.
enum FaultToleranceState : int32_t {
   kFtNotConfigured = 0,
   kFtDisabled = 1,
   kFtEnabled = 2,
   kFtNeedSecondary = 3,
   kFtStarting = 4,
   kFtRunning = 5,
};
std::string FaultToleranceStateText(int32_t state);

// Whether the host reaches the VM's storage; the inventory's check, which takes its own lock.
using HostComponentHealthCheck =
    std::function<bool(const std::string& hostId, const std::string& vmId)>;
// Until a check is set (or after an empty one) every VM counts as healthy. Thread safe.
void SetHostComponentHealthCheck(HostComponentHealthCheck check);

// The ids of the local VMs, FT secondaries left out, that use one of `datastores` (host-agent
// datastore ids) and whose storage the local host reaches.
void GetHealthyVmsOnDatastores(const std::set<std::string>& datastores, std::set<std::string>& vms);
// The event, not posted yet.
Pelion::Ref<Tovan::Event::EventEx>
MakeDatastoreFailureClearedEvent(const std::string& datastoreId, const std::set<std::string>& vms);
// Posts the event naming the datastore's recovered VMs through the event manager.
void SendDatastoreFailureClearedEventToBRL(const std::string& datastoreId,
                                           const std::string& datastorePath);

} // namespace Csi::Policies::Utilities
