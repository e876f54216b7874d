// The stale-file clean-up of heartbeat datastores: files left behind by hosts that are no
// longer in the cluster.
#include "qor/csi/kel/cluster/HBDatastore.h"

#include "ostra/Array.h"
#include "pelion/core/Log.h"
#include "pelion/core/SystemError.h"
#include "qor/csi/kel/cluster/ClusterDirectory.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"

#include <cerrno>
#include <map>
#include <vector>

namespace Csi::Cluster {

namespace {

using Pelion::Service::kLogError;
using Pelion::Service::kLogVerbose;
using Pelion::System::GetErrorText;

constexpr const char* kTag = "[CleanupDir]";
constexpr const char* kEndings[] = {"-hb", "-poweron"};

// The host id a file of the agent directory belongs to; empty for other names.
std::string HostIdOfFile(const std::string& name) {
   for (const std::string ending : kEndings) {
      if (name.size() > ending.size() &&
          name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
         return name.substr(0, name.size() - ending.size());
      }
   }
   return "";
}

} // namespace

void HBDatastore::CleanupStaleFiles(const Csi::HostList& list, const std::string& faultDomainId) {
   std::map<std::string, std::set<std::string>> hostsByDatastore;
   const Ostra::DataArray<Csi::HostInfo>* hosts = list.GetHost();
   for (uint32_t i = 0; hosts != nullptr && i < hosts->GetLength(); ++i) {
      const Csi::HostInfo* host = hosts->Get(i);
      if (host != nullptr) {
         for (const std::string& datastore : host->GetHeartbeatDatastore()->GetElements()) {
            hostsByDatastore[datastore].insert(host->GetHostId());
         }
      }
   }
   for (const auto& [datastore, hostIds] : hostsByDatastore) {
      CleanupDir(datastore, faultDomainId, hostIds);
   }
}

void HBDatastore::CleanupDir(const std::string& datastorePath, const std::string& faultDomainId,
                             const std::set<std::string>& hostIds) {
   ClusterFileIO& fileIO = *GetClusterFileIO();
   std::string directory;
   int error = CreateClusterDirectory(fileIO, datastorePath, faultDomainId, false, directory);
   if (error != 0) {
      LogAt(kLogVerbose, "%1 Access of %2 failed with error %3 - will retry later", kTag,
            datastorePath, GetErrorText(error));
      return;
   }
   LogAt(kLogVerbose, "%1 Opening %2", kTag, directory);
   std::vector<std::string> names;
   error = fileIO.ListDirectory(directory, names);
   if (error == ENOENT) {
      LogAt(kLogError, "%1 Directory %2 not accessible on localhost", kTag, directory);
      return;
   }
   if (error != 0) {
      LogAt(kLogError, "%1 Failed to open %2 with error %3", kTag, directory, GetErrorText(error));
      return;
   }
   std::set<std::string> staleHosts;
   for (const std::string& name : names) {
      const std::string hostId = HostIdOfFile(name);
      if (!hostId.empty() && hostIds.count(hostId) == 0 && staleHosts.insert(hostId).second) {
         LogAt(kLogVerbose, "%1 host %2 not in host list", kTag, hostId);
      }
   }
   for (const std::string& hostId : staleHosts) {
      const std::string heartbeatPath = GetHeartbeatFilePath(directory, hostId);
      if (heartbeatPath.empty()) {
         continue;
      }
      Pelion::Ref<ClusterFileIO::File> file;
      error = OpenOrCreateHeartbeatFile(heartbeatPath, file);
      if (error != 0) {
         LogAt(kLogVerbose, "%1 Open of %2 failed with error %3", kTag, heartbeatPath,
               GetErrorText(error));
         if (error == EBUSY) {
            // The host still holds its heartbeat file: it is alive.
            continue;
         }
         return;
      }
      error = RemoveHbFiles(file.Get(), heartbeatPath, GetPowerOnListFilePath(directory, hostId));
      if (error != 0 && error != ENOENT && error != EBUSY) {
         return;
      }
   }
}

} // namespace Csi::Cluster
