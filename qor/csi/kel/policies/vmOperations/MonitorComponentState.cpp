// A VM's storage watch: the failure timer, the terminate and reset retries with their limits,
// and the events that say why nothing more is done.
#include "qor/csi/kel/policies/vmOperations/MonitorComponentState.h"

#include "qor/csi/kel/policies/PolicyLogger.h"
#include "qor/csi/kel/policies/vmOperations/HaEventPoster.h"
#include "qor/csi/kel/policies/vmOperations/ResetState.h"
#include "qor/csi/kel/policies/vmOperations/TerminateState.h"

#include <algorithm>
#include <limits>

namespace Csi::Policies::VmOperations {

namespace {

// The cluster's delay when a VM has no settings at all.
constexpr int32_t kDefaultApdTerminateDelaySec = 180;

// Watches the storage of one VM and decides when to terminate or reset it. OnComponentStateChange
// records the reported state and starts or removes a failure timer; OnEvaluate, run on later
// passes, checks the limits and lets ChangeStateIfTimersExpired compare the timer's age with the
// delay that applies. The outcome is this state again, a TerminateState or ResetState that gets
// this one passed in, or an idle state marked for reaping. A component change must come first, as
// it supplies the config provider that the evaluation uses.
Pelion::Ref<State> ReapedIdleAfterComponentWatch(const std::string& vmId) {
   Pelion::Ref<State> idle(new InitialState(vmId));
   idle->SetReap();
   return idle;
}

bool IsOptionSetTo(const Pelion::Optional<std::string>& value, const char* text) {
   return value.IsSet() && value.GetValue() == text;
}

} // namespace

MonitorComponentState::MonitorComponentState(const std::string& vmId) : MonitorHealthState(vmId) {}

void MonitorComponentState::Accept(VisitorBase* visitor) {
   if (!Visitable<MonitorComponentState>::AcceptAs(visitor)) {
      MonitorHealthState::Accept(visitor);
   }
}

// Doubles the interval for each terminate after the first: with 300 seconds, counts 0 and 1 give
// 300, 2 gives 600 and 3 gives 1200. Results beyond the int64 range are pinned to its limits.
int64_t MonitorComponentState::TerminateBackOffSeconds(int32_t retryIntervalSec,
                                                       uint32_t terminateCount) {
   constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
   constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
   const uint32_t doublings = terminateCount == 0 ? 0 : terminateCount - 1;
   if (retryIntervalSec == 0) {
      return 0;
   }
   // Pinned before shifting: 63 doublings would no longer give a positive int64 factor, and a
   // shift by 64 or more is undefined.
   if (doublings >= 62) {
      return retryIntervalSec > 0 ? kMax : kMin;
   }
   const int64_t factor = int64_t(1) << doublings;
   // Dividing the limit avoids the overflow that multiplying first would cause. With 61 doublings
   // kMax / factor is 3, so an interval of 4 is pinned.
   if (retryIntervalSec > kMax / factor) {
      return kMax;
   }
   if (retryIntervalSec < kMin / factor) {
      return kMin;
   }
   return retryIntervalSec * factor;
}

Pelion::Ref<State> MonitorComponentState::OnComponentStateChange(const std::string& id,
                                                                 ComponentType type,
                                                                 ComponentState state,
                                                                 VmcpConfigProvider* provider) {
   constexpr char tag[] = "[MonitorComponentState::OnComponentStateChange]";
   configProvider = provider;
   ComponentState& recorded = componentStates[type];
   ComponentState next = state;
   // Remembers that this access follows an APD timeout, so the evaluation can still choose a
   // reset. Repeated access reports keep the mark until the evaluation uses it up.
   if ((recorded == kApdTimeout || recorded == kAccessibleAfterApdTimeout) &&
       state == kStorageAccessible) {
      next = kAccessibleAfterApdTimeout;
   }
   // Returns before the timers are touched, so the device loss keeps both its record and its
   // original start time.
   if (recorded == kPermanentDeviceLoss && next == kApdTimeout) {
      LogAt(kLogInfo, "%1 Ignore APD_TIMEOUT since the VM %2 is already evaluated with PDL", tag,
            id);
      return this;
   }
   recorded = next;
   // Depends on the order of ComponentState: values from kApdTimeout up keep a timer. The emplace
   // below does not overwrite, so repeated failure reports leave the age counting from the first
   // one.
   if (next < kApdTimeout) {
      LogAt(kLogVerbose, "%1 No failure for compType %2. Remove timer for vmid %3", tag,
            int32_t(type), id);
      failureTimers.erase(type);
   } else if (failureTimers.emplace(type, NowUs()).second) {
      LogAt(kLogVerbose, "%1 Failure for compType %2. Add new timer for vmid %3", tag,
            int32_t(type), id);
   }
   return this;
}

Pelion::Ref<State> MonitorComponentState::OnEvaluate(const std::string& id) {
   constexpr char tag[] = "[MonitorComponentState::OnEvaluate]";
   // A component recorded as accessible also counts here; just kComponentNone everywhere ends the
   // watch at this point.
   const bool anyFailure =
       std::any_of(componentStates.begin(), componentStates.end(),
                   [](const auto& entry) { return entry.second != kComponentNone; });
   if (!anyFailure) {
      LogAt(kLogVerbose, "%1 Return to InitialState", tag);
      return ReapedIdleAfterComponentWatch(id);
   }
   // Checked before the timers, so an expired one cannot start another terminate past the limit.
   // Clearing the states makes the next pass go idle, which keeps the event from being posted
   // again.
   if (terminateCount >= uint32_t(configProvider->GetMaxTerminates())) {
      LogAt(kLogVerbose,
            "%1 Terminating VM has reached maximum count (%2). Stop component monitoring for %3",
            tag, terminateCount, id);
      ClearComponentStates();
      PostVmHaEvent(id, "com.zembla.brl.HA.VmcpTerminateVmAborted", "error", "retryTimes",
                    int32_t(terminateCount));
      return this;
   }
   if (!failureTimers.empty()) {
      // Null means no change yet, so the watch goes on.
      Pelion::Ref<State> next = ChangeStateIfTimersExpired(id);
      return next ? next : Pelion::Ref<State>(this);
   }
   if (resetCount != 0) {
      if (resetCount >= uint32_t(configProvider->GetMaxResets())) {
         LogAt(kLogVerbose,
               "%1 Retrying VM reset has reached maximum count (%2). Stopped retrying VM resets "
               "for %3",
               tag, resetCount, id);
         PostVmHaEvent(id, "com.zembla.brl.HA.VmRuvoResetAbortedEvent", "error", "retryTimes",
                       int32_t(resetCount));
         // Zeroed so that the next pass does not post this event again.
         resetCount = 0;
         return this;
      }
      LogAt(kLogVerbose, "%1 Retrying reset for VM %2. Retry attempt# %3", tag, id, resetCount + 1);
      // Storage "back after an APD timeout" again: the next pass makes a new reset.
      return OnComponentStateChange(id, kStorage, kAccessibleAfterApdTimeout, configProvider.Get());
   }
   LogAt(kLogVerbose, "%1 Return to InitialState", tag);
   return ReapedIdleAfterComponentWatch(id);
}

// The result is not null, so callers read it unchecked.
Pelion::Ref<Tovan::Cluster::VmComponentProtectionSettings>
MonitorComponentState::Settings(const std::string& id) {
   Pelion::Ref<Tovan::Cluster::VmComponentProtectionSettings> settings;
   configProvider->GetVmcpSettings(id, settings);
   if (!settings) {
      // No settings at all: every response reads as unset, so none is taken.
      settings = new Tovan::Cluster::VmComponentProtectionSettings();
   }
   return settings;
}

Pelion::Ref<State> MonitorComponentState::ChangeStateIfTimersExpired(const std::string& id) {
   constexpr char tag[] = "[MonitorComponentState::ChangeStateIfTimersExpired]";
   const auto timer = failureTimers.find(kStorage);
   // Whole seconds, rounded down; a missing timer counts as age 0.
   const int64_t age = timer == failureTimers.end() ? 0 : (NowUs() - timer->second) / kUsPerSecond;
   ComponentState& storage = componentStates[kStorage];
   if (storage == kPermanentDeviceLoss) {
      // The first terminate after a device loss goes out without a delay. Later ones wait for the
      // back-off: with a 300-second interval and a count of 2, the age must pass 600, so it fires
      // at 601.
      if (terminateCount == 0 ||
          age > TerminateBackOffSeconds(configProvider->GetTerminateRetryIntervalSec(),
                                        terminateCount)) {
         LogAt(kLogVerbose, "%1 go to terminate state due to PDL", tag);
         return new TerminateState(id, false, this);
      }
      return nullptr;
   }
   const Pelion::Ref<Tovan::Cluster::VmComponentProtectionSettings> settings = Settings(id);
   if (storage == kAccessibleAfterApdTimeout) {
      // The mark and the timer are used up before the setting is read, so one recovery is judged
      // once whether or not it leads to a reset. The reference writes straight into
      // componentStates.
      storage = kStorageAccessible;
      failureTimers.erase(kStorage);
      if (IsOptionSetTo(settings->GetVmReactionOnAPDCleared(), "reset")) {
         LogAt(kLogVerbose,
               "%1 Go to reset state for VM %2 because APD recovered before VMCP reacts", tag, id);
         return new ResetState(id, ResetState::kApdCleared, this);
      }
      LogAt(kLogVerbose, "%1 Don't go to reset state for VM %2 because APD reset is disabled", tag,
            id);
      return nullptr;
   }
   int64_t delay = settings->GetVmTerminateDelayForAPDSec().IsSet()
                       ? settings->GetVmTerminateDelayForAPDSec().GetValue()
                       : kDefaultApdTerminateDelaySec;
   // Later rules replace earlier ones: the back-off takes the place of the configured delay once a
   // terminate was counted, and the reservation retry interval takes the place of both after
   // missing resources were reported.
   if (terminateCount > 0) {
      delay =
          TerminateBackOffSeconds(configProvider->GetTerminateRetryIntervalSec(), terminateCount);
   }
   if (noResourcesReported) {
      delay = configProvider->GetReservationRequestRetryIntervalSec();
   }
   if (age <= delay) {
      return nullptr;
   }
   if (configProvider->IsAPDTerminateEnabled(id, *settings)) {
      // The missing-resources mark stays until a terminate is carried out: a second refusal
      // neither posts its event again nor shortens the wait.
      terminateDisabledReported = false;
      LogAt(kLogVerbose, "%1 Go to terminate state for VM %2 due to APD timeout", tag, id);
      return new TerminateState(id, true, this);
   }
   // Reported once; the flag is cleared when terminates are found enabled, so a later switch-off
   // is reported again.
   if (!terminateDisabledReported) {
      terminateDisabledReported = true;
      LogAt(kLogVerbose,
            "%1 Don't go to terminate state for VM %2 because APD terminate is disabled", tag, id);
      PostVmHaEvent(id, "com.zembla.brl.HA.VmcpNotTerminateVmWithInaccessibleDatastore", "warning",
                    "reason", std::string("terminateNotEnabled"));
   }
   return nullptr;
}

// Running timers start again from age 0; no timer is added for a component without one.
void MonitorComponentState::RestartTimers() {
   const int64_t now = NowUs();
   for (auto& entry : failureTimers) {
      entry.second = now;
   }
}

void MonitorComponentState::ClearComponentStates() {
   for (auto& entry : componentStates) {
      entry.second = kComponentNone;
   }
}

// With ignoreRecovered set, storage that came back after an APD timeout needs no recheck even
// though its timer still runs.
bool MonitorComponentState::NeedsRecheck(bool ignoreRecovered) {
   if (failureTimers.empty()) {
      return false;
   }
   return !ignoreRecovered || componentStates[kStorage] != kAccessibleAfterApdTimeout;
}

bool MonitorComponentState::IsApdTimedOut() {
   return componentStates[kStorage] == kApdTimeout;
}

bool MonitorComponentState::IsApdResponseAggressive(const std::string& id) {
   return IsOptionSetTo(Settings(id)->GetVmStorageProtectionForAPD(), "restartAggressive");
}

std::string MonitorComponentState::Describe() {
   std::string text = "VmOperationState(MonitorComponent, " + vmId +
                      ", reap=" + (IsReap() ? "true" : "false") +
                      ", _configProvider=" + AddressText(configProvider.Get());
   for (const auto& [type, state] : componentStates) {
      text += ", compType=" + std::to_string(type) + ", compState=" + std::to_string(state);
      // A time is printed for components with a running timer, as the raw start in microseconds
      // and not as an age.
      const auto timer = failureTimers.find(type);
      if (timer != failureTimers.end()) {
         text += ", time=" + std::to_string(timer->second);
      }
   }
   return text + ")";
}

} // namespace Csi::Policies::VmOperations
