// One thread's objects in thread-local slots, indexed by key.
#include "pelion/core/ThreadLocalTable.h"

#include "pelion/core/Formatter.h"
#include "pelion/core/ThreadLocalKey.h"
#include "pelion/core/ThreadLog.h"

#include <utility>

namespace Pelion::System {

Object* ThreadLocalTable::Get(uint32_t key) const {
   uint32_t index = GetThreadLocalIndex(key);
   return index < slots.size() ? slots[index].object.Get() : nullptr;
}

void ThreadLocalTable::Set(uint32_t key, Object* object) {
   // Taken before the table is touched: a failing first-reference hook leaves it as it was,
   // and a hook that sets slots itself cannot move the slot under our feet.
   Ref<Object> added(object);
   uint32_t index = GetThreadLocalIndex(key);
   uint32_t generation = GetThreadLocalGeneration(key);
   if (index >= slots.size()) {
      slots.resize(index + 1);
   }
   Slot& slot = slots[index];
   if (slot.generation != 0 && slot.generation != generation) {
      LogThreadError(FormatString(
          "Found leaked TLS object at index %1. Expected version=%2, found version=%3, found "
          "object=%4",
          index, generation, slot.generation, slot.object.Get()));
   }
   // The old object is released last: its destructor may use this table again.
   Ref<Object> old = std::move(slot.object);
   slot.object = std::move(added);
   slot.generation = object != nullptr ? generation : 0;
}

void ThreadLocalTable::Clear() {
   std::vector<Slot> released;
   released.swap(slots);
}

} // namespace Pelion::System
