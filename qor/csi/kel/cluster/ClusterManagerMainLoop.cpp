// The main loop: one election change per pass, the roles it leads to, and the master's and
// the slave's duties of each pass.
#include "qor/csi/kel/cluster/ClusterManagerImpl.h"

#include "pelion/core/Clock.h"
#include "pelion/core/ThreadId.h"
#include "qor/common/QorLocker.h"
#include "qor/common/WorkItem.h"
#include "qor/csi/kel/cluster/ClusterInventory.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"

namespace Csi::Cluster {

using Pelion::Service::kLogInfo;
using Pelion::Service::kLogVerbose;

void ClusterManagerImpl::ElectionStateChanged(uint64_t id, uint32_t state,
                                              const Pelion::Ref<ClusterMaster>& newMaster) {
   LogAt(kLogInfo, "Change state to %1:%2", id, ElectionStateName(state));
   QorLocker hold(*clusterLock);
   electionChanges.push_back(new ElectionChange(id, state, newMaster));
   clusterLock->Broadcast();
}

void ClusterManagerImpl::MainLoop() {
   mainLoopThread = Pelion::System::GetCurrentThreadId();
   MainLoopState loop;
   loop.prevHostList = GetHostListRef();
   for (;;) {
      MainLoopIteration(loop, true);
   }
}

void ClusterManagerImpl::MainLoopIteration(MainLoopState& loop, bool wait) {
   static const char* const kTag = "[ClusterManagerImpl::MainLoop]";
   const Pelion::Ref<ClusterHostList> list = GetHostListRef();
   std::string ownId;
   GetHostId(ownId);

   std::list<Pelion::Ref<ClusterSlave>> closing;
   CheckElectionState(closing, wait);
   for (const Pelion::Ref<ClusterSlave>& slave : closing) {
      if (slave->GetConnection() != nullptr) {
         slave->GetConnection()->CloseAndWait();
      }
   }
   closing.clear();

   uint32_t state = kUninitialized;
   bool confirmed = false;
   {
      QorLocker hold(*clusterLock);
      state = electionState;
      confirmed = receivedMasterConfirm;
   }
   if (!stateNotified || state != lastNotifiedState) {
      LogAt(kLogInfo, "%1 curState %2 lastState %3", kTag, state,
            stateNotified ? std::to_string(lastNotifiedState) : std::string("<unset>"));
      // A slave is announced only once its master confirmed it.
      if (state != kSlave || confirmed) {
         if (Csi::Cluster::ClusterInventory* inventory = Csi::Cluster::GetClusterInventory()) {
            inventory->SetClusterState(ClusterStateOf(state));
         }
         Pelion::Ref<ClusterManagerImpl> self(this);
         membershipChangeQueue->Enqueue([self] { self->PostCompleteClusterState(); });
         lastNotifiedState = state;
         stateNotified = true;
      }
   }
   const bool isMaster = state == kMaster;
   const bool isSlave = state == kSlave;
   if (isMaster && !loop.wasMaster) {
      LogAt(kLogInfo, "%1 Am now master", kTag);
      masterSince = hostListChangedAt = Pelion::System::GetMonotonicTime();
      addedAllHosts = false;
   }
   ProcessDsAndVmNotifications(ownId);
   if (list != loop.prevHostList) {
      UpdateLocalHeartbeatInfo(ownId, list);
   }
   RunLocalHeartbeats();
   LogState(ownId, list);
   if (isMaster) {
      if (list != loop.prevHostList) {
         hostListChangedAt = Pelion::System::GetMonotonicTime();
         addedAllHosts = false;
         if (loop.prevHostList) {
            RemoveDeletedSlaves(*list, *loop.prevHostList);
         }
         UpdateSlaveHostInfo(list);
      }
      uint32_t liveCount = 0;
      TickSlaves(liveCount);
      AddNewSlaves(ownId, list);
      ReportSlaveStateChanges();
      ProcessDatastoreLockChanges();
      if (liveCount == 0 || IsIsolated()) {
         CheckHostNetworkIsolation(liveCount);
      }
      ProcessSlavePowerOnListChanges();
      if (DatastoreCheckDue()) {
         CheckMasterDatastores();
      }
      RunSlaveHeartbeatChecks();
      ScheduleHbDatastoreCleanup(list);
   } else {
      if (DatastoreCheckDue()) {
         CheckSlaveDatastores();
      }
      if (state == kStartup || (isSlave && !loop.wasSlave)) {
         CheckHostNetworkIsolation(0);
      }
   }
   loop.prevHostList = list;
   loop.wasSlave = isSlave;
   loop.wasMaster = isMaster;
}

void ClusterManagerImpl::CheckElectionState(std::list<Pelion::Ref<ClusterSlave>>& closing,
                                            bool wait) {
   QorLocker hold(*clusterLock);
   bool notifications = false;
   {
      QorLocker changes(*changeListLock);
      notifications = notificationsPending;
   }
   if (wait && electionChanges.empty() && newSlaves.empty() && !notifications) {
      clusterLock->Wait(settings.clusterPollIntervalMs);
   }
   ProcessElectionChange();
   if (electionState != kCandidate && electionState != kMaster) {
      for (const auto& entry : slaves) {
         entry.second->StopDatastoreHeartbeatChecks();
         closing.push_back(entry.second);
      }
      slaves.clear();
      closing.splice(closing.end(), newSlaves);
   }
   if (electionState == lastState) {
      return;
   }
   LogAt(kLogVerbose, "%1 Transitioned from %2 to %3", "[ClusterManagerImpl::CheckElectionState]",
         ElectionStateName(lastState), ElectionStateName(electionState));
   HandleStateTransition();
   lastState = electionState;
}

void ClusterManagerImpl::ProcessElectionChange() {
   if (electionChanges.empty()) {
      return;
   }
   const Pelion::Ref<ElectionChange> change = electionChanges.front();
   electionChanges.pop_front();
   if (change->state == electionState) {
      return;
   }
   if (master) {
      const Pelion::Ref<MsgConnection> old = master->GetConnection();
      if (masterConnection == old) {
         masterConnection = nullptr;
      }
      Csi::QueueWorkItem([old] { old->CloseAndWait(); });
      master = nullptr;
   }
   if (change->state == kMaster) {
      // The next key-value version this master makes starts a new term.
      kvNewTerm = true;
   }
   if (change->state == kSlave) {
      master = change->master;
   }
   electionId = change->electionId;
   electionState = change->state;
}

// Pending changes of the previous role are discarded.
void ClusterManagerImpl::HandleStateTransition() {
   ResetDatastoresForStateChange();
   std::list<Pelion::Ref<SlavePowerOnListChange>> powerOnLists;
   std::list<Pelion::Ref<SlaveStateChange>> stateChanges;
   std::unordered_map<std::string, Pelion::Ref<DatastoreLockChange>> lockChanges;
   {
      QorLocker hold(*changeListLock);
      powerOnLists.swap(slavePowerOnListChanges);
      stateChanges.swap(slaveStateChanges);
      lockChanges.swap(pendingLockChanges);
   }
   // Released here, after changeListLock.
}

void ClusterManagerImpl::AddNewSlaves(const std::string& ownId,
                                      const Pelion::Ref<ClusterHostList>& list) {
   {
      QorLocker hold(*clusterLock);
      for (const Pelion::Ref<ClusterSlave>& slave : newSlaves) {
         if (list->Contains(slave->GetHostId()) && slave->GetElectionId() == electionId) {
            AddSlave(slave);
            AddSlaveStateChange(slave, uint32_t(0));
         }
      }
      newSlaves.clear();
   }
   AddNotPresentSlaves(ownId, list);
}

// The master treats a listed host that never connected like one whose heartbeats stopped.
void ClusterManagerImpl::AddNotPresentSlaves(const std::string& ownId,
                                             const Pelion::Ref<ClusterHostList>& list) {
   if (addedAllHosts ||
       Pelion::System::GetMonotonicTime() - hostListChangedAt < uint64_t(settings.hostTimeoutUs)) {
      return;
   }
   LogAt(kLogVerbose, "Checking for not-present slave hosts");
   for (const auto& entry : list->GetList()->GetHost()->GetElements()) {
      const auto* host = static_cast<const Csi::HostInfo*>(entry.Get());
      if (host == nullptr || host->GetHostId() == ownId) {
         continue;
      }
      QorLocker hold(*clusterLock);
      if (slaves.count(host->GetHostId()) != 0 || !list->Contains(host->GetHostId())) {
         continue;
      }
      LogAt(kLogVerbose, "Adding not-present slave host %1", host->GetHostId());
      ++slaveCounter;
      Pelion::Ref<ClusterSlave> slave;
      MakeSlave(list, host->GetHostId(), nullptr, 0, nullptr, slave);
      slave->MarkUnreachableOrDead();
      slaves[host->GetHostId()] = slave;
   }
   addedAllHosts = true;
}

void ClusterManagerImpl::UpdateSlaveHostInfo(const Pelion::Ref<ClusterHostList>& list) {
   QorLocker hold(*clusterLock);
   for (const auto& entry : slaves) {
      Pelion::Ref<ClusterHostInfo> host;
      if (list->GetHostInfo(entry.first, host)) {
         entry.second->UpdateHostInfo(host->GetHost()->Clone());
      }
   }
}

void ClusterManagerImpl::TickSlaves(uint32_t& liveCount) {
   liveCount = 0;
   uint32_t strictlyLive = 0;
   bool partitioned = false;
   {
      // The records are not locked of their own: the cluster lock guards them.
      QorLocker hold(*clusterLock);
      for (const auto& entry : slaves) {
         entry.second->Tick();
         const auto state = uint32_t(entry.second->GetState());
         liveCount += state <= 1 ? 1 : 0;
         strictlyLive += state == 0 ? 1 : 0;
         partitioned = partitioned || state == 3 || state == 4;
      }
   }
   partitionedOrIsolatedSlave = partitioned;
   Pelion::Ref<ClusterHostList> list = GetHostListRef();
   const uint32_t hosts = uint32_t(list->GetList()->GetHost()->GetLength());
   allSlavesLive = strictlyLive + 1 == hosts;
}

} // namespace Csi::Cluster
