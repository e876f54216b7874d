// The handler of managed-object references: the id as text, the type and server identity as
// attributes.
#pragma once

#include "ostra/Array.h"
#include "ostra/MoRef.h"
#include "ostra/soapParse/ContextHandler.h"

#include <string>

namespace Ostra {
class ManagedObjectType;
}

namespace Ostra::SoapParse {

class MoRefContextHandler final : public TypedContextHandler {
public:
   // The plain reference type stands for the core ManagedObject type.
   MoRefContextHandler(const Version* version, Type* type, bool isArray,
                       UnsetFieldList* unsetFields);

   bool AcceptsAttributes() override { return true; }
   // "type" names the reference's managed type, "serverGuid" its server; others are ignored.
   bool SetAttribute(const std::string& qualifiedName, const std::string& ns,
                     const std::string& localName, const std::string& value,
                     std::string& error) override;
   bool OnCharacters(const char* text, int32_t length, std::string& error) override;
   bool EndContext(std::string& error) override;
   void AbortContext(std::string& error) override;
   void GetResult(Pelion::Ref<Any>& out) override;
   bool SetField(Any* object, const DataProperty* property) override;

private:
   ManagedObjectType* declared;
   ManagedObjectType* current;
   std::string text;
   std::string serverGuid;
   Pelion::Ref<MoRef> value;
   Pelion::Ref<DataArray<MoRef>> array;
};

} // namespace Ostra::SoapParse
