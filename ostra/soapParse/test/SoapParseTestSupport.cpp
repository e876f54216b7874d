// The parser tests' helpers.
#include "SoapParseTestSupport.h"

#include "ostra/Array.h"
#include "ostra/CheckedCast.h"
#include "ostra/DataObject.h"
#include "ostra/DataObjectType.h"
#include "ostra/EnumType.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"

#include <algorithm>
#include <cstring>

namespace SoapParseTest {

using namespace Ostra;

bool Feed(SoapParse::ParseDocument& document, const std::string& text, std::string& error,
          size_t chunk) {
   for (size_t at = 0; at < text.size(); at += chunk) {
      const size_t n = std::min(chunk, text.size() - at);
      std::memcpy(document.GetBuffer(), text.data() + at, n);
      if (!document.ParseBuffer(static_cast<int32_t>(n), false, error)) {
         return false;
      }
   }
   return document.ParseBuffer(0, true, error);
}

namespace {

std::string RefText(const Any* value) {
   const auto* ref = CheckedCast<const MoRef>(value);
   std::string text = ref->GetManagedType()->GetName() + ":" + ref->GetId();
   if (ref->GetServerGuid() != nullptr) {
      text += "@" + *ref->GetServerGuid();
   }
   return text;
}

template <typename T> std::string Join(const Any* value) {
   std::string text;
   for (const T& element : CheckedCast<const Array<T>>(value)->GetElements()) {
      if (!text.empty()) {
         text += ",";
      }
      if constexpr (std::is_same_v<T, std::string>) {
         text += element;
      } else if constexpr (std::is_same_v<T, bool>) {
         text += element ? "true" : "false";
      } else {
         text += std::to_string(element);
      }
   }
   return text;
}

} // namespace

std::string FieldText(const Any* object, const std::string& field) {
   const auto* type = CheckedCast<const DataObject>(object)->GetDataType();
   const DataProperty* p = type->FindProperty(field);
   if (!p->IsSet(object)) {
      return "<unset>";
   }
   Type* fieldType = p->GetType();
   switch (fieldType->GetKind()) {
   case Kind::kBoolean:
      return p->GetBool(object) ? "true" : "false";
   case Kind::kByte:
      return std::to_string(p->GetByte(object));
   case Kind::kShort:
      return std::to_string(p->GetShort(object));
   case Kind::kInt:
      return std::to_string(p->GetInt(object));
   case Kind::kLong:
      return std::to_string(p->GetLong(object));
   case Kind::kFloat:
      return std::to_string(p->GetFloat(object));
   case Kind::kDouble:
      return std::to_string(p->GetDouble(object));
   case Kind::kDateTime:
      return std::to_string(p->GetDateTime(object).ToMicroseconds());
   case Kind::kUri:
      return p->GetUri(object).GetText();
   case Kind::kBinary: {
      const std::vector<unsigned char> bytes = p->GetBinary(object);
      return std::string(bytes.begin(), bytes.end());
   }
   case Kind::kEnum:
      return p->GetEnumName(object);
   case Kind::kManagedObject: {
      Pelion::Ref<Any> value;
      p->GetObject(const_cast<Any*>(object), value);
      return RefText(value.Get());
   }
   case Kind::kArray: {
      Pelion::Ref<Any> value;
      p->GetObject(const_cast<Any*>(object), value);
      Type* element = CheckedCast<ArrayType>(fieldType)->GetElementType();
      switch (element->GetKind()) {
      case Kind::kInt:
         return Join<int>(value.Get());
      case Kind::kBoolean:
         return Join<bool>(value.Get());
      case Kind::kEnum: {
         Pelion::Ref<Any> names;
         CheckedCast<EnumType>(element)->ToNameArray(value.Get(), names);
         return Join<std::string>(names.Get());
      }
      case Kind::kManagedObject: {
         std::string text;
         for (const auto& ref : CheckedCast<const DataArrayBase>(value.Get())->GetElements()) {
            text += (text.empty() ? "" : ",") + RefText(ref.Get());
         }
         return text;
      }
      default:
         return std::to_string(CheckedCast<const Collection>(value.Get())->GetLength()) +
                " elements";
      }
   }
   case Kind::kDataObject:
   case Kind::kFault:
   case Kind::kAny: {
      Pelion::Ref<Any> value;
      p->GetObject(const_cast<Any*>(object), value);
      return value->GetType()->GetName();
   }
   default:
      return p->GetString(object);
   }
}

} // namespace SoapParseTest
