// Rebuilding values from a deserialization source, which answers field by field, in the order
// asked, whether a value is present and what it is.
#pragma once

#include "ostra/SerializeVisitor.h"
#include "ostra/StringTypes.h"
#include "pelion/core/DateTime.h"
#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Ostra {

class Any;
class ArrayType;
class DataObject;
class DataProperty;
class MoRef;
class Type;
class Version;

// The required properties that the document's version does not show, with the object that
// lacks them; owned by the caller of a reader, which appends to it instead of failing.
using UnsetFieldList = std::vector<std::pair<const DataProperty*, Pelion::Ref<DataObject>>>;

// The source interface (the name is spelled so). Every operation takes the value's context:
// null for the root value, a null field for the elements of a root array. A Read operation
// answers false when the value is absent and leaves its output unchanged then. Begin and End
// calls come in matching pairs except when something throws.
class DeserializationVistor : public virtual Pelion::Object {
public:
   // Hands out the filter version (null: no filtering); returns the root value's type.
   virtual Type* BeginDeserialize(const Version*& filterVersion) = 0;
   virtual void EndDeserialize() = 0;
   // The object's actual type; null when no object is present.
   virtual Type* BeginDataObject(const FieldContext* context) = 0;
   virtual void EndDataObject(const FieldContext* context) = 0;
   // The number of elements; exact, so that each of that many element reads finds one.
   virtual int32_t BeginArray(const FieldContext* context) = 0;
   virtual void EndArray(const FieldContext* context) = 0;
   // The actual type of a value declared as the any type; null when absent.
   virtual Type* BeginAny(const FieldContext* context) = 0;
   virtual void EndAny(const FieldContext* context) = 0;
   // The fault's actual type (null when absent) and its message text.
   virtual Type* BeginFault(const FieldContext* context, std::string& message) = 0;
   virtual void EndFault(const FieldContext* context) = 0;
   virtual bool ReadBool(const FieldContext* context, bool& out) = 0;
   virtual bool ReadByte(const FieldContext* context, signed char& out) = 0;
   virtual bool ReadShort(const FieldContext* context, short& out) = 0;
   virtual bool ReadInt(const FieldContext* context, int& out) = 0;
   virtual bool ReadLong(const FieldContext* context, long long& out) = 0;
   virtual bool ReadFloat(const FieldContext* context, float& out) = 0;
   virtual bool ReadDouble(const FieldContext* context, double& out) = 0;
   virtual bool ReadString(const FieldContext* context, std::string& out) = 0;
   virtual bool ReadDateTime(const FieldContext* context, Pelion::System::DateTime& out) = 0;
   virtual bool ReadUri(const FieldContext* context, Uri& out) = 0;
   virtual bool ReadBinary(const FieldContext* context, std::vector<unsigned char>& out) = 0;
   virtual bool ReadMoRef(const FieldContext* context, Pelion::Ref<MoRef>& out) = 0;
   // The key of a linked object.
   virtual bool ReadLinkKey(const FieldContext* context, std::string& out) = 0;
   // The name of an enumeration value.
   virtual bool ReadEnum(const FieldContext* context, std::string& out) = 0;
   virtual bool ReadPropertyPath(const FieldContext* context, PropertyPath& out) = 0;
   virtual bool ReadTypeName(const FieldContext* context, TypeName& out) = 0;
   virtual bool ReadMethodName(const FieldContext* context, MethodName& out) = 0;
};

// Reads one value from a source, knowing the type system: which fields a type has, which the
// filter version shows, which are required, how arrays and boxes are built. Failures:
// - a missing required field: InvalidArgumentException "Invalid argument : <type>.<field>",
//   the object built so far dropped;
// - a value declared as the any type whose actual type is the any type:
//   InvalidArgumentException "Invalid argument : <field>" ("Invalid argument" without field);
// - a type of the wrong class (an array type that is no array type, a fault that is not a
//   MethodFault, an array element of another type, a linkable without "key"):
//   TypeMismatchException;
// - arrays of arrays: logged and Ostra::Fault::SystemError "internal error";
// - the source's exceptions pass through unchanged.
class VisitorDeserializer {
public:
   static void Deserialize(DeserializationVistor* source, Pelion::Ref<Any>& out);
   // Appends to `unsetFields` (when not null) the required properties the filter version
   // does not show.
   static void Deserialize(DeserializationVistor* source, UnsetFieldList* unsetFields,
                           Pelion::Ref<Any>& out);

private:
   VisitorDeserializer(DeserializationVistor* source, UnsetFieldList* unsetFields);

   void ReadValue(const FieldContext* context, Type* type, Pelion::Ref<Any>& out);
   void ReadDataObject(Type* type, Pelion::Ref<Any>& out);
   // False when the property had no value.
   bool ReadProperty(const DataProperty* property, DataObject* object);
   void ReadArray(const FieldContext* context, ArrayType* type, Pelion::Ref<Any>& out);
   template <typename T, typename Read>
   void ReadPrimitiveArray(const FieldContext* context, Read read, Pelion::Ref<Any>& out);
   void ReadObjectArray(const FieldContext* context, Type* elementType, Pelion::Ref<Any>& out);
   void RegisterLinkable(Any* value);

   Pelion::Ref<DeserializationVistor> source;
   std::map<std::string, DataObject*> linkables;
   const Version* filterVersion = nullptr;
   UnsetFieldList* unsetFields;
};

} // namespace Ostra
