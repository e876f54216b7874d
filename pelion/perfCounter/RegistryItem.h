// A registrant's handle on one registered group of counters.
#pragma once

#include "pelion/core/Object.h"

namespace Pelion::PerfCounter {

// Dropping the last reference unregisters the group too. Used by one holder at a time.
class RegistryItem : public virtual Object {
public:
   // Removes the group; later calls do nothing.
   virtual void Unregister() = 0;
};

} // namespace Pelion::PerfCounter
