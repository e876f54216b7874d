// Data-object and fault types built from their descriptors.
#include "ostra/DataObjectType.h"

#include "ostra/Array.h"
#include "ostra/DataPropertyImpl.h"
#include "ostra/TypeImpl.h"
#include "ostra/TypeMap.h"
#include "pelion/core/Exception.h"

#include <algorithm>
#include <memory>

namespace Ostra {

namespace {

class DataObjectTypeImpl final : public TypeImpl<DataObjectType>, public FinishableType {
public:
   explicit DataObjectTypeImpl(const DataDescriptor& descriptor)
       : TypeImpl<DataObjectType>(*descriptor.type), descriptor(descriptor) {
      const PropertyRecord* record = descriptor.properties;
      int32_t index = 0;
      if (descriptor.dynamicProperty != 0 && record != nullptr && record->name != nullptr) {
         dynamicCount = 1;
         Add(*record++, index++);
      }
      for (; record != nullptr && record->name != nullptr; ++record) {
         Add(*record, index++);
         ++ownCount;
      }
   }

   Type* GetBaseType() const override { return base; }

   DataProperty* FindProperty(const std::string& name) const override {
      for (auto it = properties.rbegin(); it != properties.rend(); ++it) {
         if ((*it)->GetName() == name) {
            return *it;
         }
      }
      return nullptr;
   }
   void GetProperties(std::vector<DataProperty*>& out) const override {
      out.insert(out.end(), properties.begin(), properties.end());
   }
   const std::vector<DataProperty*>& GetPropertyList() const override { return properties; }
   void GetOwnProperties(std::vector<DataProperty*>& out) const override {
      out.insert(out.end(), properties.end() - ownCount, properties.end());
   }
   void Create(Pelion::Ref<Any>& out) const override {
      if (descriptor.create == nullptr) {
         throw Pelion::TypeMismatchException(GetName());
      }
      out = descriptor.create();
   }
   void CreateArray(Pelion::Ref<Any>& out) const override {
      if (descriptor.createArray == nullptr) {
         throw Pelion::TypeMismatchException(GetName());
      }
      out = descriptor.createArray();
   }
   bool IsA(const Type* type) const override {
      for (const Type* t = this; t != nullptr; t = t->GetBaseType()) {
         if (t == type) {
            return true;
         }
      }
      return false;
   }

   void Finish() override {
      if (finished) {
         return;
      }
      if (descriptor.base != nullptr) {
         Type* found = FindRegisteredType(descriptor.base->name);
         auto* baseType = dynamic_cast<DataObjectTypeImpl*>(found);
         if (baseType == nullptr) {
            throw Pelion::TypeMismatchException(found->GetName());
         }
         baseType->Finish();
         base = baseType;
         const auto& inherited = baseType->properties;
         properties.insert(properties.begin() + dynamicCount, inherited.begin(), inherited.end());
      }
      finished = true;
   }

private:
   void Add(const PropertyRecord& record, int32_t index) {
      owned.push_back(std::make_unique<DataPropertyImpl>(record, descriptor, index));
      properties.push_back(owned.back().get());
   }

   const DataDescriptor& descriptor;
   DataObjectTypeImpl* base = nullptr;
   std::vector<DataProperty*> properties;
   std::vector<std::unique_ptr<DataPropertyImpl>> owned;
   int32_t dynamicCount = 0;
   int32_t ownCount = 0;
   bool finished = false;
};

} // namespace

void ThrowMissingField(const Type* type, const DataField* field) {
   throw Pelion::InvalidArgumentException(type->GetName() + "." + field->GetName());
}

DataObjectType* CreateDataObjectType(const DataDescriptor& descriptor) {
   auto* type = new DataObjectTypeImpl(descriptor);
   if (IsTypeMapFinished()) {
      type->Finish();
   }
   return type;
}

void DeleteDataObjectType(DataObjectType* type) {
   delete static_cast<DataObjectTypeImpl*>(type);
}

} // namespace Ostra
