// The service object's notification handlers: they keep its view of the cluster current and
// publish each change of its properties.
#include "qor/csi/kel/service/KelServiceImpl.h"

#include "ostra/EnumType.h"
#include "ostra/LogAt.h"
#include "ostra/PropertyPath.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/service/ClusterManager.h"
#include "qor/csi/kel/service/EventChangeTag.h"
#include "qor/csi/kel/service/EventText.h"
#include "qor/csi/kel/service/EventToMaster.h"
#include "qor/csi/notifications/kelNotification/DsStateChange.h"
#include "qor/csi/notifications/kelNotification/HostStateChange.h"
#include "qor/csi/notifications/kelNotification/VmStateChange.h"

#include <vector>

using Csi::Notifications::ClusterConfigChange;
using Csi::Notifications::ClusterStateChange;
using Csi::Notifications::DsStateChange;
using Csi::Notifications::HostStateChange;
using Csi::Notifications::InitialProtectedList;
using Csi::Notifications::Notification;
using Csi::Notifications::VmStateChange;
using Pelion::Ref;
using Pelion::Service::kLogError;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

namespace {

constexpr const char* kClusterStateTag = "[KelService::Handle::ClusterStateNotification]";
constexpr const char* kHostStateTag = "[KelService::Handle::HostStateNotification]";
constexpr const char* kVmStateTag = "[KelService::Handle::VmStateNotification]";
constexpr const char* kDsStateTag = "[KelService::Handle::DsStateNotification]";
constexpr const char* kProtectedListTag = "[KelService::Handle::InitialProtectedList]";

constexpr uint32_t kSlavePartitioned = 3;
constexpr uint32_t kDatastoreRemoved = 0;
constexpr uint32_t kDatastoreLockedHere = 3;
constexpr uint32_t kDatastoreUnlocked = 4;
constexpr uint32_t kDatastoreBusy = 7;
constexpr uint32_t kDatastoreLockFailed = 8;

template <typename... Args>
void LogHandler(int32_t level, const char* format, const Args&... args) {
   Ostra::LogAt(Csi::GetKelServiceLogger(), level, format, args...);
}

Ostra::PropertyPathTemplate KeyedPath(const char* pattern, const std::string& key) {
   Ostra::PropertyPathTemplate path(pattern);
   path.AddKey(key);
   return path;
}

Ostra::PropertyPathTemplate EventElementPath(const Tovan::Event::Event& event) {
   Ostra::PropertyPathTemplate path("event[]");
   path.AddKey(event.GetKey());
   return path;
}

std::string SlaveStateName(uint32_t state) {
   auto* type = static_cast<Ostra::EnumType*>(Ostra::GetType<Csi::SlaveInfo::SlaveState>());
   return type->GetName(int32_t(state));
}

std::string ThisHostId() {
   std::string hostId;
   Ref<Csi::Cluster::ClusterManager> manager = Csi::Cluster::GetClusterManager();
   if (manager) {
      manager->GetHostId(hostId);
   }
   return hostId;
}

// The host a change tag names, when the host list holds it.
bool TagNamesListedHost(const Tovan::Event::Event& event, std::string& hostId) {
   int32_t version = 0;
   int32_t key = 0;
   Ref<Csi::HostInfo> host;
   Ref<Csi::Cluster::ClusterManager> manager = Csi::Cluster::GetClusterManager();
   return QorRuvoEventManager::SplitChangeTag(event.GetChangeTag().GetValue(), hostId, version,
                                              key) &&
          manager && manager->GetHostInfo(hostId, host);
}

} // namespace

bool KelServiceImpl::Handle(const Ref<Notification<ClusterStateChange>>& notification) {
   if (notification->GetChanges().empty()) {
      return true;
   }
   const std::string hostId = ThisHostId();
   std::vector<Ref<Tovan::Event::Event>> toMaster;
   {
      QorExclusiveLocker hold(*this);
      const int32_t next = int32_t(notification->GetChanges().front()->state);
      if (next == clusterState) {
         return true;
      }
      const int32_t previous = clusterState;
      const std::string previousName = clusterStateName;
      SetClusterState(next);
      RecordAssign("clusterState");
      LogHandler(kLogVerbose, "%1 Cluster state changed: %2 -> %3", kClusterStateTag, previousName,
                 clusterStateName);
      if (previous == kMaster) {
         LeaveMasterRole(hostId);
      }
      if (next == kMaster) {
         SetMasterListeners(true);
      } else if (next == kSlave) {
         toMaster.assign(events.begin(), events.end());
      }
   }
   for (const Ref<Tovan::Event::Event>& event : toMaster) {
      Csi::SendEventToMaster(event.Get());
   }
   return true;
}

// Under the exclusive lock.
void KelServiceImpl::LeaveMasterRole(const std::string& hostId) {
   if (!slaves.empty()) {
      slaves.clear();
      RecordAssign("slave");
   }
   if (!protectedVms.empty()) {
      protectedVms.clear();
      RecordAssign("protectedVm");
   }
   if (!vmUnprotectRequests.empty()) {
      vmUnprotectRequests.clear();
      RecordAssign("vmUnprotectRequest");
   }
   if (!lockedDatastores.empty()) {
      lockedDatastores.clear();
      RecordAssign("lockedDatastore");
   }
   std::deque<Ref<Tovan::Event::Event>> local;
   size_t dropped = 0;
   for (const Ref<Tovan::Event::Event>& event : events) {
      if (Csi::IsLocalEvent(*event, hostId)) {
         local.push_back(event);
      } else {
         RecordRemove(EventElementPath(*event));
         ++dropped;
      }
   }
   if (dropped > 0) {
      events.swap(local);
      LogHandler(kLogVerbose, "%1 Removed %2 non-local events", kClusterStateTag, dropped);
   }
   TrimEvents(maxSlaveEvents, true);
   eventTracker->CleanUp("");
   SetMasterListeners(false);
}

void KelServiceImpl::SetMasterListeners(bool add) {
   if (add) {
      Notification<HostStateChange>::AddListener(this);
      Notification<VmStateChange>::AddListener(this);
      Notification<DsStateChange>::AddListener(this);
      Notification<InitialProtectedList>::AddListener(this);
   } else {
      Notification<HostStateChange>::RemoveListener(this);
      Notification<VmStateChange>::RemoveListener(this);
      Notification<DsStateChange>::RemoveListener(this);
      Notification<InitialProtectedList>::RemoveListener(this);
   }
}

// Under the exclusive lock; each removal is published before the event goes.
void KelServiceImpl::TrimEvents(int64_t limit, bool logCount) {
   int64_t removed = 0;
   while (int64_t(events.size()) > limit) {
      RecordRemove(EventElementPath(*events.front()));
      events.pop_front();
      ++removed;
   }
   if (logCount && removed > 0) {
      LogHandler(kLogVerbose, "%1 Removed %2 excess events", kClusterStateTag, removed);
   }
}

bool KelServiceImpl::Handle(const Ref<Notification<HostStateChange>>& notification) {
   QorExclusiveLocker hold(*this);
   if (!IsMaster()) {
      LogHandler(kLogWarning, "%1 Ignoring host state notification as am not master",
                 kHostStateTag);
      return true;
   }
   for (const Ref<HostStateChange>& change : notification->GetChanges()) {
      if (change->removed) {
         if (slaves.erase(change->hostId) != 0) {
            RecordRemove(KeyedPath("slave[]", change->hostId));
            eventTracker->CleanUp(change->hostId);
         } else {
            LogHandler(kLogWarning, "%1 Could not find slave with hostId %2", kHostStateTag,
                       change->hostId);
         }
         continue;
      }
      if (!change->state.IsSet()) {
         continue;
      }
      const uint32_t state = uint32_t(change->state.GetValue());
      const std::string name = SlaveStateName(state);
      auto found = slaves.find(change->hostId);
      if (found == slaves.end()) {
         if (state == kSlavePartitioned) {
            RequestDump(Csi::Service::DumpKelState::Partition);
         }
         slaves.emplace(change->hostId, name);
         RecordAdd(KeyedPath("slave[]", change->hostId));
      } else if (found->second != name) {
         if (state == kSlavePartitioned) {
            RequestDump(Csi::Service::DumpKelState::Partition);
         }
         found->second = name;
         RecordAssign(KeyedPath("slave[]", change->hostId));
      }
   }
   return true;
}

bool KelServiceImpl::Handle(const Ref<Notification<VmStateChange>>& notification) {
   QorExclusiveLocker hold(*this);
   if (!IsMaster()) {
      LogHandler(kLogWarning, "%1 Ignoring vm state notification as am not master", kVmStateTag);
      return true;
   }
   for (const Ref<VmStateChange>& change : notification->GetChanges()) {
      const std::string& vm = change->id;
      if (Csi::IsFlagSet(change->unProtectReq)) {
         if (change->unProtectReq == Csi::kFlagTrue) {
            if (protectedVms.count(vm) != 0 && vmUnprotectRequests.insert(vm).second) {
               LogHandler(kLogVerbose, "%1 vm %2 added to unprotect request list", kVmStateTag, vm);
               RecordAdd(KeyedPath("vmUnprotectRequest[]", vm));
            }
         } else if (vmUnprotectRequests.count(vm) != 0) {
            LogHandler(kLogVerbose, "%1 vm %2 removed from unprotect request list", kVmStateTag,
                       vm);
            vmUnprotectRequests.erase(vm);
            RecordRemove(KeyedPath("vmUnprotectRequest[]", vm));
         }
      }
      if (!Csi::IsFlagSet(change->protected_)) {
         continue;
      }
      if (change->protected_ == Csi::kFlagTrue) {
         if (!protectedVms.insert(vm).second) {
            RecordRemove(KeyedPath("protectedVm[]", vm));
         }
         RecordAdd(KeyedPath("protectedVm[]", vm));
         continue;
      }
      if (protectedVms.erase(vm) != 0) {
         RecordRemove(KeyedPath("protectedVm[]", vm));
      }
      if (vmUnprotectRequests.count(vm) != 0) {
         LogHandler(kLogVerbose, "%1 vm %2 removed from unprotect request list", kVmStateTag, vm);
         vmUnprotectRequests.erase(vm);
         RecordRemove(KeyedPath("vmUnprotectRequest[]", vm));
      }
   }
   return true;
}

bool KelServiceImpl::Handle(const Ref<Notification<DsStateChange>>& notification) {
   QorExclusiveLocker hold(*this);
   if (!IsMaster()) {
      LogHandler(kLogWarning, "%1 Ignoring datastore state notification as am not master",
                 kDsStateTag);
      return true;
   }
   for (const Ref<DsStateChange>& change : notification->GetChanges()) {
      const std::string& path = change->path;
      switch (change->changeType) {
      case kDatastoreLockedHere:
         LogHandler(kLogVerbose,
                    "%1 Delaying reporting datastore %2 is locked until CM reports protected vms",
                    kDsStateTag, path);
         break;
      case kDatastoreBusy: {
         auto found = lockedDatastores.find(path);
         if (found == lockedDatastores.end()) {
            LogHandler(kLogVerbose, "%1 added busy datastore %2 to locked list", kDsStateTag, path);
            lockedDatastores.emplace(path, false);
            RecordAdd(KeyedPath("lockedDatastore[]", path));
         } else if (found->second) {
            LogHandler(kLogVerbose, "%1 datastore %2 went from locked to busy", kDsStateTag, path);
            found->second = false;
            RecordAssign(KeyedPath("lockedDatastore[]", path));
         }
         break;
      }
      case kDatastoreRemoved:
      case kDatastoreUnlocked:
      case kDatastoreLockFailed:
         if (lockedDatastores.count(path) != 0) {
            LogHandler(kLogVerbose, "%1 removed datastore %2 from locked list", kDsStateTag, path);
            lockedDatastores.erase(path);
            RecordRemove(KeyedPath("lockedDatastore[]", path));
         }
         break;
      default:
         break;
      }
   }
   return true;
}

bool KelServiceImpl::Handle(const Ref<Notification<InitialProtectedList>>& notification) {
   QorExclusiveLocker hold(*this);
   if (!IsMaster()) {
      LogHandler(kLogWarning, "%1 Ignoring datastore state notification as am not master",
                 kProtectedListTag);
      return true;
   }
   if (notification->GetChanges().empty()) {
      return true;
   }
   const InitialProtectedList& list = *notification->GetChanges().front();
   auto found = lockedDatastores.find(list.path);
   if (found == lockedDatastores.end()) {
      lockedDatastores.emplace(list.path, true);
      LogHandler(kLogVerbose, "%1 added datastore %2 to locked list", kProtectedListTag, list.path);
      RecordAdd(KeyedPath("lockedDatastore[]", list.path));
   } else if (!found->second) {
      found->second = true;
      LogHandler(kLogVerbose, "%1 datastore %2 changed from busy to locked", kProtectedListTag,
                 list.path);
      RecordAssign(KeyedPath("lockedDatastore[]", list.path));
   } else {
      LogHandler(kLogError, "%1 Datastore %2 already in locked map", kProtectedListTag, list.path);
   }
   for (const std::string& vm : list.vmIds) {
      if (protectedVms.insert(vm).second) {
         LogHandler(kLogVerbose, "%1 vm %2 added to protected list", kProtectedListTag, vm);
         RecordAdd(KeyedPath("protectedVm[]", vm));
      } else {
         LogHandler(kLogError, "%1 vm %2 already in protected list", kProtectedListTag, vm);
      }
   }
   return true;
}

bool KelServiceImpl::Handle(const Ref<Notification<Tovan::Event::Event>>& notification) {
   if (notification->GetChanges().empty()) {
      return true;
   }
   const Ref<Tovan::Event::Event>& event = notification->GetChanges().front();
   // Asked before the lock, as every question to the cluster manager.
   std::string listedHost;
   const bool listed = TagNamesListedHost(*event, listedHost);
   QorExclusiveLocker hold(*this);
   const std::string text = Csi::FormatEvent(*event);
   if (IsMaster()) {
      std::string hostId;
      int32_t version = 0;
      int32_t key = 0;
      if (!eventTracker->ParseChangeTag(event.Get(), hostId, version, key)) {
         LogHandler(kLogError, "Error parsing event tags - the event will be ignored");
         return true;
      }
      // The tracking keeps a place per host: only the hosts of the list get one.
      if (!listed || hostId != listedHost) {
         LogHandler(kLogVerbose, "[KelService] Dropping event %1: host %2 is not in the host list",
                    text, hostId);
         return true;
      }
      int32_t storedVersion = 0;
      int32_t storedKey = 0;
      if (!eventTracker->GetHostVersion(hostId, storedVersion, storedKey)) {
         eventTracker->SetHostVersion(version, key, hostId);
      } else {
         QorRuvoEventManager::HostVersionMap newest;
         QorRuvoEventManager::HostVersionMap oldest;
         QorRuvoEventManager::HostSet currentVersionHosts;
         if (eventTracker->IsEventDuplicate(newest, oldest, currentVersionHosts, storedVersion,
                                            storedKey, version, key, hostId)) {
            return true;
         }
         eventTracker->UpdateHostVersion(oldest, QorRuvoEventManager::HostVersion{version, key},
                                         hostId);
      }
   }
   LogHandler(kLogVerbose, "[KelService] New event: %1", text);
   events.push_back(event);
   RecordAdd(EventElementPath(*event));
   RecordAssign("serverTime");
   TrimEvents(IsMaster() ? maxMasterEvents : maxSlaveEvents, false);
   return true;
}

bool KelServiceImpl::Handle(const Ref<Notification<ClusterConfigChange>>&) {
   ReadEventLimits();
   return true;
}
