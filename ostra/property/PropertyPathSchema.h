// A property path of managed-object type T, checked against T's properties when it is made,
// so a misspelt constant fails at its first use instead of silently watching nothing.
#pragma once

#include "ostra/CheckedCast.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/PropertyPath.h"
#include "pelion/core/Exception.h"

#include <string>

namespace Ostra {

template <typename T> class PropertyPathSchema {
public:
   // InvalidArgumentException when the path's first name is no property of T.
   explicit PropertyPathSchema(const char* text) : path(text) {
      const std::string first = PropertyPath::GetFirstName(path.GetText());
      if (CheckedCast<ManagedObjectType>(GetType<T>())->FindProperty(first) == nullptr) {
         throw Pelion::InvalidArgumentException(path.GetText());
      }
   }

   const PropertyPath& Path() const { return path; }
   const std::string& Text() const { return path.GetText(); }
   bool Matches(const PropertyPath& other) const { return other == path; }

private:
   const PropertyPath path;
};

} // namespace Ostra
