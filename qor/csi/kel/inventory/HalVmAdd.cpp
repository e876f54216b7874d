// The VM monitor's first read of a VM: its configuration path, then its configuration,
// runtime, heartbeats and storage, all reported at once.
#include "qor/csi/kel/inventory/HalVmMonitor.h"

#include "gen/tovan/ResourceAllocationInfo.h"
#include "gen/tovan/VirtualMachine/PowerState.h"
#include "gen/tovan/vm/ConfigInfo/DatastoreUrl.h"
#include "gen/tovan/vm/ConfigInfo/Files.h"
#include "gen/tovan/vm/Summary/Config.h"
#include "gen/tovan/vm/VirtualHardware.h"
#include "qor/csi/kel/inventory/HalHostMonitor.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

namespace Csi {
namespace {

using Csi::Inventory::InvtLog;
using Csi::Notifications::VmStateChange;
using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogWarning;

const char* const kVmAddPrefix = "[HalVmMonitor::HandleVmAdd]";
const char* const kVmCfgPathPrefix = "[HalVmMonitor::GetVmCfgPath]";

// Not set without an allocation; null for one without a reservation.
void AddReservationOf(const Tovan::ResourceAllocationInfo* allocation, TriState<int64_t>& field) {
   if (allocation == nullptr) {
      return;
   }
   field = allocation->GetReservation().IsSet()
               ? TriState<int64_t>::Of(allocation->GetReservation().GetValue())
               : TriState<int64_t>::Null();
}

} // namespace

std::string HalVmMonitor::GetVmCfgPath(const std::string& moId, Tovan::Vm::ConfigInfo* config) {
   std::string path;
   // A datastore path without its brackets is the host agent's fault: the VM is ignored, the
   // rest of the batch goes on.
   try {
      if (config != nullptr) {
         std::vector<std::pair<std::string, std::string>> urls;
         const Ostra::DataArray<Tovan::Vm::ConfigInfo::DatastoreUrl>* pairs =
             config->GetDatastoreUrl();
         for (size_t i = 0; pairs != nullptr && i < pairs->GetElements().size(); ++i) {
            if (const auto* pair = dynamic_cast<const Tovan::Vm::ConfigInfo::DatastoreUrl*>(
                    pairs->GetElements()[i].Get())) {
               urls.emplace_back(pair->GetName(), pair->GetUrl());
            }
         }
         datastores->UpdateDatastoreUrls(urls);
         const Tovan::Vm::ConfigInfo::Files* files = config->GetFiles();
         if (files != nullptr && files->GetVmPathName().IsSet()) {
            path = datastores->ResolveDsPath(files->GetVmPathName().GetValue(), true);
         }
      } else {
         InvtLog(kLogInfo, "%1 vm config for %2 is null - trying to get cfgPath from summary",
                 kVmCfgPathPrefix, moId);
         Pelion::Ref<Tovan::Vm::Summary> summary;
         try {
            summary = reader->GetSummary(moId);
         } catch (const Pelion::Exception& e) {
            InvtLog(kLogError, "%1 Failed to get summary for vm %2: %3", kVmCfgPathPrefix, moId, e);
         }
         if (summary && summary->GetConfig() != nullptr) {
            path = datastores->ResolveDsPath(summary->GetConfig()->GetVmPathName(), false);
         }
      }
   } catch (const Pelion::Exception& e) {
      InvtLog(kLogError, "%1 Invalid cfg path for %2: %3", kVmCfgPathPrefix, moId, e);
      path.clear();
   }
   if (path.empty()) {
      InvtLog(kLogError, "%1 Unable to determine cfg path for %2 - ignoring vm", kVmCfgPathPrefix,
              moId);
   }
   return path;
}

bool HalVmMonitor::HandleVmAdd(const std::string& moId, VmStateChange& state,
                               Csi::Notifications::VmHeartbeatStateChange& heartbeat,
                               Csi::Notifications::VmAppStateChange& application) {
   Pelion::Ref<Tovan::Vm::ConfigInfo> config;
   Pelion::Ref<Tovan::Vm::RuntimeInfo> runtime;
   try {
      config = reader->FetchConfig(moId);
      runtime = reader->GetRuntime(moId);
   } catch (const Pelion::Exception& e) {
      InvtLog(kLogWarning, "%1 Failed to get config for vm %2: %3. Ignoring vm", kVmAddPrefix, moId,
              e);
      return false;
   }
   const std::string path = GetVmCfgPath(moId, config.Get());
   if (path.empty()) {
      return false;
   }
   state.id = path;
   state.moId = moId;
   heartbeat.id = path;
   application.id = path;
   const bool poweredOn =
       runtime && runtime->GetPowerState() == Tovan::VirtualMachine::PowerState::poweredOn;
   if (runtime) {
      state.pwrState = poweredOn ? Csi::Inventory::kPoweredOn : Csi::Inventory::kPoweredOff;
      if (runtime->GetFaultToleranceState().IsSet()) {
         state.ftState = static_cast<int32_t>(runtime->GetFaultToleranceState().GetValue());
      }
      if (runtime->GetCleanPowerOff().IsSet()) {
         state.cleanPwrOff = TriState<bool>::Of(runtime->GetCleanPowerOff().GetValue());
      }
      state.cnxState = static_cast<int32_t>(runtime->GetConnectionState());
   }
   if (config) {
      if (poweredOn) {
         // Falls back to 0 itself when the host agent's query fails.
         Pelion::Optional<int64_t> overhead;
         CalcVmStaticMemOverhead(path, *config, overhead);
         if (overhead.IsSet()) {
            state.overhead = overhead;
         }
      }
      AddReservationOf(config->GetMemoryAllocation(), state.memRes);
      AddReservationOf(config->GetCpuAllocation(), state.cpuRes);
      if (!ApplyFtInfo(path, config->GetFtInfo(), state)) {
         InvtLog(kLogError, "%1 Invalid ftInfo for vm %2 with host vmid (%3)", kVmAddPrefix, path,
                 moId);
      }
      const Tovan::Vm::VirtualHardware* hardware = config->GetHardware();
      FillVnicReservations(hardware != nullptr ? hardware->GetDevice() : nullptr, state);
      if (hardware != nullptr) {
         state.numCpu = uint32_t(hardware->GetNumCPU());
      }
      if (config->GetGlintCacheReservation().IsSet()) {
         state.GlintCacheReservation = GlintMiB(config->GetGlintCacheReservation().GetValue());
      }
   }
   VmReader::HeartbeatStatus status;
   try {
      reader->GetHeartbeatStatus(moId, status);
   } catch (const Pelion::Exception& e) {
      InvtLog(kLogWarning, "%1 Failed to get heartbeat status for vm %2 (%3): %4. Ignoring vm",
              kVmAddPrefix, moId, path, e);
      return false;
   }
   heartbeat.guestHB = static_cast<int32_t>(status.guestHeartbeat);
   HandleVmAppHeartbeatChange(status.appHeartbeat, heartbeat);
   if (status.toolsStatus.IsSet()) {
      heartbeat.toolsStatus = static_cast<int32_t>(status.toolsStatus.GetValue());
   }
   if (status.kernelCrashed.IsSet()) {
      heartbeat.guestKernelCrashed = Csi::ToFlag(status.kernelCrashed.GetValue());
   }
   HandleVmAppStateChange(status.appState, application);
   Pelion::Ref<Tovan::Vm::StorageInfo> storage;
   try {
      storage = reader->GetStorage(moId);
   } catch (const Pelion::Exception& e) {
      InvtLog(kLogWarning, "%1 Failed to get storage info for vm %2 (%3): %4. Ignoring vm",
              kVmAddPrefix, moId, path, e);
      return false;
   }
   if (storage) {
      HandleVmDatastoresChange(moId, storage->GetPerDatastoreUsage(), config.Get(), state);
   }
   return true;
}

} // namespace Csi
