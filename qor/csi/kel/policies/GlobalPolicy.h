// The master's failure processing: from the cluster's VM state changes, which VMs to watch and
// then place again, which FT secondaries to restart, and which placements to cancel.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/common/QorMutex.h"
#include "qor/csi/kel/agentBase/WorkQueue.h"
#include "qor/csi/kel/policies/ClusterConfigCache.h"
#include "qor/csi/kel/policies/Policy.h"
#include "qor/csi/kel/policies/vmOperations/VmOperationsManager.h"
#include "qor/csi/notifications/kelNotification/QueueingListener.h"
#include "qor/csi/notifications/kelNotification/VmStateChange.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Csi::Policies {

class GlobalPolicy : public Policy,
                     public Csi::Notifications::QueueingListener<Csi::Notifications::VmStateChange>,
                     public Pelion::ObjectImpl {
public:
   GlobalPolicy(Csi::WorkQueue* workQueue, VmOperations::VmOperationsManager* vmOpManager,
                ClusterConfigCache* configCache);

   void Dump(const Csi::Notifications::DumpStateChange& request, int32_t indent) override;
   void ProcessQueuedChanges(
       const std::vector<Pelion::Ref<Csi::Notifications::VmStateChange>>& changes) override;

protected:
   ~GlobalPolicy() override = default;
   bool OnEnable() override;
   bool OnDisable() override;

private:
   void CancelPlacements(const std::string& vmId);
   // Both halves of an FT pair are watched together.
   void Watch(const std::string& vmId, int64_t seconds);
   void EvalPowerStateChange(const Csi::Notifications::VmStateChange& change);
   void EvalFtStateChange(const Csi::Notifications::VmStateChange& change);

   const Pelion::Ref<Csi::WorkQueue> workQueue;
   const Pelion::Ref<VmOperations::VmOperationsManager> vmOpManager;
   const Pelion::Ref<ClusterConfigCache> configCache;
   const Pelion::Ref<QorMutex> lock;
};

} // namespace Csi::Policies
