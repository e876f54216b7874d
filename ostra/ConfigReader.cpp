// The configuration-form reader: the view's pull visitor and the type-driven read.
#include "ostra/ConfigReader.h"

#include "ostra/Array.h"
#include "ostra/ArrayType.h"
#include "ostra/BuiltinTypes.h"
#include "ostra/CheckedCast.h"
#include "ostra/DataField.h"
#include "ostra/DataObject.h"
#include "ostra/DataObjectType.h"
#include "ostra/EnumType.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MethodFault.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/Type.h"
#include "ostra/TypeMap.h"
#include "ostra/Version.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/Exception.h"
#include "pelion/core/StringUtil.h"

#include <map>
#include <string>
#include <vector>

namespace Ostra {

namespace {

// Rebuilds typed values from a configuration view. ConfigSerializeVisitor turns path elements into
// text keys and pulls single values from the view, while ConfigRead follows the type model and
// decides what to ask for next. DeserializeFromConfig settles the version and builds the visitor;
// ReadConfigValue then takes the root type from the text and hands it to ReadValue, which recurses
// through objects, arrays and Any values. The two halves share the visitor's path stack, so a
// Begin call needs its End call even when the value was absent. Objects shared by key are
// remembered for the length of one read.
[[noreturn]] void ThrowNotInitialized(const std::string& type, const std::string& field) {
   throw Pelion::NotInitializedException("Not initialized: " + type + " " + field);
}

// The unresolved name travels in the fault's argument, wrapped as a PropertyPath.
[[noreturn]] void ThrowInvalidType(const std::string& typeName) {
   Pelion::Ref<Fault::InvalidType> fault(new Fault::InvalidType());
   fault->SetArgument(PropertyPath(typeName));
   throw Fault::InvalidType::Exception(fault.Get());
}

// Gives the type to read as under `version`; when FindVisibleBaseType finds none, the read stops
// with the name of the type asked for.
Type* VisibleOrThrow(Type* type, const Version* version) {
   Type* visible = FindVisibleBaseType(type, version);
   if (visible == nullptr) {
      throw Pelion::TypeMismatchException(type->GetName());
   }
   return visible;
}

// A range test, so it depends on the order of the Kind constants. A kind added inside the range
// also needs its own case in ReadPlain, whose default reads a PropertyPath.
bool IsPlainKind(int32_t kind) {
   return kind >= Kind::kBoolean && kind <= Kind::kPropertyPath;
}

// One read: the linkables met so far, the filter version and the hidden required fields.
class ConfigRead {
public:
   ConfigRead(SerializeVisitor& visitor, const Version* version, UnsetFieldList* hidden)
       : visitor(visitor), version(version), hidden(hidden) {}

   void ReadValue(Type* type, const PathElement& element, Pelion::Ref<Any>& out);
   void ReadDataObject(Type* type, const PathElement& element, bool linkable,
                       Pelion::Ref<Any>& out);

private:
   // A plain value of kind `kind` boxed; false when absent.
   bool ReadPlain(int32_t kind, const PathElement& element, Pelion::Ref<Any>& out);
   void ReadProperty(const DataProperty* property, DataObject* object);
   // `field` is the property the array belongs to, or null when it was reached without one; only a
   // property can mark the elements as links or linkable.
   void ReadArray(Type* elementType, const PathElement& element, const DataField* field,
                  Pelion::Ref<Any>& out);
   void ReadReference(const PathElement& element, Pelion::Ref<Any>& out);
   // Serves the error texts only. Array elements and bare values have no field name and give an
   // empty string, so such a message ends with the dot after the type name.
   static std::string ElementName(const PathElement& element) {
      return element.kind == PathElement::kField ? element.name : std::string();
   }

   SerializeVisitor& visitor;
   // Null turns off the field filter in ReadDataObject.
   const Version* version;
   // May be null; hidden required fields are then skipped without being reported.
   UnsetFieldList* hidden;
   // Keyed by type name, a colon and the object's key. The references keep the objects alive until
   // the read ends, even if nothing else holds them yet.
   std::map<std::string, Pelion::Ref<DataObject>> linkables;
};

// `visit` is a pointer to the visitor method that fits T, so one body serves the kinds whose
// visitor value type is also their box type. When the value is absent, `out` is left as it was.
template <typename T, typename Visit>
bool ReadBoxed(SerializeVisitor& visitor, Visit visit, const PathElement& element,
               Pelion::Ref<Any>& out) {
   T value{};
   bool present = false;
   (visitor.*visit)(&element, value, present);
   if (present) {
      out = Primitive<T>::Create(std::move(value));
   }
   return present;
}

// For the string-like types the visitor has no method for: the value is read as text and T is
// built from it.
template <typename T>
bool ReadWrapped(SerializeVisitor& visitor, const PathElement& element, Pelion::Ref<Any>& out) {
   std::string text;
   bool present = false;
   visitor.VisitString(&element, text, present);
   if (present) {
      out = Primitive<T>::Create(T(text));
   }
   return present;
}

bool ConfigRead::ReadPlain(int32_t kind, const PathElement& element, Pelion::Ref<Any>& out) {
   SerializeVisitor& v = visitor;
   switch (kind) {
   case Kind::kBoolean: {
      bool value = false;
      bool present = false;
      v.VisitBool(&element, value, present);
      if (present) {
         // Uses the shared box instead of making a Primitive, unlike the other kinds.
         out = GetBoxedBool(value);
      }
      return present;
   }
   case Kind::kByte:
      return ReadBoxed<signed char>(v, &SerializeVisitor::VisitByte, element, out);
   case Kind::kShort:
      return ReadBoxed<short>(v, &SerializeVisitor::VisitShort, element, out);
   case Kind::kInt:
      return ReadBoxed<int>(v, &SerializeVisitor::VisitInt, element, out);
   case Kind::kLong:
      return ReadBoxed<long long>(v, &SerializeVisitor::VisitLong, element, out);
   case Kind::kFloat:
      return ReadBoxed<float>(v, &SerializeVisitor::VisitFloat, element, out);
   case Kind::kDouble:
      return ReadBoxed<double>(v, &SerializeVisitor::VisitDouble, element, out);
   case Kind::kString:
      return ReadBoxed<std::string>(v, &SerializeVisitor::VisitString, element, out);
   case Kind::kDateTime:
      return ReadBoxed<Pelion::System::DateTime>(v, &SerializeVisitor::VisitDateTime, element, out);
   case Kind::kUri:
      return ReadBoxed<Uri>(v, &SerializeVisitor::VisitUri, element, out);
   case Kind::kBinary:
      return ReadBoxed<std::vector<unsigned char>>(v, &SerializeVisitor::VisitBinary, element, out);
   case Kind::kTypeName:
      return ReadWrapped<TypeName>(v, element, out);
   case Kind::kMethodName:
      return ReadWrapped<MethodName>(v, element, out);
   // Only kPropertyPath can arrive here, because callers test IsPlainKind first.
   default:
      return ReadWrapped<PropertyPath>(v, element, out);
   }
}

// Dispatches on the kind of the visible type, not of the type asked for, so a type hidden in this
// version is read as the base that stands in for it. Absent plain values, enums, data objects and
// references come back as null.
void ConfigRead::ReadValue(Type* type, const PathElement& element, Pelion::Ref<Any>& out) {
   Type* visible = VisibleOrThrow(type, version);
   int32_t kind = visible->GetKind();
   if (IsPlainKind(kind)) {
      if (!ReadPlain(kind, element, out)) {
         // ReadPlain does not touch `out` for an absent value, so an earlier value has to be
         // cleared here.
         out = nullptr;
      }
      return;
   }
   switch (kind) {
   case Kind::kEnum: {
      std::string name;
      bool present = false;
      visitor.VisitString(&element, name, present);
      if (!present) {
         out = nullptr;
         return;
      }
      // The exception is replaced by one that tells where the bad name stood: enum type T in field
      // mode gives "T.mode".
      try {
         CheckedCast<EnumType>(visible)->CreateValue(name, out);
      } catch (const Pelion::InvalidArgumentException&) {
         throw Pelion::InvalidArgumentException(visible->GetName() + "." + ElementName(element));
      }
      return;
   }
   case Kind::kDataObject:
   case Kind::kFault:
      // Passes the type as asked for, not the visible one: ReadDataObject does its own filtering
      // and needs the original for its IsA check. Objects reached this way are not shared by key.
      ReadDataObject(type, element, false, out);
      return;
   case Kind::kManagedObject:
      ReadReference(element, out);
      return;
   case Kind::kArray:
      ReadArray(CheckedCast<ArrayType>(visible)->GetElementType(), element, nullptr, out);
      return;
   case Kind::kAny: {
      Type* stored = nullptr;
      bool present = false;
      visitor.BeginAny(&element, stored, present);
      if (present) {
         // BeginAny has already entered the element's path, so the inner value is read relative to
         // it, as the type named in the text. If nothing is stored, `out` stays as passed in;
         // callers here start with an empty reference.
         ReadValue(stored, PathElement{}, out);
      }
      visitor.EndAny(&element);
      return;
   }
   default:
      throw Pelion::TypeMismatchException(visible->GetName());
   }
}

// Creates the object from the type named in the text, which may be derived from the one asked for,
// then fills its properties in list order. With `linkable` set, the object is looked up by its key
// first, and occurrences with the same type and key yield one instance.
void ConfigRead::ReadDataObject(Type* type, const PathElement& element, bool linkable,
                                Pelion::Ref<Any>& out) {
   // Goes in as the expected type and comes back from BeginDataObject as the stored one.
   Type* stored = VisibleOrThrow(type, version);
   bool present = false;
   visitor.BeginDataObject(&element, stored, present);
   if (!present) {
      out = nullptr;
      // BeginDataObject enters the path before it looks for the type, so the absent case must
      // leave it too.
      visitor.EndDataObject(&element);
      return;
   }
   DataObjectType* dataType = CheckedCast<DataObjectType>(stored);
   // The visitor compared the stored type with the visible type only. If B derives from A and just
   // A is visible, a stored A passes there but is refused here when B was asked for.
   if (!dataType->IsA(type)) {
      throw Pelion::TypeMismatchException(type->GetName());
   }
   Pelion::Ref<Any> created;
   DataProperty* keyProperty = nullptr;
   std::string key;
   // The key has to be known before the object exists, since it decides between reusing and
   // creating one. It is therefore read ahead of the property loop.
   if (linkable) {
      keyProperty = dataType->FindProperty("key");
      bool hasKey = false;
      PathElement keyElement{PathElement::kField, "key", -1};
      visitor.VisitString(&keyElement, key, hasKey);
      if (!hasKey || key.empty()) {
         ThrowNotInitialized(GetType<std::string>()->GetName(), "key");
      }
      // Type T with key k1 gives "T:k1", so the same key under two types names two objects.
      std::string linkableKey = stored->GetName() + ":" + key;
      auto found = linkables.find(linkableKey);
      if (found != linkables.end()) {
         // A known object still goes through the loop below: fields present in this occurrence
         // overwrite the earlier ones, absent optional fields keep their value, and an absent
         // required field throws as on first sight.
         created = found->second.Get();
      } else {
         dataType->Create(created);
         // Registered before the fields are read, so an occurrence nested inside this object finds
         // the same instance.
         linkables[linkableKey] = CheckedCast<DataObject>(created.Get());
      }
   } else {
      dataType->Create(created);
   }
   DataObject* object = CheckedCast<DataObject>(created.Get());
   for (DataProperty* property : dataType->GetPropertyList()) {
      // Hidden fields are not read even if the text holds them. A required one is noted in
      // `hidden` with its object, so the caller can learn that it was left unset.
      if (version != nullptr && !property->IsVisibleIn(version)) {
         if (!property->IsOptional() && hidden != nullptr) {
            hidden->emplace_back(property, object);
         }
         continue;
      }
      // The key was read above and is stored directly. The null test covers a type for which
      // FindProperty gave no "key" property.
      if (property == keyProperty && keyProperty != nullptr) {
         property->SetString(object, key);
         continue;
      }
      ReadProperty(property, object);
   }
   // The message is read by name, apart from the property loop, and may be absent. This must
   // precede EndDataObject, because "msg" lies under the object's own path.
   if (MethodFault* fault = dynamic_cast<MethodFault*>(object)) {
      std::string message;
      bool hasMessage = false;
      PathElement messageElement{PathElement::kField, "msg", -1};
      visitor.VisitString(&messageElement, message, hasMessage);
      if (hasMessage) {
         fault->SetMessage(message);
      }
   }
   visitor.EndDataObject(&element);
   out = created;
}

// Reads one field by one of four routes: link, enum, plain value, or object and array. A field
// that is absent and optional is left untouched on the object.
void ConfigRead::ReadProperty(const DataProperty* property, DataObject* object) {
   PathElement element{PathElement::kField, property->GetName(), -1};
   Type* type = property->GetType();
   int32_t kind = type->GetKind();
   // A required int field named count that is absent ends the read with "Not initialized: int
   // count".
   auto missing = [&]() {
      if (!property->IsOptional()) {
         ThrowNotInitialized(type->GetName(), property->GetName());
      }
   };
   // A link is a string field that names another object. The text stores type and key; the type is
   // checked and then dropped, and the field keeps the key alone.
   if (kind == Kind::kString && property->IsLink()) {
      std::string typeName;
      std::string key;
      bool present = false;
      visitor.VisitLink(&element, typeName, key, present);
      // A link with both parts empty counts as absent; one with only one part empty goes on to the
      // type check.
      if (!present || (typeName.empty() && key.empty())) {
         missing();
         return;
      }
      // The cast turns a type that is not a data object type into null, so it ends in the same
      // InvalidType fault as a null lookup result.
      DataObjectType* linked = dynamic_cast<DataObjectType*>(GetTypeMap()->LookupType(typeName));
      if (linked == nullptr) {
         ThrowInvalidType(typeName);
      }
      if (!linked->IsA(property->GetDeclaredType())) {
         throw Pelion::TypeMismatchException(typeName);
      }
      property->SetString(object, key);
      return;
   }
   if (kind == Kind::kEnum) {
      std::string name;
      bool present = false;
      visitor.VisitString(&element, name, present);
      if (!present) {
         missing();
         return;
      }
      try {
         // Enum fields are set by name, without a boxed value in between.
         property->SetEnumName(object, name);
      } catch (const Pelion::InvalidArgumentException&) {
         throw Pelion::InvalidArgumentException(type->GetName() + "." + property->GetName());
      }
      return;
   }
   Pelion::Ref<Any> value;
   if (IsPlainKind(kind)) {
      if (!ReadPlain(kind, element, value)) {
         missing();
         return;
      }
      property->SetValue(object, value.Get());
      return;
   }
   switch (kind) {
   case Kind::kDataObject:
      ReadDataObject(type, element, property->IsLinkable(), value);
      break;
   case Kind::kArray: {
      // For an array of links the field's own type describes the stored keys, so the element type
      // is taken from the declared target type. BeginArray compares the text's type name with it.
      Type* elementType = property->IsLink() ? property->GetDeclaredType()
                                             : CheckedCast<ArrayType>(type)->GetElementType();
      ReadArray(elementType, element, property, value);
      break;
   }
   default:
      // The remaining kinds, such as faults and references, are read as Any, so the type name in
      // the text picks the reader instead of the field's type.
      ReadValue(GetType<Any>(), element, value);
      break;
   }
   // Absent arrays of non-enum elements do not end here: ReadArray yields an empty array for them,
   // which is then set on the object.
   if (!value) {
      missing();
      return;
   }
   property->SetObject(object, value.Get());
}

// Appends even when the element is absent, so positions in the array match the indexes in the
// text. The static_cast relies on ReadArray having created the array for exactly this element
// kind.
template <typename T, typename Visit>
void AppendPlain(SerializeVisitor& visitor, Visit visit, const PathElement& element, Any* array) {
   T value{};
   bool present = false;
   (visitor.*visit)(&element, value, present);
   static_cast<Array<T>*>(array)->GetElements().push_back(std::move(value));
}

template <typename T>
void AppendWrapped(SerializeVisitor& visitor, const PathElement& element, Any* array) {
   std::string text;
   bool present = false;
   visitor.VisitString(&element, text, present);
   static_cast<Array<T>*>(array)->GetElements().push_back(T(text));
}

// Collects the elements by index into a fresh array and hands it over at the end. An array with no
// stored length comes out empty, not null.
void ConfigRead::ReadArray(Type* elementType, const PathElement& element, const DataField* field,
                           Pelion::Ref<Any>& out) {
   int32_t length = 0;
   // Comes before the array is created, so a wrong type name or length throws before any element
   // is read.
   visitor.BeginArray(&element, elementType, length);
   int32_t kind = elementType->GetKind();
   bool links = field != nullptr && field->IsLink();
   Pelion::Ref<Any> array;
   // Links are kept as their keys and enums as their names, so both start as string arrays; only
   // the enum names are converted, after the loop.
   if (links || kind == Kind::kEnum) {
      array = new Array<std::string>();
   } else {
      elementType->GetArrayType()->CreateArray(array);
   }
   for (int32_t i = 0; i < length; ++i) {
      PathElement item{PathElement::kElement, std::string(), i};
      if (links) {
         std::string typeName;
         std::string key;
         bool present = false;
         visitor.VisitLink(&item, typeName, key, present);
         // An absent link appends an empty key, since VisitLink clears its outputs, and keeps the
         // later keys at their positions.
         static_cast<Array<std::string>*>(array.Get())->GetElements().push_back(key);
         continue;
      }
      switch (kind) {
      case Kind::kBoolean: {
         bool value = false;
         bool present = false;
         visitor.VisitBool(&item, value, present);
         CheckedCast<Array<bool>>(array.Get())->GetElements().push_back(value);
         break;
      }
      case Kind::kByte:
         AppendPlain<signed char>(visitor, &SerializeVisitor::VisitByte, item, array.Get());
         break;
      case Kind::kShort:
         AppendPlain<short>(visitor, &SerializeVisitor::VisitShort, item, array.Get());
         break;
      case Kind::kInt:
         AppendPlain<int>(visitor, &SerializeVisitor::VisitInt, item, array.Get());
         break;
      case Kind::kLong:
         AppendPlain<long long>(visitor, &SerializeVisitor::VisitLong, item, array.Get());
         break;
      case Kind::kFloat:
         AppendPlain<float>(visitor, &SerializeVisitor::VisitFloat, item, array.Get());
         break;
      case Kind::kDouble:
         AppendPlain<double>(visitor, &SerializeVisitor::VisitDouble, item, array.Get());
         break;
      case Kind::kString:
      // Shares the string case because the enum array is still an array of names here.
      case Kind::kEnum:
         AppendPlain<std::string>(visitor, &SerializeVisitor::VisitString, item, array.Get());
         break;
      case Kind::kDateTime:
         AppendPlain<Pelion::System::DateTime>(visitor, &SerializeVisitor::VisitDateTime, item,
                                               array.Get());
         break;
      case Kind::kUri:
         AppendPlain<Uri>(visitor, &SerializeVisitor::VisitUri, item, array.Get());
         break;
      case Kind::kBinary:
         AppendPlain<std::vector<unsigned char>>(visitor, &SerializeVisitor::VisitBinary, item,
                                                 array.Get());
         break;
      case Kind::kTypeName:
         AppendWrapped<TypeName>(visitor, item, array.Get());
         break;
      case Kind::kMethodName:
         AppendWrapped<MethodName>(visitor, item, array.Get());
         break;
      case Kind::kPropertyPath:
         AppendWrapped<PropertyPath>(visitor, item, array.Get());
         break;
      default: {
         Pelion::Ref<Any> value;
         // Only this direct call can pass `linkable`; through ReadValue, elements with equal keys
         // would become separate objects.
         if (field != nullptr && field->IsLinkable() &&
             (kind == Kind::kDataObject || kind == Kind::kFault)) {
            ReadDataObject(elementType, item, true, value);
         } else {
            ReadValue(elementType, item, value);
         }
         // An absent object element is appended as a null reference, which keeps the count equal
         // to `length`.
         CheckedCast<DataArrayBase>(array.Get())->GetElements().push_back(value);
         break;
      }
      }
   }
   visitor.EndArray(&element);
   if (kind == Kind::kEnum && !links) {
      try {
         // Conversion takes the whole array of names at once, and FromNameArray supplies `out`
         // itself, hence the return before the plain assignment below.
         CheckedCast<EnumType>(elementType)->FromNameArray(array.Get(), out);
      } catch (const Pelion::InvalidArgumentException&) {
         throw Pelion::InvalidArgumentException(elementType->GetName() + "." +
                                                ElementName(element));
      }
      return;
   }
   out = array;
}

// Builds a reference from type name, id and optional server guid. As with links, two empty parts
// mean null, while a name that does not resolve to a managed object type throws the InvalidType
// fault.
void ConfigRead::ReadReference(const PathElement& element, Pelion::Ref<Any>& out) {
   std::string typeName;
   std::string id;
   std::string guid;
   bool present = false;
   visitor.VisitMoRef(&element, typeName, id, guid, present);
   if (!present || (typeName.empty() && id.empty())) {
      out = nullptr;
      return;
   }
   ManagedObjectType* type = dynamic_cast<ManagedObjectType*>(GetTypeMap()->LookupType(typeName));
   if (type == nullptr) {
      ThrowInvalidType(typeName);
   }
   // The guid is empty when the visitor was told not to read guids or the text has none; the
   // reference is then made without one.
   out = guid.empty() ? MoRef::Create(type, id) : MoRef::Create(type, id, guid);
}

} // namespace

// Element 3 gives "e[3]", a field gives its name, and a bare value gives "_value".
std::string PathElement::GetKey() const {
   switch (kind) {
   case kElement:
      return "e[" + std::to_string(index) + "]";
   case kField:
      return name;
   default:
      return "_value";
   }
}

ConfigSerializeVisitor::ConfigSerializeVisitor(const Pelion::Service::Config::View& view,
                                               const std::string& basePath, bool serverGuids)
    : view(view), basePath(basePath), serverGuids(serverGuids) {
   // Puts the base path at the bottom of the stack, which PathOf and Leave rely on: with balanced
   // calls the stack never runs empty.
   Enter(basePath);
}

// Joins the key to the current path: "/a" and "b" give "/a/b", "/a" and "/c" give "/a/c", and an
// empty key repeats "/a". One entry is pushed in each case, so one Leave always undoes one Enter.
void ConfigSerializeVisitor::Enter(const std::string& key) {
   std::string top = paths.empty() ? std::string() : paths.back();
   if (key.empty() || key[0] == '/' || top.empty()) {
      paths.push_back(top + key);
   } else {
      paths.push_back(top + "/" + key);
   }
}

// A null element or a bare value adds no level but still pushes a copy of the path, so the caller
// can leave it like any other.
void ConfigSerializeVisitor::Enter(const PathElement* element) {
   Enter(element == nullptr || element->kind == PathElement::kValue ? std::string()
                                                                    : element->GetKey());
}

void ConfigSerializeVisitor::Leave() {
   paths.pop_back();
}

// Forms the key of an entry directly under the current path without entering it. With an empty
// path the key stands alone, without a leading slash.
std::string ConfigSerializeVisitor::PathOf(const std::string& key) const {
   const std::string& top = paths.back();
   return top.empty() ? key : top + "/" + key;
}

std::string ConfigSerializeVisitor::ValuePath(const PathElement* element) const {
   return PathOf(element != nullptr ? element->GetKey() : PathElement().GetKey());
}

// Reads the type name at the base path and enters nothing, which is why EndRoot has nothing to
// undo. `type` is unchanged when no name is stored.
void ConfigSerializeVisitor::BeginRoot(const PathElement*, Type*& type, bool& present) {
   std::string name;
   present = view.GetString(PathOf("_type"), name);
   if (present) {
      type = GetTypeMap()->LookupType(name);
   }
}

void ConfigSerializeVisitor::EndRoot(const PathElement*, Type*) {}

// Enters the object's path whether or not it is present, so EndDataObject is due in both cases.
// `type` brings the expected type in and takes the stored one out; a missing or empty type name
// means absent.
void ConfigSerializeVisitor::BeginDataObject(const PathElement* element, Type*& type,
                                             bool& present) {
   Enter(element);
   std::string name;
   present = view.GetString(PathOf("_type"), name) && !name.empty();
   if (!present) {
      return;
   }
   DataObjectType* stored = dynamic_cast<DataObjectType*>(GetTypeMap()->LookupType(name));
   if (stored == nullptr || !stored->IsA(type)) {
      throw Pelion::TypeMismatchException(name);
   }
   type = stored;
}

void ConfigSerializeVisitor::EndDataObject(const PathElement*) {
   Leave();
}

void ConfigSerializeVisitor::BeginArray(const PathElement* element, Type* elementType,
                                        int32_t& length) {
   Enter(element);
   int32_t stored = 0;
   // No stored length means an empty array, and its type name is then not checked.
   if (!view.GetInt(PathOf("_length"), stored)) {
      length = 0;
      return;
   }
   std::string name;
   view.GetString(PathOf("_type"), name);
   // The match is exact, not by inheritance: elements of type int need the name "int[]", and a
   // missing name fails as well.
   if (name != elementType->GetName() + "[]") {
      throw Pelion::TypeMismatchException(name);
   }
   // The count comes from outside (a peer's message, a stored file): an array is never longer
   // than the elements its text holds, so a few bytes cannot claim any amount of memory.
   std::vector<std::string> elements;
   view.GetChildrenNamed(paths.back(), "e", elements);
   // A length of 3 over two "e" children throws; a length of 2 over three passes, and the third is
   // not read.
   if (stored < 0 || size_t(stored) > elements.size()) {
      throw Pelion::InvalidArgumentException(
          "array '" + paths.back() + "' claims " + std::to_string(stored) +
          " elements where its text holds " + std::to_string(elements.size()));
   }
   length = stored;
}

void ConfigSerializeVisitor::EndArray(const PathElement*) {
   Leave();
}

// Like BeginDataObject, enters the path even when nothing is stored, but accepts whatever type the
// text names, as there is no expected type to compare with.
void ConfigSerializeVisitor::BeginAny(const PathElement* element, Type*& type, bool& present) {
   Enter(element);
   std::string name;
   present = view.GetString(PathOf("_type"), name);
   if (present) {
      type = GetTypeMap()->LookupType(name);
   }
}

void ConfigSerializeVisitor::EndAny(const PathElement*) {
   Leave();
}

void ConfigSerializeVisitor::VisitBool(const PathElement* element, bool& value, bool& present) {
   present = view.GetBool(ValuePath(element), value);
}

// The view is asked for a 32-bit integer here and for shorts. When it is absent, `value` keeps
// what the caller put there.
void ConfigSerializeVisitor::VisitByte(const PathElement* element, signed char& value,
                                       bool& present) {
   int32_t stored = 0;
   present = view.GetInt(ValuePath(element), stored);
   if (present) {
      value = static_cast<signed char>(stored);
   }
}

void ConfigSerializeVisitor::VisitShort(const PathElement* element, short& value, bool& present) {
   int32_t stored = 0;
   present = view.GetInt(ValuePath(element), stored);
   if (present) {
      value = static_cast<short>(stored);
   }
}

void ConfigSerializeVisitor::VisitInt(const PathElement* element, int& value, bool& present) {
   int32_t stored = 0;
   present = view.GetInt(ValuePath(element), stored);
   if (present) {
      value = stored;
   }
}

void ConfigSerializeVisitor::VisitLong(const PathElement* element, long long& value,
                                       bool& present) {
   // int64_t and long long can be distinct types of equal size, so the result needs a variable of
   // the view's type before it is copied.
   int64_t stored = 0;
   present = view.GetInt64(ValuePath(element), stored);
   if (present) {
      value = stored;
   }
}

void ConfigSerializeVisitor::VisitFloat(const PathElement* element, float& value, bool& present) {
   // Floats are fetched as doubles and converted afterwards.
   double stored = 0;
   present = view.GetDouble(ValuePath(element), stored);
   if (present) {
      value = static_cast<float>(stored);
   }
}

void ConfigSerializeVisitor::VisitDouble(const PathElement* element, double& value, bool& present) {
   present = view.GetDouble(ValuePath(element), value);
}

void ConfigSerializeVisitor::VisitString(const PathElement* element, std::string& value,
                                         bool& present) {
   present = view.GetString(ValuePath(element), value);
}

void ConfigSerializeVisitor::VisitDateTime(const PathElement* element,
                                           Pelion::System::DateTime& value, bool& present) {
   std::string text;
   present = view.GetString(ValuePath(element), text);
   if (present) {
      Pelion::System::DateTime::Parse(text, value);
   }
}

void ConfigSerializeVisitor::VisitUri(const PathElement* element, Uri& value, bool& present) {
   std::string text;
   present = view.GetString(ValuePath(element), text);
   // Assigned even when absent, unlike the other conversions here; callers tell the cases apart by
   // `present`.
   value = Uri(text);
}

void ConfigSerializeVisitor::VisitBinary(const PathElement* element,
                                         std::vector<unsigned char>& value, bool& present) {
   std::string text;
   present = view.GetString(ValuePath(element), text);
   if (present) {
      // Binary values are held in the view as hexadecimal text.
      Pelion::StringUtil::HexDecode(text, value);
   }
}

// Enters and leaves the path within the call, so there is no End counterpart. Both the type name
// and the id must be stored for the reference to count as present; the server guid is optional and
// read only when `serverGuids` is set.
void ConfigSerializeVisitor::VisitMoRef(const PathElement* element, std::string& typeName,
                                        std::string& id, std::string& serverGuid, bool& present) {
   Enter(element);
   present = view.GetString(PathOf("_type"), typeName) && view.GetString(PathOf("moid"), id);
   if (present && serverGuids) {
      view.GetString(PathOf("serverGuid"), serverGuid);
   }
   // The type name may already be filled when the id turns out to be missing, so the outputs are
   // cleared to keep half a reference from reaching the caller.
   if (!present) {
      typeName.clear();
      id.clear();
      serverGuid.clear();
   }
   Leave();
}

// Works like VisitMoRef with "_type" and "_key": both must be stored, otherwise both outputs are
// emptied.
void ConfigSerializeVisitor::VisitLink(const PathElement* element, std::string& typeName,
                                       std::string& key, bool& present) {
   Enter(element);
   present = view.GetString(PathOf("_type"), typeName) && view.GetString(PathOf("_key"), key);
   if (!present) {
      typeName.clear();
      key.clear();
   }
   Leave();
}

void ConfigSerializeVisitor::VisitText(const PathElement* element, std::string& value,
                                       bool& present) {
   VisitString(element, value, present);
}

void DeserializeFromConfig(Pelion::Ref<Any>& out, const Pelion::Service::Config::View& view,
                           const std::string& basePath, bool serverGuids,
                           UnsetFieldList* unsetFields, const Version* version) {
   std::string versionName;
   // A version named in the view takes precedence over the argument. It is looked up at the top of
   // the view, not under `basePath`.
   if (view.GetString("_ostra_config_serialize_version", versionName)) {
      version = GetVersion(versionName);
   }
   ConfigSerializeVisitor visitor(view, basePath, serverGuids);
   ReadConfigValue(out, visitor, unsetFields, version);
}

void ReadConfigValue(Pelion::Ref<Any>& out, SerializeVisitor& visitor, UnsetFieldList* unsetFields,
                     const Version* version) {
   // Made anew for each call, so objects are shared by key within one root value and not across
   // reads.
   ConfigRead read(visitor, version, unsetFields);
   Type* type = nullptr;
   bool present = false;
   visitor.BeginRoot(nullptr, type, present);
   // The result is built aside and assigned last: an exception leaves the caller's `out` as it
   // was, and an absent root sets it to null.
   Pelion::Ref<Any> value;
   if (present) {
      read.ReadValue(type, PathElement{}, value);
   }
   visitor.EndRoot(nullptr, type);
   out = value;
}

} // namespace Ostra
