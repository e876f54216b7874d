// The policies' start, their role-following and their dump section.
#include "qor/csi/kel/policies/PolicyManager.h"

#include "pelion/core/Exception.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/msgLib/MsgLib.h"
#include "qor/csi/kel/policies/DumpLines.h"
#include "qor/csi/kel/policies/PolicyLogger.h"
#include "qor/csi/notifications/kelNotification/Notification.h"

#include <mutex>

namespace Csi::Policies {

namespace {

using Csi::Notifications::ClusterStateChange;
using Csi::Notifications::DumpStateChange;
using Csi::Notifications::Notification;

// csi.ClusterInfo.ClusterState.
enum ClusterStateValue : uint32_t {
   kUninitialized = 0,
   kStartup = 1,
   kSlave = 2,
   kMaster = 3,
   kIsolatedMaster = 4,
};

// The names of the slots in the dump.
constexpr const char* kLocalPolicyDumpNames[kLocalPolicySlotCount] = {
    "_localIsolationPolicy",
    "_localVmMonitoringPolicy",
    "_localVmcpPolicy",
};

Pelion::Ref<PolicyManager>& TheInstance() {
   static Pelion::Ref<PolicyManager>* instance = new Pelion::Ref<PolicyManager>();
   return *instance;
}

} // namespace

bool PolicyManager::Init() {
   LogAt(kLogVerbose, "%1 Setting up the policy manager subsystem.", "[PolicyManager::Init]");
   Pelion::Ref<PolicyManager> manager(new PolicyManager());
   TheInstance() = manager;
   manager->Start();
   return true;
}

PolicyManager::PolicyManager(std::vector<LocalPolicyMaker> localPolicies)
    : localPolicyMakers(std::move(localPolicies)) {}

void PolicyManager::Start() {
   lock = new QorMutex("PolicyManager", 3, false);
   workQueue = new Csi::WorkQueue("PolicyManager",
                                  Pelion::Functor<void>([this] { RunPendingOperations(); }));
   globalVmOpManager = new VmOperations::VmOperationsManager(workQueue.Get());
   localVmOpManager = new VmOperations::VmOperationsManager(workQueue.Get());
   vmcpVmOpManager = new VmOperations::VmOperationsManager(workQueue.Get());
   Pelion::Ref<VmOperations::VmOperationsManager> vmcp = vmcpVmOpManager;
   MsgLib::RegisterMsgTypeListener(29, [vmcp](MsgConnection* connection, MsgLib::Msg* msg) {
      vmcp->ProcessVmReservationResultMsg(connection, msg);
   });
   clusterConfigCache = new ClusterConfigCache(workQueue.Get());
   MakeLocalPolicies();
   globalPolicy =
       new GlobalPolicy(workQueue.Get(), globalVmOpManager.Get(), clusterConfigCache.Get());
   clusterConfigCache->Start();
   // Slot order: the storage-failure policy's configuration listener comes after the cache's.
   for (size_t slot = 0; slot < kLocalPolicySlotCount; ++slot) {
      for (const LocalPolicyMaker& maker : localPolicyMakers) {
         if (static_cast<size_t>(maker.slot) == slot && maker.start != nullptr) {
            maker.start(*localPolicies[slot]);
         }
      }
   }
   // What was queued before the start is dropped.
   workQueue->Start(false);
   Notification<ClusterStateChange>::AddListener(this);
   Notification<DumpStateChange>::AddListener(this);
}

void PolicyManager::MakeLocalPolicies() {
   for (size_t slot = 0; slot < kLocalPolicySlotCount; ++slot) {
      LocalPolicyContext context{workQueue.Get(), nullptr, clusterConfigCache.Get()};
      if (slot == static_cast<size_t>(LocalPolicySlot::kVmMonitoring)) {
         context.vmOpManager = localVmOpManager.Get();
      } else if (slot == static_cast<size_t>(LocalPolicySlot::kVmcp)) {
         context.vmOpManager = vmcpVmOpManager.Get();
      }
      for (const LocalPolicyMaker& maker : localPolicyMakers) {
         if (static_cast<size_t>(maker.slot) != slot) {
            continue;
         }
         if (localPolicies[slot]) {
            throw Pelion::Exception(std::string("Two local policies for ") +
                                    kLocalPolicyDumpNames[slot]);
         }
         localPolicies[slot] = maker.make(context);
      }
   }
}

void PolicyManager::Stop() {
   Notification<ClusterStateChange>::RemoveListener(this);
   Notification<DumpStateChange>::RemoveListener(this);
   globalPolicy->Disable();
   for (const Pelion::Ref<Policy>& policy : localPolicies) {
      if (policy) {
         policy->Disable();
      }
   }
   for (const LocalPolicyMaker& maker : localPolicyMakers) {
      if (maker.stop != nullptr) {
         maker.stop(*localPolicies[static_cast<size_t>(maker.slot)]);
      }
   }
   clusterConfigCache->Stop();
}

void PolicyManager::RunPendingOperations() {
   localVmOpManager->PerformPendingOperations();
   vmcpVmOpManager->PerformPendingOperations();
   globalVmOpManager->PerformPendingOperations();
}

bool PolicyManager::Handle(const Pelion::Ref<Notification<ClusterStateChange>>& notification) {
   const auto& changes = notification->GetChanges();
   if (changes.empty()) {
      LogAt(kLogError, "%1 Received an empty cluster state notification",
            "[PolicyManager::Handle(ClusterStateNotification)]");
      return false;
   }
   const uint32_t state = changes.front()->state;
   if (state > kIsolatedMaster) {
      LogAt(kLogError, "%1 Received unknown cluster state value: (%2)",
            "[PolicyManager::Handle(ClusterStateNotification)]", state);
      vmcpVmOpManager->ProcessClusterStateChangeForVmcp(state);
      return false;
   }
   // The global policy always goes first.
   if (state == kMaster) {
      globalPolicy->Enable();
   } else {
      globalPolicy->Disable();
   }
   for (const Pelion::Ref<Policy>& policy : localPolicies) {
      if (!policy) {
         continue;
      }
      if (state == kUninitialized) {
         policy->Disable();
      } else {
         policy->Enable();
      }
   }
   // The storage-failure operations hear every state, an unknown one too.
   vmcpVmOpManager->ProcessClusterStateChangeForVmcp(state);
   return true;
}

bool PolicyManager::Handle(const Pelion::Ref<Notification<DumpStateChange>>& notification) {
   const auto& changes = notification->GetChanges();
   if (!changes.empty()) {
      Dump(*changes.front());
   }
   return true;
}

void PolicyManager::Dump(const DumpStateChange& request) {
   QorLocker hold(*lock);
   Pelion::Writer& writer = *request.writer;
   WriteDumpLine(writer, 0, "\nMODULE", "Policy Management");
   WriteDumpLine(writer, 4, "PolicyManager", "(object)");
   for (size_t slot = 0; slot < kLocalPolicySlotCount; ++slot) {
      DumpPolicy(request, kLocalPolicyDumpNames[slot], localPolicies[slot].Get());
   }
   DumpPolicy(request, "_globalPolicy", globalPolicy.Get());
   WriteDumpLine(writer, 8, "_workQueue", DumpAddress(workQueue.Get()));
   workQueue->Dump(writer, 12);
   WriteDumpLine(writer, 8, "_globalVmOpManager", DumpAddress(globalVmOpManager.Get()));
   globalVmOpManager->Dump(writer, 12);
   WriteDumpLine(writer, 8, "_localVmOpManager", DumpAddress(localVmOpManager.Get()));
   localVmOpManager->Dump(writer, 12);
   WriteDumpLine(writer, 0, "\nEND MODULE", "Policy Management");
}

void PolicyManager::DumpPolicy(const DumpStateChange& request, const char* name, Policy* policy) {
   WriteDumpLine(*request.writer, 8, name, DumpAddress(policy));
   if (policy != nullptr) {
      policy->Dump(request, 12);
   }
}

} // namespace Csi::Policies
