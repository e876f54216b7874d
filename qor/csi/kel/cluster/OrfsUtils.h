// Host UUID, MAC address, lock verification and the hosts alive on a volume, through the ORFS
// functions of the hypervisor kernel's user library, loaded at run time.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"
#include "qor/csi/kel/cluster/ClusterFileIO.h"
#include "qor/csi/kel/cluster/ObluserOrfsApi.h"
#include "qor/csi/kel/cluster/OrfsHeartbeatRegion.h"
#include "qor/csi/kel/cluster/OrfsHostUuid.h"
#include "qor/csi/kel/cluster/OrfsLibraryLoader.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Csi::Cluster {

// What the utilities ask of the agent around them. Implementations are thread safe.
class OrfsAgentInfo {
public:
   // The process runs in the hypervisor simulator, which has no library to load.
   virtual bool InSimulator() = 0;
   // The local host agent's product version and build; false while it has none.
   virtual bool GetProductInfo(std::string& version, std::string& build) = 0;

protected:
   ~OrfsAgentInfo() = default;
};

// Until KovdConnected has loaded the library (or found the simulator) every operation answers
// ENOENT; loaded, it stays loaded. Operations return 0 or an errno and may run on any thread;
// library failures are logged with the library's own text. Datastore files are read through
// the process's file layer (GetClusterFileIO).
class OrfsUtils : public Pelion::ObjectImpl {
public:
   // MAC address text to heartbeat counter.
   using HeartbeatCounters = std::map<std::string, uint64_t>;

   // Both must outlive the utilities.
   explicit OrfsUtils(OrfsAgentInfo& agent, OrfsLibraryLoader& loader = GetSystemLibraryLoader());

   // Loads the library, unless loaded; a failure is logged and tried again at the next
   // connection to the host agent. In the simulator nothing is loaded and the operations work
   // without the library.
   void KovdConnected();
   bool IsLoaded() const { return loaded.load(std::memory_order_acquire); }

   int GetHostUUID(OrfsHostUuid& uuid);
   // Without the library's function (the simulator), the MAC of the UUID's own bytes.
   int GetMacAddrFromUUID(const OrfsHostUuid& uuid, std::string& mac);
   // 0 while this host still holds the open file's on-disk lock, with the library's delay in
   // milliseconds until the next check is due (-1: none). When the library does not confirm
   // the lock, the file itself is checked by I/O: a byte read from the start is written back
   // (an empty file is left empty) and synced.
   int VerifyFileLock(ClusterFileIO::File& file, int64_t& delayMs);
   // The known hosts (by MAC) whose heartbeat counter on the volume differs from the one
   // known, with the new counter, into `changes`. A host seen in several live slots counts
   // with its newest UUID (greater first timestamp word), then its greater counter. Without
   // the library's host iteration (the simulator) the head partition is read directly. On an
   // error nothing is reported.
   int ReadOrfsHeartbeats(const std::string& volumePath, const std::string& headPartitionPath,
                          const HeartbeatCounters& knownHosts, HeartbeatCounters& changes);

   // The UUID's line of a state dump.
   static void WriteHostUuid(const OrfsHostUuid& uuid, Pelion::Writer& stream,
                             const std::string& prefix);

private:
   ~OrfsUtils() override = default;

   // False, with the library closed again, when a function is missing.
   bool LookUpFunctions(void* library);
   // Logs the status's text and gives its errno, ENOENT when it has none.
   int StatusToErrno(const char* tag, const char* function, ObluserStatus status);
   // The slots of the library's walk over the volume's live hosts; a failure of the walk is
   // the result.
   int WalkActiveHosts(const std::string& volumePath, std::vector<OrfsHeartbeatSlot>& slots);

   OrfsAgentInfo& agent;
   OrfsLibraryLoader& loader;
   std::mutex loadLock;
   // Set once every pointer is in place, never cleared; the pointers are read after it.
   std::atomic<bool> loaded{false};
   void* library = nullptr;
   ObluserOrfsVerifyLock verifyLock = nullptr;
   ObluserOrfsGetHostUUID getHostUUID = nullptr;
   ObluserOrfsGetMacAddr getMacAddr = nullptr;
   ObluserOrfsGetHostInfo getHostInfo = nullptr;
   ObluserOrfsActiveHostIterBegin iterBegin = nullptr;
   ObluserOrfsActiveHostIterNext iterNext = nullptr;
   ObluserOrfsActiveHostIterEnd iterEnd = nullptr;
   ObluserStatusCodeToString codeToString = nullptr;
   ObluserStatusCodeToErrno codeToErrno = nullptr;
};

// The process's utilities, made by the cluster manager's initialisation (or a test), which
// replaces any earlier one; null until then. Thread safe.
Pelion::Ref<OrfsUtils> GetOrfsUtils();
void SetOrfsUtils(OrfsUtils* utils);

} // namespace Csi::Cluster
