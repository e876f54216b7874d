// The visitor deserializer: the type system's side of reading values.
#include "ostra/DeserializeVisitor.h"

#include "lib/log/panic.h"
#include "ostra/Array.h"
#include "ostra/ArrayType.h"
#include "ostra/BuiltinTypes.h"
#include "ostra/CheckedCast.h"
#include "ostra/DataObject.h"
#include "ostra/DataObjectType.h"
#include "ostra/EnumType.h"
#include "ostra/FaultThrow.h"
#include "ostra/MethodFault.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/Type.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/Logger.h"
#include "pelion/core/TypeName.h"

#include <typeinfo>

namespace Ostra {

namespace {

// The element type an array of `elementType` must hold, checked before it is appended.
void CheckElementType(Any* value, Type* elementType) {
   // Null has to be ruled out first, because the check below asks the value for its type. A null
   // element is accepted, and arrays of any or of managed objects take their elements unchecked.
   if (value == nullptr || elementType->GetKind() == Kind::kAny ||
       elementType->GetKind() == Kind::kManagedObject) {
      return;
   }
   // This is the type of the object as built. ReadDataObject may have created a visible base in
   // place of the type the source named, and it is that base which is compared here.
   DataObjectType* actual = CheckedCast<DataObjectType>(value->GetType());
   if (!actual->IsA(elementType)) {
      throw Pelion::TypeMismatchException("Type Mismatch: expected: " + elementType->GetName() +
                                          ", found: " + actual->GetName());
   }
}

// Boxes one value. The box is made only after the source answers true, so an absent value leaves
// `out` as the caller had it. ReadValue ignores the result and relies on that.
template <typename T, typename Read>
bool ReadBoxed(DeserializationVistor* source, const FieldContext* context, Read read,
               Pelion::Ref<Any>& out) {
   T value{};
   if (!(source->*read)(context, value)) {
      return false;
   }
   out = Primitive<T>::Create(std::move(value));
   return true;
}

} // namespace

// The source is held by a counted reference for the whole read. The list is only borrowed and may
// be null.
VisitorDeserializer::VisitorDeserializer(DeserializationVistor* source, UnsetFieldList* unsetFields)
    : source(source), unsetFields(unsetFields) {}

// Without a list, required properties hidden by the filter version are skipped and leave no trace
// for the caller.
void VisitorDeserializer::Deserialize(DeserializationVistor* source, Pelion::Ref<Any>& out) {
   Deserialize(source, nullptr, out);
}

void VisitorDeserializer::Deserialize(DeserializationVistor* source, UnsetFieldList* unsetFields,
                                      Pelion::Ref<Any>& out) {
   VisitorDeserializer deserializer(source, unsetFields);
   // Must come before any read: it fills in filterVersion, which each visibility test below uses,
   // and gives the type to start from.
   Type* rootType = source->BeginDeserialize(deserializer.filterVersion);
   Pelion::Ref<Any> value;
   // A null context marks the root value, so the type has to be passed explicitly here.
   deserializer.ReadValue(nullptr, rootType, value);
   source->EndDeserialize();
   // Assigned last, so when a read throws the caller's `out` keeps its old value. An absent root
   // value makes it null.
   out = value;
}

// Reads one value of any kind into a box or object. When `type` is null, the context must be
// present and have a field, since the declared type is taken from there. Where nothing is read,
// `out` is mostly left alone, so callers pass in an empty reference and test it afterwards.
void VisitorDeserializer::ReadValue(const FieldContext* context, Type* type,
                                    Pelion::Ref<Any>& out) {
   if (type == nullptr) {
      const DataField* field = context->field;
      // Visibility of the field is tested only on this path. Array elements arrive with an
      // explicit type, so the field they share is not tested again for each of them.
      if (filterVersion != nullptr && !field->IsVisibleIn(filterVersion)) {
         return;
      }
      type = field->GetType();
   }
   // From here on the visible type decides what is read. If there is none, the method returns
   // before asking the source for anything.
   Type* visible = FindVisibleBaseType(type, filterVersion);
   if (visible == nullptr) {
      return;
   }
   DeserializationVistor* s = source.Get();
   switch (visible->GetKind()) {
   case Kind::kBoolean: {
      bool value = false;
      if (s->ReadBool(context, value)) {
         out = GetBoxedBool(value);
      }
      return;
   }
   case Kind::kByte:
      ReadBoxed<signed char>(s, context, &DeserializationVistor::ReadByte, out);
      return;
   case Kind::kShort:
      ReadBoxed<short>(s, context, &DeserializationVistor::ReadShort, out);
      return;
   case Kind::kInt:
      ReadBoxed<int>(s, context, &DeserializationVistor::ReadInt, out);
      return;
   case Kind::kLong:
      ReadBoxed<long long>(s, context, &DeserializationVistor::ReadLong, out);
      return;
   case Kind::kFloat:
      ReadBoxed<float>(s, context, &DeserializationVistor::ReadFloat, out);
      return;
   case Kind::kDouble:
      ReadBoxed<double>(s, context, &DeserializationVistor::ReadDouble, out);
      return;
   case Kind::kString:
      ReadBoxed<std::string>(s, context, &DeserializationVistor::ReadString, out);
      return;
   case Kind::kDateTime: {
      // Only a starting value for the output argument; it is boxed only if the source answers true
      // and is otherwise dropped.
      Pelion::System::DateTime value(1970, 1, 1, 0, 0, 0.0, 0);
      if (s->ReadDateTime(context, value)) {
         out = Primitive<Pelion::System::DateTime>::Create(value);
      }
      return;
   }
   case Kind::kUri:
      ReadBoxed<Uri>(s, context, &DeserializationVistor::ReadUri, out);
      return;
   case Kind::kBinary:
      ReadBoxed<std::vector<unsigned char>>(s, context, &DeserializationVistor::ReadBinary, out);
      return;
   case Kind::kTypeName:
      ReadBoxed<TypeName>(s, context, &DeserializationVistor::ReadTypeName, out);
      return;
   case Kind::kMethodName:
      ReadBoxed<MethodName>(s, context, &DeserializationVistor::ReadMethodName, out);
      return;
   case Kind::kPropertyPath:
      ReadBoxed<PropertyPath>(s, context, &DeserializationVistor::ReadPropertyPath, out);
      return;
   case Kind::kManagedObject: {
      Pelion::Ref<MoRef> reference;
      if (s->ReadMoRef(context, reference)) {
         out = reference.Get();
      }
      return;
   }
   case Kind::kEnum: {
      std::string name;
      if (s->ReadEnum(context, name)) {
         CheckedCast<EnumType>(visible)->CreateValue(name, out);
      }
      return;
   }
   case Kind::kArray:
      ReadArray(context, CheckedCast<ArrayType>(visible), out);
      return;
   // The message comes with BeginFault, before the object exists, so it is kept aside until
   // ReadDataObject has built the fault. No object results when the type has no visible base,
   // hence the second test. EndFault runs for an absent fault too.
   case Kind::kFault: {
      std::string message;
      Type* actual = s->BeginFault(context, message);
      if (actual != nullptr) {
         ReadDataObject(actual, out);
         if (out) {
            CheckedCast<MethodFault>(out.Get())->SetMessage(message);
         }
      }
      s->EndFault(context);
      return;
   }
   case Kind::kDataObject: {
      // The source names the actual type, which may differ from the declared one; the object is
      // built from the actual type. EndDataObject is called even when no object is present.
      Type* actual = s->BeginDataObject(context);
      if (actual != nullptr) {
         ReadDataObject(actual, out);
      }
      s->EndDataObject(context);
      return;
   }
   case Kind::kAny: {
      Type* actual = s->BeginAny(context);
      if (actual == nullptr) {
         return;
      }
      // Reading any as any would come straight back to this case without end, so the source must
      // name a concrete type.
      if (actual->GetKind() == Kind::kAny) {
         if (context != nullptr && context->field != nullptr) {
            throw Pelion::InvalidArgumentException(context->field->GetName());
         }
         throw Pelion::InvalidArgumentException();
      }
      // The same context goes along, so its field still has the any type. The array readers look
      // at that to decide whether an empty array is kept.
      ReadValue(context, actual, out);
      s->EndAny(context);
      return;
   }
   default:
      NOT_REACHED();
   }
}

// Builds an object of the nearest visible base of `type` and fills its properties in list order,
// which is also the order in which the source is asked. With no visible base `out` is left
// untouched.
void VisitorDeserializer::ReadDataObject(Type* type, Pelion::Ref<Any>& out) {
   if (type == nullptr) {
      out = nullptr;
      return;
   }
   Type* visible = FindVisibleBaseType(type, filterVersion);
   if (visible == nullptr) {
      return;
   }
   DataObjectType* dataType = CheckedCast<DataObjectType>(visible);
   // Held locally until every property is read, so an exception drops the half-filled object and
   // `out` never sees it.
   Pelion::Ref<Any> created;
   dataType->Create(created);
   DataObject* object = CheckedCast<DataObject>(created.Get());
   for (DataProperty* property : dataType->GetPropertyList()) {
      // The source is not asked about a hidden property. If it is required and the caller gave a
      // list, it is noted with its object; an optional one is passed over. The entry holds a
      // reference to the object, and entries already added stay in the list if a later property
      // throws.
      if (filterVersion != nullptr && !property->IsVisibleIn(filterVersion)) {
         if (!property->IsOptional() && unsetFields != nullptr) {
            unsetFields->emplace_back(property, object);
         }
         continue;
      }
      // ReadProperty stands first because it must run for optional properties too; with the
      // operands swapped, && would skip reading them. A required array with 0 elements also ends
      // here: the array reader gives null for it, ReadProperty answers false, and the field is
      // reported as missing.
      if (!ReadProperty(property, object) && !property->IsOptional()) {
         ThrowMissingField(property->GetType(), property);
      }
   }
   out = created;
}

// Reads straight into the property, without a box for the simple kinds. The setter is called only
// when a value was present, so an absent one leaves the property as Create made it. The caller has
// already tested visibility.
bool VisitorDeserializer::ReadProperty(const DataProperty* property, DataObject* object) {
   // Index -1 says that this is the property itself, not an element; elements are numbered from 0.
   FieldContext context{property, -1};
   DeserializationVistor* s = source.Get();
   switch (property->GetType()->GetKind()) {
   case Kind::kBoolean: {
      bool value = false;
      if (!s->ReadBool(&context, value)) {
         return false;
      }
      property->SetBool(object, value);
      return true;
   }
   case Kind::kByte: {
      signed char value = 0;
      if (!s->ReadByte(&context, value)) {
         return false;
      }
      property->SetByte(object, value);
      return true;
   }
   case Kind::kShort: {
      short value = 0;
      if (!s->ReadShort(&context, value)) {
         return false;
      }
      property->SetShort(object, value);
      return true;
   }
   case Kind::kInt: {
      int value = 0;
      if (!s->ReadInt(&context, value)) {
         return false;
      }
      property->SetInt(object, value);
      return true;
   }
   case Kind::kLong: {
      long long value = 0;
      if (!s->ReadLong(&context, value)) {
         return false;
      }
      property->SetLong(object, value);
      return true;
   }
   case Kind::kFloat: {
      float value = 0;
      if (!s->ReadFloat(&context, value)) {
         return false;
      }
      property->SetFloat(object, value);
      return true;
   }
   case Kind::kDouble: {
      double value = 0;
      if (!s->ReadDouble(&context, value)) {
         return false;
      }
      property->SetDouble(object, value);
      return true;
   }
   case Kind::kString: {
      std::string value;
      if (!s->ReadString(&context, value)) {
         return false;
      }
      property->SetString(object, value);
      return true;
   }
   case Kind::kDateTime: {
      Pelion::System::DateTime value(1970, 1, 1, 0, 0, 0.0, 0);
      if (!s->ReadDateTime(&context, value)) {
         return false;
      }
      property->SetDateTime(object, value);
      return true;
   }
   case Kind::kUri: {
      Uri value;
      if (!s->ReadUri(&context, value)) {
         return false;
      }
      property->SetUri(object, value);
      return true;
   }
   case Kind::kBinary: {
      std::vector<unsigned char> value;
      if (!s->ReadBinary(&context, value)) {
         return false;
      }
      property->SetBinary(object, value);
      return true;
   }
   // Property paths, type names and method names are read as their own wrapper types, but stored
   // as plain text through SetString.
   case Kind::kPropertyPath: {
      PropertyPath value;
      if (!s->ReadPropertyPath(&context, value)) {
         return false;
      }
      property->SetString(object, value.GetText());
      return true;
   }
   case Kind::kTypeName: {
      TypeName value;
      if (!s->ReadTypeName(&context, value)) {
         return false;
      }
      property->SetString(object, value.GetText());
      return true;
   }
   case Kind::kMethodName: {
      MethodName value;
      if (!s->ReadMethodName(&context, value)) {
         return false;
      }
      property->SetString(object, value.GetText());
      return true;
   }
   // The name goes to the property as it is, unlike in ReadValue, where the EnumType turns it into
   // a value.
   case Kind::kEnum: {
      std::string name;
      if (!s->ReadEnum(&context, name)) {
         return false;
      }
      property->SetEnumName(object, name);
      return true;
   }
   case Kind::kManagedObject: {
      Pelion::Ref<MoRef> reference;
      if (!s->ReadMoRef(&context, reference)) {
         return false;
      }
      property->SetObject(object, reference.Get());
      return true;
   }
   case Kind::kAny:
   case Kind::kDataObject:
   case Kind::kFault:
   case Kind::kArray: {
      // Descriptors never carry the reserved link flag here, so link keys are never read.
      Pelion::Ref<Any> value;
      // The null type makes ReadValue take the declared type from the property in the context. The
      // value starts out null, so null afterwards means that nothing was read.
      ReadValue(&context, nullptr, value);
      if (!value) {
         return false;
      }
      property->SetObject(object, value.Get());
      if (property->IsLinkable()) {
         RegisterLinkable(value.Get());
      }
      // An array counts as present only if it has at least one element. The setter has already run
      // by this point, whatever the answer.
      if (property->IsArray()) {
         return CheckedCast<Collection>(value.Get())->GetLength() > 0;
      }
      return true;
   }
   default:
      NOT_REACHED();
   }
}

// Enters a linkable object, or each element of an array of them, under the text of its "key"
// property. The map holds bare pointers and does not keep the objects alive. If two objects have
// the same key, the later one replaces the earlier.
void VisitorDeserializer::RegisterLinkable(Any* value) {
   auto registerOne = [this](Any* element) {
      DataObject* object = CheckedCast<DataObject>(element);
      // Null elements can occur in an array and are skipped.
      if (object == nullptr) {
         return;
      }
      DataProperty* key = object->GetDataType()->FindProperty("key");
      if (key == nullptr) {
         throw Pelion::TypeMismatchException();
      }
      linkables[key->GetString(object)] = object;
   };
   if (value->GetType()->GetKind() != Kind::kArray) {
      registerOne(value);
      return;
   }
   // An array kind alone does not prove that the elements are objects: arrays of simple values are
   // Array<T>, not built on the type wanted here. The cast is therefore tested, and the error
   // names both classes.
   DataArrayBase* array = dynamic_cast<DataArrayBase*>(value);
   if (array == nullptr) {
      throw Pelion::TypeMismatchException(
          "Type Mismatch: expected: " + Pelion::GetTypeName(typeid(DataArrayBase)) +
          ", found: " + Pelion::GetTypeName(typeid(*value)));
   }
   for (const Pelion::Ref<Any>& element : array->GetElements()) {
      registerOne(element.Get());
   }
}

// Reads an array of simple values with the given getter. An empty array becomes null when it
// belongs to a field with a declared type, but stays an empty array at the root or in an any
// field. For example, count 0 gives null for an int array property and an Array<int> of length 0
// for an any property.
template <typename T, typename Read>
void VisitorDeserializer::ReadPrimitiveArray(const FieldContext* context, Read read,
                                             Pelion::Ref<Any>& out) {
   bool anyTyped = context != nullptr && context->field != nullptr &&
                   context->field->GetType()->GetKind() == Kind::kAny;
   int32_t count = source->BeginArray(context);
   if (count > 0 || context == nullptr || anyTyped) {
      Pelion::Ref<Array<T>> array(new Array<T>());
      std::vector<T>& elements = array->GetElements();
      // Guards the cast as well: a negative count turned into size_t would ask for a huge amount
      // of memory. The loop below does nothing for such a count.
      if (count > 0) {
         elements.reserve(static_cast<size_t>(count));
      }
      const DataField* field = context != nullptr ? context->field : nullptr;
      for (int32_t i = 0; i < count; ++i) {
         // The elements share the array's field and differ by index. In a root array the field is
         // null, so the first element has {null, 0}.
         FieldContext element{field, i};
         // A local is needed because an element of std::vector<bool> cannot bind to the getter's
         // bool reference. The getter's answer is not looked at: a value it leaves unchanged is
         // appended as T{}, which keeps later elements in position.
         T value{};
         (source.Get()->*read)(&element, value);
         elements.push_back(std::move(value));
      }
      out = array.Get();
   } else {
      out = nullptr;
   }
   // Runs for empty arrays too, after the last element has been read.
   source->EndArray(context);
}

// The counterpart of ReadPrimitiveArray for elements that are objects or references, with the same
// rule for empty arrays. Each element goes through ReadValue, so nested objects recurse from here.
void VisitorDeserializer::ReadObjectArray(const FieldContext* context, Type* elementType,
                                          Pelion::Ref<Any>& out) {
   bool anyTyped = context != nullptr && context->field != nullptr &&
                   context->field->GetType()->GetKind() == Kind::kAny;
   int32_t count = source->BeginArray(context);
   if (count > 0 || context == nullptr || anyTyped) {
      Pelion::Ref<Any> created;
      // The container must fit the element kind. Any and managed objects have fixed array classes;
      // for data objects and faults the element type creates its own.
      switch (elementType->GetKind()) {
      case Kind::kAny:
         created = new DataArray<Any>();
         break;
      case Kind::kManagedObject:
         created = new DataArray<MoRef>();
         break;
      default:
         CheckedCast<DataObjectType>(elementType)->CreateArray(created);
         break;
      }
      DataArrayBase* array = CheckedCast<DataArrayBase>(created.Get());
      if (count > 0) {
         array->GetElements().reserve(static_cast<size_t>(count));
      }
      const DataField* field = context != nullptr ? context->field : nullptr;
      for (int32_t i = 0; i < count; ++i) {
         FieldContext element{field, i};
         Pelion::Ref<Any> value;
         // The element type is passed explicitly, since the context's field has the type of the
         // whole array. An absent element stays null and is still appended, so it keeps its place.
         ReadValue(&element, elementType, value);
         // Checked before the append, so a wrong element throws while the array is still local and
         // `out` has not been set.
         CheckElementType(value.Get(), elementType);
         array->GetElements().push_back(value);
      }
      out = created;
   } else {
      out = nullptr;
   }
   source->EndArray(context);
}

namespace {

// The getters of the source, typed by element class.
template <typename T> struct ElementReader;
// The primary template has no body, so asking for an element class that is not listed below fails
// to compile.
#define OSTRA_ELEMENT_READER(T, Op)                                                                \
   template <> struct ElementReader<T> { static constexpr auto read = &DeserializationVistor::Op; }
OSTRA_ELEMENT_READER(bool, ReadBool);
OSTRA_ELEMENT_READER(signed char, ReadByte);
OSTRA_ELEMENT_READER(short, ReadShort);
OSTRA_ELEMENT_READER(int, ReadInt);
OSTRA_ELEMENT_READER(long long, ReadLong);
OSTRA_ELEMENT_READER(float, ReadFloat);
OSTRA_ELEMENT_READER(double, ReadDouble);
// Enum names are strings too, but must be read with ReadEnum. ReadArray therefore passes that
// getter directly for enums instead of looking it up by class.
OSTRA_ELEMENT_READER(std::string, ReadString);
OSTRA_ELEMENT_READER(Pelion::System::DateTime, ReadDateTime);
OSTRA_ELEMENT_READER(Uri, ReadUri);
OSTRA_ELEMENT_READER(std::vector<unsigned char>, ReadBinary);
OSTRA_ELEMENT_READER(TypeName, ReadTypeName);
OSTRA_ELEMENT_READER(MethodName, ReadMethodName);
OSTRA_ELEMENT_READER(PropertyPath, ReadPropertyPath);
#undef OSTRA_ELEMENT_READER

} // namespace

// Chooses the array reader by the kind of the element type. BeginArray and EndArray are left to
// the chosen reader, so an unsupported element kind fails before the source is asked for anything.
void VisitorDeserializer::ReadArray(const FieldContext* context, ArrayType* type,
                                    Pelion::Ref<Any>& out) {
   Type* element = type->GetElementType();
   switch (element->GetKind()) {
// Expands to a complete case that returns; the semicolon after each use ends the return statement.
#define OSTRA_PRIMITIVE_ARRAY(K, T)                                                                \
   case K:                                                                                         \
      ReadPrimitiveArray<T>(context, ElementReader<T>::read, out);                                 \
      return
      OSTRA_PRIMITIVE_ARRAY(Kind::kBoolean, bool);
      OSTRA_PRIMITIVE_ARRAY(Kind::kByte, signed char);
      OSTRA_PRIMITIVE_ARRAY(Kind::kShort, short);
      OSTRA_PRIMITIVE_ARRAY(Kind::kInt, int);
      OSTRA_PRIMITIVE_ARRAY(Kind::kLong, long long);
      OSTRA_PRIMITIVE_ARRAY(Kind::kFloat, float);
      OSTRA_PRIMITIVE_ARRAY(Kind::kDouble, double);
      OSTRA_PRIMITIVE_ARRAY(Kind::kString, std::string);
      OSTRA_PRIMITIVE_ARRAY(Kind::kDateTime, Pelion::System::DateTime);
      OSTRA_PRIMITIVE_ARRAY(Kind::kUri, Uri);
      OSTRA_PRIMITIVE_ARRAY(Kind::kBinary, std::vector<unsigned char>);
      OSTRA_PRIMITIVE_ARRAY(Kind::kTypeName, TypeName);
      OSTRA_PRIMITIVE_ARRAY(Kind::kMethodName, MethodName);
      OSTRA_PRIMITIVE_ARRAY(Kind::kPropertyPath, PropertyPath);
#undef OSTRA_PRIMITIVE_ARRAY
   // Done in two steps: the names are read as an array of strings, then the enum type converts
   // them all at once. If the string reader gave null for an empty array, there is nothing to
   // convert and the result is null as well.
   case Kind::kEnum: {
      Pelion::Ref<Any> names;
      ReadPrimitiveArray<std::string>(context, &DeserializationVistor::ReadEnum, names);
      if (names) {
         CheckedCast<EnumType>(element)->FromNameArray(names.Get(), out);
      } else {
         out = nullptr;
      }
      return;
   }
   case Kind::kAny:
   case Kind::kDataObject:
   case Kind::kFault:
   case Kind::kManagedObject:
      ReadObjectArray(context, element, out);
      return;
   // An element type that is itself an array ends up here. The field's details are logged only
   // when there is a field, as root arrays have none. The throw does not depend on the log level.
   default: {
      Pelion::Service::Logger* logger = Pelion::Service::GetDefaultLogger();
      if (logger->level >= Pelion::Service::kLogError) {
         if (context != nullptr && context->field != nullptr) {
            Pelion::Service::Log(logger, Pelion::Service::kLogError,
                                 "Failed to deserialize an array: type=%1 Field name: %2 Field "
                                 "type: %3 Array type: %4",
                                 element->GetKind(), context->field->GetName(),
                                 context->field->GetType()->GetName(), element->GetName());
         } else {
            Pelion::Service::Log(logger, Pelion::Service::kLogError,
                                 "Failed to deserialize an array: type=%1", element->GetKind());
         }
      }
      ThrowSystemError("internal error");
   }
   }
}

} // namespace Ostra
