// The cluster's record of one datastore: so far its protected-VM list file and the power-off
// files of its VMs.
#pragma once

#include "pelion/main/Functor.h"
#include "pelion/main/ObjectImpl.h"
#include "pelion/main/Optional.h"
#include "pelion/main/Ref.h"
#include "qor/common/QorMutex.h"
#include "qor/csi/kel/cluster/ClusterDatastoreOwner.h"
#include "qor/csi/kel/cluster/ClusterFileIO.h"
#include "qor/csi/kel/cluster/IOError.h"
#include "qor/csi/kel/cluster/ProtectedListFormat.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

namespace Csi::Cluster {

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
   };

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

   // Datastore types.
   static constexpr uint32_t kTypeKessa = 4;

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

   ~ClusterDatastore() override = default;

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
   Pelion::Ref<ProtectedListInfo> _protectedListInfo;
   bool releasePending = false;
   bool accessible = false;
   PowerOffOps _createPowerOffFileList;
   std::unordered_map<std::string, Pelion::Ref<CreatePowerOffFileOp>> pendingPowerOffCreates;
   bool powerOffWorkQueued = false;
   std::list<std::string> powerOffFilesToRemove;
};

} // namespace Csi::Cluster
