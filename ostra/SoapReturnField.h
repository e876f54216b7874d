// The field under which a method's result is written: "returnval".
#pragma once

#include "ostra/DataField.h"

namespace Ostra {

class ManagedMethod;

class SoapReturnField final : public DataField {
public:
   // `asPlainCall`: a task method answered under its name without "_Task".
   SoapReturnField(const ManagedMethod* method, bool asPlainCall);

   Type* GetType() const override { return type; }
   const std::string& GetName() const override;
   const std::string& GetWireName() const override;
   const std::string& GetPrivilege() const override;
   bool IsOptional() const override;
   const std::string& GetAuxiliaryText() const override;
   bool IsPlainValue() const override;
   bool IsReadOnly() const override;
   bool IsReservedFlag() const override;
   // The SOAP writer never asks these of a return field.
   bool IsLink() const override;
   Type* GetDeclaredType() const override;
   bool IsLinkable() const override;
   bool IsArray() const override;
   bool GetFlag6() const override;
   bool GetFlag7() const override;
   bool GetFlag8() const override;
   Version* GetVersion() const override;
   bool IsVisibleIn(const Version* version) const override;
   bool IsSecret() const override;
   bool GetFlag10() const override;

private:
   const DataField* result;
   Type* type;
};

} // namespace Ostra
