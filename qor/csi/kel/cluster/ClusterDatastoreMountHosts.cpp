// The datastore record's mount hosts: which hosts mount the datastore, the choice of the one
// doing its next I/O, their I/O results and accessibility, and the agent directory.
#include "qor/csi/kel/cluster/ClusterDatastore.h"

#include "pelion/core/Clock.h"
#include "pelion/core/Log.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/cluster/ClusterDirectory.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"

#include <cerrno>
#include <limits>

namespace Csi::Cluster {

namespace {

using Pelion::Service::kLogInfo;
using Pelion::Service::kLogVerbose;
using Pelion::System::GetMonotonicTime;

// An entry without a slave is this host's own, as SetMountedLocally makes it, so it counts as
// live.
bool IsLive(const ClusterSlave* slave) {
   return slave == nullptr || slave->GetState() == ClusterSlave::SlaveState::Live;
}

} // namespace

void ClusterDatastore::AddMountHost(ClusterSlave* slave, bool isAccessible) {
   QorLocker hold(*datastoreLock);
   // An entry already there for this host id is replaced, and its recorded I/O failure goes with
   // it.
   mountHosts[slave->GetHostId()] = new RemoteMountHost(slave, isAccessible);
   if (isAccessible) {
      rescanNeeded = true;
      metadataRetryVms.clear();
   }
}

void ClusterDatastore::SetMountedLocally(bool mounted, bool isAccessible) {
   const std::string hostId = owner.GetHostId();
   QorLocker hold(*datastoreLock);
   accessible = isAccessible;
   mountedLocally = mounted;
   rescanNeeded = true;
   if (mounted && isAccessible) {
      metadataRetryVms.clear();
   }
   if (mounted) {
      mountHosts[hostId] = new RemoteMountHost(nullptr, isAccessible);
      return;
   }
   // Decides who has to let go on an unmount. If this host neither holds the protected list nor is
   // acquiring it, or works through a slave, the owner is just told of the unlock. A list held
   // with no slave depends on the local mount, so it is released.
   if ((!_protectedListInfo && !acquiring.IsUnderWay()) || _slave) {
      LogAt(kLogInfo, "%1 Invoke DatastoreUnlockedLocally for unmounted local datastore path=%2",
            "[ClusterDatastore::SetMountedLocally]", path);
      owner.NotifyDatastoreUnlockedLocally(path);
   } else {
      ReleaseDatastoreLocked(true);
   }
   mountHosts.erase(hostId);
}

bool ClusterDatastore::RemoveMountHost(ClusterSlave& slave) {
   QorLocker hold(*datastoreLock);
   const bool removed = mountHosts.erase(slave.GetHostId()) > 0;
   // The release hangs on the current proxy, not on the map, so it happens even if the slave had
   // no entry; the return value speaks for the entry alone.
   if (_slave.Get() == &slave) {
      LogAt(kLogVerbose, "%1 No longer proxying through %2 for %3",
            "[ClusterDatastore::RemoveMountHost]", slave.GetHostId(), path);
      ReleaseDatastoreLocked(true);
   }
   return removed;
}

void ClusterDatastore::ResetMountHosts() {
   const std::string hostId = owner.GetHostId();
   QorLocker hold(*datastoreLock);
   // This reference keeps the local entry alive across the clear below. It goes back in with its
   // failure forgotten and its heartbeat check ended, while the other hosts' entries are dropped.
   Pelion::Ref<RemoteMountHost> local;
   const auto found = mountHosts.find(hostId);
   if (found != mountHosts.end()) {
      local = found->second;
      local->ioFailTime = 0;
      local->ioErr = 0;
      local->hbCheck.End();
   }
   mountHosts.clear();
   if (local) {
      mountHosts[hostId] = local;
   }
   resetOnRelease = true;
   ReleaseDatastoreLocked(true);
}

// Takes no lock, so the caller must hold datastoreLock while the map can change. An unknown host
// sets out to null and returns false.
bool ClusterDatastore::GetMountHost(const std::string& hostId, Pelion::Ref<RemoteMountHost>& out) {
   const auto found = mountHosts.find(hostId);
   out = found == mountHosts.end() ? nullptr : found->second;
   return static_cast<bool>(out);
}

size_t ClusterDatastore::GetMountHostCount() {
   QorLocker hold(*datastoreLock);
   return mountHosts.size();
}

// Picks in this order: the local mount if it has no standing failure, the host of the last
// success, the first host without a failure, then the one whose failure is oldest. False with a
// null out means that no host qualifies.
bool ClusterDatastore::SelectRemoteSlave(Pelion::Ref<RemoteMountHost>& out,
                                         bool forHeartbeatCheck) {
   static const char* const kTag = "[ClusterDatastore::SelectRemoteSlave]";
   out = nullptr;
   const uint64_t now = GetMonotonicTime();
   const auto local = mountHosts.find(owner.GetHostId());
   if (local != mountHosts.end() && local->second->isAccessible) {
      RemoteMountHost& host = *local->second;
      const uint64_t timeout = owner.GetDatastoreSettings().datastoreErrorTimeoutUs;
      // A local failure stands until it is older than the time-out. With a failure at 10,000,000
      // and a time-out of 5,000,000, it still counts at 15,000,000 and is forgotten at 15,000,001.
      if (host.ioErr != 0 && now - host.ioFailTime > timeout) {
         LogAt(kLogInfo, "%1 Timing out I/O error on local datastore %2", kTag, path);
         host.ioFailTime = 0;
         host.ioErr = 0;
         _ioFailSlave.clear();
      }
      // A fail time of 0 means no standing failure. Otherwise the local host is passed over here
      // but can still be chosen by the scan below.
      if (host.ioFailTime == 0) {
         out = local->second;
         return true;
      }
   }
   // This stops the search just when the local entry is missing. A Kessa datastore that is mounted
   // here but failing or inaccessible goes on to the other hosts.
   if (local == mountHosts.end() && type == kTypeKessa) {
      LogAt(kLogInfo, "%1 Kessa datastore not mounted - no proxy. Awaiting remount", kTag);
      return false;
   }
   if (!_ioSuccessSlave.empty()) {
      const auto found = mountHosts.find(_ioSuccessSlave);
      if (found != mountHosts.end()) {
         if (!found->second->isAccessible) {
            // An inaccessible host loses its preference for good, whereas one that is busy with a
            // heartbeat check is skipped for this call and stays preferred.
            _ioSuccessSlave.clear();
         } else if (!forHeartbeatCheck || !found->second->hbCheck.IsUnderWay()) {
            out = found->second;
            return true;
         }
      }
   }
   uint64_t best = std::numeric_limits<uint64_t>::max();
   for (const auto& [hostId, host] : mountHosts) {
      if (!host->isAccessible || !IsLive(host->slave.Get())) {
         continue;
      }
      if (forHeartbeatCheck && host->hbCheck.IsUnderWay()) {
         LogAt(kLogVerbose, "%1 Skipping host %2", kTag, hostId);
         continue;
      }
      if (host->ioFailTime == 0) {
         out = host;
         return true;
      }
      // With fail times 900, 400 and 700 the host with 400 wins, as it has had the longest time to
      // recover. A host with 0 would have ended the scan at once.
      if (host->ioFailTime < best) {
         best = host->ioFailTime;
         out = host;
      }
   }
   return static_cast<bool>(out);
}

void ClusterDatastore::RecordIOResult(int error, RemoteMountHost* host) {
   Record(error);
   if (host != nullptr) {
      RecordHostResult(error, *host);
   }
}

void ClusterDatastore::RecordHostResult(int error, RemoteMountHost& host) {
   const std::string hostId = host.slave ? host.slave->GetHostId() : owner.GetHostId();
   // As for the error record: EBUSY is another party holding the file, so the datastore
   // answered through this host. Marking the host failed would send this record's heartbeat
   // reads and acquisitions through slaves that may not answer.
   if (error != 0 && error != EBUSY) {
      // Without this, SelectRemoteSlave would go on preferring the host that has just failed.
      if (_ioSuccessSlave == hostId) {
         _ioSuccessSlave.clear();
      }
      host.ioFailTime = GetMonotonicTime();
      host.ioErr = error;
      _ioFailSlave = hostId;
      return;
   }
   // If this host is already the last success, its failure marks are clear, because a failure
   // would have emptied _ioSuccessSlave.
   if (_ioSuccessSlave != hostId) {
      _ioSuccessSlave = hostId;
      host.ioFailTime = 0;
      host.ioErr = 0;
   }
   _ioFailSlave.clear();
}

void ClusterDatastore::ChangeAccessibility(const std::string& hostId, bool isAccessible) {
   static const char* const kTag = "[ClusterDatastore::ChangeAccessibility]";
   bool becameAccessible = false;
   {
      QorLocker hold(*datastoreLock);
      // An empty hostId means this host; an id without an entry is ignored.
      if (!hostId.empty()) {
         const auto found = mountHosts.find(hostId);
         if (found == mountHosts.end()) {
            return;
         }
         RemoteMountHost& host = *found->second;
         if (host.isAccessible != isAccessible) {
            LogAt(kLogVerbose, "%1 Datastore %2 accessibility on host %3 change: %4 => %5", kTag,
                  path, hostId, host.isAccessible, isAccessible);
            becameAccessible = isAccessible;
         }
         host.isAccessible = isAccessible;
         // Losing a host matters to the held lock just when that host is the current proxy.
         if (!isAccessible && _slave && host.slave == _slave) {
            ReleaseDatastoreLocked(true);
         }
      } else {
         if (accessible != isAccessible) {
            LogAt(kLogVerbose, "%1 Local datastore %2 accessibility change: %3 => %4", kTag, path,
                  accessible, isAccessible);
            becameAccessible = isAccessible;
         }
         accessible = isAccessible;
         const auto local = mountHosts.find(owner.GetHostId());
         if (local != mountHosts.end()) {
            local->second->isAccessible = isAccessible;
         }
         // With a proxy in use the I/O does not go through the local mount, so its loss leaves the
         // lock alone.
         if (!isAccessible && !_slave) {
            ReleaseDatastoreLocked(true);
         }
      }
   }
   // Posted after the lock is released, and just for a change from inaccessible to accessible;
   // repeating the same state posts nothing.
   if (becameAccessible) {
      owner.PostCompatListChange();
   }
}

int ClusterDatastore::GetAndVerifyKELPath(bool create, std::string& directory) {
   std::string cached;
   {
      // The lock covers the copy but not the directory work that follows, so slow file I/O does
      // not block the record's other users.
      QorLocker hold(*datastoreLock);
      cached = kelPath;
   }
   std::string result = cached;
   const int error =
       CreateClusterDirectory(*GetClusterFileIO(), path, owner.GetFaultDomainId(), create, result);
   if (error != 0) {
      return error;
   }
   directory = result;
   QorLocker hold(*datastoreLock);
   // Compared with kelPath rather than the earlier copy, since another thread may have changed it
   // while the lock was free.
   if (kelPath != result) {
      if (!kelPath.empty()) {
         LogAt(kLogInfo, "%1 kel path changed from %2 to %3",
               "[ClusterDatastore::GetAndVerifyKELPath]", kelPath, result);
      }
      kelPath = result;
   }
   return 0;
}

} // namespace Csi::Cluster
