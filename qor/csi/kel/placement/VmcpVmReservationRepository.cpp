// The reservation repository.
#include "qor/csi/kel/placement/VmcpVmReservationRepository.h"

#include "pelion/core/Clock.h"
#include "qor/csi/kel/placement/PlacementLogger.h"

#include <vector>

namespace Csi::Vmcp {
namespace {

using Csi::Placement::kLogError;
using Csi::Placement::kLogInfo;
using Csi::Placement::kLogVerbose;
using Csi::Placement::VmcpLogAt;

// A request repeated within this many microseconds is the same request.
constexpr int64_t kDuplicateWindowUs = 300000000;
constexpr uint64_t kVmcpUsPerSecond = 1000000;

} // namespace

// Each VM holds at most one request: a second call for the same VM replaces host, issue time and
// type together. No duplicate test is made here, so a caller that wants to keep the first issue
// time has to ask IsDuplicateRequest before calling.
void VmcpVmReservationRepository::AddVmReservationRequest(const std::string& vm,
                                                          const std::string& host,
                                                          uint64_t issueTime, int32_t type) {
   requests[vm] = {host, issueTime, type};
}

bool VmcpVmReservationRepository::IsDuplicateRequest(const std::string& vm, const std::string& host,
                                                     uint64_t issueTime) const {
   auto found = requests.find(vm);
   if (found == requests.end()) {
      return false;
   }
   // HasRequest passes an empty host and time 0, so this test has to come before the host
   // comparison, which would otherwise answer false for a request that is held.
   if (host.empty()) {
      return true;
   }
   // Issue times come from the requesting host's own clock, so the times of two different hosts
   // are never subtracted; another host's request counts as new.
   if (host != found->second.requestingHost) {
      return false;
   }
   // The unsigned difference is read as signed, so an older copy comes out negative. With 5000000
   // held, 4000000 gives -1000000 and is a duplicate, 305000000 gives exactly the window and still
   // is one, and 305000001 is new.
   const int64_t difference = static_cast<int64_t>(issueTime - found->second.issueTime);
   return difference < 0 || difference <= kDuplicateWindowUs;
}

bool VmcpVmReservationRepository::GetRequestRecord(const std::string& vm,
                                                   VmReservationRequestRecord& out) const {
   auto found = requests.find(vm);
   if (found == requests.end()) {
      return false;
   }
   out = found->second;
   return true;
}

bool VmcpVmReservationRepository::GetReservation(const std::string& vm, std::string& host,
                                                 int32_t& type) const {
   auto found = reservations.find(vm);
   if (found == reservations.end()) {
      return false;
   }
   host = found->second.reservedHost;
   type = found->second.type;
   return true;
}

// A reservation is granted only against a held request of the same type, and an existing one is
// never overwritten. The request stays in its map afterwards, so IsDuplicateRequest keeps
// recognising repeats while the reservation stands.
bool VmcpVmReservationRepository::AddVmReservation(const std::string& vm, const std::string& host,
                                                   int32_t type) {
   constexpr const char* kTag = "VmcpRR::AddVmReservation";
   if (reservations.count(vm) > 0) {
      VmcpLogAt(kLogError, "[%1] There is already a reservation for VM %2. skip", kTag, vm);
      return false;
   }
   auto request = requests.find(vm);
   if (request == requests.end()) {
      VmcpLogAt(kLogVerbose, "[%1] Can't find the reservation request for VM %2. skip", kTag, vm);
      return false;
   }
   if (request->second.type != type) {
      VmcpLogAt(kLogInfo,
                "[%1] The type of reservation request %2 is different from the original type %3 "
                "for VM %4. skip",
                kTag, type, request->second.type, vm);
      return false;
   }
   reservations[vm] = {Pelion::System::GetMonotonicTime(), host, request->second.type};
   VmcpLogAt(kLogVerbose, "[%1] Add VM reservation: VM %2 host %3 type %4", kTag, vm, host, type);
   return true;
}

bool VmcpVmReservationRepository::RemoveVmReservationRequest(const std::string& vm) {
   if (requests.erase(vm) == 0) {
      return false;
   }
   VmcpLogAt(kLogVerbose, "[%1] Remove VM reservation request: %2",
             "VmcpRR::RemoveVmReservationRequest", vm);
   return true;
}

// The request goes even when no reservation exists; the result speaks of the reservation alone, so
// false can still mean that a request was dropped.
bool VmcpVmReservationRepository::CancelVmReservation(const std::string& vm) {
   RemoveVmReservationRequest(vm);
   if (reservations.erase(vm) == 0) {
      return false;
   }
   VmcpLogAt(kLogVerbose, "[%1] Cancel VM reservation: %2", "VmcpRR::CancelVmReservation", vm);
   return true;
}

void VmcpVmReservationRepository::CancelVmReservations(const std::set<std::string>& vms) {
   for (const std::string& vm : vms) {
      CancelVmReservation(vm);
   }
}

// The match is on the host that asked, not on the host reserved: a reservation on a listed host
// stays if another host requested it. Keys are gathered first because erasing from `requests`
// inside the range loop would invalidate its iterator.
void VmcpVmReservationRepository::CancelVmReservationForHosts(const std::set<std::string>& hosts) {
   std::vector<std::string> keys;
   for (const auto& [vm, request] : requests) {
      if (hosts.count(request.requestingHost) > 0) {
         VmcpLogAt(kLogVerbose, "[%1] Remove VM reservation request for VM %2 from host %3",
                   "VmcpRR::CancelVmReservationForHosts", vm, request.requestingHost);
         keys.push_back(vm);
      }
   }
   for (const std::string& vm : keys) {
      reservations.erase(vm);
      requests.erase(vm);
   }
}

// Only reservations age here; a request that never got one is left alone whatever its age.
bool VmcpVmReservationRepository::CancelExpiredReservations(int64_t lifetimeSeconds,
                                                            bool& removed) {
   removed = false;
   const uint64_t now = Pelion::System::GetMonotonicTime();
   const uint64_t lifetime = static_cast<uint64_t>(lifetimeSeconds) * kVmcpUsPerSecond;
   for (auto it = reservations.begin(); it != reservations.end();) {
      // Both times are the master's monotonic microseconds. With a lifetime of 60 s, a reservation
      // made at 10000000 goes once `now` reaches 70000000.
      if (now - it->second.reservedTime >= lifetime) {
         VmcpLogAt(kLogInfo, "[%1] Remove expired reservation for VM %2",
                   "VmcpRR::CancelExpiredReservations", it->first);
         // The key is passed by reference from the map entry, so this call has to come before the
         // erase that destroys the entry.
         RemoveVmReservationRequest(it->first);
         it = reservations.erase(it);
         removed = true;
      } else {
         ++it;
      }
   }
   return !reservations.empty();
}

void VmcpVmReservationRepository::Clear() {
   reservations.clear();
   requests.clear();
}

} // namespace Csi::Vmcp
