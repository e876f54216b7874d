// The value walk: drives a serialization visitor over a value without recursion.
#include "ostra/SerializeVisitor.h"

#include "lib/log/panic.h"
#include "ostra/Array.h"
#include "ostra/ArrayType.h"
#include "ostra/BuiltinTypes.h"
#include "ostra/CheckedCast.h"
#include "ostra/DataField.h"
#include "ostra/DataObject.h"
#include "ostra/DataObjectType.h"
#include "ostra/EnumType.h"
#include "ostra/FaultThrow.h"
#include "ostra/MethodFault.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/Type.h"
#include "ostra/Version.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/Exception.h"

#include <deque>

namespace Ostra {

namespace {

// One pending thing to visit. `value` is an Any* for kinds 0 and 16-19 and a pointer to the
// stored value for a plain or enumeration field.
struct Entry {
   const void* value;
   const DataField* field;
   int32_t index;
   bool root;
   Type* type;
   bool begun;
};

// The descriptor of the fault message reported with option kFaultMessage; made once.
const DataField* GetMessageField() {
   static const DataField* field =
       CreateCustomDataField("msg", GetType<std::string>(), GetVersion("nalva.version.version0"));
   return field;
}

Any* AsAny(const void* value) {
   return static_cast<Any*>(const_cast<void*>(value));
}

template <typename T> const T& As(const void* value) {
   return *static_cast<const T*>(value);
}

// The payload of a box of a plain kind.
template <typename T> const void* Payload(Any* box) {
   return &CheckedCast<Primitive<T>>(box)->GetValue();
}

class Walk {
public:
   Walk(SerializationVisitor& visitor, int32_t options) : visitor(visitor), options(options) {}

   void Push(const void* value, const DataField* field, int32_t index, bool root, Type* type) {
      stack.push_back(Entry{value, field, index, root, type, false});
   }

   void Run() {
      while (!stack.empty()) {
         Entry entry = stack.back();
         stack.pop_back();
         Step(entry);
      }
   }

   const Version* filter = nullptr;

private:
   void Step(Entry& entry) {
      FieldContext context{entry.field, entry.index};
      const FieldContext* ctx = entry.root ? nullptr : &context;
      if (entry.begun) {
         End(entry, ctx);
         return;
      }
      if (entry.value == nullptr) {
         if (entry.field != nullptr && entry.field->IsArray() && !entry.field->IsOptional()) {
            visitor.BeginArray(ctx, nullptr);
            visitor.EndArray(ctx);
         } else {
            visitor.VisitUnset(ctx);
         }
         return;
      }
      int32_t kind = entry.type->GetKind();
      if (kind == Kind::kAny) {
         VisitAny(entry, ctx);
         return;
      }
      if (kind == Kind::kEnum) {
         if (Hidden(entry.type)) {
            return;
         }
         const EnumType* enumType = CheckedCast<EnumType>(entry.type);
         const std::string* name;
         try {
            name = &enumType->GetName(As<int32_t>(entry.value));
         } catch (const Pelion::InvalidArgumentException&) {
            // The ordinal came in with the object from outside.
            ThrowSystemError(enumType->GetName());
         }
         visitor.VisitEnum(ctx, enumType, *name);
         return;
      }
      Dispatch(entry, ctx, kind);
   }

   bool Hidden(const Type* type) const { return filter != nullptr && !type->IsVisibleIn(filter); }

   // Kinds other than any and enumeration, for a value that is not a box.
   void Dispatch(Entry& entry, const FieldContext* ctx, int32_t kind) {
      const void* v = entry.value;
      switch (kind) {
      case Kind::kBoolean:
         visitor.VisitBool(ctx, As<unsigned char>(v) != 0);
         return;
      case Kind::kByte:
         visitor.VisitByte(ctx, As<signed char>(v));
         return;
      case Kind::kShort:
         visitor.VisitShort(ctx, As<short>(v));
         return;
      case Kind::kInt:
         visitor.VisitInt(ctx, As<int>(v));
         return;
      case Kind::kLong:
         visitor.VisitLong(ctx, As<long long>(v));
         return;
      case Kind::kFloat:
         visitor.VisitFloat(ctx, As<float>(v));
         return;
      case Kind::kDouble:
         visitor.VisitDouble(ctx, As<double>(v));
         return;
      case Kind::kString:
         visitor.VisitString(ctx, As<std::string>(v));
         return;
      case Kind::kDateTime:
         visitor.VisitDateTime(ctx, As<Pelion::System::DateTime>(v));
         return;
      case Kind::kPropertyPath:
         visitor.VisitPropertyPath(ctx, As<PropertyPath>(v));
         return;
      case Kind::kTypeName:
         visitor.VisitTypeName(ctx, As<TypeName>(v));
         return;
      case Kind::kMethodName:
         visitor.VisitMethodName(ctx, As<MethodName>(v));
         return;
      case Kind::kUri:
         if (!Hidden(entry.type)) {
            visitor.VisitUri(ctx, As<Uri>(v));
         }
         return;
      case Kind::kBinary:
         if (!Hidden(entry.type)) {
            visitor.VisitBinary(ctx, As<std::vector<unsigned char>>(v));
         }
         return;
      case Kind::kManagedObject:
         visitor.VisitMoRef(ctx, CheckedCast<MoRef>(AsAny(v)));
         return;
      case Kind::kDataObject:
      case Kind::kFault:
         BeginObject(entry, ctx, kind);
         return;
      case Kind::kArray:
         BeginArray(entry, ctx);
         return;
      default:
         NOT_REACHED();
      }
   }

   void VisitAny(Entry& entry, const FieldContext* ctx) {
      Any* value = AsAny(entry.value);
      Type* own = value->GetType();
      int32_t kind = own->GetKind();
      entry.type = own;
      switch (kind) {
      case Kind::kAny:
         NOT_REACHED();
      case Kind::kEnum: {
         if (Hidden(own)) {
            return;
         }
         const EnumType* enumType = CheckedCast<EnumType>(own);
         const std::string* name;
         try {
            name = &enumType->GetValueName(value);
         } catch (const Pelion::InvalidArgumentException&) {
            return; // a box that cannot be named is left out
         }
         try {
            visitor.VisitEnum(ctx, enumType, *name);
         } catch (const Pelion::InvalidArgumentException&) {
         }
         return;
      }
      case Kind::kBoolean:
         visitor.VisitBool(ctx, CheckedCast<Primitive<bool>>(value)->GetValue());
         return;
      case Kind::kByte:
         entry.value = Payload<signed char>(value);
         break;
      case Kind::kShort:
         entry.value = Payload<short>(value);
         break;
      case Kind::kInt:
         entry.value = Payload<int>(value);
         break;
      case Kind::kLong:
         entry.value = Payload<long long>(value);
         break;
      case Kind::kFloat:
         entry.value = Payload<float>(value);
         break;
      case Kind::kDouble:
         entry.value = Payload<double>(value);
         break;
      case Kind::kString:
         entry.value = Payload<std::string>(value);
         break;
      case Kind::kDateTime:
         entry.value = Payload<Pelion::System::DateTime>(value);
         break;
      case Kind::kUri:
         entry.value = Payload<Uri>(value);
         break;
      case Kind::kBinary:
         entry.value = Payload<std::vector<unsigned char>>(value);
         break;
      case Kind::kTypeName:
         entry.value = Payload<TypeName>(value);
         break;
      case Kind::kMethodName:
         entry.value = Payload<MethodName>(value);
         break;
      case Kind::kPropertyPath:
         entry.value = Payload<PropertyPath>(value);
         break;
      default:
         break;
      }
      Dispatch(entry, ctx, kind);
   }

   void BeginObject(Entry& entry, const FieldContext* ctx, int32_t kind) {
      if (FindVisibleBaseType(entry.type, filter) == nullptr) {
         return;
      }
      DataObject* object = CheckedCast<DataObject>(AsAny(entry.value));
      entry.begun = true;
      stack.push_back(entry);
      if (kind == Kind::kFault) {
         visitor.BeginFault(ctx, CheckedCast<MethodFault>(object));
      } else {
         visitor.BeginDataObject(ctx, object);
      }
      const std::vector<DataProperty*>& properties = object->GetDataType()->GetPropertyList();
      for (auto it = properties.rbegin(); it != properties.rend(); ++it) {
         DataProperty* property = *it;
         if (filter != nullptr && !property->IsVisibleIn(filter)) {
            continue;
         }
         const void* value = property->GetValuePointer(object);
         Type* type = property->GetType();
         int32_t propertyKind = type->GetKind();
         if (value != nullptr && (propertyKind == Kind::kDataObject ||
                                  propertyKind == Kind::kFault || propertyKind == Kind::kArray)) {
            type = static_cast<const Any*>(value)->GetType();
         }
         Push(value, property, -1, false, type);
      }
   }

   void BeginArray(Entry& entry, const FieldContext* ctx) {
      if (Hidden(entry.type)) {
         return;
      }
      Any* array = AsAny(entry.value);
      ArrayType* arrayType = CheckedCast<ArrayType>(entry.type);
      Type* element = arrayType->GetElementType();
      entry.begun = true;
      stack.push_back(entry);
      visitor.BeginArray(ctx, array);
      const DataField* field = entry.root ? nullptr : entry.field;
      switch (element->GetKind()) {
      case Kind::kBoolean: {
         const std::vector<bool>& values = CheckedCast<Array<bool>>(array)->GetElements();
         for (size_t i = 0; i < values.size(); ++i) {
            FieldContext c{field, static_cast<int32_t>(i)};
            visitor.VisitBool(&c, values[i]);
         }
         break;
      }
#define OSTRA_VISIT_ELEMENTS(K, T, Op)                                                             \
   case K: {                                                                                       \
      const std::vector<T>& values = CheckedCast<Array<T>>(array)->GetElements();                  \
      for (size_t i = 0; i < values.size(); ++i) {                                                 \
         FieldContext c{field, static_cast<int32_t>(i)};                                           \
         visitor.Op(&c, values[i]);                                                                \
      }                                                                                            \
      break;                                                                                       \
   }
         OSTRA_VISIT_ELEMENTS(Kind::kByte, signed char, VisitByte)
         OSTRA_VISIT_ELEMENTS(Kind::kShort, short, VisitShort)
         OSTRA_VISIT_ELEMENTS(Kind::kInt, int, VisitInt)
         OSTRA_VISIT_ELEMENTS(Kind::kLong, long long, VisitLong)
         OSTRA_VISIT_ELEMENTS(Kind::kFloat, float, VisitFloat)
         OSTRA_VISIT_ELEMENTS(Kind::kDouble, double, VisitDouble)
         OSTRA_VISIT_ELEMENTS(Kind::kString, std::string, VisitString)
         OSTRA_VISIT_ELEMENTS(Kind::kDateTime, Pelion::System::DateTime, VisitDateTime)
         OSTRA_VISIT_ELEMENTS(Kind::kUri, Uri, VisitUri)
         OSTRA_VISIT_ELEMENTS(Kind::kBinary, std::vector<unsigned char>, VisitBinary)
         OSTRA_VISIT_ELEMENTS(Kind::kPropertyPath, PropertyPath, VisitPropertyPath)
         OSTRA_VISIT_ELEMENTS(Kind::kTypeName, TypeName, VisitTypeName)
         OSTRA_VISIT_ELEMENTS(Kind::kMethodName, MethodName, VisitMethodName)
#undef OSTRA_VISIT_ELEMENTS
      case Kind::kEnum: {
         const EnumType* enumType = CheckedCast<EnumType>(element);
         try {
            Pelion::Ref<Any> names;
            enumType->ToNameArray(array, names);
            const std::vector<std::string>& values =
                CheckedCast<Array<std::string>>(names.Get())->GetElements();
            for (size_t i = 0; i < values.size(); ++i) {
               FieldContext c{field, static_cast<int32_t>(i)};
               visitor.VisitEnum(&c, enumType, values[i]);
            }
         } catch (const Pelion::InvalidArgumentException&) {
            ThrowSystemError(enumType->GetName());
         }
         return;
      }
      case Kind::kAny:
      case Kind::kDataObject:
      case Kind::kFault:
      case Kind::kManagedObject: {
         const DataArrayBase::Elements& values = CheckedCast<DataArrayBase>(array)->GetElements();
         for (size_t i = values.size(); i-- > 0;) {
            stack.push_back(
                Entry{values[i].Get(), field, static_cast<int32_t>(i), false, element, false});
         }
         return;
      }
      default:
         NOT_REACHED();
      }
      // Plain elements are done: the array ends at once.
      stack.pop_back();
      visitor.EndArray(ctx);
   }

   void End(const Entry& entry, const FieldContext* ctx) {
      switch (entry.type->GetKind()) {
      case Kind::kDataObject:
         visitor.EndDataObject(ctx, CheckedCast<DataObject>(AsAny(entry.value)));
         return;
      case Kind::kFault: {
         MethodFault* fault = CheckedCast<MethodFault>(AsAny(entry.value));
         if ((options & SerializeOption::kFaultMessage) != 0) {
            FieldContext message{GetMessageField(), -1};
            visitor.VisitString(&message, fault->GetMessage());
         }
         visitor.EndFault(ctx, fault);
         return;
      }
      case Kind::kArray:
         visitor.EndArray(ctx);
         return;
      default:
         NOT_REACHED();
      }
   }

   SerializationVisitor& visitor;
   int32_t options;
   std::deque<Entry> stack;
};

} // namespace

void Serialize(Any* value, SerializationVisitor& visitor, int32_t options) {
   if (value == nullptr) {
      return;
   }
   Walk walk(visitor, options);
   walk.filter = visitor.BeginSerialize(nullptr, value);
   walk.Push(value, nullptr, -1, true, GetType<Any>());
   walk.Run();
   visitor.EndSerialize(nullptr);
}

void Serialize(const DataField* field, Any* value, SerializationVisitor& visitor, int32_t options) {
   if (field == nullptr) {
      Serialize(value, visitor, options);
      return;
   }
   FieldContext context{field, -1};
   Walk walk(visitor, options);
   walk.filter = visitor.BeginSerialize(&context, value);
   if (walk.filter == nullptr || field->IsVisibleIn(walk.filter)) {
      walk.Push(value, field, -1, false, GetType<Any>());
      walk.Run();
   }
   visitor.EndSerialize(&context);
}

} // namespace Ostra
