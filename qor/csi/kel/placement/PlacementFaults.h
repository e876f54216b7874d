// The management API's faults that placement reports, made and tested by their dotted names,
// and the not-placed records that carry them.
#pragma once

#include "gen/csi/NotPlacedVmInfo.h"
#include "ostra/MethodFault.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <list>
#include <string>

namespace Csi::Placement {

// Dotted names of the faults placement makes.
constexpr const char* kInvalidStateFault = "tovan.fault.InvalidState";
constexpr const char* kInvalidPowerStateFault = "tovan.fault.InvalidPowerState";
constexpr const char* kInsufficientResourcesFault = "tovan.fault.InsufficientResourcesFault";
constexpr const char* kNoCompatibleHostFault = "tovan.fault.NoCompatibleHost";
constexpr const char* kCannotAccessVmConfigFault = "tovan.fault.CannotAccessVmConfig";
constexpr const char* kCannotAccessVmComponentFault = "tovan.fault.CannotAccessVmComponent";
constexpr const char* kManagedObjectNotFoundFault = "nalva.fault.ManagedObjectNotFound";

// A new, empty fault of the registered type; null when no fault type has the name.
Pelion::Ref<Ostra::MethodFault> NewPlacementFault(const std::string& dottedName);
// The fault is of the named type or one derived from it; false for null.
bool IsFaultOf(const Ostra::MethodFault* fault, const std::string& dottedName);
// The type's own name ("InvalidState"); "" for null.
std::string FaultTypeName(const Ostra::MethodFault* fault);

// Values of csi.NotPlacedVmInfo.VmStatus.
enum NotPlacedStatus : int32_t {
   kInvalidRequest = 0,
   kVmCannotPlace = 1,
   kVmAlreadyBeingPlaced = 2,
   kVmInaccessible = 3,
   kWaitingForDependencies = 4,
};
const char* NotPlacedStatusName(int32_t status);

using NotPlacedList = std::list<Pelion::Ref<Csi::NotPlacedVmInfo>>;

// Appends a record; `host` is set on it only when not empty.
void AddNotPlacedVmInfo(const std::string& vm, int32_t status, const std::string& placementType,
                        Ostra::MethodFault* fault, Ostra::MethodFault* eventFault,
                        const std::string& host, NotPlacedList& list);
// The short form: one fault serves as both, no host.
void AddNotPlacedVmInfo(const std::string& vm, int32_t status, const std::string& placementType,
                        Ostra::MethodFault* fault, NotPlacedList& list);

} // namespace Csi::Placement
