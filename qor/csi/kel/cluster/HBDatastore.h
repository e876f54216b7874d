// This host's heartbeat file and power-on list on one of its heartbeat datastores.
#pragma once

#include "gen/csi/HostList.h"
#include "pelion/core/Functor.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/common/QorMutex.h"
#include "qor/csi/kel/cluster/ClusterDatastore.h"
#include "qor/csi/kel/cluster/ClusterFileIO.h"
#include "qor/csi/kel/cluster/IOError.h"

#include <cstdint>
#include <set>
#include <string>

namespace Csi::Cluster {

// What a heartbeat datastore asks of the cluster manager that owns it. Thread safe.
class HBDatastoreOwner {
public:
   virtual std::string GetFaultDomainId() = 0;
   // Posts datastore I/O on "IoWorkQueue", or with `retry` on "IoRetryWorkQueue".
   virtual void QueueIoWork(bool retry, const std::string& name,
                            const Pelion::Functor<void>& work) = 0;
   // False when `lastVersion` is the current power-on-list version; else the isolated flag,
   // the VMs this host has powered on and the current version, which counts as written.
   virtual bool GetPowerOnList(uint64_t lastVersion, bool& isolated, std::set<std::string>& vms,
                               uint64_t& version) = 0;

protected:
   ~HBDatastoreOwner() = default;
};

// Microseconds; read by the cluster manager's initialisation.
struct HBDatastoreSettings {
   uint64_t heartbeatWriteInterval = 5000000;    // kel.datastoreHeartbeatWriteInterval
   uint64_t lockVerifyTime = 30000000;           // kel.datastoreLockVerifyTime
   uint64_t ioRetryTime = 60000000;              // kel.ioRetryTime
   uint64_t powerOnListWriteInterval = 30000000; // powerOnListWriteInterval
   // The least time between two stale-file clean-ups, which the cluster manager schedules.
   uint64_t hbDatastoreCleanupInterval = 86400000000; // kel.hbDatastoreCleanupInterval
};

// Heartbeat file "<host id>-hb": the writer's monotonic time in microseconds, u64
// little-endian, rewritten every heartbeatWriteInterval; on ORFS it is only held open and its
// lock verified, since readers use the volume's own heartbeat region. Power-on list
// "<host id>-poweron": version, isolated flag and VM count on lines of their own, then one
// length-prefixed configuration path per line, written in one piece at most every
// powerOnListWriteInterval. Any I/O error closes the heartbeat file; the next attempt comes
// after ioRetryTime and starts again by reopening it. Heartbeat only decides and queues: the
// file I/O runs on the owner's I/O queues, at most one open or heartbeat at a time, with no
// lock held across it.
class HBDatastore : public IOError, public Pelion::ObjectImpl {
public:
   static constexpr uint32_t kTypeOrfs = 3;

   // The owner outlives the object.
   HBDatastore(HBDatastoreOwner& owner, const HBDatastoreSettings& settings,
               const std::string& hostId, const std::string& datastorePath);

   // Turns heartbeating on; the first call takes the datastore's type and head partition.
   void Enable(ClusterDatastore& datastore);
   // Turns it off and closes the file, deleting both files when asked, once the I/O in
   // progress has ended.
   void Disable(bool removeFiles);
   // The main loop's step: opens the file, or heartbeats when due.
   void Heartbeat();
   bool IsHeartbeating();

   // Deletes the power-on list (unless the path is empty), closes the file, then deletes the
   // heartbeat file; 0 or the first errno. Neither deletion is tried past a failure.
   static int RemoveHbFiles(ClusterFileIO::File* file, const std::string& heartbeatPath,
                            const std::string& powerOnPath);
   // The stale-file clean-up, one work item: for every heartbeat datastore of the host list,
   // CleanupDir with the ids of the hosts that name it.
   static void CleanupStaleFiles(const Csi::HostList& list, const std::string& faultDomainId);
   // Deletes the heartbeat files and power-on lists of hosts not among `hostIds` from the
   // datastore's agent directory; a host that still holds its heartbeat file is alive and
   // keeps both. Stops at the first failure other than that.
   static void CleanupDir(const std::string& datastorePath, const std::string& faultDomainId,
                          const std::set<std::string>& hostIds);

private:
   ~HBDatastore() override = default;

   // Under the lock.
   void QueueIo(void (HBDatastore::*work)());
   void EndIo();
   // A queued step that threw: what its end would have done, unless it got there.
   void AbandonIo(const Csi::UnderWay::Hold& held);
   void CleanUp();

   // Work items.
   void OpenHeartbeatFile();
   void DoHeartbeat();
   void RemoveFilesWork(const Pelion::Ref<ClusterFileIO::File>& file,
                        const std::string& heartbeatPath, const std::string& powerOnPath);
   void CloseWork(const Pelion::Ref<ClusterFileIO::File>& file);

   int WriteHeartbeat(ClusterFileIO::File& file, const std::string& path);
   int WritePowerOnList(const std::string& path, bool isolated, const std::set<std::string>& vms,
                        uint64_t version);

   HBDatastoreOwner& owner;
   const HBDatastoreSettings settings;

   const std::string hostId;
   const std::string datastorePath;
   std::string heartbeatFilePath;
   std::string powerOnListPath;
   uint32_t datastoreType = 0;
   std::string headPartitionPath;
   // The open or heartbeat work item, from its queueing to its last step. No deadline: a
   // second write to a datastore whose I/O hangs would hang the same way, and the master
   // reads this host's heartbeat elsewhere meanwhile.
   Csi::UnderWay ioInFlight;
   bool enabled = false;
   bool removeFilesPending = false;
   bool isolatedWritten = false;
   int32_t iosInProgress = 0;
   Pelion::Ref<ClusterFileIO::File> heartbeatFile;
   // "hbDatastoreLock": guards the fields above; never held across file I/O.
   const Pelion::Ref<QorMutex> hbDatastoreLock;
   // Only the one open or heartbeat work item in flight uses these.
   uint64_t nextHeartbeatTime = 0;
   uint64_t lastPowerOnListTime = 0;
   uint64_t powerOnListVersion = 0;
   std::string clusterDirectory;
};

// Opens a heartbeat or power-on file of the agent directory exclusively, truncated, creating it
// when missing; the errno, EBUSY while another host holds it.
int OpenOrCreateHeartbeatFile(const std::string& path, Pelion::Ref<ClusterFileIO::File>& file);

} // namespace Csi::Cluster
