// A field descriptor: data-object properties, managed properties, parameters and results.
#pragma once

#include <string>

namespace Ostra {

class Type;
class Version;

// Owned by its type or method, never counted; shared by all threads.
class DataField {
public:
   // The type of the field's values: the declared type (its array type for arrays), or
   // "string" (or "string[]") for a link field. Resolved on first use.
   virtual Type* GetType() const = 0;
   virtual const std::string& GetName() const = 0;
   virtual const std::string& GetWireName() const = 0;
   // Empty when none.
   virtual const std::string& GetPrivilege() const = 0;
   virtual bool IsOptional() const = 0;
   virtual const std::string& GetAuxiliaryText() const = 0;
   // Kinds 1-15.
   virtual bool IsPlainValue() const = 0;
   virtual bool IsReadOnly() const = 0;
   virtual bool IsReservedFlag() const = 0;
   virtual bool IsLink() const = 0;
   // The record's type (for a link field the linked type).
   virtual Type* GetDeclaredType() const = 0;
   virtual bool IsLinkable() const = 0;
   virtual bool IsArray() const = 0;
   virtual bool GetFlag6() const = 0;
   virtual bool GetFlag7() const = 0;
   virtual bool GetFlag8() const = 0;
   virtual Version* GetVersion() const = 0;
   virtual bool IsVisibleIn(const Version* version) const = 0;
   // Not shown in diagnostic output.
   virtual bool IsSecret() const = 0;
   virtual bool GetFlag10() const = 0;

protected:
   virtual ~DataField() = default;
};

// A field made at run time for a value that belongs to no record.
DataField* CreateCustomDataField(const std::string& name, Type* type, Version* version);

} // namespace Ostra
