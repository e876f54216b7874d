// One datastore event (mounted, unmounted, locked, disabled, accessibility changed ...) on its
// way from where it was seen to the inventory and its listeners.
#pragma once

#include "pelion/core/Optional.h"
#include "qor/csi/notifications/kelNotification/Changes.h"
#include "qor/csi/notifications/kelNotification/DatastoreKinds.h"
#include "qor/csi/notifications/kelNotification/TriState.h"

#include <string>

namespace Csi::Notifications {

class DsStateChange : public Change {
public:
   // The empty record a state-update reader fills.
   DsStateChange() = default;
   // An Updated record with everything else unset.
   explicit DsStateChange(std::string path) : path(std::move(path)) {}
   DsStateChange(std::string path, int32_t changeType, const Pelion::Optional<int32_t>& dsType,
                 const Pelion::Optional<std::string>& headPartitionPath)
       : path(std::move(path)), headPartitionPath(headPartitionPath), dsType(dsType),
         changeType(changeType) {}

   // An empty record read from a message body; false when the body does not read.
   static bool FromString(const std::string& text, Pelion::Ref<DsStateChange>& out);

   void Serialize(std::string& out) const override;
   bool Deserialize(const std::string& text) override;
   uint32_t GetMessageType() const override { return 10; }
   bool SaveToInventory() override;

   // The inventory's key.
   std::string path;
   Pelion::Optional<std::string> headPartitionPath;
   // A Csi::Inventory::DatastoreType.
   Pelion::Optional<int32_t> dsType;
   // A DsChangeType; a message may carry any number.
   int32_t changeType = Updated;
   Pelion::Optional<std::string> kovdMoId;
   // The reporting host; empty when the change was made on this host.
   std::string host;
   TriStateFlag accessible = kFlagUnset;
   TriState<std::string> inaccessibleReason;

protected:
   ~DsStateChange() override = default;
};

} // namespace Csi::Notifications
