// The VM monitor's FT steps: the role, the partner's configuration path and whether the two
// configuration files lie in different directories.
#include "qor/csi/kel/inventory/HalVmMonitor.h"

#include "ostra/CheckedCast.h"
#include "ostra/Primitive.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

#include <algorithm>
#include <cctype>

namespace Csi {
namespace {

using Csi::Inventory::InvtLog;
using Csi::Notifications::VmStateChange;
using Pelion::Service::kLogError;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

int32_t FtTypeOfRole(int32_t role) {
   return role == 1 ? Csi::Inventory::kFtPrimary : Csi::Inventory::kFtSecondary;
}

// The text before the last "/"; the whole text without one.
std::string FtDirectoryOf(const std::string& path) {
   const size_t slash = path.rfind('/');
   return slash == std::string::npos ? path : path.substr(0, slash);
}

std::string FtFileNameOf(const std::string& path) {
   const size_t slash = path.rfind('/');
   return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FtLowerAscii(std::string text) {
   std::transform(text.begin(), text.end(), text.begin(),
                  [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
   return text;
}

bool FtHasTwoEntries(const Ostra::Array<std::string>* paths) {
   return paths != nullptr && paths->GetElements().size() == 2;
}

} // namespace

TriStateFlag HalVmMonitor::GetIsCptFtFromFtInfo(const std::string& path,
                                                Tovan::Vm::FaultToleranceConfigInfo* ftInfo) {
   static const char* const kPrefix = "[HalVmMonitor::GetIsCptFtFromFtInfo]";
   if (ftInfo == nullptr) {
      InvtLog(kLogWarning, "%1 Missing ftInfo. ftInfo is null for %2", kPrefix, path);
      return kFlagUnset;
   }
   const Ostra::Array<std::string>* paths = ftInfo->GetConfigPaths();
   if (paths == nullptr) {
      InvtLog(kLogWarning, "%1 Invalid ftInfo. ftInfo.configPaths is null for %2", kPrefix, path);
      return kFlagUnset;
   }
   if (!FtHasTwoEntries(paths)) {
      InvtLog(kLogWarning, "%1 Invalid ftInfo. ftInfo.configPaths does not have 2 entries for %2",
              kPrefix, path);
      return kFlagUnset;
   }
   const std::vector<std::string>& entries = paths->GetElements();
   return Csi::ToFlag(FtLowerAscii(FtDirectoryOf(entries[0])) !=
                      FtLowerAscii(FtDirectoryOf(entries[1])));
}

bool HalVmMonitor::GetFtPairConfigPath(const std::string& path,
                                       Ostra::Array<std::string>* configPaths, std::string& pair) {
   static const char* const kPrefix = "[HalVmMonitor::GetFtPairConfigPath]";
   pair.clear();
   if (!FtHasTwoEntries(configPaths)) {
      InvtLog(kLogWarning,
              "%1 Invalid configPathArray: less than two elements. Return empty ftPairConfig.",
              kPrefix);
      return false;
   }
   const std::string& first = configPaths->GetElements()[0];
   const std::string& second = configPaths->GetElements()[1];
   if (first == second) {
      InvtLog(kLogError, "%1 Invalid configPathArray: identical path %2. Return empty ftPairConfig",
              kPrefix, first);
      return false;
   }
   if (first.empty() || second.empty()) {
      InvtLog(kLogError,
              "%1 Invalid configPathArray with empty path: (%2, %3). Return empty ftPairConfig",
              kPrefix, first, second);
      return false;
   }
   if (FtDirectoryOf(first) != FtDirectoryOf(second)) {
      std::string resolvedFirst;
      std::string resolvedSecond;
      try {
         resolvedFirst = datastores->ResolveDsPath(first, false);
         resolvedSecond = datastores->ResolveDsPath(second, false);
      } catch (const Pelion::Exception&) {
         InvtLog(kLogError,
                 "%1 Exception parsing configPathArray for VM %2. Return empty ftPairConfig.",
                 kPrefix, path);
         return false;
      }
      if (resolvedFirst == path) {
         pair = resolvedSecond;
      } else if (resolvedSecond == path) {
         pair = resolvedFirst;
      }
      return !pair.empty();
   }
   // Same directory: the partner sits beside this VM's own file, whatever its datastore is
   // called here.
   const std::string firstName = FtFileNameOf(first);
   const std::string secondName = FtFileNameOf(second);
   size_t at = path.rfind(firstName);
   if (at != std::string::npos) {
      pair = path.substr(0, at) + secondName;
   } else if ((at = path.rfind(secondName)) != std::string::npos) {
      pair = path.substr(0, at) + firstName;
   } else {
      InvtLog(kLogError, "%1 Invalid configPathArray: no match for %2", kPrefix, path);
   }
   return !pair.empty();
}

bool HalVmMonitor::ApplyFtInfo(const std::string& path, Tovan::Vm::FaultToleranceConfigInfo* ftInfo,
                               VmStateChange& state) {
   state.vmType = ftInfo != nullptr ? FtTypeOfRole(ftInfo->GetRole()) : Csi::Inventory::kNonFt;
   state.isCptFt = GetIsCptFtFromFtInfo(path, ftInfo);
   if (ftInfo == nullptr) {
      return true;
   }
   std::string pair;
   if (!GetFtPairConfigPath(path, ftInfo->GetConfigPaths(), pair)) {
      return false;
   }
   state.ftPairCfg = TriState<std::string>::Of(pair);
   return true;
}

bool HalVmMonitor::HandleVmFtInfoChange(const std::string& path, const std::string& moId,
                                        const std::string& propPath, Ostra::Any* value,
                                        VmStateChange& state) {
   if (propPath == "config.ftInfo") {
      if (value == nullptr) {
         state.vmType = Csi::Inventory::kNonFt;
         state.ftPairCfg = TriState<std::string>::Null();
         InvtLog(kLogVerbose,
                 "[HalVmMonitor::HandleVmFtInfoChange] vm %1 with host vmid(%2) become non-ft.",
                 path, moId);
         return true;
      }
      auto* ftInfo = dynamic_cast<Tovan::Vm::FaultToleranceConfigInfo*>(value);
      if (ftInfo == nullptr) {
         return true;
      }
      if (!ApplyFtInfo(path, ftInfo, state)) {
         InvtLog(kLogError,
                 "[HalVmMonitor::HandleVmFtInfoChange] Invalid ftInfo for vm %1 with host "
                 "vmid(%2), the change is ignored",
                 path, moId);
         return false;
      }
      InvtLog(kLogVerbose,
              "[HalVmMonitor::HandleVmFtInfoChange] vm %1 with host vmid(%2) become ft vm: "
              "type=%3 pairCfg=%4.",
              path, moId,
              state.vmType.IsSet() ? std::to_string(state.vmType.GetValue()) : "<unset>",
              Csi::TriStateText(state.ftPairCfg));
      return true;
   }
   if (propPath == "config.ftInfo.role") {
      const auto* role = Ostra::CheckedCast<Ostra::Primitive<int32_t>>(value);
      if (role == nullptr) {
         return false;
      }
      state.vmType = FtTypeOfRole(role->GetValue());
      return true;
   }
   if (propPath == "config.ftInfo.configPaths") {
      std::string pair;
      if (!GetFtPairConfigPath(path, Ostra::CheckedCast<Ostra::Array<std::string>>(value), pair)) {
         InvtLog(kLogError,
                 "[HalVmMonitor::HandleVmFtInfoChange] Invalid ftInfo for vm %1 with host "
                 "vmid(%2), the change is ignored.",
                 path, moId);
         return false;
      }
      state.ftPairCfg = TriState<std::string>::Of(pair);
      InvtLog(kLogVerbose, "[HalVmMonitor::HandleVmFtInfoChange] vm %1 pairCfg change to %2", path,
              pair);
      return true;
   }
   return true;
}

} // namespace Csi
