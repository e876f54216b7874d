// The reasons the model gives for refusing a VM, held until the engine maps them onto the
// management API's faults.
#pragma once

#include "pelion/main/ObjectImpl.h"

#include <cstdint>
#include <string>

namespace Lodar {

// One entry per management-API fault the model makes.
enum class DrmFaultType {
   InsufficientResources,
   InsufficientCpuResources,
   InsufficientMemoryResources,
   NoDiskSpace,
};

const char* DrmFaultTypeName(DrmFaultType type);

// A fault with the fields the model sets. Fields a type does not use stay 0.
class DrmFault : public Pelion::ObjectImpl {
public:
   explicit DrmFault(DrmFaultType type) : type(type) {}

   DrmFaultType GetType() const { return type; }
   // The type name, and for the resource faults "(unreserved=U, requested=R)".
   std::string ToString() const override;

   int64_t unreserved = 0;
   int64_t requested = 0;

private:
   const DrmFaultType type;
};

} // namespace Lodar
