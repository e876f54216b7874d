// Enumeration values read by name.
#include "ostra/soapParse/EnumContextHandler.h"

#include "lib/log/panic.h"
#include "ostra/CheckedCast.h"
#include "ostra/DataObjectType.h"
#include "ostra/EnumType.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"

namespace Ostra::SoapParse {

EnumContextHandler::EnumContextHandler(const Version* version, Type* type, bool isArray,
                                       UnsetFieldList* unsetFields)
    : TypedContextHandler(version, type, isArray, unsetFields),
      enumType(CheckedCast<EnumType>(type)) {
   if (isArray) {
      names = Pelion::Ref<Array<std::string>>(new Array<std::string>());
   }
}

bool EnumContextHandler::OnCharacters(const char* piece, int32_t length, std::string&) {
   text.append(piece, static_cast<size_t>(length));
   return true;
}

bool EnumContextHandler::EndContext(std::string& error) {
   try {
      if (isArray) {
         enumType->GetOrdinal(text);
         names->GetElements().push_back(text);
         text.clear();
      } else {
         enumType->CreateValue(text, value);
         name = text;
      }
      return true;
   } catch (const Pelion::Exception&) {
      Pelion::FormatInto(error, "\nError parsing string %1 as enum type %2", text,
                         type->GetWireName());
      return false;
   }
}

void EnumContextHandler::GetResult(Pelion::Ref<Any>& out) {
   if (isArray) {
      enumType->FromNameArray(names.Get(), out);
   } else {
      out = value;
   }
}

bool EnumContextHandler::SetField(Any* object, const DataProperty* property) {
   if (!isArray) {
      property->SetEnumName(object, name);
      return true;
   }
   Pelion::Ref<Any> values;
   try {
      enumType->FromNameArray(names.Get(), values);
   } catch (const Pelion::Exception&) {
      // Every name passed the check at its end tag.
      NOT_REACHED();
   }
   property->SetObject(object, values.Get());
   return true;
}

} // namespace Ostra::SoapParse
