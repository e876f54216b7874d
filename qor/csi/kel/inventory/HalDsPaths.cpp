// The datastore monitor's name-to-URL maps as the rest of the agent uses them: resolving
// "[name] path" and keeping the pairs the VM monitor reports.
#include "qor/csi/kel/inventory/HalDsMonitor.h"

#include "ostra/PropertyPath.h"
#include "ostra/nalva/fault/InvalidArgument.h"
#include "pelion/main/Alerts.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

namespace Csi {
namespace {

using Csi::Inventory::InvtLog;
using Pelion::Service::kLogError;
using Pelion::Service::kLogVerbose;

[[noreturn]] void ThrowInvalidDsPath(const std::string& dsPath) {
   InvtLog(kLogError, "Invalid dsPath: %1", dsPath);
   Pelion::Ref<Ostra::Fault::InvalidArgument> fault(new Ostra::Fault::InvalidArgument());
   fault->SetMessage("Invalid datastore path.");
   fault->SetInvalidProperty(Ostra::PropertyPath(dsPath));
   throw Ostra::Fault::InvalidArgument::Exception(fault.Get());
}

} // namespace

std::string DatastoreUrlKey(std::string url) {
   while (!url.empty() && url.back() == '/') {
      url.pop_back();
   }
   return url;
}

std::string HalDsMonitor::ResolveDsPath(const std::string& dsPath, bool alertIfMissing) {
   if (dsPath.empty() || dsPath[0] != '[') {
      ThrowInvalidDsPath(dsPath);
   }
   const size_t close = dsPath.find(']', 1);
   if (close == std::string::npos) {
      ThrowInvalidDsPath(dsPath);
   }
   const std::string name = dsPath.substr(1, close - 1);
   std::string base;
   if (!name.empty()) {
      {
         QorLocker hold(*lock);
         const auto found = dsNameToPath.find(name);
         if (found != dsNameToPath.end()) {
            base = found->second;
         }
      }
      if (base.empty()) {
         InvtLog(kLogError, "Could not find datastore %1 for dsPath %2", name, dsPath);
         if (alertIfMissing) {
            Pelion::Service::RaiseAlert("false", "qor/csi/kel/inventory/dsMonitor", 333);
         }
         return "";
      }
   }
   std::string rest = dsPath.substr(close + 1);
   if (rest.empty()) {
      return base;
   }
   // "[ds] dir/file" names "dir/file" inside the datastore: the blank only separates.
   if (rest[0] == ' ') {
      rest.erase(0, 1);
   }
   return base + "/" + rest;
}

void HalDsMonitor::UpdateDatastoreUrls(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
   QorLocker hold(*lock);
   for (const auto& [name, given] : pairs) {
      const std::string url = DatastoreUrlKey(given);
      if (name.empty() || url.empty()) {
         InvtLog(kLogError, "Invalid datastore url pair: name=%1, url=%2. Ignoring", name, url);
         continue;
      }
      const auto named = dsNameToPath.find(name);
      if (named != dsNameToPath.end()) {
         if (named->second == url) {
            continue;
         }
         InvtLog(kLogVerbose, "Removing old datastore name: %1 (%2)", name, named->second);
         dsPathToName.erase(named->second);
         dsNameToPath.erase(named);
      }
      const auto located = dsPathToName.find(url);
      if (located != dsPathToName.end()) {
         InvtLog(kLogVerbose, "Removing old datastore url: %1 (%2)", url, located->second);
         dsNameToPath.erase(located->second);
         dsPathToName.erase(located);
      }
      InvtLog(kLogVerbose, "Adding datastore: %1 (%2)", name, url);
      dsNameToPath[name] = url;
      dsPathToName[url] = name;
   }
}

} // namespace Csi
