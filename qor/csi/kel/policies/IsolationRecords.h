// The records of one isolation handling pass, and of the guest shutdowns it starts.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/csi/kel/inventory/Datastore.h"
#include "qor/csi/kel/inventory/Vm.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Csi::Policies {

class VmIsolationInfo : public Pelion::ObjectImpl {
public:
   VmIsolationInfo(const Pelion::Ref<Csi::Inventory::Vm>& vm, std::string isolationResponse)
       : vm(vm), isolationResponse(std::move(isolationResponse)) {}

   // A copy of the inventory's record.
   const Pelion::Ref<Csi::Inventory::Vm> vm;
   // "powerOff" or "shutdown".
   const std::string isolationResponse;
   // Written and read by the power-off file's completion only.
   bool powerOffFileFailed = false;
};
using VmIsolationInfoList = std::vector<Pelion::Ref<VmIsolationInfo>>;

class DatastoreIsolationInfo : public Pelion::ObjectImpl {
public:
   // Monotonic microseconds of the last recorded lock check; 0 before the first.
   uint64_t lastLockCheckTime = 0;
   int32_t datastoreType = Csi::Inventory::Unsupported;
   // In the order the inventory listed the VMs.
   VmIsolationInfoList vms;
};

// Private to one pass. Ordered by datastore path, so a pass walks its datastores alike.
class IsolationResponseInfo : public Pelion::ObjectImpl {
public:
   std::map<std::string, Pelion::Ref<DatastoreIsolationInfo>> datastores;
};

class VmShutdownInfo : public Pelion::ObjectImpl {
public:
   VmShutdownInfo(const Pelion::Ref<Csi::Inventory::Vm>& vm, uint64_t startTime,
                  bool retryPowerOffFile)
       : vm(vm), startTime(startTime), retryPowerOffFile(retryPowerOffFile) {}

   const Pelion::Ref<Csi::Inventory::Vm> vm;
   // Monotonic microseconds when the shutdown was issued.
   const uint64_t startTime;
   // Set on the shutdown's error thread, read by the monitoring loop.
   std::atomic<bool> powerOffIssued{false};
   // The VM's power-off file failed and is to be written again.
   const bool retryPowerOffFile;
};

} // namespace Csi::Policies
