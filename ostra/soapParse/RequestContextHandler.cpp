// The request root and the SOAP envelope.
#include "ostra/soapParse/RequestContextHandler.h"

#include "ostra/ManagedObjectType.h"
#include "ostra/soapParse/RequestEnvelopeHandlers.h"
#include "pelion/core/Formatter.h"

namespace Ostra::SoapParse {

RequestContextHandler::RequestContextHandler(const RequestParseSlots& slots) : slots(slots) {}

RequestContextHandler::~RequestContextHandler() = default;

ContextHandler* RequestContextHandler::SelectContextHandler(const std::string& qualifiedName,
                                                            const std::string& ns,
                                                            const std::string& localName,
                                                            std::string& error) {
   if (localName == "Envelope" && ns == kSoapEnvelopeNamespace) {
      envelope = std::make_unique<RequestSOAPEnvelopeContextHandler>(slots);
      return envelope.get();
   }
   return ContextHandler::SelectContextHandler(qualifiedName, ns, localName, error);
}

bool RequestContextHandler::EndContext(std::string& error) {
   if (!envelope) {
      error.append("\nSOAP envelope not found");
      return false;
   }
   return true;
}

void RequestContextHandler::AbortContext(std::string& error) {
   const ManagedMethod* method = slots.method != nullptr ? slots.method->Get() : nullptr;
   if (method != nullptr) {
      Pelion::FormatInto(error, "\nwhile parsing HTTP request for method %1\non object of type %2",
                         method->GetName(), method->GetDeclaringType()->GetName());
   } else {
      error.append("\nwhile parsing HTTP request before method was determined");
   }
}

RequestSOAPEnvelopeContextHandler::RequestSOAPEnvelopeContextHandler(const RequestParseSlots& slots)
    : slots(slots) {}

RequestSOAPEnvelopeContextHandler::~RequestSOAPEnvelopeContextHandler() = default;

ContextHandler* RequestSOAPEnvelopeContextHandler::SelectContextHandler(
    const std::string& qualifiedName, const std::string& ns, const std::string& localName,
    std::string& error) {
   if (ns == kSoapEnvelopeNamespace && localName == "Header") {
      if (header) {
         error.append("\nmultiple SOAP header tags found");
         return nullptr;
      }
      if (body) {
         error.append("SOAP header should be before SOAP body");
         return nullptr;
      }
      header = std::make_unique<RequestSOAPHeaderContextHandler>(slots);
      return header.get();
   }
   if (ns == kSoapEnvelopeNamespace && localName == "Body") {
      if (body) {
         error.append("\nmultiple SOAP body tags found");
         return nullptr;
      }
      body = std::make_unique<RequestSOAPBodyContextHandler>(slots);
      return body.get();
   }
   return ContextHandler::SelectContextHandler(qualifiedName, ns, localName, error);
}

bool RequestSOAPEnvelopeContextHandler::EndContext(std::string& error) {
   if (!body) {
      error.append("\nSOAP body not found");
      return false;
   }
   return true;
}

void RequestSOAPEnvelopeContextHandler::AbortContext(std::string& error) {
   error.append("\nwhile parsing SOAP envelope");
}

} // namespace Ostra::SoapParse
