// The default answers of context handlers.
#include "ostra/soapParse/ContextHandler.h"

#include "lib/log/panic.h"
#include "ostra/Type.h"
#include "pelion/core/Formatter.h"

namespace Ostra::SoapParse {

const char kSoapEnvelopeNamespace[] = "http://schemas.xmlsoap.org/soap/envelope/";
const char kXsiNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";

bool ContextHandler::AcceptsXsiType() {
   return false;
}

bool ContextHandler::SetXsiType(const std::string&, std::string&) {
   NOT_IMPLEMENTED();
}

bool ContextHandler::AcceptsChildAttributes() {
   return false;
}

bool ContextHandler::SetChildAttribute(const std::string&, const std::string&, const std::string&,
                                       const std::string&, std::string&) {
   NOT_IMPLEMENTED();
}

ContextHandler* ContextHandler::SelectContextHandler(const std::string& qualifiedName,
                                                     const std::string&, const std::string&,
                                                     std::string& error) {
   Pelion::FormatInto(error, "\nUnexpected element tag \"%1\" seen", qualifiedName);
   return nullptr;
}

bool ContextHandler::AcceptsAttributes() {
   return false;
}

bool ContextHandler::SetAttribute(const std::string&, const std::string&, const std::string&,
                                  const std::string&, std::string&) {
   NOT_IMPLEMENTED();
}

bool ContextHandler::StartContext(std::string&) {
   return true;
}

bool ContextHandler::OnCharacters(const char*, int32_t, std::string&) {
   return true;
}

void ContextHandler::AbortContext(std::string&) {}

bool ContextHandler::EndContext(std::string&) {
   return true;
}

void ContextHandler::ReleaseOwned(OwnedHandlers&) {}

void ContextHandler::FreeOwnedHandlers() {
   // Each handler is emptied before it goes, so its own destructor finds nothing to free.
   OwnedHandlers pending;
   ReleaseOwned(pending);
   while (!pending.empty()) {
      std::unique_ptr<ContextHandler> next = std::move(pending.back());
      pending.pop_back();
      if (next) {
         next->ReleaseOwned(pending);
      }
   }
}

void TypedContextHandler::AbortContext(std::string& error) {
   Pelion::FormatInto(error, "\nwhile parsing serialized value of type %1", type->GetName());
}

} // namespace Ostra::SoapParse
