// Watches a VM's application and guest heartbeats and hands it to a reset when a red one lasts
// too long or the guest kernel crashed, within the configured number of resets.
#pragma once

#include "qor/csi/kel/policies/vmOperations/MonitorHealthState.h"
#include "qor/csi/kel/policies/vmOperations/VmMonitoringConfigProvider.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

namespace Csi::Policies::VmOperations {

class MonitorHeartbeatState : public MonitorHealthState, public Visitable<MonitorHeartbeatState> {
public:
   explicit MonitorHeartbeatState(const std::string& vmId);

   void Accept(VisitorBase* visitor) override;
   Pelion::Ref<State> OnEvaluate(const std::string& vmId) override;
   Pelion::Ref<State> OnHeartbeatChange(const std::string& vmId, HeartbeatType type,
                                        HeartbeatValue value, bool guestKernelCrashed,
                                        VmMonitoringConfigProvider* provider) override;
   std::string Describe() override;

   uint32_t GetResetCount() override;
   void RecordReset() override;
   void RestartTimers() override;

   bool HasRunningTimers() const { return !failureTimers.empty(); }
   // False once the allowed resets are spent and no failure window lets them expire.
   bool CanStillReset();

protected:
   ~MonitorHeartbeatState() override = default;

private:
   std::shared_ptr<VmMonitoringConfigProvider::VmMonitoringSettings> Settings();
   // Drops the resets older than `window` seconds; -1: no window.
   void ExpireResets(int32_t window, int32_t maxFailures);
   // The reset that an expired timer or a crashed guest asks for, or null.
   Pelion::Ref<State> MoveToResetStateIfTimersExpired(int32_t failureInterval, int32_t maxFailures);

   // Monotonic µs of each counted reset, oldest first.
   std::deque<int64_t> resetTimes;
   // When each red type's failure was first seen or last restarted, µs.
   std::map<HeartbeatType, int64_t> failureTimers;
   std::map<HeartbeatType, HeartbeatValue> heartbeatValues;
   bool guestKernelCrashed = false;
   Pelion::Ref<VmMonitoringConfigProvider> configProvider;
};

} // namespace Csi::Policies::VmOperations
