// The policies' module object: the policy work queue, the VM operations managers, the
// configuration cache and the policies, which it enables and disables as the cluster state
// changes; and the policies' section of the state dump.
#pragma once

#include "pelion/main/ObjectImpl.h"
#include "pelion/main/Ref.h"
#include "qor/common/QorMutex.h"
#include "qor/csi/kel/policies/ClusterConfigCache.h"
#include "qor/csi/kel/policies/GlobalPolicy.h"
#include "qor/csi/kel/policies/vmOperations/VmOperationsManager.h"
#include "qor/csi/kel/service/WorkQueue.h"
#include "qor/csi/public/kelNotification/Changes.h"
#include "qor/csi/public/kelNotification/NotificationHandler.h"

#include <cstdint>

namespace Csi::Policies {

class PolicyManager
    : public Csi::Notifications::NotificationHandler<Csi::Notifications::ClusterStateChange>,
      public Csi::Notifications::NotificationHandler<Csi::Notifications::DumpStateChange>,
      public virtual Pelion::ObjectImpl {
public:
   // The start step: makes the process's manager (releasing an earlier one) and starts it.
   static bool Init();

   PolicyManager();

   // False for a state it does not know, after logging it.
   bool Handle(
       const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::ClusterStateChange>>&
           notification) override;
   bool
   Handle(const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::DumpStateChange>>&
              notification) override;

   // The start-up after construction; tests start their own manager.
   void Start();
   // Leaves the lists, for tests that start more than one manager.
   void Stop();

   Csi::WorkQueue& GetWorkQueue() const { return *workQueue; }
   GlobalPolicy& GetGlobalPolicy() const { return *globalPolicy; }
   VmOperations::VmOperationsManager& GetGlobalVmOpManager() const { return *globalVmOpManager; }
   ClusterConfigCache& GetClusterConfigCache() const { return *clusterConfigCache; }

protected:
   ~PolicyManager() override = default;

private:
   void RunPendingOperations();
   void Dump(const Csi::Notifications::DumpStateChange& request);

   Pelion::Ref<Csi::WorkQueue> workQueue;
   Pelion::Ref<GlobalPolicy> globalPolicy;
   Pelion::Ref<VmOperations::VmOperationsManager> globalVmOpManager;
   Pelion::Ref<VmOperations::VmOperationsManager> localVmOpManager;
   Pelion::Ref<VmOperations::VmOperationsManager> vmcpVmOpManager;
   Pelion::Ref<ClusterConfigCache> clusterConfigCache;
   Pelion::Ref<QorMutex> lock;
};

} // namespace Csi::Policies
