// A terminate of a VM that lost its storage: after all paths went down it first asks the
// master for a reservation, so that the VM can be restarted elsewhere.
#pragma once

#include "qor/csi/kel/policies/vmOperations/MonitorComponentState.h"

#include <cstdint>
#include <string>

namespace Pelion {
class Exception;
}

namespace Csi::Policies::VmOperations {

class TerminateState : public InitialState, public Visitable<TerminateState> {
public:
   enum TerminateProgressType : int32_t {
      kNotStarted = 0,
      kReservationRequested = 1,
      kReadyToTerminate = 2,
      kTerminateRequested = 3,
      kCompleted = 4,
   };

   // Without a reservation to ask for (a lost device) it is ready at once.
   TerminateState(const std::string& vmId, bool needReservation, MonitorComponentState* monitor);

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

   void SetReservationRequested() { progress = kReservationRequested; }
   void SetTerminateRequested() { progress = kTerminateRequested; }
   // The completions act only when `requesting` is this state, the one the work was for.
   void SetReservationGranted(const TerminateState* requesting);
   // `invalidRequest`: the master refused the request itself, which counts as an attempt;
   // otherwise it lacked resources, and the retry does not count.
   void SetReservationRequestFailed(const TerminateState* requesting, bool invalidRequest);
   void SetComplete(bool success, const TerminateState* requesting, const Pelion::Exception* error);

   TerminateProgressType GetProgress() const { return progress; }
   bool GetResult() const { return result; }
   MonitorComponentState& GetMonitor() const { return *monitor; }

protected:
   ~TerminateState() override = default;

private:
   const Pelion::Ref<MonitorComponentState> monitor;
   TerminateProgressType progress;
   bool result = false;
};

} // namespace Csi::Policies::VmOperations
