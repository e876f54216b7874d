// A reset the application asked for: it replaces whatever state the VM had, is asked for again
// after every failure until it succeeds, and can be cancelled.
#pragma once

#include "qor/csi/kel/policies/vmOperations/VmOpStates.h"

#include <cstdint>
#include <string>

namespace Csi::Policies::VmOperations {

class ImmediateResetState : public InitialState, public Visitable<ImmediateResetState> {
public:
   enum ImmediateResetProgressType : int32_t { kNotStarted = 0, kRequested = 1, kCompleted = 2 };

   explicit ImmediateResetState(const std::string& vmId);

   void Accept(VisitorBase* visitor) override;
   Pelion::Ref<State> OnPlace(const std::string& vmId, Csi::PlacementType type) override;
   Pelion::Ref<State> OnCancel(const std::string& vmId, Csi::PlacementType type) override;
   Pelion::Ref<State> OnMonitor(const std::string& vmId, int64_t seconds) override;
   Pelion::Ref<State> OnEvaluate(const std::string& vmId) override;
   Pelion::Ref<State> OnHeartbeatChange(const std::string& vmId, HeartbeatType type,
                                        HeartbeatValue value, bool guestKernelCrashed,
                                        VmMonitoringConfigProvider* provider) override;
   std::string Describe() override;

   void SetRequested() { progress = kRequested; }
   // A failure sends it back to be asked for on the next pass.
   void SetComplete(bool success);

   ImmediateResetProgressType GetProgress() const { return progress; }
   bool GetResult() const { return result; }

protected:
   ~ImmediateResetState() override = default;

private:
   ImmediateResetProgressType progress = kNotStarted;
   bool result = false;
};

} // namespace Csi::Policies::VmOperations
