// The process-wide registry of type objects.
#pragma once

#include "pelion/core/Object.h"

#include <string>
#include <unordered_map>

namespace Ostra {

class Type;

// Registered types are written only by the bootstrap and read without a lock afterwards;
// dynamic types come and go under the map's mutex.
class TypeMap : public Pelion::Object {
public:
   using TypesByName = std::unordered_map<std::string, Type*>;

   // By full name; a "[]" suffix gives the array type. TypeMismatchException with the name
   // as its message when unknown.
   virtual Type* LookupType(const std::string& name) = 0;
   // AlreadyExistsException when the name is taken; the map is unchanged then.
   virtual void AddType(Type* type) = 0;
   // Replaces `out` with a copy of the registered types.
   virtual void GetAllTypes(TypesByName& out) = 0;
   // A type made at run time; AlreadyExistsException when either map holds the name.
   virtual void AddDynamicType(Type* type) = 0;
   virtual void RemoveDynamicType(Type* type) = 0;

protected:
   ~TypeMap() override = default;
};

// The one map; made on first call.
TypeMap* GetTypeMap();

// Whether the bootstrap has finished the map: types made from then on are finished at once.
bool IsTypeMapFinished();

} // namespace Ostra
