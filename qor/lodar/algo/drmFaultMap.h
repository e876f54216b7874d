// The placement fault map: why a VM was refused, by reason code, VM and host.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/lodar/algo/drmFault.h"

#include <cstdint>
#include <map>

namespace Lodar {

class DrmDomainConfig;

// Details of a fault; the base has none.
class FaultArgument : public Pelion::ObjectImpl {
public:
   virtual void Log(int32_t drmLevel) const;
};

class RuleInfoArgument : public FaultArgument {
public:
   void Log(int32_t drmLevel) const override;
   int32_t _ruleKind = 0;
   uint64_t _entityA = ~uint64_t{0};
   uint64_t _entityB = ~uint64_t{0};
};

class ResourceFaultArgument : public FaultArgument {
public:
   ResourceFaultArgument(int64_t available, int64_t requested)
       : _available(available), _requested(requested) {}
   void Log(int32_t drmLevel) const override;
   int64_t _available;
   int64_t _requested;
};

struct FaultEntry {
   Pelion::Ref<DrmFault> fault;
   Pelion::Ref<FaultArgument> argument;
};

using DrmHostFaults = std::map<uint64_t, FaultEntry>;
using DrmVmFaults = std::map<uint64_t, DrmHostFaults>;
using DrmFaultMap = std::map<int32_t, DrmVmFaults>;

// The logger level of an algorithm level (-2, -1, 11, 12, 13); any other stops the process.
int32_t DrmLogLevelToLoggerLevel(int32_t drmLevel);

// Replaces an entry with the same keys.
void AddFault(DrmFaultMap& map, int32_t reason, uint64_t vmId, uint64_t hostId,
              const FaultEntry& entry);
// The host-level map, or null.
const DrmHostFaults* FindVmFaults(const DrmFaultMap& map, int32_t reason, uint64_t vmId);
// False, `out` untouched, when absent.
bool GetFault(const DrmFaultMap& map, int32_t reason, uint64_t vmId, uint64_t hostId,
              FaultEntry& out);
// A missing source entry raises the "getFault" alert and copies nothing.
void CopyFault(DrmFaultMap& destination, const DrmFaultMap& source, int32_t reason, uint64_t vmId,
               uint64_t hostId);
void MergeFaults(DrmFaultMap& destination, const DrmFaultMap& source);
// Entries of every reason but `exceptReason`.
size_t CountFaults(const DrmFaultMap& map, int32_t exceptReason);
void LogFaults(const DrmFaultMap& map, int32_t drmLevel, const DrmDomainConfig& domain);

} // namespace Lodar
