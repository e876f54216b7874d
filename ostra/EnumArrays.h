// The conversions generated code hands to CreateEnumType for an enumeration E.
#pragma once

#include "ostra/Array.h"
#include "ostra/CheckedCast.h"
#include "ostra/EnumType.h"
#include "ostra/Primitive.h"

#include <memory>

namespace Ostra {

template <typename E> struct EnumConversions {
   static int32_t OrdinalOf(const Any* value) {
      return static_cast<int32_t>(CheckedCast<const Primitive<E>>(value)->GetValue());
   }
   static Any* Box(int32_t ordinal) { return new Primitive<E>(static_cast<E>(ordinal)); }
   static Collection* ToNames(const Any* values, const EnumType* type) {
      const auto* array = CheckedCast<const Array<E>>(values);
      auto names = std::make_unique<Array<std::string>>();
      for (E value : array->GetElements()) {
         names->GetElements().push_back(type->GetName(static_cast<int32_t>(value)));
      }
      return names.release();
   }
   static Collection* FromNames(const Any* textArray, const EnumType* type) {
      const auto* array = CheckedCast<const Array<std::string>>(textArray);
      auto values = std::make_unique<Array<E>>();
      for (const std::string& name : array->GetElements()) {
         values->GetElements().push_back(static_cast<E>(type->GetOrdinal(name)));
      }
      return values.release();
   }
   static Collection* CreateArray() { return new Array<E>(); }

   static constexpr EnumFunctions kFunctions{&OrdinalOf, &Box, &ToNames, &FromNames, &CreateArray};
};

} // namespace Ostra
