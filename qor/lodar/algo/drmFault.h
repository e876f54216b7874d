// The reasons the model gives for refusing a VM, held until the engine maps them onto the
// management API's faults of the same names.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Optional.h"
#include "pelion/core/Ref.h"
#include "qor/lodar/algo/drmMoRef.h"

#include <cstdint>
#include <string>

namespace Lodar {

// One entry per management-API fault the algorithm makes.
enum class DrmFaultType {
   InsufficientResources,
   InsufficientCpuResources,
   InsufficientMemoryResources,
   NoDiskSpace,
   NumVirtualCpusExceedsLimit,
   InsufficientStandbyCpuResource,
   InsufficientStandbyMemoryResource,
   NoCompatibleHost,
   NoCompatibleHardAffinityHost,
   NoCompatibleSoftAffinityHost,
   VmFaultToleranceTooManyVMsOnHost,
   VmFaultToleranceTooManyFtVcpusOnHost,
   CannotAccessNetwork,
   NotEnoughLogicalCpus,
   InsufficientGlintResources,
   InvalidState,
   InvalidHostState,
   LodarPlacementRequiresVmsInTopologicalOrder,
   UnableToPlaceAtomicVmGroup,
   UnableToPlacePrerequisiteGroup,
   LodarDisabledOnVm,
   LodarLumoIncompatible,
   RuleViolation,
   QuarantineMode,
   InsufficientFailoverResources,
   NoActiveHostInCluster,
   InsufficientAgentVmsDeployed,
   InsufficientHostCpuCapacity,
   InsufficientHostMemoryCapacity,
   InsufficientNetworkCapacity,
   InsufficientPerCpuCapacity,
   InsufficientStorageIops,
   SoftRuleVioCorrectionDisallowed,
};

// The management-API type name, e.g. "InsufficientCpuResourcesFault".
const char* DrmFaultTypeName(DrmFaultType type);

// A fault with the fields the algorithm sets; a type uses only those its API fault has.
class DrmFault : public Pelion::ObjectImpl {
public:
   explicit DrmFault(DrmFaultType type) : type(type) {}

   DrmFaultType GetType() const { return type; }
   // The type name, and for the resource faults "(unreserved=U, requested=R)".
   std::string ToString() const override;

   // CPU and memory: unreserved and requested; standby: available and asked for; flash
   // cache: free and requested space in MB.
   int64_t unreserved = 0;
   int64_t requested = 0;
   // The most vCPUs, FT VMs or FT vCPUs supported.
   int32_t maximum = 0;
   // The VM's name (no compatible host), or the host's name (FT limits).
   Pelion::Optional<std::string> name;
   // Network access: device, backing, connection and network.
   std::string device;
   std::string backing;
   bool connected = false;
   Pelion::Ref<DrmMoRef> network;
   // Logical CPUs of the destination and of the VM.
   int32_t destinationCpus = 0;
   int32_t vmCpus = 0;
   // Quarantine mode: why the VM's host was kept.
   std::string faultType;
   // Flash cache in bytes.
   Pelion::Optional<int64_t> freeBytes;
   Pelion::Optional<int64_t> requestedBytes;

private:
   const DrmFaultType type;
};

} // namespace Lodar
