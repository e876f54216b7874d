// Data-object and fault types and their properties, through which generic code reads and
// writes any field.
#pragma once

#include "ostra/DataField.h"
#include "ostra/StringTypes.h"
#include "ostra/Type.h"
#include "ostra/TypeRecords.h"
#include "pelion/core/DateTime.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Ostra {

class Any;
class DataObjectType;

// Every operation takes the data object whose field is meant. Typed accessors throw
// TypeMismatchException (message: the field type's name) for a field of another kind; typed
// getters expect the field to be set.
class DataProperty : public DataField {
public:
   virtual bool GetBool(const Any* object) const = 0;
   virtual void SetBool(Any* object, bool value) const = 0;
   virtual signed char GetByte(const Any* object) const = 0;
   virtual void SetByte(Any* object, signed char value) const = 0;
   virtual short GetShort(const Any* object) const = 0;
   virtual void SetShort(Any* object, short value) const = 0;
   virtual int GetInt(const Any* object) const = 0;
   virtual void SetInt(Any* object, int value) const = 0;
   virtual long long GetLong(const Any* object) const = 0;
   virtual void SetLong(Any* object, long long value) const = 0;
   virtual float GetFloat(const Any* object) const = 0;
   virtual void SetFloat(Any* object, float value) const = 0;
   virtual double GetDouble(const Any* object) const = 0;
   virtual void SetDouble(Any* object, double value) const = 0;
   virtual Pelion::System::DateTime GetDateTime(const Any* object) const = 0;
   virtual void SetDateTime(Any* object, const Pelion::System::DateTime& value) const = 0;
   virtual Uri GetUri(const Any* object) const = 0;
   virtual void SetUri(Any* object, const Uri& value) const = 0;
   virtual std::vector<unsigned char> GetBinary(const Any* object) const = 0;
   virtual void SetBinary(Any* object, const std::vector<unsigned char>& value) const = 0;
   // Strings, type names, method names and property paths.
   virtual std::string GetString(const Any* object) const = 0;
   virtual void SetString(Any* object, const std::string& value) const = 0;
   virtual std::string GetEnumName(const Any* object) const = 0;
   virtual void SetEnumName(Any* object, const std::string& name) const = 0;
   // Any value, data object, fault, reference or array; an unset array is made empty.
   virtual void GetObject(Any* object, Pelion::Ref<Any>& out) const = 0;
   // Null resets; a value of the wrong class throws TypeMismatchException.
   virtual void SetObject(Any* object, Any* value) const = 0;
   // An array counts as set only when it holds elements.
   virtual bool IsSet(const Any* object) const = 0;
   // TypeMismatchException "Non-optional data field is unset: <field>, <type>" for a
   // mandatory field.
   virtual void Reset(Any* object) const = 0;
   // The value boxed: null when unset (a mandatory array is made empty), the shared boxes
   // for booleans, the value itself for objects.
   virtual void GetValue(Any* object, Pelion::Ref<Any>& out) const = 0;
   // Null unsets an optional field.
   virtual void SetValue(Any* object, Any* value) const = 0;
   virtual const void* GetValuePointer(const Any* object) const = 0;
   virtual void Swap(Any* object, void* other) const = 0;

   // Reads an object field into a typed holder.
   template <typename T> void GetObjectAs(Any* object, Pelion::Ref<T>& out) const;
};

class DataObjectType : public Type {
public:
   // The property of that name, a derived type's before its base's; null when none.
   virtual DataProperty* FindProperty(const std::string& name) const = 0;
   // Appends the dynamicProperty field (when the type has one), then the inherited, then
   // the own properties.
   virtual void GetProperties(std::vector<DataProperty*>& out) const = 0;
   virtual const std::vector<DataProperty*>& GetPropertyList() const = 0;
   virtual void GetOwnProperties(std::vector<DataProperty*>& out) const = 0;
   // TypeMismatchException (message: the type's name) for abstract types.
   virtual void Create(Pelion::Ref<Any>& out) const = 0;
   virtual void CreateArray(Pelion::Ref<Any>& out) const = 0;
   // This type, or a type it derives from.
   virtual bool IsA(const Type* type) const = 0;
};

// The factory registration callbacks use for each data and fault type.
DataObjectType* CreateDataObjectType(const DataDescriptor& descriptor);
// Frees a type made by CreateDataObjectType that no map holds (a dynamic type after it is
// removed), with its array type.
void DeleteDataObjectType(DataObjectType* type);

// What readers of values throw for a required field that the text lacks:
// InvalidArgumentException "Invalid argument : <type>.<field>".
[[noreturn]] void ThrowMissingField(const Type* type, const DataField* field);

} // namespace Ostra

#include "ostra/CheckedCast.h"

template <typename T>
void Ostra::DataProperty::GetObjectAs(Any* object, Pelion::Ref<T>& out) const {
   Pelion::Ref<Any> value;
   GetObject(object, value);
   out = CheckedCast<T>(value.Get());
}
