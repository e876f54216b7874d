// Watches a VM's storage after all paths went down or the device was lost: hands the VM to a
// terminate when its failure lasts too long, or to a reset when the storage came back, and
// retries both with back-off up to the configured counts.
#pragma once

#include "gen/tovan/cluster/VmComponentProtectionSettings.h"
#include "qor/csi/kel/policies/vmOperations/MonitorHealthState.h"
#include "qor/csi/kel/policies/vmOperations/VmcpConfigProvider.h"

#include <cstdint>
#include <map>
#include <string>

namespace Csi::Policies::VmOperations {

class MonitorComponentState : public MonitorHealthState, public Visitable<MonitorComponentState> {
public:
   explicit MonitorComponentState(const std::string& vmId);

   void Accept(VisitorBase* visitor) override;
   Pelion::Ref<State> OnEvaluate(const std::string& vmId) override;
   Pelion::Ref<State> OnComponentStateChange(const std::string& vmId, ComponentType type,
                                             ComponentState state,
                                             VmcpConfigProvider* provider) override;
   std::string Describe() override;

   uint32_t GetResetCount() override { return resetCount; }
   void RecordReset() override { ++resetCount; }
   void ClearResetCount() override { resetCount = 0; }
   void RestartTimers() override;
   void RecordTerminate() override { ++terminateCount; }
   void ClearComponentStates() override;

   // A failure timer runs; with `ignoreRecovered` not for storage that just came back.
   bool NeedsRecheck(bool ignoreRecovered);
   bool IsApdTimedOut();
   bool IsApdResponseAggressive(const std::string& vmId);

   uint32_t GetTerminateCount() const { return terminateCount; }
   bool IsNoResourcesReported() const { return noResourcesReported; }
   void SetNoResourcesReported() { noResourcesReported = true; }
   // A terminate was carried out: the next retry waits the back-off again.
   void ClearNoResourcesReported() { noResourcesReported = false; }
   ComponentState GetComponentState(ComponentType type) { return componentStates[type]; }

   // Seconds before terminate number `terminateCount` + 1 is retried: the retry interval
   // doubled per terminate after the first, saturated rather than wrapped.
   static int64_t TerminateBackOffSeconds(int32_t retryIntervalSec, uint32_t terminateCount);

protected:
   ~MonitorComponentState() override = default;

private:
   Pelion::Ref<Tovan::Cluster::VmComponentProtectionSettings> Settings(const std::string& vmId);
   Pelion::Ref<State> ChangeStateIfTimersExpired(const std::string& vmId);

   // When each component's failure was first seen or last restarted, µs.
   std::map<ComponentType, int64_t> failureTimers;
   std::map<ComponentType, ComponentState> componentStates;
   Pelion::Ref<VmcpConfigProvider> configProvider;
   uint32_t terminateCount = 0;
   uint32_t resetCount = 0;
   // The missing-resources event was posted; while set, retries wait the reservation interval.
   bool noResourcesReported = false;
   bool terminateDisabledReported = false;
};

} // namespace Csi::Policies::VmOperations
