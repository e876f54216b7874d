// The Kessa records' way to the host agent's VM metadata store and to the inventory's
// datastores, registered with the cluster's side at the inventory's start.
#pragma once

#include "qor/csi/kel/cluster/KessaMetadataAccess.h"

namespace Csi::Inventory {

class InventoryKessaAccess final : public Csi::Cluster::KessaMetadataAccess {
public:
   // The datastore's local host-agent id, from the inventory's record of it.
   bool FindDatastore(const std::string& datastorePath, std::string& datastoreId) override;
   // Through the host-agent datastore monitor; "" before it exists.
   std::string ResolveDsPath(const std::string& dsPath) override;
   void RetrieveAllMetadata(const std::string& datastoreId, Results& out) override;
   void UpdateMetadata(const Inputs& inputs, Results& out) override;
};

// Registers the one access with the cluster's side; the inventory's start calls it.
void RegisterInventoryKessaAccess();

} // namespace Csi::Inventory
