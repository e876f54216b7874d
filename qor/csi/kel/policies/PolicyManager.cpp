// The policies' start, their role-following and their dump section.
#include "qor/csi/kel/policies/PolicyManager.h"

#include "qor/common/QorLocker.h"
#include "qor/csi/kel/cluster/MsgLib.h"
#include "qor/csi/kel/policies/DumpLines.h"
#include "qor/csi/kel/policies/PolicyLogger.h"
#include "qor/csi/public/kelNotification/Notification.h"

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

PolicyManager::PolicyManager() = default;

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
   globalPolicy =
       new GlobalPolicy(workQueue.Get(), globalVmOpManager.Get(), clusterConfigCache.Get());
   clusterConfigCache->Start();
   // What was queued before the start is dropped.
   workQueue->Start(false);
   Notification<ClusterStateChange>::AddListener(this);
   Notification<DumpStateChange>::AddListener(this);
}

void PolicyManager::Stop() {
   Notification<ClusterStateChange>::RemoveListener(this);
   Notification<DumpStateChange>::RemoveListener(this);
   globalPolicy->Disable();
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
   bool known = true;
   switch (state) {
   case kMaster:
      globalPolicy->Enable();
      break;
   case kUninitialized:
   case kStartup:
   case kSlave:
   case kIsolatedMaster:
      globalPolicy->Disable();
      break;
   default:
      LogAt(kLogError, "%1 Received unknown cluster state value: (%2)",
            "[PolicyManager::Handle(ClusterStateNotification)]", state);
      known = false;
      break;
   }
   vmcpVmOpManager->ProcessClusterStateChangeForVmcp(state);
   return known;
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
   WriteDumpLine(writer, 8, "_globalPolicy", DumpAddress(globalPolicy.Get()));
   globalPolicy->Dump(request, 12);
   WriteDumpLine(writer, 8, "_workQueue", DumpAddress(workQueue.Get()));
   workQueue->Dump(writer, 12);
   WriteDumpLine(writer, 8, "_globalVmOpManager", DumpAddress(globalVmOpManager.Get()));
   globalVmOpManager->Dump(writer, 12);
   WriteDumpLine(writer, 8, "_localVmOpManager", DumpAddress(localVmOpManager.Get()));
   localVmOpManager->Dump(writer, 12);
   WriteDumpLine(writer, 0, "\nEND MODULE", "Policy Management");
}

} // namespace Csi::Policies
