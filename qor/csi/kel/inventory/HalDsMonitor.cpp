// The datastore monitor's batches: additions, removals, renames and property changes.
#include "qor/csi/kel/inventory/HalDsMonitor.h"

#include "gen/nalva/query/PropertyCollector/Change.h"
#include "gen/nalva/query/PropertyCollector/ObjectUpdate/Kind.h"
#include "gen/tovan/host/MountInfo.h"
#include "ostra/CheckedCast.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/ScopeExitGuard.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

namespace Csi {
namespace {

using Csi::Inventory::InvtLog;
using Csi::Notifications::DsStateChange;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;
using UpdateKind = Ostra::Core::PropertyCollector::ObjectUpdate::Kind;

// The first mount's reason; null when it gives none.
Csi::TriState<std::string> ReasonOf(const Tovan::Datastore::HostMount* mount) {
   if (mount == nullptr || mount->GetMountInfo() == nullptr) {
      return Csi::TriState<std::string>::Null();
   }
   return Csi::OptionalToTriState(mount->GetMountInfo()->GetInaccessibleReason());
}

} // namespace

HalDsMonitor::HalDsMonitor(DatastoreReader* reader, Poster poster, bool simulatedHost)
    : reader(reader), poster(std::move(poster)), simulatedHost(simulatedHost),
      lock(new QorMutex("HalDsMonitor", 5, false)) {}

HalDsMonitor::Record& HalDsMonitor::RecordFor(std::map<std::string, Record>& batch,
                                              const std::string& id, const std::string& url) {
   Record& record = batch[id];
   if (!record) {
      record = new DsStateChange(url);
      record->kovdMoId = id;
   }
   return record;
}

void HalDsMonitor::Rename(const std::string& url, const std::string& name) {
   QorLocker hold(*lock);
   std::string& stored = dsPathToName[url];
   if (stored == name) {
      return;
   }
   InvtLog(kLogVerbose, "Datastore %1 changed name to %2", stored, name);
   dsNameToPath.erase(stored);
   stored = name;
   dsNameToPath[name] = url;
}

void HalDsMonitor::Notify(ObjectUpdates updates) {
   std::map<std::string, Record> batch;
   // Known without its record posted, an added datastore would never be reported until the
   // next reconnect, and a removed one would stay in the inventory.
   Undo undo;
   Pelion::ScopeExitGuard undoUnposted([&undo] {
      for (auto edit = undo.rbegin(); edit != undo.rend(); ++edit) {
         (*edit)();
      }
   });
   for (const Pelion::Ref<Ostra::Any>& element : updates->GetElements()) {
      const auto* update =
          Ostra::CheckedCast<const Ostra::Core::PropertyCollector::ObjectUpdate>(element.Get());
      if (update == nullptr || update->GetObj() == nullptr) {
         InvtLog(kLogWarning, "%1 Object update without an object - ignoring",
                 "[HalDsMonitor::Notify]");
         continue;
      }
      const std::string id = update->GetObj()->GetId();
      if (update->GetKind() == UpdateKind::leave) {
         if (Record record = Removal(id, undo)) {
            batch[id] = record;
         }
         continue;
      }
      std::string url;
      {
         QorLocker hold(*lock);
         const auto known = moIdToPath.find(id);
         if (known != moIdToPath.end()) {
            url = known->second;
         }
      }
      if (url.empty()) {
         if (Record record = Addition(id, undo)) {
            batch[id] = record;
         }
         continue;
      }
      for (const Pelion::Ref<Ostra::Any>& item : update->GetChangeSet()->GetElements()) {
         const auto* change =
             Ostra::CheckedCast<const Ostra::Core::PropertyCollector::Change>(item.Get());
         if (change == nullptr) {
            continue;
         }
         const std::string& path = change->GetName().GetText();
         Ostra::Any* value = change->GetVal();
         if (path == "summary.name") {
            if (const auto* name = Ostra::CheckedCast<Ostra::Primitive<std::string>>(value)) {
               Rename(url, name->GetValue());
            }
         } else if (path == "summary.accessible") {
            if (const auto* accessible = Ostra::CheckedCast<Ostra::Primitive<bool>>(value)) {
               RecordFor(batch, id, url)->accessible = Csi::ToFlag(accessible->GetValue());
            }
         } else if (path == "host") {
            const auto* mounts =
                Ostra::CheckedCast<Ostra::DataArray<Tovan::Datastore::HostMount>>(value);
            RecordFor(batch, id, url)->inaccessibleReason = ReasonOf(
                mounts != nullptr && !mounts->GetElements().empty() ? mounts->Get(0) : nullptr);
         }
      }
   }
   Changes changes;
   for (const auto& entry : batch) {
      changes.push_back(entry.second);
   }
   if (!changes.empty()) {
      poster(changes);
   }
   undoUnposted.Dismiss();
}

HalDsMonitor::Record HalDsMonitor::Addition(const std::string& id, Undo& undo) {
   DatastoreInfo info;
   if (!reader->GetDatastoreInfo(id, info)) {
      InvtLog(kLogWarning, "Can not retrieve info for entering datastore %1", id);
      return nullptr;
   }
   // Keyed once here: the removal, the renames and every lookup use the key it stores.
   info.url = DatastoreUrlKey(info.url);
   if (info.url.empty()) {
      InvtLog(kLogWarning, "Datastore %1 has empty path - ignoring", id);
      return nullptr;
   }
   Pelion::Ref<Tovan::Datastore::Summary> summary;
   if (!reader->GetSummary(id, summary) || !summary) {
      InvtLog(kLogWarning, "Can not retrieve summary for entering datastore %1", id);
      return nullptr;
   }
   int32_t type = Csi::Inventory::Unsupported;
   std::string headPartition;
   if (!IsSupported(info, *summary, type, headPartition)) {
      return nullptr;
   }
   Record record(
       new DsStateChange(info.url, Csi::Notifications::Added, type,
                         headPartition.empty() ? Pelion::Optional<std::string>() : headPartition));
   record->kovdMoId = id;
   // Asked again: the datastore may have left since the first answer.
   if (!reader->GetSummary(id, summary) || !summary) {
      InvtLog(kLogInfo,
              "Hal GetSummary failed, Datastore %1 add being dropped (dsPath %2 since removed?)",
              id, info.url);
      return nullptr;
   }
   record->accessible = Csi::ToFlag(summary->GetAccessible());
   Pelion::Ref<Tovan::Datastore::HostMount> mount;
   if (!reader->GetHostMount(id, mount)) {
      InvtLog(kLogInfo, "Hal GetHostMount failed, Datastore %1 has inaccessibleReason unset",
              info.url);
   } else {
      record->inaccessibleReason = ReasonOf(mount.Get());
   }
   InvtLog(kLogVerbose, "Datastore %1 added: name=%2, path=%3 accessible=%4 inaccessibleReason=%5",
           id, summary->GetName(), info.url, summary->GetAccessible() ? "true" : "false",
           Csi::TriStateText(record->inaccessibleReason));
   const std::string name = summary->GetName();
   QorLocker hold(*lock);
   moIdToPath.emplace(id, info.url);
   dsPathToName[info.url] = name;
   dsNameToPath[name] = info.url;
   undo.emplace_back([this, id, url = info.url, name] {
      QorLocker hold(*lock);
      moIdToPath.erase(id);
      dsPathToName.erase(url);
      dsNameToPath.erase(name);
   });
   return record;
}

bool HalDsMonitor::IsSupported(const DatastoreInfo& info, const Tovan::Datastore::Summary& summary,
                               int32_t& type, std::string& headPartition) {
   const std::string& name = summary.GetName();
   InvtLog(kLogVerbose, "Checking datastore %1", name);
   if (info.url.empty()) {
      InvtLog(kLogWarning, "Url for datastore %1 is empty - reporting as not supported", name);
      return false;
   }
   {
      QorLocker hold(*lock);
      const auto cached = supportCache.find(info.url);
      if (cached != supportCache.end()) {
         if (cached->second->supported) {
            type = cached->second->type;
            headPartition = cached->second->headPartition;
         }
         return cached->second->supported;
      }
   }
   Pelion::Ref<IsSupportedInfo> verdict(new IsSupportedInfo());
   if (info.kind == DatastoreInfo::kNas || info.kind == DatastoreInfo::kVirtualVolume ||
       simulatedHost) {
      const bool plyx = info.kind == DatastoreInfo::kVirtualVolume;
      InvtLog(kLogVerbose, "%1 datastore: %2", name, plyx ? "PLYX" : "NFS");
      verdict->supported = true;
      verdict->type = plyx ? Csi::Inventory::Plyx : Csi::Inventory::Nfs;
   } else if (summary.GetTypeProperty() == "kessa") {
      InvtLog(kLogVerbose, "Found a KESSA datastore (path: '%1')", info.url);
      verdict->supported = true;
      verdict->type = Csi::Inventory::Kessa;
   } else if (summary.GetTypeProperty() == "other") {
      InvtLog(kLogWarning, "Datastore (path: '%1') of type 'other' is not supported", info.url);
   } else if (info.kind == DatastoreInfo::kClusterFileSystem && info.hasVolume && info.hasExtent) {
      InvtLog(kLogVerbose, "Checking backing of disk %1", info.extentDiskName);
      verdict->headPartition =
          "/orfs/devices/disks/" + info.extentDiskName + ":" + std::to_string(info.extentPartition);
      InvtLog(kLogVerbose, "Head partition = %1", verdict->headPartition);
      verdict->supported = true;
      verdict->type = Csi::Inventory::Orfs;
   } else {
      InvtLog(kLogVerbose, "%1 not a orfs datastore", info.url);
   }
   {
      QorLocker hold(*lock);
      supportCache[info.url] = verdict;
   }
   if (verdict->supported) {
      type = verdict->type;
      headPartition = verdict->headPartition;
   }
   return verdict->supported;
}

HalDsMonitor::Record HalDsMonitor::Removal(const std::string& id, Undo& undo) {
   std::string url;
   std::string name;
   {
      QorLocker hold(*lock);
      const auto known = moIdToPath.find(id);
      if (known == moIdToPath.end()) {
         InvtLog(kLogWarning, "Could not find path for datastore %1", id);
         return nullptr;
      }
      url = known->second;
      supportCache.erase(url);
      const auto named = dsPathToName.find(url);
      if (named != dsPathToName.end()) {
         name = named->second;
         dsNameToPath.erase(name);
         dsPathToName.erase(named);
      }
      moIdToPath.erase(known);
   }
   undo.emplace_back([this, id, url, name] {
      QorLocker hold(*lock);
      moIdToPath[id] = url;
      if (!name.empty()) {
         dsPathToName[url] = name;
         dsNameToPath[name] = url;
      }
   });
   Record record(new DsStateChange(url, Csi::Notifications::Unmounted,
                                   int32_t(Csi::Inventory::Unsupported),
                                   Pelion::Optional<std::string>()));
   record->kovdMoId = id;
   InvtLog(kLogVerbose, "Datastore removed: name=%1, path=%2", name, url);
   return record;
}

void HalDsMonitor::Clear() {
   QorLocker hold(*lock);
   supportCache.clear();
   dsNameToPath.clear();
   dsPathToName.clear();
   moIdToPath.clear();
}

void HalDsMonitor::Dump(Pelion::Writer& writer) {
   QorLocker hold(*lock);
   Pelion::Format(writer, "%1", "\nHalDsMonitor state\n");
   const std::pair<const char*, const std::unordered_map<std::string, std::string>*> maps[] = {
       {"dsNameToPath (%1)\n", &dsNameToPath},
       {"dsPathToName (%1)\n", &dsPathToName},
       {"moIdToPath (%1)\n", &moIdToPath}};
   for (const auto& [title, map] : maps) {
      Pelion::Format(writer, title, uint64_t(map->size()));
      for (const auto& entry : *map) {
         Pelion::Format(writer, "\t%1 -> %2\n", entry.first, entry.second);
      }
   }
}

} // namespace Csi
