// The base of the states that watch a VM's health: what the reset and terminate states they
// make report back to them.
#pragma once

#include "qor/csi/kel/policies/vmOperations/VmOpStates.h"

#include <cstdint>
#include <string>

namespace Csi::Policies::VmOperations {

// Never in a table by itself: every event here is a broken invariant, and each subclass
// implements the events and reports its own reset and terminate states use.
class MonitorHealthState : public InitialState, public Visitable<MonitorHealthState> {
public:
   using InitialState::InitialState;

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

   virtual uint32_t GetResetCount() = 0;
   virtual void RecordReset();
   virtual void ClearResetCount();
   // Every running failure timer starts again now.
   virtual void RestartTimers() = 0;
   virtual void RecordTerminate();
   virtual void ClearComponentStates();

protected:
   ~MonitorHealthState() override = default;

   static constexpr int64_t kUsPerSecond = 1000000;
   // The monotonic clock in use, µs.
   static int64_t NowUs();
   // A provider's address as the descriptions print it.
   static std::string AddressText(const void* object);
};

} // namespace Csi::Policies::VmOperations
