// The cluster's record of one datastore: the hosts that mount it and the choice of the one
// doing its I/O, its lock (the protected-VM list file held open), the list file itself and the
// power-off files of its VMs.
#pragma once

#include "pelion/core/Functor.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Optional.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"
#include "qor/common/QorMutex.h"
#include "qor/csi/kel/agentBase/UnderWay.h"
#include "qor/csi/kel/cluster/ClusterDatastoreOwner.h"
#include "qor/csi/kel/cluster/ClusterFileIO.h"
#include "qor/csi/kel/cluster/ClusterSlave.h"
#include "qor/csi/kel/cluster/DatastoreLockMessages.h"
#include "qor/csi/kel/cluster/IOError.h"
#include "qor/csi/kel/cluster/PartitionedHostStateChange.h"
#include "qor/csi/kel/cluster/ProtectedListFormat.h"
#include "qor/csi/kel/cluster/TriState.h"
#include "qor/csi/kel/msgLib/MsgConnection.h"
#include "qor/csi/kel/service/ClusterManager.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Csi::Cluster {

class KessaHostStateListener;

// Every field is guarded by the record's "datastoreLock". The protected-list file operations
// run on the work item doing the datastore's I/O and hold no lock across file I/O.
class ClusterDatastore : public IOError, public Pelion::ObjectImpl {
public:
   // One protected VM's record on the datastore.
   class VmProtectionState : public Pelion::ObjectImpl {
   public:
      VmProtectionState(int64_t version, const Pelion::Optional<int64_t>& memReservation,
                        const Pelion::Optional<int64_t>& cpuReservation,
                        const Pelion::Optional<int64_t>& staticMemOverhead,
                        const Pelion::Optional<int64_t>& GlintCacheReservation);

      // The protect-list version of the request that last wrote the VM's slot; read from a
      // file, the file's list version.
      int64_t version;
      bool isProtected = true;
      uint64_t listGeneration = 0;
      Pelion::Optional<int64_t> memReservation;
      Pelion::Optional<int64_t> cpuReservation;
      Pelion::Optional<int64_t> staticMemOverhead;
      Pelion::Optional<int64_t> GlintCacheReservation;
   };

   // One pending protection request for one VM.
   class VmProtectionChange : public Pelion::ObjectImpl {
   public:
      static constexpr uint32_t kProtect = 1;
      static constexpr uint32_t kUnprotect = 2;
      static constexpr uint32_t kVerify = 4;
      static constexpr uint32_t kListProtect = 8;
      static constexpr uint32_t kKessaRetry = 16;

      VmProtectionChange(const std::string& cfgPath, int64_t version, uint32_t flags);

      const std::string cfgPath;
      int64_t version;
      uint32_t flags;
      TriState<int64_t> memReservation;
      TriState<int64_t> cpuReservation;
      Pelion::Optional<int64_t> staticMemOverhead;
      Pelion::Optional<int64_t> GlintCacheReservation;
   };

   // One record of a batch sent to the slave holding the datastore: as a completion.
   class RemoteUpdate : public Pelion::ObjectImpl {
   public:
      RemoteUpdate(VmProtectionChange* change, VmProtectionState* state, uint32_t slot,
                   bool changed)
          : change(change), state(state), slot(slot), changed(changed) {}

      const Pelion::Ref<VmProtectionChange> change;
      // Null for an unprotect.
      const Pelion::Ref<VmProtectionState> state;
      const uint32_t slot;
      const bool changed;
   };

   // The in-memory image of a locked datastore's protected-list file.
   class ProtectedListInfo : public Pelion::ObjectImpl {
   public:
      ProtectedListInfo(const std::string& path, ClusterFileIO::File* file);

      const std::string path;
      const Pelion::Ref<ClusterFileIO::File> file;
      // Indexed by slot, null for a free one; its length is the slot count.
      std::vector<Pelion::Ref<VmProtectionState>> slots;
      // Configuration path to slot, one entry per non-null slot.
      std::unordered_map<std::string, uint32_t> pathMap;
      // What the header on disk carries.
      int64_t onDiskVersion = 0;
      uint32_t onDiskSlotCount = 0;
      // The recorded settings were checked against the inventory.
      bool verified = false;
      // The batch sent to the slave and not yet answered, in the order sent.
      std::vector<Pelion::Ref<RemoteUpdate>> remoteUpdateList;
      // Counts the management server's lists reconciled against the image.
      uint64_t listGeneration = 0;
      // I/O work items in progress on the datastore, and how many of them a slave performs.
      int32_t ioCount = 0;
      int32_t remoteIOCount = 0;
      uint64_t ioStartTime = 0;
      // The release was reported to the peers and the cluster manager.
      bool releaseStarted = false;
      // While set, protection outcomes are collected here for the inventory.
      bool trackingProtectionChanges = false;
      std::set<std::string> protectedChangeSet;
      std::set<std::string> unprotectedChangeSet;
      std::set<std::string> protectRequestedVms;
      std::set<std::string> unprotectRequestedVms;
   };

   // A host that mounts the datastore; a null slave record is this host.
   class RemoteMountHost : public Pelion::ObjectImpl {
   public:
      RemoteMountHost(ClusterSlave* slave, bool isAccessible);

      const Pelion::Ref<ClusterSlave> slave;
      // The failure of the last I/O done through this host, 0 when none.
      uint64_t ioFailTime = 0;
      int32_t ioErr = 0;
      bool isAccessible;
      // A heartbeat reading through this host (request 24 out), ended by its reply or its
      // deadline; the hold stays here until then.
      Csi::UnderWay hbCheck;
      Csi::UnderWay::Hold hbCheckHold;
   };

   // A slave whose heartbeat the master follows on this datastore, under one key (host id, or
   // a MAC on ORFS).
   class HeartbeatSlave : public Pelion::ObjectImpl {
   public:
      explicit HeartbeatSlave(ClusterSlave* slave);

      const Pelion::Ref<ClusterSlave> slave;
      // ORFS: the MAC keys registered for the slave.
      std::unordered_set<std::string> macs;
      // File time in seconds, or the ORFS counter; 0 until a first reading.
      uint64_t lastTimestamp = 0;
      // Of the power-on list when last read, in seconds; 0 when never read.
      uint64_t powerOnListModTime = 0;
      uint64_t lastPowerOnListCheck = 0;

      // A list read while the host is only unreachable is not counted as read: it is read again
      // at the next check pass, and at once in full when the host is partitioned.
      void RecordPowerOnListRead(uint64_t modTime);
   };

   // A read-heartbeat message's text, read from the front, and the connection it came on.
   class MsgStream : public Pelion::ObjectImpl {
   public:
      MsgStream(const std::string& text, MsgConnection* connection)
          : stream(text), connection(connection) {}

      std::istringstream stream;
      const Pelion::Ref<MsgConnection> connection;
   };

   // A Kessa datastore's record of one protected VM: the value of the VM's metadata entry.
   class KessaVmProtectionRec : public Pelion::ObjectImpl {
   public:
      // Blank-separated: the format version, the fault-domain id (one word), the version, then
      // per value its set flag ("1" or "0") and, when set, the value.
      std::string ToString() const;
      // False, the record unchanged, when an item is missing.
      bool FromString(const std::string& text);

      int64_t formatVersion = 1;
      std::string faultDomainId;
      int64_t version = 0;
      Pelion::Optional<int64_t> memReservation;
      Pelion::Optional<int64_t> cpuReservation;
      Pelion::Optional<int64_t> staticMemOverhead;
      Pelion::Optional<int64_t> GlintCacheReservation;
   };

   // One power-on list as read.
   struct PowerOnList {
      bool isolated = false;
      uint64_t version = 0;
      uint64_t modTime = 0;
      std::unordered_set<std::string> vms;
   };

   // The management server's protect list for the datastore: configuration path to protect
   // (true) or unprotect (false).
   class BRLProtectList : public Pelion::ObjectImpl {
   public:
      BRLProtectList(int64_t version, bool fullUpdate);

      int64_t version;
      // The list is complete rather than a set of changes.
      bool fullUpdate;
      std::unordered_map<std::string, bool> vms;
   };

   // The outcome of one change of a local batch, published once the batch is on disk.
   struct ProtectionCompletion {
      Pelion::Ref<VmProtectionChange> change;
      // Null for an unprotect.
      Pelion::Ref<VmProtectionState> state;
      // kNoSlot when nothing was written.
      uint32_t slot;
      bool changed;
   };
   static constexpr uint32_t kNoSlot = 0xFFFFFFFF;

   // A requested creation of a VM's power-off file.
   class CreatePowerOffFileOp : public Pelion::ObjectImpl {
   public:
      // (VM path, result): 0 created, 2 failed, 3 timed out.
      using Callback = Pelion::Functor<void, const std::string&, int>;

      CreatePowerOffFileOp(const std::string& vmPath, const Callback& callback);
      // Calls the callback with the result unless it was called before.
      void Finish(int result);

      const std::string vmPath;
      uint64_t startTime = 0;
      bool inProgress = false;
      std::atomic<bool> completed{false};
      const Callback callback;
   };

   using PathSet = std::set<std::string>;
   using LockState = ClusterManager::LockState;
   // (datastore path, state) of a lock query.
   using LockCheckCompletion = Pelion::Functor<void, const std::string&, LockState>;

   // Datastore types.
   static constexpr uint32_t kTypeNfs = 1;
   static constexpr uint32_t kTypePlyx = 2;
   static constexpr uint32_t kTypeOrfs = 3;
   static constexpr uint32_t kTypeKessa = 4;

   // Acquisition results, also the status of the acquire reply.
   static constexpr uint32_t kAcquired = 0;
   static constexpr uint32_t kAcquireNoDirectory = 1;
   static constexpr uint32_t kAcquireNotSlave = 2;
   static constexpr uint32_t kAcquireBusy = 3;
   static constexpr uint32_t kAcquireCreateFailed = 4;
   static constexpr uint32_t kAcquireOpenFailed = 5;
   static constexpr uint32_t kAcquireReadFailed = 6;
   static constexpr uint32_t kAcquireReleased = 7;
   static constexpr uint32_t kAcquireNothingToProtect = 8;

   ClusterDatastore(ClusterDatastoreOwner& owner, const std::string& path, uint32_t type,
                    const std::string& headPartitionPath);

   const std::string& GetPath() const { return path; }
   uint32_t GetType() const { return type; }
   const std::string& GetHeadPartitionPath() const { return headPartitionPath; }
   // Non-null exactly while this agent holds the datastore's lock.
   Pelion::Ref<ProtectedListInfo> GetProtectedListInfo();
   void SetProtectedListInfo(ProtectedListInfo* image);
   // Give the datastore up when the I/O in progress ends.
   bool IsReleasePending();

   // The protected-list file. Each returns 0 or an errno value.

   // An empty list (header only) made under the name with "_" appended and renamed into
   // place; on any failure the temporary file is removed.
   int CreateProtectedListFile(const std::string& filePath);
   int WriteProtectedListHeader(ClusterFileIO::File& file, int64_t listVersion, uint32_t slotCount);
   // Writes the image's header when the version differs from the one on disk, or when the
   // slot table has grown past the slot count on disk (else the next read would drop the new
   // slots). A failure sets releasePending.
   int UpdateOnDiskVersion(int64_t listVersion);
   int WriteProtectedListBlock(ClusterFileIO::File& file, uint32_t slot, const uint8_t* block,
                               uint32_t length);
   // Writes the slot of the image's file as a valid record; the path is at most 512 bytes.
   int WriteProtect(const std::string& cfgPath, const VmProtectionState& state, uint32_t slot);
   int ClearProtectedListSlot(ClusterFileIO::File& file, uint32_t slot);
   // Fills the image from its file, just opened. result: 0 read, 1 invalid contents, 2
   // unsupported format version, 3 not read (I/O error, set in `error`, or short file). Bad
   // slots are freed in the file on the way.
   void ReadProtectedListFile(ProtectedListInfo& image, int& result, int& error);
   // Forgets the cached agent directory, so that the next access looks it up again.
   void ResetKelPath();

   // The cluster manager's bookkeeping of the record.

   // The datastore-report generation of the record's last report.
   void SetReportGeneration(uint64_t generation);
   uint64_t GetReportGeneration();
   // A new record of a datastore only slaves mount: the first acquisition waits its turn.
   void MarkAddedRemotely();
   bool IsMountedLocally();
   // Whether this host reaches the datastore.
   bool IsAccessibleLocally();
   // The record leaves the cluster manager: its heartbeat checks, pending protection changes
   // and lock go.
   void PrepareForRemoval();

   // Mount hosts and the choice of the host doing the I/O.

   // Replaces any entry of the slave's host id.
   void AddMountHost(ClusterSlave* slave, bool isAccessible);
   void SetMountedLocally(bool mounted, bool isAccessible);
   // True when the slave was a mount host; releases a lock held through it.
   bool RemoveMountHost(ClusterSlave& slave);
   // This host stopped being master: only the local entry stays, cleared; the lock goes.
   void ResetMountHosts();
   // Lock held: every lookup is part of a decision taken under it.
   bool GetMountHost(const std::string& hostId, Pelion::Ref<RemoteMountHost>& out);
   size_t GetMountHostCount();
   // An empty host id means this host. Going accessible posts a compatibility-list change.
   void ChangeAccessibility(const std::string& hostId, bool isAccessible);
   // The agent directory, checked and, with `create`, made; 0 or an errno.
   int GetAndVerifyKELPath(bool create, std::string& directory);

   // Heartbeat checks of slaves. Keys are host ids, or MAC texts on ORFS.
   using HeartbeatValues = std::map<std::string, uint64_t>;

   // Registers the slave; the number of checked slaves (0 on Kessa, which has no files).
   size_t StartHBDatastoreChecking(ClusterSlave& slave);
   // The number of checked slaves left.
   size_t StopHBDatastoreChecking(ClusterSlave& slave);
   void StopAllHeartbeatChecks();
   // The main loop's step: a check pass at most every check interval.
   void CheckSlaveHeartbeats(uint64_t now);
   // Slave side of the read-heartbeat request, a work item: the stream is past the path and
   // the I/O-error flag. The reply goes back on the request's connection.
   void ProcessReadHBMsg(const Pelion::Ref<MsgStream>& request);
   // Master side of the reply; the stream is past the path.
   void ProcessReadHBReply(MsgConnection* connection, uint32_t complete, uint32_t error,
                           std::istream& reply);
   // Protection changes through a slave. Master side of the reply (22); the stream is past
   // the path.
   void SlaveProtectedListWriteComplete(MsgConnection* connection, std::istream& reply);
   // Slave side of the batch (21), the stream past the path: false, logged, when it does not
   // come from the master this host holds the datastore for.
   bool BeginRemoteProtectionChange(MsgConnection* connection, const Pelion::Ref<MsgStream>& msg);
   // One power-on list. status: 0 read, 1 unchanged since `lastModTime`, 2 not read (with
   // the errno of a failure, 0 when missing or held by its writer).
   static void CheckPowerOnList(const std::string& directory, const std::string& hostId,
                                uint64_t lastModTime, PowerOnList& out, int& status, int& error);
   // The text of a power-on list; false, logged, when it is malformed.
   static bool ParsePowerOnList(const std::string& text, PowerOnList& out);

   // One change of a host-state notification, as a Kessa datastore follows it.
   struct HostStateChangeItem {
      std::string hostId;
      bool removed = false;
      Pelion::Optional<ClusterSlave::SlaveState> state;
      // The host's view of the Kessa VMs' accessibility changed.
      bool kessaAccessibilityChanged = false;
   };
   // Kessa records only: the host states that call for a rescan of the records. True.
   bool Handle(const std::vector<HostStateChangeItem>& changes);
   // Kessa: the records are to be read again at the next periodic step.
   bool IsRescanNeeded();

   // Protection of VMs. Takes the management server's list: on a locked datastore the
   // differences become pending changes; a full list then replaces the stored list, changes
   // are merged into it.
   void SetBRLProtectList(BRLProtectList* list);
   // Hands the stored list out and forgets it (the datastore is being removed).
   Pelion::Ref<BRLProtectList> TakeBRLProtectList();
   // The inventory reported changed settings of a protected VM.
   void ChangeProtectedVmState(const std::string& cfgPath, const TriState<int64_t>& memReservation,
                               const TriState<int64_t>& cpuReservation,
                               const Pelion::Optional<int64_t>& staticMemOverhead,
                               const Pelion::Optional<int64_t>& GlintCacheReservation);
   // A newly locked datastore's snapshot for the inventory: the VMs recorded as protected
   // and the pending protect and unprotect requests; from then on the outcomes are collected
   // for the periodic check. False, nothing filled, unless the datastore is locked.
   bool GetProtectedVms(std::vector<ProtectedVmRecord>& vms, PathSet& protect, PathSet& unprotect);
   // Slot for the VM: its own, else the lowest free one, else a new one at the end.
   static uint32_t AllocateSlot(const ProtectedListInfo& image, const std::string& cfgPath);

   // The lock. A held lock is the open protected list (or, through a slave, the image it
   // sent); a Kessa datastore counts as locked while reachable.

   // The master's periodic step: acquire, verify, release, time out; hands over the
   // protection changes the inventory is to learn.
   void CheckMasterDatastore(PathSet& protectedVms, PathSet& unprotectedVms,
                             PathSet& protectRequested, PathSet& unprotectRequested);
   // A non-master host's periodic step: verify the locks held for the master.
   void CheckLockTimers();
   // Slave side of the acquire message: 0 queued, 3 (the path in `outPath`) already locked or
   // being acquired.
   uint32_t StartAcquireForMaster(uint32_t instanceId, bool onlyIfProtectedList, bool retry,
                                  MsgConnection* connection, std::string& outPath);
   // Master side of the acquire reply; returns the result.
   uint32_t SlaveDatastoreAcquireComplete(MsgConnection* connection, uint32_t result,
                                          uint32_t error, const std::string& replyPath,
                                          ProtectedListInfo* image);
   // The image of an accepted successful acquire reply: no file, one slot per entry.
   static Pelion::Ref<ProtectedListInfo> MakeImageFromReply(const AcquireDatastoreReplyBody& reply);
   // Master side of the lost-lock message.
   void SlaveLostLock(MsgConnection* connection, uint32_t instanceId);
   // Either side of the released message.
   void RemotelyReleased(uint32_t instanceId);
   // Queues the check; the completion gets the path and the state.
   void CheckIfLocked(const LockCheckCompletion& completion);
   bool IsLocked();

   // The state dump under the cluster manager's "Datastores" heading; a brief one leaves out
   // the mount hosts, the list's slots and the values that are 0.
   void Dump(Pelion::Writer& writer, bool brief, const std::string& prefix);

   // Power-off files: ".AmbrineHA-poweroff" in a VM's directory, holding the fault-domain id.
   // Nothing of them is done on a Kessa datastore, whose callbacks get 2 (not done) at once.

   // Whether this host reaches the datastore.
   void SetAccessible(bool reachable);
   // Queues the creation; creations run one after another in request order, and one failure
   // fails every creation queued with it. A VM whose creation is pending is refused (logged).
   void CreatePowerOffFile(const std::string& vmPath, const CreatePowerOffFileOp::Callback& done);
   // 0 canceled (its callback is never called), 1 not found, 2 in progress (it goes on).
   int CancelPowerOffFileCreation(const std::string& vmPath);
   // The callback gets 0 when the file holds this cluster's id, 1 when there is no file or one
   // of another cluster, 2 when the check failed.
   void CheckIfPowerOffFileExists(const std::string& vmPath,
                                  const CreatePowerOffFileOp::Callback& done);
   // Queues the deletion while the datastore is accessible; a failed deletion drops those
   // queued behind it.
   void RemovePowerOffFile(const std::string& vmPath);
   // Times out a creation that has run longer than the owner's time-out, with every one queued
   // behind it (callbacks 3). Called by the record's periodic checks.
   void CheckPowerOffFileTimeout();
   // The VM directory's power-off file; -1 (logged) for a path without a directory.
   static int VmPathToPowerOffFilePath(const std::string& vmPath, std::string& filePath);

private:
   using PowerOffOps = std::list<Pelion::Ref<CreatePowerOffFileOp>>;

   // The dump's lines that the record's own state gives, under the lock.
   void DumpLocked(Pelion::Writer& writer, bool brief, const std::string& prefix,
                   const IOError::State& errors);

   ~ClusterDatastore() override;

   // Mount hosts; the lock held.
   bool SelectRemoteSlave(Pelion::Ref<RemoteMountHost>& out, bool forHeartbeatCheck);
   void RecordIOResult(int error, RemoteMountHost* host);
   // The host's part of RecordIOResult alone: steers the next choice, leaves the record's
   // error (and so its retry time) as it is.
   void RecordHostResult(int error, RemoteMountHost& host);
   bool IsRetryIo() const { return GetIOError() != 0; }
   void QueueIo(const char* name, void (ClusterDatastore::*work)());

   // Acquisition; Acquire, BeginAcquire and AcquireViaSlave with the lock held. The hold is
   // the acquisition's mark: work that finds it no longer held was given up at its deadline.
   void Acquire();
   // The mark and its deadline: the I/O time-out here, twice it through a slave (the slave's
   // own time-out, then as long again for its reply). No deadline on Kessa, whose reads
   // are host-agent calls that end by their own time-outs.
   Csi::UnderWay::Hold BeginAcquire(bool throughSlave);
   // The deadline's failure path, without the lock.
   void AcquireTimedOut();
   void QueueAcquireDatastore(bool retry, const Csi::UnderWay::Hold& hold);
   bool AcquireViaSlave(RemoteMountHost& host);
   void AcquireDatastore(const Csi::UnderWay::Hold& hold);
   // False when the caller is to try once more.
   bool AcquireTraditionalDatastore(bool secondTry, const Csi::UnderWay::Hold& hold);
   bool AcquireKessaDatastore();
   uint32_t SendProtectedListToMaster();
   void ReportLockResult(uint32_t result, uint32_t error);

   // Verification, I/O counting and release; the lock held except in the work items.
   void DoVerify();
   void DoVerifyTraditional();
   void DoVerifyKessa();
   void StartIO();
   void FinishIO();
   bool StartRemoteIO();
   void FinishRemoteIO();
   void AbortRemoteIO();
   // A protection batch (21) the slave did not answer (22) within its deadline: the batch
   // failed as an I/O error of that slave, and the datastore is released; without the lock.
   void RemoteProtectionTimedOut();
   void FinishVerifyIO(bool ok);
   void CheckIOTimeout();
   void ReleaseDatastoreLocked(bool notifyPeers);
   void SendDatastoreReleasedMsg(MsgConnection& connection);
   void DoCheckIfLocked(const LockCheckCompletion& completion);

   // Heartbeat checks; the lock held except in the work item and the deadline's path.
   // A reading's deadline is half the check interval: one that gives no answer is taken as
   // a failure of its host, and the reading is made again at once through another host (or
   // the same, when it is the only one), within the interval, before a host's state is
   // decided from a reading that never came.
   Csi::UnderWay::Hold BeginHeartbeatReading(Csi::UnderWay& mark, const std::string& hostId);
   void HeartbeatReadingTimedOut(const std::string& hostId);
   void DoCheckHeartbeats(const Csi::UnderWay::Hold& reading);
   HeartbeatValues KnownHeartbeatValues();
   std::vector<Pelion::Ref<HeartbeatSlave>> GetPowerOnListChecks(uint64_t now);
   int ReadHeartbeats(const std::string& directory, const HeartbeatValues& known,
                      HeartbeatValues& changed);
   static int GetHeartbeatTime(const std::string& directory, const std::string& hostId,
                               uint64_t& time);
   void UpdateSlaveHeartbeats(const HeartbeatValues& changed);
   size_t GetPoweredOnListForHBMsg(const std::string& directory, std::istream& request,
                                   std::ostream& reply, uint32_t& complete);
   bool ProcessUpdatedHeartbeats(std::istream& reply);
   bool ProcessUpdatedPowerOnLists(std::istream& reply);

   // Protection; the lock held unless noted.
   void UpdateBRLProtectList(BRLProtectList* list);
   void ReconcileBRLProtectList(const BRLProtectList& list);
   void CheckForUnprotectedVms(int64_t version, bool clear);
   void ReconcileProtectListOnAcquire();
   void QueueProtect(const std::string& cfgPath, int64_t version, uint32_t flags,
                     const TriState<int64_t>& memReservation,
                     const TriState<int64_t>& cpuReservation,
                     const Pelion::Optional<int64_t>& staticMemOverhead,
                     const Pelion::Optional<int64_t>& GlintCacheReservation);
   void QueueUnprotect(const std::string& cfgPath, int64_t version);
   // Without the lock: asks the inventory. True (outputs set) when its values differ.
   bool VerifyProtectedVmState(const std::string& cfgPath, const VmProtectionState& state,
                               Pelion::Optional<int64_t>& memReservation,
                               Pelion::Optional<int64_t>& cpuReservation,
                               Pelion::Optional<int64_t>& staticMemOverhead,
                               Pelion::Optional<int64_t>& GlintCacheReservation);
   void VerifyProtectedListState();
   // Without the lock: the batch writes.
   bool WriteProtectedListRemotely(const std::vector<Pelion::Ref<VmProtectionChange>>& changes);
   void ProcessProtectionChangeMsg(const Pelion::Ref<MsgStream>& msg);
   void WriteProtectedListLocally(const std::vector<Pelion::Ref<VmProtectionChange>>& changes);
   bool ProtectVm(const Pelion::Ref<VmProtectionChange>& change,
                  std::vector<ProtectionCompletion>& completions);
   bool UnprotectVm(const Pelion::Ref<VmProtectionChange>& change,
                    std::vector<ProtectionCompletion>& completions);
   bool StartProtect(const VmProtectionChange& change, Pelion::Ref<VmProtectionState>& state,
                     uint32_t& slot, bool& changed);
   void StartUnprotect(const VmProtectionChange& change, uint32_t& slot);
   void FinishProtect(const Pelion::Ref<VmProtectionChange>& change,
                      const Pelion::Ref<VmProtectionState>& state, uint32_t slot, bool changed);
   void FinishUnprotect(const Pelion::Ref<VmProtectionChange>& change, uint32_t slot);

   // Work items ending the I/O their poster started.
   void ProcessPendingProtectionChanges();
   // The pending changes written here, to Kessa or through the slave; true when the slave's
   // reply ends the I/O.
   bool WritePendingProtectionChanges();
   void RescanKessaWork();
   // Reads the datastore's Kessa records into the image; false when they could not be read.
   bool RescanKessa();
   // `dispatched` tells that the pending changes were processed, which ends the I/O.
   bool RescanKessa(bool& dispatched);

   // Kessa records, through the host agent's VM metadata store; no lock held across its calls.
   // Fills `image` from the entries: `error` 0, or 1 when they could not be read.
   void ReadProtectedListFromKessa(ProtectedListInfo& image, int& error);
   void WriteProtectedListToKessa(const std::vector<Pelion::Ref<VmProtectionChange>>& changes);
   // Removes the entries written by other fault domains.
   void CleanupKessaDomainEntries();
   // With the lock held.
   bool IsKessaMetadataInaccessible(const std::string& cfgPath);

   // Under the lock: one power-off work item at a time per datastore.
   void SchedulePowerOffWork();
   void ProcessPowerOffWork();
   void CreatePowerOffFiles();
   // The file of the op made and written; or an errno (-1 without a directory).
   int WritePowerOffFile(const CreatePowerOffFileOp& op);
   void RemovePowerOffFiles();
   bool RemovePowerOffFileWork(const std::string& vmPath);
   void CheckIfPowerOffFileExistsWork(const std::string& vmPath,
                                      const CreatePowerOffFileOp::Callback& done);
   // A Kessa datastore does nothing of a request, and says so once, from a work item.
   void ReportNotDone(const std::string& vmPath, const CreatePowerOffFileOp::Callback& done);

   ClusterDatastoreOwner& owner;
   const Pelion::Ref<QorMutex> datastoreLock;
   const std::string headPartitionPath;
   const uint32_t type;
   const std::string path;
   std::string kelPath;
   Pelion::Ref<ClusterSlave> _slave;
   Pelion::Ref<MsgConnection> masterConnection;
   std::unordered_map<std::string, Pelion::Ref<RemoteMountHost>> mountHosts;
   bool mountedLocally = false;
   bool accessible = false;
   Pelion::Ref<ProtectedListInfo> _protectedListInfo;
   std::unordered_map<std::string, Pelion::Ref<VmProtectionChange>> protectUpdateMap;
   std::string _ioFailSlave;
   std::string _ioSuccessSlave;
   uint64_t lastAcquireTryTime = 0;
   uint64_t nextVerifyTime = 0;
   bool idleReleased = false;
   bool onlyIfProtectedList = false;
   // An acquisition here, for the master, or through `_slave` (message 19 out).
   Csi::UnderWay acquiring;
   // Through a slave the mark is held here until its reply, a release or the deadline.
   Csi::UnderWay::Hold remoteAcquire;
   // The protection batch sent to `_slave` (message 21) until its reply, a release or the
   // deadline: as an acquisition's through a slave, twice the I/O time-out (the slave's
   // write, then its reply). The hold stays here; the reply ends the mark.
   Csi::UnderWay remoteProtection;
   Csi::UnderWay::Hold remoteProtectionHold;
   bool releasePending = false;
   bool resetOnRelease = false;
   Pelion::Ref<BRLProtectList> brlProtectList;
   uint32_t acquireInstanceId = 0;
   PowerOffOps _createPowerOffFileList;
   std::unordered_map<std::string, Pelion::Ref<CreatePowerOffFileOp>> pendingPowerOffCreates;
   // The power-off work item, from its queueing until it finds nothing left. No deadline: the
   // creations it runs time out by their own (CheckPowerOffFileTimeout), and a second item
   // would only wait behind a hung one on the same I/O queue.
   Csi::UnderWay powerOffWorkQueued;
   std::list<std::string> powerOffFilesToRemove;
   bool noHostLogged = false;
   bool rescanNeeded = false;
   std::unordered_map<std::string, ClusterSlave::SlaveState> kessaHostStates;
   // Kessa: brings the host-state notifications to Handle; not a field under the lock.
   Pelion::Ref<KessaHostStateListener> hostStateListener;
   // Kessa: VMs whose metadata write waits for a membership change, and the time before
   // which a timed-out write is not sent again.
   std::unordered_set<std::string> metadataRetryVms;
   uint64_t metadataRetryTime = 0;
   std::unordered_map<std::string, Pelion::Ref<HeartbeatSlave>> hbSlaves;
   std::unordered_map<std::string, Pelion::Ref<HeartbeatSlave>> hbSlavesByMac;
   uint64_t lastHbCheckTime = 0;
   // A reading on this host, held by its work item.
   Csi::UnderWay localHbCheck;
   uint64_t reportGeneration = 0;
};

} // namespace Csi::Cluster
