// The field descriptor made from a property, parameter or result record.
#pragma once

#include "ostra/DataField.h"
#include "ostra/TypeRecords.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Ostra {

template <typename Base> class DataFieldBase : public Base {
public:
   DataFieldBase(const PropertyRecord& record)
       : DataFieldBase(record.name, record.privilege, record.auxiliary, record.type, record.flags,
                       record.version) {}
   DataFieldBase(const ParameterRecord& record)
       : DataFieldBase(record.name, record.privilege, nullptr, record.type, record.flags,
                       record.version) {}

   Type* GetType() const override;
   const std::string& GetName() const override { return name; }
   const std::string& GetWireName() const override { return name; }
   const std::string& GetPrivilege() const override { return privilege; }
   bool IsOptional() const override { return (flags & FieldFlag::kOptional) != 0; }
   const std::string& GetAuxiliaryText() const override { return auxiliary; }
   bool IsPlainValue() const override;
   bool IsReadOnly() const override { return (flags & FieldFlag::kReadOnly) != 0; }
   bool IsReservedFlag() const override { return false; }
   bool IsLink() const override { return (flags & FieldFlag::kLink) != 0; }
   Type* GetDeclaredType() const override;
   bool IsLinkable() const override { return (flags & FieldFlag::kLinkable) != 0; }
   bool IsArray() const override { return (flags & FieldFlag::kArray) != 0; }
   bool GetFlag6() const override { return (flags & FieldFlag::kFlag6) != 0; }
   bool GetFlag7() const override { return (flags & FieldFlag::kFlag7) != 0; }
   bool GetFlag8() const override { return (flags & FieldFlag::kFlag8) != 0; }
   Version* GetVersion() const override { return version; }
   bool IsVisibleIn(const Version* peer) const override;
   bool IsSecret() const override { return (flags & FieldFlag::kSecret) != 0; }
   bool GetFlag10() const override { return (flags & FieldFlag::kFlag10) != 0; }

   int32_t GetFlags() const noexcept { return flags; }
   // The kind of GetType, -1 for a field without a type.
   int32_t GetValueKind() const;

private:
   DataFieldBase(const char* name, const char* privilege, const char* auxiliary,
                 const TypeRecord* record, int32_t flags, const char* version);
   // The record's type looked up once (its array type for arrays).
   Type* Resolve() const;

   std::string name;
   std::string privilege;
   std::string auxiliary;
   const TypeRecord* record;
   mutable std::atomic<Type*> resolved{nullptr};
   int32_t flags;
   Version* version;
};

using DataFieldImpl = DataFieldBase<DataField>;

} // namespace Ostra
