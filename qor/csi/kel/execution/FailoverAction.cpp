// The failover action's steps.
#include "qor/csi/kel/execution/FailoverAction.h"

#include "gen/csi/fault/FailoverAbort.h"
#include "gen/tovan/VirtualMachine.h"
#include "gen/tovan/event/EventEx.h"
#include "gen/tovan/fault/AlreadyExists.h"
#include "gen/tovan/fault/InsufficientResourcesFault.h"
#include "gen/tovan/fault/InvalidOperationOnSecondaryVm.h"
#include "gen/tovan/fault/InvalidState.h"
#include "gen/tovan/fault/Timedout.h"
#include "lib/log/panic.h"
#include "ostra/CheckedCast.h"
#include "ostra/FaultThrow.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/nalva/fault/ManagedObjectNotFound.h"
#include "pelion/core/Clock.h"
#include "qor/common/QorConfig.h"
#include "qor/csi/kel/cluster/PostEventEx.h"
#include "qor/csi/kel/execution/DvPortPaths.h"
#include "qor/csi/kel/execution/ExecutionLogger.h"
#include "qor/csi/kel/execution/HostExecutionManager.h"
#include "qor/csi/kel/execution/InventoryWait.h"
#include "qor/csi/kel/execution/PostHaEvent.h"
#include "qor/csi/kel/execution/VmFailoverFailedEvent.h"
#include "qor/csi/kel/service/ClusterManager.h"

#include <map>

namespace Csi::Execution {
namespace {

// Brings a VM up on this host in steps: register, wait for the inventory, rule out a power-off by
// the user, reconfigure, load switch ports, power on. StartAsync begins the chain, and TrackTask
// ties each host-agent task to the callback that starts the next step, chosen by `state`, which
// must therefore be set first. Success ends in Complete and a failing step in ErrorHandler; both
// ask EndRun before they report to the execution manager. The completion callbacks return true
// when the run is over and false while a task or an answer is still awaited.
constexpr int64_t kInventoryPollUs = 5 * 1000000;
constexpr uint64_t kInventoryWaitLimitSecs = 59;

// A method fault keeps its own type, which the tests in ErrorHandler depend on; any other
// exception becomes a system error with its text.
Pelion::Ref<Ostra::MethodFault> FaultOf(const Pelion::Exception& e) {
   if (const auto* raised = dynamic_cast<const Ostra::MethodFault::Exception*>(&e)) {
      return Pelion::Ref<Ostra::MethodFault>(raised->GetFault());
   }
   return Ostra::CreateSystemError(e.what());
}

std::string FaultText(const Ostra::MethodFault* fault) {
   return FaultTypeName(fault);
}

} // namespace

FailoverAction::FailoverAction(const std::string& cfgPath, const std::string& opId,
                               double sharesPerVcpu, double sharesPerMb)
    : CommandAction(0, cfgPath, opId), sharesPerVcpu(sharesPerVcpu), sharesPerMb(sharesPerMb) {}

const char* FailoverAction::StateName(int32_t value) {
   static const char* const kNames[] = {
       "init",          "registering", "checking for user power off",
       "reconfiguring", "powering on", "done"};
   // The value is the index, so the names must stay in the order of the state constants. A value
   // outside the range gives an empty name and does not read past the array.
   return value >= kInit && value <= kDone ? kNames[value] : "";
}

std::string FailoverAction::Describe() {
   // Taken once into a counted reference, so that the test and the text below concern the same
   // fault and it stays alive meanwhile.
   const Pelion::Ref<Ostra::MethodFault> shown = GetFault();
   return std::string("State = ") + StateName(state) + ", cfgPath = " + cfgPath +
          ", opId = " + opId + ", Fault = " + (shown ? FaultText(shown.Get()) : "N/A") +
          "Reason = " + std::to_string(abortReason);
}

void FailoverAction::Complete() {
   // ErrorHandler makes the same test, so that a run which has already ended is not reported a
   // second time.
   if (!EndRun()) {
      return;
   }
   state = kDone;
   GetExecutionManager()->OnActionCompletion(Pelion::Ref<CommandAction>(this));
}

void FailoverAction::TrackTask(Ostra::MoRef* task) {
   ExecutionInventory::Tracking tracking;
   ExecutionInventory::TaskSucceeded succeeded;
   // Captured by the callbacks, which keeps the action alive until the task has been followed to
   // its end.
   Pelion::Ref<FailoverAction> self(this);
   // `state` is read now, when the task starts, not when it ends: a caller that set it too late
   // would get the callback of the previous step.
   switch (state) {
   case kRegistering:
      tracking = {20, 10000};
      succeeded = [self](Ostra::Any* result) {
         return self->RunStep("FailoverAction::RegisterCompletionCallback",
                              [self, result] { return self->RegisterCompletionCallback(result); });
      };
      break;
   case kReconfiguring:
      tracking = {30, 10000};
      succeeded = [self](Ostra::Any* result) {
         return self->RunStep("FailoverAction::ReconfigureCompletionCallback", [self, result] {
            return self->ReconfigureCompletionCallback(result);
         });
      };
      break;
   case kPoweringOn:
      tracking = {55, -2};
      succeeded = [self](Ostra::Any* result) {
         return self->RunStep("FailoverAction::PowerOnCompletionCallback",
                              [self, result] { return self->PowerOnCompletionCallback(result); });
      };
      break;
   default:
      NOT_REACHED();
   }
   inventory->TrackTask(task, tracking, succeeded, [self](Ostra::MethodFault* fault) {
      return self->RunStep("FailoverAction::ErrorHandler",
                           [self, fault] { return self->ErrorHandler(fault); });
   });
}

void FailoverAction::FailRun(Ostra::MethodFault* failure) {
   // ErrorHandler accepts only the states from kRegistering to kPoweringOn and treats others as
   // unreachable, so a failure before the start or after the end goes to the base class.
   if (state < kRegistering || state > kPoweringOn) {
      CommandAction::FailRun(failure);
      return;
   }
   ErrorHandler(failure);
}

void FailoverAction::StartAsync() {
   constexpr const char* kTag = "FailoverAction::StartAsync";
   // An action aborted for a reason above kAbortFailed stops before `state` changes, and nothing
   // is reported to the execution manager from here.
   if (abortReason > kAbortFailed) {
      LogAt(kLogVerbose, "[%1] Failing over vm %2 -- aborted", kTag, cfgPath);
      return;
   }
   // Set before the inventory is checked, because ErrorHandler may not be called in the state
   // kInit.
   state = kRegistering;
   inventory = GetExecutionInventory();
   if (!inventory) {
      ErrorHandler(Ostra::CreateSystemError("No inventory").Get());
      return;
   }
   const bool registered = inventory->GetRegisteredVm(cfgPath, vm);
   LogAt(kLogVerbose, "[%1] Failing over vm %2 (isRegistered=%3)", kTag, cfgPath,
         registered ? "true" : "false");
   if (registered) {
      // On false, ReloadVm has already passed the fault to ErrorHandler, so there is nothing left
      // to do but return.
      if (!ReloadVm()) {
         return;
      }
      if (vm->powerState == Csi::Inventory::kPoweredOn) {
         LogAt(kLogVerbose, "[%1] vm already powered on", kTag);
         Complete();
      } else {
         // Null says that no registration task ran: there is no new VM id to monitor, and the wait
         // for the inventory also asks for the VM's connection state.
         RegisterCompletionCallback(nullptr);
      }
      return;
   }
   LogAt(kLogVerbose, "[%1] Registering vm", kTag);
   try {
      Pelion::Ref<Ostra::MoRef> task = inventory->RegisterVm(cfgPath);
      TrackTask(task.Get());
   } catch (const Ostra::MethodFault::Exception& e) {
      LogAt(kLogVerbose, "[%1] Failed to initiate a register vm, %2", kTag,
            FaultText(e.GetFault()));
      ErrorHandler(e.GetFault());
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "[%1] Failed to initiate a register vm, %2", kTag, e.what());
      ErrorHandler(Ostra::CreateSystemError(e.what()).Get());
   }
}

// True when the reload succeeded. On false the fault has been given to ErrorHandler, and the
// caller must not start another step.
bool FailoverAction::ReloadVm() {
   try {
      inventory->ReloadVmOnHost(cfgPath);
      return true;
   } catch (const Pelion::Exception& e) {
      Pelion::Ref<Ostra::MethodFault> reloadFault = FaultOf(e);
      LogAt(kLogError, "[%1] Failed to reload vm %2: %3 - aborting failover",
            "FailoverAction::ReloadVm", cfgPath, FaultText(reloadFault.Get()));
      ErrorHandler(reloadFault.Get());
      return false;
   }
}

bool FailoverAction::RegisterCompletionCallback(Ostra::Any* result) {
   constexpr const char* kTag = "FailoverAction::RegisterCompletionCallback";
   // A null result fails the cast too. Otherwise monitoring starts before the wait below, so that
   // an unregistration noticed during the wait can end it early.
   if (auto* registeredVm = dynamic_cast<Ostra::MoRef*>(result)) {
      kovdVmId = registeredVm->GetId();
      GetExecutionManager()->SetMonitorVmRegistration(kovdVmId, true);
   }
   if (!WaitForVmInInventory(result == nullptr)) {
      // The wait has already called ErrorHandler, so the run is over.
      return true;
   }
   LogAt(kLogVerbose, "[%1] Registering vm done (vmid=%2, kovdVmId=%3)", kTag, vm->GetKey(),
         kovdVmId);
   Pelion::Optional<int32_t> ftRole;
   try {
      ftRole = inventory->GetVmFtRole(vm->GetKey());
   } catch (const Pelion::Exception& e) {
      Pelion::Ref<Ostra::MethodFault> configFault = FaultOf(e);
      LogAt(kLogVerbose, "[%1] Failed to retrieve configuration for vm %2: %3", kTag, cfgPath,
            FaultText(configFault.Get()));
      return ErrorHandler(configFault.Get());
   }
   // An unset role passes. Role 2 marks an FT secondary, which is refused even though it is
   // registered by now.
   if (ftRole.IsSet() && ftRole.GetValue() == 2) {
      LogAt(kLogError, "[%1] Ignoring FT secondary vm %2", kTag, cfgPath);
      return ErrorHandler(
          Pelion::Ref<Ostra::MethodFault>(new Tovan::Fault::InvalidOperationOnSecondaryVm()).Get());
   }
   // The value can be read without a test, because WaitForVmInInventory returns true only once the
   // local power state is set.
   if (vm->localPowerState.GetValue() == Csi::Inventory::kPoweredOn) {
      LogAt(kLogVerbose, "[%1] vm already powered on locally", kTag);
      Complete();
      return true;
   }
   bool clean = false;
   try {
      // Asked even when the setting below is off, so a VM in an invalid state fails the failover
      // in either case.
      clean = inventory->IsVmCleanlyPoweredOff(vm->GetKey());
   } catch (const Tovan::Fault::InvalidState::Exception& e) {
      LogAt(kLogError, "[%1] vm %2 is invalid - failing failover.", kTag, cfgPath);
      return ErrorHandler(e.GetFault());
   }
   // With the setting off, or after an unclean stop, the run goes straight to the reconfigure
   // step. Otherwise the VM may have been shut down on purpose and needs a closer look.
   if (GetExecutionManager()->AbortFailoverOnCleanPowerOff() && clean) {
      // Here the clean power-off alone ends the failover, without a check for a power-off file.
      if (inventory->IsOnKessaDatastore(cfgPath)) {
         LogAt(kLogInfo, "[%1] Kessa VM %2 was cleanly powered off", kTag, cfgPath);
         return ErrorHandler(
             Pelion::Ref<Ostra::MethodFault>(new Csi::Fault::FailoverAbort()).Get());
      }
      // Set before the check begins, since its answer may arrive on another thread before this
      // method returns.
      state = kCheckingPowerOff;
      Pelion::Ref<FailoverAction> self(this);
      // The answer comes on the cluster manager's thread: the next steps, which start and
      // track host-agent tasks, must run in this action's operation.
      ExecutionInventory::Resume resume = inventory->HoldOperation();
      Pelion::Ref<Csi::Cluster::ClusterManager> cluster = Csi::Cluster::GetClusterManager();
      const bool started =
          cluster &&
          cluster->CheckIfPowerOffFileExists(vm->GetKey(), [self, resume](const std::string&,
                                                                          int status) {
             resume([self, status] {
                return self->RunStep("FailoverAction::PowerOffFileCheckCompletion", [self, status] {
                   return self->PowerOffFileCheckCompletion(status);
                });
             });
          });
      // Without a cluster manager, or when the check does not start, no answer will come. The held
      // operation must still be resumed, so the failure takes the same way as an answer would; the
      // lambdas hold the fault by reference count until then.
      if (!started) {
         Pelion::Ref<Ostra::MethodFault> fault = Ostra::CreateSystemError(
             "Could not initiate power off file check for " + vm->GetKey());
         resume([self, fault] {
            return self->RunStep("FailoverAction::ErrorHandler",
                                 [self, fault] { return self->ErrorHandler(fault.Get()); });
         });
      }
      return false;
   }
   return InitiateReconfigure();
}

// Polls until the inventory has the VM with a local power state and, if it was registered
// beforehand, a connection state of 0. It blocks the calling thread. On false, ErrorHandler has
// already been called.
bool FailoverAction::WaitForVmInInventory(bool alreadyRegistered) {
   constexpr const char* kTag = "FailoverAction::WaitForVmInInventory";
   const uint64_t start = Pelion::System::GetMonotonicTime();
   uint64_t elapsedSecs = 0;
   for (;;) {
      if (inventory->GetRegisteredVm(cfgPath, vm)) {
         // The power state decides whether to power on: wait until the host agent gave it.
         if (vm->localPowerState.IsSet() &&
             (!alreadyRegistered ||
              (vm->connectionState.IsSet() && vm->connectionState.GetValue() == 0))) {
            return true;
         }
      } else if (!kovdVmId.empty() && !GetExecutionManager()->IsVmRegistrationMonitored(kovdVmId)) {
         LogAt(kLogWarning,
               "[%1] Vm %2 is unregistered before added to the inventory - failing failover", kTag,
               cfgPath);
         Pelion::Ref<Ostra::Fault::ManagedObjectNotFound> missing(
             new Ostra::Fault::ManagedObjectNotFound());
         missing->SetObj(Ostra::MoRef::Create(Ostra::CheckedCast<Ostra::ManagedObjectType>(
                                                  Ostra::GetType<Tovan::VirtualMachine>()),
                                              cfgPath)
                             .Get());
         // ErrorHandler posts no failure event for this type of fault.
         ErrorHandler(missing.Get());
         return false;
      }
      // The time tested was taken before the last sleep. With quick lookups the poll at 60 seconds
      // still tests 55 and goes on; the one at 65 tests 60, which is above 59, and gives up.
      if (elapsedSecs > kInventoryWaitLimitSecs) {
         LogAt(kLogError, "[%1] Register took too long (%2 secs) - failing failover", kTag,
               elapsedSecs);
         ErrorHandler(Pelion::Ref<Ostra::MethodFault>(new Tovan::Fault::Timedout()).Get());
         return false;
      }
      elapsedSecs = (Pelion::System::GetMonotonicTime() - start) / 1000000;
      InventoryWaitSleep(kInventoryPollUs);
   }
}

bool FailoverAction::PowerOffFileCheckCompletion(int status) {
   constexpr const char* kTag = "FailoverAction::PowerOffFileCheckCompletion";
   // Status 0 means the power-off file is there, so the user did not stop the VM and the failover
   // goes on. Status 1 means there is no file and the user is taken to have done it; any other
   // value is a failed check, and the failover ends rather than start a VM that may be off on
   // purpose.
   if (status == 0) {
      inventory->ProcessKelPowerOffReport(cfgPath);
      return InitiateReconfigure();
   }
   Pelion::Ref<Ostra::MethodFault> abortFault;
   if (status == 1) {
      LogAt(kLogInfo,
            "[%1] Aborting failover. vm %2 cleanly powered off and no power-off file. Assuming "
            "user power off",
            kTag, cfgPath);
      abortFault = new Csi::Fault::FailoverAbort();
   } else {
      LogAt(kLogError,
            "[%1] Aborting failover of %2 since failed to check if there is a power-off file", kTag,
            cfgPath);
      abortFault = Ostra::CreateSystemError("Failed to check for power-off file for " + cfgPath);
   }
   return ErrorHandler(abortFault.Get());
}

bool FailoverAction::InitiateReconfigure() {
   constexpr const char* kTag = "FailoverAction::InitiateReconfigure";
   state = kReconfiguring;
   Pelion::Ref<Tovan::Vm::ConfigSpec> spec(new Tovan::Vm::ConfigSpec());
   // False means that the shares need no change. The next step is then called directly, and its
   // null result only leaves out the log line about a finished reconfigure.
   if (!inventory->FlattenShares(sharesCfgPath, sharesPerVcpu, sharesPerMb, spec.Get())) {
      LogAt(kLogVerbose, "[%1] Not reconfiguring vm", kTag);
      return ReconfigureCompletionCallback(nullptr);
   }
   LogAt(kLogVerbose, "[%1] Reconfiguring vm", kTag);
   try {
      Pelion::Ref<Ostra::MoRef> task = inventory->ReconfigureVm(vm->GetKey(), spec.Get());
      TrackTask(task.Get());
      return false;
   } catch (const Pelion::Exception& e) {
      Pelion::Ref<Ostra::MethodFault> startFault = FaultOf(e);
      LogAt(kLogError, "[%1] Failed to initiate a reconfigure vm for %2: %3", kTag, cfgPath,
            FaultText(startFault.Get()));
      return ErrorHandler(startFault.Get());
   }
}

bool FailoverAction::ReconfigureCompletionCallback(Ostra::Any* result) {
   constexpr const char* kTag = "FailoverAction::ReconfigureCompletionCallback";
   if (result != nullptr) {
      LogAt(kLogVerbose, "[%1] Reconfiguring vm %2 is done", kTag, cfgPath);
   }
   // `state` is still kReconfiguring during the port checks, so a failure there is logged under
   // that state. The count comes first, so that a shortage is found before any port is loaded.
   if (!HasEnoughDVPorts()) {
      return ErrorHandler(
          Pelion::Ref<Ostra::MethodFault>(new Tovan::Fault::InsufficientResourcesFault()).Get());
   }
   try {
      LoadAllDVPorts();
   } catch (const Pelion::Exception& e) {
      Pelion::Ref<Ostra::MethodFault> loadFault = FaultOf(e);
      LogAt(kLogError, "[%1] Failed to load Dv ports for %2: %3", kTag, cfgPath,
            FaultText(loadFault.Get()));
      return ErrorHandler(loadFault.Get());
   }
   // Must precede TrackTask, which would otherwise tie the power-on task to the reconfigure
   // callback.
   state = kPoweringOn;
   LogAt(kLogVerbose, "[%1] Powering on vm", kTag);
   try {
      Pelion::Ref<Ostra::MoRef> task = inventory->PowerOnVm(vm->GetKey());
      TrackTask(task.Get());
      return false;
   } catch (const Pelion::Exception& e) {
      Pelion::Ref<Ostra::MethodFault> startFault = FaultOf(e);
      LogAt(kLogError, "[%1] Failed to initiate a power on for %2: %3", kTag, cfgPath,
            FaultText(startFault.Get()));
      return ErrorHandler(startFault.Get());
   }
}

// Counts the VM's ports per switch and compares each sum with what this host has free. Three
// devices, two on switch A and one on B, need A = 2 and B = 1; if A has one port available, the
// answer is false.
bool FailoverAction::HasEnoughDVPorts() {
   constexpr const char* kTag = "FailoverAction::HasEnoughDVPorts";
   Pelion::Ref<Csi::Inventory::Host> host;
   // Without a record of this host no switch is known to be short.
   if (!inventory->GetHost(inventory->GetLocalHostId(), host) || !vm->dvsSwitchMap) {
      return true;
   }
   std::map<std::string, uint32_t> needed;
   for (const auto& [device, port] : *vm->dvsSwitchMap) {
      ++needed[port.second];
   }
   for (const auto& [key, proxy] : host->dvsSwitchInfoMap) {
      auto wanted = needed.find(proxy->dvsUuid);
      if (wanted != needed.end() && wanted->second > proxy->numPortsAvailable) {
         LogAt(kLogError, "[%1] Switch %2 only has %3 ports while the Vm %4 requires %5", kTag, key,
               proxy->numPortsAvailable, cfgPath, wanted->second);
         return false;
      }
   }
   return true;
}

void FailoverAction::LoadAllDVPorts() {
   constexpr const char* kTag = "FailoverAction::LoadAllDVPorts";
   const bool kessa = inventory->IsOnKessaDatastore(cfgPath);
   const bool plyx = inventory->IsOnPlyxDatastore(cfgPath);
   std::string base;
   if (kessa || plyx) {
      // Takes the folder of the configuration file: "/x/y/vm.cfg" gives "/x/y". A path without a
      // slash gives an empty base, which is an error below.
      const size_t slash = cfgPath.rfind('/');
      base = slash == std::string::npos ? std::string() : cfgPath.substr(0, slash);
   } else {
      base = inventory->GetDatastorePath(cfgPath);
   }
   // Tested before the switch map, so a missing directory fails the failover even for a VM without
   // switch ports. The exception is caught in ReconfigureCompletionCallback and goes to
   // ErrorHandler.
   if (base.empty()) {
      LogAt(kLogError, "[%1] %2 path was not found for Vm %3.", kTag,
            kessa ? "folder" : "directory", cfgPath);
      Ostra::ThrowSystemError("No datastore directory for " + cfgPath);
   }
   if (!vm->dvsSwitchMap) {
      return;
   }
   // Every path is checked before the first load, so that a bad value loads nothing.
   std::vector<std::pair<const std::string*, const std::string*>> ports;
   for (const auto& [device, port] : *vm->dvsSwitchMap) {
      if (!IsDvPortPathPart(port.second) || !IsDvPortPathPart(port.first)) {
         Ostra::ThrowSystemError("Invalid switch " + port.second + " or port " + port.first);
      }
      // These point into the VM's switch map, so `vm` must not be replaced until the loads below
      // are done.
      ports.emplace_back(&port.second, &port.first);
   }
   for (const auto& [switchUuid, portKey] : ports) {
      inventory->LoadDVPort(*switchUuid, *portKey, DvPortFilePath(base, *switchUuid, *portKey));
   }
}

bool FailoverAction::PowerOnCompletionCallback(Ostra::Any*) {
   LogAt(kLogVerbose, "[%1] Power on vm %2 done", "FailoverAction::PowerOnCompletionCallback",
         cfgPath);
   PostOutcomeEvent("FailoverAction::PowerOnCompletionCallback", [this] {
      Pelion::Ref<Tovan::Event::EventEx> event = Csi::PostEventEx(
          cfgPath, "com.zembla.brl.ha.VmRestartedByHAEvent", "warning", nullptr, nullptr);
      PostBuiltEvent(event.Get());
   });
   Complete();
   return true;
}

bool FailoverAction::ErrorHandler(Ostra::MethodFault* error) {
   constexpr const char* kTag = "FailoverAction::ErrorHandler";
   // The host already has the VM, which is no failure at this step: it is reloaded and the run
   // goes on as if the registration had succeeded. In a later state the same fault ends the run.
   if (state == kRegistering && dynamic_cast<Tovan::Fault::AlreadyExists*>(error) != nullptr) {
      if (ReloadVm()) {
         return RegisterCompletionCallback(nullptr);
      }
      return true;
   }
   if (state < kRegistering || state > kPoweringOn) {
      NOT_REACHED();
   }
   LogAt(kLogVerbose, "[%1] Got fault while failing over vm. %2: %3 (state = %4)", kTag, cfgPath,
         FaultText(error), StateName(state));
   // Comes before the fault is stored, so that a late error cannot overwrite the outcome of a run
   // that has ended.
   if (!EndRun()) {
      return true;
   }
   SetFault(error);
   abortReason = kAbortFailed;
   // These three kinds end the run as failures like the others and still reach the execution
   // manager; only the event is left out.
   const bool reportable = dynamic_cast<Ostra::Fault::ManagedObjectNotFound*>(error) == nullptr &&
                           FaultText(error) != "tovan.fault.InvalidPowerState" &&
                           dynamic_cast<Csi::Fault::FailoverAbort*>(error) == nullptr;
   // Read at each failure, so that the setting can change while the agent runs.
   if (reportable && QorConfig::GetLong(0, "kel.reportFailoverFailEvent") != 0) {
      PostOutcomeEvent(kTag, [this, error] { PostVmFailoverFailed(cfgPath, error); });
   }
   GetExecutionManager()->OnActionCompletion(Pelion::Ref<CommandAction>(this));
   return true;
}

// True means that the action is ready to run again after `delaySecs`. Only an action with the
// reason kAbortDisabledLocally qualifies; a failure from ErrorHandler carries kAbortFailed and is
// not repeated here.
bool FailoverAction::ResetForLocalRetry(const LocalRetrySettings& settings, int32_t& delaySecs) {
   constexpr const char* kTag = "FailoverAction::ResetForLocalRetry";
   if (Succeeded()) {
      return false;
   }
   delaySecs = 0;
   if (abortReason != kAbortDisabledLocally) {
      return false;
   }
   // With a maximum of 3 and a count of 2, this call raises the count to 3 and allows the retry;
   // the next one finds 3 >= 3 and refuses.
   if (retryCount >= settings.failoverMaxRetries) {
      LogAt(kLogWarning, "[%1] Failover action (%2) reaches max retry count", kTag, opId);
      return false;
   }
   ++retryCount;
   delaySecs = settings.failoverRetryDelaySecs;
   LogAt(kLogInfo, "[%1] Action %2 will be retried for the #%3 time after %4 secs", kTag, opId,
         retryCount, delaySecs);
   Reset();
   // Back to the first state, so that until StartAsync runs again a failure goes to the base class
   // and not to ErrorHandler.
   state = kInit;
   return true;
}

} // namespace Csi::Execution
