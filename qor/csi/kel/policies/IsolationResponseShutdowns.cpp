// The guest shutdowns of the isolation response, followed by the monitoring loop until the VM
// is off or the time-out turns the shutdown into a power-off.
#include "qor/csi/kel/policies/LocalIsolationPolicy.h"

#include "pelion/core/Clock.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/inventory/InventoryManager.h"
#include "qor/csi/kel/policies/IsolationEvents.h"
#include "qor/csi/kel/policies/IsolationResponseOperations.h"
#include "qor/csi/kel/policies/PolicyLogger.h"

#include <map>

namespace Csi::Policies {

bool LocalIsolationPolicy::InitiateVmGuestShutdown(const Pelion::Ref<Csi::Inventory::Vm>& vm,
                                                   bool retryPowerOffFile,
                                                   Pelion::Ref<VmShutdownInfo>& out) {
   const char kTag[] = "[LocalIsolationPolicy::InitiateVmGuestShutdown]";
   const std::string path = vm->id;
   Pelion::Ref<VmShutdownInfo> shutdown(
       new VmShutdownInfo(vm, Pelion::System::GetMonotonicTime(), retryPowerOffFile));
   out = shutdown;
   LogAt(kLogVerbose, "%1 Shutting down %2", kTag, path);
   try {
      IsolationOperations().ShutdownGuestAsync(
          path,
          [shutdown](const Pelion::Ref<Ostra::Any>&) { ProcessShutdownGuestResult(shutdown); },
          [shutdown](Pelion::Exception* error) { ProcessShutdownGuestError(shutdown, error); });
      return true;
   } catch (Pelion::Exception& error) {
      LogAt(kLogError, "%1 Failed to issue ShutdownGuestAsync operation for %2: %3", kTag, path,
            IsolationErrorText(&error));
      out = nullptr;
      DoVmPowerOff(path, retryPowerOffFile, true);
      return false;
   }
}

void LocalIsolationPolicy::ProcessShutdownGuestResult(const Pelion::Ref<VmShutdownInfo>& shutdown) {
   const char kTag[] = "[LocalIsolationPolicy::ProcessShutdownGuestResult]";
   const std::string& path = shutdown->vm->id;
   LogAt(kLogVerbose, "%1 Initiated guest OS shutdown for %2", kTag, path);
   if (shutdown->retryPowerOffFile && !RetryPowerOffFile(path)) {
      LogAt(kLogError,
            "%1 Retry to create power-off file for %2 failed - vm may not get failed over", kTag,
            path);
   }
}

void LocalIsolationPolicy::ProcessShutdownGuestError(const Pelion::Ref<VmShutdownInfo>& shutdown,
                                                     Pelion::Exception* error) {
   const std::string& path = shutdown->vm->id;
   LogAt(kLogError, "%1 Failed to initiate shutdown of vm %2, %3",
         "[LocalIsolationPolicy::ProcessShutdownGuestError]", path, IsolationErrorText(error));
   shutdown->powerOffIssued = true;
   DoVmPowerOff(path, shutdown->retryPowerOffFile, true);
}

void LocalIsolationPolicy::CheckVmGuestShutdown(bool isolationEnded) {
   const char kTag[] = "[LocalIsolationPolicy::CheckVmGuestShutdown]";
   const uint64_t now = Pelion::System::GetMonotonicTime();
   QorRuvo::ClusterAdvancedSettings settings;
   clusterConfigCache->GetAdvancedSettings(settings);
   const int64_t timeout = int64_t(settings.isolationShutdownTimeout) * 1000000;
   std::map<std::string, Pelion::Ref<VmShutdownInfo>> shutdowns;
   {
      QorLocker hold(*lock);
      shutdowns = vmShutdowns;
   }
   // Path to whether the power-off file is to be written again.
   std::map<std::string, bool> completed;
   std::map<std::string, bool> timedOut;
   std::set<std::string> retryNotNeeded;
   Csi::Inventory::InventoryManager* inventory = Csi::Inventory::GetInventoryManager();
   for (const auto& [path, shutdown] : shutdowns) {
      Pelion::Ref<Csi::Inventory::Vm> vm;
      bool done = true;
      if (inventory == nullptr || !inventory->GetVm(path, vm) || !vm) {
         LogAt(kLogWarning, "%1 Cannot find vm %2, skipping isolation response!", kTag, path);
      } else if (vm->powerState == Csi::Inventory::kPoweredOff) {
         if (!shutdown->powerOffIssued) {
            const bool unclean = vm->cleanPowerOff == Csi::kFlagFalse;
            completed[path] = shutdown->retryPowerOffFile && !unclean;
            if (shutdown->retryPowerOffFile && unclean) {
               retryNotNeeded.insert(path);
            }
         }
      } else if (isolationEnded) {
         // The guest may still finish the shutdown it was asked for; the VM is then off as
         // after any guest shutdown, and otherwise it keeps running.
         LogAt(kLogInfo, "%1 Isolation ended: no power-off follows the guest shutdown of %2", kTag,
               path);
      } else if (int64_t(now - std::min(now, shutdown->startTime)) > timeout) {
         // A power-off already issued for a refused shutdown is not issued twice: a failed one
         // removed the VM's power-off file, and a VM powered off without it is restarted nowhere.
         if (!shutdown->powerOffIssued) {
            timedOut[path] = shutdown->retryPowerOffFile;
         }
      } else {
         done = false;
      }
      if (done) {
         QorLocker hold(*lock);
         const auto found = vmShutdowns.find(path);
         // A newer shutdown of the same VM stays.
         if (found != vmShutdowns.end() && found->second == shutdown) {
            vmShutdowns.erase(found);
         }
      }
   }
   for (const auto& [path, retry] : completed) {
      PostVmShutdownOnIsolationEvent(path, "shutdown");
      if (retry && !RetryPowerOffFile(path)) {
         LogAt(kLogError, "%1 Failed to initiate retry to create power off file for %2", kTag,
               path);
         PowerOffFileCreateRetryComplete(path, 2);
      }
   }
   // An unclean power-off is restarted without the file, and the mark would keep the VM's
   // changes from being posted.
   for (const std::string& path : retryNotNeeded) {
      inventory->MarkPowerOffCreateRetryDone(path);
   }
   for (const auto& [path, retry] : timedOut) {
      DoVmPowerOff(path, retry, true);
   }
}

} // namespace Csi::Policies
