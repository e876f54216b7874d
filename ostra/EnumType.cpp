// Enumeration types built from their descriptors and generated conversions.
#include "ostra/EnumType.h"

#include "ostra/Any.h"
#include "ostra/Array.h"
#include "ostra/TypeImpl.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"

#include <unordered_map>

namespace Ostra {

namespace {

class EnumTypeImpl final : public TypeImpl<EnumType> {
public:
   EnumTypeImpl(const EnumDescriptor& descriptor, const EnumFunctions& functions)
       : TypeImpl<EnumType>(*descriptor.type), functions(functions), byName(10) {
      byName.max_load_factor(1.0f);
      int32_t ordinal = 0;
      for (const char* const* name = descriptor.names; name != nullptr && *name != nullptr;
           ++name, ++ordinal) {
         byName[*name] = ordinal;
         names.emplace_back(*name);
      }
   }

   void GetNames(std::vector<std::string>& out) const override { out = names; }
   int32_t GetOrdinal(const std::string& name) const override {
      auto it = byName.find(name);
      if (it == byName.end()) {
         throw Pelion::InvalidArgumentException(name);
      }
      return it->second;
   }
   bool HasName(const std::string& name) const override { return byName.count(name) != 0; }
   const std::string& GetName(int32_t ordinal) const override {
      CheckOrdinal(ordinal);
      return names[ordinal];
   }
   const std::string& GetValueName(const Any* value) const override {
      return GetName(functions.ordinalOf(value));
   }
   int32_t GetValueOrdinal(const Any* value) const override { return functions.ordinalOf(value); }
   void CreateValue(const std::string& name, Pelion::Ref<Any>& out) const override {
      out = functions.box(GetOrdinal(name));
   }
   void CreateValue(int32_t ordinal, Pelion::Ref<Any>& out) const override {
      CheckOrdinal(ordinal);
      out = functions.box(ordinal);
   }
   void ToNameArray(const Any* values, Pelion::Ref<Any>& out) const override {
      out = functions.toNames(values, this);
   }
   void FromNameArray(const Any* textArray, Pelion::Ref<Any>& out) const override {
      out = functions.fromNames(textArray, this);
   }
   void CreateArray(Pelion::Ref<Any>& out) const override { out = functions.createArray(); }

private:
   void CheckOrdinal(int32_t ordinal) const {
      if (ordinal < 0 || static_cast<size_t>(ordinal) >= names.size()) {
         throw Pelion::InvalidArgumentException(Pelion::FormatString("%1", ordinal));
      }
   }

   EnumFunctions functions;
   std::unordered_map<std::string, int32_t> byName;
   std::vector<std::string> names;
};

} // namespace

EnumType* CreateEnumType(const EnumDescriptor& descriptor, const EnumFunctions& functions) {
   return new EnumTypeImpl(descriptor, functions);
}

} // namespace Ostra
