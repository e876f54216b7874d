// The running total of a request body's bytes against its size limit.
#pragma once

#include <cstdint>

namespace Ostra {

// Counted in 64 bits, so a body past 2 GiB cannot wrap below the limit.
class BodyByteCount {
public:
   void Reset() { total = 0; }
   void Add(int32_t count) { total += count; }
   int64_t Get() const { return total; }
   // A limit of 0 or less is none.
   bool Exceeds(int64_t limit) const { return limit > 0 && total > limit; }

private:
   int64_t total = 0;
};

} // namespace Ostra
