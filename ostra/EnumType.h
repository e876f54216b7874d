// Enumeration types: value names in ordinal order.
#pragma once

#include "ostra/Type.h"
#include "ostra/TypeRecords.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Ostra {

class Any;

// Immutable after start-up. Unknown names and ordinals out of range throw
// InvalidArgumentException carrying the name or the number; a box or array of another class
// throws TypeMismatchException.
class EnumType : public Type {
public:
   virtual void GetNames(std::vector<std::string>& out) const = 0;
   virtual int32_t GetOrdinal(const std::string& name) const = 0;
   // Byte-wise.
   virtual bool HasName(const std::string& name) const = 0;
   virtual const std::string& GetName(int32_t ordinal) const = 0;
   using Type::GetName;
   virtual const std::string& GetValueName(const Any* value) const = 0;
   virtual int32_t GetValueOrdinal(const Any* value) const = 0;
   virtual void CreateValue(const std::string& name, Pelion::Ref<Any>& out) const = 0;
   virtual void CreateValue(int32_t ordinal, Pelion::Ref<Any>& out) const = 0;
   virtual void ToNameArray(const Any* values, Pelion::Ref<Any>& out) const = 0;
   virtual void FromNameArray(const Any* names, Pelion::Ref<Any>& out) const = 0;
   virtual void CreateArray(Pelion::Ref<Any>& out) const = 0;
};

EnumType* CreateEnumType(const EnumDescriptor& descriptor, const EnumFunctions& functions);

} // namespace Ostra
