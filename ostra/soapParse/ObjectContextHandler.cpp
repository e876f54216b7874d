// A serialized-object document: its version, then its one value.
#include "ostra/soapParse/ObjectContextHandler.h"

#include "ostra/Any.h"
#include "ostra/BuiltinTypes.h"
#include "ostra/Type.h"
#include "ostra/Version.h"
#include "pelion/core/Formatter.h"

namespace Ostra::SoapParse {

namespace {

constexpr char kUrn[] = "urn:";

bool CheckUrn(const std::string& ns, std::string& error) {
   if (ns.compare(0, 4, kUrn) == 0) {
      return true;
   }
   Pelion::FormatInto(error, "\nnamespace \"%1\" for Version is expected to start with urn:", ns);
   return false;
}

} // namespace

ObjectContextHandler::ObjectContextHandler(const Version* version, Type* expectedType,
                                           Pelion::Ref<Any>* result, UnsetFieldList* unsetFields)
    : version(version), expectedType(expectedType != nullptr ? expectedType : GetType<Any>()),
      result(result), unsetFields(unsetFields) {}

ObjectContextHandler::~ObjectContextHandler() = default;

bool ObjectContextHandler::SetChildAttribute(const std::string&, const std::string& ns,
                                             const std::string& localName, const std::string& value,
                                             std::string& error) {
   if (localName != "versionId") {
      return true;
   }
   if (!CheckUrn(ns, error)) {
      return false;
   }
   version = FindVersion(ns.substr(4), value);
   if (version == nullptr) {
      Pelion::FormatInto(error, "\nCannot find version for %1/%2", ns, value);
      return false;
   }
   return true;
}

ContextHandler* ObjectContextHandler::SelectContextHandler(const std::string&,
                                                           const std::string& ns,
                                                           const std::string&, std::string& error) {
   if (version == nullptr) {
      if (!CheckUrn(ns, error)) {
         return nullptr;
      }
      version = FindNamespaceVersion(ns.substr(4));
      if (version == nullptr) {
         Pelion::FormatInto(error, "\nCannot find version for \"%1\"", ns);
         return nullptr;
      }
   }
   element = factory.CreateHandler(version, expectedType, false, true, unsetFields);
   if (!element) {
      Pelion::FormatInto(error, "\nNo handler found to parse serialized object of type %1, kind %2",
                         expectedType->GetName(), expectedType->GetKind());
      return nullptr;
   }
   return element.get();
}

bool ObjectContextHandler::EndContext(std::string& error) {
   if (!element) {
      error.append("\n<object> tag not found");
      return false;
   }
   element->GetResult(*result);
   return true;
}

void ObjectContextHandler::AbortContext(std::string& error) {
   Pelion::FormatInto(error, "\nwhile parsing serialized object of type %1",
                      expectedType->GetName());
}

} // namespace Ostra::SoapParse
