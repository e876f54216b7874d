// The agent's directory on a datastore and the names of the files in it.
#pragma once

#include "qor/csi/kel/cluster/ClusterFileIO.h"

#include <string>

namespace Csi::Cluster {

// The master's protected-VM list in the agent's directory.
constexpr const char* kProtectedListFileName = "protectedlist";

// Fault-domain and host ids come from the host list: one that is empty, ".", "..", or holds
// "/" or a NUL would name another place than a file of the agent directory.
bool IsValidFileNamePart(const std::string& name);

// "<datastore>/.Ambrine-HA/KEL-<fault-domain id>"; its parent is shared by every cluster
// that uses the datastore.
std::string GetClusterDirPath(const std::string& datastorePath, const std::string& faultDomainId);
// "<directory>/<host id>-hb" and "<directory>/<host id>-poweron"; "" for an invalid host id,
// which callers skip.
std::string GetHeartbeatFilePath(const std::string& directory, const std::string& hostId);
std::string GetPowerOnListFilePath(const std::string& directory, const std::string& hostId);

// 0 at once when the directory is the cached one. Otherwise checks it and, when it is
// missing, answers ENOENT, or with `create` makes it and its parent (both 0700; EEXIST counts
// as made). Only a directory found or made is cached, so a failed attempt is tried again.
// Failures of stat and mkdir are logged and returned; an invalid fault-domain id is EINVAL.
int CreateClusterDirectory(ClusterFileIO& fileIO, const std::string& datastorePath,
                           const std::string& faultDomainId, bool create,
                           std::string& cachedDirectory);

} // namespace Csi::Cluster
