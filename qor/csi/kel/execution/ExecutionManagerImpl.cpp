// The execution manager's construction, start step, listeners, settings and dump.
#include "qor/csi/kel/execution/ExecutionManagerImpl.h"

#include "pelion/core/Formatter.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/execution/ExecutionLogger.h"
#include "qor/csi/kel/execution/ExecutionMessages.h"
#include "qor/csi/kel/msgLib/MsgLib.h"
#include "qor/csi/kel/placement/PlacementPolicySettings.h"
#include "qor/csi/kel/placement/PlacementServiceObject.h"
#include "qor/csi/kel/placement/PlacementTypes.h"
#include "qor/csi/notifications/kelNotification/Notification.h"

#include <mutex>

namespace Csi::Execution {
namespace {

using namespace Csi::Notifications;

// Builds the execution manager, connects it to the process's notifications and messages, and
// publishes it. The constructor adds listeners for cluster state, dumps, cluster configuration and
// interrupts; Init then reads the settings, registers the message listener, starts the interrupt
// queue and adds the manager itself for membership changes. The listeners only forward to the
// manager, except that interrupts go through the queue. The manager and its scheduler share one
// lock, which also guards the pending updates and the stored cluster settings.
constexpr int32_t kDefaultFailoverConcurrency = 32;

std::mutex& PublishedManagerMutex() {
   static std::mutex mutex;
   return mutex;
}

Pelion::Ref<ExecutionManagerImpl>& PublishedManager() {
   static Pelion::Ref<ExecutionManagerImpl> manager;
   return manager;
}

} // namespace

// Holds a plain reference to the manager, as do the listeners below. The manager owns its
// listeners, so a counted reference back would form a cycle that keeps both alive.
class ExecutionManagerImpl::ClusterStateListener : public NotificationHandler<ClusterStateChange>,
                                                   public Pelion::ObjectImpl {
public:
   explicit ClusterStateListener(ExecutionManagerImpl& manager) : manager(manager) {}
   bool Handle(const Pelion::Ref<Notification<ClusterStateChange>>& notification) override {
      // Changes are applied in order, so the last state in a notification is the one that stays.
      for (const Pelion::Ref<ClusterStateChange>& change : notification->GetChanges()) {
         manager.ProcessClusterState(static_cast<int32_t>(change->state));
      }
      return true;
   }

private:
   ExecutionManagerImpl& manager;
};

class ExecutionManagerImpl::DumpStateListener : public NotificationHandler<DumpStateChange>,
                                                public Pelion::ObjectImpl {
public:
   explicit DumpStateListener(ExecutionManagerImpl& manager) : manager(manager) {}
   bool Handle(const Pelion::Ref<Notification<DumpStateChange>>& notification) override {
      for (const Pelion::Ref<DumpStateChange>& change : notification->GetChanges()) {
         manager.Dump(*change->writer);
      }
      return true;
   }

private:
   ExecutionManagerImpl& manager;
};

class ExecutionManagerImpl::ClusterConfigListener : public NotificationHandler<ClusterConfigChange>,
                                                    public Pelion::ObjectImpl {
public:
   explicit ClusterConfigListener(ExecutionManagerImpl& manager) : manager(manager) {}
   bool Handle(const Pelion::Ref<Notification<ClusterConfigChange>>& notification) override {
      for (const Pelion::Ref<ClusterConfigChange>& change : notification->GetChanges()) {
         LogAt(kLogVerbose, "[%1] Get a new cluster config",
               "ExecutionManagerImpl::ClusterConfigListener::Handle");
         manager.ProcessClusterConfig(change->settings);
      }
      return true;
   }

private:
   ExecutionManagerImpl& manager;
};

class ExecutionManagerImpl::ExecutionInterruptListener
    : public NotificationHandler<ExecutionInterrupt>,
      public Pelion::ObjectImpl {
public:
   explicit ExecutionInterruptListener(ExecutionManagerImpl& manager) : manager(manager) {}
   // Off the poster's thread, one interrupt at a time.
   bool Handle(const Pelion::Ref<Notification<ExecutionInterrupt>>& notification) override {
      for (const Pelion::Ref<ExecutionInterrupt>& change : notification->GetChanges()) {
         // The counted reference keeps the manager alive while the interrupt waits in the queue.
         Pelion::Ref<ExecutionManagerImpl> target(&manager);
         manager.interruptQueue->Enqueue(
             [target, change] { target->ProcessExecutionInterrupt(*change); });
      }
      return true;
   }

private:
   ExecutionManagerImpl& manager;
};

// The scheduler's initializer reads the member `lock`, so `lock` must be declared before
// `scheduler` in the class. The completion callback holds a plain pointer to the manager, which
// must therefore outlive its use by the scheduler.
ExecutionManagerImpl::ExecutionManagerImpl(const Pelion::Ref<ExecutionInventory>& inventory,
                                           const Pelion::Ref<ExecutionPlacement>& placement,
                                           const Pelion::Ref<Csi::Cluster::ClusterManager>& cluster,
                                           VmPlacementActionScheduler::ActionFn startAction)
    : lock(new QorMutex("KelExecution", 5, false)), inventory(inventory), placement(placement),
      cluster(cluster), interruptLock(new QorMutex("KelExecutionInterrupt", 5, false)),
      monitoredVms(10),
      scheduler(new VmPlacementActionScheduler(
          lock, placement,
          [this](const Pelion::Ref<CommandAction>& action) { OnActionCompletion(action); },
          std::move(startAction))),
      interruptQueue(new Csi::WorkQueue("ExecutionInterruptHandlerQueue", 1)) {
   monitoredVms.max_load_factor(1.0);
   // Secondary starts run one at a time; the limit for failovers is set when a cluster
   // configuration arrives.
   scheduler->SetMaxConcurrency(Csi::Placement::kFtRestartSecondary, 1);
   clusterStateListener = new ClusterStateListener(*this);
   dumpStateListener = new DumpStateListener(*this);
   clusterConfigListener = new ClusterConfigListener(*this);
   interruptListener = new ExecutionInterruptListener(*this);
   // Listeners are added last because a notification may arrive as soon as one is in place, and
   // the handlers use the scheduler and the queue.
   Notification<ClusterStateChange>::AddListener(clusterStateListener.Get());
   Notification<DumpStateChange>::AddListener(dumpStateListener.Get());
   Notification<ClusterConfigChange>::AddListener(clusterConfigListener.Get());
   Notification<ExecutionInterrupt>::AddListener(interruptListener.Get());
}

ExecutionManagerImpl::~ExecutionManagerImpl() {
   Notification<ClusterStateChange>::RemoveListener(clusterStateListener.Get());
   Notification<DumpStateChange>::RemoveListener(dumpStateListener.Get());
   Notification<ClusterConfigChange>::RemoveListener(clusterConfigListener.Get());
   // The listener refers to this manager: it leaves with it.
   Notification<ExecutionInterrupt>::RemoveListener(interruptListener.Get());
}

bool ExecutionManagerImpl::Init() {
   retrySettings.updateBatchIntervalSeconds =
       static_cast<int32_t>(QorConfig::GetLong(10, "kel.executionUpdateBatchIntervalSeconds"));
   // The cast comes before the multiplication: 3600 seconds become 3600000000, more than a signed
   // 32-bit integer holds.
   scheduler->SetRunDeadline(uint64_t(Csi::Placement::ReadExecutionTimeoutSeconds()) * 1000000);
   Pelion::Ref<ExecutionManagerImpl> self(this);
   // The captured reference keeps the manager alive for as long as the message library keeps the
   // listener.
   MsgLib::MsgTypeListener listener = [self](MsgConnection* connection, MsgLib::Msg* message) {
      self->ExecutionMessageReadComplete(connection, message);
   };
   // One listener takes both commands and updates, since a host can be a slave at one time and the
   // master at another.
   MsgLib::RegisterMsgTypeListener(kExecutionMsgType, listener);
   MsgLib::RegisterMsgTypeListener(kExecutionUpdateMsgType, listener);
   interruptQueue->Start(true);
   Notification<ClusterMembershipChange>::AddListener(this);
   return true;
}

// Empty without a cluster manager. This id goes into command ids and updates, and may differ from
// the inventory's id for this host.
std::string ExecutionManagerImpl::ClusterHostId() {
   std::string hostId;
   if (cluster) {
      cluster->GetHostId(hostId);
   }
   return hostId;
}

void ExecutionManagerImpl::ProcessClusterState(int32_t state) {
   clusterState = state;
   if (state == kSlave) {
      // Updates kept while this host was no slave go now, without waiting for a completion.
      QorLocker hold(*lock);
      // Drops the mark of an earlier send so that a new one can be armed. The new send still waits
      // for the batch interval.
      updateScheduled.End();
      if (!pendingUpdates.empty()) {
         ScheduleUpdateSend();
      }
   }
}

void ExecutionManagerImpl::ProcessClusterConfig(const QorRuvo::ClusterAdvancedSettings& settings) {
   constexpr const char* kTag = "ExecutionManagerImpl::ProcessClusterConfig";
   {
      QorLocker hold(*lock);
      LogAt(kLogInfo, "[%1] Update _ruvoOptions", kTag);
      ruvoOptions = settings;
   }
   // A limit of 0 or less selects the default: 0 gives 32, while 5 stays 5. The lock is released
   // before the scheduler is called, as the scheduler works with the same one.
   const int32_t limit = settings.perHostConcurrentFailoversLimit > 0
                             ? settings.perHostConcurrentFailoversLimit
                             : kDefaultFailoverConcurrency;
   scheduler->SetMaxConcurrency(Csi::Placement::kVmFailover, limit);
   LogAt(kLogVerbose, "[%1] Finish processing new config", kTag);
}

bool ExecutionManagerImpl::Handle(
    const Pelion::Ref<Notification<ClusterMembershipChange>>& notification) {
   for (const Pelion::Ref<ClusterMembershipChange>& change : notification->GetChanges()) {
      ProcessHostInfo(change->hosts.Get());
   }
   return true;
}

// Keeps abortFailoverOnCleanPowerOff on only while no host in the list has a 3.x or 4.x version. A
// null list leaves the flag as it is; an empty one counts as having no older host.
void ExecutionManagerImpl::ProcessHostInfo(const Ostra::DataArray<Csi::HostInfo>* hosts) {
   if (hosts == nullptr) {
      return;
   }
   bool olderHostPresent = false;
   for (const auto& element : hosts->GetElements()) {
      const auto* host = static_cast<const Csi::HostInfo*>(element.Get());
      const std::string& version = host->GetVersion();
      // rfind from position 0 is a prefix test: "4.1" matches, but "14.1" does not, and the dot
      // keeps "40.1" out.
      if (version.rfind("3.", 0) == 0 || version.rfind("4.", 0) == 0) {
         olderHostPresent = true;
         break;
      }
   }
   // The flag must be the opposite of olderHostPresent, so equal values mean it is out of date.
   // With the flag true and a 4.1 host present it turns false; the same list again changes and
   // logs nothing.
   if (abortFailoverOnCleanPowerOff == olderHostPresent) {
      abortFailoverOnCleanPowerOff = !olderHostPresent;
      LogAt(kLogInfo, "%1 abortFailoverOnCleanPowerOff changed to %2",
            "[ExecutionManagerImpl::ProcessHostInfo]", !olderHostPresent);
   }
}

void ExecutionManagerImpl::Dump(Pelion::Writer& writer) {
   using Pelion::Format;
   Format(writer, "%1", "\n MODULE = ExecutionManagerImpl\n");
   Format(writer, "\t _updateBatchIntervalSeconds = %1\n",
          retrySettings.updateBatchIntervalSeconds);
   Format(writer, "%1", "\n VmPlacement Actions:\n");
   // Called before the lock is taken here, because the scheduler was given the same lock.
   scheduler->Dump(writer);
   QorLocker hold(*lock);
   Format(writer, "%1", "\t Pending Updates to Master\n");
   for (const auto& [type, update] : pendingUpdates) {
      std::string text;
      // Shows an update in the same text that would be sent to the master.
      update->Write(text);
      Format(writer, "\t\t %1\n", text);
   }
}

void PublishExecutionManager(const Pelion::Ref<ExecutionManagerImpl>& manager) {
   // Declared before the guard, so it is destroyed after the mutex is released. If this was the
   // last reference, the old manager's destructor then runs outside the mutex.
   Pelion::Ref<ExecutionManagerImpl> previous;
   std::lock_guard<std::mutex> hold(PublishedManagerMutex());
   previous = PublishedManager();
   PublishedManager() = manager;
}

// Null until a manager is published. The pointer is not counted, so it is valid only while the
// published reference or another one keeps the manager alive.
HostExecutionManager* GetExecutionManager() {
   std::lock_guard<std::mutex> hold(PublishedManagerMutex());
   return PublishedManager().Get();
}

} // namespace Csi::Execution
