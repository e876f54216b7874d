// The management-server event that a datastore's access failure has cleared, naming the VMs of
// this host that use it.
#pragma once

#include <set>
#include <string>

namespace Csi::Policies::Utilities {

// The local host's VMs, FT secondaries left out, that use one of `datastoreIds` (host-agent
// ids, the keys of a VM's datastores in use).
void GetHealthyVmsOnDatastores(const std::set<std::string>& datastoreIds,
                               std::set<std::string>& out);
// Posts "com.zembla.brl.HA.VmcpStorageFailureCleared" for the datastore through the event
// manager; dropped while there is none.
void SendDatastoreFailureClearedEventToBRL(const std::string& datastoreId,
                                           const std::string& datastorePath);

} // namespace Csi::Policies::Utilities
