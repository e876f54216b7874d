// An accumulator that sums its samples.
#pragma once

#include "pelion/perfCounter/LwAccumulator.h"

#include <cstdint>

namespace Pelion::PerfCounter {

// Publishes one value, "total".
class LwCounter : public LwAccumulator {
public:
   void Add(int64_t sample) override { total += sample; }
   void GetValues(LwValues& entries) override;
   void Merge(LwAccumulator* other) override;

   int64_t GetTotal() const { return total; }

private:
   int64_t total = 0;
};

} // namespace Pelion::PerfCounter
