// A reset that a health monitor decided on: for a guest's failures first a check of the VM's
// I/O, which may call it off; it forwards events to its monitor and hands control back when
// done.
#pragma once

#include "qor/csi/kel/policies/vmOperations/MonitorHealthState.h"

#include <cstdint>
#include <string>

namespace Pelion {
class Exception;
}

namespace Csi::Policies::VmOperations {

class ResetState : public InitialState, public Visitable<ResetState> {
public:
   enum Kind : int32_t {
      kAppHeartbeatFailure = 0,
      kGuestHeartbeatFailure = 1,
      kGuestKernelCrash = 2,
      kApdCleared = 3,
   };
   enum ResetProgressType : int32_t {
      kNotStarted = 0,
      kIoStatsCheckRequested = 1,
      kResetNeeded = 2,
      kResetRequested = 3,
      kResetSucceeded = 4,
      kDone = 5,
   };

   ResetState(const std::string& vmId, Kind kind, MonitorHealthState* monitor);

   void Accept(VisitorBase* visitor) override;
   Pelion::Ref<State> OnPlace(const std::string& vmId, Csi::PlacementType type) override;
   Pelion::Ref<State> OnCancel(const std::string& vmId, Csi::PlacementType type) override;
   Pelion::Ref<State> OnMonitor(const std::string& vmId, int64_t seconds) override;
   Pelion::Ref<State> OnEvaluate(const std::string& vmId) override;
   Pelion::Ref<State> OnHeartbeatChange(const std::string& vmId, HeartbeatType type,
                                        HeartbeatValue value, bool guestKernelCrashed,
                                        VmMonitoringConfigProvider* provider) override;
   Pelion::Ref<State> OnComponentStateChange(const std::string& vmId, ComponentType type,
                                             ComponentState state,
                                             VmcpConfigProvider* provider) override;
   std::string Describe() override;

   // The pending-work walk's steps.
   void SetIoStatsCheckRequested() { progress = kIoStatsCheckRequested; }
   void SetResetRequested() { progress = kResetRequested; }
   // The I/O check saw no activity: the next pass asks for the reset.
   void SetResetNeeded() { progress = kResetNeeded; }
   // `error` is what the reset failed with, if anything; only some API faults are expected.
   void SetComplete(bool success, const Pelion::Exception* error);

   Kind GetKind() const { return kind; }
   ResetProgressType GetProgress() const { return progress; }
   bool GetResult() const { return result; }
   MonitorHealthState& GetMonitor() const { return *monitor; }

protected:
   ~ResetState() override = default;

private:
   const Pelion::Ref<MonitorHealthState> monitor;
   const Kind kind;
   ResetProgressType progress = kNotStarted;
   bool result = false;
};

// A failure with a TaskInProgress or InvalidPowerState fault: the VM is busy or off.
bool IsExpectedResetFault(const Pelion::Exception* error);

} // namespace Csi::Policies::VmOperations
