// The handler of one enumeration value or of an array of them.
#pragma once

#include "ostra/Array.h"
#include "ostra/soapParse/ContextHandler.h"

#include <string>

namespace Ostra {
class EnumType;
}

namespace Ostra::SoapParse {

// Each name is checked at its end tag; an array keeps the names and lets the enumeration type
// build its own array class when the result is taken.
class EnumContextHandler final : public TypedContextHandler {
public:
   // TypeMismatchException when `type` is not an enumeration.
   EnumContextHandler(const Version* version, Type* type, bool isArray,
                      UnsetFieldList* unsetFields);

   bool OnCharacters(const char* text, int32_t length, std::string& error) override;
   bool EndContext(std::string& error) override;
   void GetResult(Pelion::Ref<Any>& out) override;
   bool SetField(Any* object, const DataProperty* property) override;

private:
   EnumType* enumType;
   std::string text;
   std::string name;
   Pelion::Ref<Any> value;
   Pelion::Ref<Array<std::string>> names;
};

} // namespace Ostra::SoapParse
