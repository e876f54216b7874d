// Sample values of every kind of type, for the method page's argument templates.
#include "ostra/debugBrowse/DebugBrowseSample.h"

#include "lib/log/panic.h"
#include "ostra/Array.h"
#include "ostra/ArrayType.h"
#include "ostra/DataObjectType.h"
#include "ostra/EnumType.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/StringTypes.h"
#include "pelion/core/DateTime.h"

#include <string>
#include <vector>

namespace Ostra {

namespace {

const char* const kDebugBrowseSampleUri = "http://localhost/path";

constexpr int kMaxSampleDepth = 10;
// From this depth on only required fields are filled.
constexpr int kMaxOptionalDepth = 3;

const std::vector<unsigned char> kSampleBytes = {0xDE, 0xAD, 0xC0, 0xDE};

Pelion::System::DateTime SampleTime() {
   return Pelion::System::DateTime(0, false);
}

template <typename T> Pelion::Ref<Any> OneElement(T value) {
   return Pelion::Ref<Any>(new Array<T>(std::vector<T>{std::move(value)}));
}

Pelion::Ref<Any> SampleReference(Type* type) {
   return MoRef::Create(static_cast<ManagedObjectType*>(type), "MOID", "Server GUID");
}

const std::string& FirstEnumName(Type* type) {
   return static_cast<EnumType*>(type)->GetName(0);
}

void MakeDataObjectSample(Type* type, int depth, Pelion::Ref<Any>& out) {
   auto* dataType = static_cast<DataObjectType*>(type);
   dataType->Create(out);
   std::vector<DataProperty*> fields;
   dataType->GetProperties(fields);
   for (DataProperty* field : fields) {
      if (field->IsOptional() &&
          (depth > kMaxOptionalDepth || field->GetName() == "dynamicProperty" ||
           field->GetName() == "dynamicType")) {
         continue;
      }
      Pelion::Ref<Any> value;
      MakeSampleValue(field->GetType(), depth + 1, value);
      if (value) {
         field->SetValue(out.Get(), value.Get());
      }
   }
}

void MakeArraySample(Type* arrayType, int depth, Pelion::Ref<Any>& out) {
   Type* element = static_cast<ArrayType*>(arrayType)->GetElementType();
   switch (element->GetKind()) {
   case Kind::kAny: {
      auto* array = new DataArray<Any>();
      out = array;
      array->GetElements().push_back(Primitive<std::string>::Create("TYPE::ANY"));
      return;
   }
   case Kind::kBoolean:
      out = OneElement<bool>(false);
      return;
   case Kind::kByte:
      out = OneElement<signed char>(0);
      return;
   case Kind::kShort:
      out = OneElement<short>(0);
      return;
   case Kind::kInt:
      out = OneElement<int>(0);
      return;
   case Kind::kLong:
      out = OneElement<long long>(0);
      return;
   case Kind::kFloat:
      out = OneElement<float>(0);
      return;
   case Kind::kDouble:
      out = OneElement<double>(0);
      return;
   case Kind::kString:
      out = OneElement<std::string>("string");
      return;
   case Kind::kDateTime:
      out = OneElement<Pelion::System::DateTime>(SampleTime());
      return;
   case Kind::kUri:
      out = OneElement<Uri>(Uri(kDebugBrowseSampleUri));
      return;
   case Kind::kBinary:
      out = OneElement<std::vector<unsigned char>>(kSampleBytes);
      return;
   case Kind::kTypeName:
      out = OneElement<TypeName>(TypeName("TypeName"));
      return;
   case Kind::kMethodName:
      out = OneElement<MethodName>(MethodName("MethodName"));
      return;
   case Kind::kPropertyPath:
      out = OneElement<PropertyPath>(PropertyPath("Property.Path"));
      return;
   case Kind::kEnum: {
      Pelion::Ref<Any> names = OneElement<std::string>(FirstEnumName(element));
      static_cast<EnumType*>(element)->FromNameArray(names.Get(), out);
      return;
   }
   case Kind::kDataObject:
   case Kind::kFault: {
      Pelion::Ref<Any> item;
      MakeSampleValue(element, depth + 1, item);
      if (!item) {
         out = nullptr;
         return;
      }
      static_cast<DataObjectType*>(element)->CreateArray(out);
      static_cast<DataArrayBase*>(out.Get())->GetElements().push_back(item);
      return;
   }
   case Kind::kManagedObject: {
      auto* array = new DataArray<MoRef>();
      out = array;
      array->GetElements().push_back(SampleReference(element));
      return;
   }
   default:
      NOT_REACHED();
   }
}

} // namespace

void MakeSampleValue(Type* type, int depth, Pelion::Ref<Any>& out) {
   out = nullptr;
   if (depth > kMaxSampleDepth) {
      return;
   }
   switch (type->GetKind()) {
   case Kind::kAny:
      out = Primitive<std::string>::Create("TYPE::ANY");
      return;
   case Kind::kBoolean:
      out = GetBoxedBool(false);
      return;
   case Kind::kByte:
      out = Primitive<signed char>::Create(0);
      return;
   case Kind::kShort:
      out = Primitive<short>::Create(0);
      return;
   case Kind::kInt:
      out = Primitive<int>::Create(0);
      return;
   case Kind::kLong:
      out = Primitive<long long>::Create(0);
      return;
   case Kind::kFloat:
      out = Primitive<float>::Create(0);
      return;
   case Kind::kDouble:
      out = Primitive<double>::Create(0);
      return;
   case Kind::kString:
      out = Primitive<std::string>::Create("");
      return;
   case Kind::kDateTime:
      out = Primitive<Pelion::System::DateTime>::Create(SampleTime());
      return;
   case Kind::kUri:
      out = Primitive<Uri>::Create(Uri(kDebugBrowseSampleUri));
      return;
   case Kind::kBinary:
      out = Primitive<std::vector<unsigned char>>::Create(kSampleBytes);
      return;
   case Kind::kTypeName:
      out = Primitive<TypeName>::Create(TypeName("Type Name"));
      return;
   case Kind::kMethodName:
      out = Primitive<MethodName>::Create(MethodName("Method Name"));
      return;
   case Kind::kPropertyPath:
      out = Primitive<PropertyPath>::Create(PropertyPath("Property Path"));
      return;
   case Kind::kEnum:
      static_cast<EnumType*>(type)->CreateValue(FirstEnumName(type), out);
      return;
   case Kind::kDataObject:
   case Kind::kFault:
      MakeDataObjectSample(type, depth, out);
      return;
   case Kind::kManagedObject:
      out = SampleReference(type);
      return;
   case Kind::kArray:
      MakeArraySample(type, depth, out);
      return;
   default:
      NOT_REACHED();
   }
}

} // namespace Ostra
