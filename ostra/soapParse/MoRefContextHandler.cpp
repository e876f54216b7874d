// References read from their id text and their type and serverGuid attributes.
#include "ostra/soapParse/MoRefContextHandler.h"

#include "ostra/BuiltinTypes.h"
#include "ostra/CheckedCast.h"
#include "ostra/DataObjectType.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/Version.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"

namespace Ostra::SoapParse {

MoRefContextHandler::MoRefContextHandler(const Version* version, Type* type, bool isArray,
                                         UnsetFieldList* unsetFields)
    : TypedContextHandler(version, type, isArray, unsetFields),
      declared(CheckedCast<ManagedObjectType>(type == GetType<MoRef>() ? GetType<ManagedObject>()
                                                                       : type)),
      current(declared) {
   if (isArray) {
      array = Pelion::Ref<DataArray<MoRef>>(new DataArray<MoRef>());
   }
}

bool MoRefContextHandler::SetAttribute(const std::string& qualifiedName, const std::string&,
                                       const std::string& localName, const std::string& value,
                                       std::string& error) {
   if (localName == "serverGuid") {
      serverGuid = value;
      return true;
   }
   if (localName != "type") {
      return true;
   }
   const size_t colon = value.rfind(':');
   const std::string name = colon == std::string::npos ? value : value.substr(colon + 1);
   Type* found = nullptr;
   try {
      found = version->FindType(name);
   } catch (const Pelion::NotFoundException&) {
   }
   if (found == nullptr) {
      Pelion::FormatInto(error, "\nError processing attribute \"%1\" with value \"%2\"",
                         qualifiedName, value);
      return false;
   }
   if (found->GetKind() != Kind::kManagedObject) {
      Pelion::FormatInto(error,
                         "\nAttribute \"%1\" with value \"%2\" does not refer to a "
                         "ManagedObjectType",
                         qualifiedName, value);
      return false;
   }
   current = CheckedCast<ManagedObjectType>(found);
   return true;
}

bool MoRefContextHandler::OnCharacters(const char* piece, int32_t length, std::string&) {
   text.append(piece, static_cast<size_t>(length));
   return true;
}

bool MoRefContextHandler::EndContext(std::string& error) {
   try {
      value = MoRef::Create(current, text, serverGuid);
   } catch (const Pelion::Exception&) {
      Pelion::FormatInto(error, "\nError parsing string \"%1\" as MoId for type %2", text,
                         current->GetWireName());
      return false;
   }
   if (isArray) {
      array->Append(value.Get());
      current = declared;
      text.clear();
      // A server identity belongs to its own element only.
      serverGuid.clear();
   }
   return true;
}

void MoRefContextHandler::AbortContext(std::string& error) {
   Pelion::FormatInto(error, "\nwhile parsing MoRef for ManagedObject of type %1",
                      current->GetName());
}

void MoRefContextHandler::GetResult(Pelion::Ref<Any>& out) {
   if (isArray) {
      out = array;
   } else {
      out = value;
   }
}

bool MoRefContextHandler::SetField(Any* object, const DataProperty* property) {
   property->SetObject(object, isArray ? static_cast<Any*>(array.Get()) : value.Get());
   return true;
}

} // namespace Ostra::SoapParse
