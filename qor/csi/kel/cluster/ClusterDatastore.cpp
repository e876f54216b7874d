// The cluster's record of one datastore.
#include "qor/csi/kel/cluster/ClusterDatastore.h"

#include "pelion/core/Clock.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/cluster/KessaHostStateListener.h"

namespace Csi::Cluster {

ClusterDatastore::VmProtectionState::VmProtectionState(
    int64_t version, const Pelion::Optional<int64_t>& memReservation,
    const Pelion::Optional<int64_t>& cpuReservation,
    const Pelion::Optional<int64_t>& staticMemOverhead,
    const Pelion::Optional<int64_t>& GlintCacheReservation)
    : version(version), memReservation(memReservation), cpuReservation(cpuReservation),
      staticMemOverhead(staticMemOverhead), GlintCacheReservation(GlintCacheReservation) {}

ClusterDatastore::ProtectedListInfo::ProtectedListInfo(const std::string& path,
                                                       ClusterFileIO::File* file)
    : path(path), file(file) {}

ClusterDatastore::RemoteMountHost::RemoteMountHost(ClusterSlave* slave, bool isAccessible)
    : slave(slave), isAccessible(isAccessible),
      hbCheck("heartbeat reading through " + (slave ? slave->GetHostId() : "this host")) {}

ClusterDatastore::HeartbeatSlave::HeartbeatSlave(ClusterSlave* slave) : slave(slave) {}

ClusterDatastore::BRLProtectList::BRLProtectList(int64_t version, bool fullUpdate)
    : version(version), fullUpdate(fullUpdate) {}

ClusterDatastore::VmProtectionChange::VmProtectionChange(const std::string& cfgPath,
                                                         int64_t version, uint32_t flags)
    : cfgPath(cfgPath), version(version), flags(flags) {}

ClusterDatastore::ClusterDatastore(ClusterDatastoreOwner& owner, const std::string& path,
                                   uint32_t type, const std::string& headPartitionPath)
    : owner(owner), datastoreLock(new QorMutex("datastoreLock", 2, false)),
      headPartitionPath(headPartitionPath), type(type), path(path),
      acquiring("acquisition of " + path),
      remoteProtection("protection changes through a slave of " + path),
      powerOffWorkQueued("power-off file work of " + path),
      localHbCheck("heartbeat reading of " + path) {
   kessaHostStates.max_load_factor(1.0);
   kessaHostStates.reserve(10);
   metadataRetryVms.max_load_factor(1.0);
   metadataRetryVms.reserve(10);
   mountHosts.max_load_factor(1.0);
   mountHosts.reserve(10);
   for (auto* map : {&hbSlaves, &hbSlavesByMac}) {
      map->max_load_factor(1.0);
      map->reserve(10);
   }
   protectUpdateMap.max_load_factor(1.0);
   protectUpdateMap.reserve(10);
   pendingPowerOffCreates.max_load_factor(1.0);
   pendingPowerOffCreates.reserve(10);
   if (type == kTypeKessa) {
      hostStateListener = KessaHostStateListener::Follow(*this);
   }
}

ClusterDatastore::~ClusterDatastore() {
   if (hostStateListener) {
      hostStateListener->Detach();
   }
}

Pelion::Ref<ClusterDatastore::ProtectedListInfo> ClusterDatastore::GetProtectedListInfo() {
   QorLocker hold(*datastoreLock);
   return _protectedListInfo;
}

void ClusterDatastore::SetProtectedListInfo(ProtectedListInfo* image) {
   Pelion::Ref<ProtectedListInfo> replaced;
   QorLocker hold(*datastoreLock);
   replaced = _protectedListInfo;
   _protectedListInfo = image;
}

bool ClusterDatastore::IsLocked() {
   QorLocker hold(*datastoreLock);
   return static_cast<bool>(_protectedListInfo);
}

bool ClusterDatastore::IsReleasePending() {
   QorLocker hold(*datastoreLock);
   return releasePending;
}

void ClusterDatastore::ResetKelPath() {
   QorLocker hold(*datastoreLock);
   kelPath.clear();
}

void ClusterDatastore::SetAccessible(bool reachable) {
   QorLocker hold(*datastoreLock);
   accessible = reachable;
}

void ClusterDatastore::SetReportGeneration(uint64_t generation) {
   QorLocker hold(*datastoreLock);
   reportGeneration = generation;
}

uint64_t ClusterDatastore::GetReportGeneration() {
   QorLocker hold(*datastoreLock);
   return reportGeneration;
}

void ClusterDatastore::MarkAddedRemotely() {
   QorLocker hold(*datastoreLock);
   lastAcquireTryTime = Pelion::System::GetMonotonicTime();
}

bool ClusterDatastore::IsMountedLocally() {
   QorLocker hold(*datastoreLock);
   return mountedLocally;
}

bool ClusterDatastore::IsAccessibleLocally() {
   QorLocker hold(*datastoreLock);
   return accessible;
}

void ClusterDatastore::PrepareForRemoval() {
   StopAllHeartbeatChecks();
   QorLocker hold(*datastoreLock);
   protectUpdateMap.clear();
   ReleaseDatastoreLocked(true);
}

} // namespace Csi::Cluster
