// A data-object property made from a generated record.
#pragma once

#include "ostra/DataFieldImpl.h"
#include "ostra/DataObjectType.h"

namespace Ostra {

// Passes the object and the property's index to the descriptor of the declaring type.
class DataPropertyImpl final : public DataFieldBase<DataProperty> {
public:
   // The descriptor is kept by reference, not copied, so it must outlive this property. The
   // reference member also leaves the class without assignment.
   DataPropertyImpl(const PropertyRecord& record, const DataDescriptor& descriptor, int32_t index);

   bool GetBool(const Any* object) const override;
   void SetBool(Any* object, bool value) const override;
   signed char GetByte(const Any* object) const override;
   void SetByte(Any* object, signed char value) const override;
   short GetShort(const Any* object) const override;
   void SetShort(Any* object, short value) const override;
   int GetInt(const Any* object) const override;
   void SetInt(Any* object, int value) const override;
   long long GetLong(const Any* object) const override;
   void SetLong(Any* object, long long value) const override;
   float GetFloat(const Any* object) const override;
   void SetFloat(Any* object, float value) const override;
   double GetDouble(const Any* object) const override;
   void SetDouble(Any* object, double value) const override;
   Pelion::System::DateTime GetDateTime(const Any* object) const override;
   void SetDateTime(Any* object, const Pelion::System::DateTime& value) const override;
   Uri GetUri(const Any* object) const override;
   void SetUri(Any* object, const Uri& value) const override;
   std::vector<unsigned char> GetBinary(const Any* object) const override;
   void SetBinary(Any* object, const std::vector<unsigned char>& value) const override;
   std::string GetString(const Any* object) const override;
   // The deserializer calls this for four kinds: string, property path, type name and method name.
   // For the last three it passes the bare text of the wrapper.
   void SetString(Any* object, const std::string& value) const override;
   std::string GetEnumName(const Any* object) const override;
   // Takes the value's name as text, just as the deserializer gets it from ReadEnum, without
   // building an enum value first.
   void SetEnumName(Any* object, const std::string& name) const override;
   void GetObject(Any* object, Pelion::Ref<Any>& out) const override;
   // The deserializer stores managed object references, any values, data objects, faults and
   // arrays through this one setter.
   void SetObject(Any* object, Any* value) const override;
   bool IsSet(const Any* object) const override;
   void Reset(Any* object) const override;
   void GetValue(Any* object, Pelion::Ref<Any>& out) const override;
   void SetValue(Any* object, Any* value) const override;
   // The result carries no type, so the caller must know the property's type before reading
   // through it.
   const void* GetValuePointer(const Any* object) const override;
   void Swap(Any* object, void* other) const override;

   int32_t GetIndex() const noexcept { return index; }

private:
   void RequireKind(int32_t low, int32_t high) const;
   void RequireText() const;
   // T and kind are passed separately and the compiler cannot check that they agree, so each call
   // has to pair them correctly.
   template <typename T> T Read(const Any* object, int32_t kind) const;
   template <typename T> void Write(Any* object, int32_t kind, const T& value) const;

   const DataDescriptor& descriptor;
   int32_t index;
};

} // namespace Ostra
