// Taking secret fields out of the values that the hidden data areas serialise.
#include "ostra/debugBrowse/DebugBrowseSecrets.h"

#include "ostra/Array.h"
#include "ostra/DataObject.h"
#include "ostra/DataObjectType.h"
#include "ostra/debugBrowse/DebugBrowseSample.h"
#include "pelion/core/Exception.h"

#include <vector>

namespace Ostra {

namespace {

void ClearSecretField(Any* object, DataProperty* field) {
   if (field->IsOptional()) {
      field->Reset(object);
      return;
   }
   // A required field cannot be unset: it keeps the empty value of its type.
   Pelion::Ref<Any> empty;
   const int32_t kind = field->GetType()->GetKind();
   if (kind == Kind::kString) {
      field->SetString(object, "");
      return;
   }
   MakeSampleValue(field->GetType(), 0, empty);
   field->SetValue(object, empty.Get());
}

void ClearSecrets(Any* value) {
   if (auto* array = dynamic_cast<DataArrayBase*>(value)) {
      for (const Pelion::Ref<Any>& element : array->GetElements()) {
         ClearSecrets(element.Get());
      }
      return;
   }
   auto* object = dynamic_cast<DataObject*>(value);
   if (object == nullptr) {
      return;
   }
   std::vector<DataProperty*> fields;
   object->GetDataType()->GetProperties(fields);
   for (DataProperty* field : fields) {
      if (field->IsSecret()) {
         ClearSecretField(object, field);
         continue;
      }
      Pelion::Ref<Any> child;
      field->GetValue(object, child);
      ClearSecrets(child.Get());
   }
}

bool HoldsDataObjects(Any* value) {
   return dynamic_cast<DataObject*>(value) != nullptr ||
          dynamic_cast<DataArrayBase*>(value) != nullptr;
}

} // namespace

Pelion::Ref<Any> CopyWithoutSecrets(Any* value) {
   if (value == nullptr || !HoldsDataObjects(value)) {
      return Pelion::Ref<Any>(value);
   }
   Pelion::Ref<Any> copy(value->Clone());
   ClearSecrets(copy.Get());
   return copy;
}

} // namespace Ostra
