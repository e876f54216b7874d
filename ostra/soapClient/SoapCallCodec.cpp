// Writing SOAP requests and reading their replies for the stub adapter.
#include "ostra/soapClient/SoapCallCodec.h"

#include "ostra/FaultThrow.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MethodFault.h"
#include "ostra/RequestContext.h"
#include "ostra/RequestSigner.h"
#include "ostra/SoapBinding.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/StringReader.h"
#include "pelion/core/StringWriter.h"
#include "pelion/core/WriteBytes.h"
#include "pelion/crypto/PrivateKey.h"
#include "pelion/http/ClientMessages.h"
#include "pelion/soap/InvalidResponseException.h"
#include "pelion/soap/Reply.h"
#include "pelion/xml/Document.h"
#include "pelion/xml/ElementNode.h"
#include "pelion/xml/XMLHandler.h"
#include "pelion/xml/XMLParseException.h"

namespace Ostra {
namespace {

// Turns a method call into an HTTP POST and its reply into a result or an exception.
// WriteSoapRequest puts the envelope together piece by piece, straight into the request body or,
// when it must be signed, by way of a string. The caller chooses the reader by status:
// ParseSoapResult for 200, ThrowSoapFault for 500. GetSoapReplyLimits supplies the limits for the
// callers' parsers and also bounds what ParseReplyDocument accepts.
std::string TooLong(int64_t limit) {
   return Pelion::FormatString("length of HTTP response body exceeds configured maximum %1", limit);
}

} // namespace

void WriteSoapRequest(const std::string& path, const Version* version,
                      Pelion::Service::Logger* logger, const std::string& serverText,
                      MoRef* reference, ManagedMethod* method, const Arguments& arguments,
                      RequestContext* context, bool asTask, RequestSigner* signer,
                      Pelion::Ref<Pelion::Http::ClientRequest>& out) {
   Pelion::Ref<Pelion::Http::ClientRequest> request;
   Pelion::Http::CreateClientRequest("POST", path, request);
   request->SetHeader("Content-Type", "text/xml; charset=utf-8");
   request->SetHeader("SOAPAction", SoapBinding::GetSoapAction(version));
   Pelion::Ref<SoapBinding> binding(new SoapBinding(version, logger, serverText));
   Pelion::Ref<Pelion::Crypto::PrivateKey> signingKey;
   // Without a context there is neither a signing key nor a security header.
   if (context != nullptr) {
      signingKey = context->GetAuthnInfo().signingKey;
   }
   // A request to sign is written whole first; the signer writes the body.
   Pelion::Ref<Pelion::StringWriter> toSign;
   if (signingKey) {
      toSign = Pelion::NewStringWriter();
   }
   // The steps below write to one writer in both cases; only the signing step has to know where
   // the text went.
   Pelion::Writer* writer = signingKey ? toSign.Get() : request->GetBodyWriter();
   Pelion::WriteBytes(*writer, Pelion::Soap::GetEnvelopeHead());
   if (context != nullptr) {
      SoapBinding::WriteSecurityHeader(context, version, writer);
   }
   Pelion::WriteBytes(*writer, "<soapenv:Body>\n");
   try {
      binding->SerializeRequest(method, reference, arguments, asTask, writer);
   } catch (const Pelion::Exception&) {
      ThrowInvalidRequest();
   }
   Pelion::WriteBytes(*writer, "\n</soapenv:Body>\n</soapenv:Envelope>");
   // The closing tags must be in the string by now, because the signer is given the envelope as a
   // whole. The signer is used only in this branch, so it does not matter for a call without a
   // key.
   if (signingKey) {
      Pelion::Ref<Pelion::StringReader> envelope;
      Pelion::NewStringReader(toSign->GetString(), envelope);
      signer->Sign(*envelope, signingKey.Get(), *request->GetBodyWriter());
   }
   // Set last, so that when a step above throws, the caller's reference keeps what it held.
   out = request;
}

// Built on the first call and then shared; C++ lets one thread build a local static while others
// wait for it.
const SoapParse::ResponseLimits& GetSoapReplyLimits() {
   static const SoapParse::ResponseLimits limits;
   return limits;
}

Pelion::Ref<Pelion::Xml::Document> ParseReplyDocument(const std::string& body) {
   const int64_t limit = GetSoapReplyLimits().maxDocSize;
   // Zero or a negative limit turns the check off. A body exactly at the limit passes: with a
   // limit of 1000, 1000 bytes are parsed and 1001 throw. The check comes first, so an oversized
   // body is not parsed at all.
   if (limit > 0 && static_cast<int64_t>(body.size()) > limit) {
      throw Pelion::Soap::InvalidResponseException(TooLong(limit));
   }
   return Pelion::Xml::ParseUntrustedDocument(body);
}

bool ParseSoapResult(Pelion::Http::ClientResponse* response, ManagedMethod* method,
                     const Version* version, bool asTask, SoapParse::ResponseParser& parser,
                     Pelion::Ref<Any>& result, std::string& error) {
   // The last argument is the reverse of asTask: a call under the plain name passes true.
   return SoapParse::ParseResponse(parser, *response->GetBody(), method, version, result, error,
                                   !asTask);
}

void ThrowSoapFault(Pelion::Http::ClientResponse* response, ManagedMethod* method,
                    const Version* version, const std::string& serverText) {
   Pelion::Ref<Pelion::Xml::Document> document;
   try {
      document = ParseReplyDocument(response->GetBodyText());
   } catch (const Pelion::Xml::XMLParseException& e) {
      // Turns the parser's exception into the one used for broken replies, keeping the line and
      // the parser's text.
      throw Pelion::Soap::InvalidResponseException::AtLine(static_cast<int32_t>(e.GetLine()),
                                                           e.what());
   }
   // A document without a root leaves envelope null and so body null as well; both end as a
   // missing body.
   Pelion::Xml::ElementNode* envelope = document ? document->GetRootElement() : nullptr;
   Pelion::Xml::ElementNode* body =
       envelope != nullptr ? envelope->FindChildElement("Body") : nullptr;
   if (body == nullptr) {
      throw Pelion::Soap::InvalidResponseException::MissingBody();
   }
   Pelion::Xml::ElementNode* faultElement = body->FindChildElement("Fault");
   if (faultElement == nullptr) {
      throw Pelion::Soap::InvalidResponseException::MissingFault();
   }
   Pelion::Ref<MethodFault> fault;
   SoapBinding::DeserializeFault(faultElement, version, fault, serverText, method->GetName());
   fault->Throw();
   // GCC does not take [[noreturn]] of a virtual call into account.
   __builtin_unreachable();
}

} // namespace Ostra
