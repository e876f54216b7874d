// One pending wait-for-updates request of a property collector.
#pragma once

#include "gen/nalva/query/Query.h"
#include "ostra/Activation.h"
#include "ostra/MethodFault.h"
#include "ostra/property/CollectorSets.h"
#include "ostra/property/FilterImpl.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/system/ScheduledItem.h"

#include <cstdint>
#include <functional>
#include <string>

namespace Ostra::PropertyCollectorInt {

// Every field is guarded by the collector's mutex, or belongs to its update run while that
// runs.
class GUReq : public Pelion::ObjectImpl {
public:
   enum State : int32_t { kNew = 0, kWaiting = 1, kTriggered = 2, kDone = 3 };
   using Completion = std::function<void(MethodFault*, Core::PropertyCollector::UpdateSet*)>;

   GUReq(Activation* activation, int64_t baseVersion, int64_t truncatedVersion, bool wait,
         int32_t maxUpdates, Completion completion, std::string operationId);

   // The timer fired: false when the request has no timer any more or is done, else the
   // timer is dropped, the request stops waiting and true is returned.
   bool ExpireTimer();
   // Cancels the wait timer, if any.
   void DropTimer();
   // "_state = ..., len(_result.filterSet) = ..." for the log.
   std::string ToString() const;

   const Pelion::Ref<Activation> activation;
   SharedFilterSet triggeredFilters;
   const int64_t baseVersion;
   const int64_t truncatedVersion;
   bool wait;
   const int32_t maxUpdates;
   // Dropped once delivered, which releases the collector and the activation it holds.
   Completion completion;
   int32_t state = kNew;
   Pelion::Ref<MethodFault> fault;
   Pelion::Ref<Core::PropertyCollector::UpdateSet> result;
   Pelion::Ref<Pelion::System::ScheduledItem> timer;
   const std::string operationId;
};

// One computed answer also answers `other`.
bool IsSameRequest(const GUReq& done, const GUReq& other);

} // namespace Ostra::PropertyCollectorInt
