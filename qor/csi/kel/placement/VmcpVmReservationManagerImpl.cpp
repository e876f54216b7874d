// Storage-failure reservations on the master.
#include "qor/csi/kel/placement/VmcpVmReservationManagerImpl.h"

#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "qor/common/QorLocker.h"
#include "qor/common/WorkItem.h"
#include "qor/csi/kel/placement/PlacementFaults.h"
#include "qor/csi/kel/placement/PlacementLogger.h"
#include "qor/csi/kel/placement/PlacementTypes.h"
#include "qor/csi/kel/placement/ReservationResultMsg.h"

namespace Csi::Vmcp {
namespace {

using namespace Csi::Placement;

// Constants of the exchange, not settings.
constexpr int64_t kReservationLifetimeSeconds = 180;
constexpr uint64_t kExpiryRecheckUs = 10000000;
constexpr int64_t kRequestGatherUs = 30000000;

} // namespace

VmcpVmReservationManagerImpl::VmcpVmReservationManagerImpl(PlacementManagerImpl& placement,
                                                           PlacementInventory& inventory,
                                                           ReservationEnvironment environment)
    : placement(placement), inventory(inventory), environment(std::move(environment)),
      lock(new QorMutex("VmcpVmReservation", 1, false)),
      repository(new VmcpVmReservationRepository()) {
   // The callback holds no reference back: the manager outlives it.
   requestCallback = new QorScheduledSingleCallback([this] { ReservationRequestCallback(); });
}

VmcpVmReservationManagerImpl::~VmcpVmReservationManagerImpl() = default;

void VmcpVmReservationManagerImpl::GetReservations(ReservationMap& out) {
   out.clear();
   VmcpVmReservationRepository::Reservations copy;
   {
      QorLocker hold(*lock);
      repository->GetReservations(copy);
   }
   for (const auto& [vm, reservation] : copy) {
      out[vm] = {reservation.reservedHost, reservation.type};
   }
   if (!out.empty()) {
      VmcpLogAt(kLogVerbose, "%1 Vms have reservations.", out.size());
   }
}

bool VmcpVmReservationManagerImpl::CancelVmReservation(const std::string& vm) {
   QorLocker hold(*lock);
   return repository->CancelVmReservation(vm);
}

void VmcpVmReservationManagerImpl::HandleReservationRequest(
    const std::map<std::string, int32_t>& vms, const std::string& requestingHost,
    uint64_t issueTime) {
   if (!isMaster) {
      return;
   }
   bool added = false;
   std::vector<std::string> answerNow;
   {
      QorLocker hold(*lock);
      for (const auto& [vm, type] : vms) {
         if (!IsReservationType(type)) {
            VmcpLogAt(kLogError, "A reservation request with invalid type %1 for vm %2. Ignore",
                      type, vm);
            continue;
         }
         VmcpLogAt(kLogVerbose, "A reservation request with type %1 for vm %2.", type, vm);
         if (repository->IsDuplicateRequest(vm, requestingHost, issueTime)) {
            std::string host;
            int32_t reservedType = 0;
            if (!repository->GetReservation(vm, host, reservedType)) {
               VmcpLogAt(kLogInfo,
                         "A reservation request type for vm %1 is being processed. Ignore the "
                         "incoming for type %2",
                         vm, type);
               continue;
            }
            if (reservedType == type) {
               VmcpLogAt(kLogInfo,
                         "Return existing result for reservation request type %1 for vm %2 from "
                         "host %3",
                         type, vm, requestingHost);
               answerNow.push_back(vm);
               continue;
            }
         }
         repository->CancelVmReservation(vm);
         repository->AddVmReservationRequest(vm, requestingHost, issueTime, type);
         pendingRequests[vm] = type;
         added = true;
      }
   }
   if (!answerNow.empty()) {
      Csi::ReservationResults results;
      for (const std::string& vm : answerNow) {
         AddResult(results, requestingHost, vm, Csi::VmReservationResult::kReserved, issueTime);
      }
      Pelion::Ref<VmcpVmReservationManagerImpl> self(this);
      Csi::QueueWorkItem([self, results] { self->SendReservationResult(results); });
   }
   if (added) {
      VmcpLogAt(kLogVerbose, "Schedule _reservationRequestCallback in %1 seconds", 30);
      requestCallback->Request(kRequestGatherUs);
   }
}

void VmcpVmReservationManagerImpl::ReservationRequestCallback() {
   if (!isMaster) {
      return;
   }
   PlacementManagerImpl::VmTypeMap toPlace;
   {
      QorLocker hold(*lock);
      for (const auto& [vm, type] : pendingRequests) {
         if (repository->HasRequest(vm)) {
            toPlace[vm] = type;
         }
      }
      pendingRequests.clear();
   }
   if (!toPlace.empty()) {
      placement.AddVmToPlace(toPlace);
   }
}

void VmcpVmReservationManagerImpl::AddResult(Csi::ReservationResults& results,
                                             const std::string& host, const std::string& vm,
                                             int32_t result, uint64_t issueTime) {
   Pelion::Ref<Csi::VmReservationResult>& entry = results[host];
   if (!entry) {
      entry = new Csi::VmReservationResult();
   }
   entry->entries.push_back({vm, result, issueTime});
}

void VmcpVmReservationManagerImpl::ProcessRecommendation(const std::string& vm,
                                                         const std::string& host,
                                                         const std::string& typeName,
                                                         Csi::ReservationResults& results) {
   constexpr const char* kTag = "VmcpVmRM::ProcessRecommendation";
   int32_t type = kVmFailover;
   if (!ParsePlacementType(typeName, type) || !IsReservationType(type)) {
      return;
   }
   VmcpLogAt(kLogVerbose, "[%1] Add reservation: Vm = %2, Host = %3, type = %4", kTag, vm, host,
             typeName);
   QorLocker hold(*lock);
   if (!repository->AddVmReservation(vm, host, type)) {
      return;
   }
   VmcpVmReservationRepository::VmReservationRequestRecord request;
   if (!repository->GetRequestRecord(vm, request)) {
      VmcpLogAt(kLogError, "[%1] Can't find the request entry for VM %2. skip", kTag, vm);
      return;
   }
   if (!expiryCheckScheduled.IsUnderWay()) {
      ScheduleExpiryCheck(static_cast<uint64_t>(kReservationLifetimeSeconds) * 1000000);
   }
   AddResult(results, request.requestingHost, vm, Csi::VmReservationResult::kReserved,
             request.issueTime);
}

void VmcpVmReservationManagerImpl::HandleNotPlacedVms(const std::string& vm, int32_t type,
                                                      const Ostra::MethodFault* fault,
                                                      bool partitioned,
                                                      std::set<std::string>& keysToRemove,
                                                      Csi::ReservationResults& results) {
   constexpr const char* kTag = "VmcpVmRM::HandleNotPlacedVms";
   if (!IsReservationType(type)) {
      return;
   }
   QorLocker hold(*lock);
   keysToRemove.insert(vm);
   VmcpVmReservationRepository::VmReservationRequestRecord request;
   if (!repository->GetRequestRecord(vm, request)) {
      VmcpLogAt(kLogError, "[%1] Can't find the request entry for VM %2. skip", kTag, vm);
      return;
   }
   if (request.type != type) {
      VmcpLogAt(kLogInfo,
                "[%1] The request entry has a diferent reservation type (%2) from the original "
                "type %3 for VM %4. skip",
                kTag, request.type, type, vm);
      return;
   }
   int32_t result = Csi::VmReservationResult::kFailed;
   if (IsFaultOf(fault, kInsufficientResourcesFault) || IsFaultOf(fault, kNoCompatibleHostFault)) {
      result = partitioned ? Csi::VmReservationResult::kUnknownResources
                           : Csi::VmReservationResult::kInsufficientResources;
   }
   VmcpLogAt(kLogVerbose, "[%1] Failed reservation request for Vm %2 type %3 with result %4", kTag,
             vm, type, result);
   AddResult(results, request.requestingHost, vm, result, request.issueTime);
   repository->RemoveVmReservationRequest(vm);
}

void VmcpVmReservationManagerImpl::SendReservationResult(const Csi::ReservationResults& results) {
   constexpr const char* kTag = "VmcpVmRM::SendReservationResult";
   const std::string localHost = environment.clusterHostId ? environment.clusterHostId() : "";
   for (const auto& [host, result] : results) {
      if (host == localHost) {
         if (environment.deliverLocally) {
            environment.deliverLocally(result);
         }
         continue;
      }
      bool isSlave = false;
      try {
         isSlave = environment.sendToSlave &&
                   environment.sendToSlave(host, EncodeVmReservationResultMsg(*result));
         if (isSlave) {
            VmcpLogAt(kLogVerbose, "[%1] Sent reservation result to slave %2", kTag, host);
         }
      } catch (const Pelion::Exception& e) {
         VmcpLogAt(kLogError,
                   "[%1] Failed to send reservation result to slave %2, %3 - The slave will "
                   "attempt another request",
                   kTag, host, e.what());
         continue;
      }
      if (!isSlave) {
         std::string keys;
         QorLocker hold(*lock);
         for (const Csi::VmReservationResult::Entry& entry : result->entries) {
            repository->CancelVmReservation(entry.vm);
            keys += (keys.empty() ? "" : " ") + entry.vm;
         }
         VmcpLogAt(kLogWarning,
                   "[%1] slave %2 is no longer present - reservation result is aborted for VMs %3",
                   kTag, host, keys);
      }
   }
}

void VmcpVmReservationManagerImpl::ScheduleExpiryCheck(uint64_t delayUs) {
   Pelion::Ref<VmcpVmReservationManagerImpl> self(this);
   const Csi::UnderWay::Hold check = expiryCheckScheduled.Begin(
       delayUs + kExpiryRecheckUs, [self] { self->CheckExpiredReservations(); });
   Csi::ScheduleWorkItem([self, check] { self->CheckExpiredReservations(); }, delayUs);
}

void VmcpVmReservationManagerImpl::CheckExpiredReservations() {
   bool removed = false;
   {
      QorLocker hold(*lock);
      // Ended first: a check that throws leaves the next reservation free to arm the chain.
      expiryCheckScheduled.End();
      if (repository->CancelExpiredReservations(kReservationLifetimeSeconds, removed)) {
         ScheduleExpiryCheck(kExpiryRecheckUs);
      }
   }
   if (removed) {
      // Room was freed: VMs waiting for resources may fit now.
      PlacementHostChange change;
      change.hostId = inventory.GetLocalHostId();
      change.capacityIncreased = true;
      placement.ProcessHostStateChange({change});
   }
}

void VmcpVmReservationManagerImpl::HandleVmChange(const std::string& vm, bool removed,
                                                  bool unprotected, bool poweredOn) {
   if (!isMaster) {
      return;
   }
   VmcpVmReservationRepository::VmReservationRequestRecord request;
   {
      QorLocker hold(*lock);
      if (!repository->GetRequestRecord(vm, request)) {
         return;
      }
   }
   bool cancel = false;
   if (removed) {
      VmcpLogAt(kLogVerbose, "Remove reservation for non-existing VM %1", vm);
      cancel = true;
   }
   if (unprotected) {
      VmcpLogAt(kLogVerbose, "Remove reservation for unprotected VM %1", vm);
      cancel = true;
   }
   if (poweredOn) {
      PlacementVm record;
      if (!inventory.FindVm(vm, record)) {
         VmcpLogAt(kLogVerbose, "Igore non-existing VM %1", vm);
      } else {
         const std::string clusterId = environment.clusterHostId ? environment.clusterHostId() : "";
         const std::string requester = request.requestingHost == clusterId
                                           ? inventory.GetLocalHostId()
                                           : request.requestingHost;
         if (record.perHostIds.count(requester) == 0) {
            VmcpLogAt(kLogVerbose,
                      "Remove reservation for VM %1 because it is not running on the host that "
                      "sent the original request: %2 ",
                      vm, request.requestingHost);
            cancel = true;
         }
      }
   }
   if (cancel) {
      QorLocker hold(*lock);
      repository->CancelVmReservation(vm);
   }
}

void VmcpVmReservationManagerImpl::HandleHostChange(const std::string& host, bool live,
                                                    bool removed) {
   if (!isMaster || (live && !removed)) {
      return;
   }
   if (!live) {
      VmcpLogAt(kLogVerbose, "Canceling VM reservation for non-live host %1", host);
   }
   if (removed) {
      VmcpLogAt(kLogVerbose, "Canceling VM reservation for removed host %1", host);
   }
   QorLocker hold(*lock);
   repository->CancelVmReservationForHosts({host});
}

void VmcpVmReservationManagerImpl::HandleClusterState(int32_t state) {
   const bool master = state == PlacementManagerImpl::kMaster;
   if (master != isMaster && master) {
      QorLocker hold(*lock);
      repository->Clear();
      pendingRequests.clear();
      expiryCheckScheduled.End();
   }
   isMaster = master;
}

void VmcpVmReservationManagerImpl::Dump(Pelion::Writer& writer) {
   if (!isMaster) {
      return;
   }
   QorLocker hold(*lock);
   Pelion::Format(writer, "%1", "\nMODULE=VMCP\n");
   VmcpVmReservationRepository::Reservations reservations;
   repository->GetReservations(reservations);
   if (!reservations.empty()) {
      Pelion::Format(writer, "List of VMs with resource reservation (Num Elements = %1)\n",
                     reservations.size());
      for (const auto& [vm, r] : reservations) {
         Pelion::Format(writer, "VmId = %1 , ReservedHostId = %2 , ReservationType = %3\n", vm,
                        r.reservedHost, r.type);
      }
   }
   VmcpVmReservationRepository::Requests requests;
   repository->GetRequests(requests);
   if (!requests.empty()) {
      Pelion::Format(writer, "List of VMs with pending reservation request (Num Elements = %1)\n",
                     requests.size());
      for (const auto& [vm, r] : requests) {
         Pelion::Format(writer,
                        "VmId = %1 , IdOfHostIssueRequest = %2 , requestIssueTime = %3, "
                        "ReservationType = %4\n",
                        vm, r.requestingHost, r.issueTime, r.type);
      }
   }
}

} // namespace Csi::Vmcp
