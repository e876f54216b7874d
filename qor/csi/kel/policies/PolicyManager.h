// The policies' module object: the policy work queue, the VM operations managers, the
// configuration cache and the policies, which it enables and disables as the cluster state
// changes; and the policies' section of the state dump.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/common/QorMutex.h"
#include "qor/csi/kel/agentBase/WorkQueue.h"
#include "qor/csi/kel/policies/ClusterConfigCache.h"
#include "qor/csi/kel/policies/GlobalPolicy.h"
#include "qor/csi/kel/policies/LocalPolicySlots.h"
#include "qor/csi/kel/policies/vmOperations/VmOperationsManager.h"
#include "qor/csi/notifications/kelNotification/Changes.h"
#include "qor/csi/notifications/kelNotification/NotificationHandler.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Csi::Policies {

class PolicyManager
    : public Csi::Notifications::NotificationHandler<Csi::Notifications::ClusterStateChange>,
      public Csi::Notifications::NotificationHandler<Csi::Notifications::DumpStateChange>,
      public virtual Pelion::ObjectImpl {
public:
   // The start step: makes the process's manager (releasing an earlier one) and starts it.
   static bool Init();

   // `localPolicies` fill their slots at the start; a slot left empty has no policy.
   explicit PolicyManager(std::vector<LocalPolicyMaker> localPolicies = LocalPolicyMakers());

   // False for a state it does not know, after logging it.
   bool Handle(
       const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::ClusterStateChange>>&
           notification) override;
   bool
   Handle(const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::DumpStateChange>>&
              notification) override;

   // The start-up after construction; tests start their own manager.
   void Start();
   // Disables the policies and leaves the lists, for tests that start more than one manager.
   void Stop();

   Csi::WorkQueue& GetWorkQueue() const { return *workQueue; }
   GlobalPolicy& GetGlobalPolicy() const { return *globalPolicy; }
   VmOperations::VmOperationsManager& GetGlobalVmOpManager() const { return *globalVmOpManager; }
   VmOperations::VmOperationsManager& GetLocalVmOpManager() const { return *localVmOpManager; }
   VmOperations::VmOperationsManager& GetVmcpVmOpManager() const { return *vmcpVmOpManager; }
   ClusterConfigCache& GetClusterConfigCache() const { return *clusterConfigCache; }
   // Null for an empty slot.
   Policy* GetLocalPolicy(LocalPolicySlot slot) const {
      return localPolicies[static_cast<size_t>(slot)].Get();
   }

protected:
   ~PolicyManager() override = default;

private:
   void MakeLocalPolicies();
   void RunPendingOperations();
   void Dump(const Csi::Notifications::DumpStateChange& request);
   void DumpPolicy(const Csi::Notifications::DumpStateChange& request, const char* name,
                   Policy* policy);

   const std::vector<LocalPolicyMaker> localPolicyMakers;
   Pelion::Ref<Csi::WorkQueue> workQueue;
   std::array<Pelion::Ref<Policy>, kLocalPolicySlotCount> localPolicies;
   Pelion::Ref<GlobalPolicy> globalPolicy;
   Pelion::Ref<VmOperations::VmOperationsManager> globalVmOpManager;
   Pelion::Ref<VmOperations::VmOperationsManager> localVmOpManager;
   Pelion::Ref<VmOperations::VmOperationsManager> vmcpVmOpManager;
   Pelion::Ref<ClusterConfigCache> clusterConfigCache;
   Pelion::Ref<QorMutex> lock;
};

} // namespace Csi::Policies
