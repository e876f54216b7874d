// Fields made at run time for values that belong to no record.
#include "ostra/DataField.h"

#include "ostra/Type.h"
#include "ostra/Version.h"

namespace Ostra {

namespace {

class CustomDataFieldImpl final : public DataField {
public:
   CustomDataFieldImpl(const std::string& name, Type* type, Version* version)
       : name(name), type(type), version(version) {}

   Type* GetType() const override { return type; }
   const std::string& GetName() const override { return name; }
   const std::string& GetWireName() const override { return name; }
   const std::string& GetPrivilege() const override { return privilege; }
   bool IsOptional() const override { return false; }
   const std::string& GetAuxiliaryText() const override { return auxiliary; }
   bool IsPlainValue() const override { return false; }
   bool IsReadOnly() const override { return false; }
   bool IsReservedFlag() const override { return false; }
   bool IsLink() const override { return false; }
   Type* GetDeclaredType() const override { return type; }
   bool IsLinkable() const override { return false; }
   bool IsArray() const override { return false; }
   bool GetFlag6() const override { return false; }
   bool GetFlag7() const override { return true; }
   bool GetFlag8() const override { return false; }
   Version* GetVersion() const override { return version; }
   bool IsVisibleIn(const Version* peer) const override { return peer->IsCompatible(version); }
   bool IsSecret() const override { return false; }
   bool GetFlag10() const override { return false; }

private:
   std::string name;
   std::string privilege;
   std::string auxiliary;
   Type* type;
   Version* version;
};

} // namespace

DataField* CreateCustomDataField(const std::string& name, Type* type, Version* version) {
   return new CustomDataFieldImpl(name, type, version);
}

} // namespace Ostra
