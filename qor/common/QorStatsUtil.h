// Conversion of the host agent's compact comma-separated performance statistics.
#pragma once

#include "gen/tovan/PerformanceManager/EntityMetric.h"
#include "gen/tovan/PerformanceManager/EntityMetricCSV.h"
#include "pelion/core/Ref.h"

namespace QorStatsUtil {

// One entity's samples and series from their CSV form: "interval,timestamp,..." pairs and
// integer lists. Any bad piece (a number, a time stamp, an interval without its time stamp)
// is logged through "UtilEx" and leaves `result` empty; an absent input leaves it untouched.
// Nothing is thrown.
void ConvertCSVToNormal(const Tovan::PerformanceManager::EntityMetricCSV* input,
                        Pelion::Ref<Tovan::PerformanceManager::EntityMetric>& result);

} // namespace QorStatsUtil
