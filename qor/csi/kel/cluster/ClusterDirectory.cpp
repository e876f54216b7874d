// The agent's directory on a datastore and the names of the files in it.
#include "qor/csi/kel/cluster/ClusterDirectory.h"

#include "pelion/core/Log.h"
#include "pelion/core/SystemError.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"

#include <cerrno>

namespace Csi::Cluster {

namespace {

std::string GetSharedDirPath(const std::string& datastorePath) {
   return datastorePath + "/.Ambrine-HA";
}

void LogFailure(const char* format, const std::string& path, int error) {
   Pelion::Service::Logger* logger = GetClusterLogger();
   if (logger->level >= Pelion::Service::kLogError) {
      Pelion::Service::Log(logger, Pelion::Service::kLogError, format, path,
                           Pelion::System::GetErrorText(error));
   }
}

int MakeDirectory(ClusterFileIO& fileIO, const std::string& path) {
   const int error = fileIO.Mkdir(path, 0700);
   if (error == 0 || error == EEXIST) {
      return 0;
   }
   LogFailure("mkdir(%1) failed with %2", path, error);
   return error;
}

// 0 when the directory is there or was made.
int MakeMissingDirectory(ClusterFileIO& fileIO, const std::string& path) {
   struct stat status;
   const int error = fileIO.Stat(path, status);
   if (error == ENOENT) {
      return MakeDirectory(fileIO, path);
   }
   if (error != 0) {
      LogFailure("stat(%1) failed with %2", path, error);
   }
   return error;
}

} // namespace

bool IsValidFileNamePart(const std::string& name) {
   return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
          name.find('\0') == std::string::npos;
}

std::string GetClusterDirPath(const std::string& datastorePath, const std::string& faultDomainId) {
   return GetSharedDirPath(datastorePath) + "/KEL-" + faultDomainId;
}

std::string GetHeartbeatFilePath(const std::string& directory, const std::string& hostId) {
   return IsValidFileNamePart(hostId) ? directory + "/" + hostId + "-hb" : std::string();
}

std::string GetPowerOnListFilePath(const std::string& directory, const std::string& hostId) {
   return IsValidFileNamePart(hostId) ? directory + "/" + hostId + "-poweron" : std::string();
}

int CreateClusterDirectory(ClusterFileIO& fileIO, const std::string& datastorePath,
                           const std::string& faultDomainId, bool create,
                           std::string& cachedDirectory) {
   if (!IsValidFileNamePart(faultDomainId)) {
      LogAt(Pelion::Service::kLogError, "CreateClusterDirectory(%1): invalid fault domain id '%2'",
            datastorePath, faultDomainId);
      return EINVAL;
   }
   const std::string directory = GetClusterDirPath(datastorePath, faultDomainId);
   if (directory == cachedDirectory) {
      return 0;
   }
   struct stat status;
   int error = fileIO.Stat(directory, status);
   if (error == ENOENT) {
      if (!create) {
         return ENOENT;
      }
      error = MakeMissingDirectory(fileIO, GetSharedDirPath(datastorePath));
      if (error == 0) {
         error = MakeDirectory(fileIO, directory);
      }
   } else if (error != 0) {
      LogFailure("stat(%1) failed with %2", directory, error);
   }
   if (error == 0) {
      cachedDirectory = directory;
   }
   return error;
}

} // namespace Csi::Cluster
