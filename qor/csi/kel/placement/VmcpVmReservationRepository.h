// The master's reservation state: the requests agents made and the reservations placement
// granted, with the duplicate test and expiry.
#pragma once

#include "pelion/core/ObjectImpl.h"

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>

namespace Csi::Vmcp {

// Not locked: the reservation manager calls it under its own lock.
class VmcpVmReservationRepository : public Pelion::ObjectImpl {
public:
   struct VmReservationRequestRecord {
      std::string requestingHost;
      // The requesting host's monotonic clock in microseconds; only comparable with its own.
      uint64_t issueTime = 0;
      int32_t type = 0;
   };
   struct Reservation {
      // The master's monotonic clock.
      uint64_t reservedTime = 0;
      std::string reservedHost;
      int32_t type = 0;
   };
   using Reservations = std::unordered_map<std::string, Reservation>;
   using Requests = std::unordered_map<std::string, VmReservationRequestRecord>;

   void AddVmReservationRequest(const std::string& vm, const std::string& host, uint64_t issueTime,
                                int32_t type);
   // The same host asks again within 300 s, or sends an older copy; any held request for an
   // empty host.
   bool IsDuplicateRequest(const std::string& vm, const std::string& host,
                           uint64_t issueTime) const;
   bool HasRequest(const std::string& vm) const { return IsDuplicateRequest(vm, "", 0); }
   bool GetRequestRecord(const std::string& vm, VmReservationRequestRecord& out) const;
   bool GetReservation(const std::string& vm, std::string& host, int32_t& type) const;
   bool AddVmReservation(const std::string& vm, const std::string& host, int32_t type);
   bool RemoveVmReservationRequest(const std::string& vm);
   bool CancelVmReservation(const std::string& vm);
   void CancelVmReservations(const std::set<std::string>& vms);
   void CancelVmReservationForHosts(const std::set<std::string>& hosts);
   // Removes the reservations at least `lifetimeSeconds` old, with their requests; true when
   // reservations remain.
   bool CancelExpiredReservations(int64_t lifetimeSeconds, bool& removed);
   void GetReservations(Reservations& out) const { out = reservations; }
   void GetRequests(Requests& out) const { out = requests; }
   void Clear();

private:
   Reservations reservations;
   Requests requests;
};

} // namespace Csi::Vmcp
