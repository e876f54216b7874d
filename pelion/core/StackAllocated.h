// Base of objects that live on the stack and are never counted.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/ObjectText.h"

#include <cstdint>
#include <string>

namespace Pelion {

// Gives a stack object the Object operations of an uncounted object: IncRef and DecRef do
// nothing and the count is always 1, so holders may point at it but never delete it. The
// object must outlive every holder.
class StackAllocated : public virtual Object {
public:
   void IncRef() const override {}
   void DecRef() const override {}
   std::string ToString() const override { return DescribeObject(*this); }
   int32_t GetRefCount() const override { return 1; }

protected:
   StackAllocated() = default;
   ~StackAllocated() override = default;
};

} // namespace Pelion
