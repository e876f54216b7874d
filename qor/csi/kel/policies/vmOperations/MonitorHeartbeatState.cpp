// A VM's heartbeat watch: one failure timer per red type, the resets counted in the failure
// window, and the reset that follows an expired timer or a guest crash.
#include "qor/csi/kel/policies/vmOperations/MonitorHeartbeatState.h"

#include "qor/csi/kel/policies/PolicyLogger.h"
#include "qor/csi/kel/policies/vmOperations/ResetState.h"

#include <algorithm>

namespace Csi::Policies::VmOperations {

// Heartbeat reports are only recorded here; OnEvaluate later decides from them whether the VM
// stays watched, moves to a ResetState or returns to InitialState. A ResetState made here holds
// this monitor, forwards reports to it and calls RecordReset and RestartTimers on completion, so
// counts and timers outlive the reset. The settings come from the provider of the latest report,
// so a report must arrive before they are read.
MonitorHeartbeatState::MonitorHeartbeatState(const std::string& vmId) : MonitorHealthState(vmId) {}

void MonitorHeartbeatState::Accept(VisitorBase* visitor) {
   if (!Visitable<MonitorHeartbeatState>::AcceptAs(visitor)) {
      MonitorHealthState::Accept(visitor);
   }
}

Pelion::Ref<State> MonitorHeartbeatState::OnHeartbeatChange(const std::string& id,
                                                            HeartbeatType type,
                                                            HeartbeatValue value, bool crashed,
                                                            VmMonitoringConfigProvider* provider) {
   LogAt(kLogVerbose,
         "%1 vmid %2, heartbeat type %3, heartbeat value %4guestKernelCrashed value %5",
         "[MonitorHeartbeatState::OnHeartbeatChange]", id, int32_t(type), int32_t(value), crashed);
   configProvider = provider;
   // Each report overwrites the flag, whatever its type, so a later report without a crash
   // withdraws one that has not been acted on.
   guestKernelCrashed = crashed;
   heartbeatValues[type] = value;
   if (value == kRed || type == kGuestCrash) {
      // A crash report carries only its flag: it neither starts nor stops a timer.
      if (type != kGuestCrash) {
         // emplace keeps an existing start, so repeated red reports do not postpone the expiry.
         failureTimers.emplace(type, NowUs());
      }
   } else {
      failureTimers.erase(type);
   }
   return this;
}

std::shared_ptr<VmMonitoringConfigProvider::VmMonitoringSettings>
MonitorHeartbeatState::Settings() {
   std::shared_ptr<VmMonitoringConfigProvider::VmMonitoringSettings> settings;
   configProvider->GetVmMonitoringSettings(vmId, settings);
   // When the provider yields no settings, a default-constructed set stands in, so callers can
   // dereference the result unchecked.
   if (!settings) {
      settings = std::make_shared<VmMonitoringConfigProvider::VmMonitoringSettings>();
   }
   return settings;
}

Pelion::Ref<State> MonitorHeartbeatState::OnEvaluate(const std::string& id) {
   const bool anyMonitored =
       std::any_of(heartbeatValues.begin(), heartbeatValues.end(),
                   [](const auto& entry) { return entry.second != kNotMonitored; });
   // Both conditions can hold only after OnHeartbeatChange, which also stored the provider that
   // Settings dereferences.
   if (guestKernelCrashed || anyMonitored) {
      const auto settings = Settings();
      // Old resets go before the count is compared; otherwise a VM at its limit would stay blocked
      // although its failure window had passed.
      ExpireResets(settings->maxFailureWindow, settings->maxFailures);
      if (int64_t(GetResetCount()) >= settings->maxFailures) {
         return this;
      }
      if (!failureTimers.empty() || guestKernelCrashed) {
         Pelion::Ref<State> reset =
             MoveToResetStateIfTimersExpired(settings->failureInterval, settings->maxFailures);
         return reset ? reset : Pelion::Ref<State>(this);
      }
      // Returning to InitialState would lose resetTimes and with it the limit, so a monitored VM
      // stays here until its counted resets have expired. With a window of -1 they never do.
      if (GetResetCount() != 0) {
         return this;
      }
   }
   LogAt(kLogVerbose, "%1 Return to InitialState for %2", "[MonitorHeartbeatState::OnEvaluate]",
         id);
   Pelion::Ref<State> idle(new InitialState(id));
   idle->SetReap();
   return idle;
}

void MonitorHeartbeatState::ExpireResets(int32_t window, int32_t maxFailures) {
   if (window == -1) {
      return;
   }
   const int64_t now = NowUs();
   // The age is cut to whole seconds and must exceed the window: with a window of 60, a reset 60.9
   // s old still counts and one 61 s old is dropped. Entries are oldest first, so the loop can
   // stop at the first one young enough.
   while (!resetTimes.empty() && (now - resetTimes.front()) / kUsPerSecond > window) {
      resetTimes.pop_front();
      LogAt(kLogVerbose,
            "%1 For VM %2, expiring failure that falls outside failure window %3. Current reset "
            "count becomes: %4 and Max allowed reset count: %5",
            "[MonitorHeartbeatState::ExpireResets]", vmId, window, GetResetCount(), maxFailures);
   }
}

Pelion::Ref<State> MonitorHeartbeatState::MoveToResetStateIfTimersExpired(int32_t failureInterval,
                                                                          int32_t maxFailures) {
   const int64_t now = NowUs();
   for (const auto& [type, start] : failureTimers) {
      // The same whole-second rule applies: an interval of 30 expires once 31 full seconds have
      // passed.
      if ((now - start) / kUsPerSecond <= failureInterval) {
         continue;
      }
      LogAt(kLogVerbose,
            "%1 VM %2 is going to reset state because failure timer expired. Reset no: %3 out of "
            "Max allowed reset count: %4",
            "[MonitorHeartbeatState::MoveToResetStateIfTimersExpired]", vmId, GetResetCount() + 1,
            maxFailures);
      // An expired application timer wins even when the guest has also crashed, because the crash
      // is looked at only after the loop.
      if (type == kAppHeartbeat) {
         return new ResetState(vmId, ResetState::kAppHeartbeatFailure, this);
      }
      // A crashed guest gets the crash reset below, not a heartbeat one.
      if (type == kGuestHeartbeat && !guestKernelCrashed) {
         return new ResetState(vmId, ResetState::kGuestHeartbeatFailure, this);
      }
   }
   // No timer is needed for a crash: the first evaluation below the reset limit asks for this
   // reset.
   if (guestKernelCrashed) {
      LogAt(kLogVerbose,
            "%1 VM %2 is going to reset state because of GOS crash.Reset no: %3 out of Max "
            "allowed reset count: %4",
            "[MonitorHeartbeatState::MoveToResetStateIfTimersExpired]", vmId, GetResetCount() + 1,
            maxFailures);
      return new ResetState(vmId, ResetState::kGuestKernelCrash, this);
   }
   return nullptr;
}

// Reads the settings, so a heartbeat report must have come first. With no window, 3 allowed and 3
// counted resets give false; with a window the same counts give true, as the oldest will expire.
bool MonitorHeartbeatState::CanStillReset() {
   const auto settings = Settings();
   if (settings->maxFailureWindow < 0) {
      return int64_t(GetResetCount()) < settings->maxFailures;
   }
   return true;
}

uint32_t MonitorHeartbeatState::GetResetCount() {
   return uint32_t(resetTimes.size());
}

// Appending the current monotonic time keeps the deque oldest first, which ExpireResets relies on.
void MonitorHeartbeatState::RecordReset() {
   resetTimes.push_back(NowUs());
}

// Gives the VM a fresh full interval after a reset attempt. With an interval of 30, a failure seen
// at 0 s and restarted at 40 s expires again at 71 s; without the restart the next evaluation
// could ask for another reset at once.
void MonitorHeartbeatState::RestartTimers() {
   const int64_t now = NowUs();
   for (auto& entry : failureTimers) {
      entry.second = now;
   }
}

std::string MonitorHeartbeatState::Describe() {
   std::string text = "VmOperationState(MonitorHeartbeat, " + vmId +
                      ", reap=" + (IsReap() ? "true" : "false") +
                      ", _configProvider=" + AddressText(configProvider.Get());
   for (const auto& [type, value] : heartbeatValues) {
      text += ", hbType=" + std::to_string(type) + ", hbValue=" + std::to_string(value);
      // A time is printed only for types whose failure timer runs, as raw monotonic microseconds.
      const auto timer = failureTimers.find(type);
      if (timer != failureTimers.end()) {
         text += ", time=" + std::to_string(timer->second);
      }
   }
   text += std::string(", _guestKernelCrashed=") + (guestKernelCrashed ? "true" : "false");
   for (const int64_t at : resetTimes) {
      text += ", reset@" + std::to_string(at);
   }
   return text + ")";
}

} // namespace Csi::Policies::VmOperations
