// The start-secondary action's attempts.
#include "qor/csi/kel/execution/StartSecondaryAction.h"

#include "gen/tovan/fault/HostConnectFault.h"
#include "gen/tovan/fault/InvalidState.h"
#include "gen/tovan/fault/TaskInProgress.h"
#include "ostra/FaultThrow.h"
#include "ostra/Primitive.h"
#include "ostra/nalva/KeyAnyValue.h"
#include "qor/csi/kel/execution/ExecutionLogger.h"
#include "qor/csi/kel/execution/HostExecutionManager.h"
#include "qor/csi/kel/execution/PostHaEvent.h"
#include "qor/csi/kel/service/ClusterManager.h"

namespace Csi::Execution {
namespace {

constexpr const char* kStartFailedPrefix = "Failed to execute starting FT secondary command: ";

void AppendStringArgument(Ostra::DataArray<Ostra::KeyAnyValue>& arguments, const char* key,
                          const std::string& value) {
   Pelion::Ref<Ostra::KeyAnyValue> argument(new Ostra::KeyAnyValue());
   argument->SetKey(key);
   argument->SetValue(Ostra::Primitive<std::string>::Create(value).Get());
   arguments.Append(argument.Get());
}

} // namespace

StartSecondaryAction::StartSecondaryAction(const std::string& cfgPath, const std::string& opId,
                                           const std::string& secondaryHost, int32_t port)
    : CommandAction(1, cfgPath, opId), secondaryHost(secondaryHost), port(port) {}

std::string StartSecondaryAction::Describe() {
   const Pelion::Ref<Ostra::MethodFault> shown = GetFault();
   std::string shownSecondaryCfgPath;
   {
      std::lock_guard hold(secondaryCfgPathLock);
      shownSecondaryCfgPath = secondaryCfgPath;
   }
   return "cfgPath = " + cfgPath + ", successful = " + (successful ? "true," : "false, ") +
          "opId = " + opId + ", secondaryCfgPath = " + shownSecondaryCfgPath +
          ", secondaryHost = " + secondaryHost +
          ", Fault = " + (shown ? FaultTypeName(shown.Get()) : "N/A") +
          "Reason = " + std::to_string(abortReason);
}

void StartSecondaryAction::StartAsync() {
   constexpr const char* kTag = "StartSecondaryAction::StartAsync";
   LogAt(kLogInfo, "[%1] Starting secondary for primary vm %2", kTag, cfgPath);
   Pelion::Ref<Ostra::MethodFault> invalid(new Tovan::Fault::InvalidState());
   inventory = GetExecutionInventory();
   if (!inventory || !inventory->GetRegisteredVm(cfgPath, vm)) {
      LogAt(kLogError,
            (std::string("[%1] ") + kStartFailedPrefix + "primary vm %2 is not in inventory.")
                .c_str(),
            kTag, cfgPath);
      ErrorHandler(invalid.Get());
      return;
   }
   if (!vm->ftPairCfg.IsSet() || vm->ftPairCfg.GetValue().empty()) {
      LogAt(kLogError,
            (std::string("[%1] ") + kStartFailedPrefix +
             "primary vm %2 does not have secondary config file path.")
                .c_str(),
            kTag, cfgPath);
      ErrorHandler(invalid.Get());
      return;
   }
   {
      std::lock_guard hold(secondaryCfgPathLock);
      secondaryCfgPath = vm->ftPairCfg.GetValue();
   }
   Pelion::Ref<Csi::HostInfo> hostInfo;
   Pelion::Ref<Csi::Cluster::ClusterManager> cluster = Csi::Cluster::GetClusterManager();
   if (!cluster || !cluster->GetHostInfo(secondaryHost, hostInfo) || !hostInfo) {
      LogAt(kLogError,
            (std::string("[%1] ") + kStartFailedPrefix +
             "can not find information for secondary host %2.")
                .c_str(),
            kTag, secondaryHost);
      ErrorHandler(invalid.Get());
      return;
   }
   secondaryHostAddresses.clear();
   if (Ostra::Array<std::string>* addresses = hostInfo->GetIpAddress()) {
      secondaryHostAddresses = addresses->GetElements();
   }
   if (secondaryHostAddresses.empty()) {
      LogAt(kLogError,
            (std::string("[%1] ") + kStartFailedPrefix +
             "secondary host %2 has no management network addresses.")
                .c_str(),
            kTag, secondaryHost);
      ErrorHandler(invalid.Get());
      return;
   }
   addressIndex = 0;
   secondaryThumbprint = hostInfo->GetSslThumbprint();
   StartSecondary();
}

void StartSecondaryAction::StartSecondary() {
   constexpr const char* kTag = "StartSecondaryAction::StartSecondary";
   const std::string address = secondaryHostAddresses[addressIndex++];
   LogAt(kLogVerbose,
         "[%1] StartSecondary  for vm %2, secondary cfg %3, secondary host %4, secondary host "
         "port %5",
         kTag, cfgPath, secondaryCfgPath, address, port);
   Pelion::Ref<StartSecondaryAction> self(this);
   try {
      Pelion::Ref<Ostra::MoRef> task = inventory->StartSecondaryOnRemoteHost(
          cfgPath, secondaryCfgPath, address, port, secondaryThumbprint);
      inventory->TrackTask(
          task.Get(), {100, -2},
          [self](Ostra::Any* result) {
             return self->RunStep("StartSecondaryAction::CompletionCallback",
                                  [self, result] { return self->CompletionCallback(result); });
          },
          [self](Ostra::MethodFault* error) {
             return self->RunStep("StartSecondaryAction::ErrorHandler",
                                  [self, error] { return self->ErrorHandler(error); });
          });
   } catch (const Ostra::MethodFault::Exception& e) {
      LogAt(kLogVerbose,
            "[%1] StartSecondary failed for vm %2, secondary cfg %3, secondary host %4, "
            "secondary host port %5: %6",
            kTag, cfgPath, secondaryCfgPath, address, port, FaultTypeName(e.GetFault()));
      ErrorHandler(e.GetFault());
   } catch (const Pelion::Exception& e) {
      LogAt(kLogVerbose,
            "[%1] StartSecondary failed for vm %2, secondary cfg %3, secondary host %4, "
            "secondary host port %5: %6",
            kTag, cfgPath, secondaryCfgPath, address, port, e.what());
      ErrorHandler(Ostra::CreateSystemError(e.what()).Get());
   }
}

void StartSecondaryAction::PostResultEvent(const char* eventTypeId, const char* severity,
                                           Ostra::MethodFault* eventFault) {
   PostOutcomeEvent("StartSecondaryAction::PostResultEvent", [&] {
      Pelion::Ref<Ostra::DataArray<Ostra::KeyAnyValue>> arguments(
          new Ostra::DataArray<Ostra::KeyAnyValue>());
      AppendStringArgument(*arguments, "secondaryCfgPath", secondaryCfgPath);
      AppendStringArgument(*arguments, "secondaryHost", secondaryHost);
      PostHaEvent(cfgPath, eventTypeId, severity, arguments.Get(), eventFault);
   });
}

bool StartSecondaryAction::CompletionCallback(Ostra::Any*) {
   LogAt(kLogVerbose,
         "[%1] StartSecondary succeeded for vm %2, secondary cfg %3, secondary host %4 using port "
         "%5",
         "StartSecondaryAction::CompletionCallback", cfgPath, secondaryCfgPath, secondaryHost,
         port);
   if (!EndRun()) {
      return true;
   }
   successful = true;
   SetFault(nullptr);
   PostResultEvent("com.zembla.brl.HA.StartFTSecondarySucceededEvent", "info", nullptr);
   GetExecutionManager()->OnActionCompletion(Pelion::Ref<CommandAction>(this));
   return true;
}

bool StartSecondaryAction::ErrorHandler(Ostra::MethodFault* error) {
   constexpr const char* kTag = "StartSecondaryAction::ErrorHandler";
   const std::string faultName = FaultTypeName(error);
   LogAt(kLogError,
         "[%1] StartSecondary failed for vm %2, secondary cfg %3, secondary host %4 using port "
         "%5: %6",
         kTag, cfgPath, secondaryCfgPath, secondaryHost, port, faultName);
   Pelion::Ref<Ostra::MethodFault> reported(error);
   if (dynamic_cast<Tovan::Fault::HostConnectFault*>(error) != nullptr) {
      if (addressIndex < secondaryHostAddresses.size()) {
         LogAt(kLogError,
               "[%1] Retrying restart secondary vm %2 on host %3 using ip %4 and port %5", kTag,
               cfgPath, secondaryHost, secondaryHostAddresses[addressIndex], port);
         StartSecondary();
         return false;
      }
      LogAt(kLogError,
            "[%1] Fail to restart secondary vm %2 on host %3: could not find ip address to "
            "connect to successfully",
            kTag, secondaryCfgPath, secondaryHost);
      reported = new Tovan::Fault::InvalidState();
   } else {
      LogAt(kLogError, "[%1] Fail to restart secondary vm %2 on host %3: %4", kTag,
            secondaryCfgPath, secondaryHost, faultName);
   }
   if (!EndRun()) {
      return true;
   }
   SetFault(reported.Get());
   successful = false;
   abortReason = kAbortFailed;
   PostResultEvent("com.zembla.brl.HA.StartFTSecondaryFailedEvent", "error", reported.Get());
   GetExecutionManager()->OnActionCompletion(Pelion::Ref<CommandAction>(this));
   return true;
}

bool StartSecondaryAction::ResetForLocalRetry(const LocalRetrySettings& settings,
                                              int32_t& delaySecs) {
   constexpr const char* kTag = "StartSecondaryAction::ResetForLocalRetry";
   if (Succeeded()) {
      LogAt(kLogVerbose, "[%1] StartSecondary task %2  succeeded after #%3 retry", kTag, opId,
            retryCount);
      return false;
   }
   delaySecs = 0;
   const bool retried = abortReason == kAbortDisabledLocally ||
                        abortReason == kAbortOtherTypeScheduled ||
                        (abortReason == kAbortFailed &&
                         dynamic_cast<Tovan::Fault::TaskInProgress*>(GetFault().Get()) != nullptr);
   if (!retried) {
      return false;
   }
   if (retryCount >= settings.startSecondaryMaxRetries) {
      LogAt(kLogWarning, "[%1] Aaction (%2) reaches max retry count", kTag, opId);
      return false;
   }
   ++retryCount;
   delaySecs = settings.startSecondaryRetryDelaySecs;
   LogAt(kLogInfo, "[%1] Retry action %2 for the #%3 time after %4 secs", kTag, opId, retryCount,
         delaySecs);
   Reset();
   return true;
}

} // namespace Csi::Execution
