// The reservation steps of a placement batch: invalid reservation requests, reservations that
// new requests end, FT failover reservations and the running twin of a reserved VM.
#include "qor/csi/kel/placement/VmcpVmReservationManagerImpl.h"

#include "gen/csi/PlacementRequestEntry.h"
#include "ostra/Array.h"
#include "qor/csi/kel/placement/PlacementLogger.h"
#include "qor/csi/kel/placement/PlacementTypes.h"

namespace Csi::Vmcp {
namespace {

using namespace Csi::Placement;

} // namespace

bool VmcpVmReservationManagerImpl::CheckOneReservationRequest(
    const std::string& key, const std::string& typeName, Pelion::Ref<Ostra::MethodFault>& fault) {
   constexpr const char* kTag = "VmcpVmRM::CheckOneReservationRequest";
   PlacementVm vm;
   if (!inventory.FindVm(key, vm)) {
      VmcpLogAt(kLogVerbose, "[%1] Vm %2 is not in inventory.", kTag, key);
      fault = NewPlacementFault(kManagedObjectNotFoundFault);
      return false;
   }
   if (vm.powerState != PlacementVm::kPoweredOn) {
      VmcpLogAt(kLogWarning, "[%1] VM %2 is not powered on. Ignore the reservation request.", kTag,
                key);
      fault = NewPlacementFault(kInvalidPowerStateFault);
      return false;
   }
   fault = NewPlacementFault(kInvalidStateFault);
   if (vm.ftRole == PlacementVm::kFtSecondary) {
      VmcpLogAt(kLogWarning, "[%1] VM %2 is an FT secondary. Ignore the reservation request.", kTag,
                key);
      return false;
   }
   if (vm.ftRole == PlacementVm::kFtPrimary && vm.ftState != PlacementVm::kFtRunning) {
      VmcpLogAt(kLogWarning,
                "[%1] FT primary VM %2 has FT state which isn't running. Ignore the reservation "
                "request.",
                kTag, key);
      return false;
   }
   if (typeName != "FtReserveSecondary" && typeName != "FtReserveFailover") {
      return true;
   }
   const char* what = typeName == "FtReserveSecondary" ? "reserve secondary" : "reserve failover";
   if (vm.ftRole != PlacementVm::kFtPrimary) {
      VmcpLogAt(kLogWarning,
                "[%1] Vm %2 is to %3 but it is not a primary. Ignore the reservation request.",
                kTag, key, what);
      return false;
   }
   if (!vm.ftPartnerKey.IsSet() || *vm.ftPartnerKey == key) {
      VmcpLogAt(kLogWarning,
                "[%1] Vm %2 is to %3 but its pair config %4 is not correct. Ignore the reservation "
                "request.",
                kTag, key, what, vm.ftPartnerKey.IsSet() ? *vm.ftPartnerKey : "<unset>");
      return false;
   }
   return true;
}

void VmcpVmReservationManagerImpl::CheckReservationRequests(const Batch& batch,
                                                            NotPlacedList& notPlaced) {
   for (const Pelion::Ref<Csi::PlacementRequest>& request : batch) {
      std::vector<Pelion::Ref<Ostra::Any>>& entries = request->GetEntries()->GetElements();
      for (size_t i = 0; i < entries.size();) {
         auto* entry = static_cast<Csi::PlacementRequestEntry*>(entries[i].Get());
         int32_t type = kVmFailover;
         Pelion::Ref<Ostra::MethodFault> fault;
         if (ParsePlacementType(entry->GetTypeProperty(), type) && IsReservationType(type) &&
             !CheckOneReservationRequest(entry->GetVmCfgPath(), entry->GetTypeProperty(), fault)) {
            AddNotPlacedVmInfo(entry->GetVmCfgPath(), kInvalidRequest, entry->GetTypeProperty(),
                               fault.Get(), notPlaced);
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
         }
         ++i;
      }
   }
}

void VmcpVmReservationManagerImpl::CancelReservationWithRequests(const Batch& batch,
                                                                 std::set<std::string>& keys) {
   constexpr const char* kTag = "VmcpVmRM::CancelReservationWithRequests";
   keys.clear();
   ReservationMap reservations;
   GetReservations(reservations);
   if (reservations.empty()) {
      return;
   }
   for (const Pelion::Ref<Csi::PlacementRequest>& request : batch) {
      const Ostra::DataArray<Csi::PlacementRequestEntry>& entries = *request->GetEntries();
      for (uint32_t i = 0; i < entries.GetLength(); ++i) {
         const std::string& key = entries.Get(i)->GetVmCfgPath();
         int32_t requestType = kVmFailover;
         ParsePlacementType(entries.Get(i)->GetTypeProperty(), requestType);
         PlacementVm vm;
         if (!inventory.FindVm(key, vm)) {
            CancelVmReservation(key);
            VmcpLogAt(kLogInfo,
                      "[%1] Cancel the reservation of VM %2 since the VM doesn't exist in the "
                      "inventory.",
                      kTag, key);
            continue;
         }
         auto own = reservations.find(key);
         auto pair =
             vm.ftPartnerKey.IsSet() ? reservations.find(*vm.ftPartnerKey) : reservations.end();
         if (own == reservations.end() && pair == reservations.end()) {
            VmcpLogAt(kLogVerbose, "[%1] NO reservation for VM %2", kTag, key);
            continue;
         }
         int32_t type = 0;
         if (own != reservations.end()) {
            type = own->second.second;
            if (CancelVmReservation(key)) {
               VmcpLogAt(kLogInfo,
                         "[%1] Cancel the reservation of type %2 for VM %3 due to incoming "
                         "placement request of type %4.",
                         kTag, type, key, requestType);
            }
            if (vm.ftPartnerKey.IsSet() && CancelVmReservation(*vm.ftPartnerKey)) {
               VmcpLogAt(kLogInfo,
                         "[%1] Cancel the reservation of type %2 for the FT pair %3 of VM %4 due "
                         "to incoming placement request of type %5.",
                         kTag, type, *vm.ftPartnerKey, key, requestType);
            }
         } else {
            type = pair->second.second;
         }
         if (IsReservationType(requestType)) {
            continue;
         }
         const bool fits =
             pair == reservations.end()
                 ? (type == kVmReservation && requestType == kVmFailover) ||
                       (type == kFtReserveSecondary && requestType == kFtRestartSecondary)
                 : type == kFtReserveFailover && requestType == kFtRestartSecondary;
         if (!fits) {
            VmcpLogAt(kLogVerbose,
                      "[%1] Add VM %2 with reservation of type %3 to the canceledReservation set.",
                      kTag, key, type);
            keys.insert(key);
         }
      }
   }
}

bool VmcpVmReservationManagerImpl::ProcessFtReserveFailover(
    const std::unordered_map<std::string, std::string>& vmTypes, const PlacementVm& primary,
    NotPlacedList& notPlaced, PlacementVm& secondary) {
   constexpr const char* kTag = "VmcpVmRM::ProcessFtReserveFailover";
   const std::string path = primary.ftPartnerKey.IsSet() ? *primary.ftPartnerKey : "";
   bool valid = true;
   if (vmTypes.count(path) > 0) {
      VmcpLogAt(kLogWarning,
                "[%1] Invalid %2 request for %3 because its secondary has placement request", kTag,
                "FtReserveFailover", primary.key);
      valid = false;
   } else if (!inventory.FindVm(path, secondary)) {
      VmcpLogAt(kLogWarning,
                "[%1] Invalid %2 request for %3 because its secondary isn't in inventory", kTag,
                "FtReserveFailover", primary.key);
      valid = false;
   }
   if (!valid) {
      AddNotPlacedVmInfo(primary.key, kInvalidRequest, "FtReserveFailover",
                         NewPlacementFault(kInvalidStateFault).Get(), notPlaced);
   }
   return valid;
}

void VmcpVmReservationManagerImpl::ResolveDuplicateVmNameForReservation(
    const std::string& typeName, const Lodar::DrmVm& vm, Lodar::DrmDomainConfig& domain) {
   int32_t type = kVmFailover;
   if (!ParsePlacementType(typeName, type) || !IsReservationType(type)) {
      return;
   }
   Pelion::Ref<Lodar::DrmVm> existing(domain.GetVmByKey(vm._vmKey));
   if (!existing) {
      VmcpLogAt(kLogWarning, "%1 No duplicate Vm for %2",
                "VmcpVmRM::ResolveDuplicateVmNameForReservation", vm._vmKey);
      return;
   }
   std::string candidate;
   for (int counter = 1;; ++counter) {
      candidate = existing->_vmKey + "-" + std::to_string(counter);
      if (domain.GetVmByKey(candidate) == nullptr) {
         break;
      }
   }
   // Registered again under the new name; the VM being reserved for keeps the plain one.
   Lodar::DrmGroup* group = existing->GetParent();
   domain.RemoveVm(existing.Get());
   existing->_vmKey = candidate;
   existing->_name = candidate;
   existing->_parentId = group != nullptr ? group->GetId() : existing->_parentId;
   domain.AddVm(existing);
   domain.AttachToGroup(existing.Get());
}

} // namespace Csi::Vmcp
