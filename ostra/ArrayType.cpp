// Array types, made on demand by their element types.
#include "ostra/ArrayType.h"

#include "ostra/Array.h"
#include "ostra/CheckedCast.h"
#include "ostra/DataObjectType.h"
#include "ostra/EnumType.h"
#include "ostra/MoRef.h"
#include "ostra/TypeImpl.h"
#include "pelion/core/DateTime.h"
#include "pelion/core/Exception.h"

#include <cctype>

namespace Ostra {

namespace {

std::string ArrayWireName(const std::string& element) {
   std::string name = "ArrayOf" + element;
   if (!element.empty()) {
      name[7] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[7])));
   }
   return name;
}

class ArrayTypeImpl final : public TypeImpl<ArrayType> {
public:
   explicit ArrayTypeImpl(Type* element)
       : TypeImpl<ArrayType>(element->GetName() + "[]", ArrayWireName(element->GetWireName()),
                             Kind::kArray, element->GetVersion()),
         element(element) {}

   Type* GetElementType() const override { return element; }

   void CreateArray(Pelion::Ref<Any>& out) const override {
      switch (element->GetKind()) {
      case Kind::kBoolean:
         out = new Array<bool>();
         return;
      case Kind::kByte:
         out = new Array<signed char>();
         return;
      case Kind::kShort:
         out = new Array<short>();
         return;
      case Kind::kInt:
         out = new Array<int>();
         return;
      case Kind::kLong:
         out = new Array<long long>();
         return;
      case Kind::kFloat:
         out = new Array<float>();
         return;
      case Kind::kDouble:
         out = new Array<double>();
         return;
      case Kind::kString:
         out = new Array<std::string>();
         return;
      case Kind::kDateTime:
         out = new Array<Pelion::System::DateTime>();
         return;
      case Kind::kUri:
         out = new Array<Uri>();
         return;
      case Kind::kBinary:
         out = new Array<std::vector<unsigned char>>();
         return;
      case Kind::kTypeName:
         out = new Array<TypeName>();
         return;
      case Kind::kMethodName:
         out = new Array<MethodName>();
         return;
      case Kind::kPropertyPath:
         out = new Array<PropertyPath>();
         return;
      case Kind::kAny:
         out = new DataArray<Any>();
         return;
      case Kind::kManagedObject:
         out = new DataArray<MoRef>();
         return;
      case Kind::kEnum:
         CheckedCast<EnumType>(element)->CreateArray(out);
         return;
      case Kind::kDataObject:
      case Kind::kFault:
         CheckedCast<DataObjectType>(element)->CreateArray(out);
         return;
      default:
         throw Pelion::NotSupportedException();
      }
   }

private:
   Type* element;
};

} // namespace

ArrayType* NewArrayType(Type* element) {
   return new ArrayTypeImpl(element);
}

void DeleteArrayType(ArrayType* type) {
   delete static_cast<ArrayTypeImpl*>(type);
}

} // namespace Ostra
