// Faults by name and the not-placed records.
#include "qor/csi/kel/placement/PlacementFaults.h"

#include "ostra/DataObjectType.h"
#include "ostra/Type.h"
#include "ostra/TypeMap.h"
#include "pelion/core/Exception.h"

namespace Csi::Placement {
namespace {

// Null for a name the type map does not hold, which it reports by throwing.
Ostra::DataObjectType* FindFaultType(const std::string& dottedName) {
   try {
      return dynamic_cast<Ostra::DataObjectType*>(Ostra::GetTypeMap()->LookupType(dottedName));
   } catch (const Pelion::Exception&) {
      return nullptr;
   }
}

} // namespace

Pelion::Ref<Ostra::MethodFault> NewPlacementFault(const std::string& dottedName) {
   Ostra::DataObjectType* type = FindFaultType(dottedName);
   if (type == nullptr) {
      return {};
   }
   Pelion::Ref<Ostra::Any> made;
   type->Create(made);
   return Pelion::Ref<Ostra::MethodFault>(dynamic_cast<Ostra::MethodFault*>(made.Get()));
}

bool IsFaultOf(const Ostra::MethodFault* fault, const std::string& dottedName) {
   if (fault == nullptr) {
      return false;
   }
   Ostra::DataObjectType* type = FindFaultType(dottedName);
   return type != nullptr && fault->GetDataType()->IsA(type);
}

std::string FaultTypeName(const Ostra::MethodFault* fault) {
   return fault == nullptr ? std::string() : std::string(fault->GetDataType()->GetWireName());
}

const char* NotPlacedStatusName(int32_t status) {
   static const char* const kNames[] = {"InvalidRequest", "VmCannotPlace", "VmAlreadyBeingPlaced",
                                        "VmInaccessible", "WaitingForDependencies"};
   return status >= 0 && status < 5 ? kNames[status] : "";
}

void AddNotPlacedVmInfo(const std::string& vm, int32_t status, const std::string& placementType,
                        Ostra::MethodFault* fault, Ostra::MethodFault* eventFault,
                        const std::string& host, NotPlacedList& list) {
   Pelion::Ref<Csi::NotPlacedVmInfo> info(new Csi::NotPlacedVmInfo());
   info->SetVm(vm);
   info->SetVmStatus(NotPlacedStatusName(status));
   info->SetPlacementType(placementType);
   info->SetFault(fault);
   info->SetEventFault(eventFault);
   if (!host.empty()) {
      info->SetHost(host);
   }
   list.push_back(info);
}

void AddNotPlacedVmInfo(const std::string& vm, int32_t status, const std::string& placementType,
                        Ostra::MethodFault* fault, NotPlacedList& list) {
   AddNotPlacedVmInfo(vm, status, placementType, fault, fault, "", list);
}

} // namespace Csi::Placement
