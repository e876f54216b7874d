// The counted implementation base of every object.
#include "pelion/core/ObjectImpl.h"

#include "lib/misc/atomic.h"
#include "pelion/core/ObjectText.h"

namespace Pelion {

void ObjectImpl::IncRef() const {
   int32_t previous = count.fetch_add(1, std::memory_order_relaxed);
   AtomicEpilogue();
   if (previous != 0) {
      return;
   }
   // The hooks change the object; counting is const only so that const holders work.
   ObjectImpl* self = const_cast<ObjectImpl*>(this);
   try {
      self->OnFirstReference();
   } catch (...) {
      count.fetch_sub(1, std::memory_order_relaxed);
      AtomicEpilogue();
      delete self;
      throw;
   }
}

void ObjectImpl::DecRef() const {
   // Release so that this holder's writes reach the deleting thread, acquire so that the
   // deleting thread sees every other holder's writes.
   int32_t previous = count.fetch_sub(1, std::memory_order_acq_rel);
   AtomicEpilogue();
   if (previous != 1) {
      return;
   }
   ObjectImpl* self = const_cast<ObjectImpl*>(this);
   [&]() noexcept {
      self->OnLastReference();
      delete self;
   }();
}

std::string ObjectImpl::ToString() const {
   return DescribeObject(*this);
}

} // namespace Pelion
