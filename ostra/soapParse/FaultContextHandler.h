// The handler of faults in their LocalizedMethodFault wrapping.
#pragma once

#include "ostra/soapParse/ContextHandler.h"

#include <memory>
#include <string>

namespace Ostra {
class MethodFault;
}

namespace Ostra::SoapParse {

class TypedContextHandlerFactory;

// Children by local name: one "fault" (the fault as a data object whose xsi:type names its
// concrete type) and at most one "localizedMessage" (the fault's message text).
class FaultContextHandler final : public TypedContextHandler {
public:
   FaultContextHandler(const Version* version, Type* type, bool isArray,
                       UnsetFieldList* unsetFields, TypedContextHandlerFactory* factory);
   ~FaultContextHandler() override;

   // Every attribute is accepted and ignored.
   bool AcceptsAttributes() override { return true; }
   bool SetAttribute(const std::string&, const std::string&, const std::string&, const std::string&,
                     std::string&) override {
      return true;
   }
   ContextHandler* SelectContextHandler(const std::string& qualifiedName, const std::string& ns,
                                        const std::string& localName, std::string& error) override;
   bool EndContext(std::string& error) override;
   void AbortContext(std::string& error) override;
   void GetResult(Pelion::Ref<Any>& out) override;
   bool SetField(Any* object, const DataProperty* property) override;

private:
   void ReleaseOwned(OwnedHandlers& out) override;

   TypedContextHandlerFactory* factory;
   Pelion::Ref<MethodFault> fault;
   Pelion::Ref<Any> array;
   std::unique_ptr<TypedContextHandler> faultHandler;
   std::unique_ptr<TypedContextHandler> messageHandler;
};

} // namespace Ostra::SoapParse
