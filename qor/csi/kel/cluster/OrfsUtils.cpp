// The ORFS functions of the kernel's user library: loading, host UUID and MAC address, lock
// verification and the heartbeats of a volume's hosts.
#include "qor/csi/kel/cluster/OrfsUtils.h"

#include "pelion/core/Formatter.h"
#include "pelion/core/Log.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"

#include <cerrno>
#include <unistd.h>
#include <utility>

namespace Csi::Cluster {

namespace {

using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

// The functions looked up, in this order; all must be there. The first seven are the ORFS
// functions, the last two turn their statuses into texts and errnos.
constexpr const char* kFunctionNames[] = {
    "ObluserORFS_VerifyLock",          "ObluserORFS_GetHostUUID",
    "ObluserORFS_GetMacAddr",          "ObluserORFS_GetHostInfo",
    "ObluserORFS_ActiveHostIterBegin", "ObluserORFS_ActiveHostIterNext",
    "ObluserORFS_ActiveHostIterEnd",   "ObluserStatus_CodeToString",
    "ObluserStatus_CodeToErrno",
};
constexpr int kOrfsFunctionCount = 7;
constexpr const char* kReadTag = "[OrfsUtils::ReadOrfsHeartbeats]";

template <typename Function> Function As(void* symbol) {
   return reinterpret_cast<Function>(symbol);
}

std::mutex utilsHolderLock;
Pelion::Ref<OrfsUtils>& UtilsHolder() {
   static auto* holder = new Pelion::Ref<OrfsUtils>();
   return *holder;
}

} // namespace

OrfsUtils::OrfsUtils(OrfsAgentInfo& agent, OrfsLibraryLoader& loader)
    : agent(agent), loader(loader) {}

void OrfsUtils::KovdConnected() {
   static const char* const kTag = "[OrfsUtils::KovdConnected]";
   LogAt(kLogVerbose, "%1", kTag);
   std::lock_guard<std::mutex> hold(loadLock);
   if (IsLoaded()) {
      return;
   }
   std::string version;
   std::string build;
   if (!agent.GetProductInfo(version, build)) {
      LogAt(kLogError, "%1 Product is NULL", kTag);
      return;
   }
   LogAt(kLogVerbose, "%1 Version %2 Build %3", kTag, version, build);
   if (agent.InSimulator()) {
      LogAt(kLogInfo, "%1 Quelt simulator: No verify lock ioctl", kTag);
   } else {
      LogAt(kLogVerbose, "%1 Looking up %2 functions\n", kTag, kOrfsFunctionCount);
      std::string error;
      void* opened = loader.Open(kObluserLibraryPath, error);
      if (opened == nullptr) {
         LogAt(kLogError, "%1 Failed to open %2 with error %3", kTag, kObluserLibraryPath, error);
         return;
      }
      if (!LookUpFunctions(opened)) {
         return;
      }
      LogAt(kLogVerbose, "%1 looked up all functions successfully\n", kTag);
   }
   loaded.store(true, std::memory_order_release);
   OrfsHostUuid uuid;
   std::string mac;
   if (GetHostUUID(uuid) == 0 && GetMacAddrFromUUID(uuid, mac) == 0) {
      LogAt(kLogInfo, "%1 mac addr in UUID for localhost %2", kTag, mac);
   }
}

bool OrfsUtils::LookUpFunctions(void* opened) {
   void* found[std::size(kFunctionNames)] = {};
   for (size_t i = 0; i < std::size(kFunctionNames); ++i) {
      std::string error;
      found[i] = loader.Lookup(opened, kFunctionNames[i], error);
      if (found[i] == nullptr) {
         LogAt(kLogError, "%1 Failed to resolve symbol %2 with error %3",
               "[OrfsUtils::LookupSymbol]", kFunctionNames[i], error);
         loader.Close(opened);
         return false;
      }
   }
   library = opened;
   verifyLock = As<ObluserOrfsVerifyLock>(found[0]);
   getHostUUID = As<ObluserOrfsGetHostUUID>(found[1]);
   getMacAddr = As<ObluserOrfsGetMacAddr>(found[2]);
   getHostInfo = As<ObluserOrfsGetHostInfo>(found[3]);
   iterBegin = As<ObluserOrfsActiveHostIterBegin>(found[4]);
   iterNext = As<ObluserOrfsActiveHostIterNext>(found[5]);
   iterEnd = As<ObluserOrfsActiveHostIterEnd>(found[6]);
   codeToString = As<ObluserStatusCodeToString>(found[7]);
   codeToErrno = As<ObluserStatusCodeToErrno>(found[8]);
   return true;
}

int OrfsUtils::StatusToErrno(const char* tag, const char* function, ObluserStatus status) {
   char text[kObluserStatusTextSize] = {};
   codeToString(status, text, sizeof text);
   text[sizeof text - 1] = '\0';
   LogAt(kLogWarning, "%1 %2 returned error %3", tag, function, text);
   const int error = codeToErrno(status);
   return error != 0 ? error : ENOENT;
}

int OrfsUtils::GetHostUUID(OrfsHostUuid& uuid) {
   if (!IsLoaded() || getHostUUID == nullptr) {
      return ENOENT;
   }
   const ObluserStatus status = getHostUUID(uuid.bytes.data());
   return status == 0
              ? 0
              : StatusToErrno("[OrfsUtils::GetHostUUID]", "ObluserORFS_GetHostUUID", status);
}

int OrfsUtils::GetMacAddrFromUUID(const OrfsHostUuid& uuid, std::string& mac) {
   if (!IsLoaded()) {
      return ENOENT;
   }
   if (getMacAddr == nullptr) {
      mac = uuid.MacText();
      return 0;
   }
   uint8_t address[kOrfsMacAddressSize] = {};
   const ObluserStatus status = getMacAddr(uuid.bytes.data(), address);
   if (status != 0) {
      return StatusToErrno("[OrfsUtils::GetMacAddrFromUUID]", "ObluserORFS_GetMacAddr", status);
   }
   mac = FormatMacAddress(address);
   return 0;
}

int OrfsUtils::VerifyFileLock(ClusterFileIO::File& file, int64_t& delayMs) {
   delayMs = -1;
   if (!IsLoaded()) {
      return ENOENT;
   }
   if (verifyLock == nullptr) {
      return 0;
   }
   int64_t libraryDelay = -1;
   if (verifyLock(file.GetDescriptor(), kObluserVerifyLockMode, &libraryDelay) == 0) {
      delayMs = libraryDelay;
      return 0;
   }
   ClusterFileIO& fileIO = *GetClusterFileIO();
   uint8_t byte = 0;
   size_t got = 0;
   int error = fileIO.Seek(file, 0, SEEK_SET);
   if (error == 0) {
      error = fileIO.Read(file, &byte, 1, got);
   }
   // An empty file (a heartbeat file after its truncating open) has no byte to write back.
   if (error == 0 && got == 1) {
      error = fileIO.Seek(file, 0, SEEK_SET);
      if (error == 0) {
         error = fileIO.Write(file, &byte, 1);
      }
   }
   if (error == 0) {
      error = fileIO.Fsync(file);
   }
   if (error != 0) {
      LogAt(kLogWarning, "%1 VerifyFileLock returned error %2", "[OrfsUtils::VerifyFileLock]",
            error);
   }
   return error;
}

int OrfsUtils::WalkActiveHosts(const std::string& volumePath,
                               std::vector<OrfsHeartbeatSlot>& slots) {
   void* iterator = nullptr;
   ObluserStatus status = iterBegin(volumePath.c_str(), &iterator);
   if (status != 0) {
      return StatusToErrno(kReadTag, "ObluserORFS_ActiveHostIterBegin", status);
   }
   int error = 0;
   for (;;) {
      const uint8_t* slot = nullptr;
      status = iterNext(iterator, &slot);
      if (status != 0) {
         if (codeToErrno(status) != ENOENT) {
            error = StatusToErrno(kReadTag, "ObluserORFS_ActiveHostIterNext", status);
         }
         break;
      }
      if (slot != nullptr) {
         slots.push_back(DecodeOrfsHeartbeatSlot(slot));
      }
   }
   iterEnd(iterator);
   return error;
}

int OrfsUtils::ReadOrfsHeartbeats(const std::string& volumePath,
                                  const std::string& headPartitionPath,
                                  const HeartbeatCounters& knownHosts, HeartbeatCounters& changes) {
   if (!IsLoaded()) {
      return ENOENT;
   }
   std::vector<OrfsHeartbeatSlot> slots;
   if (iterBegin != nullptr) {
      const int error = WalkActiveHosts(volumePath, slots);
      if (error != 0) {
         return error;
      }
   } else {
      int error = 0;
      if (!ReadHeartbeatRegion(*GetClusterFileIO(), headPartitionPath, slots, error)) {
         return error;
      }
   }
   std::map<std::string, std::pair<OrfsHostUuid, uint64_t>> newest;
   for (const OrfsHeartbeatSlot& slot : slots) {
      std::string mac;
      if (GetMacAddrFromUUID(slot.owner, mac) != 0 || knownHosts.count(mac) == 0) {
         continue;
      }
      const auto held = newest.find(mac);
      if (held != newest.end()) {
         const uint32_t heldTime = held->second.first.TimestampFirst();
         const uint32_t slotTime = slot.owner.TimestampFirst();
         if (heldTime > slotTime || (heldTime == slotTime && held->second.second >= slot.counter)) {
            continue;
         }
      }
      newest[mac] = {slot.owner, slot.counter};
   }
   for (const auto& [mac, seen] : newest) {
      if (knownHosts.at(mac) != seen.second) {
         changes[mac] = seen.second;
      }
   }
   return 0;
}

void OrfsUtils::WriteHostUuid(const OrfsHostUuid& uuid, Pelion::Writer& stream,
                              const std::string& prefix) {
   Pelion::Format(stream, "%1HostUUID: timestamp %2.%3 rand %4 mac %5\n", prefix,
                  uuid.TimestampFirst(), uuid.TimestampSecond(), uuid.Random(), uuid.MacText());
}

Pelion::Ref<OrfsUtils> GetOrfsUtils() {
   std::lock_guard<std::mutex> hold(utilsHolderLock);
   return UtilsHolder();
}

void SetOrfsUtils(OrfsUtils* utils) {
   Pelion::Ref<OrfsUtils> replaced;
   std::lock_guard<std::mutex> hold(utilsHolderLock);
   replaced = UtilsHolder();
   UtilsHolder() = utils;
}

} // namespace Csi::Cluster
