// The isolation response of a datastore's VMs: their power-off files, then power-off, guest
// shutdown or termination, the retry of a file that could not be written, and the events.
#include "qor/csi/kel/policies/LocalIsolationPolicy.h"

#include "qor/common/QorLocker.h"
#include "qor/csi/kel/inventory/InventoryManager.h"
#include "qor/csi/kel/policies/IsolationEvents.h"
#include "qor/csi/kel/policies/IsolationResponseOperations.h"
#include "qor/csi/kel/policies/PolicyLogger.h"
#include "qor/csi/kel/policies/vmOperations/HaEventPoster.h"
#include "qor/csi/kel/service/ClusterManager.h"

namespace Csi::Policies {

namespace {

using Csi::Cluster::ClusterManager;

} // namespace

// Carries out the isolation response on the VMs of a datastore. Normally each VM first gets a
// power-off file; PowerOffFileCreated receives the result and powers off, shuts down or terminates
// the VM, and the operation's completion posts the event. TerminateVms goes straight to
// termination without files. If a file fails and the VM is not terminated, the inventory carries a
// retry mark until the file has been tried again or proves unnecessary. The pendingPowerOffFiles
// and vmShutdowns members are shared with other threads and guarded by the lock, which is not held
// while operations are issued.
void LocalIsolationPolicy::InitiateCreatePowerOffFiles(const VmIsolationInfoList& vms) {
   {
      QorLocker hold(*lock);
      // All ids go in before the first request. A callback that runs at once then finds its own id
      // to erase, and the set does not look empty while later VMs still wait for their request.
      for (const Pelion::Ref<VmIsolationInfo>& info : vms) {
         pendingPowerOffFiles.insert(info->vm->id);
      }
   }
   const char kTag[] = "[LocalIsolationPolicy::InitiateCreatePowerOffFiles]";
   Pelion::Ref<ClusterManager> cluster = Csi::Cluster::GetClusterManager();
   for (const Pelion::Ref<VmIsolationInfo>& info : vms) {
      const std::string& path = info->vm->id;
      LogAt(kLogVerbose, "%1 Creating power-off file for %2. ", kTag, path);
      Pelion::Ref<LocalIsolationPolicy> self(this);
      const bool started =
          cluster && cluster->CreatePowerOffFile(
                         path, ClusterManager::PowerOffFileCallback(
                                   [self, info](const std::string& created, int status) {
                                      self->PowerOffFileCreated(info, created, status);
                                   }));
      // A request that did not start is given up here: its id is taken out again and the VM keeps
      // running.
      if (!started) {
         LogAt(kLogError,
               "%1 Failed to initiate create power-off file for %2. Not applying isolation "
               "response",
               kTag, path);
         QorLocker hold(*lock);
         pendingPowerOffFiles.erase(path);
      }
   }
}

// Runs when the power-off file request finishes; status 0 means the file was written. After a
// failure the VM is terminated if the host agent can do that. Otherwise its configured response
// goes ahead, and the failure travels along as a flag so that the file is tried again afterwards.
void LocalIsolationPolicy::PowerOffFileCreated(const Pelion::Ref<VmIsolationInfo>& info,
                                               const std::string& path, int status) {
   const bool failed = status != 0;
   Pelion::Ref<VmShutdownInfo> shutdown;
   if (failed && IsolationTerminateSupported()) {
      DoVmTerminate(path);
   } else {
      if (failed) {
         info->powerOffFileFailed = true;
         if (Csi::Inventory::InventoryManager* inventory = Csi::Inventory::GetInventoryManager()) {
            // The mark is set before the power-off or shutdown is issued, so a fast completion
            // cannot clear it before it exists.
            inventory->MarkPowerOffCreateRetry(path);
         }
      }
      if (info->isolationResponse == "powerOff") {
         DoVmPowerOff(path, info->powerOffFileFailed, false);
      } else if (info->isolationResponse == "shutdown") {
         // Leaves `shutdown` null when the request could not be issued, in which case it has
         // already fallen back to a power-off and there is nothing to follow.
         InitiateVmGuestShutdown(info->vm, info->powerOffFileFailed, shutdown);
      }
   }
   // Recording the shutdown and erasing the pending id happen under one hold of the lock, so no
   // other thread that takes it can see the VM in neither collection while its shutdown is still
   // to be followed.
   QorLocker hold(*lock);
   // A file that completes after the isolation ended has no pass left to follow its shutdown.
   if (shutdown && isolated) {
      vmShutdowns[path] = shutdown;
   }
   pendingPowerOffFiles.erase(path);
}

void LocalIsolationPolicy::TerminateVms(const VmIsolationInfoList& vms) {
   LogAt(kLogInfo, "%1 Terminating %2 vms", "[LocalIsolationPolicy::TerminateVms]", vms.size());
   for (const Pelion::Ref<VmIsolationInfo>& info : vms) {
      DoVmTerminate(info->vm->id);
   }
}

// IsolationOperations throws when the host-agent operations do not exist yet. The catch sends that
// through the same callback as an asynchronous failure, so one bad VM does not end the loop in
// TerminateVms.
void LocalIsolationPolicy::DoVmTerminate(const std::string& path) {
   LogAt(kLogVerbose, "%1 Terminating %2", "[LocalIsolationPolicy::DoVmTerminate]", path);
   try {
      IsolationOperations().TerminateAsync(
          path, [path](const Pelion::Ref<Ostra::Any>&) { TerminateCompleteCallback(path); },
          [path](Pelion::Exception* error) { TerminateErrorCallback(path, error); });
   } catch (Pelion::Exception& error) {
      TerminateErrorCallback(path, &error);
   }
}

void LocalIsolationPolicy::TerminateCompleteCallback(const std::string& path) {
   LogAt(kLogInfo, "%1 Terminate for %2 succeeded",
         "[LocalIsolationPolicy::TerminateCompleteCallback]", path);
   PostVmPowerOffOnIsolationEvent(path);
}

// Nothing has to be withdrawn here: termination is chosen only where no power-off file was
// reported as written.
void LocalIsolationPolicy::TerminateErrorCallback(const std::string& path,
                                                  Pelion::Exception* error) {
   LogAt(kLogError, "%1 Terminate for %2 failed: %3",
         "[LocalIsolationPolicy::TerminateErrorCallback]", path, IsolationErrorText(error));
}

// `shutdownFallback` tells that this power-off replaces a guest shutdown, which changes the event
// posted at the end. The lambdas capture copies and call static methods, so they do not depend on
// the policy still existing.
void LocalIsolationPolicy::DoVmPowerOff(const std::string& path, bool retryPowerOffFile,
                                        bool shutdownFallback) {
   LogAt(kLogVerbose, "%1 Powering off %2", "[LocalIsolationPolicy::DoVmPowerOff]", path);
   try {
      IsolationOperations().VmPowerOff(
          path,
          [path, retryPowerOffFile, shutdownFallback](const Pelion::Ref<Ostra::Any>&) {
             PowerOffCompleteCallback(path, retryPowerOffFile, shutdownFallback);
          },
          [path](Pelion::Exception* error) { PowerOffErrorCallback(path, error); });
   } catch (Pelion::Exception& error) {
      PowerOffErrorCallback(path, &error);
   }
}

void LocalIsolationPolicy::PowerOffErrorCallback(const std::string& path,
                                                 Pelion::Exception* error) {
   LogAt(kLogError, "%1 Power off vm %2 failed: %3",
         "[LocalIsolationPolicy::PowerOffErrorCallback]", path, IsolationErrorText(error));
   // The VM still runs here: it must not be restarted elsewhere too.
   if (Pelion::Ref<ClusterManager> cluster = Csi::Cluster::GetClusterManager()) {
      cluster->RemovePowerOffFile(path);
   }
}

void LocalIsolationPolicy::PowerOffCompleteCallback(const std::string& path, bool retryPowerOffFile,
                                                    bool shutdownFallback) {
   const char kTag[] = "[LocalIsolationPolicy::PowerOffCompleteCallback]";
   LogAt(kLogInfo, "%1 Power off vm %2 completed", kTag, path);
   if (retryPowerOffFile) {
      Csi::Inventory::InventoryManager* inventory = Csi::Inventory::GetInventoryManager();
      Pelion::Ref<Csi::Inventory::Vm> vm;
      // An unclean power-off is restarted without the file; a VM gone from the inventory
      // may not have been, so its file is retried.
      const bool found = inventory != nullptr && inventory->GetVm(path, vm) && vm;
      // With cleanPowerOff at kFlagFalse only the mark is cleared. Any other value, or a VM that
      // is not found, leads to a new attempt at the file.
      if (found && vm->cleanPowerOff == Csi::kFlagFalse) {
         inventory->MarkPowerOffCreateRetryDone(path);
      } else if (!RetryPowerOffFile(path)) {
         LogAt(kLogError,
               "%1 Retry to create power-off file for %2 failed - vm will not get failed over",
               kTag, path);
         // A retry that did not start is finished by hand. Any nonzero status would do: it makes
         // the callee post the failure event and clear the mark.
         PowerOffFileCreateRetryComplete(path, 2);
      }
   }
   // Posted whatever became of the file, since the VM is off either way. A shutdown that ended in
   // a power-off is still reported as a shutdown, with the result "poweredOff".
   if (shutdownFallback) {
      PostVmShutdownOnIsolationEvent(path, "poweredOff");
   } else {
      PostVmPowerOffOnIsolationEvent(path);
   }
}

// True means only that the request was started; the outcome arrives later in
// PowerOffFileCreateRetryComplete. On false the caller has to handle the failure itself.
bool LocalIsolationPolicy::RetryPowerOffFile(const std::string& path) {
   Pelion::Ref<ClusterManager> cluster = Csi::Cluster::GetClusterManager();
   return cluster &&
          cluster->CreatePowerOffFile(path, ClusterManager::PowerOffFileCallback(
                                                [](const std::string& created, int status) {
                                                   PowerOffFileCreateRetryComplete(created, status);
                                                }));
}

void LocalIsolationPolicy::PowerOffFileCreateRetryComplete(const std::string& path, int status) {
   if (status != 0) {
      LogAt(kLogError, "%1 Retry to create power-off file for %2 failed",
            "[LocalIsolationPolicy::PowerOffFileCreateRetryComplete]", path);
      VmOperations::PostVmHaEvent(path, "com.zembla.brl.HA.FailedRestartAfterIsolationEvent",
                                  "error");
   }
   // Cleared after a failure too: the retry is not repeated from here, and a mark left behind
   // would go on holding back the VM's changes.
   if (Csi::Inventory::InventoryManager* inventory = Csi::Inventory::GetInventoryManager()) {
      inventory->MarkPowerOffCreateRetryDone(path);
   }
}

} // namespace Csi::Policies
