// The local host agent's VMs: turns their property updates into the inventory's VM change
// records, derives what the host agent does not give directly (FT pair, static overhead,
// network-card reservations, datastores in use) and tells the failover execution of questions
// and of VMs that leave unseen.
#pragma once

#include "gen/tovan/ManagedEntity/Status.h"
#include "gen/tovan/vm/ConfigInfo.h"
#include "gen/tovan/vm/FaultToleranceConfigInfo.h"
#include "gen/tovan/vm/GuestInfo/ToolsStatus.h"
#include "gen/tovan/vm/RuntimeInfo.h"
#include "gen/tovan/vm/StorageInfo.h"
#include "gen/tovan/vm/Summary.h"
#include "gen/tovan/vm/device/VirtualDevice.h"
#include "ostra/Array.h"
#include "ostra/FieldStorage.h"
#include "pelion/core/Optional.h"
#include "pelion/core/Writer.h"
#include "qor/common/QorMutex.h"
#include "qor/csi/kel/hal/HalMonitor.h"
#include "qor/csi/kel/inventory/HalDsMonitor.h"
#include "qor/csi/kel/inventory/Vm.h"
#include "qor/csi/notifications/kelNotification/ExecutionInterrupt.h"
#include "qor/csi/notifications/kelNotification/VmStateChange.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Csi {

class HalVmMonitor : public Singleton<HalVmMonitor>, public HalMonitor {
public:
   // The host agent's VM reads, by the VM's managed-object id; each throws Pelion::Exception
   // when the host agent fails.
   class VmReader {
   public:
      struct HeartbeatStatus {
         Tovan::ManagedEntity::Status guestHeartbeat = Tovan::ManagedEntity::Status::gray;
         Pelion::Optional<std::string> appHeartbeat;
         Pelion::Optional<Tovan::Vm::GuestInfo::ToolsStatus> toolsStatus;
         Pelion::Optional<std::string> appState;
         Ostra::OptionalBool kernelCrashed;
      };
      virtual ~VmReader() = default;
      // From the property cache; null when it holds none.
      virtual Pelion::Ref<Tovan::Vm::ConfigInfo> GetConfig(const std::string& moId) = 0;
      // Asked of the host agent.
      virtual Pelion::Ref<Tovan::Vm::ConfigInfo> FetchConfig(const std::string& moId) = 0;
      virtual Pelion::Ref<Tovan::Vm::RuntimeInfo> GetRuntime(const std::string& moId) = 0;
      virtual Pelion::Ref<Tovan::Vm::Summary> GetSummary(const std::string& moId) = 0;
      virtual Pelion::Ref<Tovan::Vm::StorageInfo> GetStorage(const std::string& moId) = 0;
      virtual void GetHeartbeatStatus(const std::string& moId, HeartbeatStatus& out) = 0;
      // Left unset when the host cannot compute it.
      virtual void QueryStaticMemOverhead(Tovan::Vm::ConfigInfo* config,
                                          Pelion::Optional<int64_t>& out) = 0;
   };
   using StateChanges = std::vector<Pelion::Ref<Csi::Notifications::VmStateChange>>;
   using HeartbeatChanges = std::vector<Pelion::Ref<Csi::Notifications::VmHeartbeatStateChange>>;
   using AppChanges = std::vector<Pelion::Ref<Csi::Notifications::VmAppStateChange>>;
   // The inventory manager's side: each post queues its list on the update queue.
   struct InventorySide {
      std::function<void(const StateChanges&)> postStateChanges;
      std::function<void(const HeartbeatChanges&)> postHeartbeatChanges;
      std::function<void(const AppChanges&)> postAppChanges;
      std::function<void(const Pelion::Ref<Csi::Notifications::ExecutionInterrupt>&)> postInterrupt;
      // A copy of the stored VM; false when the inventory holds none.
      std::function<bool(const std::string& path, Pelion::Ref<Csi::Inventory::Vm>& out)> getVm;
   };
   using DeviceList = Ostra::DataArray<Tovan::Vm::Device::VirtualDevice>;

   // `reader` and `datastores` must outlive the monitor.
   HalVmMonitor(VmReader* reader, HalDsMonitor* datastores, InventorySide inventory);

   // Throws Pelion::TypeMismatchException for a value of another type than its path promises;
   // the records of that batch are then not queued, and the VMs it added are read in full
   // again with their next update.
   void Notify(ObjectUpdates updates) override;
   // Forgets every VM, so that each is read in full again.
   void Clear();
   // Writes only for a full dump (reason 0).
   void Dump(Pelion::Writer& writer, int32_t reason);

   // The steps of a batch, public for their tests. Each takes the VM's path and id, the
   // change's path and value and the record it fills, and answers whether it changed it.
   bool HandleVmAdd(const std::string& moId, Csi::Notifications::VmStateChange& state,
                    Csi::Notifications::VmHeartbeatStateChange& heartbeat,
                    Csi::Notifications::VmAppStateChange& application);
   // False: nothing for the state list (an unknown id posts an interrupt instead).
   bool HandleVmRemoval(const std::string& moId,
                        Pelion::Ref<Csi::Notifications::VmStateChange>& state);
   bool HandleVmAllocationChange(const std::string& path, const std::string& moId,
                                 const std::string& propPath, Ostra::Any* value,
                                 Csi::Notifications::VmStateChange& state);
   bool HandleVmRuntimeChange(const std::string& path, const std::string& moId,
                              const std::string& propPath, Ostra::Any* value,
                              Csi::Notifications::VmStateChange& state);
   bool HandleVmFtInfoChange(const std::string& path, const std::string& moId,
                             const std::string& propPath, Ostra::Any* value,
                             Csi::Notifications::VmStateChange& state);
   bool HandleVmConfigChange(const std::string& path, const std::string& moId,
                             const std::string& propPath, Ostra::Any* value,
                             Csi::Notifications::VmStateChange& state);
   void HandleVmGuestHeartbeatChange(Ostra::Any* value,
                                     Csi::Notifications::VmHeartbeatStateChange& heartbeat);
   bool HandleVmGuestKernelCrashedChange(const std::string& moId, Ostra::Any* value,
                                         Csi::Notifications::VmHeartbeatStateChange& heartbeat);
   bool HandleTpxtoolsStatusChange(const std::string& path, const std::string& moId,
                                   const std::string& propPath, Ostra::Any* value,
                                   Csi::Notifications::VmHeartbeatStateChange& heartbeat);
   bool HandleVmAppHeartbeatChange(const Pelion::Optional<std::string>& text,
                                   Csi::Notifications::VmHeartbeatStateChange& heartbeat);
   bool HandleVmAppStateChange(const Pelion::Optional<std::string>& text,
                               Csi::Notifications::VmAppStateChange& application);
   // `config` is null unless the caller has the configuration at hand.
   bool HandleVmDatastoresChange(const std::string& moId, Ostra::Any* value,
                                 Tovan::Vm::ConfigInfo* config,
                                 Csi::Notifications::VmStateChange& state);

   // False only when the FT record names no pair.
   bool ApplyFtInfo(const std::string& path, Tovan::Vm::FaultToleranceConfigInfo* ftInfo,
                    Csi::Notifications::VmStateChange& state);
   TriStateFlag GetIsCptFtFromFtInfo(const std::string& path,
                                     Tovan::Vm::FaultToleranceConfigInfo* ftInfo);
   bool GetFtPairConfigPath(const std::string& path, Ostra::Array<std::string>* configPaths,
                            std::string& pair);
   // From the cached configuration; nothing without one.
   Pelion::Optional<int64_t> CalcVmStaticMemOverhead(const std::string& path,
                                                     const std::string& moId);
   void CalcVmStaticMemOverhead(const std::string& path, Tovan::Vm::ConfigInfo& config,
                                Pelion::Optional<int64_t>& out);
   static void FillVnicReservations(DeviceList* devices, Csi::Notifications::VmStateChange& state);
   static void GetDiskDatastores(Tovan::Vm::ConfigInfo* config,
                                 std::unordered_set<std::string>& out);

protected:
   ~HalVmMonitor() override = default;

private:
   // The three records of one known VM's update, each with its "changed" flag.
   struct VmRecords {
      Pelion::Ref<Csi::Notifications::VmStateChange> state;
      Pelion::Ref<Csi::Notifications::VmHeartbeatStateChange> heartbeat;
      Pelion::Ref<Csi::Notifications::VmAppStateChange> application;
      bool stateChanged = false;
      bool heartbeatChanged = false;
      bool applicationChanged = false;
   };
   // Hands the change to the first row of the property table that matches its path.
   void HandleChange(const std::string& path, const std::string& moId, const std::string& propPath,
                     Ostra::Any* value, VmRecords& records);
   std::string GetVmCfgPath(const std::string& moId, Tovan::Vm::ConfigInfo* config);
   // Whether a powered-on report must compute the overhead: the inventory does not hold the
   // VM, or its chosen power field says it is not running.
   bool NeedsOverhead(const std::string& path, bool byLocalPowerState);

   VmReader* const reader;
   HalDsMonitor* const datastores;
   const InventorySide inventory;
   // Guards moIdToPath alone; never held across a call to another component.
   const Pelion::Ref<QorMutex> lock;
   std::unordered_map<std::string, std::string> moIdToPath;
};

} // namespace Csi
