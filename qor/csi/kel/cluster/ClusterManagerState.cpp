// What the cluster manager reports of itself: the periodic state line, the state dump, and the
// complete cluster state with the quorum flag; and the master's use of power-on lists.
#include "qor/csi/kel/cluster/ClusterManagerImpl.h"

#include "pelion/core/Clock.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/WriteBytes.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/cluster/ClusterInventory.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"

namespace Csi::Cluster {

using Pelion::Service::kLogInfo;
using Pelion::Service::kLogVerbose;

namespace {

// Snapshots the manager's fields under their locks and turns them into a log line, a text dump or
// a notification. The dump runs section by section, and each section that reads shared fields
// takes clusterLock for itself, so the sections together are not one instant. Computing the
// complete state also refreshes the quorum member. The power-on changes come from a queue with a
// lock of its own; each is checked against the current slave records, then handed to the inventory
// with no lock of this class held by the function.
constexpr const char* kIndentUnit = "   ";

} // namespace

// Called as often as the caller likes: it returns without a line until more than
// stateLogIntervalUs has passed since the last one. The list is dereferenced without a check, so
// it must not be null.
void ClusterManagerImpl::LogState(const std::string& ownId,
                                  const Pelion::Ref<ClusterHostList>& list) {
   const uint64_t now = Pelion::System::GetMonotonicTime();
   if (now - lastStateLog <= uint64_t(settings.stateLogIntervalUs)) {
      return;
   }
   lastStateLog = now;
   int64_t configVersion = 0;
   int64_t metadataVersion = 0;
   int64_t timeDiff = 0;
   uint32_t state = kUninitialized;
   std::string masterId = "None";
   bool isolatedNow = false;
   {
      // Everything the line shows from shared state is copied here in one hold, so state, master
      // and isolation agree with each other, and the formatting and logging run after the lock is
      // released.
      QorLocker hold(*clusterLock);
      configVersion = clusterConfig ? clusterConfig->GetVersion() : 0;
      metadataVersion = vmMetadata ? vmMetadata->GetVersion() : 0;
      timeDiff = slaveMasterTimeDiff;
      state = electionState;
      isolatedNow = isolated;
      if (master) {
         masterId = master->GetHostId();
      }
   }
   // The time difference is kept in microseconds and printed in whole seconds, cut toward zero:
   // 2500000 prints as 2, and -1500000 as -1. A version of 0 also stands for an object not held
   // yet.
   LogAt(kLogInfo,
         "%1 hostId=%2 state=%3 master=%4 isolated=%5 host-list-version=%6 config-version=%7 "
         "vm-metadata-version=%8 slv-mst-tdiff-sec=%9",
         "[ClusterManagerImpl::LogState]", ownId, ElectionStateName(state), masterId, isolatedNow,
         list->GetList()->GetVersion(), configVersion, metadataVersion, timeDiff / 1000000);
}

// Each change brings its own writer, and the full set of sections is written to each. DumpState
// has released clusterLock by the time it returns, and DumpDatastores then takes it again.
bool ClusterManagerImpl::Handle(const Pelion::Ref<DumpNotification>& notification) {
   for (const auto& change : notification->GetChanges()) {
      Pelion::Writer& writer = *change->writer;
      Pelion::WriteBytes(writer, std::string("\nMODULE=ClusterManager\n"));
      DumpState(writer, kIndentUnit, change->reason);
      // A user's dump shows every record in full, one made on the way to a failover briefly.
      DumpDatastores(writer, kIndentUnit,
                     change->reason != Notifications::DumpStateChange::kReasonUser);
      if (Election() != nullptr) {
         Election()->Dump(writer, kIndentUnit);
      }
      persistence->Dump(writer, kIndentUnit);
      if (clusterPing) {
         clusterPing->Dump(writer, kIndentUnit);
      }
      MsgLib::Dump(writer, kIndentUnit);
   }
   return true;
}

void ClusterManagerImpl::DumpState(Pelion::Writer& writer, const std::string& indent,
                                   int32_t reason) {
   const std::string nested = indent + kIndentUnit;
   // Held to the end of the dump. hostlistLock and badIPLock are taken inside it, so code that
   // holds one of those and then asks for clusterLock could deadlock with a dump.
   QorLocker hold(*clusterLock);
   std::string ownId;
   {
      QorLocker holdList(*hostlistLock);
      ownId = hostId;
   }
   Pelion::Format(writer, "%1hostId=%2\n", indent, ownId);
   Pelion::Format(writer, "%1ElectionInfo: state=%2 id=%3\n", indent,
                  ElectionStateName(electionState), electionId);
   Pelion::Format(writer, "%1kelTcpPort=%2\n", indent, settings.tcpPort);
   OrfsHostUuid uuid;
   if (parts.orfs != nullptr && parts.orfs->GetHostUUID(uuid) == 0) {
      OrfsUtils::WriteHostUuid(uuid, writer, indent);
   }
   Pelion::Format(writer, "%1_ioWorkQueue\n", indent);
   // The queues take their indentation as a number of columns, not as a string: called from
   // Handle, nested is two units of three spaces, so 6.
   _ioWorkQueue->Dump(writer, int32_t(nested.size()));
   Pelion::Format(writer, "%1_ioRetryWorkQueue\n", indent);
   _ioRetryWorkQueue->Dump(writer, int32_t(nested.size()));
   Pelion::Format(writer, "%1poweredOnSetVersion=%2\n", indent, poweredOnVmsVersion);
   // The VM paths can be many, so dumps for other reasons give only the version of the set.
   if (reason == Notifications::DumpStateChange::kReasonUser) {
      Pelion::Format(writer, "%1Locally powered-on vms\n", indent);
      for (const std::string& vm : poweredOnVms) {
         Pelion::Format(writer, "%1%2\n", nested, vm);
      }
   }
   {
      QorLocker holdList(*hostlistLock);
      if (hostList) {
         hostList->Dump(writer, indent);
      }
   }
   Pelion::Format(writer, "%1clusterConfig version=%2\n", indent,
                  clusterConfig ? clusterConfig->GetVersion() : 0);
   Pelion::Format(writer, "%1vmMetadata version=%2\n", indent,
                  vmMetadata ? vmMetadata->GetVersion() : 0);
   {
      QorLocker holdBad(*badIPLock);
      if (!badIps.empty()) {
         // One clock reading serves all the addresses, so the times worked out from it can be
         // compared with each other.
         const uint64_t now = Pelion::System::GetMonotonicTime();
         Pelion::Format(writer, "%1Bad IPs:\n", indent);
         for (const auto& entry : badIps) {
            Pelion::Format(writer, "%1%2 bad", indent, entry.first);
            for (const auto& slot : entry.second->slots) {
               if (slot) {
                  slot->DumpLine(writer, nested, now);
               }
            }
         }
      }
   }
   if (electionState == kMaster) {
      const uint64_t now = Pelion::System::GetMonotonicTime();
      Pelion::Format(writer, "%1Master for %2 seconds\n", indent, (now - masterSince) / 1000000);
      Pelion::Format(writer, "%1addedAllHosts=%2\n", indent, addedAllHosts);
      DumpSlaves(writer, indent);
   } else if (electionState == kSlave) {
      if (!master) {
         Pelion::Format(writer, "%1Master: NULL\n", indent);
         return;
      }
      std::string address;
      uint32_t port = 0;
      try {
         master->GetConnection()->GetAddr(address, port);
      } catch (const Pelion::Exception&) {
         // GetAddr may have filled the address before it threw. Clearing it makes a failed lookup
         // and an empty address end in the same InvalidConnection line below.
         address.clear();
      }
      if (address.empty()) {
         Pelion::Format(writer, "%1Master: hostid=%2 InvalidConnection\n", indent,
                        master->GetHostId());
      } else {
         Pelion::Format(writer, "%1Master: hostid=%2 ipAddr=%3 port=%4\n", indent,
                        master->GetHostId(), address, port);
      }
      Pelion::Format(writer, "%1receivedMasterConfirm=%2\n", indent, receivedMasterConfirm);
   }
}

// With clusterLock held.
void ClusterManagerImpl::DumpSlaves(Pelion::Writer& writer, const std::string& indent) {
   const std::string nested = indent + kIndentUnit;
   Pelion::Format(writer, "%1Slaves (%2):\n", indent, slaves.size());
   for (const auto& entry : slaves) {
      entry.second->Dump(writer, nested);
   }
   if (!newSlaves.empty()) {
      Pelion::Format(writer, "%1New slaves:\n", indent);
      for (const auto& slave : newSlaves) {
         slave->Dump(writer, nested);
      }
   }
}

void ClusterManagerImpl::DumpDatastores(Pelion::Writer& writer, const std::string& indent,
                                        bool brief) {
   const std::string nested = indent + kIndentUnit;
   // Takes the lock itself, unlike DumpSlaves, which relies on its caller's hold.
   QorLocker hold(*clusterLock);
   Pelion::Format(writer, "%1Datastores (%2):\n", indent, datastores.size());
   for (const auto& entry : datastores) {
      entry.second->Dump(writer, brief, nested);
   }
}

// The host list and the slave records are read one lock after the other, never nested.
void ClusterManagerImpl::ComputeCompleteClusterState(Notifications::CompleteClusterState& out) {
   // Both are fetched before clusterLock is taken, which keeps the locks from nesting here. The
   // list may therefore be slightly older than the slave records it is matched with.
   const Pelion::Ref<ClusterHostList> list = GetHostListRef();
   std::string ownId;
   GetHostId(ownId);
   QorLocker hold(*clusterLock);
   uint32_t live = 0;
   for (const auto& entry : list->GetList()->GetHost()->GetElements()) {
      const auto* host = static_cast<const Csi::HostInfo*>(entry.Get());
      if (host == nullptr) {
         continue;
      }
      auto found = slaves.find(host->GetHostId());
      // A listed host without a slave record is left out of hostStates altogether, so a reader
      // must take a missing key as "no record", not as a state. Entries are only added to the map,
      // so the caller passes in a fresh object.
      if (found == slaves.end()) {
         continue;
      }
      const auto state = uint32_t(found->second->GetState());
      out.hostStates[host->GetHostId()] = state;
      live += state == 0 ? 1 : 0;
   }
   out.clusterState = ClusterStateOf(electionState);
   // One host in state 0 is enough. With three listed hosts, two with records in states 0 and 2
   // and one without a record, hostStates gets two entries, live is 1 and quorum becomes true. The
   // member is set in every election state, while masterHasQuorum can be true only on a master.
   quorum = live > 0;
   if (electionState == kMaster) {
      out.masterId = ownId;
      out.masterHasQuorum = quorum;
   } else {
      // A slave that has no master at the moment, and a host in any other election state, report
      // an empty master id.
      out.masterId = electionState == kSlave && master ? master->GetHostId() : std::string();
      out.masterHasQuorum = false;
   }
}

void ClusterManagerImpl::PostCompleteClusterState() {
   using Change = Notifications::CompleteClusterStateChange;
   Notifications::CompleteClusterState state;
   // The lock taken in there is released on return, so the notification goes out without this
   // function holding clusterLock.
   ComputeCompleteClusterState(state);
   Pelion::Ref<Notifications::Notification<Change>> notification =
       new Notifications::Notification<Change>(Pelion::Ref<Change>(new Change(state)));
   Notifications::Notification<Change>::Notify(notification);
}

void ClusterManagerImpl::ProcessSlavePowerOnListChanges() {
   static const char* const kTag = "[ClusterManagerImpl::ProcessSlavePowerOnListChanges]";
   std::list<Pelion::Ref<SlavePowerOnListChange>> changes;
   {
      QorLocker hold(*changeListLock);
      if (slavePowerOnListChanges.empty()) {
         return;
      }
      // The whole queue is taken in one swap, so changeListLock is not held during the work below.
      // A change queued meanwhile waits for the next call.
      changes.swap(slavePowerOnListChanges);
   }
   for (const Pelion::Ref<SlavePowerOnListChange>& change : changes) {
      const std::string& id = change->slave->GetHostId();
      LogAt(kLogVerbose, "%1 host %2 listVersion=%3 isolated=%4 poweredOnVms=%5", kTag, id,
            change->listVersion, change->isolated, change->poweredOnVms.size());
      bool matches = false;
      ClusterSlave::SlaveState state = ClusterSlave::SlaveState::Live;
      {
         QorLocker hold(*clusterLock);
         auto found = slaves.find(id);
         // The id alone is not enough: the change must come from the very record now listed under
         // it. A change from a record that was since replaced or removed is dropped, so an old
         // list is not applied to its successor.
         matches = found != slaves.end() && found->second == change->slave;
         if (matches) {
            state = found->second->GetState();
         }
      }
      if (!matches) {
         LogAt(kLogVerbose, "%1 Slave %2 not found or doesn't match", kTag, id);
         continue;
      }
      Csi::Cluster::ClusterInventory* inventory = Csi::Cluster::GetClusterInventory();
      if (inventory == nullptr) {
         // The change has already left the queue, so without an inventory it is dropped, not kept
         // for later.
         continue;
      }
      change->hostId = id;
      // The state was copied under clusterLock and may have moved on by now. Lists of slaves in
      // any other state, live ones included, are not passed on.
      if (state == ClusterSlave::SlaveState::Partitioned) {
         inventory->PartitionedHostPowerOnList(change.Get());
      } else if (state == ClusterSlave::SlaveState::KELUnreachable) {
         // Up, agent silent: its list says where the VMs run that no host reports.
         inventory->UnreachableHostPowerOnList(change.Get());
      }
   }
}

} // namespace Csi::Cluster
