// What the Kessa protection records ask of the host agent's VM metadata store and of the
// inventory's datastores, and the process-wide holder through which the inventory registers
// its implementation.
#pragma once

#include "gen/tovan/vm/MetadataManager/VmMetadataInput.h"
#include "gen/tovan/vm/MetadataManager/VmMetadataResult.h"
#include "pelion/core/Ref.h"

#include <string>
#include <vector>

namespace Csi::Cluster {

// Thread safe; the metadata calls go to the host agent and may take long, so callers hold
// no lock across them.
class KessaMetadataAccess {
public:
   using Inputs = std::vector<Pelion::Ref<Tovan::Vm::MetadataManager::VmMetadataInput>>;
   using Results = std::vector<Pelion::Ref<Tovan::Vm::MetadataManager::VmMetadataResult>>;

   // The host agent's id of the inventory's datastore at `datastorePath`; false when the
   // inventory does not know it.
   virtual bool FindDatastore(const std::string& datastorePath, std::string& datastoreId) = 0;
   // The absolute path of a datastore path ("[name] relative"); empty when it names no known
   // datastore. Pelion::Exception when it is malformed.
   virtual std::string ResolveDsPath(const std::string& dsPath) = 0;
   // The cluster's entries on the datastore. Pelion::Exception when the host agent cannot be
   // reached or answers with a fault.
   virtual void RetrieveAllMetadata(const std::string& datastoreId, Results& out) = 0;
   // Writes the entries under the cluster's owner; one result per entry, each with its own
   // fault. Pelion::Exception as above.
   virtual void UpdateMetadata(const Inputs& inputs, Results& out) = 0;

protected:
   ~KessaMetadataAccess() = default;
};

// Null until the inventory registered; it must outlive its registration.
KessaMetadataAccess* GetKessaMetadataAccess();
// Returns the one registered before.
KessaMetadataAccess* SetKessaMetadataAccess(KessaMetadataAccess* access);

} // namespace Csi::Cluster
