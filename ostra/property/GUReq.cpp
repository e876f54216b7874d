// Pending wait-for-updates requests.
#include "ostra/property/GUReq.h"

#include "pelion/core/Formatter.h"

namespace Ostra::PropertyCollectorInt {

// Keeps what one request asked for together with its timer and outcome, and decides whether an
// answer computed for one request also serves another.
GUReq::GUReq(Activation* activation, int64_t baseVersion, int64_t truncatedVersion, bool wait,
             int32_t maxUpdates, Completion completion, std::string operationId)
    : activation(activation), baseVersion(baseVersion), truncatedVersion(truncatedVersion),
      wait(wait), maxUpdates(maxUpdates), completion(std::move(completion)),
      operationId(std::move(operationId)) {}

bool GUReq::ExpireTimer() {
   if (!timer || state == kDone) {
      return false;
   }
   // The timer has already fired, so it is only let go; a second call finds none and returns
   // false.
   timer = nullptr;
   wait = false;
   return true;
}

void GUReq::DropTimer() {
   if (timer) {
      timer->Cancel();
      timer = nullptr;
   }
}

std::string GUReq::ToString() const {
   std::string version = result ? result->GetVersion() : std::string("unset");
   // -1 tells a request without a result from one whose filter set is empty, which gives 0.
   int64_t filterUpdates =
       result ? static_cast<int64_t>(result->GetFilterSet()->GetElements().size()) : -1;
   int64_t triggered = triggeredFilters ? static_cast<int64_t>(triggeredFilters->size()) : 0;
   return Pelion::FormatString(
       "_state = %1, _baseVersion = %2, _truncatedVersion = %3, _wait = %4, _maxUpdates = %5, "
       "len(_triggeredFilters) = %6_result.version = %7, len(_result.filterSet) = %8",
       state, baseVersion, truncatedVersion, wait, maxUpdates, triggered, version, filterUpdates);
}

bool IsSameRequest(const GUReq& done, const GUReq& other) {
   if (done.baseVersion != other.baseVersion || done.truncatedVersion != other.truncatedVersion) {
      return false;
   }
   // A fault serves a request with the same two versions, whatever its update limit or wait flag.
   if (done.fault) {
      return true;
   }
   // With neither fault nor result, the answer fits only a request that does not wait.
   return done.maxUpdates == other.maxUpdates && (done.result || !other.wait);
}

} // namespace Ostra::PropertyCollectorInt
