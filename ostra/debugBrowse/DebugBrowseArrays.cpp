// The renderer's arrays: plain values, enumerations, references, data objects and any values.
#include "ostra/Array.h"
#include "ostra/CheckedCast.h"
#include "ostra/DataObjectType.h"
#include "ostra/EnumType.h"
#include "ostra/Primitive.h"
#include "ostra/StringTypes.h"
#include "ostra/debugBrowse/DebugBrowseFragments.h"
#include "ostra/debugBrowse/DebugBrowseRenderer.h"
#include "pelion/core/DateTime.h"
#include "pelion/core/Formatter.h"
#include "pelion/http/HttpText.h"

#include <string>
#include <vector>

namespace Ostra {

namespace {

// Each element, with the fold before the sixth, between the table start and end.
template <typename Each> void WriteFoldedRows(size_t count, Pelion::Writer* writer, Each each) {
   DebugBrowseWrite(writer, DebugBrowseFragment::kArrayStart);
   for (size_t i = 0; i < count; ++i) {
      if (i == DebugBrowseFragment::kArrayFoldIndex) {
         DebugBrowseWrite(writer, DebugBrowseFragment::kArrayFold);
      }
      each(i);
   }
   DebugBrowseWrite(writer, DebugBrowseFragment::kArrayEnd);
}

template <typename T> Pelion::Ref<Any> BoxArrayElement(const T& value) {
   if constexpr (std::is_same_v<T, bool>) {
      return Pelion::Ref<Any>(GetBoxedBool(value));
   } else {
      return Primitive<T>::Create(value);
   }
}

// The name of a keyed element: name[4], name["id"] or name["text"]; empty without a key of
// those kinds.
std::string KeyedElementName(const std::string& name, DataProperty* key, Any* element) {
   if (key == nullptr || element == nullptr || !key->IsSet(element)) {
      return std::string();
   }
   switch (key->GetType()->GetKind()) {
   case Kind::kInt:
      return Pelion::FormatString("%1[%2]", name, key->GetInt(element));
   case Kind::kManagedObject: {
      Pelion::Ref<Any> value;
      key->GetValue(element, value);
      MoRef* reference = CheckedCast<MoRef>(value.Get());
      return Pelion::FormatString("%1[\"%2\"]", name, reference->GetId());
   }
   case Kind::kString:
      return Pelion::FormatString("%1[\"%2\"]", name, key->GetString(element));
   default:
      return std::string();
   }
}

} // namespace

template <typename T>
void DebugBrowseRenderer::RenderPlainElements(Any* array, Pelion::Writer* writer) const {
   const std::vector<T>& elements = CheckedCast<Array<T>>(array)->GetElements();
   if (elements.empty()) {
      return;
   }
   Type* type = Ostra::GetType<T>();
   WriteFoldedRows(elements.size(), writer, [&](size_t i) {
      Pelion::Ref<Any> boxed = BoxArrayElement<T>(elements[i]);
      RenderValue("", type, boxed.Get(), nullptr, "", DebugBrowseRow::kSingleCell, writer, true,
                  false);
   });
}

void DebugBrowseRenderer::RenderPrimitiveArray(Type* elementType, Any* array,
                                               Pelion::Writer* writer) const {
   switch (elementType->GetKind()) {
   case Kind::kBoolean:
      return RenderPlainElements<bool>(array, writer);
   case Kind::kByte:
      return RenderPlainElements<signed char>(array, writer);
   case Kind::kShort:
      return RenderPlainElements<short>(array, writer);
   case Kind::kInt:
      return RenderPlainElements<int>(array, writer);
   case Kind::kLong:
      return RenderPlainElements<long long>(array, writer);
   case Kind::kFloat:
      return RenderPlainElements<float>(array, writer);
   case Kind::kDouble:
      return RenderPlainElements<double>(array, writer);
   case Kind::kString:
   case Kind::kEnum:
      return RenderPlainElements<std::string>(array, writer);
   case Kind::kDateTime:
      return RenderPlainElements<Pelion::System::DateTime>(array, writer);
   case Kind::kUri:
      return RenderPlainElements<Uri>(array, writer);
   case Kind::kBinary:
      return RenderPlainElements<std::vector<unsigned char>>(array, writer);
   case Kind::kTypeName:
      return RenderPlainElements<TypeName>(array, writer);
   case Kind::kMethodName:
      return RenderPlainElements<MethodName>(array, writer);
   case Kind::kPropertyPath:
      return RenderPlainElements<PropertyPath>(array, writer);
   default:
      return;
   }
}

void DebugBrowseRenderer::RenderArray(const std::string& name, Type* elementType, Any* array,
                                      MoRef* reference, const std::string& path,
                                      Pelion::Writer* writer, bool linkDataObjects) const {
   const int32_t kind = elementType->GetKind();
   if (kind == Kind::kEnum) {
      Pelion::Ref<Any> names;
      static_cast<EnumType*>(elementType)->ToNameArray(array, names);
      RenderPrimitiveArray(elementType, names.Get(), writer);
   } else if (kind >= Kind::kBoolean && kind <= Kind::kPropertyPath) {
      RenderPrimitiveArray(elementType, array, writer);
   } else if (kind == Kind::kDataObject || kind == Kind::kFault) {
      RenderDataArray(name, elementType, array, reference, path, writer, linkDataObjects);
   } else if (kind == Kind::kAny) {
      RenderCellArray(elementType, array, reference, path, writer, false);
   } else if (kind == Kind::kManagedObject) {
      RenderCellArray(elementType, array, reference, path, writer, linkDataObjects);
   }
}

void DebugBrowseRenderer::RenderDataArray(const std::string& name, Type* elementType, Any* array,
                                          MoRef* reference, const std::string& path,
                                          Pelion::Writer* writer, bool linkDataObjects) const {
   DataProperty* key = static_cast<DataObjectType*>(elementType)->FindProperty("key");
   const DataArrayBase::Elements& elements = CheckedCast<DataArrayBase>(array)->GetElements();
   if (elements.empty()) {
      return;
   }
   if (key == nullptr && linkDataObjects) {
      DebugBrowseWrite(writer, DataPathLink(reference, path, name));
      return;
   }
   WriteFoldedRows(elements.size(), writer, [&](size_t i) {
      Any* element = elements[i].Get();
      const std::string row =
          linkDataObjects && element != nullptr
              ? DebugBrowseRow::ElementWithType(GetMappedName(element->GetType()))
              : std::string(DebugBrowseRow::kSingleCell);
      RenderValue(KeyedElementName(name, key, element), elementType, element, reference, path, row,
                  writer, linkDataObjects, false);
   });
}

// References, and elements of the any type, which carry their own types: each renders as
// that type in a cell of its own, without a key; a data object among them is shown as a table,
// since an element without a name has no data path to link to.
void DebugBrowseRenderer::RenderCellArray(Type* elementType, Any* array, MoRef* reference,
                                          const std::string& path, Pelion::Writer* writer,
                                          bool linkDataObjects) const {
   const DataArrayBase::Elements& elements = CheckedCast<DataArrayBase>(array)->GetElements();
   if (elements.empty()) {
      return;
   }
   WriteFoldedRows(elements.size(), writer, [&](size_t i) {
      RenderValue("", elementType, elements[i].Get(), reference, path, DebugBrowseRow::kSingleCell,
                  writer, linkDataObjects, false);
   });
}

} // namespace Ostra
