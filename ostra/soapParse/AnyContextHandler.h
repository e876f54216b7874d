// The handler of values whose actual type xsi:type names or refines.
#pragma once

#include "ostra/soapParse/ContextHandler.h"

#include <memory>
#include <string>

namespace Ostra::SoapParse {

class TypedContextHandlerFactory;

// Reads the value through an inner handler of the effective type, made at the element's start:
// the xsi:type for an any static type, the xsi:type refining a data-object static type, else
// the static type. For an array effective type every child element is one array element,
// whatever its name. The inner handler has no frame of its own.
class AnyContextHandler final : public TypedContextHandler {
public:
   AnyContextHandler(const Version* version, Type* type, bool isArray, UnsetFieldList* unsetFields,
                     TypedContextHandlerFactory* factory);
   ~AnyContextHandler() override;

   bool AcceptsXsiType() override { return true; }
   bool SetXsiType(const std::string& value, std::string& error) override;
   bool AcceptsAttributes() override { return true; }
   bool SetAttribute(const std::string& qualifiedName, const std::string& ns,
                     const std::string& localName, const std::string& value,
                     std::string& error) override;
   bool StartContext(std::string& error) override;
   ContextHandler* SelectContextHandler(const std::string& qualifiedName, const std::string& ns,
                                        const std::string& localName, std::string& error) override;
   bool OnCharacters(const char* text, int32_t length, std::string& error) override;
   bool EndContext(std::string& error) override;
   void AbortContext(std::string& error) override;
   void GetResult(Pelion::Ref<Any>& out) override;
   bool SetField(Any* object, const DataProperty* property) override;

private:
   void ReleaseOwned(OwnedHandlers& out) override;
   bool MakeInner(std::string& error);

   TypedContextHandlerFactory* factory;
   bool innerIsArray = false;
   Pelion::Ref<Any> value;
   Pelion::Ref<Any> array;
   std::unique_ptr<TypedContextHandler> inner;
   Type* xsiType = nullptr;
   Type* effectiveType = nullptr;
};

} // namespace Ostra::SoapParse
