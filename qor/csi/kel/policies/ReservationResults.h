// Answers to storage-failure reservation requests, and what the placement manager hands the
// reservation manager.
#pragma once

#include "ostra/MethodFault.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace Csi {

// The answers for one requesting host.
class VmReservationResult : public Pelion::ObjectImpl {
public:
   enum ResultValue : int32_t {
      kReserved = 0,
      kInsufficientResources = 1,
      kUnknownResources = 2,
      kFailed = 3,
   };
   struct Entry {
      std::string vm;
      int32_t result = kReserved;
      // The requesting host's clock when it asked, in microseconds.
      uint64_t issueTime = 0;
   };
   std::vector<Entry> entries;
};

// Requesting host -> its answers.
using ReservationResults = std::unordered_map<std::string, Pelion::Ref<VmReservationResult>>;

} // namespace Csi

namespace Csi::Placement {

// What the placement manager asks of the reservation manager; called under the manager's
// request lock, except SendReservationResult.
class ReservationHandler {
public:
   // A reservation entry was placed on `host`.
   virtual void ProcessRecommendation(const std::string& vm, const std::string& host,
                                      const std::string& typeName, ReservationResults& results) = 0;
   // A reservation entry was not placed; its key goes into `keysToRemove`.
   virtual void HandleNotPlacedVms(const std::string& vm, int32_t type,
                                   const Ostra::MethodFault* fault, bool partitioned,
                                   std::set<std::string>& keysToRemove,
                                   ReservationResults& results) = 0;
   virtual void SendReservationResult(const ReservationResults& results) = 0;

protected:
   ~ReservationHandler() = default;
};

} // namespace Csi::Placement
