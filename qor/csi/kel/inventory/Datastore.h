// The inventory's record of one datastore, kept under its path.
#pragma once

#include "pelion/core/Optional.h"
#include "qor/csi/kel/inventory/InventoryObjBase.h"
#include "qor/csi/notifications/kelNotification/DatastoreKinds.h"

#include <string>
#include <unordered_set>

namespace Csi::Inventory {

// Written only under the inventory lock; readers get copies.
class Datastore : public InventoryObjBase {
public:
   Datastore() = default;
   Datastore(const Datastore& other) = default;

   const std::string& GetKey() const override { return path; }
   void SetKey(const std::string& key) override { path = key; }

   // The URL as the host agent reports it (the mount path on the host).
   std::string path;
   // The host agent's id of the datastore on the host that last added it.
   std::string kovdMoId;
   // A host reported that it holds the datastore's lock.
   bool locked = false;
   std::unordered_set<std::string> mountHosts;
   int32_t type = Unsupported;
   Pelion::Optional<std::string> headPartitionPath;
   std::unordered_set<std::string> accessibleHosts;
   // The local host's add was passed on to listeners, so its remove may be too.
   bool localAddNotified = false;
   Pelion::Optional<std::string> inaccessibleReason;

protected:
   ~Datastore() override = default;
};

} // namespace Csi::Inventory
