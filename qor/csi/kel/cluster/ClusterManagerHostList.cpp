// The host list: this host's id and the last list from the local file, applying a new list
// from the management server or a peer, the thumbprint push, the membership notification, and
// the master's slaves of hosts that left the list.
#include "qor/csi/kel/cluster/ClusterManagerImpl.h"

#include "gen/csi/HostList.h"
#include "gen/csi/QorRuvoVmMetadata.h"
#include "pelion/core/Exception.h"
#include "qor/common/QorLocker.h"
#include "qor/common/QorXml.h"
#include "qor/common/WorkItem.h"
#include "qor/csi/kel/cluster/ClusterInventory.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"
#include "qor/csi/kel/cluster/MasterSlaveMessages.h"
#include "qor/csi/kel/service/EventManager.h"

#include <set>

namespace Csi::Cluster {

using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

namespace {

constexpr const char* kApiVersion = "csi.version.version1";
constexpr const char* kWhitespace = " \t\n\v\f\r";
constexpr const char* kUnknown = "UNKNOWN";

// Parses the text and insists on the concrete type. The dynamic_cast yields null for an object of
// another type as well as for no object at all, so both end in the same exception, and callers
// need no null check.
Pelion::Ref<Csi::HostList> ToHostList(const std::string& xml) {
   Pelion::Ref<Ostra::Any> object = QorOstra::DeserializeFromXml(xml, true);
   auto* list = dynamic_cast<Csi::HostList*>(object.Get());
   if (list == nullptr) {
      throw Pelion::TypeMismatchException("not a host list");
   }
   // The result takes its own reference before `object` goes out of scope, so the list outlives
   // this call.
   return list;
}

// A host whose state is not set at all counts as known; the mark has to be present and equal.
bool IsUnknown(const Csi::HostInfo& host) {
   return host.GetHostInfoState().IsSet() && host.GetHostInfoState().GetValue() == kUnknown;
}

} // namespace

// The file holds the host id, white space, then the list as XML, for instance "host-7", a newline
// and the document. The id is taken over as soon as it is read, so a call can end with `found`
// false and hostId already changed. `found` comes back true only when the list was also parsed and
// built.
void ClusterManagerImpl::ReadHostFile(const std::string& name, bool& found, uint32_t& ioError) {
   static const char* const kTag = "[ClusterManagerImpl::ReadHostFile]";
   Pelion::Ref<KELData> data;
   persistence->FetchDataSync(name, false, found, ioError, data);
   if (!found) {
      LogAt(kLogWarning, "%1 Couldn't open file %2", kTag, name);
      return;
   }
   // From here `found` stands for a usable list and no longer for an opened file, so each early
   // return below reports failure without setting it again.
   found = false;
   const std::string text(reinterpret_cast<const char*>(data->GetData()), data->GetLength());
   const size_t idStart = text.find_first_not_of(kWhitespace);
   if (idStart == std::string::npos) {
      LogAt(kLogError, "%1 Error reading host id", kTag);
      return;
   }
   // With nothing after the id the search returns npos, the largest size_t, and min() turns that
   // into the text's length. For "host-7" alone idEnd is 6, the id is whole, and the next search
   // finds no list.
   const size_t idEnd = std::min(text.find_first_of(kWhitespace, idStart), text.size());
   const std::string id = text.substr(idStart, idEnd - idStart);
   {
      QorLocker hold(*hostlistLock);
      hostId = id;
   }
   LogAt(kLogInfo, "%1 Local host id is %2", kTag, id);
   // Events name this host from the start, even when no usable list follows the id.
   if (Pelion::Ref<EventManager> events = GetEventManager()) {
      events->SetHostId(id);
   }
   const size_t xmlStart = text.find_first_not_of(kWhitespace, idEnd);
   if (xmlStart == std::string::npos) {
      LogAt(kLogError, "%1 Missing host list", kTag);
      return;
   }
   const std::string xml = text.substr(xmlStart);
   LogAt(kLogVerbose, "%1 hostlist :%2:", kTag, xml);
   try {
      // Parsing comes before the lock is taken. Text that cannot be parsed leaves through the
      // catch with hostList untouched, and Initialize() then puts an empty list in place.
      Pelion::Ref<Csi::HostList> list = ToHostList(xml);
      {
         QorLocker hold(*hostlistLock);
         ClusterHostList::Build(*list, xml, hostList);
      }
      found = true;
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "ReadHostFile: Couldn't deserialize: %1", e);
   }
}

// A failure is raised after its line: the management server must not take it for success.
bool ClusterManagerImpl::UpdateMembershipList(const Pelion::Ref<Csi::HostList>& list) {
   try {
      // The management server hands over an object, while the shared path below also needs the
      // text, which is what gets persisted.
      const std::string xml = QorOstra::SerializeToXml(list.Get(), kApiVersion, false);
      return UpdateMembershipListInt(list, xml, true);
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "%1 serialize failed with %2", "[ClusterManagerImpl::UpdateMembershipList]",
            e);
      throw;
   }
}

// The persistence calls this for a list that came from a peer, through the handler set in
// Initialize(). The version argument is ignored: the version inside the XML decides. The list is
// passed on as not coming from the management server, so it cannot move this host to another fault
// domain. Exceptions stop here and are logged, unlike in UpdateMembershipList().
void ClusterManagerImpl::NewHostList(uint32_t, uint64_t, const uint8_t* data, uint32_t length, bool,
                                     uint32_t) {
   const std::string text(reinterpret_cast<const char*>(data), length);
   LogAt(kLogInfo, "NewHostList: %1", text);
   try {
      UpdateMembershipListInt(ToHostList(text), text, false);
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "NewHostList: couldn't apply the host list: %1", e);
   }
}

// Works on a copy of `received`: the current list and its host records change only when the
// new list is accepted, and what is persisted and handed to peers is the list as accepted.
bool ClusterManagerImpl::UpdateMembershipListInt(const Pelion::Ref<Csi::HostList>& received,
                                                 const std::string& receivedText,
                                                 bool fromManagementServer) {
   static const char* const kTag = "[ClusterManagerImpl::UpdateMembershipListInt]";
   Pelion::Ref<Csi::HostList> list = received->Clone();
   std::string text = receivedText;
   bool faultDomainChanged = false;
   bool accepted = false;
   {
      // Held from the first look at the current list until the new one is in place, so no other
      // update can slip in between the version check and the replacement.
      QorLocker hold(*hostlistLock);
      // Step 1: hosts the management server does not know keep what this host knows of them.
      auto& hosts = list->GetHost()->GetElements();
      bool rewritten = false;
      // The index moves on only when the entry stays. Take A, X, B with X marked unknown and not
      // in the current list: at i = 1 X is erased, B slides into slot 1, and the next pass looks
      // at B. Advancing after the erase would skip it.
      for (size_t i = 0; i < hosts.size();) {
         auto* host = static_cast<Csi::HostInfo*>(hosts[i].Get());
         if (host == nullptr || !IsUnknown(*host)) {
            ++i;
            continue;
         }
         rewritten = true;
         Pelion::Ref<ClusterHostInfo> known;
         if (hostList->GetHostInfo(host->GetHostId(), known)) {
            // A clone, because the mark set on the next line must not reach the record in the
            // current list, which stays in use if the new list is refused.
            Pelion::Ref<Csi::HostInfo> kept = known->GetHost()->Clone();
            kept->SetHostInfoState(kUnknown);
            hosts[i] = kept.Get();
            ++i;
         } else {
            // Neither side knows anything about this host, so there is no record worth keeping.
            hosts.erase(hosts.begin() + std::ptrdiff_t(i));
         }
      }
      if (rewritten) {
         // The received text no longer describes the edited list, and this text is what goes to
         // disk and into the built list. An unedited list keeps the text exactly as it came.
         text = QorOstra::SerializeToXml(list.Get(), kApiVersion, false);
      }

      const Csi::HostList& current = *hostList->GetList();
      int64_t currentVersion = current.GetVersion();
      // Versions count within one fault domain. Suppose the current list is A at version 40 and B
      // at version 3 arrives: from a peer it is ignored, while from the management server it is
      // compared with 0 and accepted, since 3 > 0.
      if (list->GetFaultDomainId() != current.GetFaultDomainId()) {
         LogAt(kLogVerbose, "%1 Fault domain id changed from %2 to %3", kTag,
               current.GetFaultDomainId(), list->GetFaultDomainId());
         if (!fromManagementServer) {
            LogAt(kLogInfo,
                  "%1 ignoring update because new faultDomainId %2 does not match mine(%3)", kTag,
                  list->GetFaultDomainId(), current.GetFaultDomainId());
            return false;
         }
         faultDomainChanged = true;
         currentVersion = 0;
      }
      LogAt(kLogInfo, "%1 Old host version (%2 >? %3)", kTag, list->GetVersion(), currentVersion);
      if (list->GetVersion() == 0 && list->GetFaultDomainId().empty()) {
         std::string lines;
         for (const auto& entry : current.GetHost()->GetElements()) {
            const auto* host = static_cast<const Csi::HostInfo*>(entry.Get());
            if (host == nullptr) {
               continue;
            }
            const auto& ips = host->GetIpAddress()->GetElements();
            lines += host->GetHostId() + "->" + host->GetHostName() + "->" +
                     (ips.empty() ? std::string() : ips.front()) + "\n";
         }
         LogAt(kLogInfo, "HA is being unconfigured. Cluster host list is %1", lines);
      }
      // A list must be strictly newer, except that 0 may follow 0. So 6 replaces 5, a second 5 is
      // refused, 0 is refused against 5, and 0 against 0 is applied again.
      accepted =
          list->GetVersion() > currentVersion || (list->GetVersion() == 0 && currentVersion == 0);
      if (accepted) {
         // This reference keeps the replaced list alive for the queued task, which compares it
         // with the new one.
         Pelion::Ref<ClusterHostList> oldList = hostList;
         ClusterHostList::Build(*list, text, hostList);
         Pelion::Ref<ClusterHostList> newList = hostList;
         ListenForMessages();

         // The same layout that ReadHostFile() takes apart at the next start: the id, one newline,
         // then the XML. Changing one side means changing the other.
         const std::string toWrite = hostId + "\n" + text;
         Pelion::Ref<KELData> data =
             new KELData(toWrite.data(), uint32_t(toWrite.size()), false, 0);
         LogAt(kLogVerbose, "%1 toWrite.length %2 data.length %3", kTag, toWrite.size(),
               data->GetLength());
         StorePersisted(ClusterPersistence::kHostList, "hostlist", uint64_t(list->GetVersion()),
                        data);
         LogAt(kLogInfo, "%1 Updating election state", kTag);
         if (Election() != nullptr) {
            Election()->UpdateHostList(newList);
         }
         // The task holds a reference to the manager, so the manager cannot go away before it
         // runs. It is queued while hostlistLock is held, which puts the tasks in the queue in the
         // order their lists were accepted.
         Pelion::Ref<ClusterManagerImpl> self(this);
         membershipChangeQueue->Enqueue([self, oldList, newList] {
            self->SetThumbPrintAndSendNotification(oldList, newList);
         });
      } else {
         // A refused list must not trigger the replacement of cluster objects below.
         faultDomainChanged = false;
      }
   }
   if (!faultDomainChanged) {
      return accepted;
   }
   // clusterLock is taken before hostlistLock here, which is why this part waits until the first
   // hold on hostlistLock has ended.
   QorLocker holdCluster(*clusterLock);
   QorLocker holdList(*hostlistLock);
   // Read again and not taken from `list`, because another list may have been accepted while no
   // lock was held.
   const std::string domain = hostList->GetList()->GetFaultDomainId();
   // An object at version 0 is left alone, whatever fault domain it names; only one with a real
   // version from another domain is replaced.
   if (clusterConfig && clusterConfig->GetVersion() != 0 &&
       clusterConfig->GetFaultDomainId() != domain) {
      LogAt(kLogVerbose,
            "%1 Cluster config fault domain id %2 (version %3) != host list fault domain id %4 - "
            "replacing with empty cluster config",
            kTag, clusterConfig->GetFaultDomainId(), clusterConfig->GetVersion(), domain);
      clusterConfig = new Csi::ConfigInfoEx();
   }
   if (vmMetadata && vmMetadata->GetVersion() != 0 && vmMetadata->GetFaultDomainId() != domain) {
      LogAt(kLogVerbose,
            "%1 Virtual machine metadata fault domain id %2 (version %3) != host list fault "
            "domain id %4 - replacing with empty vm metadata object",
            kTag, vmMetadata->GetFaultDomainId(), vmMetadata->GetVersion(), domain);
      QorRuvo::NewVirtualMachineMetadata(vmMetadata);
   }
   // The store's writes carry its fault-domain id: one of the old cluster would refuse them all.
   if (kvStore && kvStore->GetFaultDomainId() != domain) {
      LogAt(kLogVerbose,
            "%1 Key value store fault domain id %2 (version %3) != host list fault domain id %4 - "
            "replacing with empty key value store",
            kTag, kvStore->GetFaultDomainId(), kvStore->GetVersion(), domain);
      kvStore = new Csi::KvStore();
      kvStore->SetFaultDomainId(domain);
      kvStoreData = nullptr;
      // The lookup index is rebuilt from the empty store, otherwise it would still answer with
      // keys of the former cluster.
      UpdateKvStoreFastLookup(*kvStore);
   }
   return true;
}

// Runs as a membershipChangeQueue task, outside the update that accepted the list. The thumbprints
// go out before the listeners hear of the change. Without an old list the push is skipped, but the
// notification is still sent.
void ClusterManagerImpl::SetThumbPrintAndSendNotification(
    const Pelion::Ref<ClusterHostList>& oldList, const Pelion::Ref<ClusterHostList>& newList) {
   if (oldList) {
      LogAt(kLogInfo, "%1 Updating SSL Thumbprints",
            "[ClusterManagerImpl::SetThumbPrintAndSendNotification]");
      UpdateSslThumbprintInfo(*newList->GetList(), *oldList);
   }
   PostMembershipChange(newList->GetList()->GetHost());
}

// Sends the full new set, not just the additions, together with those that disappeared. With old
// {A, B} and new {B, C} the inventory gets {B, C} to add and {A} to remove. Hosts that share a
// thumbprint count once, and it is removed only when no host in the new list carries it.
void ClusterManagerImpl::UpdateSslThumbprintInfo(const Csi::HostList& newList,
                                                 const ClusterHostList& oldList) {
   static const char* const kTag = "[ClusterManagerImpl::UpdateSslThumbprintInfo]";
   std::set<std::string> oldSet;
   for (const auto& entry : oldList.GetList()->GetHost()->GetElements()) {
      if (entry) {
         oldSet.insert(static_cast<const Csi::HostInfo*>(entry.Get())->GetSslThumbprint());
      }
   }
   std::set<std::string> newSet;
   for (const auto& entry : newList.GetHost()->GetElements()) {
      if (entry) {
         newSet.insert(static_cast<const Csi::HostInfo*>(entry.Get())->GetSslThumbprint());
      }
   }
   std::set<std::string> removed;
   for (const std::string& thumbprint : oldSet) {
      if (newSet.count(thumbprint) == 0) {
         removed.insert(thumbprint);
      }
   }
   LogAt(kLogVerbose,
         "%1 %2 thumbprints are to be added, %3 thumbprints are to be removed, number thumbprints "
         "changes from %4 to %5",
         kTag, newSet.size(), removed.size(), oldSet.size(), newSet.size());
   Csi::Cluster::ClusterInventory* inventory = Csi::Cluster::GetClusterInventory();
   if (inventory == nullptr) {
      return;
   }
   try {
      inventory->UpdateHostSslThumbprints(newSet, removed);
   } catch (const Pelion::Exception& e) {
      // The exception ends here, so the membership notification that follows in the queued task is
      // still sent.
      LogAt(kLogError,
            "%1 Failed to push SSL thumbprints to kovd,(%2), we will retry when connected to kovd "
            "again",
            kTag, e);
   }
}

// Compares the current list with an empty one, so every thumbprint is pushed and none is removed.
// It works on a clone and holds no host list lock during the push.
void ClusterManagerImpl::PushAllSslThumbprints() {
   Pelion::Ref<Csi::HostList> copy;
   GetHostList(copy);
   if (!copy) {
      return;
   }
   Pelion::Ref<Csi::HostList> none = new Csi::HostList();
   Pelion::Ref<ClusterHostList> empty;
   ClusterHostList::Build(*none, "", empty);
   UpdateSslThumbprintInfo(*copy, *empty);
}

// `hosts` belongs to a list that the caller keeps referenced during the call: the new list in the
// queued task, the cloned copy in Start().
void ClusterManagerImpl::PostMembershipChange(const Ostra::DataArray<Csi::HostInfo>* hosts) {
   using Change = Notifications::ClusterMembershipChange;
   Pelion::Ref<Notifications::Notification<Change>> notification =
       new Notifications::Notification<Change>(Pelion::Ref<Change>(new Change(hosts)));
   Notifications::Notification<Change>::Notify(notification);
}

// Hands out a clone that the caller may change freely. When the id is not in the list, `out` is
// left as it was.
bool ClusterManagerImpl::GetHostInfo(const std::string& id, Pelion::Ref<Csi::HostInfo>& out) {
   QorLocker hold(*hostlistLock);
   Pelion::Ref<ClusterHostInfo> host;
   if (!hostList || !hostList->GetHostInfo(id, host)) {
      return false;
   }
   out = host->GetHost()->Clone();
   return true;
}

// Unlike GetHostInfo(), this shares the list's own records instead of cloning them, so callers
// must treat them as read-only. The map is emptied first, so it comes back empty when there is no
// list.
void ClusterManagerImpl::GetHostInfoMap(HostInfoMap& out) {
   QorLocker hold(*hostlistLock);
   out.clear();
   if (!hostList) {
      return;
   }
   for (const auto& entry : hostList->GetList()->GetHost()->GetElements()) {
      const auto* host = static_cast<const Csi::HostInfo*>(entry.Get());
      Pelion::Ref<ClusterHostInfo> record;
      if (host != nullptr && hostList->GetHostInfo(host->GetHostId(), record)) {
         out[host->GetHostId()] = record;
      }
   }
}

// The master's slaves of hosts that left the list.

void ClusterManagerImpl::RemoveDeletedSlaves(const ClusterHostList& newList,
                                             const ClusterHostList& oldList) {
   for (const auto& entry : oldList.GetList()->GetHost()->GetElements()) {
      const auto* host = static_cast<const Csi::HostInfo*>(entry.Get());
      // Only hosts that the old list really held and the new one lacks go on. A host present in
      // both keeps its slave and its connection.
      if (host == nullptr || newList.Contains(host->GetHostId()) ||
          !oldList.Contains(host->GetHostId())) {
         continue;
      }
      LogAt(kLogVerbose, "%1 Host %2 deleted", "[ClusterManagerImpl::RemoveDeletedSlaves]",
            host->GetHostId());
      // Stays null when the host had no slave record, which is normal for a host that never
      // connected.
      Pelion::Ref<ClusterSlave> removed;
      RemoveSlave(host->GetHostId(), removed);
      if (removed && removed->GetConnection() != nullptr) {
         // Closed after RemoveSlave() has returned, so its hold on clusterLock does not cover the
         // wait.
         removed->GetConnection()->CloseAndWait();
      }
   }
}

// Leaves `slave` untouched when the id has no record, so callers pass an empty reference and test
// it afterwards.
void ClusterManagerImpl::RemoveSlave(const std::string& id, Pelion::Ref<ClusterSlave>& slave) {
   QorLocker hold(*clusterLock);
   auto found = slaves.find(id);
   if (found == slaves.end()) {
      return;
   }
   // Copied before DropSlave() erases the map entry, so the caller still has the slave and can
   // close its connection.
   slave = found->second;
   LogAt(kLogVerbose, "Removing slave %1 with state %2", id, SlaveStateToString(slave->GetState()));
   // The state is deliberately unset: ReportSlaveStateChanges() treats an unset state as not live.
   AddSlaveStateChange(slave, Pelion::Optional<uint32_t>());
   DropSlave(slave);
}

// Must be called with clusterLock held, as RemoveSlave() does, since it changes `slaves`. The
// caller needs a reference of its own, not the one inside the map, because the erase at the end
// destroys that one. Heartbeat checks and mount hosts are let go first, while the record is still
// in place.
void ClusterManagerImpl::DropSlave(const Pelion::Ref<ClusterSlave>& slave) {
   slave->StopDatastoreHeartbeatChecks();
   ReleaseSlaveMountHosts(*slave);
   slaves.erase(slave->GetHostId());
}

void ClusterManagerImpl::ReportSlaveStateChanges() {
   std::list<Pelion::Ref<SlaveStateChange>> changes;
   {
      QorLocker hold(*changeListLock);
      // Taking the whole list at once frees changeListLock before any connection is closed or
      // message sent. Changes added meanwhile wait for the next call.
      changes.swap(slaveStateChanges);
   }
   Csi::Cluster::ClusterInventory* inventory = Csi::Cluster::GetClusterInventory();
   for (const Pelion::Ref<SlaveStateChange>& change : changes) {
      // Live means a state that is set and equal to 0. An unset state, as recorded for a removed
      // slave, and any other number lead to the closing branch.
      const bool live = change->state.IsSet() && change->state.GetValue() == 0;
      if (!live && change->slave->GetConnection() != nullptr) {
         change->slave->GetConnection()->CloseAndWait();
      }
      if (inventory != nullptr) {
         inventory->HostStateChanged(change->slave->GetHostId(), change->state);
      }
      if (live) {
         try {
            // A failed send is only logged, so one broken connection does not keep the remaining
            // changes from being reported.
            change->slave->Send(new MsgLib::Msg(0, KEL_MS_SLAVE_CONFIRM_MSG));
         } catch (const Pelion::Exception& e) {
            LogAt(kLogVerbose,
                  "ReportSlaveStateChanges: Can't send confirm message to new slave: %1", e);
         }
      }
      // One task is queued per change, after the inventory has been told, and each holds its own
      // reference to the manager.
      Pelion::Ref<ClusterManagerImpl> self(this);
      membershipChangeQueue->Enqueue([self] { self->PostCompleteClusterState(); });
   }
}

} // namespace Csi::Cluster
