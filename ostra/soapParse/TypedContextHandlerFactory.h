// Chooses the handler class for a value of a type, and resolves xsi:type names.
#pragma once

#include "ostra/soapParse/ContextHandler.h"

#include <memory>
#include <string>

namespace Ostra::SoapParse {

// Stateless. The handlers it makes for structured values keep a pointer to it, so it must
// outlive them: the handler that owns the tree owns the factory.
class TypedContextHandlerFactory {
public:
   virtual ~TypedContextHandlerFactory() = default;

   // A handler for a value of `type` (every repetition gathered into one array for an array
   // type), or null when the type has none (an array of arrays). `arrayHint` is ignored.
   // With `forceAny` the value is read as an any value whose static type is `type`.
   virtual std::unique_ptr<TypedContextHandler> CreateHandler(const Version* version, Type* type,
                                                              bool arrayHint, bool forceAny,
                                                              UnsetFieldList* unsetFields);
   // The type an xsi:type wire name (prefix removed) names in the version, or null with
   // "\nUnable to find specified dynamic type \"<name>\"" appended.
   virtual Type* FindDynamicType(const Version* version, const std::string& wireName,
                                 std::string& error);
};

} // namespace Ostra::SoapParse
