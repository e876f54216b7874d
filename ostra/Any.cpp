// The value root's count and text.
#include "ostra/Any.h"

#include "pelion/core/ObjectText.h"

namespace Ostra {

void Any::IncRef() const {
   count.fetch_add(1, std::memory_order_relaxed);
}

void Any::DecRef() const {
   if (count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete this;
   }
}

std::string Any::ToString() const {
   return Pelion::DescribeObject(*this);
}

uint32_t Any::GetSize(SizeFn sizeFn) const {
   return sizeFn(sizeof(Any));
}

} // namespace Ostra
