// Finding an array element by its first string field.
#include "qor/csi/kel/agentBase/FindByKey.h"

#include "ostra/DataObjectType.h"

namespace Csi {

namespace {

Ostra::DataProperty* FirstStringField(const Ostra::DataObjectType& type) {
   for (Ostra::DataProperty* property : type.GetPropertyList()) {
      if (!property->IsArray() && property->GetType()->GetKind() == Ostra::Kind::kString) {
         return property;
      }
   }
   return nullptr;
}

} // namespace

Ostra::DataObject* FindByKeyIn(const std::string& key, const Ostra::DataArrayBase* array) {
   if (array == nullptr) {
      return nullptr;
   }
   for (const Pelion::Ref<Ostra::Any>& element : array->GetElements()) {
      auto* object = dynamic_cast<Ostra::DataObject*>(element.Get());
      if (object == nullptr) {
         continue;
      }
      Ostra::DataProperty* field = FirstStringField(*object->GetDataType());
      if (field != nullptr && field->IsSet(object) && field->GetString(object) == key) {
         return object;
      }
   }
   return nullptr;
}

} // namespace Csi
