// The checked downcast of the object model's values and types.
#pragma once

#include "pelion/core/Exception.h"

#include <typeinfo>

namespace Ostra {

// Null passes as null; an object of another class throws TypeMismatchException naming the
// expected and the found class.
template <typename T, typename U> T* CheckedCast(U* object) {
   if (object == nullptr) {
      return nullptr;
   }
   T* cast = dynamic_cast<T*>(object);
   if (cast == nullptr) {
      Pelion::TypeMismatchException::Throw(typeid(T), typeid(*object));
   }
   return cast;
}

} // namespace Ostra
