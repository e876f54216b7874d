// The local host agent's datastores: turns their property updates into change records for the
// inventory, keeps their names, URLs and ids, decides which the agent supports, and resolves
// datastore-relative paths for the rest of the agent.
#pragma once

#include "gen/tovan/Datastore/HostMount.h"
#include "gen/tovan/Datastore/Summary.h"
#include "pelion/core/Writer.h"
#include "qor/common/QorMutex.h"
#include "qor/csi/kel/hal/HalMonitor.h"
#include "qor/csi/notifications/kelNotification/DsStateChange.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Csi {

// A datastore URL as the agent keys it: without trailing "/", so that the URL the host agent
// reports and the root of a VM's path name the same datastore.
std::string DatastoreUrlKey(std::string url);

class HalDsMonitor : public Singleton<HalDsMonitor>, public HalMonitor {
public:
   // What the supported-type rule reads of the host agent's information of one datastore.
   struct DatastoreInfo {
      enum Kind { kOther, kNas, kVirtualVolume, kClusterFileSystem };
      Kind kind = kOther;
      std::string url;
      // For a cluster-file-system datastore: whether it has a volume, and its first extent.
      bool hasVolume = false;
      bool hasExtent = false;
      std::string extentDiskName;
      int32_t extentPartition = 0;
   };
   // The host agent's answers about one datastore; each false when the call failed.
   class DatastoreReader {
   public:
      virtual ~DatastoreReader() = default;
      virtual bool GetDatastoreInfo(const std::string& id, DatastoreInfo& out) = 0;
      virtual bool GetSummary(const std::string& id,
                              Pelion::Ref<Tovan::Datastore::Summary>& out) = 0;
      // The local host's mount of the datastore.
      virtual bool GetHostMount(const std::string& id,
                                Pelion::Ref<Tovan::Datastore::HostMount>& out) = 0;
   };
   using Changes = std::vector<Pelion::Ref<Csi::Notifications::DsStateChange>>;
   // Takes each batch's records to the inventory's update queue.
   using Poster = std::function<void(const Changes&)>;

   class IsSupportedInfo : public Pelion::ObjectImpl {
   public:
      bool supported = false;
      int32_t type = Csi::Inventory::Unsupported;
      std::string headPartition;
   };

   // `reader` must outlive the monitor. `simulatedHost`: every datastore that is not a
   // virtual-volume one counts as NAS.
   HalDsMonitor(DatastoreReader* reader, Poster poster, bool simulatedHost);

   // Throws Pelion::TypeMismatchException for a value of the wrong type; the records made so
   // far in that batch are then not posted, and the datastores it added or removed are taken
   // back, so that the next update reports them again.
   void Notify(ObjectUpdates updates) override;
   // "[name] rest" to the datastore's URL, "/" and the rest after the one blank that follows
   // "]"; an unknown name gives "" (and an alert when asked for). Ostra::Fault::InvalidArgument
   // for a path without the brackets.
   std::string ResolveDsPath(const std::string& dsPath, bool alertIfMissing);
   // (name, URL) pairs, in order.
   void UpdateDatastoreUrls(const std::vector<std::pair<std::string, std::string>>& pairs);
   void Clear();
   void Dump(Pelion::Writer& writer);

protected:
   ~HalDsMonitor() override = default;

private:
   using Record = Pelion::Ref<Csi::Notifications::DsStateChange>;

   // The map edits of a batch, undone when its records are not posted.
   using Undo = std::vector<std::function<void()>>;
   Record Addition(const std::string& id, Undo& undo);
   Record Removal(const std::string& id, Undo& undo);
   // False: not supported.
   bool IsSupported(const DatastoreInfo& info, const Tovan::Datastore::Summary& summary,
                    int32_t& type, std::string& headPartition);
   Record& RecordFor(std::map<std::string, Record>& batch, const std::string& id,
                     const std::string& url);
   void Rename(const std::string& url, const std::string& name);

   DatastoreReader* const reader;
   const Poster poster;
   const bool simulatedHost;
   // Guards the four maps; never held across a call to another component.
   const Pelion::Ref<QorMutex> lock;
   std::unordered_map<std::string, Pelion::Ref<IsSupportedInfo>> supportCache;
   std::unordered_map<std::string, std::string> dsNameToPath;
   std::unordered_map<std::string, std::string> dsPathToName;
   std::unordered_map<std::string, std::string> moIdToPath;
};

} // namespace Csi
