// The cluster manager's step that takes one slot read from a protected-list file.
#include "qor/csi/kel/cluster/AddProtectedListEntry.h"

#include "pelion/core/Log.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"
#include "qor/csi/kel/cluster/ProtectedValueText.h"

namespace Csi::Cluster {

// Enters one VM into a protected-list image: it logs the reservations, claims the path in the path
// map, then puts a new protection state into the slot table. The path is claimed first, so a
// duplicate returns before the table is touched.
void AddProtectedListEntry(ClusterDatastore::ProtectedListInfo& image, uint32_t slot,
                           const ProtectedListEntry& entry) {
   static const char* const kTag = "[ClusterManagerImpl::AddProtectedListEntry]";
   Pelion::Service::Logger* logger = GetClusterLogger();
   // Testing the level first saves building the value texts when verbose logging is off.
   if (logger->level >= Pelion::Service::kLogVerbose) {
      Pelion::Service::Log(logger, Pelion::Service::kLogVerbose,
                           "%1 Protected VM %2 in slot %3: mem=%4 cpu=%5 overhead=%6 "
                           "GlintCacheRes=%7",
                           kTag, entry.cfgPath, slot, ValueOrUnset(entry.memReservation),
                           ValueOrUnset(entry.cpuReservation),
                           ValueOrUnset(entry.staticMemOverhead),
                           ValueOrUnset(entry.GlintCacheReservation));
   }
   // emplace inserts only a new path: if a path is held for slot 3 and comes again for slot 7, the
   // map keeps 3 and slot 7 is not written.
   if (!image.pathMap.emplace(entry.cfgPath, slot).second) {
      if (logger->level >= Pelion::Service::kLogError) {
         Pelion::Service::Log(logger, Pelion::Service::kLogError,
                              "%1 Duplicate VM %2 in protected list file", kTag, entry.cfgPath);
      }
      return;
   }
   // The slot must already exist in the table, as at() throws for one outside it.
   image.slots.at(slot) = new ClusterDatastore::VmProtectionState(
       image.onDiskVersion, entry.memReservation, entry.cpuReservation, entry.staticMemOverhead,
       entry.GlintCacheReservation);
}

} // namespace Csi::Cluster
