// The type of arrays of a type, made on demand by the element type.
#pragma once

#include "ostra/Type.h"

#include "pelion/core/Ref.h"

namespace Ostra {

class Any;

// Named element + "[]", wire name "ArrayOf" + the element's wire name with its first letter
// upper-cased, kind 19, the element's version, no base.
class ArrayType : public Type {
public:
   virtual Type* GetElementType() const = 0;
   // A new empty array fitting the element kind (count 0); NotSupportedException for kinds
   // that have no arrays.
   virtual void CreateArray(Pelion::Ref<Any>& out) const = 0;
};

} // namespace Ostra
