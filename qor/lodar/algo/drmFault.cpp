// Text forms of the model's faults.
#include "qor/lodar/algo/drmFault.h"

namespace Lodar {

// Turns a fault into text in two steps: a switch picks the type name as a string literal, and
// ToString copies it and, for the CPU and memory faults, appends the two amounts. The name can't
// be derived from the enumerator's spelling, since some gain a suffix (QuarantineMode gives
// QuarantineModeFault) and others do not (NoDiskSpace stays as it is). The literals live as long
// as the program, so callers may keep the pointer and must not free it. LogFaults prints the
// ToString form for each entry it logs.
const char* DrmFaultTypeName(DrmFaultType type) {
   switch (type) {
   case DrmFaultType::InsufficientResources:
      return "InsufficientResourcesFault";
   case DrmFaultType::InsufficientCpuResources:
      return "InsufficientCpuResourcesFault";
   case DrmFaultType::InsufficientMemoryResources:
      return "InsufficientMemoryResourcesFault";
   case DrmFaultType::NoDiskSpace:
      return "NoDiskSpace";
   case DrmFaultType::NumVirtualCpusExceedsLimit:
      return "NumVirtualCpusExceedsLimit";
   case DrmFaultType::InsufficientStandbyCpuResource:
      return "InsufficientStandbyCpuResource";
   case DrmFaultType::InsufficientStandbyMemoryResource:
      return "InsufficientStandbyMemoryResource";
   case DrmFaultType::NoCompatibleHost:
      return "NoCompatibleHost";
   case DrmFaultType::NoCompatibleHardAffinityHost:
      return "NoCompatibleHardAffinityHost";
   case DrmFaultType::NoCompatibleSoftAffinityHost:
      return "NoCompatibleSoftAffinityHost";
   case DrmFaultType::VmFaultToleranceTooManyVMsOnHost:
      return "VmFaultToleranceTooManyVMsOnHost";
   case DrmFaultType::VmFaultToleranceTooManyFtVcpusOnHost:
      return "VmFaultToleranceTooManyFtVcpusOnHost";
   case DrmFaultType::CannotAccessNetwork:
      return "CannotAccessNetwork";
   case DrmFaultType::NotEnoughLogicalCpus:
      return "NotEnoughLogicalCpus";
   case DrmFaultType::InsufficientGlintResources:
      return "InsufficientGlintResourcesFault";
   case DrmFaultType::InvalidState:
      return "InvalidState";
   case DrmFaultType::InvalidHostState:
      return "InvalidHostState";
   case DrmFaultType::LodarPlacementRequiresVmsInTopologicalOrder:
      return "LodarPlacementRequiresVmsInTopologicalOrder";
   case DrmFaultType::UnableToPlaceAtomicVmGroup:
      return "UnableToPlaceAtomicVmGroup";
   case DrmFaultType::UnableToPlacePrerequisiteGroup:
      return "UnableToPlacePrerequisiteGroup";
   case DrmFaultType::LodarDisabledOnVm:
      return "LodarDisabledOnVm";
   case DrmFaultType::LodarLumoIncompatible:
      return "LodarLumoIncompatibleFault";
   case DrmFaultType::RuleViolation:
      return "RuleViolation";
   case DrmFaultType::QuarantineMode:
      return "QuarantineModeFault";
   case DrmFaultType::InsufficientFailoverResources:
      return "InsufficientFailoverResourcesFault";
   case DrmFaultType::NoActiveHostInCluster:
      return "NoActiveHostInCluster";
   case DrmFaultType::InsufficientAgentVmsDeployed:
      return "InsufficientAgentVmsDeployed";
   case DrmFaultType::InsufficientHostCpuCapacity:
      return "InsufficientHostCpuCapacityFault";
   case DrmFaultType::InsufficientHostMemoryCapacity:
      return "InsufficientHostMemoryCapacityFault";
   case DrmFaultType::InsufficientNetworkCapacity:
      return "InsufficientNetworkCapacity";
   case DrmFaultType::InsufficientPerCpuCapacity:
      return "InsufficientPerCpuCapacity";
   case DrmFaultType::InsufficientStorageIops:
      return "InsufficientStorageIops";
   case DrmFaultType::SoftRuleVioCorrectionDisallowed:
      return "SoftRuleVioCorrectionDisallowed";
   }
   // The switch has no default, so a compiler that checks enum switches can report an enumerator
   // added without a case. A value cast from outside the enumerators ends here, and the result is
   // still a non-null pointer, which ToString needs to build its string.
   return "";
}

std::string DrmFault::ToString() const {
   std::string text = DrmFaultTypeName(type);
   // Other types print the bare name even where they use the same two fields, as the standby
   // faults do.
   if (type == DrmFaultType::InsufficientCpuResources ||
       type == DrmFaultType::InsufficientMemoryResources) {
      // With unreserved 500 and requested 2000, a CPU fault reads
      // InsufficientCpuResourcesFault(unreserved=500, requested=2000).
      text += "(unreserved=" + std::to_string(unreserved) +
              ", requested=" + std::to_string(requested) + ")";
   }
   return text;
}

} // namespace Lodar
