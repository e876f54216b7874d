// One thread's objects in thread-local slots, indexed by key.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <vector>

namespace Pelion::System {

// Used only by its own thread; takes no lock.
class ThreadLocalTable {
public:
   // The object in the key's slot, null when the slot is empty or beyond the table. The
   // generation is not compared.
   Object* Get(uint32_t key) const;
   // Stores the object (null empties the slot), growing the table as needed. A slot still
   // holding an object under another generation of its index (a freed key's leftover) is
   // reported as a leak and replaced.
   void Set(uint32_t key, Object* object);
   // Releases every object; objects released here may set slots again.
   void Clear();

private:
   struct Slot {
      Ref<Object> object;
      // 0 when empty.
      uint32_t generation = 0;
   };

   std::vector<Slot> slots;
};

} // namespace Pelion::System
