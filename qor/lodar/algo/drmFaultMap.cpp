// Fault map operations and the fault arguments' log lines.
#include "qor/lodar/algo/drmFaultMap.h"

#include "lib/log/panic.h"
#include "pelion/core/Log.h"
#include "pelion/main/Alerts.h"
#include "qor/lodar/algo/drmDomainConfig.h"
#include "qor/lodar/algo/drmLoggers.h"
#include "qor/lodar/algo/drmReason.h"

namespace Lodar {

namespace {

// Stores refusals in three nested maps, keyed by reason, then VM, then host, and writes them to
// the log. Writes go through AddFault, which creates the levels it needs; reads go through
// FindVmFaults and GetFault, which report a missing level instead of creating it. CopyFault and
// MergeFaults are built from these. LogFaults sends the fault line to the scheduler's logger,
// while the argument's details go through the helper here to the default logger, which applies its
// own level.
template <typename... Args>
void LogDefault(int32_t drmLevel, const char* format, const Args&... args) {
   const int32_t level = DrmLogLevelToLoggerLevel(drmLevel);
   Pelion::Service::Logger* logger = Pelion::Service::GetDefaultLogger();
   if (logger->level >= level) {
      if constexpr (sizeof...(Args) == 0) {
         Pelion::Service::Log(logger, level, format);
      } else {
         Pelion::Service::Log(logger, level, format, args...);
      }
   }
}

// An id the domain does not know gets the placeholder name, so a fault can still be logged when
// its VM or host is not found.
const std::string& NameOf(const DrmDomainConfig& domain, uint64_t id) {
   const DrmObject* object = domain.GetObject(id);
   return object != nullptr ? object->GetName() : DrmNotFoundObjectName();
}

} // namespace

int32_t DrmLogLevelToLoggerLevel(int32_t drmLevel) {
   switch (drmLevel) {
   case -2:
      return Pelion::Service::kLogTrivia;
   case -1:
      return Pelion::Service::kLogVerbose;
   case 11:
      return Pelion::Service::kLogInfo;
   case 12:
      return Pelion::Service::kLogWarning;
   case 13:
      return Pelion::Service::kLogError;
   default:
      // The accepted levels are separate codes, not a range, so 0 or 10 ends up here just as 99
      // does.
      NOT_REACHED();
   }
}

// An argument of the base type adds no line at all; the "none" line in LogFaults is for a null
// argument.
void FaultArgument::Log(int32_t) const {}

void RuleInfoArgument::Log(int32_t drmLevel) const {
   LogDefault(drmLevel, "RuleInfoArgument");
}

void ResourceFaultArgument::Log(int32_t drmLevel) const {
   LogDefault(drmLevel, "ResourceFaultArgument: %1 %2", _available, _requested);
}

void AddFault(DrmFaultMap& map, int32_t reason, uint64_t vmId, uint64_t hostId,
              const FaultEntry& entry) {
   // Each operator[] creates its level when the key is new, so an inner map never stays behind
   // empty.
   map[reason][vmId][hostId] = entry;
}

const DrmHostFaults* FindVmFaults(const DrmFaultMap& map, int32_t reason, uint64_t vmId) {
   auto byReason = map.find(reason);
   if (byReason == map.end()) {
      return nullptr;
   }
   auto byVm = byReason->second.find(vmId);
   return byVm == byReason->second.end() ? nullptr : &byVm->second;
}

bool GetFault(const DrmFaultMap& map, int32_t reason, uint64_t vmId, uint64_t hostId,
              FaultEntry& out) {
   const DrmHostFaults* hosts = FindVmFaults(map, reason, vmId);
   if (hosts == nullptr) {
      return false;
   }
   auto found = hosts->find(hostId);
   if (found == hosts->end()) {
      return false;
   }
   out = found->second;
   return true;
}

void CopyFault(DrmFaultMap& destination, const DrmFaultMap& source, int32_t reason, uint64_t vmId,
               uint64_t hostId) {
   // Going through a local entry leaves the destination unchanged when the lookup fails.
   FaultEntry entry;
   if (!GetFault(source, reason, vmId, hostId, entry)) {
      Pelion::Service::RaiseAlert("getFault", __FILE__, __LINE__);
      return;
   }
   AddFault(destination, reason, vmId, hostId, entry);
}

void MergeFaults(DrmFaultMap& destination, const DrmFaultMap& source) {
   for (const auto& [reason, vms] : source) {
      for (const auto& [vmId, hosts] : vms) {
         for (const auto& [hostId, entry] : hosts) {
            // For a key present in both maps the source's entry wins.
            AddFault(destination, reason, vmId, hostId, entry);
         }
      }
   }
}

// Counts host entries, not VMs: one VM refused by three hosts under one reason adds 3. An
// exceptReason that is not in the map excludes nothing.
size_t CountFaults(const DrmFaultMap& map, int32_t exceptReason) {
   size_t count = 0;
   for (const auto& [reason, vms] : map) {
      if (reason == exceptReason) {
         continue;
      }
      for (const auto& [vmId, hosts] : vms) {
         count += hosts.size();
      }
   }
   return count;
}

void LogFaults(const DrmFaultMap& map, int32_t drmLevel, const DrmDomainConfig& domain) {
   // Converted before the loops, so an unknown level stops the process even when the map is empty.
   const int32_t level = DrmLogLevelToLoggerLevel(drmLevel);
   Pelion::Service::Logger* logger = GetDrmLogger();
   for (const auto& [reason, vms] : map) {
      for (const auto& [vmId, hosts] : vms) {
         for (const auto& [hostId, entry] : hosts) {
            // Skips the argument's line too, even if the default logger would have accepted it.
            if (logger->level < level) {
               continue;
            }
            Pelion::Service::Log(logger, level, "DrmFault: reason %1, vm %2, host %3, fault %4",
                                 DrmReasonToString(reason), NameOf(domain, vmId),
                                 NameOf(domain, hostId),
                                 entry.fault ? entry.fault->ToString() : std::string("(none)"));
            if (entry.argument) {
               entry.argument->Log(drmLevel);
            } else {
               LogDefault(drmLevel, "FaultArgument: none");
            }
         }
      }
   }
}

} // namespace Lodar
