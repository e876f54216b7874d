// The handler of data objects: properties in declaration order, subtypes named by xsi:type.
#pragma once

#include "ostra/soapParse/ContextHandler.h"

#include <cstddef>
#include <memory>
#include <string>

namespace Ostra {
class DataObject;
class DataObjectType;
} // namespace Ostra

namespace Ostra::SoapParse {

class TypedContextHandlerFactory;

// Properties must appear in the dynamic type's order (inherited first), each single property
// at most once and the elements of an array property side by side; optional properties may be
// left out, and required ones the version does not show go to the unset-field list. With
// isArray the handler serves the whole run of repeated elements.
class DataObjectContextHandler final : public TypedContextHandler {
public:
   DataObjectContextHandler(const Version* version, Type* type, bool isArray,
                            UnsetFieldList* unsetFields, TypedContextHandlerFactory* factory);
   ~DataObjectContextHandler() override;

   bool AcceptsXsiType() override { return true; }
   bool SetXsiType(const std::string& value, std::string& error) override;
   bool StartContext(std::string& error) override;
   ContextHandler* SelectContextHandler(const std::string& qualifiedName, const std::string& ns,
                                        const std::string& localName, std::string& error) override;
   bool EndContext(std::string& error) override;
   void AbortContext(std::string& error) override;
   void GetResult(Pelion::Ref<Any>& out) override;
   bool SetField(Any* object, const DataProperty* property) override;

private:
   void ReleaseOwned(OwnedHandlers& out) override;
   // Stores the pending child into the object; true when it stored something.
   bool StorePending();
   // A required property the version does not show, noted instead of refused.
   void NoteUnset(const DataProperty* property);

   TypedContextHandlerFactory* factory;
   DataObjectType* staticType;
   DataObjectType* dynamicType;
   Pelion::Ref<DataObject> object;
   Pelion::Ref<Any> array;
   std::unique_ptr<TypedContextHandler> child;
   bool childIgnored = false;
   size_t index = 0;
};

// Swallows one simple element ("dynamicType" before the first property) and stores nothing.
class IgnoredDataContextHandler final : public TypedContextHandler {
public:
   IgnoredDataContextHandler() : TypedContextHandler(nullptr, nullptr, false, nullptr) {}

   void AbortContext(std::string&) override {}
   void GetResult(Pelion::Ref<Any>&) override {}
   bool SetField(Any*, const DataProperty*) override { return false; }
};

} // namespace Ostra::SoapParse
