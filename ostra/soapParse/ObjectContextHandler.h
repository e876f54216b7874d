// The root handler of a stand-alone serialized value.
#pragma once

#include "ostra/soapParse/ContextHandler.h"
#include "ostra/soapParse/TypedContextHandlerFactory.h"

#include <memory>
#include <string>

namespace Ostra::SoapParse {

// The document element holds the value. Without a version given, the document supplies it:
// a "versionId" attribute with the element's "urn:" namespace, or the namespace alone. The
// value is read as an any value of the expected type, so xsi:type can refine a data type.
class ObjectContextHandler final : public ContextHandler {
public:
   // Null version: taken from the document; null expected type: any type.
   ObjectContextHandler(const Version* version, Type* expectedType, Pelion::Ref<Any>* result,
                        UnsetFieldList* unsetFields);
   ~ObjectContextHandler() override;

   bool AcceptsChildAttributes() override { return version == nullptr; }
   bool SetChildAttribute(const std::string& qualifiedName, const std::string& ns,
                          const std::string& localName, const std::string& value,
                          std::string& error) override;
   ContextHandler* SelectContextHandler(const std::string& qualifiedName, const std::string& ns,
                                        const std::string& localName, std::string& error) override;
   bool EndContext(std::string& error) override;
   void AbortContext(std::string& error) override;

private:
   const Version* version;
   Type* expectedType;
   Pelion::Ref<Any>* result;
   UnsetFieldList* unsetFields;
   TypedContextHandlerFactory factory;
   std::unique_ptr<TypedContextHandler> element;
};

} // namespace Ostra::SoapParse
