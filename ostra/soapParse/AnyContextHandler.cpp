// Any values: the inner handler of the effective type does the reading.
#include "ostra/soapParse/AnyContextHandler.h"

#include "ostra/Array.h"
#include "ostra/CheckedCast.h"
#include "ostra/DataObjectType.h"
#include "ostra/Type.h"
#include "ostra/soapParse/TypedContextHandlerFactory.h"
#include "pelion/core/Formatter.h"

namespace Ostra::SoapParse {

// The array is made up front and only for array fields. EndContext adds one value to it for each
// element, and an array without elements still yields an empty array rather than null.
AnyContextHandler::AnyContextHandler(const Version* version, Type* type, bool isArray,
                                     UnsetFieldList* unsetFields,
                                     TypedContextHandlerFactory* factory)
    : TypedContextHandler(version, type, isArray, unsetFields), factory(factory) {
   if (isArray) {
      array = Pelion::Ref<Any>(new DataArray<Any>());
   }
}

AnyContextHandler::~AnyContextHandler() {
   FreeOwnedHandlers();
}

void AnyContextHandler::ReleaseOwned(OwnedHandlers& out) {
   Release(inner, out);
}

// Cuts off the prefix without resolving it, so "xsd:string" is looked up as "string". This has to
// run before the inner handler exists, because MakeInner keeps one that is already there.
bool AnyContextHandler::SetXsiType(const std::string& value, std::string& error) {
   const size_t colon = value.rfind(':');
   const std::string name = colon == std::string::npos ? value : value.substr(colon + 1);
   xsiType = name == type->GetWireName() ? type : factory->FindDynamicType(version, name, error);
   return xsiType != nullptr;
}

// Builds the inner handler on first need, from SetAttribute or StartContext, whichever comes
// first.
bool AnyContextHandler::MakeInner(std::string& error) {
   if (inner) {
      return true;
   }
   const int32_t staticKind = type->GetKind();
   if (xsiType == nullptr && staticKind == Kind::kAny) {
      error.append("\nUnable to determine type of Any");
      return false;
   }
   effectiveType = xsiType;
   // The xsi:type counts only where the declared type is Any or a data object. A field declared as
   // an int stays an int whatever the element claims.
   if (staticKind != Kind::kAny && !(staticKind == Kind::kDataObject && xsiType != nullptr)) {
      effectiveType = type;
   }
   innerIsArray = effectiveType->GetKind() == Kind::kArray;
   inner = factory->CreateHandler(version, effectiveType, false, false, unsetFields);
   if (!inner) {
      Pelion::FormatInto(error, "\nNo ContextHandler available for dynamic type %1",
                         effectiveType->GetWireName());
      return false;
   }
   return true;
}

bool AnyContextHandler::SetAttribute(const std::string& qualifiedName, const std::string& ns,
                                     const std::string& localName, const std::string& value,
                                     std::string& error) {
   if (!MakeInner(error)) {
      return false;
   }
   // Attributes that the inner handler cannot take are skipped without an error.
   if (innerIsArray || !inner->AcceptsAttributes()) {
      return true;
   }
   return inner->SetAttribute(qualifiedName, ns, localName, value, error);
}

bool AnyContextHandler::StartContext(std::string& error) {
   if (!MakeInner(error)) {
      return false;
   }
   // An inner array handler reads the child elements, not this one. It gets no start, text or end
   // from here, and SelectContextHandler returns it for each child instead.
   return innerIsArray || inner->StartContext(error);
}

ContextHandler* AnyContextHandler::SelectContextHandler(const std::string& qualifiedName,
                                                        const std::string& ns,
                                                        const std::string& localName,
                                                        std::string& error) {
   if (innerIsArray) {
      return inner.get();
   }
   return inner->SelectContextHandler(qualifiedName, ns, localName, error);
}

bool AnyContextHandler::OnCharacters(const char* text, int32_t length, std::string& error) {
   return innerIsArray || inner->OnCharacters(text, length, error);
}

// Takes the result before dropping the inner handler, then clears the type state so that the next
// element can bring its own xsi:type. On failure the state stays, and AbortContext can still name
// the type.
bool AnyContextHandler::EndContext(std::string& error) {
   if (!innerIsArray && !inner->EndContext(error)) {
      return false;
   }
   inner->GetResult(value);
   if (isArray) {
      CheckedCast<DataArrayBase>(array.Get())->GetElements().push_back(value);
   }
   inner.reset();
   xsiType = nullptr;
   effectiveType = nullptr;
   innerIsArray = false;
   return true;
}

void AnyContextHandler::AbortContext(std::string& error) {
   if (inner && !innerIsArray) {
      inner->AbortContext(error);
   }
   if (xsiType != nullptr) {
      Pelion::FormatInto(error, "\nerror parsing Any with xsiType %1", xsiType->GetWireName());
   } else {
      error.append("\nerror parsing Any value");
   }
}

void AnyContextHandler::GetResult(Pelion::Ref<Any>& out) {
   out = isArray ? array : value;
}

// An array field gets the collected array; any other field gets the value read last.
bool AnyContextHandler::SetField(Any* object, const DataProperty* property) {
   property->SetObject(object, isArray ? array.Get() : value.Get());
   return true;
}

} // namespace Ostra::SoapParse
